// epsf with both filter modules: the EPS filter first, the PostScript raster
// filter for what it does not read; --module; a load that the EPS filter
// failed after it had delivered rows; batches; a missing raster module.
#include <string>
#include <vector>

#include "host_util.h"

namespace {

// A program the EPS filter takes as a 4 x 4 image whose hexadecimal samples
// follow its line, of which only two rows are there: it delivers those two
// and fails (-7). The PostScript raster filter paints the string operand,
// all four rows, and never reads what follows.
const char kHalfRead[] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4 4\n"
                         "4 4 8 [4 0 0 -4 0 4] <FFEEDDCCBBAA99887766554433221100> image\n"
                         "00112233\n44556677\n";
const std::string kHalfReadRows =
    Pgm(4, 4, {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00});

// A drawing without a raster.
const char kVector[] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                       "newpath 0 0 moveto 10 10 lineto 0 10 lineto closepath fill showpage\n";

// A drawing is refused in plain words first (epsf does not render; what
// does), then in both modules' words with their codes.
#define DRAWING_WORDS                                                                                                  \
    "a PostScript program that paints no raster image: epsf extracts raster images and does not render; "              \
    "Ghostscript renders drawings (gs -dSAFER -dEPSCrop -r300 -sDEVICE=png16m -o OUT.png FILE). "
const char kVectorWords[] = DRAWING_WORDS "The EPS filter: EPS file whose image statement could not be resolved "
                                          "(result 0); the PostScript raster filter: paints no raster image: a vector "
                                          "drawing (result 0)";

// `always` and the output types of the libraries this build has.
std::vector<const char *> OutputTypes(std::vector<const char *> always)
{
#if defined(EPSF_HAVE_PNG)
    always.push_back("png");
#endif
#if defined(EPSF_HAVE_TIFF)
    always.push_back("tif");
#endif
    return always;
}

class ModulesTest : public HostTest {
protected:
    // pnmtops's EPS file of `pgm` with the given options (and -noturn), or
    // an empty string when pnmtops is not installed.
    std::string Pnmtops(const std::string &name, const std::vector<std::string> &options, const std::string &pgm)
    {
        const std::string program = InPath("pnmtops");
        if (program.empty()) return {};
        std::vector<std::string> args = options;
        args.push_back("-noturn");
        args.push_back(pgm);
        Outcome o = Run(program, args);
        EXPECT_EQ(o.status, 0) << o.err;
        return Make(name, o.out);
    }
};

// Each file goes to the module that reads it; info names that module, and
// --module eps keeps the EPS filter's own answer, word for word.
TEST_F(ModulesTest, EachFileGoesToTheModuleThatReadsItAndInfoNamesIt)
{
    const std::string small = GrayPicture(8, 4, 1), large = GrayPicture(300, 300, 2);
    const std::string smallPgm = Make("small.pgm", small), largePgm = Make("large.pgm", large);
    ASSERT_EQ(Epsf({"save", smallPgm, Path("own.eps")}).status, 0);
    if (InPath("pnmtops").empty()) GTEST_SKIP() << "pnmtops is not installed";
    struct {
        const char *name;
        std::string file, rows;
        const char *module;  // the module info names and load uses
        const char *epsLoad; // what load --module eps says after "FILE: "; null: it loads
    } cases[] = {
        {"the EPS filter's own file", Path("own.eps"), small, "eps", nullptr},
        {"pnmtops, its image statement not resolved by the EPS filter", Pnmtops("plain.eps", {}, smallPgm), small,
         "psraster", "EPS file whose image statement could not be resolved (result 0)"},
        {"pnmtops -psfilter, recognised and refused with -7", Pnmtops("psfilter.eps", {"-psfilter"}, smallPgm), small,
         "psraster", "file ends before the image is complete (result -7)"},
        {"pnmtops -psfilter, recognised and refused with -9", Pnmtops("psfilter9.eps", {"-psfilter"}, largePgm), large,
         "psraster", "image of a format or depth the filter cannot load (result -9)"},
        {"pnmtops -psfilter -flate -ascii85", Pnmtops("flate.eps", {"-psfilter", "-flate", "-ascii85"}, largePgm),
         large, "psraster", "file ends before the image is complete (result -7)"},
        {"two rows delivered, then -7", Make("half.eps", kHalfRead), kHalfReadRows, "psraster",
         "file ends before the image is complete (result -7)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.module == std::string("eps") ? "VFEPS11N.DLL" : "VFPSR11N.DLL";
        Outcome info = Epsf({"info", c.file});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.out.rfind(c.file + ": ", 0), 0u) << info.out;
        EXPECT_NE(info.out.find(std::string(c.module == std::string("eps") ? "(format 16)" : "(format 65)")),
                  std::string::npos)
            << info.out;
        EXPECT_EQ(info.out.substr(info.out.find("; module")),
                  std::string("; module ") + c.module + " (" + file + ")\n");
        Outcome json = Epsf({"info", "--json", c.file});
        EXPECT_NE(json.out.find(", \"result\": 1, \"module\": \"" + std::string(c.module) + "\", \"format\": "),
                  std::string::npos)
            << json.out;

        Outcome load = Epsf({"load", c.file, Path("o.pgm")});
        ASSERT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(load.err, "");
        EXPECT_EQ(ReadText(Path("o.pgm")), c.rows);

        // The EPS filter alone: its description without a module, and its
        // own failure.
        Outcome epsInfo = Epsf({"info", "--module", "eps", c.file});
        EXPECT_EQ(epsInfo.out.find("; module"), std::string::npos) << epsInfo.out;
        Outcome epsLoad = Epsf({"load", "--module", "eps", c.file, Path("e.pgm")});
        if (!c.epsLoad) {
            EXPECT_EQ(epsLoad.status, 0) << epsLoad.err;
            EXPECT_EQ(ReadText(Path("e.pgm")), c.rows);
        } else {
            EXPECT_EQ(epsLoad.status, 1);
            EXPECT_EQ(epsLoad.err, "epsf load: " + c.file + ": " + c.epsLoad + "\n");
            EXPECT_FALSE(Exists(Path("e.pgm")));
        }
        RemoveTree(Path("e.pgm"));
    }
}

// A program that passes its hexadecimal text through a filter other than
// ASCIIHexDecode: the EPS filter, which reads that text as the samples
// themselves, may find enough digits and load an image of the encoded bytes.
// Both modules recognise such a file, and the raster filter loads it. These
// noise pictures are ones whose pnmtops -rle file the EPS filter loads to
// wrong rows (its statement reader stops early in their data).
TEST_F(ModulesTest, ASampleChainTheEpsFilterWouldMisreadGoesToTheRasterFilter)
{
    const std::string pgmnoise = InPath("pgmnoise");
    if (pgmnoise.empty() || InPath("pnmtops").empty()) GTEST_SKIP() << "netpbm is not installed";
    bool misread = false;
    for (const char *seed : {"2", "7"}) {
        SCOPED_TRACE(seed);
        Outcome noise = Run(pgmnoise, {std::string("-randomseed=") + seed, "1024", "1024"});
        ASSERT_EQ(noise.status, 0) << noise.err;
        const std::string pgm = Make("noise.pgm", noise.out);
        const std::string eps = Pnmtops("rle.eps", {"-psfilter", "-rle"}, pgm);

        Outcome info = Epsf({"info", eps});
        EXPECT_NE(info.out.find("(format 65)"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("compression ASCIIHex+RunLength; module psraster (VFPSR11N.DLL)"), std::string::npos)
            << info.out;
        Outcome load = Epsf({"load", eps, Path("o.pgm")});
        ASSERT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(ReadText(Path("o.pgm")), noise.out);

        // What the EPS filter alone makes of it.
        Outcome epsLoad = Epsf({"load", "--module", "eps", eps, Path("e.pgm")});
        if (epsLoad.status == 0 && ReadText(Path("e.pgm")) != noise.out) misread = true;
        RemoveTree(Path("e.pgm"));
    }
    // Without a file that the EPS filter misreads, this test shows nothing.
    EXPECT_TRUE(misread) << "the EPS filter read every file right: choose other pictures";
}

// The EPS filter's own file of a 3 x 2 picture, its page turned or flipped
// around the image statement as an imposition prolog or a producer's page
// setup does: the EPS filter delivers the samples in their own order, the
// raster filter as the page shows them (as Ghostscript renders the file),
// and the raster filter loads it.
std::string OwnFileAround(const std::string &setup, const char *box)
{
    return std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%TemplateBox:0 0 3 2\n%%BoundingBox: ") + box +
           "\n%%PageOrigin:0 0\n/width 3 def\n/height 2 def\n/pixwidth 3 def\n/pixheight 2 def\n"
           "/picstr width string def\n/dopic {\ngsave\nwidth height 8\n[width 0 0 height neg 0 height]\n"
           "{currentfile picstr readhexstring pop}\nimage\ngrestore\n} def\n/pg save def " +
           setup + "\npixwidth pixheight scale\ndopic\n0A141E\n28323C\npg restore\n%%Trailer\nshowpage\n";
}

TEST_F(ModulesTest, APageTurnedOrFlippedAroundTheImageGoesToTheRasterFilter)
{
    const std::string samples = Pgm(3, 2, {10, 20, 30, 40, 50, 60});
    const struct {
        const char *name, *setup, *box;
        std::string rows;
    } cases[] = {
        {"turned a quarter anticlockwise", "2 0 translate 90 rotate", "0 0 2 3", Pgm(2, 3, {30, 60, 20, 50, 10, 40})},
        {"flipped upside down", "0 2 translate 1 -1 scale", "0 0 3 2", Pgm(3, 2, {40, 50, 60, 10, 20, 30})},
        {"mirrored", "3 0 translate -1 1 scale", "0 0 3 2", Pgm(3, 2, {30, 20, 10, 60, 50, 40})},
        {"moved and scaled only", "5 5 translate 2 2 scale", "0 0 11 9", samples},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Make("page.eps", OwnFileAround(c.setup, c.box));
        const bool turned = c.rows != samples;
        Outcome info = Epsf({"info", file});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(turned ? "; module psraster (VFPSR11N.DLL)" : "; module eps (VFEPS11N.DLL)"),
                  std::string::npos)
            << info.out;
        Outcome load = Epsf({"load", file, Path("o.pgm")});
        ASSERT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(ReadText(Path("o.pgm")), c.rows);
        // The EPS filter alone is as it stands: the samples in their order.
        Outcome eps = Epsf({"load", "--module", "eps", file, Path("e.pgm")});
        ASSERT_EQ(eps.status, 0) << eps.err;
        EXPECT_EQ(ReadText(Path("e.pgm")), samples);
        RemoveTree(Path("o.pgm"));
        RemoveTree(Path("e.pgm"));
    }
}

// --module psraster reads with the PostScript raster filter alone, the EPS
// filter's own files too; --module takes three names and save none.
TEST_F(ModulesTest, ModuleRestrictsEitherWay)
{
    const std::string rows = GrayPicture(5, 3, 4);
    ASSERT_EQ(Epsf({"save", Make("in.pgm", rows), Path("own.eps")}).status, 0);
    Outcome info = Epsf({"info", "--module", "psraster", Path("own.eps")});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, Path("own.eps") + ": PostScript program that paints a raster (format 65), 5 x 3, 8 bits per "
                                          "pixel, image size 24 bytes, compression None\n");
    Outcome json = Epsf({"info", "--module", "psraster", "--json", Path("own.eps")});
    EXPECT_EQ(json.out.find("\"module\""), std::string::npos) << json.out;
    Outcome load = Epsf({"load", "--module=psraster", Path("own.eps"), Path("o.pgm")});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(ReadText(Path("o.pgm")), rows);

