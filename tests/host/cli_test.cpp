// epsf's command line as a whole: usage errors, help, the manual and man page, the result
// words, the examples.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "host_util.h"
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
        // The filter reads with a signed 32-bit count.
        {"load", "--buffer-size", "2147483648", eps, "o.pgm"},
        {"load", "--buffer-size", "4294967295", eps, "o.pgm"},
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
        {{"--help"}, "IN OUT.eps"},
        {{"save", "--help"}, "--compress C"},
        {{"save", "--help"}, "alpha"},
        {{"info", "--help"}, "--json"},
        {{"load", "--help"}, "--buffer-size"},
        {{"help", "load"}, "--buffer-size"},
        {{"--help"}, "epsf COMMAND --help"},
        {{"-h"}, "man epsf"},
        {{"help"}, "epsf help all"},
        {{"help", "all"}, "STANDARD INPUT AND OUTPUT"},
        {{"help", "all"}, "SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGPIPE remove every temporary"},
        {{"help", "all"}, "An output that is one of the inputs is a usage error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mentions);
        Outcome o = Epsf(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_NE(o.out.find(c.mentions), std::string::npos) << o.out;
    }
    // --help is a summary that fits a terminal: the synopsis, every command in it.
    const std::string summary = Epsf({"--help"}).out;
    EXPECT_LT(std::count(summary.begin(), summary.end(), '\n'), 24) << summary;
    for (const char *command : {"epsf info ", "epsf load ", "epsf save "})
        EXPECT_NE(summary.find(command), std::string::npos) << command;
    EXPECT_EQ(summary.find("STANDARD INPUT AND OUTPUT"), std::string::npos);
}

// save writes EPS whatever OUT is named, so an OUT named as an image type
// is taken for a slip and refused, nothing written, unless --type eps asks
// for it; any other name is written as it stands.
TEST_F(HostTest, SaveRefusesAnOutNamedAsAnImageTypeUnlessTypeSaysEps)
{
    const std::string in = Make("in.pgm", Pgm(2, 1, {0x10, 0xE0}));
    struct {
        std::vector<std::string> options;
        const char *out;
        int status;
    } cases[] = {
        {{}, "out.png", 2},
        {{}, "out.PGM", 2},
        {{}, "out.tiff", 2},
        {{"--type", "png"}, "out.png", 2},
        {{"--type", "eps"}, "out.png", 0},
        {{"--type", "EPS"}, "out.tif", 0},
        {{}, "out.eps", 0},
        {{}, "out.ps", 0},
        {{}, "out", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.out) + (c.options.empty() ? "" : " " + c.options[1]));
        const std::string out = Path(c.out);
        std::vector<std::string> args = {"save"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(in);
        args.push_back(out);
        Outcome o = Epsf(args);
        EXPECT_EQ(o.status, c.status) << o.err;
        if (c.status == 2) {
            EXPECT_NE(o.err.find("EPS"), std::string::npos) << o.err;
            EXPECT_FALSE(Exists(out));
        } else {
            EXPECT_EQ(ReadText(out).rfind("%!PS", 0), 0u);
            std::remove(out.c_str());
        }
    }
}

// "--" ends the options of every command, so that a file name may start with '-'.
TEST_F(HostTest, DoubleDashEndsTheOptionsOfEveryCommand)
{
    // Two pixels of different value, so that swapped or inverted samples would show after the
    // round trip.
    std::string in = Make("in.pgm", Pgm(2, 1, {0x10, 0xE0})), eps = Path("out.eps");
    // save takes exactly two file names, so this succeeds only if "--" is dropped and not counted
    // as a third.
    Outcome saved = Epsf({"save", "--", in, eps});
    ASSERT_EQ(saved.status, 0) << saved.err;
    Outcome info = Epsf({"info", "--", eps});
    EXPECT_EQ(info.status, 0) << info.err;
    Outcome loaded = Epsf({"load", "--", eps, Path("back.pgm")});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(ReadText(Path("back.pgm")), Pgm(2, 1, {0x10, 0xE0}));
}

// ---- words for every result, the manual, the examples --------------------

