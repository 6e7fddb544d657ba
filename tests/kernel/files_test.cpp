#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "kernel_fixture.h"

using FilesTest = KernelTest;

namespace {
std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}
} // namespace

TEST_F(FilesTest, HandleZeroComesFirstAndTheLowestFreeSlotIsReused)
{
    ASSERT_TRUE(WriteWholeFile(Path("a"), "abc"));
    int32_t h0 = kernOpen(Path("a").c_str(), kReadFlags, kReadPerm);
    int32_t h1 = kernOpen(Path("a").c_str(), kReadFlags, kReadPerm);
    int32_t h2 = kernOpen(Path("a").c_str(), kReadFlags, kReadPerm);
    EXPECT_EQ(h0, 0);
    EXPECT_EQ(h1, 1);
    EXPECT_EQ(h2, 2);
    EXPECT_EQ(kernOpenHandles(), before.handles + 3);
    char c = 0;
    EXPECT_EQ(kernRead(0, &c, 1), 1); // 0 is a working handle
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(kernClose(1), 0);
    EXPECT_EQ(kernClose(0), 0);
    EXPECT_EQ(kernOpen(Path("a").c_str(), kReadFlags, kReadPerm), 0);
    EXPECT_EQ(kernOpen(Path("a").c_str(), kReadFlags, kReadPerm), 1);
    for (int h : {0, 1, 2}) EXPECT_EQ(kernClose(h), 0);
    EXPECT_EQ(kernOpenHandles(), before.handles);
}

TEST_F(FilesTest, BadHandlesGiveMinusOneEverywhere)
{
    ASSERT_TRUE(WriteWholeFile(Path("a"), "abc"));
    int32_t h = kernOpen(Path("a").c_str(), kReadFlags, kReadPerm);
    ASSERT_EQ(kernClose(h), 0);
    char c;
    for (int32_t bad : {-1, INT32_MIN, h, 7, 1 << 20, INT32_MAX}) {
        EXPECT_EQ(kernRead(bad, &c, 1), -1) << bad;
        EXPECT_EQ(kernWrite(bad, "x", 1), -1) << bad;
        EXPECT_EQ(kernSeek(bad, 0, KERN_SEEK_SET), -1) << bad;
        EXPECT_EQ(kernClose(bad), -1) << bad;
    }
    EXPECT_EQ(kernOpen(nullptr, kReadFlags, kReadPerm), -1);
    EXPECT_EQ(kernOpen(Path("missing").c_str(), kReadFlags, kReadPerm), -1);
}

TEST_F(FilesTest, ChunkedWritesAndReadsMatchTheFileAcrossBufferBoundaries)
{
    // Sizes around the kernel's 256 KiB buffer, over a file of several buffers.
    const std::vector<uint8_t> data = Pattern(1200000, 1);
    const size_t chunks[] = {1, 7, 4095, 32767, 32768, 262143, 262144, 262145, 100000, 3, 600000};
    int32_t h = kernOpen(Path("big").c_str(), kWriteFlags, kWritePerm);
    ASSERT_GE(h, 0);
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
        size_t n = std::min(chunks[i % std::size(chunks)], data.size() - at);
        ASSERT_EQ(kernWrite(h, data.data() + at, int32_t(n)), int32_t(n));
        at += n;
    }
    ASSERT_EQ(kernClose(h), 0);
    ASSERT_EQ(ReadWholeFile(Path("big")), data);

    h = kernOpen(Path("big").c_str(), kReadFlags, kReadPerm);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> back;
    std::vector<uint8_t> chunk(600000);
    for (size_t i = 0; back.size() <= data.size(); ++i) { // bounded: a stuck position fails, not hangs
        int32_t n = kernRead(h, chunk.data(), int32_t(chunks[(i + 3) % std::size(chunks)]));
        ASSERT_GE(n, 0);
        if (n == 0) break;
        back.insert(back.end(), chunk.begin(), chunk.begin() + n);
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(kernRead(h, chunk.data(), 10), 0); // stays at the end
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_CUR), int32_t(data.size()));
    EXPECT_EQ(kernClose(h), 0);
}

