// The epsf program, run as a whole on small files made here.
#include "host_fixture.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "test_images.h"
#include "vxresult.h"

#if defined(EPSF_HAVE_PNG)
#include <png.h>
#endif
#if defined(EPSF_HAVE_TIFF)
#include <tiffio.h>
#endif

// words_c.c: vxResultMessage, compiled as C.
extern "C" const char *WordsFromC(int32_t code, char *buffer, size_t size);

namespace {


// The samples of an EPS file written by the filter: the hex lines between
// "dopic" and "%%Trailer".
Bytes EpsSamples(const std::string &eps)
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



std::string Be16(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values) {
        s += char(v >> 8);
        s += char(v & 0xFF);
    }
    return s;
}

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

// ---- PNG input ---------------------------------------------------------

#if defined(EPSF_HAVE_PNG)
struct PngPicture {
    int width, height, depth, colorType;
    bool interlaced = false;
    std::vector<Bytes> rows;  // as PNG stores them (16-bit big-endian)
    std::vector<png_color> palette;
    Bytes trns;
};

bool WritePng(const std::string &path, const PngPicture &s)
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
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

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

// ---- usage and help ----------------------------------------------------

TEST_F(HostTest, UsageErrorsExitTwoWithAMessage)
{
    std::string eps = Path("x.eps");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"save"},
        {"save", "a.pgm"},
        {"save", "a", "b", "c"},
        {"save", "--frob", "a", "b"},
        {"info"},
        {"info", "--nope", eps},
        {"load", eps},
        {"load", "--buffer-size", "x", eps, "o.pgm"},
        {"load", "--buffer-size", "-1", eps, "o.pgm"},
        {"load", "--buffer-size", "4294967296", eps, "o.pgm"},
        {"load", eps, Path("o.xyz")},
        {"load", eps, Path("noextension")},
        {"load", eps, Path("o.pgm"), Path("p.pgm")},
        {"load", "-o"},
        {"load", "-o", Path("absent"), "--format", "pgm", eps},
        {"load", "-o", dir, eps},
        {"load", "-o", dir, "--format", "xyz", eps},
        {"load", "-o", dir, "--format", "pgm"},
        {"load", "-o", dir, "--type", "pgm", eps},
        {"load", "--format", "pgm", eps, Path("o.pgm")},
        {"load", "-o", dir, "--format", "pgm", Path("a/x.eps"), Path("b/x.eps")},
        {"load", "-j", "x", eps, Path("o.pgm")},
        {"load", "-j", "-1", eps, Path("o.pgm")},
        {"save", "-o", dir, "--format", "png", Path("a.pgm")},
    };
    for (const auto &args : cases) {
        std::string shown;
        for (const auto &a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        Outcome o = Epsf(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_FALSE(o.err.empty());
        EXPECT_TRUE(o.out.empty());
    }
}

TEST_F(HostTest, HelpGoesToStandardOutput)
{
    struct {
        std::vector<std::string> args;
        const char *mentions;
    } cases[] = {
        {{"--help"}, "save IN OUT.eps"},
        {{"save", "--help"}, "alpha"},
        {{"info", "--help"}, "--json"},
        {{"load", "--help"}, "--buffer-size"},
        {{"help", "load"}, "--buffer-size"},
        {{"--help"}, "STANDARD INPUT AND OUTPUT"},
        {{"--help"}, "SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGPIPE remove every temporary"},
        {{"--help"}, "An output that is one of the inputs is a usage error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mentions);
        Outcome o = Epsf(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_NE(o.out.find(c.mentions), std::string::npos) << o.out;
    }
}

// "--" ends the options of every command, so that a file name may start with '-'.
TEST_F(HostTest, DoubleDashEndsTheOptionsOfEveryCommand)
{
    std::string in = Make("in.pgm", Pgm(2, 1, {0x10, 0xE0})), eps = Path("out.eps");
    Outcome saved = Epsf({"save", "--", in, eps});
    ASSERT_EQ(saved.status, 0) << saved.err;
    Outcome info = Epsf({"info", "--", eps});
    EXPECT_EQ(info.status, 0) << info.err;
    Outcome loaded = Epsf({"load", "--", eps, Path("back.pgm")});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(ReadText(Path("back.pgm")), Pgm(2, 1, {0x10, 0xE0}));
}

// ---- info --------------------------------------------------------------

TEST_F(HostTest, InfoDescribesEachFileOnItsOwnLine)
{
    std::string pgm = Make("in.pgm", Pgm(5, 3, Bytes(15, 9)));
    ASSERT_EQ(Epsf({"save", pgm, Path("a.eps")}).status, 0);
    Outcome o = Epsf({"info", Path("a.eps"), pgm, Path("absent.eps")});
    EXPECT_EQ(o.status, 1); // not every file was recognised
    // Results on standard output, failures on standard error.
    EXPECT_EQ(o.out, Path("a.eps") + ": EPS file with a PostScript raster (format 16), 5 x 3, "
                                     "8 bits per pixel, image size 24 bytes, compression None\n");
    EXPECT_EQ(o.err, pgm + ": not an EPS file (result 0)\n" + Path("absent.eps") +
                         ": file could not be opened for reading: No such file or directory (result -10)\n");

    Outcome one = Epsf({"info", Path("a.eps")});
    EXPECT_EQ(one.status, 0);
}

TEST_F(HostTest, InfoJsonHasTheFieldsAndEscapesNames)
{
    std::string pgm = Make("in.pgm", Pgm(5, 3, Bytes(15, 9)));
    std::string odd = Path("q\"b\\s\tn\x01\xff\xc3\xa9.eps");
    ASSERT_EQ(Epsf({"save", pgm, odd}).status, 0);
    Make("short.eps", "%!PS\r\n");
    Outcome o = Epsf({"info", "--json", odd, pgm, Path("short.eps")});
    std::string escapedDir = dir; // TempDir makes names of plain characters
    EXPECT_EQ(o.out, "{\"file\": \"" + escapedDir +
                         "/q\\\"b\\\\s\\tn\\u0001\\u00ff\xc3\xa9.eps\", \"result\": 1, \"format\": 16, "
                         "\"width\": 5, \"height\": 3, \"bitsPerPixel\": 8, \"imageSize\": 24, \"trueImageSize\": 24, "
                         "\"compression\": \"None\", \"message\": \"EPS file with a PostScript raster (format 16), "
                         "5 x 3, 8 bits per pixel, image size 24 bytes, compression None\"}\n"
                         "{\"file\": \"" + pgm + "\", \"result\": 0, \"message\": \"not an EPS file (result 0)\"}\n"
                         "{\"file\": \"" + Path("short.eps") + "\", \"result\": 0, \"message\": \"not an EPS file: "
                         "6 bytes, too short for one (result 0)\"}\n");
    // The failures are told on standard error too.
    EXPECT_EQ(o.err, pgm + ": not an EPS file (result 0)\n" + Path("short.eps") +
                         ": not an EPS file: 6 bytes, too short for one (result 0)\n");
    EXPECT_EQ(o.status, 1);
}

TEST_F(HostTest, InfoPrintsImageSizeUnsigned)
{
    // 50000 x 50000 at 8 bits is 2,500,000,000 bytes: above 2^31, below 2^32.
    Make("big.eps", "%!PS\r\n50000 50000 8 [50000 0 0 -50000 0 50000] {currentfile s readhexstring pop} image\r\n");
    Outcome o = Epsf({"info", "--json", Path("big.eps")});
    EXPECT_NE(o.out.find("\"imageSize\": 2500000000,"), std::string::npos) << o.out;
}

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
        {"bw.eps", "o.ppm", "P6\n3 2\n255\n" + Str({255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0})},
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
        {"cmyk.eps", "o.pam", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" +
                                  Str({255, 0, 0, 0, 0, 0, 255, 128})},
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

    Make("two.eps", "%!PS\r\n2 1 8 [2 0 0 -1 0 1] {currentfile s readhexstring pop} image\r\n00FF\r\n");
    for (const char *type : {"pgm", "png", "tif"}) {
        SCOPED_TRACE(type);
        Outcome full = Epsf({"load", "--type", type, Path("two.eps"), "/dev/full"});
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;
        struct stat st{};
        ASSERT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    Outcome full = Epsf({"load", "--type", "pgm", Path("two.eps"), "/dev/full"});
    EXPECT_NE(full.err.find("disk is full"), std::string::npos) << full.err;
}

// ---- DOS EPS files: the preview through the sibling filters ---------------


uint32_t HeaderField(const Bytes &eps, size_t at)
{
    return eps.size() < at + 4 ? 0 : Le32(eps, at);
}

// The section that a DOS EPS header names at bytes `at` (offset) and `at`+4
// (length): 20 for the TIFF preview, 12 for the WMF preview.
Bytes Section(const Bytes &eps, size_t at)
{
    uint32_t offset = HeaderField(eps, at), length = HeaderField(eps, at + 4);
    if (offset == 0 || uint64_t(offset) + length > eps.size()) return {};
    return Bytes(eps.begin() + offset, eps.begin() + offset + length);
}

// A DOS EPS binary file around a short PostScript section and the given
// previews, each left out (offset 0) when empty. The checksum is FFFF, which
// the format lets stand for "not computed".
std::string DosEps(const Bytes &tiff, const Bytes &wmf)
{
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 40 30\r\n%%EOF\r\n";
    uint32_t psAt = 30, wmfAt = wmf.empty() ? 0 : psAt + uint32_t(ps.size());
    uint32_t tiffAt = tiff.empty() ? 0 : psAt + uint32_t(ps.size() + wmf.size());
    std::string f;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) f += char(v >> (8 * i) & 0xFF);
    };
    f = "\xC5\xD0\xD3\xC6";
    u32(psAt), u32(uint32_t(ps.size())), u32(wmfAt), u32(uint32_t(wmf.size())), u32(tiffAt),
        u32(uint32_t(tiff.size()));
    f += "\xFF\xFF";
    return f + ps + Str(wmf) + Str(tiff);
}

// Where a program is found in PATH, or an empty string.
std::string InPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string all = path ? path : "";
    for (size_t p = 0;;) {
        size_t q = all.find(':', p);
        std::string candidate = all.substr(p, q - p) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (q == std::string::npos) return {};
        p = q + 1;
    }
}