    // A DOS EPS file's preview is the EPS filter's alone: the raster filter
    // runs its PostScript section, which paints nothing.
    const std::string dos = std::string(EPSF_EXAMPLES) + "/dos-tiff.eps";
    Outcome refused = Epsf({"load", "--module", "psraster", dos, Path("d.ppm")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "epsf load: " + dos + ": paints no raster image: a vector drawing (result 0)\n");
    EXPECT_FALSE(Exists(Path("d.ppm")));
    EXPECT_EQ(Epsf({"load", "--module", "any", dos, Path("d.ppm")}).status, 0);

    Outcome vector = Epsf({"info", "--module", "psraster", Make("v.eps", kVector)});
    EXPECT_EQ(vector.status, 1);
    EXPECT_EQ(vector.err, Path("v.eps") + ": paints no raster image: a vector drawing (result 0)\n");

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"info", "--module", "gs", Path("own.eps")},
          std::vector<std::string>{"load", "--module", Path("own.eps"), Path("o.pgm")},
          std::vector<std::string>{"save", "--module", "eps", Path("in.pgm"), Path("x.eps")}}) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        Outcome usage = Epsf(args);
        EXPECT_EQ(usage.status, 2);
        EXPECT_NE(usage.err.find("--module"), std::string::npos) << usage.err;
    }
}

