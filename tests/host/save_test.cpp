// epsf save, run as a whole on small files made here: PNM, PNG and TIFF inputs.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "eps_text.h"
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

// ---- save --------------------------------------------------------------

TEST_F(HostTest, SavesTwoByTwoGrayAsTheExactFile)
{
    std::string in = Make("in.pgm", Pgm(2, 2, {0x00, 0x1F, 0xA0, 0xFF}));
    Outcome o = Epsf({"save", in, Path("out.eps")});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string expected = WriterFile2x2();
    ASSERT_EQ(expected.size(), 376u);
    EXPECT_EQ(ReadText(Path("out.eps")), expected);
    EXPECT_TRUE(o.err.empty()) << o.err;
}

struct GrayCase {
    const char *name;
    std::string file;
    Bytes gray; // expected, worked out by hand from 0.299 R + 0.587 G + 0.114 B
};

// Inputs of every PNM kind; width x 1 unless the header says otherwise.
std::vector<GrayCase> PnmCases()
{
    return {
        {"P1 with separators", "P1\n4 1\n0 1\n1 0\n", {255, 0, 0, 255}},
        {"P1 digits run together, comment", "P1\n# c\n3 1\n010", {255, 0, 255}},
        {"P2 maxval 1000", "P2\n5 1\n1000\n0 1 2 500 1000\n", {0, 0, 1, 128, 255}},
        {"P3 maxval 255", "P3\n4 1\n255\n255 0 0  0 255 0  0 0 255  10 20 30\n", {76, 150, 29, 18}},
        {"P4 width 3", "P4\n3 2\n\x40\xA0", {255, 0, 255, 0, 255, 0}},
        {"P5 maxval 255", Pgm(3, 1, {0, 128, 255}), {0, 128, 255}},
        {"P5 maxval 1000", "P5\n3 1\n1000\n" + Be16({1, 500, 1000}), {0, 128, 255}},
        // 25828 / 65535 * 255 = 100.498, 25829 gives 100.502: full precision.
        {"P5 maxval 65535",
         "P5\n6 1\n65535\n" + Be16({0, 25828, 25829, 32767, 32768, 65535}),
         {0, 100, 101, 127, 128, 255}},
        {"P6 maxval 255", "P6\n4 1\n255\n" + Str({255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}), {76, 150, 29, 18}},
        {"P6 maxval 65535", "P6\n3 1\n65535\n" + Be16({65535, 0, 0, 0, 65535, 0, 32768, 32768, 32768}), {76, 150, 128}},
        {"P6 maxval 1000", "P6\n1 1\n1000\n" + Be16({500, 500, 0}), {113}},
        {"P7 GRAYSCALE",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + Str({7, 200}),
         {7, 200}},
        {"P7 GRAYSCALE_ALPHA, alpha ignored",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + Str({7, 0, 200, 255}),
         {7, 200}},
        {"P7 RGB_ALPHA maxval 65535",
         "P7\n# comment\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
             Be16({0, 65535, 0, 0}),
         {150}},
        {"P7 CMYK",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" + Str({0, 0, 0, 0, 255, 0, 0, 0}),
         {255, 179}},
    };
}

// --gray: the EPS filter's 8-bit gray, whatever the input.
TEST_F(HostTest, SavesEveryPnmKindAsExpectedGray)
{
    for (const GrayCase &c : PnmCases()) {
        SCOPED_TRACE(c.name);
        std::string in = Make("in", c.file), out = Path("out.eps");
        Outcome o = Epsf({"save", "--gray", in, out});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(EpsSamples(ReadText(out)), c.gray);
    }
}

