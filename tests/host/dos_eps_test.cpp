// DOS EPS files through epsf info and epsf load: the preview through the
// sibling filters.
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

// ---- DOS EPS files: the preview through the sibling filters ---------------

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
    std::string eps;       // the file's bytes
    std::string reference; // .pnm of the TIFF preview; empty: paint the WMF section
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
    std::vector<DosCase> cases = {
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
    if (!WmfSiblingBuilt()) std::erase_if(cases, [](const DosCase &c) { return c.format == 64; });
    return cases;
}

TEST_F(HostTest, InfoReportsEachDosEpsPreviewsFormatAndSize)
{
    for (const DosCase &c : DosCases()) {
        SCOPED_TRACE(c.name);
        std::string eps = Make("in.eps", c.eps);
        const int32_t imageSize = (40 * c.bitsPerPixel + 31) / 32 * 4 * 30;
        Outcome text = Epsf({"info", "--module", "eps", eps});
        EXPECT_EQ(text.status, 0) << text.out;
        const std::string words = std::string("DOS EPS file with a ") + (c.format == 63 ? "TIFF" : "WMF") +
                                  " preview (format " + std::to_string(c.format) + "), 40 x 30, " +
                                  std::to_string(c.bitsPerPixel) + (c.bitsPerPixel == 1 ? " bit" : " bits") +
                                  " per pixel, image size " + std::to_string(imageSize) + " bytes, compression " +
                                  c.compression;
        EXPECT_EQ(text.out, eps + ": " + words + "\n");
        Outcome json = Epsf({"info", "--module", "eps", "--json", eps});
        EXPECT_EQ(json.status, 0);
        EXPECT_EQ(json.out, "{\"file\": \"" + eps + "\", \"result\": 1, \"format\": " + std::to_string(c.format) +
                                ", \"width\": 40, \"height\": 30, \"bitsPerPixel\": " + std::to_string(c.bitsPerPixel) +
                                ", \"imageSize\": " + std::to_string(imageSize) + ", \"trueImageSize\": " +
                                std::to_string(imageSize) + ", \"compression\": \"" + c.compression +
                                "\", \"boundingBox\": [0, 0, 40, 30], \"hiResBoundingBox\": null, "
                                "\"place\": null, \"xResolution\": null, \"yResolution\": null, \"message\": \"" +
                                words + "\"}\n");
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

// A DOS EPS file whose section paints a raster larger than its 40 x 30
// preview gives that raster; --preview and --module eps give the preview; a
// smaller raster leaves the preview in place. info tells both.
TEST_F(HostTest, ADosEpsGivesItsSectionsRasterWhenLargerThanItsPreview)
{
    const Bytes tiff = ReadWholeFile(SiblingData("preview-tiff6u.tif"));
    auto section = [](int w, int h) {
        const std::string W = std::to_string(w), H = std::to_string(h);
        return "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 " + W + " " + H + "\r\n/row " + W + " string def 0 1 " +
               std::to_string(w - 1) + " { row exch dup 3 mul put } for\r\n" + W + " " + H + " scale " + W + " " + H +
               " 8 [" + W + " 0 0 -" + H + " 0 " + H + "] { row } image showpage\r\n%%EOF\r\n";
    };
    const std::string big = Make("big.eps", DosEps(tiff, {}, section(64, 48)));
    const std::string small = Make("small.eps", DosEps(tiff, {}, section(4, 2)));

    Outcome info = Epsf({"info", big, small});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(big + ": PostScript program that paints a raster (format 65), 64 x 48, "),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("; module psraster (VFPSR11N.DLL); the file also holds the preview of 40 x 30 "
                            "(--preview loads it)\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("; module eps (VFEPS11N.DLL); the file also holds the PostScript section's raster of "
                            "4 x 2, no larger than the preview (--image 1 loads it)\n"),
              std::string::npos)
        << info.out;

    struct Case {
        std::vector<std::string> options;
        std::string in, header;
    } cases[] = {
        {{}, big, "P5\n64 48\n255\n"},
        {{"--preview"}, big, "P6\n40 30\n255\n"},
        {{"--module", "eps"}, big, "P6\n40 30\n255\n"},
        {{}, small, "P6\n40 30\n255\n"},
        {{"--image", "1"}, small, "P5\n4 2\n255\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string out = Path("out" + std::to_string(n++) + ".pnm");
        std::vector<std::string> args = {"load"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.in);
        args.push_back(out);
        Outcome o = Epsf(args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(ReadText(out).substr(0, c.header.size()), c.header) << args[1];
    }
    EXPECT_EQ(Epsf({"load", "--preview", "--module", "psraster", big, Path("x.pnm")}).status, 2);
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
        if (std::strstr(c.name, "WMF section") && !WmfSiblingBuilt()) continue;
        std::string in = Make("in.eps", c.eps);
        Outcome info = Epsf({"info", in});
        if (c.infoMessage) {
            EXPECT_EQ(info.status, 1);
            EXPECT_EQ(info.out, "");
            // After the plain words for a drawing where the PostScript section
            // paints nothing.
            EXPECT_NE(info.err.find("DOS EPS file without a usable preview: "), std::string::npos) << info.err;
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

// A DOS EPS file that no preview reads goes to the PostScript raster
// filter, which runs its PostScript section: its words come from that
// section, not from the file's first bytes (the DOS EPS magic).
TEST_F(HostTest, ADosEpsIsWordedFromThePostScriptSectionThatRan)
{
    std::string notPostScript = DosEps({}, {});
    notPostScript.replace(30, 2, "GI");
    struct {
        const char *name;
        std::string eps;
        std::string words;
    } cases[] = {
        {"a section that paints nothing", DosEps({}, {}),
         "the PostScript raster filter: paints no raster image: a vector drawing (result 0)"},
        {"a section that is not PostScript", notPostScript,
         "the PostScript raster filter: not a PostScript program: its PostScript section (58 bytes at offset 30) "
         "does not begin with %! (result 0)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Make("in.eps", c.eps);
        for (const char *command : {"info", "load"}) {
            Outcome o = Epsf(std::string(command) == "info" ? std::vector<std::string>{"info", in}
                                                            : std::vector<std::string>{"load", in, Path("o.ppm")});
            EXPECT_EQ(o.status, 1) << command;
            EXPECT_NE(o.err.find("; " + c.words + "\n"), std::string::npos) << command << ": " << o.err;
        }
    }
}

TEST_F(HostTest, MissingSiblingFiltersAreNamed)
{
    // epsf with the module and the kernel but neither sibling beside them.
    const std::string bin = Path("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    for (const char *name : {kEpsfFile, "VFEPS11N.DLL", "VXKRN11n.dll"}) {
        ASSERT_TRUE(WriteWholeFile(bin + "/" + name, Str(ReadWholeFile(std::string(EPSF_BIN_DIR) + "/" + name))));
        ASSERT_EQ(chmod((bin + "/" + name).c_str(), 0700), 0);
    }
    struct {
        const char *eps, *filter;
    } cases[] = {{"preview-tiff6p.eps", "VFTIF11N.DLL"}, {"preview-wmf.eps", "VFWMF11N.DLL"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.eps);
        Outcome load = Run(bin + "/" + kEpsfFile, {"load", SiblingData(c.eps), Path("o.ppm")});
        EXPECT_EQ(load.status, 1);
        EXPECT_NE(Slashes(load.err).find(std::string(c.filter) + " is missing from " + bin + "/"), std::string::npos)
            << load.err;
        EXPECT_FALSE(Exists(Path("o.ppm")));
    }
    // TIFF input is read with the TIFF filter's code linked into epsf, so
    // it needs no sibling.
    Outcome save = Run(bin + "/" + kEpsfFile, {"save", SiblingData("gray8.tif"), Path("o.eps")});
    EXPECT_EQ(save.status, 0) << save.err;
    EXPECT_TRUE(Exists(Path("o.eps")));
}

TEST_F(HostTest, AMissingWmfPlayerIsNamed)
{
    // epsf with the module, the kernel and both siblings, but not the WMF
    // filter's player.
    if (!WmfSiblingBuilt()) GTEST_SKIP() << "VFWMF11N.DLL was not built";
    const std::string bin = Path("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    for (const char *name : {kEpsfFile, "VFEPS11N.DLL", "VXKRN11n.dll", "VFTIF11N.DLL", "VFWMF11N.DLL"}) {
        ASSERT_TRUE(WriteWholeFile(bin + "/" + name, Str(ReadWholeFile(std::string(EPSF_BIN_DIR) + "/" + name))));
        ASSERT_EQ(chmod((bin + "/" + name).c_str(), 0700), 0);
    }
#ifdef _WIN32
    const std::string missing = "the WMF filter's player vxwmfplay.exe is missing from " + bin + "/";
#else
    const std::string missing = "the WMF filter's player vxwmfplay is missing from " + bin + "/";
#endif
    Outcome info = Run(bin + "/" + kEpsfFile, {"info", SiblingData("preview-wmf.eps")});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(Slashes(info.err).find(missing), std::string::npos) << info.err;
    Outcome load = Run(bin + "/" + kEpsfFile, {"load", SiblingData("preview-wmf.eps"), Path("o.ppm")});
    EXPECT_EQ(load.status, 1);
    EXPECT_NE(Slashes(load.err).find(missing), std::string::npos) << load.err;
    EXPECT_FALSE(Exists(Path("o.ppm")));
}

#ifndef _WIN32 // libwmf's failures: GDI, which plays metafiles on Windows, plays both
TEST_F(HostTest, WmfPreviewsThatCrashOrKeepThePlayerBusyFailAndTheHostGoesOn)
{
    // A metafile whose text makes libwmf dereference null, and one whose
    // shapes kept it drawing for minutes (both found by fuzz_preview): the
    // player dies, or the filter ends it at its bound, and epsf says so.
    // libwmf measures both without harm, so info gives their sizes.
    if (!WmfSiblingBuilt()) GTEST_SKIP() << "VFWMF11N.DLL was not built";
    struct {
        const char *file, *size;
    } cases[] = {{"wmf-text-crash.eps", "16658 x 65"}, {"wmf-busy-play.eps", "3279 x 3279"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string in = std::string(EPSF_FUZZ_CORPUS) + "/" + c.file;
        Outcome load = Epsf({"load", in, Path("o.png")});
        EXPECT_EQ(load.status, 1);
        EXPECT_EQ(load.err, "epsf load: " + in + ": WMF preview could not be played (result -64)\n");
        EXPECT_FALSE(Exists(Path("o.png")));
        Outcome info = Epsf({"info", in});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("DOS EPS file with a WMF preview (format 64), " + std::string(c.size)),
                  std::string::npos)
            << info.out;
    }
    // One process loading the crashing preview before a good one converts
    // the good one.
    const std::string out = Path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    Outcome batch = Epsf({"load", "-j", "1", "-o", out, "--format", "ppm",
                          std::string(EPSF_FUZZ_CORPUS) + "/wmf-text-crash.eps", SiblingData("preview-wmf.eps")});
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.err.find("wmf-text-crash.eps: WMF preview could not be played"), std::string::npos) << batch.err;
    EXPECT_TRUE(Exists(out + "/preview-wmf.ppm"));
    EXPECT_FALSE(Exists(out + "/wmf-text-crash.ppm"));
}

#endif

} // namespace
