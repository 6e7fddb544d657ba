// epsf list: every raster of a program, in paint order across its pages;
// epsf load --image N and --all, which load them by that number.
#include <string>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "host_util.h"

#if defined(EPSF_HAVE_TIFF)
#include <tiffio.h>
#endif

namespace {

// Page 1: a 4 x 4 picture painted as two bands of rows (one raster) at
// 72 ppi, then a 16 x 2 stencil; page 2: a row of 10 RGB samples across
// 2.4 points (300 ppi) and 2.4 points high (30 ppi), and a 3 x 2 gray image
// turned by 90 degrees, its rows 3 points long up the page (72 ppi) and its
// 2 rows 4 points wide across it (36 ppi).
const char kProgram[] = "%!PS-Adobe-3.0\n"
                        "gsave 10 20 translate 4 4 scale\n"
                        "4 2 8 [4 0 0 -4 0 4] <0011223344556677> image\n"
                        "4 2 8 [4 0 0 -4 0 2] <8899aabbccddeeff> image grestore\n"
                        "gsave 100 100 translate 16 2 scale 16 2 true [16 0 0 -2 0 2] <ffff0000> imagemask grestore\n"
                        "showpage\n"
                        "gsave 0 0 translate 2.4 2.4 scale\n"
                        "10 1 8 [10 0 0 1 0 0] <" // one row of 10 RGB samples
                        "000000111111222222333333444444555555666666777777888888999999> false 3 colorimage grestore\n"
                        "gsave 50 50 translate 90 rotate 3 4 scale\n"
                        "3 2 8 [3 0 0 2 0 0] <102030405060> image grestore\n"
                        "showpage\n";

TEST_F(HostTest, ListGivesEveryRasterInPaintOrderWithItsPlace)
{
    const std::string ps = Make("four.ps", kProgram);
    Outcome o = Epsf({"list", "--json", ps});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string f = "{\"file\": \"" + ps + "\", ";
    const std::string nobox = "\"boundingBox\": null, \"hiResBoundingBox\": null";
    EXPECT_EQ(o.out,
              f +
                  "\"index\": 1, \"page\": 1, \"width\": 4, \"height\": 4, \"colorSpace\": \"gray\", "
                  "\"components\": 1, \"bitsPerComponent\": 8, \"filters\": \"\", \"mask\": false, "
                  "\"masked\": false, \"place\": [10, 20, 14, 24], \"xResolution\": 72, \"yResolution\": 72, " +
                  nobox + "}\n" + f +
                  "\"index\": 2, \"page\": 1, \"width\": 16, \"height\": 2, \"colorSpace\": \"gray\", "
                  "\"components\": 1, \"bitsPerComponent\": 1, \"filters\": \"\", \"mask\": true, "
                  "\"masked\": false, \"place\": [100, 100, 116, 102], \"xResolution\": 72, \"yResolution\": 72, " +
                  nobox + "}\n" + f +
                  "\"index\": 3, \"page\": 2, \"width\": 10, \"height\": 1, \"colorSpace\": \"rgb\", "
                  "\"components\": 3, \"bitsPerComponent\": 8, \"filters\": \"\", \"mask\": false, "
                  "\"masked\": false, \"place\": [0, 0, 2.4, 2.4], \"xResolution\": 300, \"yResolution\": 30, " +
                  nobox + "}\n" +
                  // Turned: the delivered rows run across the page, along
                  // the samples' columns.
                  f +
                  "\"index\": 4, \"page\": 2, \"width\": 3, \"height\": 2, \"colorSpace\": \"gray\", "
                  "\"components\": 1, \"bitsPerComponent\": 8, \"filters\": \"\", \"mask\": false, "
                  "\"masked\": false, \"place\": [46, 50, 50, 53], \"xResolution\": 36, \"yResolution\": 72, " +
                  nobox + "}\n");

    Outcome text = Epsf({"list", ps});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
              ps + ": raster 1, page 1, 4 x 4, gray, 1 x 8 bits, filters -, place 10 20 14 24 pt, 72 x 72 ppi");
}

