// image, colorimage and imagemask as producers write them: the description
// the client gets and the rows it pulls, byte for byte; the client's
// choices (stop at the first raster, pull every row, pull none); hostile
// data sources; an allocation-failure sweep; and real pnmtops output.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pscript/image.h"
#include "pscript_fixture.h"

namespace {

// What Collect does with a raster. kPullAll reads each row and lets the program go on; kStopFirst
// ends the run before a row is read; kPullNone lets the program go on without reading;
// kPullAllThenStop reads the rows and then ends the run.
enum Mode { kPullAll, kStopFirst, kPullNone, kPullAllThenStop };

// What the client was given for one raster. The description is copied during the callback, because
// the tests compare it after RunImages has closed the interpreter.
struct Seen {
    PsImageInfo info;
    std::vector<std::string> rows;  // each rowBytes long
    std::vector<int> results;       // what each PsImageReadRow returned
    std::vector<std::string> masks; // a masked image's mask rows
};

// The object behind the client's user pointer: the test sets the mode before the run, and Collect
// appends one Seen per call, so images.size() is the number of rasters the client heard of.
struct Collector {
    Mode mode = kPullAll;
    std::vector<Seen> images;
    int readError = 0;
};

// The client callback under test. Its return value steers the run: PS_IMAGE_CONTINUE goes on
// behind the image, PS_IMAGE_STOP ends the run with that code, and a negative code from a row read
// is handed back as it came.
int Collect(void *user, const PsImageInfo *info, PsImageReader *reader)
{
    Collector *c = static_cast<Collector *>(user);
    // Recorded before the mode is looked at, so that a client that stops or pulls nothing still
    // leaves the description for the test to check.
    c->images.push_back(Seen{*info, {}, {}, {}});
    if (c->mode == kStopFirst) return PS_IMAGE_STOP;
    if (c->mode == kPullNone) return PS_IMAGE_CONTINUE;
    // Taken only after this image's entry was added, since a push_back may move the vector's
    // elements and leave an earlier reference dangling.
    Seen &s = c->images.back();
    // One buffer serves all rows: PsImageReadRow fills rowBytes of it, and the push_back below
    // stores a copy.
    std::string row(info->rowBytes, '\0');
    for (uint32_t y = 0; y < info->height; ++y) {
        int r = PsImageReadRow(reader, reinterpret_cast<uint8_t *>(row.data()));
        // A failed read ends the pulling at once. The row is not recorded, so results and rows
        // keep the same length and hold only reads that gave 1 (a whole row) or 0 (a short one).
        if (r < 0) {
            c->readError = r;
            return r;
        }
        s.results.push_back(r);
        s.rows.push_back(row);
        // Asked for after the read, as the mask row belongs to the image row just delivered. Null
        // means that the image comes without a mask, and then masks stays empty.
        if (const uint8_t *mask = PsImageMaskRow(reader)) s.masks.emplace_back(mask, mask + info->maskBytes);
    }
    return c->mode == kPullAllThenStop ? PS_IMAGE_STOP : PS_IMAGE_CONTINUE;
}

// The outcome of one program: the code of PsOpen if that failed, else the code of the run; the
// operand stack as text; and what the client collected.
struct ImageRun {
    int code;
    std::string stack;
    Collector seen;
};

// Runs a program in an interpreter of its own, with Collect as its client. The config is taken by
// value, so the client set here does not reach the caller's copy.
ImageRun RunImages(const std::string &program, Mode mode = kPullAll, PsConfig config = PsKernelConfig())
{
    ImageRun out;
    out.seen.mode = mode;
    // The client and the collector are locals that the interpreter holds pointers to. PsClose
    // comes before the return, so nothing uses those pointers once they are gone.
    PsImageClient client{&out.seen, Collect};
    config.imageClient = &client;
    PsState *ps = nullptr;
    out.code = PsOpen(&config, &ps);
    // Nothing was opened, so there is nothing to close, and the stack text stays empty. The
    // allocation sweep needs this way out, for a refused block can make PsOpen itself fail.
    if (out.code) return out;
    out.code = PsRunBytes(ps, program.data(), uint32_t(program.size()));
    // The stack is formatted whether the run succeeded or not, and before PsClose, since it
    // belongs to the interpreter. Text that does not fit the 4096 bytes gives a negative length
    // and is reported as such.
    std::string text(1 << 12, '\0');
    int n = PsFormatStack(ps, text.data(), uint32_t(text.size()));
    out.stack = n >= 0 ? text.substr(0, size_t(n)) : "(too long)";
    PsClose(ps);
    return out;
}

// Two lower-case digits a byte: the byte Z, 0x5a, becomes 5a. Expected values in the tables have
// to be written in lower case too.
std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string r;
    // The bytes are taken as unsigned char because a plain char may be signed: 0xff would then be
    // -1, and c >> 4 a negative index into digits.
    for (unsigned char c : bytes) {
        r += digits[c >> 4];
        r += digits[c & 15];
    }
    return r;
}

// Joins the rows with single spaces, so that the expected text shows where a row ends: the rows 01
// 02 and 03 04 give "0102 0304", while one row of four bytes gives "01020304".
std::string Rows(const Seen &s)
{
    std::string r;
    for (const std::string &row : s.rows) r += (r.empty() ? "" : " ") + Hex(row);
    return r;
}

// Prints with %g, so 1.0 is "1" and 0.5 is "0.5". Differences past the sixth significant digit
// vanish, but a tiny residue does not: 3e-15 where 0 is expected prints as 3e-15 and fails the
// comparison.
std::string Numbers(const double *v, uint32_t n)
{
    std::string r;
    for (uint32_t i = 0; i < n; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v[i]);
        // The conversion to std::string is needed: without it the + would be between two char
        // pointers, which does not compile.
        r += (i ? " " : "") + std::string(text);
    }
    return r;
}

// One raster, as the client sees it: the numbers of its description in
// a line, and its rows in hexadecimal.
struct ImageCase {
    // Names the case in failure messages and, through PrintTo, in the parameter that the test
    // framework prints.
    const char *what;
    const char *program;
    // op width height components bits space sources planeBytes rowBytes
    const char *shape;
    // The pairs of low and high value, one pair a component, in one line: "0 1 0 1 0 1" for three
    // components with the default Decode.
    const char *decode;
    const char *matrix;
    // The current transformation matrix when the image operator ran. The image matrix is not
    // multiplied in; it is compared apart, in the field above.
    const char *ctm;
    const char *rows;
    // Operands from bottom to top. A number written behind the image data shows that the scanner
    // took up again at the right byte, and an empty string that the operator and its data
    // procedures left nothing behind.
    const char *stack; // after the run
};

// The test framework finds this overload by the argument's type, so it has to stay in the
// namespace of ImageCase. Without it a parameter is printed as raw bytes.
void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.what; }

// The order is the one named at ImageCase::shape. "1 2 1 3 8 3 3 2 6" reads: op 1, 2 wide, 1 high,
// 3 components of 8 bits, space 3, 3 sources, 2 bytes a plane and 6 bytes a row. With separate
// sources a row is the planes one behind the other, 3 times 2 bytes; with a single source
// planeBytes equals rowBytes.
std::string Shape(const PsImageInfo &i)
{
    char text[128];
    std::snprintf(text, sizeof text, "%d %u %u %u %u %d %u %u %u", i.op, i.width, i.height, i.components, i.bits,
                  i.space, i.sources, i.planeBytes, i.rowBytes);
    return text;
}

