// Helpers shared by the module's tests: the text an EPS file written by
// fltSave should hold, built line by line from the file format, and small
// file utilities.
#ifndef TESTS_MODULE_UTIL_H
#define TESTS_MODULE_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "eps_text.h"
#include "fake_host.h"

// A test image: row r, byte c holds (r * 37 + c * 11 + 5) mod 256.
inline std::vector<std::vector<uint8_t>> Pattern(int32_t width, int32_t height)
{
    std::vector<std::vector<uint8_t>> rows(size_t(height > 0 ? height : 0));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int32_t c = 0; c < width; ++c) rows[r].push_back(uint8_t(r * 37 + size_t(c) * 11 + 5));
    return rows;
}

// The file a full save of rows (by source index, in the order asked) gives.
inline std::string ExpectedFile(int32_t cw, int32_t ch, int32_t pw, int32_t ph,
                                const std::vector<std::vector<uint8_t>> &rowsInFileOrder)
{
    std::string s = ProgramText(cw, ch, pw, ph);
    for (const auto &r : rowsInFileOrder) s += RowText(r);
    return s + TRAILER_TEXT;
}

inline std::string AsText(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

inline bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Lines of a text, each with its CR LF.
inline std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        end = end == std::string::npos ? text.size() : end + 2;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Temp folder, leak check, and fltInfo on a host handle.
struct EntryFixture : ::testing::Test {
    std::string dir = TempDir();
    KernelSnapshot before = KernelSnapshot::Take();
    void TearDown() override { EXPECT_EQ(KernelSnapshot::Take(), before) << ToString(KernelSnapshot::Take()); }

    // fltInfo on a host handle that stands at position (or at the end for -1).
    int32_t Info(const std::string &path, ImageInfo &info, int32_t position = 0)
    {
        const int32_t handle = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
        EXPECT_GE(handle, 0);
        if (position < 0)
            kernSeek(handle, 0, KERN_SEEK_END);
        else
            kernSeek(handle, position, KERN_SEEK_SET);
        InfoRequest request{};
        request.fileHandle = handle;
        request.info = &info;
        const int32_t result = fltInfo(&request);
        EXPECT_EQ(kernClose(handle), 0) << "fltInfo closed the host's handle";
        return result;
    }

    // The 2 x 2 file 00 1F / A0 FF as fltSave writes it.
    std::string WrittenEps()
    {
        const std::string path = dir + "/two.eps";
        SaveHost h;
        h.SetImage(2, 2, {{0x00, 0x1F}, {0xA0, 0xFF}});
        EXPECT_EQ(h.Run(path), RESULT_OK);
        return AsText(ReadWholeFile(path));
    }
    std::string Put(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(WriteWholeFile(path, bytes));
        return path;
    }
};

#endif
