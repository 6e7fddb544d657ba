// What an input may cost: images whose headers claim more than --max-pixels
// (or rows longer than a row may be) are refused before anything is
// allocated or written, for every reader of save and for load.
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "host_util.h"

#if defined(EPSF_HAVE_PNG)
#include <zlib.h>
#endif

namespace {

// Big-endian 32 bits, as PNG and MM-TIFF store them.
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)}; }

#if defined(EPSF_HAVE_PNG)
std::string PngChunk(const std::string &type, const std::string &data)
{
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()));
    return Be32(uint32_t(data.size())) + body + Be32(uint32_t(crc));
}

// A PNG of a header claiming `width` x `height` and an IDAT of a few
// compressed bytes: 69 bytes, whatever the size claimed.
std::string ClaimingPng(uint32_t width, uint32_t height, int depth, int colorType)
{
    std::string ihdr = Be32(width) + Be32(height) + char(depth) + char(colorType) + std::string(3, '\0');
    const Bytes row(4, 0);
    Bytes packed(64);
    uLongf packedSize = uLongf(packed.size());
    compress(packed.data(), &packedSize, row.data(), uLong(row.size()));
    return "\x89PNG\r\n\x1A\n" + PngChunk("IHDR", ihdr) +
           PngChunk("IDAT", std::string(packed.begin(), packed.begin() + long(packedSize))) + PngChunk("IEND", "");
}
#endif

// An MM-TIFF of one 8-bit gray strip, its header claiming `width` x `height`.
std::string ClaimingTiff(uint32_t width, uint32_t height)
{
    auto entry = [](uint16_t tag, uint16_t type, uint32_t value) {
        std::string e = {char(tag >> 8), char(tag & 0xFF), char(type >> 8), char(type & 0xFF)};
        e += Be32(1);
        e += type == 3 ? std::string{char(value >> 8), char(value & 0xFF), 0, 0} : Be32(value);
        return e;
    };
    std::string ifd = std::string{0, 8};
    ifd += entry(256, 4, width) + entry(257, 4, height) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) +
           entry(273, 4, 8 + 2 + 8 * 12 + 4) + entry(278, 4, height) + entry(279, 4, 16);
    return std::string("MM\0*", 4) + Be32(8) + ifd + Be32(0) + std::string(16, '\x80');
}

// An MM-TIFF of 8-bit gray in one tile of `tileWidth` x `tileLength`, which
// covers the whole image, its samples `tile` (16 bytes when not given).
std::string ClaimingTiledTiff(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileLength,
                              std::string tile = std::string(16, '\x80'))
{
    auto entry = [](uint16_t tag, uint16_t type, uint32_t value) {
        std::string e = {char(tag >> 8), char(tag & 0xFF), char(type >> 8), char(type & 0xFF)};
        e += Be32(1);
        e += type == 3 ? std::string{char(value >> 8), char(value & 0xFF), 0, 0} : Be32(value);
        return e;
    };
    std::string ifd = std::string{0, 9};
    ifd += entry(256, 4, width) + entry(257, 4, height) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) +
           entry(322, 4, tileWidth) + entry(323, 4, tileLength) + entry(324, 4, 8 + 2 + 9 * 12 + 4) +
           entry(325, 4, uint32_t(tile.size()));
    return std::string("MM\0*", 4) + Be32(8) + ifd + Be32(0) + tile;
}

// A run of epsf and what it cost: its peak resident memory.
struct Costly {
    Outcome outcome;
    long peakKiB = 0;
};

