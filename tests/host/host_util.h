// What several of the host's test files share: the samples of an EPS file,
// PNG and DOS EPS files made for a test, programs found in PATH.
#ifndef EPSF_TESTS_HOST_UTIL_H
#define EPSF_TESTS_HOST_UTIL_H

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

#include "host_fixture.h"
#include "test_images.h"

#if defined(EPSF_HAVE_PNG)
#include <png.h>
#endif

namespace {

// The samples of an EPS file written by the filter: the hex lines between
// "dopic" and "%%Trailer".
inline Bytes EpsSamples(const std::string &eps)
{
    size_t begin = eps.find("dopic\r\n");
    size_t end = eps.find("%%Trailer\r\n");
    if (begin == std::string::npos || end == std::string::npos) return {};
    Bytes out;
    std::string hex;
    for (size_t i = begin + 7; i < end; ++i)
        if (std::isxdigit(static_cast<unsigned char>(eps[i]))) hex += eps[i];
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Be16(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values) {
        s += char(v >> 8);
        s += char(v & 0xFF);
    }
    return s;
}

#if defined(EPSF_HAVE_PNG)
struct PngPicture {
    int width, height, depth, colorType;
    bool interlaced = false;
    std::vector<Bytes> rows; // as PNG stores them (16-bit big-endian)
    std::vector<png_color> palette;
    Bytes trns;
    uint32_t pixelsPerMetre = 0; // pHYs, when not 0
};

inline bool WritePng(const std::string &path, const PngPicture &s)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    for (const Bytes &r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
    if (s.pixelsPerMetre) png_set_pHYs(png, info, s.pixelsPerMetre, s.pixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

#endif

inline uint32_t HeaderField(const Bytes &eps, size_t at) { return eps.size() < at + 4 ? 0 : Le32(eps, at); }

// The section that a DOS EPS header names at bytes `at` (offset) and `at`+4
// (length): 20 for the TIFF preview, 12 for the WMF preview.
inline Bytes Section(const Bytes &eps, size_t at)
{
    uint32_t offset = HeaderField(eps, at), length = HeaderField(eps, at + 4);
    if (offset == 0 || uint64_t(offset) + length > eps.size()) return {};
    return Bytes(eps.begin() + offset, eps.begin() + offset + length);
}

// A DOS EPS binary file around a PostScript section (by default a short one
// that paints nothing) and the given previews, each left out (offset 0) when
// empty. The checksum is FFFF, which the format lets stand for "not
// computed".
inline std::string DosEps(const Bytes &tiff, const Bytes &wmf,
                          const std::string &ps = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 40 30\r\n%%EOF\r\n")
{
    uint32_t psAt = 30, wmfAt = wmf.empty() ? 0 : psAt + uint32_t(ps.size());
    uint32_t tiffAt = tiff.empty() ? 0 : psAt + uint32_t(ps.size() + wmf.size());
    std::string f;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) f += char(v >> (8 * i) & 0xFF);
    };
    f = "\xC5\xD0\xD3\xC6";
    u32(psAt), u32(uint32_t(ps.size())), u32(wmfAt), u32(uint32_t(wmf.size())), u32(tiffAt), u32(uint32_t(tiff.size()));
    f += "\xFF\xFF";
    return f + ps + Str(wmf) + Str(tiff);
}

// Where a program is found in PATH, or an empty string.
inline std::string InPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string all = path ? path : "";
#ifdef _WIN32
    const char separator = ';', *suffix = ".exe";
#else
    const char separator = ':', *suffix = "";
#endif
    for (size_t p = 0;;) {
        size_t q = all.find(separator, p);
        std::string candidate = all.substr(p, q - p) + "/" + name + suffix;
#ifdef _WIN32
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
#else
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
#endif
        if (q == std::string::npos) return {};
        p = q + 1;
    }
}

} // namespace

#endif
