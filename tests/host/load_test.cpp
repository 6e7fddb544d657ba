// epsf load, run as a whole on small files made here: every output type.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_util.h"
#include "test_images.h"
#include "vxresult.h"

#if defined(EPSF_HAVE_PNG)
#include <png.h>
#endif
#if defined(EPSF_HAVE_TIFF)
#include <tiffio.h>
#endif

namespace {

// ---- load --------------------------------------------------------------

TEST_F(HostTest, SavedGrayLoadsBackToTheSameBytes)
{
    const int widths[] = {1, 59, 60, 61, 1000};
    const int heights[] = {1, 300};
    const char *buffers[] = {"1", "7", "65536"};
    for (int w : widths)
        for (int h : heights) {
            Bytes samples(size_t(w) * size_t(h));
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7 + i / 13);
            std::string pgm = Pgm(w, h, samples);
            Make("in.pgm", pgm);
            ASSERT_EQ(Epsf({"save", Path("in.pgm"), Path("a.eps")}).status, 0);
            if (!ReaderRecognises(Epsf({"info", "--json", Path("a.eps")})))
                GTEST_SKIP() << "the filter does not recognise its own EPS files yet";
            for (const char *b : buffers) {
                SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", buffer " + b);
                if (h == 300 && w == 1000 && std::string(b) == "1") continue; // slow, nothing new
                Outcome o = Epsf({"load", "--buffer-size", b, Path("a.eps"), Path("back.pgm")});
                ASSERT_EQ(o.status, 0) << o.err;
                EXPECT_EQ(ReadText(Path("back.pgm")), pgm);
            }
        }
}

struct LoadCase {
    const char *eps, *out;
    std::string expected;
};

TEST_F(HostTest, LoadWritesEachPnmKindFromEachDepth)
{
    // 1 bit, 3 x 2: rows 101 and 010 (1 is white in the filter's palette).
    Make("bw.eps", "%!PS\r\n3 2 1 [3 0 0 -2 0 2] {currentfile s readhexstring pop} image\r\nA0\r\n40\r\n");
    // 4 bits: the filter's palette is 16 i, so 15 is 240.
    Make("g4.eps", "%!PS\r\n3 1 4 [3 0 0 -1 0 1] {currentfile s readhexstring pop} image\r\n0F80\r\n");
    Make("rgb.eps", "%!PS\r\n2 1 8 [2 0 0 -1 0 1] {currentfile s readhexstring pop} false 3 colorimage\r\n"
                    "FF000000FF00\r\n");
    Make("cmyk.eps", "%!PS\r\n2 1 8 [2 0 0 -1 0 1] {currentfile s readhexstring pop} false 4 colorimage\r\n"
                     "FF0000000000FF80\r\n");
    if (!ReaderRecognises(Epsf({"info", "--json", Path("bw.eps")})))
        GTEST_SKIP() << "the filter does not recognise PostScript images yet";
    const std::string pamGray = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    const LoadCase cases[] = {
        {"bw.eps", "o.pbm", "P4\n3 2\n" + Str({0x40, 0xA0})},
        {"bw.eps", "o.pnm", "P4\n3 2\n" + Str({0x40, 0xA0})},
        {"bw.eps", "o.pgm", "P5\n3 2\n255\n" + Str({255, 0, 255, 0, 255, 0})},
        {"bw.eps", "o.ppm",
         "P6\n3 2\n255\n" + Str({255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0})},
        {"bw.eps", "o.pam", pamGray + Str({255, 0, 255, 0, 255, 0})},
        {"g4.eps", "o.pgm", "P5\n3 1\n255\n" + Str({0, 240, 128})},
        {"g4.eps", "o.pnm", "P5\n3 1\n255\n" + Str({0, 240, 128})},
        {"rgb.eps", "o.ppm", "P6\n2 1\n255\n" + Str({255, 0, 0, 0, 255, 0})},
        {"rgb.eps", "o.pnm", "P6\n2 1\n255\n" + Str({255, 0, 0, 0, 255, 0})},
        {"rgb.eps", "o.pgm", "P5\n2 1\n255\n" + Str({76, 150})},
        // C M Y K = FF 00 00 00 gives 00 FF FF; 00 00 FF 80 gives 7F 7F 00.
        {"cmyk.eps", "o.ppm", "P6\n2 1\n255\n" + Str({0, 255, 255, 127, 127, 0})},
        // The luma of that RGB: 0.587 * 255 + 0.114 * 255 and 0.886 * 127.
        {"cmyk.eps", "o.pgm", "P5\n2 1\n255\n" + Str({179, 113})},
        {"cmyk.eps", "o.pam",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" + Str({255, 0, 0, 0, 0, 0, 255, 128})},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(std::string(c.eps) + " to " + c.out);
        Outcome o = Epsf({"load", Path(c.eps), Path(c.out)});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(ReadText(Path(c.out)), c.expected);
    }
    Outcome o = Epsf({"load", Path("g4.eps"), Path("x.pbm")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("1-bit"), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(Path("x.pbm")));
}

#if defined(EPSF_HAVE_PNG)
// A PNG file's header fields and its rows as stored.
struct PngRead {
    int width = 0, height = 0, depth = 0, colorType = -1;
    std::vector<png_color> palette;
    std::vector<Bytes> rows;
};

bool ReadPng(const std::string &path, PngRead &r)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    r.width = int(png_get_image_width(png, info));
    r.height = int(png_get_image_height(png, info));
    r.depth = png_get_bit_depth(png, info);
    r.colorType = png_get_color_type(png, info);
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &pal, &n)) r.palette.assign(pal, pal + n);
    r.rows.assign(size_t(r.height), Bytes(png_get_rowbytes(png, info)));
    for (Bytes &row : r.rows) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