class BoundsTest : public HostTest {
protected:
#ifdef _WIN32
    // The peak of the process's working set, which Windows keeps once it
    // has ended (Wine keeps none and answers 0: there the bound is shown by
    // the POSIX runs alone).
    Costly Measure(const std::vector<std::string> &args) const
    {
        const HANDLE process = Start(EpsfProgram(), args);
        Costly c;
        if (process) {
            WaitForSingleObject(process, INFINITE);
            PROCESS_MEMORY_COUNTERS counters{};
            if (GetProcessMemoryInfo(process, &counters, sizeof counters))
                c.peakKiB = long(counters.PeakWorkingSetSize / 1024);
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            c.outcome.status = int(code);
            CloseHandle(process);
        }
        c.outcome.out = ReadText(Path(".stdout"));
        c.outcome.err = Lines(ReadText(Path(".stderr")));
        return c;
    }
#else
    Costly Measure(const std::vector<std::string> &args) const
    {
        const pid_t pid = Start(EpsfProgram(), args);
        Costly c;
        int ws = 0;
        struct rusage usage {};
        while (wait4(pid, &ws, 0, &usage) < 0 && errno == EINTR) {}
        c.outcome.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        c.outcome.out = ReadText(Path(".stdout"));
        c.outcome.err = ReadText(Path(".stderr"));
        c.peakKiB = usage.ru_maxrss;
        return c;
    }
#endif
};

constexpr long kMaxKiB = 64 * 1024;

// Headers that claim huge images, each in a file of a few bytes: refused in
// words, within 64 MiB, and no output is made. With --max-pixels 0 the row
// length still bounds what a reader allocates.
TEST_F(BoundsTest, SaveRefusesAClaimedSizeBeforeTheReaderAllocates)
{
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> options;
        const char *words;
    };
    const std::string overLimit = "more than the limit of 1073741824 pixels (--max-pixels)";
    std::vector<Case> cases = {
        {"PNM 40000 x 40000", "P5\n40000 40000\n255\n", {}, "in: the image is 40000 x 40000, "},
        {"PNM row of 2 GiB, no pixel limit", "P5\n2147483647 1\n255\n", {"--max-pixels", "0"}, "rows are too long"},
    };
#if defined(EPSF_HAVE_PNG)
    cases.push_back({"PNG 2147483647 x 2147483647 RGBA 16",
                     ClaimingPng(0x7FFFFFFF, 0x7FFFFFFF, 16, 6),
                     {},
                     "in: the image is 2147483647 x 2147483647, "});
    cases.push_back(
        {"PNG 2147483647 x 1 gray 8", ClaimingPng(0x7FFFFFFF, 1, 8, 0), {}, "in: the image is 2147483647 x 1, "});
    cases.push_back(
        {"PNG 40000 x 40000 gray 8", ClaimingPng(40000, 40000, 8, 0), {}, "in: the image is 40000 x 40000, "});
    cases.push_back({"PNG 2147483647 x 1, no pixel limit",
                     ClaimingPng(0x7FFFFFFF, 1, 8, 0),
                     {"--max-pixels", "0"},
                     "rows are too long"});
#endif
#if defined(EPSF_HAVE_TIFF)
    cases.push_back({"TIFF 40000 x 40000", ClaimingTiff(40000, 40000), {}, "in: the image is 40000 x 40000, "});
    // A tile is decoded whole: its own size is held to the bounds, however
    // small the image.
    cases.push_back({"TIFF 16 x 16 in tiles of 32768 x 32784",
                     ClaimingTiledTiff(16, 16, 32768, 32784),
                     {},
                     "in: its tiles are 32768 x 32784, "});
    cases.push_back({"TIFF tiles with rows of 1 GiB, no pixel limit",
                     ClaimingTiledTiff(16, 1, (1u << 30) + 16, 1),
                     {"--max-pixels", "0"},
                     "rows are too long"});
#endif
#if defined(EPSF_HAVE_JPEG)
    // A baseline JPEG's markers up to its scan: a quantization table, a
    // frame of 40000 x 40000 gray, the scan's header, and no data.
    std::string jpeg = std::string("\xFF\xD8\xFF\xDB\x00\x43\x00", 7) + std::string(64, '\x01') +
                       std::string("\xFF\xC0\x00\x0B\x08\x9C\x40\x9C\x40\x01\x01\x11\x00", 13) +
                       std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\xFF\xD9", 12);
    cases.push_back({"JPEG 40000 x 40000", jpeg, {}, "in: the image is 40000 x 40000, "});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Make("in", c.bytes), out = Path("out.eps");
        std::vector<std::string> args = {"save"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {in, out});
        const Costly run = Measure(args);
        std::string words = c.words;
        bool ownWords = true;