// Random reads, writes and seeks on one read-write handle, against a model
// of the file: every read must see the bytes written before it.
TEST_F(FilesTest, MixedReadWriteSeekMatchesAModel)
{
    std::vector<uint8_t> model = Pattern(700000, 2); // about three of the kernel's buffers
    ASSERT_TRUE(WriteWholeFile(Path("rw"), Text(model)));
    int32_t h = kernOpen(Path("rw").c_str(), KERN_O_BINARY | KERN_O_READWRITE, kReadPerm);
    ASSERT_GE(h, 0);
    std::mt19937 rng(3);
    int64_t pos = 0;
    std::vector<uint8_t> buf(400000);
    auto size = [&] {
        uint32_t r = rng() % 100;
        return r < 60 ? 1 + rng() % 16 : r < 95 ? 1 + rng() % 5000 : 200000 + rng() % 200000;
    };
    for (int op = 0; op < 3000; ++op) {
        switch (rng() % 4) {
        case 0: { // seek somewhere, sometimes past the end
            int64_t target = rng() % (model.size() + 100);
            int32_t origin = int32_t(rng() % 3);
            int64_t offset = origin == 0 ? target : origin == 1 ? target - pos : target - int64_t(model.size());
            ASSERT_EQ(kernSeek(h, int32_t(offset), origin), target) << op;
            pos = target;
            break;
        }
        case 1:
        case 2: {
            size_t n = size();
            int32_t got = kernRead(h, buf.data(), int32_t(n));
            size_t expect = pos >= int64_t(model.size()) ? 0 : std::min(n, model.size() - size_t(pos));
            ASSERT_EQ(got, int32_t(expect)) << op;
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got, model.begin() + pos)) << op;
            pos += got;
            break;
        }
        case 3: {
            size_t n = size();
            for (size_t i = 0; i < n; ++i) buf[i] = uint8_t(rng());
            ASSERT_EQ(kernWrite(h, buf.data(), int32_t(n)), int32_t(n)) << op;
            if (model.size() < size_t(pos) + n) model.resize(size_t(pos) + n, 0); // a gap reads as zeros
            std::copy(buf.begin(), buf.begin() + n, model.begin() + pos);
            pos += n;
            break;
        }
        }
        if (op % 500 == 0) {
            ASSERT_EQ(kernSeek(h, 0, KERN_SEEK_CUR), pos);
        }
    }
    ASSERT_EQ(kernSeek(h, 0, KERN_SEEK_END), int32_t(model.size()));
    ASSERT_EQ(kernClose(h), 0);
    EXPECT_EQ(ReadWholeFile(Path("rw")), model);
}

TEST_F(FilesTest, SeekReturnsTheAbsolutePositionAndRefusesBadTargets)
{
    ASSERT_TRUE(WriteWholeFile(Path("s"), "0123456789"));
    int32_t h = kernOpen(Path("s").c_str(), kReadFlags, kReadPerm);
    ASSERT_GE(h, 0);
    char c;
    EXPECT_EQ(kernSeek(h, 4, KERN_SEEK_SET), 4);
    EXPECT_EQ(kernSeek(h, 2, KERN_SEEK_CUR), 6);
    EXPECT_EQ(kernSeek(h, -3, KERN_SEEK_END), 7);
    EXPECT_EQ(kernSeek(h, -8, KERN_SEEK_CUR), -1); // before 0
    EXPECT_EQ(kernSeek(h, -11, KERN_SEEK_END), -1);
    EXPECT_EQ(kernSeek(h, -1, KERN_SEEK_SET), -1);
    EXPECT_EQ(kernSeek(h, 0, 3), -1);                     // no such origin
    EXPECT_EQ(kernSeek(h, INT32_MAX, KERN_SEEK_END), -1); // beyond what a result can say
    EXPECT_EQ(kernRead(h, &c, 1), 1);                     // refused seeks left the position at 7
    EXPECT_EQ(c, '7');
    EXPECT_EQ(kernSeek(h, 20, KERN_SEEK_SET), 20); // past the end is allowed...
    EXPECT_EQ(kernRead(h, &c, 1), 0);              // ...and reads nothing
    EXPECT_EQ(kernClose(h), 0);
}

TEST_F(FilesTest, ReadOnlyOpenCannotWrite)
{
    ASSERT_TRUE(WriteWholeFile(Path("ro"), "keep"));
    int32_t h = kernOpen(Path("ro").c_str(), kReadFlags, kReadPerm);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernWrite(h, "XX", 2), -1);
    EXPECT_EQ(kernClose(h), 0);
    EXPECT_EQ(Text(ReadWholeFile(Path("ro"))), "keep");
}