class ImageTest : public PsTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageTest, DescribesAndDelivers)
{
    const ImageCase &c = GetParam();
    // Each program runs with gcStress off and then on, and has to give the same description, rows
    // and stack both times.
    for (int stress = 0; stress < 2; ++stress) {
        PsConfig config = PsKernelConfig();
        config.gcStress = stress;
        ImageRun r = RunImages(c.program, kPullAll, config);
        // This and the count below are ASSERTs because images[0] does not exist after a run that
        // failed early.
        ASSERT_EQ(r.code, PS_OK) << c.what << ": " << PsResultName(r.code);
        ASSERT_EQ(r.seen.images.size(), 1u) << c.what;
        const Seen &s = r.seen.images[0];
        EXPECT_EQ(Shape(s.info), c.shape) << c.what;
        EXPECT_EQ(Numbers(s.info.decode, s.info.decodeCount), c.decode) << c.what;
        EXPECT_EQ(Numbers(s.info.imageMatrix, 6), c.matrix) << c.what;
        EXPECT_EQ(Numbers(s.info.ctm, 6), c.ctm) << c.what;
        EXPECT_EQ(Rows(s), c.rows) << c.what;
        // 1 means that the source filled the row. A 0, a row padded with zeros, would be a failure
        // here even if the bytes happened to agree.
        for (int result : s.results) EXPECT_EQ(result, 1) << c.what;
        EXPECT_EQ(r.stack, c.stack) << c.what;
    }
}

// Expected values can be worked out by hand. Five samples of 2 bits are 10 bits, so a row takes 2
// bytes. For the table with three entries along D, 0x40 is 64/255, which falls 0.502 of the way
// from the first entry, 00, to the second, 20, and gives 10; 0xc0 falls 0.506 of the way from 20
// to ff and gives 91. DecodeDEF turns the 30 into ff - 30 = cf. With RangeHIJ [0 0.5], 0x40 is
// half the range and gives 80, while 0xc0 is clipped to 0.5 and gives ff.
const ImageCase kImages[] = {
    {"pnmtops' hex rows through currentfile",
     "/readstring {currentfile exch readhexstring pop} bind def /picstr 3 string def\n"
     "gsave 10 20 translate 3 2 scale\n3 2 8\n[ 3 0 0 -2 0 2 ]\n{ picstr readstring }\nimage\n"
     "0102030405\n06\ngrestore showpage 7",
     "0 3 2 1 8 1 1 3 3", "0 1", "3 0 0 -2 0 2", "3 0 0 2 10 20", "010203 040506", "7"},
    {"the second of pages wrapped in save and restore, each flipped",
     "/pg save def 0 2 translate 1 -1 scale pg restore showpage\n"
     "/pg save def 0 2 translate 1 -1 scale 1 2 8 [1 0 0 2 0 0] {<0102>} image pg restore showpage",
     "0 1 2 1 8 1 1 1 1", "0 1", "1 0 0 2 0 0", "1 0 0 -1 0 2", "01 02", ""},
    {"a procedure giving a string a row",
     "/row 0 def /rows [(ab) (cd) (ef)] def\n"
     "2 3 8 [2 0 0 3 0 0] {rows row get /row row 1 add def} image row",
     "0 2 3 1 8 1 1 2 2", "0 1", "2 0 0 3 0 0", "1 0 0 1 0 0", "6162 6364 6566", "3"},
    {"chunks that straddle rows", "1 2 8 [1 0 0 2 0 0] {<ff0000 00ff00>} false 3 colorimage", "1 1 2 3 8 3 1 3 3",
     "0 1 0 1 0 1", "1 0 0 2 0 0", "1 0 0 1 0 0", "ff0000 00ff00", ""},
    {"colorimage with three procedures",
     "/r <0102> def /g <0304> def /b <0506> def\n2 1 8 [2 0 0 1 0 0] {r} {g} {b} true 3 colorimage",
     "1 2 1 3 8 3 3 2 6", "0 1 0 1 0 1", "2 0 0 1 0 0", "1 0 0 1 0 0", "010203040506", ""},
    {"pnmtops' colour rows, three readhexstring procedures",
     "/rs {currentfile exch readhexstring pop} bind def\n/rp 2 string def /gp 2 string def /bp 2 string def\n"
     "2 2 8 [2 0 0 -2 0 2] {rp rs} {gp rs} {bp rs} true 3 colorimage\n010402050306070a080b090c\n",
     "1 2 2 3 8 3 3 2 6", "0 1 0 1 0 1", "2 0 0 -2 0 2", "1 0 0 1 0 0", "010402050306 070a080b090c", ""},
    {"a CMYK colorimage from the current file, binary", "1 1 8 [1 0 0 1 0 0] currentfile false 4 colorimage ABCD 9",
     "1 1 1 4 8 4 1 4 4", "0 1 0 1 0 1 0 1", "1 0 0 1 0 0", "1 0 0 1 0 0", "41424344", "9"},
    {"binary rows by readstring", "/s 3 string def 3 1 8 [3 0 0 1 0 0] {currentfile s readstring pop} image\nxyz 9",
     "0 3 1 1 8 1 1 3 3", "0 1", "3 0 0 1 0 0", "1 0 0 1 0 0", "78797a", "9"},
    {"a string source, read again from its start", "4 2 8 [4 0 0 2 0 0] (ab) image", "0 4 2 1 8 1 1 4 4", "0 1",
     "4 0 0 2 0 0", "1 0 0 1 0 0", "61626162 61626162", ""},
    {"the dictionary form in DeviceRGB, 4 bits, a Decode",
     "/DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 4 "
     "/Decode [1 0 1 0 1 0] /ImageMatrix [2 0 0 -1 0 1] /DataSource <123456> /Interpolate true >> image",
     "0 2 1 3 4 3 1 3 3", "1 0 1 0 1 0", "2 0 0 -1 0 1", "1 0 0 1 0 0", "123456", ""},
    {"the dictionary form, multiple sources in DeviceCMYK",
     "[/DeviceCMYK] setcolorspace << /ImageType 1 /Width 1 /Height 2 /BitsPerComponent 8 "
     "/ImageMatrix [1 0 0 2 0 0] /MultipleDataSources true /DataSource [<0105> <0206> {<0307>} <0408>] >> image",
     "0 1 2 4 8 4 4 1 4", "0 1 0 1 0 1 0 1", "1 0 0 2 0 0", "1 0 0 1 0 0", "01020304 05060708", ""},
    {"12 bits", "3 1 12 [3 0 0 1 0 0] {<0123456789>} image", "0 3 1 1 12 1 1 5 5", "0 1", "3 0 0 1 0 0", "1 0 0 1 0 0",
     "0123456789", ""},
    {"16 bits, as pdftops passes them on",
     "/DeviceRGB setcolorspace << /ImageType 1 /Width 1 /Height 2 "
     "/BitsPerComponent 16 /ImageMatrix [1 0 0 2 0 0] /DataSource <0001ff0280ff 123456789abc> >> image",
     "0 1 2 3 16 3 1 6 6", "0 1 0 1 0 1", "1 0 0 2 0 0", "1 0 0 1 0 0", "0001ff0280ff 123456789abc", ""},
    {"2 bits, rows padded to bytes", "5 2 2 [5 0 0 2 0 0] {<e4c0 1b40>} image", "0 5 2 1 2 1 1 2 2", "0 1",
     "5 0 0 2 0 0", "1 0 0 1 0 0", "e4c0 1b40", ""},
    {"a rotated, translated and scaled CTM",
     "100 200 translate 90 rotate 50 60 scale 2 2 8 [2 0 0 -2 0 2] {<00ff ff00>} image", "0 2 2 1 8 1 1 2 2", "0 1",
     "2 0 0 -2 0 2", "0 50 -60 0 100 200", "00ff ff00", ""},
    {"concat and setmatrix at the image",
     "[1 0 0 -1 0 0] setmatrix [0 -1 1 0 5 5] concat 1 1 8 [1 0 0 1 0 0] {<80>} image", "0 1 1 1 8 1 1 1 1", "0 1",
     "1 0 0 1 0 0", "0 1 1 0 5 -5", "80", ""},
    {"imagemask, true: ones paint", "8 2 true [8 0 0 2 0 0] {<f00f>} imagemask", "2 8 2 1 1 1 1 1 1", "1 0",
     "8 0 0 2 0 0", "1 0 0 1 0 0", "f0 0f", ""},
    {"imagemask, false: zeros paint", "8 1 false [8 0 0 1 0 0] {<f0>} imagemask", "2 8 1 1 1 1 1 1 1", "0 1",
     "8 0 0 1 0 0", "1 0 0 1 0 0", "f0", ""},
    {"a CIE-based space: its range the default Decode",
     "[/CIEBasedABC << /RangeABC [0 1 -1 1 0 2] /MatrixABC [1 0 0 0 1 0 0 0 1] >>] setcolorspace "
     "<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <102030> >> image",
     "0 1 1 3 8 3 1 3 3", "0 1 -1 1 0 2", "1 0 0 1 0 0", "1 0 0 1 0 0", "102030", ""},
    // CIEBasedDEF and CIEBasedDEFG: the samples through the Table, and
    // delivered as the ABC components, 8 bits, RangeABC their Decode.
    {"CIEBasedDEF, an identity table",
     "[/CIEBasedDEF << /Table [2 2 2 [<000000 0000ff 00ff00 00ffff> <ff0000 ff00ff ffff00 ffffff>]] >>] "
     "setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 1 0 0] "
     "/DataSource <102030 ff8000> >> image",
     "0 2 1 3 8 3 1 6 6", "0 1 0 1 0 1", "2 0 0 1 0 0", "1 0 0 1 0 0", "102030ff8000", ""},
    {"CIEBasedDEF, a table that swaps D and F, RangeABC the Decode",
     "[/CIEBasedDEF << /RangeABC [0 2 0 1 0 1] /Table [2 2 2 [<000000 ff0000 00ff00 ffff00> "
     "<0000ff ff00ff 00ffff ffffff>]] >>] setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 "
     "/ImageMatrix [1 0 0 1 0 0] /DataSource <102030> >> image",
     "0 1 1 3 8 3 1 3 3", "0 2 0 1 0 1", "1 0 0 1 0 0", "1 0 0 1 0 0", "302010", ""},
    {"CIEBasedDEF, DecodeDEF, and the table interpolated between three entries along D",
     "[/CIEBasedDEF << /DecodeDEF [{} {1 exch sub} {}] /Table [3 2 2 [<000000 0000ff 00ff00 00ffff> "
     "<200000 2000ff 20ff00 20ffff> <ff0000 ff00ff ffff00 ffffff>]] >>] setcolorspace "
     "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 1 0 0] /DataSource <403020 c03020> "
     ">> image",
     "0 2 1 3 8 3 1 6 6", "0 1 0 1 0 1", "2 0 0 1 0 0", "1 0 0 1 0 0", "10cf2091cf20", ""},
    {"CIEBasedDEF, RangeHIJ: H clipped, and its range the table's",
     "[/CIEBasedDEF << /RangeHIJ [0 0.5 0 1 0 1] /Table [2 2 2 [<000000 0000ff 00ff00 00ffff> "
     "<ff0000 ff00ff ffff00 ffffff>]] >>] setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 "
     "/ImageMatrix [2 0 0 1 0 0] /DataSource <400000 c00000> >> image",
     "0 2 1 3 8 3 1 6 6", "0 1 0 1 0 1", "2 0 0 1 0 0", "1 0 0 1 0 0", "800000ff0000", ""},
    {"CIEBasedDEF, 16 bits from three sources",
     "[/CIEBasedDEF << /Table [2 2 2 [<000000 0000ff 00ff00 00ffff> <ff0000 ff00ff ffff00 ffffff>]] >>] "
     "setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 16 /ImageMatrix [1 0 0 1 0 0] "
     "/MultipleDataSources true /DataSource [<4000> <8000> <ffff>] >> image",
     "0 1 1 3 8 3 1 3 3", "0 1 0 1 0 1", "1 0 0 1 0 0", "1 0 0 1 0 0", "4080ff", ""},
    {"CIEBasedDEFG: four inputs to ABC",
     "[/CIEBasedDEFG << /Table [2 2 2 2 [[<000000 0000ff 000000 0000ff> <00ff00 00ffff 00ff00 00ffff>] "
     "[<ff0000 ff00ff ff0000 ff00ff> <ffff00 ffffff ffff00 ffffff>]]] >>] setcolorspace "
     "<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <10203040> >> "
     "image",
     "0 1 1 3 8 3 1 3 3", "0 1 0 1 0 1", "1 0 0 1 0 0", "1 0 0 1 0 0", "102040", ""},
    {"imagemask, the dictionary form with Decode [1 0]",
     "/DeviceRGB setcolorspace << /ImageType 1 /Width 9 /Height 1 /BitsPerComponent 1 /Decode [1 0] "
     "/ImageMatrix [9 0 0 1 0 0] /DataSource <ff80> >> imagemask",
     "2 9 1 1 1 1 1 2 2", "1 0", "9 0 0 1 0 0", "1 0 0 1 0 0", "ff80", ""},
};
// Makes a test of each row of the table, so a new producer's form needs only a new entry, not a
// new test body.
INSTANTIATE_TEST_SUITE_P(Producers, ImageTest, ::testing::ValuesIn(kImages));