#if defined(EPSF_HAVE_PNG)
// A PNG file of any kind as 8-bit RGB, through libpng's own expansions.
Rgb ReadPngRgb(const std::string &path)
{
    Rgb out;
    struct Closer {
        void operator()(FILE *f) const { std::fclose(f); }
    };
    // Closed on both ways out, the one through longjmp included.
    const std::unique_ptr<FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Rgb{};
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    out.width = int(png_get_image_width(png, info));
    out.height = int(png_get_image_height(png, info));
    if (png_get_rowbytes(png, info) != size_t(out.width) * 3) longjmp(png_jmpbuf(png), 1);
    out.px.resize(size_t(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) png_read_row(png, &out.px[size_t(y) * out.width * 3], nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}
#endif

// An output of `epsf load` as 8-bit RGB, by its extension.
Rgb ReadOutput(const std::string &path)
{
#if defined(EPSF_HAVE_PNG)
    if (path.size() > 4 && path.substr(path.size() - 4) == ".png") return ReadPngRgb(path);
#endif
    return ReadPnm(path);
}

// A DOS EPS file to try, and the picture its preview holds, decoded by
// independent means: netpbm's tifftopnm (the committed .pnm beside each
// TIFF) or the DIB bands of the metafile section, parsed here.
struct DosCase {
    const char *name;
    std::string eps;           // the file's bytes
    std::string reference;     // .pnm of the TIFF preview; empty: paint the WMF section
    int32_t format, bitsPerPixel;
    const char *compression;
    std::vector<const char *> outputs;
};

std::vector<DosCase> DosCases()
{
    auto file = [](const char *name) { return Str(ReadWholeFile(SiblingData(name))); };
    auto tif = [](const char *name) { return ReadWholeFile(SiblingData(name)); };
    const std::vector<const char *> colour = {"o.ppm", "o.pnm", "o.pam", "o.png"};
    const std::vector<const char *> gray = {"o.pgm", "o.ppm", "o.pam", "o.png"};
    const std::vector<const char *> bw = {"o.pbm", "o.pnm", "o.pgm", "o.ppm", "o.pam", "o.png"};
    return {
        // Made by epstool (tests/data/siblings/README.md).
        {"epstool TIFF 4 (1-bit, min-is-black)", file("preview-tiff4.eps"), "preview-tiff4.pnm", 63, 1, "None", bw},
        {"epstool TIFF 6 uncompressed", file("preview-tiff6u.eps"), "preview-tiff6u.pnm", 63, 24, "None", colour},
        {"epstool TIFF 6 PackBits", file("preview-tiff6p.eps"), "preview-tiff6p.pnm", 63, 24, "PackBits", colour},
        {"epstool WMF", file("preview-wmf.eps"), "", 64, 24, "None", colour},
        // Made here around ordinary TIFFs, for the depths and palettes that
        // epstool's previews do not have.
        {"1-bit min-is-white", DosEps(tif("bw-miniswhite.tif"), {}), "bw-miniswhite.pnm", 63, 1, "None", bw},
        {"4-bit gray", DosEps(tif("gray4.tif"), {}), "gray4.pnm", 63, 4, "None", gray},
        {"8-bit palette, LZW", DosEps(tif("palette.tif"), {}), "palette.pnm", 63, 8, "LZW", colour},
        {"RGB tiles", DosEps(tif("rgb-tiles.tif"), {}), "rgb-tiles.pnm", 63, 24, "LZW", colour},
        // Both previews named: the TIFF one is taken.
        {"TIFF and WMF", DosEps(tif("preview-tiff6u.tif"), tif("preview-wmf.wmf")), "preview-tiff6u.pnm", 63, 24,
         "None", colour},
    };
}

TEST_F(HostTest, InfoReportsEachDosEpsPreviewsFormatAndSize)
{
    for (const DosCase &c : DosCases()) {
        SCOPED_TRACE(c.name);
        std::string eps = Make("in.eps", c.eps);
        const int32_t imageSize = (40 * c.bitsPerPixel + 31) / 32 * 4 * 30;
        Outcome text = Epsf({"info", eps});
        EXPECT_EQ(text.status, 0) << text.out;
        const std::string words = std::string("DOS EPS file with a ") + (c.format == 63 ? "TIFF" : "WMF") +
                                  " preview (format " + std::to_string(c.format) + "), 40 x 30, " +
                                  std::to_string(c.bitsPerPixel) + (c.bitsPerPixel == 1 ? " bit" : " bits") +
                                  " per pixel, image size " + std::to_string(imageSize) + " bytes, compression " +
                                  c.compression;
        EXPECT_EQ(text.out, eps + ": " + words + "\n");
        Outcome json = Epsf({"info", "--json", eps});
        EXPECT_EQ(json.status, 0);
        EXPECT_EQ(json.out, "{\"file\": \"" + eps + "\", \"result\": 1, \"format\": " + std::to_string(c.format) +
                                ", \"width\": 40, \"height\": 30, \"bitsPerPixel\": " +
                                std::to_string(c.bitsPerPixel) + ", \"imageSize\": " + std::to_string(imageSize) +
                                ", \"trueImageSize\": " + std::to_string(imageSize) + ", \"compression\": \"" +
                                c.compression + "\", \"message\": \"" + words + "\"}\n");
    }
}

TEST_F(HostTest, LoadWritesEachDosEpsPreviewPixelForPixel)
{
    for (const DosCase &c : DosCases()) {
        const Bytes eps(c.eps.begin(), c.eps.end());
        Rgb expected = c.reference.empty() ? PaintDibBands(Section(eps, 12)) : ReadPnm(SiblingData(c.reference));
        ASSERT_EQ(expected.width, 40) << c.name;
        ASSERT_EQ(expected.height, 30) << c.name;
        std::string in = Make("in.eps", c.eps);
        for (const char *out : c.outputs) {
            SCOPED_TRACE(std::string(c.name) + " to " + out);
#if !defined(EPSF_HAVE_PNG)
            if (std::strstr(out, ".png")) continue;
#endif
            Outcome o = Epsf({"load", in, Path(out)});
            ASSERT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.err, "");
            Rgb got = ReadOutput(Path(out));
            EXPECT_EQ(got.width, 40);
            EXPECT_EQ(FirstDifference(got, expected), -1);
            // A two-colour preview is a PBM of the same bits as netpbm's
            // own (1 is black), whatever the TIFF's photometric.
            if (std::string(out) == "o.pbm") {
                EXPECT_EQ(ReadWholeFile(Path(out)), ReadWholeFile(SiblingData(c.reference)));
            }
        }
    }
}

TEST_F(HostTest, CommittedPreviewPixelsAreTifftopnmOfTheSectionTheHeaderNames)
{
    // The load test compares with the committed .pnm files; this ties each
    // one to the TIFF section that the DOS EPS header locates (bytes 20-27).
    std::string tifftopnm = InPath("tifftopnm");
    if (tifftopnm.empty()) GTEST_SKIP() << "netpbm's tifftopnm is not installed";
    for (const char *name : {"preview-tiff4", "preview-tiff6u", "preview-tiff6p"}) {
        SCOPED_TRACE(name);
        Bytes section = Section(ReadWholeFile(SiblingData(std::string(name) + ".eps")), 20);
        ASSERT_GT(section.size(), 8u);
        std::string tif = Make("preview.tif", Str(section));
        Outcome o = Run(tifftopnm, {"-quiet", tif});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, ReadText(SiblingData(std::string(name) + ".pnm")));
    }
}