TEST_F(HostTest, ListSaysWhatItCouldNotList)
{
    // An error behind the first raster: that one is listed, and the listing
    // is said to be short.
    const std::string broken = Make("broken.ps", "%!PS\n1 1 8 [1 0 0 1 0 0] <80> image\nnosuchoperator\n"
                                                 "1 1 8 [1 0 0 1 0 0] <80> image\n");
    const std::string drawing = Make("drawing.ps", "%!PS\n0 0 moveto 10 10 lineto stroke showpage\n");
    const std::string text = Make("text.txt", "not PostScript\n");
    Outcome o = Epsf({"list", broken, drawing, text});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              broken + ": raster 1, page 1, 1 x 1, gray, 1 x 8 bits, filters -, place 0 0 1 1 pt, 72 x 72 ppi\n");
    EXPECT_NE(o.err.find(broken + ": the program stopped before its end"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("rasters painted after raster 1 are not listed"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(drawing + ": a PostScript program that paints no raster image"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(text + ": "), std::string::npos) << o.err;
    EXPECT_EQ(Epsf({"list"}).status, 2);
}

// Raster N of the program: each as the page shows it, the bands joined and
// the turned image upright; a number past the last is told as such.
TEST_F(HostTest, LoadImageGivesTheNthRasterAndAllGivesEvery)
{
    const std::string ps = Make("four.ps", kProgram);
    struct Case {
        const char *image;
        std::string pnm;
    } cases[] = {
        {"1", std::string("P5\n4 4\n255\n") +
                  std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16)},
        {"2", std::string("P4\n16 2\n") + "\xff\xff" + std::string(2, '\0')},
        {"4", std::string("P5\n2 3\n255\n") + "\x60\x30\x50\x20\x40\x10"},
    };
    for (const Case &c : cases) {
        const std::string out = Path(std::string("raster") + c.image + ".pnm");
        Outcome o = Epsf({"load", "--image", c.image, ps, out});
        EXPECT_EQ(o.status, 0) << c.image << ": " << o.err;
        EXPECT_EQ(ReadText(out), c.pnm) << c.image;
    }
    Outcome past = Epsf({"load", "--image", "5", ps, Path("five.pnm")});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find(ps + ": no raster 5: its program paints 4 rasters"), std::string::npos) << past.err;
    EXPECT_NE(access(Path("five.pnm").c_str(), F_OK), 0);
    EXPECT_EQ(Epsf({"load", "--image", "0", ps, Path("zero.pnm")}).status, 2);
    EXPECT_EQ(Epsf({"load", "--image", "1", "--module", "eps", ps, Path("eps.pnm")}).status, 2);
    EXPECT_EQ(Epsf({"load", "--all", ps, Path("all.pnm")}).status, 2); // --all needs -o

    ASSERT_EQ(mkdir(Path("all").c_str(), 0700), 0);
    Outcome all = Epsf({"load", "--all", "-q", "-o", Path("all"), "--format", "pnm", ps});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(ReadText(Path("all/four-1.pnm")), cases[0].pnm);
    EXPECT_EQ(ReadText(Path("all/four-2.pnm")), cases[1].pnm);
    EXPECT_EQ(ReadText(Path("all/four-3.pnm")).substr(0, 11), "P6\n10 1\n255");
    EXPECT_EQ(ReadText(Path("all/four-4.pnm")), cases[2].pnm);
    EXPECT_NE(access(Path("all/four-5.pnm").c_str(), F_OK), 0);
}

// A raster of 300 ppi across and 150 down: info tells its place and the
// file's boxes, and the PNG and TIFF outputs carry the resolution.
TEST_F(HostTest, ResolutionTravelsIntoInfoAndTheOutputs)
{
    const std::string ps = Make("res.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 12 22\n"
                                           "%%HiResBoundingBox: 10 20 11.44 21.44\n%%EndComments\n"
                                           "10 20 translate 1.44 1.44 scale\n"
                                           "6 3 8 [6 0 0 -3 0 3] <00112233445566778899aabbccddeeff0011> image\n"
                                           "showpage\n");
    Outcome info = Epsf({"info", "--json", ps});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"boundingBox\": [10, 20, 12, 22], \"hiResBoundingBox\": [10, 20, 11.44, 21.44], "
                            "\"place\": [10, 20, 11.44, 21.44], \"xResolution\": 300, \"yResolution\": 150"),
              std::string::npos)
        << info.out;

    // pHYs: pixels per metre, rounded, and the unit 1 (metre).
    ASSERT_EQ(Epsf({"load", ps, Path("res.png")}).status, 0);
    const std::string png = ReadText(Path("res.png"));
    const size_t at = png.find("pHYs");
    ASSERT_NE(at, std::string::npos);
    auto be32 = [&](size_t i) {
        return uint32_t(uint8_t(png[i])) << 24 | uint32_t(uint8_t(png[i + 1])) << 16 |
               uint32_t(uint8_t(png[i + 2])) << 8 | uint8_t(png[i + 3]);
    };
    EXPECT_EQ(be32(at + 4), 11811u);
    EXPECT_EQ(be32(at + 8), 5906u);
    EXPECT_EQ(png[at + 12], 1);
#if defined(EPSF_HAVE_TIFF)
    ASSERT_EQ(Epsf({"load", ps, Path("res.tif")}).status, 0);
    TIFF *tiff = TIFFOpen(Path("res.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    float x = 0, y = 0;
    uint16_t unit = 0;
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x), 1);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y), 1);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
    TIFFClose(tiff);
    EXPECT_EQ(x, 300.0f);
    EXPECT_EQ(y, 150.0f);
    EXPECT_EQ(unit, RESUNIT_INCH);
#endif
    // The raster of --image N carries its own.
    ASSERT_EQ(Epsf({"load", "--image", "1", ps, Path("one.png")}).status, 0);
    EXPECT_EQ(ReadText(Path("one.png")).substr(at, 13), png.substr(at, 13));
}

} // namespace