TEST_F(FilesTest, CreateAndTruncateFlags)
{
    const std::string p = Path("f");
    // Without create, a missing file is not made.
    EXPECT_EQ(kernOpen(p.c_str(), KERN_O_BINARY | KERN_O_READWRITE, kWritePerm), -1);
    EXPECT_FALSE(std::filesystem::exists(p));

    ASSERT_TRUE(WriteWholeFile(p, "abcdef"));
    // Without truncate, the contents stay and a write overwrites in place.
    int32_t h = kernOpen(p.c_str(), KERN_O_BINARY | KERN_O_READWRITE | KERN_O_CREATE, kWritePerm);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernWrite(h, "XY", 2), 2);
    EXPECT_EQ(kernClose(h), 0);
    EXPECT_EQ(Text(ReadWholeFile(p)), "XYcdef");

    // Truncating a file the handle could not write is refused, and the file is intact.
    EXPECT_EQ(kernOpen(p.c_str(), KERN_O_BINARY | KERN_O_TRUNCATE, kReadPerm), -1);
    EXPECT_EQ(Text(ReadWholeFile(p)), "XYcdef");

    h = kernOpen(p.c_str(), kWriteFlags, kWritePerm);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_END), 0);
    EXPECT_EQ(kernWrite(h, "z", 1), 1);
    EXPECT_EQ(kernClose(h), 0);
    EXPECT_EQ(Text(ReadWholeFile(p)), "z");
}

TEST_F(FilesTest, CreatedFileModeFollowsPermissionAndUmask)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps no POSIX mode bits and no umask";
#endif
    struct Case {
        int32_t permission;
        mode_t mode;
    } cases[] = {
        {KERN_PERM_WRITE, 0666}, // the writer's permission alone
        {KERN_PERM_WRITE | KERN_PERM_READ, 0666},
        {KERN_PERM_READ, 0444},
    };
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        mode_t old = umask(mask);
        for (const Case &c : cases) {
            const std::string p = Path("m");
            std::filesystem::remove(p);
            int32_t h = kernOpen(p.c_str(), kWriteFlags, c.permission);
            ASSERT_GE(h, 0);
            EXPECT_EQ(kernClose(h), 0);
            struct stat st {};
            ASSERT_EQ(stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, c.mode & ~mask) << std::oct << c.permission << " " << mask;
        }
        umask(old);
    }
}

TEST_F(FilesTest, CloseReportsAFlushThatFailed)
{
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full on Windows";
#endif
    int32_t h = kernOpen("/dev/full", kWriteFlags, kWritePerm);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernWrite(h, "lost", 4), 4); // buffered, so not yet known
    EXPECT_LT(kernClose(h), 0);
    EXPECT_EQ(kernOpenHandles(), before.handles); // released all the same
    EXPECT_EQ(kernClose(h), -1);

    // A write larger than the buffer goes straight out and fails at once; the
    // loss is still reported at close.
    h = kernOpen("/dev/full", kWriteFlags, kWritePerm);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> big(600000, 'x');
    EXPECT_EQ(kernWrite(h, big.data(), int32_t(big.size())), -1);
    EXPECT_LT(kernClose(h), 0);
}

TEST_F(FilesTest, CountAndBufferArgumentsAreChecked)
{
    ASSERT_TRUE(WriteWholeFile(Path("a"), "abc"));
    int32_t h = kernOpen(Path("a").c_str(), KERN_O_BINARY | KERN_O_READWRITE, kReadPerm);
    ASSERT_GE(h, 0);
    char c;
    EXPECT_EQ(kernRead(h, &c, -1), -1);
    EXPECT_EQ(kernRead(h, nullptr, 1), -1);
    EXPECT_EQ(kernWrite(h, "x", -5), -1);
    EXPECT_EQ(kernWrite(h, nullptr, 1), -1);
    EXPECT_EQ(kernRead(h, nullptr, 0), 0);
    EXPECT_EQ(kernWrite(h, nullptr, 0), 0);
    EXPECT_EQ(kernClose(h), 0);
    EXPECT_EQ(Text(ReadWholeFile(Path("a"))), "abc");
}

// Each thread reads its own file byte by byte while the others open and close
// handles: the table's slots change under the readers, never their bytes.
TEST_F(FilesTest, ThreadsOpenReadAndCloseConcurrently)
{
    constexpr int kThreads = 16;
    std::vector<std::vector<uint8_t>> contents;
    for (int t = 0; t < kThreads; ++t) {
        contents.push_back(Pattern(20000, 10 + t));
        ASSERT_TRUE(WriteWholeFile(Path("t" + std::to_string(t)), Text(contents[t])));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string p = Path("t" + std::to_string(t));
            for (int round = 0; round < 3; ++round) {
                int32_t h = kernOpen(p.c_str(), kReadFlags, kReadPerm);
                if (h < 0) {
                    ++failures;
                    return;
                }
                for (size_t i = 0; i < contents[t].size(); ++i) {
                    uint8_t b;
                    if (kernRead(h, &b, 1) != 1 || b != contents[t][i]) {
                        ++failures;
                        break;
                    }
                    if (i % 4000 == 0) { // churn the table
                        int32_t extra = kernOpen(p.c_str(), kReadFlags, kReadPerm);
                        if (extra < 0 || kernClose(extra) != 0) ++failures;
                    }
                }
                if (kernClose(h) != 0) ++failures;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}
