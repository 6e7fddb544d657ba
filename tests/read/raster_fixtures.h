// Files for the raster loader's tests, written by hand in the test.
#ifndef TESTS_READ_RASTER_FIXTURES_H
#define TESTS_READ_RASTER_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "eps_text.h"
#include "fake_host.h"

namespace raster_test {

using Rows = std::vector<std::vector<uint8_t>>;

// Upper-case hexadecimal digits of the bytes, no separators.
inline std::string Hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The program the EPS writer puts in front of the samples of a width x height
// 8-bit gray image (page size 1.25 points per pixel), CR LF line ends.
inline std::string WriterHeader(int32_t width, int32_t height)
{
    auto page = [](int32_t v) { return int32_t(int64_t(v) * 1250 / 1000); };
    return ProgramText(width, height, page(width), page(height));
}

// A whole file in the writer's format: 120 digits a line, each row on new lines.
inline std::string WriterFile(int32_t width, int32_t height, const Rows &rows)
{
    return WrittenEps(width, height, rows);
}

// The 376-byte file the writer makes of a 2 x 2 image with rows 00 1F, A0 FF.
inline std::string TwoByTwo() { return WriterFile(2, 2, {{0x00, 0x1F}, {0xA0, 0xFF}}); }

// A PostScript file with one image statement line and the sample text after it.
inline std::string PsFile(const std::string &statement, const std::string &samples)
{
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n" + statement + "\n" + samples;
}

// The usual image statement for width x height at the given bits per
// sample; components 3 or 4 make it a colorimage.
inline std::string ImageStatement(int32_t width, int32_t height, int32_t bits, int components = 1)
{
    std::string w = std::to_string(width), h = std::to_string(height);
    std::string s = w + " " + h + " " + std::to_string(bits) + " [" + w + " 0 0 -" + h + " 0 " + h +
                    "] {currentfile picstr readhexstring pop}";
    if (components == 1) return s + " image";
    return s + " false " + std::to_string(components) + " colorimage";
}

// A file in a fresh folder, kept for the test's lifetime.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &bytes, const char *name = "image.eps") : path(TempDir() + "/" + name)
    {
        WriteWholeFile(path, bytes);
    }
};

inline Rows RowsOf(const LoadHost &host)
{
    Rows r;
    for (const auto &row : host.rows) r.push_back(row.bytes);
    return r;
}

// An identify that claims format 16 without reading the file, so that every
// kernel call of a load is the loader's own.
inline int32_t ClaimPsImage(const char *, ImageInfo *info, int32_t, int32_t)
{
    info->format = FORMAT_PS_IMAGE;
    return RESULT_OK;
}

} // namespace raster_test

#endif