// Masks say which samples paint; Indexed spaces come with their palette.
TEST_F(PsTest, MaskPolarityAndIndexedPalettes)
{
    // The boolean of the operand form and the Decode of the dictionary form end in the same flag:
    // true and [1 0] paint the ones, false and [0 1] paint the zeros.
    struct {
        const char *program;
        int paintsOnes;
    } masks[] = {
        {"1 1 true [1 0 0 1 0 0] {<80>} imagemask", 1},
        {"1 1 false [1 0 0 1 0 0] {<80>} imagemask", 0},
        {"<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 1 /Decode [0 1] /ImageMatrix [1 0 0 1 0 0] "
         "/DataSource <80> >> imagemask",
         0},
        {"<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 1 /Decode [1 0] /ImageMatrix [1 0 0 1 0 0] "
         "/DataSource <80> >> imagemask",
         1},
    };
    for (const auto &m : masks) {
        ImageRun r = RunImages(m.program);
        ASSERT_EQ(r.code, PS_OK) << m.program;
        ASSERT_EQ(r.seen.images.size(), 1u);
        // Only the flag tells the two polarities apart. The delivered bits are not inverted to
        // suit it, as the imagemask cases of kImages show: f0 arrives as f0 for true and for
        // false.
        EXPECT_EQ(r.seen.images[0].info.maskPaintsOnes, m.paintsOnes) << m.program;
        EXPECT_EQ(r.seen.images[0].info.op, PS_IMAGE_MASK);
    }
    // A mask sample either paints or does not, so a Decode of [0 0.5] has no meaning for it and is
    // refused.
    EXPECT_EQ(RunImages("<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 1 /Decode [0 0.5] "
                        "/ImageMatrix [1 0 0 1 0 0] /DataSource <80> >> imagemask")
                  .code,
              PS_E_RANGECHECK);
    // The third operand of imagemask is the polarity, a boolean; the bits per sample that image
    // takes there are the wrong type.
    EXPECT_EQ(RunImages("1 1 8 [1 0 0 1 0 0] {<80>} imagemask").code, PS_E_TYPECHECK);

    // A string lookup, 1 bit, the Decode given.
    ImageRun r = RunImages("[/Indexed /DeviceRGB 1 <ff0000 0000ff>] setcolorspace "
                           "<< /ImageType 1 /Width 8 /Height 1 /BitsPerComponent 1 /Decode [0 1] "
                           "/ImageMatrix [8 0 0 1 0 0] /DataSource <a5> >> image");
    ASSERT_EQ(r.code, PS_OK);
    ASSERT_EQ(r.seen.images.size(), 1u);
    // This reference points into r and is dead once r is assigned the next run. The second half of
    // the test therefore takes a new one, g.
    const PsImageInfo &i = r.seen.images[0].info;
    EXPECT_EQ(i.space, PS_CS_INDEXED);
    EXPECT_EQ(i.baseSpace, PS_CS_RGB);
    // The 1 in the colour space is the highest index, not the count, so there are 2 entries. With
    // an RGB base that makes the 6 palette bytes compared below.
    EXPECT_EQ(i.paletteEntries, 2u);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char *>(i.palette), 6)), "ff00000000ff");
    EXPECT_EQ(Rows(r.seen.images[0]), "a5");
    EXPECT_EQ(Numbers(i.decode, i.decodeCount), "0 1");

    // A procedure lookup into gray, 4 bits: the Decode defaults to the
    // index range.
    r = RunImages("[/Indexed /DeviceGray 3 {3 div}] setcolorspace "
                  "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 4 "
                  "/ImageMatrix [2 0 0 1 0 0] /DataSource <03> >> image count");
    ASSERT_EQ(r.code, PS_OK);
    ASSERT_EQ(r.seen.images.size(), 1u);
    const PsImageInfo &g = r.seen.images[0].info;
    EXPECT_EQ(g.baseSpace, PS_CS_GRAY);
    // The highest index is 3, so the procedure is run for 0, 1, 2 and 3 and gives 0, 1/3, 2/3 and
    // 1. As bytes these are 0, 85, 170 and 255, that is 00 55 aa ff.
    EXPECT_EQ(g.paletteEntries, 4u);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char *>(g.palette), 4)), "0055aaff");
    // The upper end follows from the sample width, 2^4 - 1 = 15, and not from the highest index of
    // the palette, which is 3.
    EXPECT_EQ(Numbers(g.decode, g.decodeCount), "0 15");
    // The program ends in count, so the 0 shows that building the palette and reading the image
    // left no operand behind.
    EXPECT_EQ(r.stack, "0");
    // A lookup that gives no number is the image's error.
    EXPECT_EQ(RunImages("[/Indexed /DeviceGray 1 {pop (x)}] setcolorspace << /ImageType 1 /Width 1 "
                        "/Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> image")
                  .code,
              PS_E_TYPECHECK);
}