// Neither module reads the file: the message gives both modules' words and
// codes, and nothing is written.
TEST_F(ModulesTest, AFileNeitherModuleReadsIsRefusedInBothModulesWords)
{
    struct {
        const char *name;
        std::string bytes;
        std::string words;
        bool infoFails;                         // the raster filter recognises the file and fails only in load
        int32_t result = RESULT_NOT_RECOGNIZED; // info --json's, when info fails
    } cases[] = {
        {"a vector drawing", kVector, kVectorWords, true},
        {"not PostScript", Pgm(2, 2, {1, 2, 3, 4}),
         "not an EPS file (result 0); the PostScript raster filter: not a PostScript program: it does not begin "
         "with %! (result 0)",
         true},
        {"a PDF file", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
         "a PDF file: epsf extracts raster images from EPS and PostScript files and does not read PDF; a PDF image "
         "extractor such as poppler's pdfimages reads its images (pdfimages -all FILE PREFIX), and Ghostscript "
         "renders its pages. The EPS filter: not an EPS file (result 0); the PostScript raster filter: not a "
         "PostScript program: it does not begin with %! (result 0)",
         true},
        // "%!ps" is no EPS signature; the program's data procedure names
        // nothing it defined.
        {"a raster whose data fails",
         "%!ps\n2 1 8 [2 0 0 -1 0 1] {currentfile nothing readhexstring pop} image\n00FF\n",
         "not an EPS file (result 0); the PostScript raster filter: PostScript program stopped at an error "
         "(result -68)",
         false},
        // Programs that end before any raster, each told as what it is,
        // never as a vector drawing.
        {"an error before the raster", "%!ps\n1 1 8 [1 0 0 1 0 0] {<00>} nosuchoperator image\n",
         "not an EPS file (result 0); the PostScript raster filter: PostScript program stopped at an error: "
         "undefined in nosuchoperator (result -68)",
         true, RESULT_PS_ERROR},
        {"an endless loop", "%!ps\n{} loop\n",
         "not an EPS file (result 0); the PostScript raster filter: PostScript program used up its budget of "
         "operations (result -66)",
         true, RESULT_PS_OPERATIONS},
        {"endless recursion", "%!ps\n/f {f} def f\n",
         "not an EPS file (result 0); the PostScript raster filter: PostScript program used up its budget of "
         "operations (result -66)",
         true, RESULT_PS_OPERATIONS},
        {"strings kept without end", "%!ps\n/a [] def {/a [a 60000 string] def} loop\n",
         "not an EPS file (result 0); the PostScript raster filter: PostScript program used up its budget of "
         "memory (result -67)",
         true, RESULT_PS_MEMORY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Make("in.eps", c.bytes);
        Outcome info = Epsf({"info", in});
        Outcome json = Epsf({"info", "--json", in});
        if (c.infoFails) {
            EXPECT_EQ(info.status, 1);
            EXPECT_EQ(info.out, "");
            EXPECT_EQ(info.err, in + ": " + c.words + "\n");
            EXPECT_EQ(json.out, "{\"file\": \"" + in + "\", \"result\": " + std::to_string(c.result) +
                                    ", \"module\": null, \"message\": \"" + c.words + "\"}\n");
        } else {
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_NE(info.out.find("; module psraster (VFPSR11N.DLL)"), std::string::npos) << info.out;
        }
        for (const char *out : {"o.pgm", "-"}) {
            Outcome load = Epsf({"load", "--type", "pgm", in, out == std::string("-") ? out : Path(out)});
            EXPECT_EQ(load.status, 1);
            EXPECT_EQ(load.err, "epsf load: " + in + ": " + c.words + "\n");
            EXPECT_EQ(load.out, "");
        }
        EXPECT_EQ(Listing(dir), (std::vector<std::string>{".stderr", ".stdout", "in.eps"}));
    }
}

// The EPS filter delivers two rows of the file and fails; the PostScript
// raster filter then loads it. Nothing of the first load reaches the output,
// whether it is a file of any type, a pipe or a FIFO, and no temporary file
// stays.
TEST_F(ModulesTest, NothingOfAFailedFirstLoadReachesTheOutput)
{
    const std::string in = Make("half.eps", kHalfRead);
    // Written in place, the EPS filter alone shows the rows it delivered.
    Outcome eps = Epsf({"load", "--module", "eps", "--type", "pgm", in, "-"});
    EXPECT_EQ(eps.status, 1);
    EXPECT_EQ(eps.out, "P5\n4 4\n255\n" + Str({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));

    Outcome piped = Epsf({"load", "--type", "pgm", in, "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, kHalfReadRows);

#ifndef _WIN32 // no FIFOs there
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t reader = Start("sh", {"-c", "cat \"$0\" >\"$1\"", fifo, Path("fifo.out")});
    Outcome toFifo = Epsf({"load", "--type", "pgm", in, fifo});
    EXPECT_EQ(Finish(reader).status, 0);
    EXPECT_EQ(toFifo.status, 0) << toFifo.err;
    EXPECT_EQ(ReadText(Path("fifo.out")), kHalfReadRows);
    RemoveTree(fifo);
#endif

    // Every output type: the bytes the PostScript raster filter alone writes.
    const std::vector<const char *> types = OutputTypes({"pgm", "pam", "pnm"});
    for (const char *type : types) {
        SCOPED_TRACE(type);
        const std::string out = Path(std::string("o.") + type), alone = Path(std::string("alone.") + type);
        Make(std::string("o.") + type, "older");
        ASSERT_EQ(Epsf({"load", "--module", "psraster", in, alone}).status, 0);
        Outcome o = Epsf({"load", in, out});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(ReadText(out), ReadText(alone));
        Outcome stdoutLoad = Epsf({"load", "--type", type, in, "-"});
        ASSERT_EQ(stdoutLoad.status, 0) << stdoutLoad.err;
        EXPECT_EQ(stdoutLoad.out, ReadText(alone));
    }
#ifndef _WIN32 // no full device there
    Outcome full = Epsf({"load", "--type", "pgm", in, "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("/dev/full: No space left on device (the disk is full)"), std::string::npos) << full.err;
#endif
    for (const std::string &name : Listing(dir)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A batch of both modules' files on two threads, in every output type: each
// output as a single load writes it, the file neither reads failed and
// absent.
TEST_F(ModulesTest, ABatchMixesBothModulesOnTwoThreads)
{
    const std::string pgm = Make("src.pgm", GrayPicture(30, 20, 5));
    const std::string in = Path("in");
    ASSERT_EQ(mkdir(in.c_str(), 0700), 0);
    ASSERT_EQ(Epsf({"save", pgm, in + "/own.eps"}).status, 0);
    std::vector<std::string> inputs = {in + "/own.eps", Make("in/half.eps", kHalfRead), Make("in/vector.eps", kVector)};
    if (!InPath("pnmtops").empty()) {
        inputs.push_back(Pnmtops("in/plain.eps", {}, pgm));
        inputs.push_back(Pnmtops("in/psfilter.eps", {"-psfilter", "-rle"}, pgm));
    }
    const std::vector<const char *> types = OutputTypes({"pgm", "pam"});
    for (const char *type : types) {
        SCOPED_TRACE(type);
        const std::string out = Path(std::string("out-") + type);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        std::vector<std::string> args = {"load", "-j", "2", "-o", out, "--format", type};
        args.insert(args.end(), inputs.begin(), inputs.end());
        Outcome batch = Epsf(args);
        EXPECT_EQ(batch.status, 1);
        EXPECT_NE(batch.err.find("epsf load: " + in + "/vector.eps: " + kVectorWords + "\n"), std::string::npos)
            << batch.err;
        EXPECT_NE(batch.err.find(std::to_string(inputs.size()) + " files: " + std::to_string(inputs.size() - 1) +
                                 " done, 1 failed"),
                  std::string::npos)
            << batch.err;
        for (const std::string &input : inputs) {
            const std::string base = input.substr(in.size() + 1, input.size() - in.size() - 5);
            const std::string written = out + "/" + base + "." + type;
            if (base == "vector") {
                EXPECT_FALSE(Exists(written));
                continue;
            }
            const std::string single = Path("single." + std::string(type));
            ASSERT_EQ(Epsf({"load", input, single}).status, 0) << input;
            EXPECT_EQ(ReadText(written), ReadText(single)) << written;
        }
        for (const std::string &name : Listing(out)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

// Without VFPSR11N.DLL beside it, epsf reads what the EPS filter reads as
// before and names the missing module for a file that needs it.
TEST_F(ModulesTest, AMissingRasterModuleIsToldOnlyWhereItIsNeeded)
{
    const std::string bin = Path("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    for (const char *name : {kEpsfFile, "VFEPS11N.DLL", "VXKRN11n.dll", "VFTIF11N.DLL", "VFWMF11N.DLL"}) {
        ASSERT_TRUE(WriteWholeFile(bin + "/" + name, Str(ReadWholeFile(std::string(EPSF_BIN_DIR) + "/" + name))));
        ASSERT_EQ(chmod((bin + "/" + name).c_str(), 0700), 0);
    }
    const std::string epsf = bin + "/" + kEpsfFile;
    const std::string rows = GrayPicture(6, 2, 7);
    ASSERT_EQ(Run(epsf, {"save", Make("in.pgm", rows), Path("own.eps")}).status, 0);
    Outcome info = Run(epsf, {"info", Path("own.eps")});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("; module eps (VFEPS11N.DLL)"), std::string::npos) << info.out;
    Outcome load = Run(epsf, {"load", Path("own.eps"), Path("o.pgm")});
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(load.err, "");
    EXPECT_EQ(ReadText(Path("o.pgm")), rows);

    const std::string missing = "; cannot load the PostScript raster filter module VFPSR11N.DLL from " + bin + "/";
    const std::string half = Make("half.eps", kHalfRead);
    Outcome needed = Run(epsf, {"load", half, Path("h.pgm")});
    EXPECT_EQ(needed.status, 1);
    EXPECT_EQ(Slashes(needed.err)
                  .rfind("epsf load: " + half + ": file ends before the image is complete (result -7)" + missing, 0),
              0u)
        << needed.err;
    EXPECT_FALSE(Exists(Path("h.pgm")));
    Outcome vector = Run(epsf, {"info", Make("v.eps", kVector)});
    EXPECT_EQ(vector.status, 1);
    EXPECT_EQ(
        Slashes(vector.err)
            .rfind(Path("v.eps") + ": EPS file whose image statement could not be resolved (result 0)" + missing, 0),
        0u)
        << vector.err;

    Outcome named = Run(epsf, {"info", "--module", "psraster", Path("own.eps")});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(Slashes(named.err).rfind(
                  "epsf: cannot load the PostScript raster filter module VFPSR11N.DLL from " + bin + "/", 0),
              0u)
        << named.err;
    EXPECT_EQ(named.out, "");
}

} // namespace
