// Every allocation and I/O failure point of fltSave and of fltInfo's top
// level, driven with the kernel's fault control: fail the 1st, 2nd, ... call
// of a kind until the entry completes without meeting the fault.
#include <gtest/gtest.h>

#include <cstdio>

#include "module_util.h"

namespace {

struct Kind {
    int32_t kind;
    const char *name;
};

const Kind SAVE_KINDS[] = {
    {KERN_FAULT_ALLOC, "alloc"},
    {KERN_FAULT_OPEN, "open"},
    {KERN_FAULT_WRITE_SHORT, "short write"},
    {KERN_FAULT_WRITE_FAIL, "failed write"},
    {KERN_FAULT_CLOSE, "close"},
};

struct FaultTest : ::testing::Test {
    std::string dir = TempDir();
    void SetUp() override { kernFaultReset(); }
    void TearDown() override { kernFaultReset(); }
};

TEST_F(FaultTest, SaveAtEveryFailurePoint)
{
    // 61-byte rows: two lines each, so faults land on full and last lines.
    const int32_t width = 61, height = 3;
    const auto image = Pattern(width, height);
    const std::string full = ExpectedFile(width, height, 76, height, image);
    const std::vector<std::string> lines = SplitLines(full);
    const size_t linesPerRow = 2, headerLines = 19;

    for (const Kind &k : SAVE_KINDS) {
        int32_t n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(k.name) + " #" + std::to_string(n));
            ASSERT_LT(n, 200) << "the call never completed";
            const std::string path = dir + "/out.eps";
            std::remove(path.c_str());
            SaveHost h;
            h.SetImage(width, height, image);
            const KernelSnapshot before = KernelSnapshot::Take();
            kernFaultArm(k.kind, n);
            const int32_t result = h.Run(path);
            const int32_t calls = kernFaultCalls(k.kind);
            kernFaultReset();

            EXPECT_EQ(KernelSnapshot::Take(), before) << ToString(KernelSnapshot::Take());
            EXPECT_EQ(h.startCalls, 1);
            EXPECT_EQ(h.endCalls, 1);
            EXPECT_EQ(h.calls.back().function, "endConvert");
            const std::string written = AsText(ReadWholeFile(path));
            if (calls < n) { // the fault was never reached
                EXPECT_EQ(result, RESULT_OK);
                EXPECT_EQ(written, full);
                break;
            }
            switch (k.kind) {
            case KERN_FAULT_ALLOC:
                EXPECT_EQ(result, RESULT_NO_MEMORY);
                EXPECT_EQ(written, lines[0]); // the line buffer comes after line 1
                EXPECT_TRUE(h.rowsAsked.empty());
                break;
            case KERN_FAULT_OPEN:
                EXPECT_EQ(result, RESULT_CREATE_FAILED);
                EXPECT_FALSE(FileExists(path));
                break;
            case KERN_FAULT_CLOSE:
                EXPECT_EQ(result, RESULT_WRITE_FAILED);
                EXPECT_EQ(h.rowsAsked.size(), size_t(height));
                break;
            default: { // one line per write: nothing after the failing one
                EXPECT_EQ(result, RESULT_WRITE_FAILED);
                EXPECT_EQ(calls, n);
                const size_t failed = size_t(n - 1);
                std::string prefix;
                for (size_t i = 0; i < failed; ++i) prefix += lines[i];
                if (k.kind == KERN_FAULT_WRITE_SHORT) prefix += lines[failed].substr(0, lines[failed].size() / 2);
                EXPECT_EQ(written, prefix);
                // No row asked for after the failing write.
                const size_t rowsAsked = failed < headerLines ? 0 : (failed - headerLines) / linesPerRow + 1;
                EXPECT_EQ(h.rowsAsked.size(), std::min(rowsAsked, size_t(height)));
            }
            }
        }
        // Every failure point was met: one open, one allocation, one close
        // and all 27 line writes.
        const int32_t points =
            k.kind == KERN_FAULT_WRITE_SHORT || k.kind == KERN_FAULT_WRITE_FAIL ? int32_t(lines.size()) : 1;
        EXPECT_EQ(n - 1, points) << k.name;
    }
}