// A masked image (ImageType 3) delivers the samples of its DataDict and,
// with each row, the mask row from the mask's own source, when the mask is
// of the image's size; the mask read as producers keep it, in a reusable
// stream read again from its start.
TEST_F(PsTest, MaskedImages)
{
    // Builds a masked image around a fixed DataDict, 4 by 2 with 8 bits a sample, and varies only
    // what concerns the mask. The 9 at the end is normally scanned as a token and lands on the
    // stack.
    auto masked = [](const std::string &interleave, const std::string &maskSize, const std::string &maskDecode,
                     const std::string &maskSource) {
        return "/DeviceGray setcolorspace << /ImageType 3 /InterleaveType " + interleave +
               " /DataDict << /ImageType 1 /Width 4 /Height 2 /BitsPerComponent 8 /ImageMatrix [4 0 0 -2 0 2] "
               "/DataSource <0102030405060708> >> /MaskDict << /ImageType 1 " +
               maskSize + " /BitsPerComponent 1 " + maskDecode + " /ImageMatrix [4 0 0 -2 0 2] /DataSource " +
               maskSource + " >> >> image 9";
    };
    // The size of the image in the DataDict. Only a mask of this size is delivered along with the
    // rows; four 1-bit samples make a mask row of 1 byte.
    const std::string size = "/Width 4 /Height 2";
    struct {
        std::string program;
        int code;
        const char *masks; // the mask rows, in hexadecimal
        uint32_t maskBytes;
        // With the default Decode a one in the mask hides the pixel; [1 0] turns that round. The
        // mask bytes stay as they are in the source, so both cases expect "a0 50".
        int hidesOnes;
        // Given a default because the 9 survives in all cases but the one whose mask is read from
        // the current file, which uses it up as data.
        const char *stack = "9";
    } cases[] = {
        {masked("3", size, "", "<a050>"), PS_OK, "a0 50", 1, 1},
        {masked("3", size, "/Decode [1 0]", "<a050>"), PS_OK, "a0 50", 1, 0},
        {"currentfile /ASCIIHexDecode filter /ReusableStreamDecode filter\na050>\n"
         "/m exch def m read pop pop m resetfile " +
             masked("3", size, "", "m"),
         PS_OK, "a0 50", 1, 1},
        // A mask whose data ends early: zeros.
        {masked("3", size, "", "<a0>"), PS_OK, "a0 a0", 1, 1},
        // From the current file, behind the operator: the 9 and the line
        // end behind it are the mask.
        {masked("3", size, "", "currentfile") + "\n", PS_OK, "39 0a", 1, 1, ""},
        // Of another size: the image alone, the mask's source not read.
        {masked("3", "/Width 8 /Height 4", "", "{1 0 div}"), PS_OK, "", 0, 0},
        {masked("1", size, "", "<a050>"), PS_E_RANGECHECK, "", 0, 0},
        {masked("3", size, "/Decode [0 0.5]", "<a050>"), PS_E_RANGECHECK, "", 0, 0},
        {"<< /ImageType 3 /InterleaveType 3 /DataDict 5 >> image", PS_E_TYPECHECK, "", 0, 0},
        {"<< /ImageType 3 /InterleaveType 3 >> image", PS_E_UNDEFINED, "", 0, 0},
    };
    for (const auto &c : cases) {
        ImageRun r = RunImages(c.program);
        ASSERT_EQ(r.code, c.code) << c.program << ": " << PsResultName(r.code);
        // A refused image has no rows or description to compare; its code is all there is to
        // check.
        if (c.code != PS_OK) continue;
        ASSERT_EQ(r.seen.images.size(), 1u) << c.program;
        const Seen &s = r.seen.images[0];
        // The same for all cases, as the DataDict never changes: whatever is done with the mask
        // must not disturb the samples.
        EXPECT_EQ(Rows(s), "01020304 05060708") << c.program;
        std::string masks;
        for (const std::string &m : s.masks) masks += (masks.empty() ? "" : " ") + Hex(m);
        EXPECT_EQ(masks, c.masks) << c.program;
        // A mask that is not delivered has maskBytes 0 as well as no mask rows, so a client can
        // tell from the description alone.
        EXPECT_EQ(s.info.maskBytes, c.maskBytes) << c.program;
        EXPECT_EQ(s.info.maskHidesOnes, c.hidesOnes) << c.program;
        EXPECT_EQ(r.stack, c.stack) << c.program;
    }
}

