#include <thread>

#include "kernel_fixture.h"

namespace {
class FaultsTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ASSERT_TRUE(WriteWholeFile(Path("f"), "0123456789abcdefghij"));
    }
    int32_t OpenF() { return kernOpen(Path("f").c_str(), kReadFlags, kReadPerm); }
};

int32_t VX_CALL FakeOpen(const char *, int32_t, int32_t, int32_t) { return 5; }
} // namespace

TEST_F(FaultsTest, ArmRejectsUnknownKindsAndCounts)
{
    EXPECT_EQ(kernFaultArm(0, 1), -1);
    EXPECT_EQ(kernFaultArm(8, 1), -1);
    EXPECT_EQ(kernFaultArm(KERN_FAULT_ALLOC, 0), -1);
    EXPECT_EQ(kernFaultArm(KERN_FAULT_ALLOC, -3), -1);
    EXPECT_EQ(kernFaultCalls(0), -1);
    EXPECT_EQ(kernFaultCalls(99), -1);
}

TEST_F(FaultsTest, NthAllocationOfEitherAllocatorFailsOnce)
{
    ASSERT_EQ(kernFaultArm(KERN_FAULT_ALLOC, 3), 1);
    void *a = kernAlloc(8);
    void *b = kernAllocRecord(8, 1);
    void *c = kernAlloc(8);
    void *d = kernAllocRecord(8, 1);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(kernFaultCalls(KERN_FAULT_ALLOC), 4);
    for (void *p : {a, b, d}) kernFree(p);
}

TEST_F(FaultsTest, NthOpenFailsAndOnlyTheKernelsOwnOpenCounts)
{
    ASSERT_EQ(kernFaultArm(KERN_FAULT_OPEN, 2), 1);
    int32_t h = OpenF();
    EXPECT_GE(h, 0);
    EXPECT_EQ(OpenF(), -1);
    int32_t h2 = OpenF();
    EXPECT_GE(h2, 0);
    EXPECT_EQ(kernFaultCalls(KERN_FAULT_OPEN), 3);

    // An open that a hook answers is not a real open.
    KernOpenHook open = FakeOpen;
    kernExchangeIoHooks(&open, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(kernOpen("anything", kReadFlags, kReadPerm), 5);
    kernExchangeIoHooks(&open, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(kernFaultCalls(KERN_FAULT_OPEN), 3);
    kernClose(h);
    kernClose(h2);
}

TEST_F(FaultsTest, ShortOrFailedReadEndsTheFileForGood)
{
    for (int kind : {KERN_FAULT_READ_SHORT, KERN_FAULT_READ_FAIL}) {
        int32_t h = OpenF();
        ASSERT_GE(h, 0);
        ASSERT_EQ(kernFaultArm(kind, 2), 1);
        char buf[16] = {};
        EXPECT_EQ(kernRead(h, buf, 4), 4);
        EXPECT_EQ(kernFaultReadStruckAt(), -1);
        EXPECT_EQ(kernRead(h, buf, 10), kind == KERN_FAULT_READ_SHORT ? 5 : -1);
        // Where the file now seems to end: behind what the faulted read let through.
        EXPECT_EQ(kernFaultReadStruckAt(), kind == KERN_FAULT_READ_SHORT ? 9 : 4);
        if (kind == KERN_FAULT_READ_SHORT) {
            EXPECT_EQ(std::string(buf, 5), "45678");
        }
        EXPECT_EQ(kernRead(h, buf, 10), 0);
        EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_SET), 0); // seeks still answer...
        EXPECT_EQ(kernRead(h, buf, 1), 0);           // ...but the file seems to end
        EXPECT_EQ(kernFaultCalls(KERN_FAULT_READ_SHORT), 4);
        EXPECT_EQ(kernFaultCalls(KERN_FAULT_READ_FAIL), 4); // one counter for both
        EXPECT_EQ(kernClose(h), 0);
        kernFaultReset();
        EXPECT_EQ(kernFaultReadStruckAt(), -1);

        // Another handle on the same file is unaffected.
        h = OpenF();
        EXPECT_EQ(kernRead(h, buf, 3), 3);
        EXPECT_EQ(kernClose(h), 0);
    }
}

TEST_F(FaultsTest, ShortOrFailedWriteWritesHalfOrNothing)
{
    for (int kind : {KERN_FAULT_WRITE_SHORT, KERN_FAULT_WRITE_FAIL}) {
        const std::string p = Path("w");
        int32_t h = kernOpen(p.c_str(), kWriteFlags, kWritePerm);
        ASSERT_GE(h, 0);
        ASSERT_EQ(kernFaultArm(kind, 2), 1);
        EXPECT_EQ(kernWrite(h, "ab", 2), 2);
        EXPECT_EQ(kernWrite(h, "cdefgh", 6), kind == KERN_FAULT_WRITE_SHORT ? 3 : -1);
        EXPECT_EQ(kernWrite(h, "XY", 2), 2);
        EXPECT_EQ(kernFaultCalls(KERN_FAULT_WRITE_FAIL), 3);
        EXPECT_EQ(kernClose(h), 0);
        EXPECT_EQ(Text(ReadWholeFile(p)), kind == KERN_FAULT_WRITE_SHORT ? "abcdeXY" : "abXY");
    }
}