TEST(ResultWords, EveryCodeHasASentenceOfItsOwnAndOtherValuesNameTheirCode)
{
    std::set<std::string> sentences;
    char buffer[VX_RESULT_MESSAGE_SIZE];
    for (int32_t code : std::initializer_list<int32_t>{
             RESULT_OK, RESULT_NOT_RECOGNIZED, RESULT_NO_MEMORY, RESULT_WRITE_FAILED, RESULT_READ_FAILED,
             RESULT_BAD_FORMAT, RESULT_OPEN_FAILED, RESULT_CREATE_FAILED, RESULT_BAD_BITS, RESULT_WMF_NOT_PLAYED}) {
        const char *text = WordsFromC(code, buffer, sizeof buffer);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_STREQ(text, vxResultText(code)) << code; // the same words in C and C++
        sentences.insert(text);
    }
    for (int32_t format : {FORMAT_PS_IMAGE, FORMAT_EPS_WITH_TIFF, FORMAT_EPS_WITH_WMF, FORMAT_PS_PROGRAM}) {
        ASSERT_NE(vxFormatText(format), nullptr) << format;
        sentences.insert(vxFormatText(format));
    }
    for (int cause : {VX_UNRECOGNIZED_NO_SIGNATURE, VX_UNRECOGNIZED_NO_PREVIEW, VX_UNRECOGNIZED_NO_IMAGE,
                      VX_UNRECOGNIZED_NO_RASTER}) {
        ASSERT_NE(vxUnrecognizedText(cause), nullptr) << cause;
        sentences.insert(vxUnrecognizedText(cause));
    }
    EXPECT_EQ(sentences.size(), 18u); // no two alike
    EXPECT_EQ(vxResultText(2), nullptr);
    EXPECT_EQ(vxFormatText(17), nullptr);
    EXPECT_EQ(vxUnrecognizedText(4), nullptr);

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
        bool drawing;     // the raster filter too finds no raster: load's words begin with that
    } cases[] = {
        // The three causes of result 0, told apart from the first 30 bytes.
        {"no signature", "GIF89a" + std::string(40, '\0'), "not an EPS file (result 0)", nullptr},
        {"signature in lower case", "%!ps\r\n2 1 8" + row + "00FF\r\n", "not an EPS file (result 0)", nullptr},
        {"fewer than 30 bytes", "%!PS\r\n", "not an EPS file: 6 bytes, too short for one (result 0)", nullptr, true},
        // Its PostScript section, which the raster filter runs, paints nothing.
        {"DOS EPS without a preview", DosEps({}, {}),
         "DOS EPS file without a usable preview: its header names no preview", nullptr, true},
        {"PostScript without an image", "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 1 1\r\nshowpage\r\n",
         "EPS file whose image statement could not be resolved (result 0)", nullptr, true},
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
        Outcome info = Epsf({"info", "--module", "eps", in});
        if (c.info) {
            EXPECT_EQ(info.status, 1);
            EXPECT_EQ(info.out, "");
            EXPECT_EQ(info.err.rfind(in + ": " + c.info, 0), 0u) << info.err;
        } else {
            EXPECT_EQ(info.status, 0) << info.out;
        }
        // No pixel bound: the module's own words for a row it cannot hold.
        Outcome load = Epsf({"load", "--max-pixels", "0", in, Path("o.pgm")});
        EXPECT_EQ(load.status, 1);
        const std::string lead = c.drawing ? "a PostScript program that paints no raster image: epsf extracts raster "
                                             "images and does not render; Ghostscript renders drawings (gs -dSAFER "
                                             "-dEPSCrop -r300 -sDEVICE=png16m -o OUT.png FILE). The EPS filter: "
                                           : "";
        EXPECT_EQ(load.err.rfind("epsf load: " + in + ": " + lead + (c.load ? c.load : c.info), 0), 0u) << load.err;
    }
}

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, which would otherwise be lost when the text does not end
    // in white space.
    for (char c : text + " ") {
        // isspace is undefined for negative values, which a plain char can have for bytes above
        // 127.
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
    const std::string shown = Lines(version.out);
#ifdef _WIN32
    EXPECT_EQ(shown, "epsf " EPSF_VERSION "\n");
#else
    // The version, then how the WMF filter's player limits itself.
    EXPECT_EQ(shown.rfind("epsf " EPSF_VERSION "\nWMF player: ", 0), 0u) << shown;
    EXPECT_TRUE(shown.find("Landlock ABI ") != std::string::npos || shown.find("no Landlock (") != std::string::npos)
        << shown;
#endif

    Outcome manual = Epsf({"help", "all"});
    manual.out = Lines(manual.out);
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

#ifndef _WIN32 // the man page is written by a tool of the build machine, not in a cross build
TEST_F(HostTest, ManPageSaysWhatHelpSaysAndRendersWithoutWarnings)
{
    const std::string page = ReadText(EPSF_MAN_PAGE);
    ASSERT_EQ(page.rfind(".TH EPSF 1 \"\" \"epsf " EPSF_VERSION "\"", 0), 0u) << page.substr(0, 80);
    const std::string man = InPath("man");
    if (man.empty()) GTEST_SKIP() << "man is not installed";
    Outcome shown =
        Run("env", {"LC_ALL=C", "MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", man, "--warnings", "-l", EPSF_MAN_PAGE});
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
    EXPECT_EQ(Words(text), Words(Epsf({"help", "all"}).out));
}

#endif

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
    auto shown = [](const char *file) { return std::strstr(file, "wmf") == nullptr || WmfSiblingBuilt(); };
    for (const auto &e : examples)
        if (shown(e.file)) args.push_back(std::string(EPSF_EXAMPLES) + "/" + e.file);
    Outcome info = Epsf(args);
    EXPECT_EQ(info.status, 0) << info.out;
    for (const auto &e : examples) {
        SCOPED_TRACE(e.file);
        if (!shown(e.file)) continue;
        const std::string path = std::string(EPSF_EXAMPLES) + "/" + e.file;
        EXPECT_NE(info.out.find(path + ": " + e.described + ","), std::string::npos) << info.out;
        Outcome load = Epsf({"load", path, Path("o.pnm")});
        EXPECT_EQ(load.status, 0) << load.err;
    }
    // The 1-bit example holds the face it was drawn as (1 = white in
    // PostScript, black in PBM).
    ASSERT_EQ(Epsf({"load", std::string(EPSF_EXAMPLES) + "/ps-smiley-1bit.eps", Path("face.pbm")}).status, 0);
    EXPECT_EQ(ReadText(Path("face.pbm")), "P4\n16 8\n" + Str({0x0F, 0xF0, 0x10, 0x08, 0x26, 0x64, 0x20, 0x04, 0x28,
                                                              0x14, 0x27, 0xE4, 0x10, 0x08, 0x0F, 0xF0}));
}