// A mask interleaved with the samples in the DataDict's source comes out of
// them as the mask row of each image row: a sample before each pixel's
// components, of their bits, any value but 0 a one (InterleaveType 1); or
// rows before the image rows they go with, the mask as tall as the image
// or a multiple or a fraction of it, the first of several kept
// (InterleaveType 2).
TEST_F(PsTest, InterleavedMasks)
{
    // Here the MaskDict has no DataSource, since the mask's bits come out of the DataDict's
    // source. The colour space is the first text of the program, so a case can put definitions in
    // front of it, as the one that counts its calls with n does.
    auto masked = [](const std::string &interleave, const std::string &space, const std::string &data,
                     const std::string &mask) {
        return space + " setcolorspace << /ImageType 3 /InterleaveType " + interleave + " /DataDict << /ImageType 1 " +
               data + " /ImageMatrix [4 0 0 -2 0 2] >> /MaskDict << /ImageType 1 " + mask +
               " /ImageMatrix [4 0 0 -2 0 2] >> >> image 9";
    };
    // For InterleaveType 1, <ff01 0002 8003 ff04> is split into pairs of mask sample and gray
    // sample. The first row has the mask samples ff and 00, giving the bits 1 0, packed from the
    // high end as 80, and the gray row 0102. The second has 80 and ff, both not 0, giving c0 and
    // 0304. The mask row is thus always 1 bit a pixel, even where the mask samples are 8 or 16
    // bits wide.
    struct {
        std::string program;
        int code;
        const char *rows, *masks;
        int hidesOnes;
    } cases[] = {
        {masked("1", "/DeviceGray", "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource <ff01 0002 8003 ff04>",
                "/Width 2 /Height 2 /BitsPerComponent 8"),
         PS_OK, "0102 0304", "80 c0", 1},
        {masked("1", "/DeviceRGB", "/Width 2 /Height 1 /BitsPerComponent 4 /DataSource <f123 0456>",
                "/Width 2 /Height 1 /BitsPerComponent 4 /Decode [1 0]"),
         PS_OK, "123456", "80", 0},
        {masked("1", "/DeviceRGB", "/Width 1 /Height 1 /BitsPerComponent 16 /DataSource <0001 1234 5678 9abc>",
                "/Width 1 /Height 1 /BitsPerComponent 16"),
         PS_OK, "123456789abc", "80", 1},
        {masked("2", "/DeviceGray", "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource <40 0102 80 0304>",
                "/Width 2 /Height 2 /BitsPerComponent 1"),
         PS_OK, "0102 0304", "40 80", 1},
        // The mask half as tall: one mask row for two image rows.
        {masked("2", "/DeviceGray", "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource <c0 0102 0304>",
                "/Width 2 /Height 1 /BitsPerComponent 1"),
         PS_OK, "0102 0304", "c0 c0", 1},
        // Twice as tall: two mask rows before each image row.
        {masked("2", "/DeviceGray", "/Width 2 /Height 1 /BitsPerComponent 8 /DataSource <40 ff 0102>",
                "/Width 2 /Height 2 /BitsPerComponent 1"),
         PS_OK, "0102", "40", 1},
        // The data ends early: the rest zeros.
        {masked("1", "/n 0 def /DeviceGray",
                "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource {n 1 add /n 1 index def 1 eq "
                "{<ff01000280>} {()} ifelse}",
                "/Width 2 /Height 2 /BitsPerComponent 8"),
         PS_OK, "0102 0000", "80 80", 1},
        {masked("1", "/DeviceGray", "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource <00>",
                "/Width 2 /Height 2 /BitsPerComponent 1"),
         PS_E_RANGECHECK, "", "", 0},
        {masked("1", "/DeviceGray", "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource <00>",
                "/Width 3 /Height 2 /BitsPerComponent 8"),
         PS_E_RANGECHECK, "", "", 0},
        {masked("2", "/DeviceGray", "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource <00>",
                "/Width 2 /Height 3 /BitsPerComponent 1"),
         PS_E_RANGECHECK, "", "", 0},
        {masked("2", "/DeviceGray", "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource <00>",
                "/Width 2 /Height 2 /BitsPerComponent 8"),
         PS_E_RANGECHECK, "", "", 0},
        {masked("1", "/DeviceRGB",
                "/Width 1 /Height 1 /BitsPerComponent 8 /MultipleDataSources true /DataSource [<00> <00> <00>]",
                "/Width 1 /Height 1 /BitsPerComponent 8"),
         PS_E_RANGECHECK, "", "", 0},
        {masked("4", "/DeviceGray", "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource <00>",
                "/Width 2 /Height 2 /BitsPerComponent 8"),
         PS_E_RANGECHECK, "", "", 0},
        {masked("2", "/DeviceGray", "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource <00>", "/Width 2"),
         PS_E_UNDEFINED, "", "", 0},
    };
    for (const auto &c : cases) {
        // Both settings of gcStress have to agree here too, as in ImageTest.
        for (int stress = 0; stress < 2; ++stress) {
            PsConfig config = PsKernelConfig();
            config.gcStress = stress;
            ImageRun r = RunImages(c.program, kPullAll, config);
            ASSERT_EQ(r.code, c.code) << c.program << ": " << PsResultName(r.code);
            if (c.code != PS_OK) continue;
            ASSERT_EQ(r.seen.images.size(), 1u) << c.program;
            const Seen &s = r.seen.images[0];
            EXPECT_EQ(Rows(s), c.rows) << c.program;
            // Joined in the same way as Rows joins the image rows, so that masks and rows can be
            // compared side by side.
            std::string masks;
            for (const std::string &m : s.masks) masks += (masks.empty() ? "" : " ") + Hex(m);
            EXPECT_EQ(masks, c.masks) << c.program;
            EXPECT_EQ(s.info.maskHidesOnes, c.hidesOnes) << c.program;
            EXPECT_EQ(r.stack, "9") << c.program;
        }
    }
    // A client that reads no row: the data is read past all the same, the
    // mask's bytes with it.
    ImageRun r = RunImages(masked("2", "/DeviceGray",
                                  "/Width 2 /Height 2 /BitsPerComponent 8 /DataSource "
                                  "currentfile",
                                  "/Width 2 /Height 2 /BitsPerComponent 1") +
                               "\nxyzx 7",
                           kPullNone);
    ASSERT_EQ(r.code, PS_OK) << PsResultName(r.code);
    // The source starts right behind "image ", so the 9 is data this time. Two rows of 1 mask byte
    // and 2 samples are 6 bytes: the 9, the line end and xyzx. Only then is the 7 scanned. Were
    // the mask bytes left out of the count, reading would stop 2 bytes early and "zx" would be
    // taken for a name.
    EXPECT_EQ(r.stack, "7");
}

// An imagemask that a glyph's procedure runs (one that called
// setcachedevice or setcharwidth, as BuildChar and BuildGlyph do) paints a
// glyph: the client does not hear of it, its data is read, and it is not
// the first raster. Outside such a procedure an imagemask is a raster.
TEST_F(PsTest, GlyphBitmapsAreNoRasters)
{
    // Starts with a space so that it can be put directly behind any other token.
    const std::string mask = " 8 1 true [8 0 0 1 0 0] {<81>} imagemask";
    // The cases turn on whether a procedure that has called one of the width operators is still
    // running when imagemask is reached. It may be further down the call chain, but once it has
    // returned, or was left through stop, an imagemask is an ordinary raster again.
    struct {
        std::string program;
        size_t images;
    } cases[] = {
        {"/g {8 0 0 0 8 1 setcachedevice" + mask + "} def g", 0},
        {"/g {8 0 setcharwidth" + mask + " 5 pop} def g", 0},
        {"/g {8 0 0 0 8 1 0 0 0 0 setcachedevice2" + mask + "} def g", 0},
        // through the procedures it calls, first or last
        {"/m {" + mask + "} def /g {8 0 setcharwidth m 1 pop} def g", 0},
        {"/m {" + mask + "} def /g {8 0 setcharwidth m} def g", 0},
        {"/g {8 0 setcharwidth true {" + mask + "} if} def g", 0},
        // once it has returned, whatever the stack's slots hold
        {"/g {8 0 setcharwidth 1 pop} def g" + mask, 1},
        {"/g {8 0 setcharwidth} def g" + mask, 1},
        {"8 0 setcharwidth" + mask, 1},
        {"/g {8 0 setcharwidth {stop} stopped pop} def g" + mask, 1},
        // image is not a glyph's bitmap
        {"/g {8 0 setcharwidth 1 1 8 [1 0 0 1 0 0] {<80>} image} def g", 1},
    };
    for (const auto &c : cases) {
        // The 42 behind the program shows that the mask's data was used up and that the program
        // went on, whether or not the client heard of the image.
        ImageRun r = RunImages(c.program + " 42");
        // A glyph's bitmap does not count as a raster, so a program with nothing else ends as one
        // that painted none.
        EXPECT_EQ(r.code, c.images ? PS_OK : PS_E_NO_RASTER) << c.program << ": " << PsResultName(r.code);
        EXPECT_EQ(r.seen.images.size(), c.images) << c.program;
        EXPECT_EQ(r.stack, "42") << c.program;
    }
}

