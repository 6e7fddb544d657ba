// DOS EPS binary files put together for tests: the 30-byte header, a short
// PostScript section, then the previews it names.
#ifndef TESTS_DOS_EPS_H
#define TESTS_DOS_EPS_H

#include <cstdint>
#include <string>

inline void PutLittle32(std::string &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Header fields at these byte offsets.
enum { DOS_EPS_WMF_OFFSET = 12, DOS_EPS_WMF_LENGTH = 16, DOS_EPS_TIFF_OFFSET = 20, DOS_EPS_TIFF_LENGTH = 24 };

// The WMF preview, then the TIFF one; an empty preview is not named (offset 0).
inline std::string DosEpsFile(const std::string &tiff, const std::string &wmf)
{
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 40 30\r\n%%EOF\r\n";
    std::string f(30, '\0');
    f[0] = char(0xC5), f[1] = char(0xD0), f[2] = char(0xD3), f[3] = char(0xC6);
    PutLittle32(f, 4, 30);
    PutLittle32(f, 8, uint32_t(ps.size()));
    f[28] = f[29] = char(0xFF); // no checksum
    f += ps;
    if (!wmf.empty()) {
        PutLittle32(f, DOS_EPS_WMF_OFFSET, uint32_t(f.size()));
        PutLittle32(f, DOS_EPS_WMF_LENGTH, uint32_t(wmf.size()));
        f += wmf;
    }
    if (!tiff.empty()) {
        PutLittle32(f, DOS_EPS_TIFF_OFFSET, uint32_t(f.size()));
        PutLittle32(f, DOS_EPS_TIFF_LENGTH, uint32_t(tiff.size()));
        f += tiff;
    }
    return f;
}

#endif