TEST_F(HostTest, SaveRefusesBadInputWithWordsAndLeavesNoOutput)
{
    struct Bad {
        const char *name, *contents, *message;
    } cases[] = {
        {"text", "hello world\n", "unsupported"},
        {"already EPS", "%!PS-Adobe-3.0 EPSF-3.0\r\n", "PostScript"},
        {"TIFF", "II*\0\x08\0\0\0", "TIFF"},
        {"truncated raw", "P5\n4 4\n255\nabc", "truncated"},
        {"bad header", "P5\nfour 4\n255\n", "header"},
        {"maxval 0", "P2\n1 1\n0\n0\n", "maxval"},
        {"maxval 65536", "P2\n1 1\n65536\n0\n", "maxval"},
        {"no pixels", "P5\n0 4\n255\n", "no pixels"},
        {"PAM depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n\1\2\3\4\5", "depth"},
        {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\n", "ENDHDR"},
        // 2^29 pixels of 4 samples of 2 bytes: 2^32 bytes a row, which a
        // 32-bit size would take for 0.
        {"PAM row of 4 GiB", "P7\nWIDTH 536870912\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nENDHDR\n", "too long"},
        // The header is fine; the bad sample is met in row 2, after the EPS
        // file was begun: it must be removed again.
        {"plain sample above maxval in row 2", "P2\n2 2\n100\n1 2\n3 101\n", "bad sample"},
        {"plain ends early", "P2\n2 3\n100\n1 2\n3 4\n", "ends"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        std::string in =
            Make("in", std::string(c.contents, std::strlen(c.contents) + (std::string(c.name) == "TIFF" ? 4 : 0)));
        std::string out = Path("out.eps");
        Outcome o = Epsf({"save", in, out});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_FALSE(Exists(out));
    }
}

TEST_F(HostTest, SaveOfMissingInputSaysSoAndKeepsAnExistingOutput)
{
    std::string out = Make("out.eps", "keep me");
    Outcome o = Epsf({"save", Path("absent.pgm"), out});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("No such file"), std::string::npos) << o.err;
    EXPECT_EQ(ReadText(out), "keep me");
}

#ifndef _WIN32 // a full device
TEST_F(HostTest, SaveToAFullDiskFailsAndLeavesTheDevice)
{
    std::string in = Make("in.pgm", Pgm(2, 2, {1, 2, 3, 4}));
    Outcome o = Epsf({"save", in, "/dev/full"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("disk"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("-5"), std::string::npos) << o.err;
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}
#endif

// ---- PNG input ---------------------------------------------------------

#if defined(EPSF_HAVE_PNG)
TEST_F(HostTest, SavesEveryPngKindAsExpectedGray)
{
    auto be = [](std::initializer_list<unsigned> v) {
        std::string s = Be16(v);
        return Bytes(s.begin(), s.end());
    };
    struct Case {
        const char *name;
        PngPicture png;
        Bytes gray;
    } cases[] = {
        {"gray 8", {3, 1, 8, PNG_COLOR_TYPE_GRAY, false, {{0, 99, 255}}}, {0, 99, 255}},
        {"gray 16", {3, 1, 16, PNG_COLOR_TYPE_GRAY, false, {be({25828, 25829, 65535})}}, {100, 101, 255}},
        {"gray 1", {3, 1, 1, PNG_COLOR_TYPE_GRAY, false, {{0xA0}}}, {255, 0, 255}},
        {"gray 4", {2, 1, 4, PNG_COLOR_TYPE_GRAY, false, {{0x1F}}}, {17, 255}},
        {"gray+alpha 8", {2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, {{7, 0, 200, 255}}}, {7, 200}},
        {"rgb 8",
         {4, 1, 8, PNG_COLOR_TYPE_RGB, false, {{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}}},
         {76, 150, 29, 18}},
        {"rgb 16", {2, 1, 16, PNG_COLOR_TYPE_RGB, false, {be({65535, 0, 0, 32768, 32768, 32768})}}, {76, 128}},
        {"rgba 8, alpha ignored",
         {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {{255, 0, 0, 0, 0, 255, 0, 9}}},
         {76, 150}},
        {"palette 2 bits with tRNS",
         {3, 1, 2, PNG_COLOR_TYPE_PALETTE, false, {{0x18}}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {0, 128}},
         {76, 150, 29}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = Path("in.img"), out = Path("out.eps");
        ASSERT_TRUE(WritePng(in, c.png));
        Outcome o = Epsf({"save", "--gray", in, out});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(EpsSamples(ReadText(out)), c.gray);
    }
}

TEST_F(HostTest, InterlacedPngGivesTheSameFileAsPlain)
{
    PngPicture picture{13, 11, 8, PNG_COLOR_TYPE_RGB};
    for (int y = 0; y < picture.height; ++y) {
        Bytes row;
        for (int x = 0; x < picture.width; ++x)
            row.insert(row.end(), {uint8_t(x * 19), uint8_t(y * 23), uint8_t(x * y)});
        picture.rows.push_back(row);
    }
    ASSERT_TRUE(WritePng(Path("plain.png"), picture));
    picture.interlaced = true;
    ASSERT_TRUE(WritePng(Path("adam7.png"), picture));
    for (bool gray : {true, false}) {
        SCOPED_TRACE(gray ? "gray" : "RGB");
        std::vector<std::string> args = {"save", Path("plain.png"), Path("plain.eps")};
        if (gray) args.insert(args.begin() + 1, "--gray");
        ASSERT_EQ(Epsf(args).status, 0);
        args[args.size() - 2] = Path("adam7.png");
        args.back() = Path("adam7.eps");
        Outcome o = Epsf(args);
        ASSERT_EQ(o.status, 0) << o.err;
        std::string plain = ReadText(Path("plain.eps"));
        if (gray) {
            EXPECT_EQ(EpsSamples(plain).size(), 13u * 11u);
        }
        EXPECT_EQ(ReadText(Path("adam7.eps")), plain);
    }
}

TEST_F(HostTest, DamagedPngFailsWithAMessage)
{
    PngPicture picture{64, 64, 8, PNG_COLOR_TYPE_GRAY};
    picture.rows.assign(64, Bytes(64));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) picture.rows[size_t(y)][size_t(x)] = uint8_t(x * y + y);
    ASSERT_TRUE(WritePng(Path("in.png"), picture));
    std::string whole = ReadText(Path("in.png"));
    Make("cut.png", whole.substr(0, whole.size() / 2));
    Outcome o = Epsf({"save", Path("cut.png"), Path("out.eps")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("PNG"), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(Path("out.eps")));
}
#endif
// ---- TIFF input, read as the TIFF sibling reads it -----------------------

TEST_F(HostTest, SavesEveryTiffFixtureAsItsPnmSaves)
{
    // The PNM beside each TIFF is tifftopnm's decoding: saving either must
    // give the same EPS file, byte for byte.
    for (const char *name :
         {"gray8", "gray4", "gray16", "bw-miniswhite", "bw-g4", "palette", "palette-tiles", "rgb-strips",
          "rgb-packbits", "rgb-lzw", "rgb-tiles", "deflate", "preview-tiff4", "preview-tiff6u", "preview-tiff6p"}) {
        SCOPED_TRACE(name);
        Outcome fromTiff = Epsf({"save", "--gray", SiblingData(std::string(name) + ".tif"), Path("tif.eps")});
        ASSERT_EQ(fromTiff.status, 0) << fromTiff.err;
        ASSERT_EQ(Epsf({"save", "--gray", SiblingData(std::string(name) + ".pnm"), Path("pnm.eps")}).status, 0);
        std::string eps = ReadText(Path("tif.eps"));
        EXPECT_EQ(EpsSamples(eps).size(), 40u * 30u);
        EXPECT_EQ(eps, ReadText(Path("pnm.eps")));
    }
    // And the gray samples are the PGM's own.
    std::string pgm = ReadText(SiblingData("gray8.pnm"));
    ASSERT_EQ(pgm.substr(0, 13), "P5\n40 30\n255\n");
    ASSERT_EQ(Epsf({"save", SiblingData("gray8.tif"), Path("g.eps")}).status, 0);
    EXPECT_EQ(Str(EpsSamples(ReadText(Path("g.eps")))), pgm.substr(13));
}

#if defined(EPSF_HAVE_TIFF)
// An 8-bit gray PackBits TIFF written by libtiff, strips of `rowsPerStrip` rows.
bool WriteGrayTiff(const std::string &path, int w, int h, int rowsPerStrip, const Bytes &samples)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
    bool ok = true;
    for (int y = 0; y < h && ok; ++y)
        ok = TIFFWriteScanline(t, const_cast<uint8_t *>(&samples[size_t(y) * w]), uint32_t(y), 0) == 1;
    TIFFClose(t);
    return ok;
}

TEST_F(HostTest, SavesATallTiffRowByRowAndFailsCleanlyOnADamagedOne)
{
    // 700 rows of one strip each: every row is pulled from libtiff as the
    // writer asks for it.
    const int w = 37, h = 700;
    Bytes samples(size_t(w) * h);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 31 + i / 97);
    ASSERT_TRUE(WriteGrayTiff(Path("tall.tif"), w, h, 1, samples));
    Outcome o = Epsf({"save", Path("tall.tif"), Path("tall.eps")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(EpsSamples(ReadText(Path("tall.eps"))), samples);

    // Strips garbled past the middle: the header reads, the rows run out
    // while the EPS file is being written, which is then removed.
    std::string whole = ReadText(Path("tall.tif"));
    size_t dirAt = Le32(Bytes(whole.begin(), whole.begin() + 8), 4);
    ASSERT_GT(dirAt, 8u);
    // libtiff writes the directory after the strips: zero the strip bytes
    // of the second half and the strip byte counts stay, so PackBits
    // decodes to too few bytes.
    std::string damaged = whole;
    for (size_t i = 8 + (dirAt - 8) / 2; i < dirAt; ++i) damaged[i] = '\x80'; // PackBits no-ops
    Make("damaged.tif", damaged);
    Outcome bad = Epsf({"save", Path("damaged.tif"), Path("damaged.eps")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(": cannot decode row "), std::string::npos) << bad.err;
    EXPECT_FALSE(Exists(Path("damaged.eps")));
}
#endif

// ---- what the image is: colour, depth, resolution, compression -------------

// The largest difference of two PNM files of one header.
int Worst(const std::string &a, const std::string &b, size_t header)
{
    if (a.size() != b.size() || a.size() < header) return 256;
    int worst = 0;
    for (size_t i = header; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return worst;
}

// A smooth picture, as a photograph is, in PNM: RGB, or CMYK in a PAM.
std::string SmoothPnm(int w, int h, int channels)
{
    std::string px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) px += char(x * 180 / w + y * 40 / h + c * 10); // under 256
    if (channels == 3) return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + px;
    return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" + px;
}

TEST_F(HostTest, SaveKeepsColourAndDepthAndLoadsBackExactly)
{
    struct Case {
        const char *name, *ext;
        std::string file;
    } cases[] = {
        {"RGB", "ppm", SmoothPnm(23, 9, 3)},
        {"CMYK", "pam", SmoothPnm(7, 5, 4)},
        {"one bit", "pbm", "P4\n11 3\n" + Str({0xA5, 0x40, 0xFF, 0xE0, 0x00, 0x20})},
        {"gray", "pgm", Pgm(5, 2, {0, 1, 127, 128, 255, 9, 8, 7, 6, 5})},
    };
    for (const Case &c : cases)
        for (const std::vector<std::string> &options :
             {std::vector<std::string>{}, {"--level", "2"}, {"--compress", "rle"}, {"--compress", "flate"}}) {
            SCOPED_TRACE(std::string(c.name) + (options.empty() ? "" : " " + options.back()));
            const std::string in = Make(std::string("in.") + c.ext, c.file), eps = Path("out.eps"),
                              back = Path(std::string("back.") + c.ext);
            std::vector<std::string> args = {"save", in, eps};
            args.insert(args.begin() + 1, options.begin(), options.end());
            Outcome o = Epsf(args);
            ASSERT_EQ(o.status, 0) << o.err;
            ASSERT_EQ(Epsf({"load", eps, back}).status, 0);
            EXPECT_EQ(ReadText(back), c.file);
        }
    // 16-bit samples: the nearest 8-bit level at level 1; at level 2 the
    // nearest of 4096, which loads back within a level of it.
    const std::string wide = "P5\n4 1\n65535\n" + Be16({0, 25828, 25829, 65535});
    ASSERT_EQ(Epsf({"save", Make("in.pgm", wide), Path("w.eps")}).status, 0);
    ASSERT_EQ(Epsf({"load", Path("w.eps"), Path("w.pgm")}).status, 0);
    EXPECT_EQ(ReadText(Path("w.pgm")), Pgm(4, 1, {0, 100, 101, 255}));
    ASSERT_EQ(Epsf({"save", "--level", "2", Path("in.pgm"), Path("w.eps")}).status, 0);
    EXPECT_NE(ReadText(Path("w.eps")).find("/BitsPerComponent 12"), std::string::npos);
    ASSERT_EQ(Epsf({"load", Path("w.eps"), Path("w.pgm")}).status, 0);
    EXPECT_LE(Worst(ReadText(Path("w.pgm")), Pgm(4, 1, {0, 100, 101, 255}), 11), 1);
}

#if defined(EPSF_HAVE_TIFF)
TEST_F(HostTest, CmykTiffSavesAsCmyk)
{
    const int w = 6, h = 4;
    std::string pam = SmoothPnm(w, h, 4);
    const std::string px = pam.substr(pam.find("ENDHDR\n") + 7);
    TIFF *t = TIFFOpen(Path("in.tif").c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(TIFFWriteScanline(t, const_cast<char *>(px.data() + y * w * 4), uint32_t(y), 0), 1);
    TIFFClose(t);
    Outcome o = Epsf({"save", Path("in.tif"), Path("out.eps")});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string eps = ReadText(Path("out.eps"));
    EXPECT_NE(eps.find("false 4 colorimage"), std::string::npos);
    // The TIFF's 150 pixels an inch: 6 pixels are 2.88 points.
    EXPECT_NE(eps.find("%%HiResBoundingBox: 0 0 2.88 1.92\r\n"), std::string::npos);
    ASSERT_EQ(Epsf({"load", Path("out.eps"), Path("back.pam")}).status, 0);
    EXPECT_EQ(ReadText(Path("back.pam")), pam);
}
#endif

#if defined(EPSF_HAVE_PNG)
TEST_F(HostTest, SaveTakesTheResolutionFromDpiOrTheInput)
{
    PngPicture picture{640, 480, 8, PNG_COLOR_TYPE_RGB};
    picture.rows.assign(480, Bytes(640 * 3, 0x80));
    picture.pixelsPerMetre = 11811; // 300 pixels an inch
    ASSERT_TRUE(WritePng(Path("in.png"), picture));
    struct Case {
        std::vector<std::string> options;
        const char *box;
    } cases[] = {
        {{}, "%%BoundingBox: 0 0 154 116\r\n%%HiResBoundingBox: 0 0 153.6 115.2\r\n"},
        {{"--dpi", "72"}, "%%BoundingBox: 0 0 640 480\r\n"},
        {{"--dpi", "300"}, "%%BoundingBox: 0 0 154 116\r\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"save", Path("in.png"), Path("out.eps")};
        args.insert(args.begin() + 1, c.options.begin(), c.options.end());
        ASSERT_EQ(Epsf(args).status, 0);
        EXPECT_NE(ReadText(Path("out.eps")).find(c.box), std::string::npos) << c.box;
    }
    // 8-bit gray with no option is the EPS filter's file, at its 1.25 points
    // a pixel whatever the input says; an option moves it to the writer that
    // keeps the resolution.
    PngPicture gray{640, 480, 8, PNG_COLOR_TYPE_GRAY};
    gray.rows.assign(480, Bytes(640, 0x40));
    gray.pixelsPerMetre = 11811;
    ASSERT_TRUE(WritePng(Path("gray.png"), gray));
    ASSERT_EQ(Epsf({"save", Path("gray.png"), Path("g.eps")}).status, 0);
    EXPECT_NE(ReadText(Path("g.eps")).find("%%BoundingBox: 0 0 800 600\r\n"), std::string::npos);
    ASSERT_EQ(Epsf({"save", "--level", "1", Path("gray.png"), Path("g.eps")}).status, 0);
    EXPECT_NE(ReadText(Path("g.eps")).find("%%BoundingBox: 0 0 154 116\r\n"), std::string::npos);
}
#endif

TEST_F(HostTest, FlateOfAPhotoIsWellUnderTheHexFileAndExact)
{
    const std::string photo = SmoothPnm(256, 192, 3);
    const std::string in = Make("photo.ppm", photo);
    ASSERT_EQ(Epsf({"save", in, Path("hex.eps")}).status, 0);
    ASSERT_EQ(Epsf({"save", "--compress", "flate", in, Path("flate.eps")}).status, 0);
    const size_t hex = ReadText(Path("hex.eps")).size(), flate = ReadText(Path("flate.eps")).size();
    EXPECT_LT(flate, hex * 60 / 100) << flate << " of " << hex;
    ASSERT_EQ(Epsf({"load", Path("flate.eps"), Path("back.ppm")}).status, 0);
    EXPECT_EQ(ReadText(Path("back.ppm")), photo);
}

TEST_F(HostTest, SaveOptionsThatDoNotGoTogetherAreRefused)
{
    const std::string in = Make("in.ppm", SmoothPnm(4, 4, 3));
    struct Case {
        std::vector<std::string> options;
        const char *words;
    } cases[] = {
        {{"--compress", "flate", "--level", "2"}, "needs --level 3"},
        {{"--compress", "rle", "--level", "1"}, "needs --level 2"},
        {{"--quality", "50"}, "--compress dct"},
        {{"--compress", "zip"}, "none, rle, flate or dct"},
        {{"--dpi", "0"}, "--dpi"},
        {{"--level", "4"}, "--level"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"save", in, Path("out.eps")};
        args.insert(args.begin() + 1, c.options.begin(), c.options.end());
        Outcome o = Epsf(args);
        EXPECT_EQ(o.status, 2) << c.words;
        EXPECT_NE(o.err.find(c.words), std::string::npos) << o.err;
        EXPECT_FALSE(Exists(Path("out.eps")));
    }
    Outcome o = Epsf({"save", "--compress", "dct", Make("in.pbm", "P4\n8 1\n\x0F"), Path("out.eps")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("1-bit"), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(Path("out.eps")));
}

// ---- JPEG ----------------------------------------------------------------------

#if defined(EPSF_HAVE_JPEG)
TEST_F(HostTest, JpegInAndOut)
{
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        const std::string pnm = SmoothPnm(48, 32, channels), ext = channels == 3 ? ".ppm" : ".pam";
        const size_t header = pnm.size() - 48 * 32 * size_t(channels);
        ASSERT_EQ(Epsf({"save", Make("in" + ext, pnm), Path("in.eps")}).status, 0);
        // load writes JPEG; the quality trades size for likeness.
        Outcome o = Epsf({"load", Path("in.eps"), Path("out.jpg")});
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_EQ(Epsf({"load", "--quality", "20", Path("in.eps"), Path("small.jpeg")}).status, 0);
        EXPECT_LT(ReadText(Path("small.jpeg")).size(), ReadText(Path("out.jpg")).size());
        // save reads JPEG, and keeps its colour.
        o = Epsf({"save", Path("out.jpg"), Path("again.eps")});
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_EQ(Epsf({"load", Path("again.eps"), Path("again" + ext)}).status, 0);
        EXPECT_LE(Worst(ReadText(Path("again" + ext)), pnm, header), 12);
        // and DCT in the EPS file itself.
        ASSERT_EQ(Epsf({"save", "--compress", "dct", "--quality", "95", Path("in" + ext), Path("dct.eps")}).status, 0);
        ASSERT_EQ(Epsf({"load", Path("dct.eps"), Path("dct" + ext)}).status, 0);
        EXPECT_LE(Worst(ReadText(Path("dct" + ext)), pnm, header), 12);
    }
    // A JPEG cut short is refused, and nothing is left.
    const std::string whole = ReadText(Path("out.jpg"));
    Outcome o = Epsf({"save", Make("cut.jpg", whole.substr(0, whole.size() / 2)), Path("cut.eps")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("JPEG"), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(Path("cut.eps")));
    o = Epsf({"load", "--quality", "0", Path("in.eps"), Path("q.jpg")});
    EXPECT_EQ(o.status, 2);
}
#endif

} // namespace
