// epsf save of TIFF files written here with libtiff, in strips and in tiles:
// gray, RGB and CMYK of 8 and 16 bits keep their colour space and depth, and
// their samples come back through epsf load.
#if defined(EPSF_HAVE_TIFF)

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "host_util.h"

namespace {

struct TiffCase {
    const char *name;
    int components;     // 1 gray, 3 RGB, 4 CMYK
    int bps;            // 8 or 16
    uint32_t tileWidth; // 0: strips of 5 rows
    uint32_t tileLength;
    bool minIsWhite = false;
    bool alpha = false; // one extra sample, unassociated alpha
    bool bigEndian = false;
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
};

// Neither side a multiple of 16 (nor of 5, the strips' height).
constexpr int kWidth = 37, kHeight = 21;

// Sample c of pixel (x, y), as the file stores it: 16-bit values whose low
// byte matters, 8-bit ones over the whole range.
unsigned Value(const TiffCase &c, int x, int y, int k)
{
    const unsigned v = unsigned(x * 1777 + y * 3001 + k * 12345 + x * y * 7 + (x & 1) * 40000);
    return c.bps == 16 ? v % 65536 : v % 256;
}

// What the image is, the sample min-is-black whatever the file stores.
unsigned Level(const TiffCase &c, int x, int y, int k)
{
    const unsigned v = Value(c, x, y, k), top = c.bps == 16 ? 65535 : 255;
    return c.minIsWhite ? top - v : v;
}

bool WriteTiff(const std::string &path, const TiffCase &c)
{
    TIFF *t = TIFFOpen(path.c_str(), c.bigEndian ? "wb" : "wl");
    if (!t) return false;
    const int spp = c.components + (c.alpha ? 1 : 0), bytes = c.bps / 8;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 c.components == 4   ? PHOTOMETRIC_SEPARATED
                 : c.components == 3 ? PHOTOMETRIC_RGB
                 : c.minIsWhite      ? PHOTOMETRIC_MINISWHITE
                                     : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    if (c.alpha) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // A pixel's samples, alpha a ramp of its own.
    auto put = [&](uint8_t *at, int x, int y) {
        for (int k = 0; k < spp; ++k) {
            const unsigned v =
                k < c.components ? Value(c, x, y, k) : unsigned(x * 100 + y) % (c.bps == 16 ? 65536 : 256);
            if (bytes == 1) {
                at[k] = uint8_t(v);
            } else {
                const uint16_t s = uint16_t(v);
                std::memcpy(at + 2 * k, &s, 2); // libtiff takes the machine's order
            }
        }
    };
    bool ok = true;
    const size_t pixel = size_t(spp) * size_t(bytes);
    if (c.tileWidth == 0) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5u);
        std::vector<uint8_t> row(pixel * kWidth);
        for (int y = 0; y < kHeight && ok; ++y) {
            for (int x = 0; x < kWidth; ++x) put(&row[pixel * size_t(x)], x, y);
            ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
        }
    } else {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tileWidth);
        TIFFSetField(t, TIFFTAG_TILELENGTH, c.tileLength);
        std::vector<uint8_t> tile(pixel * c.tileWidth * c.tileLength);
        for (uint32_t ty = 0; ty < uint32_t(kHeight) && ok; ty += c.tileLength)
            for (uint32_t tx = 0; tx < uint32_t(kWidth) && ok; tx += c.tileWidth) {
                // The part of a tile beyond the image is stored as 0xA5,
                // which must never show.
                std::fill(tile.begin(), tile.end(), uint8_t(0xA5));
                for (uint32_t y = 0; y < c.tileLength; ++y)
                    for (uint32_t x = 0; x < c.tileWidth; ++x)
                        if (tx + x < uint32_t(kWidth) && ty + y < uint32_t(kHeight))
                            put(&tile[pixel * (size_t(y) * c.tileWidth + x)], int(tx + x), int(ty + y));
                ok = TIFFWriteTile(t, tile.data(), tx, ty, 0, 0) >= 0;
            }
    }
    TIFFClose(t);
    return ok;
}

