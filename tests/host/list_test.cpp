// epsf list: every raster of a program, in paint order across its pages;
// epsf load --image N and --all, which load them by that number.
#include <string>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "host_util.h"
#include "test_images.h"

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
    EXPECT_EQ(
        o.out,
        f +
            "\"index\": 1, \"kind\": \"program\", \"page\": 1, \"width\": 4, \"height\": 4, \"colorSpace\": \"gray\", "
            "\"components\": 1, \"bitsPerComponent\": 8, \"filters\": \"\", \"mask\": false, "
            "\"masked\": false, \"place\": [10, 20, 14, 24], \"xResolution\": 72, \"yResolution\": 72, " +
            nobox + "}\n" + f +
            "\"index\": 2, \"kind\": \"program\", \"page\": 1, \"width\": 16, \"height\": 2, \"colorSpace\": \"gray\", "
            "\"components\": 1, \"bitsPerComponent\": 1, \"filters\": \"\", \"mask\": true, "
            "\"masked\": false, \"place\": [100, 100, 116, 102], \"xResolution\": 72, \"yResolution\": 72, " +
            nobox + "}\n" + f +
            "\"index\": 3, \"kind\": \"program\", \"page\": 2, \"width\": 10, \"height\": 1, \"colorSpace\": \"rgb\", "
            "\"components\": 3, \"bitsPerComponent\": 8, \"filters\": \"\", \"mask\": false, "
            "\"masked\": false, \"place\": [0, 0, 2.4, 2.4], \"xResolution\": 300, \"yResolution\": 30, " +
            nobox + "}\n" +
            // Turned: the delivered rows run across the page, along
            // the samples' columns.
            f +
            "\"index\": 4, \"kind\": \"program\", \"page\": 2, \"width\": 3, \"height\": 2, \"colorSpace\": \"gray\", "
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
    Outcome zero = Epsf({"load", "--image", "0", ps, Path("zero.pnm")});
    EXPECT_EQ(zero.status, 1);
    EXPECT_NE(zero.err.find(ps + ": no raster 0: raster 0 is a DOS EPS file's preview"), std::string::npos) << zero.err;
    EXPECT_NE(access(Path("zero.pnm").c_str(), F_OK), 0);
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
    EXPECT_NE(access(Path("all/four-0.pnm").c_str(), F_OK), 0); // no preview: no raster 0
}

// A photo painted as Tk's canvas paints one with transparent pixels: an
// image for each run of opaque pixels in a row, the transparent ones left
// out (here the top row's last pixel, the whole middle row and both ends
// of the bottom row). It is one raster, its gaps white, and the image
// after it the second.
TEST_F(HostTest, APhotoSplitAtTransparentPixelsIsOneRaster)
{
    const std::string ps =
        Make("photo.ps", "%!PS\n2 1 8 [3 0 0 -3 0 3] {<0102>} image 1 1 8 [3 0 0 -3 -1 1] {<07>} image\n"
                         "1 1 8 [1 0 0 1 0 0] {<42>} image showpage\n");
    Outcome o = Epsf({"list", ps});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, ps + ": raster 1, page 1, 3 x 3, gray, 1 x 8 bits, filters -, place 0 0 1 1 pt, 216 x 216 ppi\n" +
                         ps +
                         ": raster 2, page 1, 1 x 1, gray, 1 x 8 bits, filters -, place 0 0 1 1 pt, 72 x 72 ppi\n");
    ASSERT_EQ(Epsf({"load", "--image", "1", ps, Path("photo.pgm")}).status, 0);
    EXPECT_EQ(ReadText(Path("photo.pgm")), std::string("P5\n3 3\n255\n\x01\x02\xff\xff\xff\xff\xff\x07\xff"));
    ASSERT_EQ(Epsf({"load", "--image", "2", ps, Path("second.pgm")}).status, 0);
    EXPECT_EQ(ReadText(Path("second.pgm")), "P5\n1 1\n255\nB");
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

// ---- a DOS EPS file's preview, raster 0 ------------------------------------

// A DOS EPS file with the 40 x 30 RGB TIFF preview of the sibling tests,
// whose PostScript section holds `ps`.
std::string DosWithPreview(const std::string &ps)
{
    return DosEps(ReadWholeFile(SiblingData("preview-tiff6u.tif")), {}, ps);
}

// A section that paints one 4 x 2 gray raster over its 80 x 60 point box.
const char kSection[] = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 80 60\r\n%%EndComments\r\n"
                        "80 60 scale 4 2 8 [4 0 0 -2 0 2] <0011223344556677> image showpage\r\n%%EOF\r\n";