// Every example is valid PostScript: Ghostscript renders each without a
// word on standard error; the rasters drawn at one point per pixel come out
// as epsf loads them, sample for sample.
TEST_F(HostTest, EveryExampleRendersInGhostscript)
{
    const std::string gs = InPath("gs");
    if (gs.empty()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    struct Exact {
        const char *file, *device, *ext;
        size_t samples; // bytes of the raster, at the end of both files
    };
    const Exact exact[] = {
        {"ps-rgb.eps", "ppmraw", "ppm", 8 * 2 * 3},
        {"ps-cmyk.eps", "pamcmyk32", "pam", 4 * 2 * 4},
        {"ps-smiley-1bit.eps", "pbmraw", "pbm", 2 * 8},
    };
    size_t examples = 0, compared = 0;
    for (const std::string &name : Listing(EPSF_EXAMPLES)) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".eps") != 0) continue;
        SCOPED_TRACE(name);
        ++examples;
        const Exact *e = nullptr;
        for (const Exact &x : exact)
            if (name == x.file) e = &x;
        const std::string path = std::string(EPSF_EXAMPLES) + "/" + name;
        const std::string rendered = Path(std::string("gs.") + (e ? e->ext : "ppm"));
        Outcome o = Run(gs, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-r72",
                             std::string("-sDEVICE=") + (e ? e->device : "ppmraw"), "-o", rendered, path});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, "");
        const std::string page = ReadText(rendered);
        EXPECT_FALSE(page.empty());
        if (!e) continue;
        const std::string loaded = Path(std::string("epsf.") + e->ext);
        ASSERT_EQ(Epsf({"load", path, loaded}).status, 0);
        const std::string ours = ReadText(loaded);
        ASSERT_GE(page.size(), e->samples);
        ASSERT_GE(ours.size(), e->samples);
        EXPECT_EQ(page.substr(page.size() - e->samples), ours.substr(ours.size() - e->samples));
        ++compared;
    }
    EXPECT_GE(examples, 7u);
    EXPECT_EQ(compared, std::size(exact));
}

// ---- progress on a terminal ------------------------------------------------
#ifndef _WIN32 // a POSIX pseudo-terminal and SIGINT