// The same image as a PNM file of its own depth (PGM, PPM or a CMYK PAM),
// min-is-black and without alpha: what save makes of that is the oracle.
std::string AsPnm(const TiffCase &c)
{
    const std::string size = std::to_string(kWidth) + " " + std::to_string(kHeight);
    const std::string maxval = c.bps == 16 ? "65535" : "255";
    std::string pnm = c.components == 1 ? "P5\n" + size + "\n" + maxval + "\n"
                      : c.components == 3
                          ? "P6\n" + size + "\n" + maxval + "\n"
                          : "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                                "\nDEPTH 4\nMAXVAL " + maxval + "\nTUPLTYPE CMYK\nENDHDR\n";
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < c.components; ++k) {
                const unsigned v = Level(c, x, y, k);
                if (c.bps == 16) pnm += char(v >> 8);
                pnm += char(v & 0xFF);
            }
    return pnm;
}

// What epsf load gives back of the saved file: 8-bit samples in PGM, PPM or
// PAM. 16-bit samples are written as the nearest of 256 levels at level 1,
// of 4096 at level 2, and a 12-bit sample loads as the nearest 8-bit level.
std::string Loaded(const TiffCase &c, bool level2)
{
    std::string pnm = c.components == 1 ? "P5\n" : c.components == 3 ? "P6\n" : "P7\n";
    pnm += c.components == 4 ? "WIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                                   "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n"
                             : std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < c.components; ++k) {
                unsigned v = Level(c, x, y, k);
                if (c.bps == 16 && level2)
                    v = ((v * 4095 + 32767) / 65535 * 510 + 4095) / 8190;
                else if (c.bps == 16)
                    v = (v * 255 + 32767) / 65535;
                pnm += char(v);
            }
    return pnm;
}

// The 12-bit samples as PostScript packs them: big-endian, each row padded
// to a whole byte.
Bytes Packed12(const TiffCase &c)
{
    Bytes out;
    for (int y = 0; y < kHeight; ++y) {
        std::vector<unsigned> row;
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < c.components; ++k) row.push_back((Level(c, x, y, k) * 4095 + 32767) / 65535);
        for (size_t i = 0; i < row.size(); i += 2) {
            const unsigned a = row[i], b = i + 1 < row.size() ? row[i + 1] : 0;
            out.push_back(uint8_t(a >> 4));
            out.push_back(uint8_t((a & 15) << 4 | b >> 8));
            if (i + 1 < row.size()) out.push_back(uint8_t(b));
        }
    }
    return out;
}

// The ASCII85 data of a level 2 file without compression, to its end mark.
Bytes Ascii85Samples(const std::string &eps)
{
    size_t at = eps.find("epsfimage\r\n", eps.find("} def\r\n"));
    const size_t end = eps.find("~>", at);
    if (at == std::string::npos || end == std::string::npos) return {};
    Bytes out;
    uint32_t group = 0;
    int n = 0;
    for (at += 11; at < end; ++at) {
        const char ch = eps[at];
        if (ch == 'z' && n == 0) {
            out.insert(out.end(), 4, 0);
            continue;
        }
        if (ch < '!' || ch > 'u') continue;
        group = group * 85 + uint32_t(ch - '!');
        if (++n == 5) {
            for (int i = 3; i >= 0; --i) out.push_back(uint8_t(group >> (8 * i)));
            group = 0;
            n = 0;
        }
    }
    if (n > 1) {
        for (int i = n; i < 5; ++i) group = group * 85 + 84;
        for (int i = 3; i > 3 - (n - 1); --i) out.push_back(uint8_t(group >> (8 * i)));
    }
    return out;
}

const char *PnmExtension(const TiffCase &c) { return c.components == 1 ? "pgm" : c.components == 3 ? "ppm" : "pam"; }

