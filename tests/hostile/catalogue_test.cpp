// A catalogue of hostile inputs: sizes at and past every limit, numbers too
// long for any integer, statements around the statement buffer's size,
// definition tables filled and overfilled, definitions that name each other,
// braces nested deep, DOS EPS headers that point anywhere, and previews that
// the TIFF and WMF libraries refuse. fltInfo and fltLoad (identified by the
// module itself, as a host would) end each with a result code, leak nothing
// and leave the kernel's own hooks in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos_eps.h"
#include "eps_text.h"
#include "fake_host.h"
#include "filters/eps/frame/lifecycle.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

const Rows TWO_BY_TWO = {{0x00, 0x1F}, {0xA0, 0xFF}};
const std::string TWO_BY_TWO_SAMPLES = "001F\nA0FF\nshowpage\n";

std::string Ps(const std::string &body) { return "%!PS-Adobe-3.0 EPSF-3.0\n" + body; }

// The usual image statement line for a 2 x 2 image, with the width and height
// operands given.
std::string ImageLine(const std::string &w, const std::string &h)
{
    return w + " " + h + " 8 [" + w + " 0 0 -" + h + " 0 " + h + "] {currentfile picstr readhexstring pop} image\n";
}

// n definitions of names that nothing uses, then w and h.
std::string Definitions(size_t n)
{
    std::string s;
    for (size_t i = 0; i + 2 < n; ++i) s += "/unused" + std::to_string(i) + " 1 def\n";
    return s + "/w 2 def\n/h 2 def\n";
}

// m bytes of padding words: runs of 'x' with single blanks between, neither
// first nor last a blank.
std::string Padding(size_t m)
{
    std::string pad;
    while (pad.size() < m) pad += pad.size() % 41 == 40 && pad.size() + 1 < m ? ' ' : 'x';
    return pad;
}

// A definition statement of exactly length bytes as the reader returns it.
std::string DefinitionOfLength(size_t length) { return "/w 2 " + Padding(length - 9) + " def"; }

// An image statement line of exactly length bytes, the operator last.
std::string ImageStatementOfLength(size_t length) { return "2 2 8 [2 0 0 -2 0 2] " + Padding(length - 27) + " image"; }

void Put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