TEST_F(FaultsTest, FailedCloseLosesTheBufferedBytesAndReleasesTheHandle)
{
    const std::string p = Path("c");
    int32_t h = kernOpen(p.c_str(), kWriteFlags, kWritePerm);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernWrite(h, "pending", 7), 7);
    ASSERT_EQ(kernFaultArm(KERN_FAULT_CLOSE, 1), 1);
    EXPECT_EQ(kernClose(h), -1);
    EXPECT_EQ(kernOpenHandles(), before.handles);
    EXPECT_EQ(kernFaultCalls(KERN_FAULT_CLOSE), 1);
    EXPECT_EQ(Text(ReadWholeFile(p)), "");
    // Once only: the next close succeeds.
    h = OpenF();
    EXPECT_EQ(kernClose(h), 0);
}

TEST_F(FaultsTest, SeveralKindsArmedAtOnceAndResetDisarmsAll)
{
    ASSERT_EQ(kernFaultArm(KERN_FAULT_ALLOC, 1), 1);
    ASSERT_EQ(kernFaultArm(KERN_FAULT_OPEN, 1), 1);
    EXPECT_EQ(OpenF(), -1);
    EXPECT_EQ(kernAlloc(4), nullptr);

    ASSERT_EQ(kernFaultArm(KERN_FAULT_ALLOC, 1), 1);
    ASSERT_EQ(kernFaultArm(KERN_FAULT_OPEN, 1), 1);
    ASSERT_EQ(kernFaultReset(), 1);
    EXPECT_EQ(kernFaultCalls(KERN_FAULT_ALLOC), 0);
    void *p = kernAlloc(4);
    EXPECT_NE(p, nullptr);
    kernFree(p);
    int32_t h = OpenF();
    EXPECT_GE(h, 0);
    kernClose(h);
}

// The size limit holds for both allocators and every thread, counts its
// refusals as allocation calls, and survives a reset until it is lifted.
TEST_F(FaultsTest, AllocationLimitRefusesLargerBlocksOnEveryThread)
{
    ASSERT_EQ(kernFaultAllocLimit(64), 1);
    void *fits = kernAlloc(64);
    void *record = kernAllocRecord(16, 4);
    EXPECT_NE(fits, nullptr);
    EXPECT_NE(record, nullptr);
    EXPECT_EQ(kernAlloc(65), nullptr);
    EXPECT_EQ(kernAllocRecord(13, 5), nullptr);
    EXPECT_EQ(kernFaultCalls(KERN_FAULT_ALLOC), 4);
    kernFaultReset();
    void *other = reinterpret_cast<void *>(1);
    std::thread([&] { other = kernAlloc(1000); }).join();
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(kernAlloc(1u << 20), nullptr);
    ASSERT_EQ(kernFaultAllocLimit(0), 1);
    void *big = kernAlloc(1u << 20);
    EXPECT_NE(big, nullptr);
    for (void *p : {fits, record, big}) kernFree(p);
}

TEST_F(FaultsTest, FaultsAndCountersArePerThread)
{
    ASSERT_EQ(kernFaultArm(KERN_FAULT_ALLOC, 1), 1);
    void *other = nullptr;
    int32_t otherCalls = -1;
    std::thread t([&] {
        other = kernAlloc(4);
        otherCalls = kernFaultCalls(KERN_FAULT_ALLOC);
    });
    t.join();
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(otherCalls, 1);
    EXPECT_EQ(kernFaultCalls(KERN_FAULT_ALLOC), 0);
    EXPECT_EQ(kernAlloc(4), nullptr); // still armed here
    kernFree(other);
}

// The loop a module test runs: fail the 1st, 2nd, ... call of a kind until the
// operation no longer reaches the Nth call. Here the operation copies a file
// through the kernel; every run must release what it took.
TEST_F(FaultsTest, FailEachCallInTurnUntilTheOperationCompletes)
{
    auto copy = [&]() -> bool {
        int32_t in = OpenF();
        if (in < 0) return false;
        int32_t out = kernOpen(Path("copy").c_str(), kWriteFlags, kWritePerm);
        void *buf = kernAlloc(4);
        bool ok = out >= 0 && buf;
        // At most 6 reads of 4 bytes reach the end of the 20-byte file.
        int32_t n = 1;
        for (int reads = 0; ok && n != 0; ++reads) {
            n = kernRead(in, buf, 4);
            ok = reads < 6 && n >= 0 && (n == 0 || kernWrite(out, buf, n) == n);
        }
        if (buf) kernFree(buf);
        if (out >= 0 && kernClose(out) < 0) ok = false;
        if (kernClose(in) < 0) ok = false;
        return ok;
    };
    for (int kind = KERN_FAULT_ALLOC; kind <= KERN_FAULT_CLOSE; ++kind) {
        int32_t n = 1;
        for (;; ++n) {
            ASSERT_EQ(kernFaultArm(kind, n), 1);
            bool ok = copy();
            bool fired = kernFaultCalls(kind) >= n;
            kernFaultReset();
            ASSERT_EQ(KernelSnapshot::Take(), before) << kind << " #" << n;
            if (!fired) {
                EXPECT_TRUE(ok) << kind << " #" << n;
                break;
            }
            // A short read only ends the input early, which the copy cannot notice.
            if (kind != KERN_FAULT_READ_SHORT) {
                EXPECT_FALSE(ok) << kind << " #" << n;
            }
        }
        EXPECT_GT(n, 1) << kind; // every kind was reached at least once
    }
}