TEST_F(HostTest, TiffSavesInItsColourAndDepthFromStripsAndTiles)
{
    const TiffCase cases[] = {
        {"strips, gray 16", 1, 16, 0, 0},
        {"strips, gray 16 min-is-white, LZW", 1, 16, 0, 0, true, false, false, COMPRESSION_LZW},
        {"strips, RGB 16", 3, 16, 0, 0},
        {"strips, CMYK 16, big-endian", 4, 16, 0, 0, false, false, true},
        {"tiles 16 x 16, gray 8", 1, 8, 16, 16},
        {"tiles 16 x 16, gray 16, big-endian", 1, 16, 16, 16, false, false, true},
        {"tiles 16 x 16, RGB 8", 3, 8, 16, 16},
        {"tiles 16 x 16, RGB 16 with alpha", 3, 16, 16, 16, false, true},
        {"tiles 16 x 16, CMYK 8", 4, 8, 16, 16},
        {"tiles 16 x 16, CMYK 16", 4, 16, 16, 16},
        {"tiles 32 x 48, CMYK 8 with alpha, none", 4, 8, 32, 48, false, true, false, COMPRESSION_NONE},
        {"tiles 48 x 16, gray 8 min-is-white, PackBits", 1, 8, 48, 16, true, false, false, COMPRESSION_PACKBITS},
    };
    static const char *const space[] = {"", "/DeviceGray", "", "/DeviceRGB", "/DeviceCMYK"};
    static const char *const operators[] = {"", "image\r\n", "", "false 3 colorimage\r\n", "false 4 colorimage\r\n"};
    for (const TiffCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tif = Path("in.tif"), pnm = Make(std::string("in.") + PnmExtension(c), AsPnm(c));
        ASSERT_TRUE(WriteTiff(tif, c));
        for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--level", "2"}, {"--gray"}}) {
            SCOPED_TRACE(options.empty() ? "no option" : options[0]);
            const bool level2 = options.size() == 2;
            auto save = [&](const std::string &in, const std::string &out) {
                std::vector<std::string> args = {"save"};
                args.insert(args.end(), options.begin(), options.end());
                args.insert(args.end(), {in, out});
                return Epsf(args);
            };
            const Outcome o = save(tif, Path("tif.eps"));
            ASSERT_EQ(o.status, 0) << o.err;
            ASSERT_EQ(save(pnm, Path("pnm.eps")).status, 0);
            const std::string eps = ReadText(Path("tif.eps"));
            // The same file as the PNM's, byte for byte.
            EXPECT_EQ(eps, ReadText(Path("pnm.eps")));
            if (options.size() == 1) continue; // --gray: 8-bit gray, as from the PNM
            const int written = c.bps == 16 && level2 ? 12 : 8;
            if (c.components == 1 && c.bps == 8 && !level2) {
                EXPECT_NE(eps.find("dopic\r\n"), std::string::npos); // the EPS filter's file
            } else if (level2) {
                EXPECT_NE(eps.find(std::string(space[c.components]) + " setcolorspace\r\n"), std::string::npos);
                EXPECT_NE(eps.find("/BitsPerComponent " + std::to_string(written) + "\r\n"), std::string::npos);
            } else {
                EXPECT_NE(eps.find(std::to_string(kWidth) + " " + std::to_string(kHeight) + " 8 ["), std::string::npos);
                EXPECT_NE(eps.find(operators[c.components]), std::string::npos);
            }
            if (written == 12) {
                EXPECT_EQ(Ascii85Samples(eps), Packed12(c));
            }
            const std::string back = Path(std::string("back.") + PnmExtension(c));
            ASSERT_EQ(Epsf({"load", Path("tif.eps"), back}).status, 0);
            EXPECT_EQ(ReadText(back), Loaded(c, level2));
        }
    }
}

} // namespace

#endif