std::string Fixture(const std::string &name)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(std::string(EPSF_TEST_DATA) + "/siblings/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// A DOS EPS file from an epstool-made one, with header fields replaced (byte
// offset, value), and the preview section's bytes replaced from sectionAt.
std::string PatchedDosEps(const char *name, std::vector<std::pair<size_t, uint32_t>> fields, size_t sectionField = 0,
                          const std::string &section = "")
{
    std::string f = Fixture(name);
    if (!section.empty()) {
        uint32_t at = uint32_t(uint8_t(f[sectionField])) | uint32_t(uint8_t(f[sectionField + 1])) << 8 |
                      uint32_t(uint8_t(f[sectionField + 2])) << 16 | uint32_t(uint8_t(f[sectionField + 3])) << 24;
        f.replace(at, section.size(), section);
    }
    for (auto [at, value] : fields) Put32(f, at, value);
    return f;
}

enum { WMF_OFFSET = 12, WMF_LENGTH = 16, TIFF_OFFSET = 20, TIFF_LENGTH = 24 };

struct Case {
    std::string name;
    std::string bytes;
    int32_t info;              // fltInfo's result
    std::vector<int32_t> load; // fltLoad's result (one of these)
    Rows rows = {};            // the rows of a complete load
    bool preview = false;      // needs the real siblings
};

std::vector<Case> Catalogue()
{
    const std::vector<int32_t> NOT_IDENTIFIED = {RESULT_BAD_FORMAT};
    std::vector<Case> c;

    // ---- sizes ----
    c.push_back(
        {"width 0, matrix 0", Ps(ImageLine("0", "2") + TWO_BY_TWO_SAMPLES), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back(
        {"height 0, matrix 0", Ps(ImageLine("2", "0") + TWO_BY_TWO_SAMPLES), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"width -2", Ps(ImageLine("-2", "2") + TWO_BY_TWO_SAMPLES), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"height -2", Ps(ImageLine("2", "-2") + TWO_BY_TWO_SAMPLES), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"width defined as -2", Ps("/w -2 def\n" + ImageLine("w", "2") + TWO_BY_TWO_SAMPLES),
                 RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"width 2^31-1", Ps(ImageLine("2147483647", "1") + "00\n"), RESULT_OK, {RESULT_NO_MEMORY}});
    c.push_back({"width 2^31", Ps(ImageLine("2147483648", "1") + "00\n"), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"height 2^31-1", Ps(ImageLine("1", "2147483647") + "00 01\n"), RESULT_OK, {RESULT_READ_FAILED}});
    c.push_back(
        {"width and height 2^31-1", Ps(ImageLine("2147483647", "2147483647") + "00\n"), RESULT_OK, {RESULT_NO_MEMORY}});
    // Row buffers of 4 bytes a pixel plus 16: 2^32 at this width.
    c.push_back({"row buffer of 2^32 bytes", Ps(ImageLine("1073741820", "1") + "00\n"), RESULT_OK, {RESULT_NO_MEMORY}});
    // 3 bytes a pixel: the row itself passes 2^31.
    c.push_back(
        {"24-bit row of 2^31 + 1 bytes",
         Ps("715827883 1 8 [715827883 0 0 -1 0 1] {currentfile picstr readhexstring pop} false 3 colorimage\n00\n"),
         RESULT_OK,
         {RESULT_NO_MEMORY}});
    c.push_back({"1-bit, width 2^31-1",
                 Ps("2147483647 1 1 [2147483647 0 0 -1 0 1] {currentfile picstr readhexstring pop} image\n00\n"),
                 RESULT_OK,
                 {RESULT_NO_MEMORY}});

    // ---- numbers ----
    c.push_back({"width of 20 nines", Ps(ImageLine("99999999999999999999", "2") + TWO_BY_TWO_SAMPLES),
                 RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"width defined as 20 digits",
                 Ps("/w 12345678901234567890 def\n" + ImageLine("w", "2") + TWO_BY_TWO_SAMPLES), RESULT_NOT_RECOGNIZED,
                 NOT_IDENTIFIED});
    // 20 zeros are 0: the width comes from the matrix.
    c.push_back({"width of 20 zeros",
                 Ps("00000000000000000000 2 8 [2 0 0 -2 0 2] {currentfile picstr readhexstring pop} image\n" +
                    TWO_BY_TWO_SAMPLES),
                 RESULT_OK,
                 {RESULT_OK},
                 TWO_BY_TWO});

    // ---- statement lengths ----
    // A statement is refused once it holds more than 4997 bytes when the
    // next byte comes, here the line end.
    for (size_t length = 4996; length <= 5010; ++length) {
        const bool fits = length <= 4997;
        c.push_back({"definition of " + std::to_string(length) + " bytes",
                     Ps(DefinitionOfLength(length) + "\n" + ImageLine("w", "2") + TWO_BY_TWO_SAMPLES),
                     fits ? RESULT_OK : RESULT_NOT_RECOGNIZED, fits ? std::vector<int32_t>{RESULT_OK} : NOT_IDENTIFIED,
                     fits ? TWO_BY_TWO : Rows{}});
    }
    // The same for an image statement. One that is cut at the limit still
    // names its operands (fltInfo reads what the buffer holds), but the load
    // cannot find the samples behind it: it decoded the statement's own
    // letters a to f as samples once.
    for (size_t length = 4996; length <= 5010; ++length) {
        const bool fits = length <= 4997;
        c.push_back({"image statement of " + std::to_string(length) + " bytes",
                     Ps(ImageStatementOfLength(length) + "\n" + TWO_BY_TWO_SAMPLES),
                     RESULT_OK,
                     {fits ? RESULT_OK : RESULT_BAD_FORMAT},
                     fits ? TWO_BY_TWO : Rows{}});
    }
    // A lone CR ends the reading inside the image statement's line: the file
    // stands behind the byte after it, a sample digit.
    c.push_back({"lone CR behind the image statement",
                 Ps("2 2 8 [2 0 0 -2 0 2] {currentfile picstr readhexstring pop} image\r001F\rA0FF\r"),
                 RESULT_OK,
                 {RESULT_BAD_FORMAT}});
    // A file that ends inside its image statement, or right behind its last
    // word, ends before the first sample: cut short, not of a wrong format.
    // (fltInfo settles the operands it has read either way.)
    c.push_back({"file ending inside the image statement",
                 Ps("2 2 8 [2 0 0 -2 0 2] {currentfile picstr readhexstring pop} ima"),
                 RESULT_OK,
                 {RESULT_READ_FAILED}});
    c.push_back({"file ending behind the word image",
                 Ps("2 2 8 [2 0 0 -2 0 2] {currentfile picstr readhexstring pop} image"),
                 RESULT_OK,
                 {RESULT_READ_FAILED}});
    // 4997 bytes, then a blank, a '/' and a letter: the step that passes the
    // length test stores all three, 5000 bytes and the terminator.
    {
        std::string s = "/a 1";
        while (s.size() < 4997) s += s.size() % 50 == 0 ? " " : "x";
        c.push_back({"4997 bytes, then ' /b'", Ps(s + " /b 2 def def\n" + ImageLine("2", "2") + TWO_BY_TWO_SAMPLES),
                     RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    }

    // ---- definition tables ----
    c.push_back({"500 definitions",
                 Ps(Definitions(500) + ImageLine("w", "h") + TWO_BY_TWO_SAMPLES),
                 RESULT_OK,
                 {RESULT_OK},
                 TWO_BY_TWO});
    c.push_back({"501 definitions", Ps(Definitions(501) + ImageLine("w", "h") + TWO_BY_TWO_SAMPLES),
                 RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"10,000 definitions", Ps(Definitions(10000) + ImageLine("w", "h") + TWO_BY_TWO_SAMPLES),
                 RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"width defined as itself", Ps("/w w def\n" + ImageLine("w", "2") + TWO_BY_TWO_SAMPLES),
                 RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"width and height define each other",
                 Ps("/w h def\n/h w def\n" + ImageLine("w", "h") + TWO_BY_TWO_SAMPLES), RESULT_NOT_RECOGNIZED,
                 NOT_IDENTIFIED});
    c.push_back(
        {"procedure calls itself", Ps("/p {p} def\np\n" + TWO_BY_TWO_SAMPLES), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"procedures call each other", Ps("/p {q} def\n/q {p} def\np\n" + TWO_BY_TWO_SAMPLES),
                 RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"procedure calls itself before image", Ps("/p {p 2 image} def\np\n" + TWO_BY_TWO_SAMPLES),
                 RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"10,000 procedures in a chain",
                 [] {
                     std::string s = "/p0 {2 2 8 [2 0 0 -2 0 2] {x} image} def\n";
                     for (int i = 1; i < 10000; ++i)
                         s += "/p" + std::to_string(i) + " {p" + std::to_string(i - 1) + "} def\n";
                     return Ps(s + "p9999\n" + TWO_BY_TWO_SAMPLES);
                 }(),
                 RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    // An abbreviation of def has at most 11 characters. With it in force a
    // definition closed by it is resolved (and used up); a longer name is no
    // abbreviation, so the definition stays open and swallows the rest.
    for (const std::string name : {"abcghijklmn", "abcghijklmno"}) { // no "def" inside
        const bool fits = name.size() <= 11;
        c.push_back({"abbreviation of def of " + std::to_string(name.size()) + " characters",
                     Ps("/" + name + " {bind def} bind def\n/x {1 2 add} " + name + "\n" + ImageLine("2", "2") +
                        TWO_BY_TWO_SAMPLES),
                     fits ? RESULT_OK : RESULT_NOT_RECOGNIZED, fits ? std::vector<int32_t>{RESULT_OK} : NOT_IDENTIFIED,
                     fits ? TWO_BY_TWO : Rows{}});
    }

    // ---- braces and slashes ----
    c.push_back({"braces nested 10,000 deep",
                 Ps("2 2 8 [2 0 0 -2 0 2] " + std::string(10000, '{') + "currentfile picstr readhexstring pop" +
                    std::string(10000, '}') + " image\n" + TWO_BY_TWO_SAMPLES),
                 RESULT_OK,
                 {RESULT_OK},
                 TWO_BY_TWO});
    c.push_back({"definition in braces nested 10,000 deep",
                 Ps("/p " + std::string(10000, '{') + "2 2 8 [2 0 0 -2 0 2] {x} image" + std::string(10000, '}') +
                    " def\nq p\n" + TWO_BY_TWO_SAMPLES),
                 RESULT_OK,
                 {RESULT_OK},
                 TWO_BY_TWO});
    c.push_back({"all '/'", std::string(20000, '/'), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"all '{'", std::string(20000, '{'), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"%!PS, then all '/'", Ps(std::string(20000, '/')), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"%!PS, then all '{'", Ps(std::string(20000, '{')), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});
    c.push_back({"%!PS, then all '}'", Ps(std::string(20000, '}')), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED});

    // ---- DOS EPS headers ----
    const char *TIFF = "preview-tiff4.eps", *WMF = "preview-wmf.eps";
    const uint32_t tiffAt = 0x176, tiffLength = 0x21C; // as epstool wrote them
    auto dos = [&](const std::string &name, const char *file, std::vector<std::pair<size_t, uint32_t>> fields,
                   int32_t info, std::vector<int32_t> load) {
        Case k{name, PatchedDosEps(file, std::move(fields)), info, std::move(load)};
        k.preview = true;
        c.push_back(k);
    };
    dos("TIFF offset past the end", TIFF, {{TIFF_OFFSET, 100000}}, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    dos("TIFF offset 2^31-1", TIFF, {{TIFF_OFFSET, 0x7FFFFFFF}}, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    dos("TIFF offset 2^32-1", TIFF, {{TIFF_OFFSET, 0xFFFFFFFF}}, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    dos("TIFF length past the end", TIFF, {{TIFF_LENGTH, 100000}}, RESULT_OK, {RESULT_OK});
    dos("TIFF length 2^32-1 (end wraps)", TIFF, {{TIFF_LENGTH, 0xFFFFFFFF}}, RESULT_OK, {RESULT_OK});
    dos("TIFF section wraps round 2^32", TIFF, {{TIFF_OFFSET, 0xFFFFFF00}, {TIFF_LENGTH, 0x200}}, RESULT_NOT_RECOGNIZED,
        NOT_IDENTIFIED);
    dos("TIFF length 0", TIFF, {{TIFF_LENGTH, 0}}, RESULT_OK, {RESULT_OK});
    dos("TIFF section over the header", TIFF, {{TIFF_OFFSET, 4}, {TIFF_LENGTH, tiffLength + tiffAt}},
        RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    dos("TIFF section at byte 1", TIFF, {{TIFF_OFFSET, 1}}, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    dos("WMF offset past the end", WMF, {{WMF_OFFSET, 100000}}, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    dos("WMF offset 2^32-1", WMF, {{WMF_OFFSET, 0xFFFFFFFF}}, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    dos("WMF length past the end", WMF, {{WMF_LENGTH, 100000}}, RESULT_OK, {RESULT_OK});
    dos("WMF length 2^32-1 (end wraps)", WMF, {{WMF_LENGTH, 0xFFFFFFFF}}, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    dos("WMF section wraps round 2^32", WMF, {{WMF_OFFSET, 0xFFFFFFF0}, {WMF_LENGTH, 0x100}}, RESULT_NOT_RECOGNIZED,
        NOT_IDENTIFIED);
    dos("WMF section over the header", WMF, {{WMF_OFFSET, 2}}, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    dos("no preview named", TIFF, {{TIFF_OFFSET, 0}}, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    dos("header only", TIFF, {}, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED);
    c.back().bytes.resize(30);

    // ---- previews the libraries refuse ----
    {
        // A TIFF header whose first directory has 0xFFFF entries and nothing behind.
        std::string bad = std::string("II*\0\x08\0\0\0\xFF\xFF", 10) + std::string(40, '\x11');
        Case k{"TIFF preview libtiff refuses", PatchedDosEps(TIFF, {}, TIFF_OFFSET, bad), RESULT_NOT_RECOGNIZED,
               NOT_IDENTIFIED};
        k.preview = true;
        c.push_back(k);
        // Strip offsets that point far past the section: libtiff cannot
        // read the directory's array and refuses the file.
        std::string f = Fixture(TIFF);
        const size_t stripOffsets = f.find(std::string("\x11\x01\x04\x00", 4), tiffAt);
        Case s{"TIFF preview whose strip offsets are out of reach", f, RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED};
        EXPECT_NE(stripOffsets, std::string::npos);
        if (stripOffsets != std::string::npos) Put32(s.bytes, stripOffsets + 8, 0x7FFFFF00);
        s.preview = true;
        c.push_back(s);
    }
    {
        // A metafile header of version 0x0300 whose record sizes say nothing
        // sensible: no record fits the file.
        std::string bad = std::string("\x01\x00\x09\x00\x00\x03\x40\x07\x00\x00\x00\x00\x2a\x07\x00\x00\x00\x00", 18) +
                          std::string(200, '\xEE');
        Case k{"WMF preview libwmf refuses", PatchedDosEps(WMF, {}, WMF_OFFSET, bad), RESULT_NOT_RECOGNIZED,
               NOT_IDENTIFIED};
        k.preview = true;
        c.push_back(k);
        Case t{"WMF preview cut after its header", PatchedDosEps(WMF, {{WMF_LENGTH, 18}}), RESULT_NOT_RECOGNIZED,
               NOT_IDENTIFIED};
        t.bytes.resize(0x176 + 18);
        t.preview = true;
        c.push_back(t);
    }
    {
        // Metafiles whose records the filter walks through and hands to
        // libwmf, which finds nothing to draw or cannot place the picture.
        auto metafile = [](const std::string &records, uint16_t version = 0x0300) {
            std::string f(18, '\0');
            const uint32_t words = uint32_t(18 + records.size()) / 2;
            f[0] = 1, f[2] = 9, f[4] = char(version & 0xFF), f[5] = char(version >> 8);
            PutLittle32(f, 6, words);
            PutLittle32(f, 12, 8); // the largest record, in words
            return f + records;
        };
        const std::string eof("\x03\0\0\0\0\0", 6);
        // SetWindowExt 0 x 0, then a rectangle.
        const std::string zeroWindow = std::string("\x05\0\0\0\x0C\x02\0\0\0\0", 10) +
                                       std::string("\x07\0\0\0\x1B\x04\x10\0\x10\0\0\0\0\0", 14) + eof;
        // SelectObject of an object never created.
        const std::string noObject = std::string("\x05\0\0\0\x0C\x02\x10\0\x10\0", 10) +
                                     std::string("\x04\0\0\0\x2D\x01\x09\0", 8) +
                                     std::string("\x07\0\0\0\x1B\x04\x10\0\x10\0\0\0\0\0", 14) + eof;
        for (auto [name, wmf] :
             {std::pair<const char *, std::string>{"WMF preview of nothing but its end", metafile(eof)},
              {"WMF preview without an end record", metafile(zeroWindow.substr(0, 24))}}) {
            Case k{name, DosEpsFile("", wmf), RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED};
            k.preview = true;
            c.push_back(k);
        }
        // libwmf sizes a picture by what it draws (and the Windows player
        // as libwmf does): a window of 0 x 0 is no refusal, and an object
        // beyond the object table fails the scan.
        Case none{"WMF preview selecting an object never made", DosEpsFile("", metafile(noObject)),
                  RESULT_NOT_RECOGNIZED, NOT_IDENTIFIED};
        Case played{"WMF preview with a window of 0 x 0", DosEpsFile("", metafile(zeroWindow)), RESULT_OK, {RESULT_OK}};
        for (Case k : {none, played}) {
            k.preview = true;
            c.push_back(k);
        }
    }
    return c;
}

struct Timed {
    std::string name;
    double seconds;
};

TEST(HostileInput, EachEndsWithAResultCodeAndLeaksNothing)
{
    KernelOwnHooks(); // taken before any delegation
    ASSERT_NE(GetRedirectRecord(), &fallbackRecord);
    const bool siblings = tiffFilter.infoEntry && wmfFilter.infoEntry;
    const std::string dir = TempDir();
    std::vector<Timed> times;
    for (const Case &c : Catalogue()) {
        SCOPED_TRACE(c.name);
        if (c.preview && !siblings) continue;
        const std::string path = dir + "/hostile.eps";
        ASSERT_TRUE(WriteWholeFile(path, c.bytes));
        const KernelSnapshot before = KernelSnapshot::Take();
        const auto start = std::chrono::steady_clock::now();

        const int32_t handle = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
        ASSERT_GE(handle, 0);
        ImageInfo info{};
        InfoRequest request{};
        request.fileHandle = handle;
        request.info = &info;
        EXPECT_EQ(fltInfo(&request), c.info);
        EXPECT_EQ(kernClose(handle), 0);
        if (c.info == RESULT_OK && !c.preview) {
            EXPECT_EQ(info.format, FORMAT_PS_IMAGE);
            const uint32_t rowBytes = ((uint32_t(info.width) * uint32_t(info.bitsPerPixel) + 31u) >> 3) & ~3u;
            EXPECT_EQ(info.imageSize, rowBytes * uint32_t(info.height)) << "modulo 2^32";
        }

        LoadHost host;
        const int32_t loaded = host.Run(path);
        if (host.bitmap.palette) kernFreePalette(host.bitmap.palette);
        EXPECT_NE(std::find(c.load.begin(), c.load.end(), loaded), c.load.end()) << "fltLoad gave " << loaded;
        Rows rows;
        for (const auto &r : host.rows) rows.push_back(r.bytes);
        if (loaded == RESULT_OK && !c.preview) {
            EXPECT_EQ(rows, c.rows);
        }
        if (loaded != RESULT_OK) {
            EXPECT_LT(rows.size(), size_t(host.bitmap.height > 0 ? host.bitmap.height : 1));
        }

        times.push_back({c.name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
        EXPECT_EQ(KernelSnapshot::Take(), before) << ToString(KernelSnapshot::Take());
        EXPECT_EQ(HooksInForce(), KernelOwnHooks());
    }
    std::sort(times.begin(), times.end(), [](const Timed &a, const Timed &b) { return a.seconds > b.seconds; });
    for (size_t i = 0; i < times.size() && i < 3; ++i)
        std::printf("[ slowest  ] %s: %.3f s\n", times[i].name.c_str(), times[i].seconds);
    std::printf("[ cases    ] %zu run%s\n", times.size(), siblings ? "" : " (previews skipped: no siblings)");
}

} // namespace
