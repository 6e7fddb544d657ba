#include <thread>

#include "kernel_fixture.h"

namespace {
// What the recording hooks saw, per thread.
thread_local int tOpens, tSeeks, tCloses;
thread_local int32_t tLastExtra = -99;
// The functions the hooks replaced, for those that pass calls on.
thread_local KernSeekHook tPrevSeek;
thread_local KernCloseHook tPrevClose;

int32_t VX_CALL RefuseOpen(const char *, int32_t, int32_t, int32_t extra)
{
    ++tOpens;
    tLastExtra = extra;
    return -42;
}
// Shifts every absolute seek by 100, the way a section of a file is made to
// look like a whole file, and passes the fourth value on unchanged.
int32_t VX_CALL ShiftSeek(int32_t handle, int32_t offset, int32_t origin, int32_t extra)
{
    ++tSeeks;
    tLastExtra = extra;
    if (origin == KERN_SEEK_SET) offset += 100;
    int32_t r = tPrevSeek(handle, offset, origin, extra);
    return r < 0 ? r : r - 100;
}
int32_t VX_CALL CountClose(int32_t handle, int32_t a, int32_t b, int32_t extra)
{
    ++tCloses;
    return tPrevClose(handle, a, b, extra);
}

class HooksTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        tOpens = tSeeks = tCloses = 0;
        std::string bytes(200, '.');
        bytes[100] = 'A';
        bytes[105] = 'F';
        ASSERT_TRUE(WriteWholeFile(Path("f"), bytes));
    }
};
} // namespace

TEST_F(HooksTest, ExchangeInstallsHandsBackTheKernelsOwnAndRestores)
{
    KernOpenHook open = RefuseOpen;
    tPrevSeek = ShiftSeek;
    tPrevClose = CountClose;
    ASSERT_EQ(kernExchangeIoHooks(&open, nullptr, nullptr, &tPrevSeek, &tPrevClose, 0), 1);
    // The variables now hold the kernel's own functions.
    ASSERT_NE(open, nullptr);
    ASSERT_NE(open, &RefuseOpen);
    ASSERT_NE(tPrevSeek, &ShiftSeek);

    EXPECT_EQ(kernOpen(Path("f").c_str(), kReadFlags, kReadPerm), -42);
    EXPECT_EQ(tOpens, 1);
    EXPECT_EQ(tLastExtra, 0); // the kernel passes 0 as the fourth value

    // The kernel's own open, called through the variable, really opens.
    int32_t h = open(Path("f").c_str(), kReadFlags, kReadPerm, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernSeek(h, 5, KERN_SEEK_SET), 5); // the hook's result reaches the caller
    char c;
    EXPECT_EQ(kernRead(h, &c, 1), 1);
    EXPECT_EQ(c, 'F'); // at 105 of the file
    EXPECT_EQ(tSeeks, 1);
    EXPECT_EQ(kernClose(h), 0);
    EXPECT_EQ(tCloses, 1);

    // A second exchange with the same variables restores the kernel's own.
    ASSERT_EQ(kernExchangeIoHooks(&open, nullptr, nullptr, &tPrevSeek, &tPrevClose, 0), 1);
    EXPECT_EQ(open, &RefuseOpen);
    EXPECT_EQ(tPrevSeek, &ShiftSeek);
    EXPECT_EQ(tPrevClose, &CountClose);
    h = kernOpen(Path("f").c_str(), kReadFlags, kReadPerm);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernSeek(h, 100, KERN_SEEK_SET), 100);
    EXPECT_EQ(kernRead(h, &c, 1), 1);
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(kernClose(h), 0);
    EXPECT_EQ(tOpens, 1);
    EXPECT_EQ(tSeeks, 1);
    EXPECT_EQ(tCloses, 1);
}

TEST_F(HooksTest, NullVariableLeavesItsHookAlone)
{
    tPrevClose = CountClose;
    ASSERT_EQ(kernExchangeIoHooks(nullptr, nullptr, nullptr, nullptr, &tPrevClose, 0), 1);
    int32_t h = kernOpen(Path("f").c_str(), kReadFlags, kReadPerm); // still the kernel's open
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernSeek(h, 100, KERN_SEEK_SET), 100);
    EXPECT_EQ(kernClose(h), 0);
    EXPECT_EQ(tCloses, 1);
    ASSERT_EQ(kernExchangeIoHooks(nullptr, nullptr, nullptr, nullptr, &tPrevClose, 0), 1);
    EXPECT_EQ(tPrevClose, &CountClose);
}

TEST_F(HooksTest, NullFunctionInstallsTheKernelsOwn)
{
    KernOpenHook open = nullptr;
    ASSERT_EQ(kernExchangeIoHooks(&open, nullptr, nullptr, nullptr, nullptr, 0), 1);
    int32_t h = kernOpen(Path("f").c_str(), kReadFlags, kReadPerm);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernClose(h), 0);
}

TEST_F(HooksTest, HooksOnOneThreadDoNotRedirectAnother)
{
    KernOpenHook open = RefuseOpen;
    ASSERT_EQ(kernExchangeIoHooks(&open, nullptr, nullptr, nullptr, nullptr, 0), 1);
    int32_t other = -1, otherOpens = -1;
    KernOpenHook otherFirst = RefuseOpen;
    std::thread t([&] {
        other = kernOpen(Path("f").c_str(), kReadFlags, kReadPerm);
        otherOpens = tOpens;
        // This thread's first exchange hands back the kernel's own, too.
        kernExchangeIoHooks(&otherFirst, nullptr, nullptr, nullptr, nullptr, 0);
        kernExchangeIoHooks(&otherFirst, nullptr, nullptr, nullptr, nullptr, 0);
    });
    t.join();
    EXPECT_GE(other, 0);
    EXPECT_EQ(otherOpens, 0);
    EXPECT_EQ(otherFirst, &RefuseOpen);
    EXPECT_EQ(kernOpen(Path("f").c_str(), kReadFlags, kReadPerm), -42); // ours still redirected
    EXPECT_EQ(kernClose(other), 0);                                     // a handle is not tied to its thread
    ASSERT_EQ(kernExchangeIoHooks(&open, nullptr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(open, &RefuseOpen);
}