// list: the preview first, as raster 0, its place the bounding box and
// its resolution its pixels over that box; then the section's rasters
// from 1. A preview the EPS filter cannot read is told, the section listed.
TEST_F(HostTest, ListGivesADosEpsPreviewAsRasterZeroBeforeTheSection)
{
    const std::string dos = Make("dos.eps", DosWithPreview(kSection));
    Outcome o = Epsf({"list", "--json", dos});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string box = "\"boundingBox\": [0, 0, 80, 60], \"hiResBoundingBox\": null}\n";
    EXPECT_EQ(o.out, "{\"file\": \"" + dos +
                         "\", \"index\": 0, \"kind\": \"preview\", \"page\": null, \"width\": 40, \"height\": 30, "
                         "\"colorSpace\": \"rgb\", \"components\": 3, \"bitsPerComponent\": 8, \"filters\": \"\", "
                         "\"preview\": \"TIFF\", \"compression\": \"None\", \"mask\": false, \"masked\": false, "
                         "\"place\": [0, 0, 80, 60], \"xResolution\": 36, \"yResolution\": 36, " +
                         box + "{\"file\": \"" + dos +
                         "\", \"index\": 1, \"kind\": \"program\", \"page\": 1, \"width\": 4, \"height\": 2, "
                         "\"colorSpace\": \"gray\", \"components\": 1, \"bitsPerComponent\": 8, \"filters\": \"\", "
                         "\"mask\": false, \"masked\": false, \"place\": [0, 0, 80, 60], \"xResolution\": 3.6, "
                         "\"yResolution\": 2.4, " +
                         box);

    // Text: "preview" where a program's raster has its page, the preview's
    // type where it has its filters; a section that paints nothing leaves
    // the preview, which is enough; without a box the place is unknown.
    const std::string drawing = Make("drawing.eps", DosWithPreview("%!PS-Adobe-3.0 EPSF-3.0\r\n0 0 moveto 9 9 lineto "
                                                                   "stroke showpage\r\n%%EOF\r\n"));
    Outcome text = Epsf({"list", dos, drawing});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, dos +
                            ": raster 0, preview, 40 x 30, rgb, 3 x 8 bits, TIFF (compression None), "
                            "place 0 0 80 60 pt, 36 x 36 ppi\n" +
                            dos +
                            ": raster 1, page 1, 4 x 2, gray, 1 x 8 bits, filters -, place 0 0 80 60 pt, "
                            "3.6 x 2.4 ppi\n" +
                            drawing +
                            ": raster 0, preview, 40 x 30, rgb, 3 x 8 bits, TIFF (compression None), place "
                            "unknown (no bounding box)\n");

    const std::string broken = Make("broken.eps", DosEps({'I', 'I', 42, 0, 1, 2, 3, 4}, {}, kSection));
    Outcome bad = Epsf({"list", broken});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out.substr(0, bad.out.find(',')), broken + ": raster 1");
    EXPECT_NE(bad.err.find(broken + ": its preview (raster 0): "), std::string::npos) << bad.err;
}

// load --image 0 and --all number the preview as list does; --all's
// preview and --image 0 are the pixels --preview gives, with the resolution
// list gives.
TEST_F(HostTest, LoadNumbersADosEpsPreviewAsListDoes)
{
    const std::string dos = Make("dos.eps", DosWithPreview(kSection));
    ASSERT_EQ(Epsf({"load", "--preview", dos, Path("preview.ppm")}).status, 0);
    const std::string preview = ReadText(Path("preview.ppm"));
    ASSERT_EQ(preview.substr(0, 11), "P6\n40 30\n25");
    const std::string section = std::string("P5\n4 2\n255\n") + std::string("\x00\x11\x22\x33\x44\x55\x66\x77", 8);

    ASSERT_EQ(Epsf({"load", "--image", "0", dos, Path("zero.ppm")}).status, 0);
    EXPECT_EQ(ReadText(Path("zero.ppm")), preview);
    ASSERT_EQ(Epsf({"load", "--image", "1", dos, Path("one.pnm")}).status, 0);
    EXPECT_EQ(ReadText(Path("one.pnm")), section);
#if defined(EPSF_HAVE_PNG)
    // 36 ppi: 1417 pixels a metre.
    ASSERT_EQ(Epsf({"load", "--image", "0", dos, Path("zero.png")}).status, 0);
    const std::string png = ReadText(Path("zero.png"));
    const size_t at = png.find("pHYs");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(png.substr(at + 4, 9), std::string("\0\0\x05\x89\0\0\x05\x89\x01", 9));
#endif
    Outcome psraster = Epsf({"load", "--image", "0", "--module", "psraster", dos, Path("x.ppm")});
    EXPECT_EQ(psraster.status, 2);
    EXPECT_NE(psraster.err.find("--image 0 is a DOS EPS file's preview"), std::string::npos) << psraster.err;

    // --all: NAME-0 and NAME-1; with --module psraster the program's alone.
    ASSERT_EQ(mkdir(Path("all").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("raster").c_str(), 0700), 0);
    Outcome all = Epsf({"load", "--all", "-o", Path("all"), "--format", "pnm", dos});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(ReadText(Path("all/dos-0.pnm")), preview);
    EXPECT_EQ(ReadText(Path("all/dos-1.pnm")), section);
    EXPECT_NE(access(Path("all/dos-2.pnm").c_str(), F_OK), 0);
    ASSERT_EQ(Epsf({"load", "--all", "--module", "psraster", "-o", Path("raster"), "--format", "pnm", dos}).status, 0);
    EXPECT_NE(access(Path("raster/dos-0.pnm").c_str(), F_OK), 0);
    EXPECT_EQ(ReadText(Path("raster/dos-1.pnm")), section);
}