TEST_F(HostTest, LoadWritesPngWithTheFiltersPalette)
{
    Make("bw.eps", "%!PS\r\n3 2 1 [3 0 0 -2 0 2] {currentfile s readhexstring pop} image\r\nA0\r\n40\r\n");
    Make("g4.eps", "%!PS\r\n3 1 4 [3 0 0 -1 0 1] {currentfile s readhexstring pop} image\r\n0F80\r\n");
    Make("cmyk.eps", "%!PS\r\n2 1 8 [2 0 0 -1 0 1] {currentfile s readhexstring pop} false 4 colorimage\r\n"
                     "FF0000000000FF80\r\n");
    if (!ReaderRecognises(Epsf({"info", "--json", Path("bw.eps")})))
        GTEST_SKIP() << "the filter does not recognise PostScript images yet";

    PngRead bw, g4, cmyk;
    ASSERT_EQ(Epsf({"load", Path("bw.eps"), Path("bw.png")}).status, 0);
    ASSERT_TRUE(ReadPng(Path("bw.png"), bw));
    // Black and white is PNG's own 1-bit gray: the rows pass as they stand.
    EXPECT_EQ(bw.colorType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(bw.depth, 1);
    EXPECT_EQ(bw.rows, (std::vector<Bytes>{{0xA0}, {0x40}}));

    ASSERT_EQ(Epsf({"load", Path("g4.eps"), Path("g4.png")}).status, 0);
    ASSERT_TRUE(ReadPng(Path("g4.png"), g4));
    // 16 i is not PNG's 4-bit gray scale (17 i): the palette is kept.
    EXPECT_EQ(g4.colorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(g4.depth, 4);
    ASSERT_EQ(g4.palette.size(), 16u);
    EXPECT_EQ(g4.palette[15].red, 240);
    EXPECT_EQ(g4.palette[15].blue, 240);
    EXPECT_EQ(g4.rows, (std::vector<Bytes>{{0x0F, 0x80}}));

    ASSERT_EQ(Epsf({"load", Path("cmyk.eps"), Path("cmyk.png")}).status, 0);
    ASSERT_TRUE(ReadPng(Path("cmyk.png"), cmyk));
    EXPECT_EQ(cmyk.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(cmyk.rows, (std::vector<Bytes>{{0, 255, 255, 127, 127, 0}}));
}

TEST_F(HostTest, LoadWritesALargePngAtEveryLevel)
{
    // 700 x 500 RGB is four of the writer's bands, deflated on threads: each
    // level gives the image's rows back, a higher level no larger a file.
    const int w = 700, h = 500;
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            ppm += {char(x * 255 / w + (seed >> 28)), char(y * 255 / h), char((x + y) & 0xF0)};
        }
    ASSERT_EQ(Epsf({"save", Make("in.ppm", ppm), Path("in.eps")}).status, 0);
    const std::string pixels = ppm.substr(ppm.size() - size_t(w) * h * 3);
    size_t previous = SIZE_MAX;
    for (const char *level : {"0", "1", "6", "9"}) {
        SCOPED_TRACE(level);
        Outcome o = Epsf({"load", "--png-level", level, Path("in.eps"), Path("o.png")});
        ASSERT_EQ(o.status, 0) << o.err;
        PngRead png;
        ASSERT_TRUE(ReadPng(Path("o.png"), png));
        EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB);
        std::string rows;
        for (const Bytes &row : png.rows) rows += Str(row);
        EXPECT_TRUE(rows == pixels);
        const size_t size = ReadText(Path("o.png")).size();
        EXPECT_LE(size, previous);
        previous = size;
    }
    for (const char *level : {"10", "-1", "six"}) {
        Outcome o = Epsf({"load", "--png-level", level, Path("in.eps"), Path("bad.png")});
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("--png-level takes zlib's level, 0 (fastest, stored) to 9 (smallest), not " +
                             std::string(level)),
                  std::string::npos)
            << o.err;
        EXPECT_FALSE(Exists(Path("bad.png")));
    }
}
#endif

