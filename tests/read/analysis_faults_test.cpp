// fltInfo on PostScript files under the kernel's fault control: every
// allocation and every read made in a clean run is failed once in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_util.h"

namespace {

const std::string ABBREVIATED =
    "%!PS-Adobe-3.0 EPSF-3.0\n/bd {bind def} bind def\n/w 10 def\n/p {gsave w 20 8 [w 0 0 -20 0 20] {x} false 3 "
    "colorimage grestore} def\n/foo {1 2 add} bd\np\n00FF\n";

std::vector<std::string> Files() { return {WriterFile2x2(), ABBREVIATED}; }

// fltInfo on an open handle with the fault armed (kind 0: none).
InfoOutcome InfoWithFault(const std::string &path, int32_t kind, int32_t n, int32_t *calls = nullptr)
{
    int32_t handle = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    InfoOutcome out;
    std::memset(&out.info, 0x5A, sizeof out.info);
    InfoRequest request{};
    request.fileHandle = handle;
    request.info = &out.info;
    KernelSnapshot before = KernelSnapshot::Take();
    kernFaultReset();
    if (kind) kernFaultArm(kind, n);
    out.result = fltInfo(&request);
    if (calls) *calls = kernFaultCalls(kind);
    kernFaultReset();
    EXPECT_EQ(KernelSnapshot::Take(), before) << ToString(KernelSnapshot::Take());
    out.position = kernSeek(handle, 0, KERN_SEEK_CUR);
    kernClose(handle);
    return out;
}

// A failed read makes the file seem to end where it was attempted: the outcome
// is that of the same file cut there.
TEST(AnalysisFaults, EveryReadFailure)
{
    std::string dir = TempDir();
    for (const std::string &content : Files()) {
        std::string path = dir + "/whole.eps";
        WriteWholeFile(path, content);
        int32_t reads = 0;
        InfoOutcome clean = InfoWithFault(path, KERN_FAULT_READ_FAIL, 0, &reads);
        ASSERT_EQ(clean.result, RESULT_OK);
        ASSERT_GT(reads, 30);
        for (int32_t n = 1; n <= reads; ++n) {
            SCOPED_TRACE("read " + std::to_string(n));
            InfoOutcome faulted = InfoWithFault(path, KERN_FAULT_READ_FAIL, n);
            ASSERT_GE(faulted.position, 0);
            std::string cutPath = dir + "/cut.eps";
            WriteWholeFile(cutPath, content.substr(0, size_t(faulted.position)));
            InfoOutcome cut = InfoWithFault(cutPath, 0, 0);
            EXPECT_EQ(faulted.result, cut.result);
            EXPECT_EQ(std::memcmp(&faulted.info, &cut.info, sizeof cut.info), 0);
            EXPECT_EQ(faulted.position, cut.position);
        }
    }
}

// A short read of the 30 header bytes fails the signature test; a short
// one-byte read delivers nothing, like the end of the file.
TEST(AnalysisFaults, ShortReads)
{
    std::string path = TempDir() + "/whole.eps";
    std::string content = WriterFile2x2();
    WriteWholeFile(path, content);
    InfoOutcome header = InfoWithFault(path, KERN_FAULT_READ_SHORT, 1);
    EXPECT_EQ(header.result, RESULT_NOT_RECOGNIZED);
    EXPECT_EQ(header.info.format, UNTOUCHED);
    // The first one-byte read: the first statement stores nothing, and the
    // 30 header bytes are all the analysis sees.
    InfoOutcome first = InfoWithFault(path, KERN_FAULT_READ_SHORT, 2);
    EXPECT_EQ(first.result, RESULT_NOT_RECOGNIZED);
    EXPECT_EQ(first.info.width, UNTOUCHED);
}

// A failed allocation: the buffer of fltInfo, then each definition in turn.
// Everything taken is freed and the ImageInfo is untouched.
TEST(AnalysisFaults, EveryAllocationFailure)
{
    std::string dir = TempDir();
    for (const std::string &content : Files()) {
        std::string path = dir + "/whole.eps";
        WriteWholeFile(path, content);
        int32_t allocations = 0;
        ASSERT_EQ(InfoWithFault(path, KERN_FAULT_ALLOC, 0, &allocations).result, RESULT_OK);
        ASSERT_GE(allocations, 4);
        for (int32_t n = 1; n <= allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            InfoOutcome out = InfoWithFault(path, KERN_FAULT_ALLOC, n);
            EXPECT_EQ(out.result, RESULT_NO_MEMORY);
            ImageInfo untouched;
            std::memset(&untouched, 0x5A, sizeof untouched);
            EXPECT_EQ(std::memcmp(&out.info, &untouched, sizeof untouched), 0);
        }
    }
}

} // namespace
