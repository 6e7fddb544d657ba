// epsf save, run as a whole on small files made here: PNM, PNG and TIFF inputs.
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

// ---- save --------------------------------------------------------------

TEST_F(HostTest, SavesTwoByTwoGrayAsTheExactFile)
{
    std::string in = Make("in.pgm", Pgm(2, 2, {0x00, 0x1F, 0xA0, 0xFF}));
    Outcome o = Epsf({"save", in, Path("out.eps")});
    ASSERT_EQ(o.status, 0) << o.err;
    const char *lines[] = {"%!PS-Adobe-3.0 EPSF-3.0", "%%TemplateBox:0 0 2 2", "%%BoundingBox: 0 0 2 2",
                           "%%PageOrigin:0 0", "/width 2 def", "/height 2 def", "/pixwidth 2 def",
                           "/pixheight 2 def", "/picstr width string def", "/dopic {", "gsave",
                           "width height 8", "[width 0 0 height neg 0 height]",
                           "{currentfile picstr readhexstring pop}", "image", "grestore", "} def",
                           "pixwidth pixheight scale", "dopic", "001F", "A0FF", "%%Trailer", "showpage"};
    std::string expected;
    for (const char *l : lines) expected += std::string(l) + "\r\n";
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
        {"P5 maxval 65535", "P5\n6 1\n65535\n" + Be16({0, 25828, 25829, 32767, 32768, 65535}),
         {0, 100, 101, 127, 128, 255}},
        {"P6 maxval 255", "P6\n4 1\n255\n" + Str({255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}),
         {76, 150, 29, 18}},
        {"P6 maxval 65535", "P6\n3 1\n65535\n" + Be16({65535, 0, 0, 0, 65535, 0, 32768, 32768, 32768}),
         {76, 150, 128}},
        {"P6 maxval 1000", "P6\n1 1\n1000\n" + Be16({500, 500, 0}), {113}},
        {"P7 GRAYSCALE", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + Str({7, 200}),
         {7, 200}},
        {"P7 GRAYSCALE_ALPHA, alpha ignored",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + Str({7, 0, 200, 255}),
         {7, 200}},
        {"P7 RGB_ALPHA maxval 65535",
         "P7\n# comment\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
             Be16({0, 65535, 0, 0}),
         {150}},
        {"P7 CMYK", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" + Str({0, 0, 0, 0, 255, 0, 0, 0}),
         {255, 179}},
    };
}

TEST_F(HostTest, SavesEveryPnmKindAsExpectedGray)
{
    for (const GrayCase &c : PnmCases()) {
        SCOPED_TRACE(c.name);
        std::string in = Make("in", c.file), out = Path("out.eps");
        Outcome o = Epsf({"save", in, out});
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
        std::string in = Make("in", std::string(c.contents, std::strlen(c.contents) +
                                                                (std::string(c.name) == "TIFF" ? 4 : 0)));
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
    struct stat st{};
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
        {"rgb 8", {4, 1, 8, PNG_COLOR_TYPE_RGB, false, {{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}}},
         {76, 150, 29, 18}},
        {"rgb 16", {2, 1, 16, PNG_COLOR_TYPE_RGB, false, {be({65535, 0, 0, 32768, 32768, 32768})}}, {76, 128}},
        {"rgba 8, alpha ignored", {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {{255, 0, 0, 0, 0, 255, 0, 9}}},
         {76, 150}},
        {"palette 2 bits with tRNS",
         {3, 1, 2, PNG_COLOR_TYPE_PALETTE, false, {{0x18}}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {0, 128}},
         {76, 150, 29}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = Path("in.img"), out = Path("out.eps");
        ASSERT_TRUE(WritePng(in, c.png));
        Outcome o = Epsf({"save", in, out});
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
    ASSERT_EQ(Epsf({"save", Path("plain.png"), Path("plain.eps")}).status, 0);
    Outcome o = Epsf({"save", Path("adam7.png"), Path("adam7.eps")});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string plain = ReadText(Path("plain.eps"));
    EXPECT_EQ(EpsSamples(plain).size(), 13u * 11u);
    EXPECT_EQ(ReadText(Path("adam7.eps")), plain);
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
    for (const char *name : {"gray8", "gray4", "gray16", "bw-miniswhite", "bw-g4", "palette", "palette-tiles",
                             "rgb-strips", "rgb-packbits", "rgb-lzw", "rgb-tiles", "deflate", "preview-tiff4",
                             "preview-tiff6u", "preview-tiff6p"}) {
        SCOPED_TRACE(name);
        Outcome fromTiff = Epsf({"save", SiblingData(std::string(name) + ".tif"), Path("tif.eps")});
        ASSERT_EQ(fromTiff.status, 0) << fromTiff.err;
        ASSERT_EQ(Epsf({"save", SiblingData(std::string(name) + ".pnm"), Path("pnm.eps")}).status, 0);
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
    EXPECT_NE(bad.err.find("TIFF filter failed"), std::string::npos) << bad.err;
    EXPECT_FALSE(Exists(Path("damaged.eps")));
}
#endif

} // namespace