// --all's summary counts the bytes of every output it wrote, those of a
// file that then failed included; a program that stops before its end
// fails, after the rasters listed before that point are written.
TEST_F(HostTest, LoadAllCountsItsBytesAndFailsAProgramThatStopsShort)
{
    const std::string four = Make("four.ps", kProgram);
    const std::string broken = Make("broken.ps", "%!PS\n1 1 8 [1 0 0 1 0 0] <80> image\nnosuchoperator\n"
                                                 "1 1 8 [1 0 0 1 0 0] <80> image\n");
    ASSERT_EQ(mkdir(Path("out").c_str(), 0700), 0);
    Outcome o = Epsf({"load", "--all", "-o", Path("out"), "--format", "pnm", four, broken});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(broken + ": the program stopped before its end (an error, or a budget of the interpreter): "
                                  "rasters painted after raster 1 are not written"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(ReadText(Path("out/broken-1.pnm")), std::string("P5\n1 1\n255\n\x80"));
    size_t bytes = ReadText(Path("out/broken-1.pnm")).size();
    for (int n = 1; n <= 4; ++n) bytes += ReadText(Path("out/four-" + std::to_string(n) + ".pnm")).size();
    EXPECT_NE(o.err.find("2 files: 1 done, 1 failed; " + std::to_string(bytes) + " bytes written"), std::string::npos)
        << o.err;
}

// NAME-N.EXT: two inputs of one NAME, or a file in DIR that a numbered
// output may be and that is an input, are refused before anything is
// written; a.eps and a-1.eps never meet (a-1 and a-1-1).
TEST_F(HostTest, LoadAllRefusesNumberedOutputsThatMeetAnInputOrEachOther)
{
    const std::string a = Make("a.eps", kProgram);
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("out").c_str(), 0700), 0);
    const std::string subA = Make("sub/a.eps", kProgram);
    // An EPS file in DIR under the name of a's third raster.
    const std::string inOut = Make("out/a-3.pnm", kProgram);
    struct Case {
        std::vector<std::string> inputs;
        std::string words;
    } cases[] = {
        {{a, subA}, a + " and " + subA + " would both be written to " + Path("out/a-N.pnm")},
        {{a, inOut}, "the output " + inOut + " that a raster of " + a + " may be written to is the input " + inOut},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"load", "--all", "-o", Path("out"), "--format", "pnm"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        Outcome o = Epsf(args);
        EXPECT_EQ(o.status, 2) << c.words;
        EXPECT_NE(o.err.find(c.words), std::string::npos) << o.err;
        EXPECT_NE(access(Path("out/a-1.pnm").c_str(), F_OK), 0) << c.words;
    }
#if !defined(_WIN32)
    // A link in DIR under an output's name, to an input (or to another such
    // name), whatever number it has.
    ASSERT_EQ(symlink(a.c_str(), Path("out/a-17.pnm").c_str()), 0);
    Outcome linked = Epsf({"load", "--all", "-o", Path("out"), "--format", "pnm", a});
    EXPECT_EQ(linked.status, 2);
    EXPECT_NE(linked.err.find("the output " + Path("out/a-17.pnm") + " that a raster of " + a +
                              " may be written to is the input " + a),
              std::string::npos)
        << linked.err;
    ASSERT_EQ(unlink(Path("out/a-17.pnm").c_str()), 0);
    ASSERT_EQ(unlink(inOut.c_str()), 0);
    Make("out/a-2.pnm", "an older output");
    ASSERT_EQ(symlink(Path("out/a-2.pnm").c_str(), Path("out/a-1.pnm").c_str()), 0);
    Outcome same = Epsf({"load", "--all", "-o", Path("out"), "--format", "pnm", a});
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find(" are the same file"), std::string::npos) << same.err;
    EXPECT_EQ(ReadText(Path("out/a-2.pnm")), "an older output");
    ASSERT_EQ(unlink(Path("out/a-1.pnm").c_str()), 0);
#else
    ASSERT_EQ(unlink(inOut.c_str()), 0);
#endif

    const std::string a1 = Make("a-1.eps", "%!PS\n1 1 8 [1 0 0 1 0 0] <80> image\n");
    Outcome both = Epsf({"load", "--all", "-o", Path("out"), "--format", "pnm", a, a1});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(ReadText(Path("out/a-1.pnm")).substr(0, 7), "P5\n4 4\n");
    EXPECT_EQ(ReadText(Path("out/a-1-1.pnm")), std::string("P5\n1 1\n255\n\x80"));
}

} // namespace