#if SIZE_MAX == UINT32_MAX
        // A 32-bit libpng refuses, as it reads the header, a row longer
        // than its sizes hold, before epsf is told the size.
        if (std::strncmp(c.name, "PNG 2147483647 x", 16) == 0) {
            words = "cannot read the PNG file: Invalid IHDR data";
            ownWords = false;
        }
#endif
        EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
        EXPECT_NE(run.outcome.err.find(words), std::string::npos) << run.outcome.err;
        if (c.options.empty() && ownWords) {
            EXPECT_NE(run.outcome.err.find(overLimit), std::string::npos) << run.outcome.err;
        }
        EXPECT_LT(run.peakKiB, kMaxKiB);
        EXPECT_FALSE(Exists(out));
        EXPECT_EQ(Listing(dir), (std::vector<std::string>{".stderr", ".stdout", "in"}));
    }
}

// The limit is the product of the sides, in both directions of the bound, and
// save and load alike; the message names the input and the limit.
TEST_F(BoundsTest, MaxPixelsIsTheLimitOfWidthTimesHeight)
{
    const std::string pgm = Make("in.pgm", GrayPicture(40, 30, 1));
    const std::string eps = std::string(EPSF_EXAMPLES) + "/ps-gray.eps";
    // A DOS EPS file's preview (the TIFF example where no WMF sibling was built).
    const std::string wmf = std::string(EPSF_EXAMPLES) + (WmfSiblingBuilt() ? "/dos-wmf.eps" : "/dos-tiff.eps");
    struct Case {
        std::vector<std::string> args;
        const std::string input;
        const char *out;
        int status;
    } cases[] = {
        {{"save", "--max-pixels", "1199"}, pgm, "a.eps", 1},
        {{"save", "--max-pixels", "1200"}, pgm, "b.eps", 0},
        {{"load", "--max-pixels", "1199"}, eps, "c.pgm", 1},
        {{"load", "--max-pixels=1200"}, eps, "d.pgm", 0},
        {{"load", "--max-pixels", "1199", "--module", "psraster"}, eps, "e.pgm", 1},
        {{"load", "--max-pixels", "1199"}, wmf, "f.ppm", 1},
        {{"load", "--max-pixels", "0"}, wmf, "g.ppm", 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {c.input, Path(c.out)});
        SCOPED_TRACE(c.out);
        const Outcome o = Epsf(args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(Exists(Path(c.out)), c.status == 0);
        if (c.status == 1) {
            EXPECT_EQ(o.err, "epsf " + args[0] + ": " + c.input +
                                 ": the image is 40 x 30, more than the limit of 1199 pixels (--max-pixels)\n");
        }
    }
    for (const char *bad : {"x", "-1", "1e6", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Epsf({"load", "--max-pixels", bad, eps, Path("h.pgm")}).status, 2);
    }
}

#if defined(EPSF_HAVE_TIFF)
// A 40 x 30 image in one tile of 256 x 256: the image is within
// --max-pixels 2000, its tile is not, and a limit the tile fits in reads it.
TEST_F(BoundsTest, ATileLargerThanMaxPixelsIsRefusedUntilTheLimitIsRaised)
{
    std::string tile(256 * 256, '\xA5');
    Bytes samples;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) samples.push_back(uint8_t(tile[size_t(y) * 256 + x] = char(x * 6 + y)));
    const std::string in = Make("in.tif", ClaimingTiledTiff(40, 30, 256, 256, tile));
    Outcome o = Epsf({"save", "--max-pixels", "2000", in, Path("out.eps")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "epsf save: " + in +
                         ": its tiles are 256 x 256, more than the limit of 2000 pixels (--max-pixels): a tile is "
                         "decoded whole\n");
    EXPECT_FALSE(Exists(Path("out.eps")));
    o = Epsf({"save", "--max-pixels", "65536", in, Path("out.eps")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(EpsSamples(ReadText(Path("out.eps"))), samples);
}
#endif

// Programs of a few bytes that paint huge images: a 1048576 x 1048576 one
// from a procedure that returns the same string again and again, and a
// CCITT G4 one of 262144 columns, whose white rows take a bit each. The size
// fltInfo gives is refused before anything is written, to a file or to
// standard output, where gigabytes of rows used to stream for minutes.
TEST_F(BoundsTest, LoadRefusesAProgramPaintingAHugeImageBeforeWriting)
{
    const std::string header = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n";
    const struct {
        const char *name;
        std::string program, size;
    } cases[] = {
        {"same string", header + "/s 16 string def\n1048576 1048576 1 [1048576 0 0 -1048576 0 1048576] {s} image\n",
         "1048576 x 1048576"},
        {"G4",
         header +
             "262144 8192 1 [262144 0 0 -8192 0 8192] currentfile << /K -1 /Columns 262144 >> "
             "/CCITTFaxDecode filter image\n" +
             std::string(2048, '\xFF'),
         "262144 x 8192"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string eps = Make("big.eps", c.program);
        const std::string words = "epsf load: " + eps + ": the image is " + c.size +
                                  ", more than the limit of 1073741824 pixels (--max-pixels)\n";
        const Costly toFile = Measure({"load", eps, Path("big.pbm")});
        EXPECT_EQ(toFile.outcome.status, 1);
        EXPECT_EQ(toFile.outcome.err, words);
        EXPECT_LT(toFile.peakKiB, kMaxKiB);
        EXPECT_FALSE(Exists(Path("big.pbm")));

        const Costly toOut = Measure({"load", "--type", "pbm", eps, "-"});
        EXPECT_EQ(toOut.outcome.status, 1);
        EXPECT_EQ(toOut.outcome.err, words);
        EXPECT_TRUE(toOut.outcome.out.empty());
    }
}

// With both modules the output for standard output is held in a scratch
// file until it is complete; a scratch folder that fills up is told as such,
// naming it, not as standard output that cannot be written. The folder is a
// tmpfs of 64 KiB, mounted in a mount namespace of its own where that can be
// done (root).
TEST_F(BoundsTest, AFullScratchFolderIsToldAsSuch)
{
    const std::string unshare = InPath("unshare");
    if (unshare.empty()) GTEST_SKIP() << "no unshare to mount a small scratch folder with";
    const std::string scratch = Path("scratch");
    ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
    const std::string mount = "mount -t tmpfs -o size=64k none \"$1\"";
    if (Run(unshare, {"-m", "sh", "-c", mount, "sh", scratch}).status != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted in a mount namespace here (root is needed)";
    // 400 x 300 gray: a PGM of 120 kB.
    std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 400 300\n/s 400 string def\n"
                      "400 300 8 [400 0 0 -300 0 300] {currentfile s readhexstring pop} image\n";
    for (int y = 0; y < 300; ++y) eps += std::string(800, y % 2 ? 'A' : '5') + "\n";
    const std::string in = Make("big.eps", eps);
    const Outcome o = Run(unshare, {"-m", "sh", "-c", mount + " && TMPDIR=\"$1\" exec \"$2\" load --type pgm \"$3\" -",
                                    "sh", scratch, EpsfProgram(), in});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "epsf load: cannot write standard output: the scratch file in " + scratch +
                         "/ that holds it until it is complete cannot be written: " + std::strerror(ENOSPC) +
                         " (the folder is full; TMPDIR names another)\n");
    EXPECT_TRUE(o.out.empty());
}

} // namespace