// The client decides: stop at the first raster (its description kept, no
// sample read), pull every row and stop, or pull none and let the program
// go on behind its data.
TEST_F(PsTest, TheClientStopsOrGoesOn)
{
    // Three images with three kinds of source: a procedure that counts its calls in n, one raw
    // byte of the current file, and hexadecimal rows read by a procedure. If the data of the
    // second or third were not read past, Z or 1122 would be scanned as program text.
    const std::string program = "/n 0 def /c {/n n 1 add def <0102>} def\n"
                                "2 1 8 [2 0 0 1 0 0] {c} image\n"
                                "1 1 8 [1 0 0 1 0 0] currentfile image\nZ\n"
                                "/readstring {currentfile exch readhexstring pop} def\n"
                                "2 2 8 [2 0 0 2 0 0] {2 string readstring} image\n1122\n3344\n n 42";

    // Set up by hand and not through RunImages, because PsFirstImage and PsImageCount have to be
    // asked while the interpreter is still open.
    PsConfig config = PsKernelConfig();
    Collector seen;
    seen.mode = kStopFirst;
    PsImageClient client{&seen, Collect};
    config.imageClient = &client;
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    PsImageInfo first;
    // Before any raster the answer is 0, and first holds nothing to rely on; it is read only after
    // the call below has returned 1.
    EXPECT_EQ(PsFirstImage(ps, &first), 0);
    // The client's own return value comes back as the result of the run, which is how a caller
    // tells a wanted stop from an error.
    EXPECT_EQ(PsRunBytes(ps, program.data(), uint32_t(program.size())), PS_IMAGE_STOP);
    ASSERT_EQ(PsFirstImage(ps, &first), 1);
    EXPECT_EQ(first.width, 2u);
    EXPECT_EQ(first.height, 1u);
    EXPECT_EQ(PsImageCount(ps), 1u);
    // The data procedure never ran.
    const char ask[] = "n";
    // The interpreter can be used again after a stop. Asking it for n gives 0, so the count in the
    // data procedure was never raised. The size leaves out the terminating null, which is not part
    // of the program.
    EXPECT_EQ(PsRunBytes(ps, ask, sizeof ask - 1), PS_OK);
    char text[64];
    PsFormatStack(ps, text, sizeof text);
    EXPECT_STREQ(text, "0");
    PsClose(ps);

    // The row is delivered before the stop takes hold, and the second image is never reached.
    ImageRun all = RunImages(program, kPullAllThenStop);
    EXPECT_EQ(all.code, PS_IMAGE_STOP);
    ASSERT_EQ(all.seen.images.size(), 1u);
    EXPECT_EQ(Rows(all.seen.images[0]), "0102");

    // The client pulls nothing, yet n ends as 1 and all three images are seen: the interpreter
    // reads the rows left over itself, calling the procedure as it would have for the client. One
    // call is enough, as its 2 bytes fill the only row.
    ImageRun none = RunImages(program, kPullNone);
    EXPECT_EQ(none.code, PS_OK);
    ASSERT_EQ(none.seen.images.size(), 3u);
    EXPECT_EQ(none.stack, "1 42");
    ImageRun each = RunImages(program, kPullAll);
    EXPECT_EQ(each.code, PS_OK);
    ASSERT_EQ(each.seen.images.size(), 3u);
    // 5a is the letter Z, read from the current file just behind the line end that follows image.
    EXPECT_EQ(Rows(each.seen.images[1]), "5a");
    EXPECT_EQ(Rows(each.seen.images[2]), "1122 3344");
    EXPECT_EQ(each.stack, "1 42");
    // Without a client the rasters are read and dropped, and the run ends
    // as any other.
    EXPECT_EQ(RunProgram(program).stack, "1 42");
}

TEST_F(PsTest, AProgramThatPaintsNoRasterSaysSo)
{
    // Strokes a line and shows a glyph, so the page has marks on it but no image operator ever
    // runs.
    const char *vector = "newpath 0 0 moveto 100 100 lineto stroke /Helvetica findfont 10 scalefont "
                         "setfont (x) show showpage";
    EXPECT_EQ(RunImages(vector).code, PS_E_NO_RASTER);
    EXPECT_STREQ(PsResultName(PS_E_NO_RASTER), "paints no raster image");
    // Painting no raster is an error only for a run that has an image client; without one the same
    // program ends normally.
    EXPECT_EQ(RunProgram(vector).code, PS_OK);
    // An image that failed is no raster painted either.
    EXPECT_EQ(RunImages("{0 1 8 [1 0 0 1 0 0] {<00>} image} stopped").code, PS_E_NO_RASTER);
}

// Hostile data sources and sizes: each ends with a code within its budget,
// every block given back.
struct HostileImage {
    const char *what;
    const char *program;
    // The code has to be the same for a client that pulls each row and for one that pulls none,
    // since unread rows are fetched from the source anyway.
    int code;
    // Compared with the rows that were recorded, so for a case that ends before a row is delivered
    // the value has no effect. A negative value means that rows differ and none is checked.
    int rowResult; // what every row read returned, when the run got that far
};

void PrintTo(const HostileImage &c, std::ostream *os) { *os << c.what; }

class HostileImageTest : public PsTest, public ::testing::WithParamInterface<HostileImage> {};

TEST_P(HostileImageTest, EndsWithACode)
{
    const HostileImage &c = GetParam();
    // With kPullNone the bad source is met while the interpreter skips the data, with kPullAll
    // inside the client's own row read. Both ways have to end alike.
    for (Mode mode : {kPullAll, kPullNone}) {
        PsConfig config = PsKernelConfig();
        // Small limits, 2,000,000 operations and 4 MiB, so that sources without an end reach them
        // quickly: the looping procedure runs out of operations, the one that keeps allocating
        // runs out of memory.
        config.operations = 2000000;
        config.memory = 4 << 20;
        ImageRun r = RunImages(c.program, mode, config);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << PsResultName(r.code);
        for (const Seen &s : r.seen.images) {
            if (c.rowResult < 0) continue; // some rows whole, some short
            for (int result : s.results) EXPECT_EQ(result, c.rowResult) << c.what;
            for (const std::string &row : s.rows) {
                // When no data came at all, the row has to be all zeros, not what the buffer held
                // before.
                if (c.rowResult == 0) {
                    EXPECT_EQ(row, std::string(row.size(), '\0')) << c.what;
                }
            }
        }
    }
}

// Sizes lie right at the limits: 1048576 is accepted as width and height, 1048577 is a limitcheck.
// The image of 1048576 by 1048576 from a plain string runs no procedure, yet ends with
// PS_E_BUDGET, so reading samples costs operations as well. An error caught by stopped leaves a
// program without a raster, hence PS_E_NO_RASTER there.
const HostileImage kHostile[] = {
    {"empty strings forever", "100 100 8 [100 0 0 100 0 0] {()} image", PS_OK, 0},
    {"a string, then empty ones", "/k 0 def 2 3 8 [2 0 0 3 0 0] {k 0 eq {/k 1 def (ab)} {()} ifelse} image", PS_OK, -1},
    {"a data procedure that loops", "10 10 8 [10 0 0 10 0 0] {{} loop} image", PS_E_BUDGET, 1},
    {"a data procedure that recurses", "/p {p} def 10 10 8 [10 0 0 10 0 0] {p} image", PS_E_BUDGET, 1},
    {"a data procedure that piles up operands", "1000 1000 8 [1000 0 0 1000 0 0] {1 (x)} image", PS_E_STACKOVERFLOW, 1},
    {"a data procedure whose string doubles",
     "/s (x) def 1000000 1000 8 [1 0 0 1 0 0] {/s s length 2 mul string def s} image", PS_E_LIMITCHECK, 1},
    {"a data procedure that allocates without end",
     "/a [] def 1000000 1000 8 [1 0 0 1 0 0] {/a [a 60000 string] def (x)} image", PS_E_VMERROR, 1},
    {"a data procedure that gives no string", "1 1 8 [1 0 0 1 0 0] {5} image", PS_E_TYPECHECK, 1},
    {"a data procedure that gives nothing", "1 1 8 [1 0 0 1 0 0] {clear} image", PS_E_STACKUNDERFLOW, 1},
    {"an image inside a data procedure", "1 1 8 [1 0 0 1 0 0] {1 1 8 [1 0 0 1 0 0] {(x)} image (y)} image",
     PS_E_LIMITCHECK, 1},
    {"a huge image from a long string", "1048576 1048576 8 [1 0 0 1 0 0] 65535 string image", PS_E_BUDGET, 1},
    {"a huge CMYK image from four procedures",
     "/s 65535 string def 1048576 1048576 8 [1 0 0 1 0 0] {s} {s} {s} {s} true 4 colorimage", PS_E_BUDGET, 1},
    {"too wide", "1048577 1 8 [1 0 0 1 0 0] {(x)} image", PS_E_LIMITCHECK, 1},
    {"too high, caught", "{1 1048577 8 [1 0 0 1 0 0] {(x)} image} stopped", PS_E_NO_RASTER, 1},
    {"no rows", "1 0 8 [1 0 0 1 0 0] {(x)} image", PS_E_RANGECHECK, 1},
    {"a negative width", "-1 1 8 [1 0 0 1 0 0] {(x)} image", PS_E_RANGECHECK, 1},
    {"3 bits", "1 1 3 [1 0 0 1 0 0] {(x)} image", PS_E_RANGECHECK, 1},
    {"16 bits of an Indexed space",
     "[/Indexed /DeviceGray 1 <00ff>] setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 16 "
     "/ImageMatrix [1 0 0 1 0 0] /DataSource (xx) >> image",
     PS_E_RANGECHECK, 1},
    {"32 bits", "1 1 32 [1 0 0 1 0 0] {(x)} image", PS_E_RANGECHECK, 1},
    {"2 components", "1 1 8 [1 0 0 1 0 0] {(x)} {(x)} true 2 colorimage", PS_E_RANGECHECK, 1},
    {"a matrix of five", "1 1 8 [1 0 0 1 0] {(x)} image", PS_E_RANGECHECK, 1},
    {"a number for a source", "1 1 8 [1 0 0 1 0 0] 5 image", PS_E_TYPECHECK, 1},
    {"ImageType 4", "<< /ImageType 4 >> image", PS_E_RANGECHECK, 1},
    {"no DataSource", "<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] >> image",
     PS_E_UNDEFINED, 1},
    {"too few sources",
     "/DeviceRGB setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 "
     "/ImageMatrix [1 0 0 1 0 0] /MultipleDataSources true /DataSource [(a) (b)] >> image",
     PS_E_RANGECHECK, 1},
    {"the current file ends early", "4 4 8 [4 0 0 4 0 0] currentfile image\nabc", PS_OK, -1},
    {"an exit in a data procedure", "{10 10 8 [1 0 0 1 0 0] {exit} image} loop", PS_E_INVALIDEXIT, 1},
};
// Each entry becomes a test of its own and opens a new interpreter for each mode, so one case
// cannot use up the budget of another.
INSTANTIATE_TEST_SUITE_P(Images, HostileImageTest, ::testing::ValuesIn(kHostile));