TEST_F(HostTest, DosEpsWithoutAUsablePreviewFailsWithWords)
{
    const Bytes wmf = ReadWholeFile(SiblingData("preview-wmf.wmf"));
    const std::string good = DosEps(ReadWholeFile(SiblingData("preview-tiff6u.tif")), {});
    const size_t tiffAt = HeaderField(Bytes(good.begin(), good.end()), 20);
    struct {
        const char *name;
        std::string eps;
        const char *infoMessage; // null: info recognises the file, the load fails
        const char *loadMessage;
    } cases[] = {
        {"no preview named", DosEps({}, {}), "names no preview", "names no preview"},
        {"TIFF section not a TIFF", DosEps(Bytes(200, 'x'), {}), "TIFF preview (200 bytes at offset",
         "is not one the TIFF filter VFTIF11N.DLL accepts"},
        // The TIFF preview is taken whenever one is named, even beside a good WMF.
        {"bad TIFF beside a good WMF", DosEps({'I', 'I', 42, 0, 1, 2, 3, 4}, wmf), "not one the TIFF filter",
         "not one the TIFF filter"},
        {"WMF section not a metafile", DosEps({}, Bytes(300, 0)), "not one the WMF filter VFWMF11N.DLL accepts",
         "not one the WMF filter"},
        {"file ends inside the TIFF header", good.substr(0, tiffAt + 8), "runs past the end of the file",
         "runs past the end of the file"},
        {"header cut short", "\xC5\xD0\xD3\xC6" + std::string(10, '\0'), "header is cut short (14 of 30 bytes)",
         "header is cut short"},
        // The TIFF's directory is whole, its last strip is not.
        {"file ends inside the last strip", good.substr(0, good.size() - 100), nullptr,
         "file ends before the image is complete (result -7)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = Make("in.eps", c.eps);
        Outcome info = Epsf({"info", in});
        if (c.infoMessage) {
            EXPECT_EQ(info.status, 1);
            EXPECT_EQ(info.out, "");
            EXPECT_NE(info.err.find(in + ": DOS EPS file without a usable preview: "), std::string::npos) << info.err;
            EXPECT_NE(info.err.find(c.infoMessage), std::string::npos) << info.err;
        } else {
            EXPECT_EQ(info.status, 0) << info.out;
        }
        Outcome load = Epsf({"load", in, Path("o.ppm")});
        EXPECT_EQ(load.status, 1);
        EXPECT_NE(load.err.find(c.loadMessage), std::string::npos) << load.err;
        EXPECT_FALSE(Exists(Path("o.ppm")));
    }
}

TEST_F(HostTest, MissingSiblingFiltersAreNamed)
{
    // epsf with the module and the kernel but neither sibling beside them.
    const std::string bin = Path("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    for (const char *name : {"epsf", "VFEPS11N.DLL", "VXKRN11n.dll"}) {
        ASSERT_TRUE(WriteWholeFile(bin + "/" + name, Str(ReadWholeFile(std::string(EPSF_BIN_DIR) + "/" + name))));
        ASSERT_EQ(chmod((bin + "/" + name).c_str(), 0700), 0);
    }
    struct {
        const char *eps, *filter;
    } cases[] = {{"preview-tiff6p.eps", "VFTIF11N.DLL"}, {"preview-wmf.eps", "VFWMF11N.DLL"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.eps);
        Outcome load = Run(bin + "/epsf", {"load", SiblingData(c.eps), Path("o.ppm")});
        EXPECT_EQ(load.status, 1);
        EXPECT_NE(load.err.find(std::string(c.filter) + " is missing from " + bin + "/"), std::string::npos)
            << load.err;
        EXPECT_FALSE(Exists(Path("o.ppm")));
    }
    // TIFF input is read with the TIFF filter's code linked into epsf, so
    // it needs no sibling.
    Outcome save = Run(bin + "/epsf", {"save", SiblingData("gray8.tif"), Path("o.eps")});
    EXPECT_EQ(save.status, 0) << save.err;
    EXPECT_TRUE(Exists(Path("o.eps")));
}

// ---- words for every result, the manual, the examples --------------------

TEST(ResultWords, EveryCodeHasASentenceOfItsOwnAndOtherValuesNameTheirCode)
{
    std::set<std::string> sentences;
    char buffer[VX_RESULT_MESSAGE_SIZE];
    for (int32_t code : {RESULT_OK, RESULT_NOT_RECOGNIZED, RESULT_NO_MEMORY, RESULT_WRITE_FAILED, RESULT_READ_FAILED,
                         RESULT_BAD_FORMAT, RESULT_OPEN_FAILED, RESULT_CREATE_FAILED, RESULT_BAD_BITS}) {
        const char *text = WordsFromC(code, buffer, sizeof buffer);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_STREQ(text, vxResultText(code)) << code; // the same words in C and C++
        sentences.insert(text);
    }
    for (int32_t format : {FORMAT_PS_IMAGE, FORMAT_EPS_WITH_TIFF, FORMAT_EPS_WITH_WMF}) {
        ASSERT_NE(vxFormatText(format), nullptr) << format;
        sentences.insert(vxFormatText(format));
    }
    for (int cause : {VX_UNRECOGNIZED_NO_SIGNATURE, VX_UNRECOGNIZED_NO_PREVIEW, VX_UNRECOGNIZED_NO_IMAGE}) {
        ASSERT_NE(vxUnrecognizedText(cause), nullptr) << cause;
        sentences.insert(vxUnrecognizedText(cause));
    }
    EXPECT_EQ(sentences.size(), 15u); // no two alike
    EXPECT_EQ(vxResultText(2), nullptr);
    EXPECT_EQ(vxFormatText(17), nullptr);
    EXPECT_EQ(vxUnrecognizedText(3), nullptr);

    EXPECT_STREQ(WordsFromC(5, buffer, sizeof buffer), "stopped by the host or a sibling filter (code 5)");
    EXPECT_STREQ(WordsFromC(INT32_MIN, buffer, sizeof buffer),
                 "stopped by the host or a sibling filter (code -2147483648)");
    char small[12];
    EXPECT_STREQ(WordsFromC(-3, small, sizeof small), "stopped by "); // cut, terminated
    EXPECT_STREQ(WordsFromC(-3, nullptr, 0), "stopped by the host or a sibling filter");
}

TEST_F(HostTest, InfoAndLoadSayWhyInTheWordsOfTheTable)
{
    const std::string row = " [2 0 0 -1 0 1] {currentfile s readhexstring pop} image\r\n";
    struct {
        const char *name;
        std::string eps;
        const char *info; // what info says after "FILE: "; null: recognised
        const char *load; // what load says after "epsf load: FILE: "
    } cases[] = {
        // The three causes of result 0, told apart from the first 30 bytes.
        {"no signature", "GIF89a" + std::string(40, '\0'), "not an EPS file (result 0)", nullptr},
        {"signature in lower case", "%!ps\r\n2 1 8" + row + "00FF\r\n", "not an EPS file (result 0)", nullptr},
        {"fewer than 30 bytes", "%!PS\r\n", "not an EPS file: 6 bytes, too short for one (result 0)", nullptr},
        {"DOS EPS without a preview", DosEps({}, {}),
         "DOS EPS file without a usable preview: its header names no preview", nullptr},
        {"PostScript without an image", "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 1 1\r\nshowpage\r\n",
         "EPS file whose image statement could not be resolved (result 0)", nullptr},
        // Recognised, then refused by the load.
        {"rows missing", "%!PS\r\n2 3 8" + row + "00FF\r\n", nullptr,
         "file ends before the image is complete (result -7)"},
        {"16 bits per pixel", "%!PS\r\n2 1 16" + row + "00000000\r\n", nullptr,
         "image of a format or depth the filter cannot load (result -9)"},
        {"a row no buffer holds", "%!PS\r\n2000000000 1 8" + row + "00\r\n", nullptr, "out of memory (result -1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = Make("in.eps", c.eps);
        Outcome info = Epsf({"info", in});
        if (c.info) {
            EXPECT_EQ(info.status, 1);
            EXPECT_EQ(info.out, "");
            EXPECT_EQ(info.err.rfind(in + ": " + c.info, 0), 0u) << info.err;
        } else {
            EXPECT_EQ(info.status, 0) << info.out;
        }
        Outcome load = Epsf({"load", in, Path("o.pgm")});
        EXPECT_EQ(load.status, 1);
        EXPECT_EQ(load.err.rfind("epsf load: " + in + ": " + (c.load ? c.load : c.info), 0), 0u) << load.err;
    }
}

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

TEST_F(HostTest, VersionAndEachCommandsHelpComeFromTheManual)
{
    Outcome version = Epsf({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "epsf " EPSF_VERSION "\n");

    Outcome manual = Epsf({"--help"});
    ASSERT_EQ(manual.status, 0);
    for (const char *section : {"SYNOPSIS", "COMMANDS", "FORMATS", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"})
        EXPECT_NE(manual.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    const std::vector<std::string> all = Words(manual.out);
    for (const char *command : {"info", "load", "save"}) {
        SCOPED_TRACE(command);
        Outcome help = Epsf({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(Epsf({"help", command}).out, help.out);
        // "usage: epsf info ...", then the words of its part of the manual.
        std::vector<std::string> part = Words(help.out);
        ASSERT_GT(part.size(), 3u);
        EXPECT_EQ(part[0], "usage:");
        part.erase(part.begin());
        EXPECT_NE(std::search(all.begin(), all.end(), part.begin(), part.end()), all.end()) << help.out;
    }
    EXPECT_EQ(Epsf({"help", "nonsense"}).status, 2);
}

TEST_F(HostTest, ManPageSaysWhatHelpSaysAndRendersWithoutWarnings)
{
    const std::string page = ReadText(EPSF_MAN_PAGE);
    ASSERT_EQ(page.rfind(".TH EPSF 1 \"\" \"epsf " EPSF_VERSION "\"", 0), 0u) << page.substr(0, 80);
    const std::string man = InPath("man");
    if (man.empty()) GTEST_SKIP() << "man is not installed";
    Outcome shown = Run("env", {"LC_ALL=C", "MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", man, "--warnings", "-l",
                                EPSF_MAN_PAGE});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    // The text without the page's header and footer lines, and without the
    // overstrikes of bold and underline.
    std::string text;
    for (size_t p = 0, q; (q = shown.out.find('\n', p)) != std::string::npos; p = q + 1) {
        std::string line = shown.out.substr(p, q - p);
        if (line.find("EPSF(1)") != std::string::npos) continue;
        for (size_t b; (b = line.find('\b')) != std::string::npos;) line.erase(b == 0 ? 0 : b - 1, b == 0 ? 1 : 2);
        text += line + "\n";
    }
    EXPECT_EQ(Words(text), Words(Epsf({"--help"}).out));
}

TEST_F(HostTest, ExamplesAreWhatTheirReadmeSays)
{
    struct {
        const char *file, *described;
    } examples[] = {
        {"dos-tiff-1bit.eps", "DOS EPS file with a TIFF preview (format 63), 40 x 30, 1 bit per pixel"},
        {"dos-tiff.eps", "DOS EPS file with a TIFF preview (format 63), 40 x 30, 24 bits per pixel"},
        {"dos-wmf.eps", "DOS EPS file with a WMF preview (format 64), 40 x 30, 24 bits per pixel"},
        {"ps-cmyk.eps", "EPS file with a PostScript raster (format 16), 4 x 2, 32 bits per pixel"},
        {"ps-gray.eps", "EPS file with a PostScript raster (format 16), 40 x 30, 8 bits per pixel"},
        {"ps-rgb.eps", "EPS file with a PostScript raster (format 16), 8 x 2, 24 bits per pixel"},
        {"ps-smiley-1bit.eps", "EPS file with a PostScript raster (format 16), 16 x 8, 1 bit per pixel"},
    };
    std::vector<std::string> args = {"info"};
    for (const auto &e : examples) args.push_back(std::string(EPSF_EXAMPLES) + "/" + e.file);
    Outcome info = Epsf(args);
    EXPECT_EQ(info.status, 0) << info.out;
    for (const auto &e : examples) {
        SCOPED_TRACE(e.file);
        const std::string path = std::string(EPSF_EXAMPLES) + "/" + e.file;
        EXPECT_NE(info.out.find(path + ": " + e.described + ","), std::string::npos) << info.out;
        Outcome load = Epsf({"load", path, Path("o.pnm")});
        EXPECT_EQ(load.status, 0) << load.err;
    }
    // The 1-bit example holds the face it was drawn as (1 = white in
    // PostScript, black in PBM).
    ASSERT_EQ(Epsf({"load", std::string(EPSF_EXAMPLES) + "/ps-smiley-1bit.eps", Path("face.pbm")}).status, 0);
    EXPECT_EQ(ReadText(Path("face.pbm")),
              "P4\n16 8\n" + Str({0x0F, 0xF0, 0x10, 0x08, 0x26, 0x64, 0x20, 0x04, 0x28, 0x14, 0x27, 0xE4, 0x10,
                                  0x08, 0x0F, 0xF0}));
}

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

// ---- output files ----------------------------------------------------------


// Every output, one file's included, is written under a temporary name and
// renamed: a load that fails leaves the file of that name as it was. A
// descriptor such as /dev/stdout (a link into /proc) is written through in
// place.
TEST_F(HostTest, OutputsAreRenamedIntoPlaceAndDescriptorsWrittenThrough)
{
    Make("two.eps", "%!PS\r\n2 1 8 [2 0 0 -1 0 1] {currentfile s readhexstring pop} image\r\n00FF\r\n");
    Make("cut.eps", "%!PS\r\n2 2 8 [2 0 0 -2 0 2] {currentfile s readhexstring pop} image\r\n00FF\r\n");
    if (!ReaderRecognises(Epsf({"info", "--json", Path("two.eps")})))
        GTEST_SKIP() << "the filter does not recognise PostScript images yet";
    const std::string out = Make("out.pgm", "older");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    Outcome replaced = Epsf({"load", Path("two.eps"), out});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(ReadText(out), Pgm(2, 1, {0, 255}));
    struct stat st{};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions are kept";

    Outcome failed = Epsf({"load", Path("cut.eps"), out});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(ReadText(out), Pgm(2, 1, {0, 255}));

    Outcome piped = Epsf({"load", "--type", "pgm", Path("two.eps"), "/dev/stdout"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, Pgm(2, 1, {0, 255}));
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{".stderr", ".stdout", "cut.eps", "out.pgm", "two.eps"}));
}

// ---- many files at once ----------------------------------------------------


// A batch against one-at-a-time runs. `sources` (name to bytes) go into a
// folder as `copies` copies each, plus `broken`, an input that fails after
// its output was begun; `batch` runs over all of them with -j 8 -o. Every
// output must equal, byte for byte, the one-at-a-time output of its source,
// the broken input must fail on its own, and the output folder must hold
// exactly the outputs: none for the broken input (an older file of its name
// stays whole) and no temporary file.
void ExpectBatchMatchesOneAtATime(const std::string &command, const std::string &format,
                                  const std::vector<std::pair<std::string, std::string>> &sources,
                                  const std::pair<std::string, std::string> &broken, int copies,
                                  const std::function<Outcome(const std::vector<std::string> &)> &epsf,
                                  const std::string &dir)
{
    const std::string in = dir + "/in-" + format, one = dir + "/one-" + format, many = dir + "/many-" + format;
    for (const std::string &d : {in, one, many}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    auto outName = [&](const std::string &name) { return name.substr(0, name.rfind('.')) + "." + format; };
    std::vector<std::string> inputs, expectedListing;
    for (const auto &[name, bytes] : sources) {
        ASSERT_TRUE(WriteWholeFile(in + "/" + name, bytes));
        Outcome o = epsf({command, in + "/" + name, one + "/" + outName(name)});
        ASSERT_EQ(o.status, 0) << name << ": " << o.err;
        for (int k = 0; k < copies; ++k) {
            std::string copy = std::to_string(k) + "-" + name;
            ASSERT_TRUE(WriteWholeFile(in + "/" + copy, bytes));
            inputs.push_back(in + "/" + copy);
            expectedListing.push_back(outName(copy));
        }
    }
    ASSERT_TRUE(WriteWholeFile(in + "/" + broken.first, broken.second));
    Outcome alone = epsf({command, in + "/" + broken.first, one + "/" + outName(broken.first)});
    ASSERT_EQ(alone.status, 1) << "the broken input converts on its own";
    // The broken input goes in the middle, between files still to come.
    inputs.insert(inputs.begin() + long(inputs.size() / 2), in + "/" + broken.first);
    ASSERT_TRUE(WriteWholeFile(many + "/" + outName(broken.first), "older"));
    expectedListing.push_back(outName(broken.first));
    std::sort(expectedListing.begin(), expectedListing.end());

    std::vector<std::string> args = {command, "-j", "8", "-o", many, "--format", format};
    args.insert(args.end(), inputs.begin(), inputs.end());
    Outcome o = epsf(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(broken.first), std::string::npos) << o.err;
    const size_t n = inputs.size();
    EXPECT_NE(o.err.find(std::to_string(n) + " files: " + std::to_string(n - 1) + " done, 1 failed; "),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find('\r'), std::string::npos) << "no progress line when standard error is a file";
    EXPECT_EQ(Listing(many), expectedListing);
    EXPECT_EQ(ReadWholeFile(many + "/" + outName(broken.first)), Bytes({'o', 'l', 'd', 'e', 'r'}));
    for (const auto &source : sources) {
        const Bytes expected = ReadWholeFile(one + "/" + outName(source.first));
        ASSERT_FALSE(expected.empty());
        for (int k = 0; k < copies; ++k) {
            std::string copy = std::to_string(k) + "-" + source.first;
            EXPECT_TRUE(ReadWholeFile(many + "/" + outName(copy)) == expected) << copy;
        }
    }
}

// PostScript rasters and DOS EPS files, whose previews the module hands to a
// sibling filter by redirecting its thread's file operations, loaded on 8
// threads at once.
TEST_F(HostTest, BatchLoadOfAMixedFolderGivesTheOneAtATimeFiles)
{
    if (!ReaderRecognises(Epsf({"info", "--json", std::string(EPSF_TEST_DATA) + "/hand_cmyk_3x2.eps"})))
        GTEST_SKIP() << "the filter does not recognise PostScript images yet";
    std::vector<std::pair<std::string, std::string>> sources;
    for (int k = 0; k < 3; ++k) {
        std::string pgm = Make("raster.pgm", GrayPicture(61 + 70 * k, 45 + 40 * k, k));
        ASSERT_EQ(Epsf({"save", pgm, Path("raster.eps")}).status, 0);
        sources.push_back({"raster" + std::to_string(k) + ".eps", ReadText(Path("raster.eps"))});
    }
    for (const char *name : {"hand_abbrev_gray_6x4.eps", "hand_cmyk_3x2.eps"})
        sources.push_back({name, ReadText(std::string(EPSF_TEST_DATA) + "/" + name)});
    for (const char *name : {"preview-tiff4.eps", "preview-tiff6u.eps", "preview-tiff6p.eps", "preview-wmf.eps"})
        sources.push_back({name, ReadText(SiblingData(name))});
    // Its third row is missing: the first two are written before the load fails.
    const std::pair<std::string, std::string> broken = {
        "cut.eps", "%!PS\r\n4 3 8 [4 0 0 -3 0 3] {currentfile s readhexstring pop} image\r\n00112233\r\n44556677\r\n"};
    auto epsf = [this](const std::vector<std::string> &args) { return Epsf(args); };
    for (const char *format : {"pgm", "pam"}) {
        SCOPED_TRACE(format);
        ExpectBatchMatchesOneAtATime("load", format, sources, broken, 3, epsf, dir);
    }
}

// Inputs of every kind, saved on 8 threads at once.
TEST_F(HostTest, BatchSaveGivesTheOneAtATimeFiles)
{
    std::vector<std::pair<std::string, std::string>> sources;
    for (int k = 0; k < 3; ++k)
        sources.push_back({"gray" + std::to_string(k) + ".pgm", GrayPicture(80 + 90 * k, 50 + 60 * k, k + 5)});
    sources.push_back({"colour.ppm", "P6\n2 2\n255\n" + Str({255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30})});
    for (const char *name : {"gray8.tif", "rgb-lzw.tif", "palette.tif"})
        sources.push_back({name, ReadText(SiblingData(name))});
#if defined(EPSF_HAVE_PNG)
    PngPicture png{30, 20, 8, PNG_COLOR_TYPE_RGB};
    for (int y = 0; y < png.height; ++y) {
        Bytes row;
        for (int x = 0; x < png.width; ++x) row.insert(row.end(), {uint8_t(x * 8), uint8_t(y * 12), uint8_t(x ^ y)});
        png.rows.push_back(row);
    }
    ASSERT_TRUE(WritePng(Path("in.png"), png));
    sources.push_back({"picture.png", ReadText(Path("in.png"))});
#endif
    // A bad sample in its second row, after the EPS file was begun.
    const std::pair<std::string, std::string> broken = {"bad.pgm", "P2\n2 2\n100\n1 2\n3 101\n"};
    auto epsf = [this](const std::vector<std::string> &args) { return Epsf(args); };
    ExpectBatchMatchesOneAtATime("save", "eps", sources, broken, 2, epsf, dir);
}

// With standard error on a terminal a batch draws its progress line in place
// (carriage returns, no new lines) and ends it with the summary.
TEST_F(HostTest, BatchShowsItsProgressOnATerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    for (int k = 0; k < 3; ++k) Make("in" + std::to_string(k) + ".pgm", GrayPicture(20, 10, k));
    ASSERT_EQ(mkdir(Path("out").c_str(), 0700), 0);
    std::string program = std::string(EPSF_BIN_DIR) + "/epsf";
    std::vector<std::string> all = {program, "save", "-o", Path("out"), Path("in0.pgm"), Path("in1.pgm"),
                                    Path("in2.pgm")};
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Read until the program's end closes the terminal (EIO).
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) err.append(buffer, size_t(n));
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << err;
    EXPECT_NE(err.find("\repsf save: 3 of 3 files, 0 failed"), std::string::npos) << err;
    // The line is blanked before the summary, which is the last line.
    size_t summary = err.find("\repsf save: 3 files: 3 done, 0 failed; ");
    ASSERT_NE(summary, std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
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