// epsf with its standard error on a pseudo-terminal (or, `terminal` false,
// in a file) and EPSF_PROGRESS_DELAY set to `delay` seconds: its status and
// what reached standard error. `stopAt`: once standard error shows that
// text, SIGINT is sent.
struct OnTerminal {
    int status = -1;
    std::string err;
};
class ProgressTest : public HostTest {
protected:
    OnTerminal RunOnTerminal(const std::vector<std::string> &args, const char *delay, bool terminal = true,
                             const char *stopAt = nullptr) const
    {
        OnTerminal r;
        setenv("EPSF_PROGRESS_DELAY", delay, 1);
        if (!terminal) {
            Outcome o = Epsf(args);
            unsetenv("EPSF_PROGRESS_DELAY");
            r.status = o.status;
            r.err = o.err;
            return r;
        }
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        const std::string terminalName = ptsname(master);
        std::vector<std::string> all = {EpsfProgram()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, terminalName.c_str(), O_RDWR | O_NOCTTY, 0);
        posix_spawn_file_actions_addclose(&actions, master);
        posix_spawn_file_actions_addopen(&actions, 1, Path(".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        unsetenv("EPSF_PROGRESS_DELAY");
        char buffer[4096];
        for (bool sent = false;;) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break; // EIO: the last holder of the terminal is gone
            r.err.append(buffer, size_t(n));
            if (stopAt && !sent && r.err.find(stopAt) != std::string::npos) {
                kill(pid, SIGINT);
                sent = true;
            }
        }
        close(master);
        int ws = 0;
        waitpid(pid, &ws, 0);
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        return r;
    }
};

// A load or save that runs past the delay shows its rows and percent on a
// terminal, as one line redrawn in place and cleared at the end; --quiet,
// a standard error that is no terminal, or a quick conversion show nothing.
// A batch keeps its file counter, with the rows of the files in flight.
TEST_F(ProgressTest, ShowsRowsAndPercentOnATerminalOnly)
{
    const std::string pgm = Make("in.pgm", GrayPicture(64, 300, 5));
    const std::string eps = Path("in.eps");
    ASSERT_EQ(Epsf({"save", pgm, eps}).status, 0);
    const std::string rows = "epsf load: " + eps + ": ";
    struct {
        const char *what;
        std::vector<std::string> args;
        const char *delay;
        bool terminal;
        std::vector<std::string> shown; // empty: nothing on standard error
    } cases[] = {
        {"load", {"load", eps, Path("o.pgm")}, "0", true, {rows, " of 300 rows, ", "%"}},
        {"save", {"save", pgm, Path("o.eps")}, "0", true, {"epsf save: " + pgm + ": ", " of 300 rows, "}},
        {"--quiet", {"load", "--quiet", eps, Path("o.pgm")}, "0", true, {}},
        {"-q", {"save", "-q", pgm, Path("o.eps")}, "0", true, {}},
        {"no terminal", {"load", eps, Path("o.pgm")}, "0", false, {}},
        {"a quick load", {"load", eps, Path("o.pgm")}, "3600", true, {}},
        {"a batch",
         {"load", "-o", dir, "--format", "pnm", eps},
         "0",
         true,
         {"epsf load: 0 of 1 files, 0 failed; 1 in progress, ", "% of their rows", "1 of 1 files, 0 failed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const OnTerminal r = RunOnTerminal(c.args, c.delay, c.terminal);
        EXPECT_EQ(r.status, 0) << r.err;
        if (std::string(c.what) == "a batch") {
            // The summary stays; the progress line before it is gone.
            EXPECT_NE(r.err.find("epsf load: 1 file: 1 done, 0 failed;"), std::string::npos) << r.err;
        } else if (c.shown.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.front(), '\r');
            EXPECT_EQ(r.err.back(), '\r') << r.err; // the line cleared, the cursor where it was
        }
        for (const std::string &s : c.shown) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    }
    EXPECT_EQ(ReadText(Path("o.pgm")), ReadText(pgm));
}

// Interrupted while its rows are shown, a load says where it stopped and
// ends by the signal. The output is a FIFO that is never read, so that the
// load stops mid-image until the signal comes.
TEST_F(ProgressTest, AnInterruptedLoadSaysAtWhichRowItStopped)
{
    const std::string eps = Path("in.eps");
    ASSERT_EQ(Epsf({"save", Make("in.pgm", GrayPicture(256, 2000, 3)), eps}).status, 0);
    const std::string fifo = Path("out.pgm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const OnTerminal r = RunOnTerminal({"load", "--module", "eps", eps, fifo}, "0", true, "rows, ");
    close(reader);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_NE(r.err.find("epsf load: " + eps + ": SIGINT: stopped at row "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of 2000\r\n"), std::string::npos) << r.err;
}

#endif

} // namespace