// A few rows then the end of the data: rows that came are whole, the rest
// are short and zero-filled.
TEST_F(PsTest, DataThatEndsEarlyGivesShortRows)
{
    ImageRun r = RunImages("/k 0 def 2 3 8 [2 0 0 3 0 0] {k 0 eq {/k 1 def (abc)} {()} ifelse} image");
    ASSERT_EQ(r.code, PS_OK);
    ASSERT_EQ(r.seen.images.size(), 1u);
    const Seen &s = r.seen.images[0];
    // The procedure gives abc and then empty strings, which end the data. With 2 bytes a row, ab
    // fills the first; c starts the second, which is short and padded to 6300; the third gets
    // nothing.
    EXPECT_EQ(s.results, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(Rows(s), "6162 6300 0000");
    // The same for a file source: 6 bytes for two rows of 4 give one whole row and one with ef and
    // two zeros.
    r = RunImages("4 2 8 [4 0 0 2 0 0] currentfile image\nabcdef");
    ASSERT_EQ(r.seen.images.size(), 1u);
    EXPECT_EQ(r.seen.images[0].results, (std::vector<int>{1, 0}));
    EXPECT_EQ(Rows(r.seen.images[0]), "61626364 65660000");
}

// Every kernel allocation of two image programs fails in turn: each run
// ends with its result or VMerror and gives back every block.
TEST_F(PsTest, ImageAllocationFailureSweep)
{
    // Chosen so that many kinds of allocation come up: strings made in data procedures, a palette
    // built by a procedure, several sources at once, and filters on the current file and on a
    // string.
    const char *programs[] = {
        "/picstr 2 string def 2 2 8 [2 0 0 -2 0 2] {currentfile picstr readhexstring pop} image\n"
        "0102\n0304\n 10 10 translate [/Indexed /DeviceRGB 1 {pop 1 0 0}] setcolorspace "
        "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 1 0 0] "
        "/DataSource {2 string} >> image",
        "/r 0 def 2 2 8 [2 0 0 2 0 0] {(ab) 100 string pop} {/r r 1 add def <cdcd>} {<ef>} true 3 colorimage "
        "8 1 true [8 0 0 1 0 0] {<0f>} imagemask",
        "2 1 8 [2 0 0 1 0 0] {currentfile /ASCII85Decode filter /FlateDecode filter image} exec\n"
        "GhPea8kt$_h6`]jP#MEHU'B$~>\n 3 4 8 [3 0 0 4 0 0] (ab) /ASCIIHexDecode filter image",
    };
    // gcStress stays on in the first run and in those with a fault, so that their allocations can
    // be counted against each other.
    PsConfig stress = PsKernelConfig();
    stress.gcStress = 1;
    for (const char *program : programs) {
        // Starts the count anew, so that it covers just the run below, from PsOpen to PsClose.
        kernFaultReset();
        ImageRun expected = RunImages(program, kPullAll, stress);
        ASSERT_EQ(expected.code, PS_OK) << program;
        int32_t allocations = kernFaultCalls(KERN_FAULT_ALLOC);
        // Has no end condition: the loop is left when the armed fault is no longer reached. If the
        // clean run made 40 allocations, faults 1 to 40 strike and the 41st try ends it.
        for (int n = 1;; ++n) {
            // Taken before the run and compared after it, so a block that was live already is not
            // counted as lost.
            int32_t live = kernLiveBlocks();
            kernFaultReset();
            ASSERT_EQ(kernFaultArm(KERN_FAULT_ALLOC, n), 1);
            ImageRun r = RunImages(program, kPullAll, stress);
            // Has to be read before the reset below clears the count. Fewer than n calls mean that
            // the fault was never met.
            bool struck = kernFaultCalls(KERN_FAULT_ALLOC) >= n;
            // Done before the checks, so that an ASSERT that leaves the test does not leave a
            // fault armed for the next one.
            kernFaultReset();
            EXPECT_EQ(kernLiveBlocks(), live) << program << " failing allocation " << n;
            // A run that met no fault must equal the clean one, rows included; this also shows
            // that the failed runs before it left no lasting effect.
            if (!struck) {
                EXPECT_EQ(r.code, PS_OK);
                ASSERT_EQ(r.seen.images.size(), expected.seen.images.size());
                for (size_t i = 0; i < r.seen.images.size(); ++i) {
                    EXPECT_EQ(Rows(r.seen.images[i]), Rows(expected.seen.images[i]));
                }
                // Holds only if the number of allocations is the same from run to run, which means
                // that no allocation was passed over by the sweep.
                EXPECT_EQ(n, allocations + 1) << program;
                break;
            }
            // PS_OK is accepted as well, as a run may get by without the block it was refused.
            EXPECT_TRUE(r.code == PS_OK || r.code == PS_E_VMERROR)
                << program << " failing allocation " << n << ": " << PsResultName(r.code);
            // Stops the sweep if the count never settles, for the loop has no other bound.
            ASSERT_LT(n, 10000);
        }
    }
}

// Real pnmtops output: its first raster described as the PNM is, and its
// rows the PNM's samples (a bitmap's inverted, since PBM's 1 is black).
class PnmtopsTest : public PsTest {
protected:
    void SetUp() override
    {
        PsTest::SetUp();
        // Without the tool there is nothing to compare with, so the test is skipped and not
        // failed.
        if (std::system("pnmtops -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "pnmtops is not installed";
        // The fixture's address keeps the file names of fixtures that live at the same time in one
        // process apart.
        base = (std::filesystem::temp_directory_path() /
                ("pscript-pnm-" + std::to_string(reinterpret_cast<uintptr_t>(this))))
                   .string();
    }
    void TearDown() override
    {
        std::filesystem::remove(base + ".pnm");
        std::filesystem::remove(base + ".ps");
        PsTest::TearDown();
    }
    // Writes the PNM, has pnmtops turn it into PostScript and returns that. An empty string stands
    // for a failed command, so callers check for it before they run the result.
    std::string Convert(const std::string &pnm, const char *options)
    {
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the command below reads it.
        std::ofstream(base + ".pnm", std::ios::binary) << pnm;
        std::string command = std::string("pnmtops ") + options + " " + base + ".pnm >" + base + ".ps 2>/dev/null";
        if (std::system(command.c_str()) != 0) return "";
        std::ifstream in(base + ".ps", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string base;
};

// Made-up samples that depend only on the seed, so a failure can be repeated. The arithmetic is on
// unsigned values, where overflow wraps by definition.
std::string Samples(int w, int h, int channels, unsigned seed)
{
    std::string s;
    for (int i = 0; i < w * h * channels; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after a short period.
        s += char(seed >> 16);
    }
    return s;
}

TEST_F(PnmtopsTest, RastersMatchTheirPnm)
{
    // -noturn keeps pnmtops from rotating a picture to fit the page; a rotated one would have
    // other dimensions and rows than the PNM. The last field is the chain of filters the
    // description should name, outermost encoding first, and empty where the samples are plain
    // hexadecimal.
    struct {
        int w, h, channels;
        const char *magic;
        const char *options;
        const char *filters;
    } cases[] = {
        {37, 23, 1, "P5", "-noturn", ""},
        {64, 50, 1, "P5", "-noturn -nocenter", ""},
        {19, 31, 3, "P6", "-noturn", ""},
        {300, 7, 3, "P6", "-noturn", ""},
        {37, 23, 1, "P5", "-noturn -psfilter -ascii85 -flate", "ASCII85+Flate"},
        {200, 150, 1, "P5", "-noturn -psfilter -flate", "ASCIIHex+Flate"},
        {37, 23, 1, "P5", "-noturn -psfilter -rle", "ASCIIHex+RunLength"},
        {41, 29, 3, "P6", "-noturn -psfilter -ascii85 -rle", "ASCII85+RunLength"},
        {120, 90, 3, "P6", "-noturn -psfilter -ascii85 -flate", "ASCII85+Flate"},
        {16, 16, 1, "P5", "-noturn -psfilter -ascii85", "ASCII85"},
    };
    for (const auto &c : cases) {
        std::string samples = Samples(c.w, c.h, c.channels, unsigned(c.w * 7 + c.h));
        // The maximum value of 255 makes each sample one byte, so the samples follow the header
        // just as they are compared later.
        std::string pnm =
            std::string(c.magic) + "\n" + std::to_string(c.w) + " " + std::to_string(c.h) + "\n255\n" + samples;
        std::string ps = Convert(pnm, c.options);
        ASSERT_FALSE(ps.empty()) << c.magic;
        ImageRun r = RunImages(ps);
        ASSERT_EQ(r.code, PS_OK) << c.magic << " " << c.w << "x" << c.h;
        ASSERT_EQ(r.seen.images.size(), 1u);
        const Seen &s = r.seen.images[0];
        EXPECT_EQ(s.info.width, uint32_t(c.w));
        EXPECT_EQ(s.info.height, uint32_t(c.h));
        EXPECT_EQ(s.info.bits, 8u);
        EXPECT_EQ(s.info.components, uint32_t(c.channels));
        EXPECT_STREQ(s.info.filters, c.filters) << c.options;
        // Checked first because the loop below indexes rows by y.
        ASSERT_EQ(s.rows.size(), size_t(c.h));
        for (int y = 0; y < c.h; ++y) {
            std::string want;
            if (c.channels == 1) {
                want = samples.substr(size_t(y * c.w), size_t(c.w));
            } else if (s.info.sources == 3) { // a plane per component
                // The PNM has its pixels as r0 g0 b0 r1 g1 b1, while a row from three sources is
                // one plane after the other: r0 r1 g0 g1 b0 b1. The picture is therefore picked
                // apart by component k before it is compared.
                for (int k = 0; k < 3; ++k) {
                    for (int x = 0; x < c.w; ++x) want += samples[size_t((y * c.w + x) * 3 + k)];
                }
            } else {
                want = samples.substr(size_t(y * c.w * 3), size_t(c.w * 3));
            }
            // An ASSERT, so the first wrong row ends the test and the remaining ones do not flood
            // the output.
            ASSERT_EQ(Hex(s.rows[size_t(y)]), Hex(want)) << c.magic << " row " << y;
        }
    }
    // A bitmap: 1 bit, inverted, the padding bits clear.
    int w = 13, h = 5;
    // 13 pixels take 2 bytes a row, the last 3 bits being padding.
    std::string bits;
    for (int y = 0; y < h; ++y) {
        std::string row = Samples(2, 1, 1, unsigned(y + 1));
        // Keeps the upper 5 bits, the pixels 8 to 12, and clears the padding.
        row[1] = char(row[1] & 0xF8);
        bits += row;
    }
    std::string ps = Convert("P4\n13 5\n" + bits, "-noturn");
    ASSERT_FALSE(ps.empty());
    ImageRun r = RunImages(ps);
    ASSERT_EQ(r.code, PS_OK);
    ASSERT_EQ(r.seen.images.size(), 1u);
    const Seen &s = r.seen.images[0];
    EXPECT_EQ(s.info.bits, 1u);
    EXPECT_EQ(s.info.width, uint32_t(w));
    ASSERT_EQ(s.rows.size(), size_t(h));
    for (int y = 0; y < h; ++y) {
        std::string want = bits.substr(size_t(y * 2), 2);
        want[0] = char(~want[0]);
        // Inverting turns the cleared padding into ones, so it is masked off again: a second byte
        // of 0xA8 becomes 0x57 and then 0x50.
        want[1] = char(~want[1] & 0xF8);
        EXPECT_EQ(Hex(s.rows[size_t(y)]), Hex(want)) << "row " << y;
    }
}

} // namespace

namespace {

// A data section counted in bytes: what an image leaves of it is data, and
// is stepped over rather than scanned; a section counted in lines, or one
// the image did not read from, changes nothing.
TEST_F(PsTest, CountedDataSectionsAreSteppedOver)
{
    // The image takes two bytes, A and B. The rest, a lone parenthesis and braces, cannot be
    // scanned as a program, so the run succeeds only if it is stepped over.
    const std::string body = "1 2 8 [1 0 0 2 0 0] currentfile image\nAB)}{";
    for (const char *comment : {"%%BeginBinary: ", "%%BeginData: "}) {
        // The count runs from the line behind the comment to the end of body, so it includes the
        // image line itself and not just the samples. Character 7, the first behind "%%Begin",
        // tells the two comments apart; BeginData is also given the type and unit of its count.
        std::string program = std::string(comment) + std::to_string(body.size()) +
                              (comment[7] == 'D' ? " Binary Bytes" : "") + "\n" + body + "\n%%EndBinary\n7";
        ImageRun r = RunImages(program);
        EXPECT_EQ(r.code, PS_OK) << comment << ": " << PsResultName(r.code);
        ASSERT_EQ(r.seen.images.size(), 1u);
        EXPECT_EQ(Rows(r.seen.images[0]), "41 42");
        EXPECT_EQ(r.stack, "7");
        // Without the count the rest is scanned as text.
        EXPECT_EQ(RunImages(body + "\n7").code, PS_E_SYNTAXERROR);
    }
    // The 2 counts lines and not bytes. Were it taken for bytes, it would say nothing useful about
    // where the data ends; the program is scanned as usual and reaches the 8.
    ImageRun r = RunImages("%%BeginData: 2 Hex Lines\n1 1 8 [1 0 0 1 0 0] {currentfile 1 string readhexstring pop} "
                           "image\n41\n%%EndData\n8");
    EXPECT_EQ(r.code, PS_OK);
    EXPECT_EQ(r.stack, "8");
    // The count is larger than the whole program, but the samples come from a string and not from
    // the section. Stepping over 1000 bytes would lose the 9.
    r = RunImages("%%BeginBinary: 1000\n1 1 8 [1 0 0 1 0 0] (A) image 9");
    EXPECT_EQ(r.code, PS_OK);
    EXPECT_EQ(r.stack, "9");
}

} // namespace