TEST_F(FaultTest, FirstFailureDecidesTheResult)
{
    struct Case {
        const char *name;
        int32_t height, startResult, refusedRowValue; // refusedRowValue 1: no row refused
        std::vector<std::pair<int32_t, int32_t>> faults;
        int32_t expected;
    };
    const Case cases[] = {
        {"close after no line buffer", 2, 1, 1, {{KERN_FAULT_ALLOC, 1}, {KERN_FAULT_CLOSE, 1}}, RESULT_NO_MEMORY},
        {"close after row refused with 0", 2, 1, 0, {{KERN_FAULT_CLOSE, 1}}, 0},
        {"close after row refused with 5", 2, 1, 5, {{KERN_FAULT_CLOSE, 1}}, 5},
        {"close after no rows, start 3", 0, 3, 1, {{KERN_FAULT_CLOSE, 1}}, RESULT_WRITE_FAILED},
        {"no rows, start 3, no fault", 0, 3, 1, {}, 3},
        {"short first line then close",
         2,
         1,
         1,
         {{KERN_FAULT_WRITE_SHORT, 1}, {KERN_FAULT_CLOSE, 1}},
         RESULT_WRITE_FAILED},
        {"showpage short, start 3, no rows", 0, 3, 1, {{KERN_FAULT_WRITE_SHORT, 21}}, RESULT_WRITE_FAILED},
        {"create fails, close never reached",
         2,
         1,
         1,
         {{KERN_FAULT_OPEN, 1}, {KERN_FAULT_CLOSE, 1}},
         RESULT_CREATE_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SaveHost h;
        h.SetImage(2, c.height, Pattern(2, c.height));
        h.startResult = c.startResult;
        h.rowResult = [&](int, int32_t) { return c.refusedRowValue; };
        const KernelSnapshot before = KernelSnapshot::Take();
        kernFaultReset();
        for (auto [kind, n] : c.faults) kernFaultArm(kind, n);
        EXPECT_EQ(h.Run(dir + "/out.eps"), c.expected);
        kernFaultReset();
        EXPECT_EQ(KernelSnapshot::Take(), before);
        EXPECT_EQ(h.endCalls, 1);
    }
}

// ---- fltInfo's top level --------------------------------------------------

std::string DosEpsHeader(uint32_t psLength)
{
    std::string h = "\xC5\xD0\xD3\xC6";
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) h += char((v >> (8 * i)) & 0xFF);
    };
    put32(30); // PostScript section
    put32(psLength);
    put32(0); // no WMF preview
    put32(0);
    put32(0); // no TIFF preview
    put32(0);
    h += "\xFF\xFF"; // checksum not given
    return h;
}

TEST_F(FaultTest, InfoAtEveryFailurePoint)
{
    // A file written by fltSave, one that is neither kind, and a binary
    // header with no preview: whatever the branch, nothing leaks and the
    // host's handle stays open.
    SaveHost saver;
    saver.SetImage(2, 2, {{0x00, 0x1F}, {0xA0, 0xFF}});
    const std::string eps = dir + "/written.eps";
    ASSERT_EQ(saver.Run(eps), RESULT_OK);
    const std::string other = dir + "/other.bin", dos = dir + "/dos.eps";
    ASSERT_TRUE(WriteWholeFile(other, "GIF89a" + std::string(40, '\x01')));
    ASSERT_TRUE(WriteWholeFile(dos, DosEpsHeader(40) + "%!PS-Adobe-3.0 EPSF-3.0\r\n" + std::string(15, '%')));

    const Kind kinds[] = {
        {KERN_FAULT_ALLOC, "alloc"}, {KERN_FAULT_READ_SHORT, "short read"}, {KERN_FAULT_READ_FAIL, "failed read"}};
    for (const std::string &file : {eps, other, dos})
        for (const Kind &k : kinds)
            for (int32_t n = 1;; ++n) {
                SCOPED_TRACE(file + " " + k.name + " #" + std::to_string(n));
                ASSERT_LT(n, 5000) << "the call never completed";
                const int32_t handle = kernOpen(file.c_str(), KERN_O_BINARY, KERN_PERM_READ);
                ASSERT_GE(handle, 0);
                ImageInfo info{};
                InfoRequest request{};
                request.fileHandle = handle;
                request.info = &info;
                const KernelSnapshot before = KernelSnapshot::Take();
                kernFaultArm(k.kind, n);
                const int32_t result = fltInfo(&request);
                const int32_t calls = kernFaultCalls(k.kind);
                kernFaultReset();
                EXPECT_EQ(KernelSnapshot::Take(), before) << ToString(KernelSnapshot::Take());
                EXPECT_EQ(kernClose(handle), 0) << "the host's handle was closed";
                if (calls < n) break;
                if (n == 1) // the top level's own buffer and 30-byte read
                    EXPECT_EQ(result, k.kind == KERN_FAULT_ALLOC ? RESULT_NO_MEMORY : RESULT_NOT_RECOGNIZED);
                else
                    EXPECT_TRUE(result == RESULT_OK || result == RESULT_NOT_RECOGNIZED || result == RESULT_NO_MEMORY)
                        << result;
            }
}

} // namespace