#if defined(EPSF_HAVE_TIFF)
TEST_F(HostTest, LoadWritesTiffGrayPaletteAndSeparated)
{
    Make("bw.eps", "%!PS\r\n3 2 1 [3 0 0 -2 0 2] {currentfile s readhexstring pop} image\r\nA0\r\n40\r\n");
    Make("g4.eps", "%!PS\r\n3 1 4 [3 0 0 -1 0 1] {currentfile s readhexstring pop} image\r\n0F80\r\n");
    Make("cmyk.eps", "%!PS\r\n2 1 8 [2 0 0 -1 0 1] {currentfile s readhexstring pop} false 4 colorimage\r\n"
                     "FF0000000000FF80\r\n");
    if (!ReaderRecognises(Epsf({"info", "--json", Path("bw.eps")})))
        GTEST_SKIP() << "the filter does not recognise PostScript images yet";
    struct {
        const char *eps;
        uint16_t photometric, bits, samples;
        std::vector<Bytes> rows;
    } cases[] = {
        {"bw.eps", PHOTOMETRIC_MINISBLACK, 1, 1, {{0xA0}, {0x40}}},
        {"g4.eps", PHOTOMETRIC_PALETTE, 4, 1, {{0x0F, 0x80}}},
        {"cmyk.eps", PHOTOMETRIC_SEPARATED, 8, 4, {{255, 0, 0, 0, 0, 0, 255, 128}}},
    };
    TIFFSetWarningHandler(nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.eps);
        Outcome o = Epsf({"load", Path(c.eps), Path("o.tif")});
        ASSERT_EQ(o.status, 0) << o.err;
        TIFF *t = TIFFOpen(Path("o.tif").c_str(), "r");
        ASSERT_TRUE(t);
        uint16_t photometric = 0, bits = 0, samples = 0;
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        EXPECT_EQ(photometric, c.photometric);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(samples, c.samples);
        if (photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            ASSERT_TRUE(TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b));
            EXPECT_EQ(r[15], 240 * 257);
        }
        for (uint32_t y = 0; y < c.rows.size(); ++y) {
            Bytes row(size_t(TIFFScanlineSize(t)));
            ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
            EXPECT_EQ(row, c.rows[y]);
        }
        TIFFClose(t);
    }
}
#endif

TEST_F(HostTest, LoadFailuresSayWhyAndLeaveNoHalfWrittenOutput)
{
    Make("gray.eps", "%!PS\r\n4 3 8 [4 0 0 -3 0 3] {currentfile s readhexstring pop} image\r\n"
                     "00112233\r\n44556677\r\n");
    if (!ReaderRecognises(Epsf({"info", "--json", Path("gray.eps")})))
        GTEST_SKIP() << "the filter does not recognise PostScript images yet";
    Make("in.pgm", Pgm(1, 1, {0}));

    // The third row is missing: the module stops the load; the two rows
    // already written must not survive as a file.
    Outcome cut = Epsf({"load", Path("gray.eps"), Path("cut.pgm")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("file ends before the image is complete (result -7)"), std::string::npos) << cut.err;
    EXPECT_FALSE(Exists(Path("cut.pgm")));

    Outcome notEps = Epsf({"load", Path("in.pgm"), Path("o.pgm")});
    EXPECT_EQ(notEps.status, 1);
    EXPECT_NE(notEps.err.find("not an EPS file (result 0)"), std::string::npos) << notEps.err;
    EXPECT_FALSE(Exists(Path("o.pgm")));

    Outcome missing = Epsf({"load", Path("absent.eps"), Path("o.pgm")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;

#ifndef _WIN32 // a full device
    Make("two.eps", "%!PS\r\n2 1 8 [2 0 0 -1 0 1] {currentfile s readhexstring pop} image\r\n00FF\r\n");
    for (const char *type : {"pgm", "png", "tif"}) {
        SCOPED_TRACE(type);
        Outcome full = Epsf({"load", "--type", type, Path("two.eps"), "/dev/full"});
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;
        struct stat st {};
        ASSERT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    Outcome full = Epsf({"load", "--type", "pgm", Path("two.eps"), "/dev/full"});
    EXPECT_NE(full.err.find("disk is full"), std::string::npos) << full.err;
#endif
}

} // namespace
