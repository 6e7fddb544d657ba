// epsf's outputs and its batches: outputs renamed into place, many files at once.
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
#ifndef _WIN32 // permission bits
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
#endif
    Outcome replaced = Epsf({"load", Path("two.eps"), out});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(ReadText(out), Pgm(2, 1, {0, 255}));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions are kept";
#endif

    Outcome failed = Epsf({"load", Path("cut.eps"), out});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(ReadText(out), Pgm(2, 1, {0, 255}));

#ifndef _WIN32 // a descriptor's name in /dev
    Outcome piped = Epsf({"load", "--type", "pgm", Path("two.eps"), "/dev/stdout"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, Pgm(2, 1, {0, 255}));
#endif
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
        if (std::string(name) != "preview-wmf.eps" || WmfSiblingBuilt())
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

#ifndef _WIN32 // a POSIX pseudo-terminal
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
    std::vector<std::string> all = {program,         "save",          "-o",           Path("out"),
                                    Path("in0.pgm"), Path("in1.pgm"), Path("in2.pgm")};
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

#endif

} // namespace
