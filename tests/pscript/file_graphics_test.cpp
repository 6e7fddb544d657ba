// The current file's reading operators, and the graphics state: the CTM,
// the matrix operators, colour and colour spaces, and the painting
// operators that only take their operands.
#include <algorithm>
#include <vector>

#include "pscript/source.h"
#include "pscript_fixture.h"

namespace {

using Case = ProgramCase;

// Drives the tables in this file: a row holds a program, the result code it must end with and the
// operand stack it must leave, printed as text. The class adds no state of its own, so a new case
// is a new row, and each table becomes its own suite through INSTANTIATE_TEST_SUITE_P. The
// hexadecimal reader and eexec are tested apart from the tables, because their input is generated
// or enciphered rather than written out.
class StateProgramTest : public PsTest, public ::testing::WithParamInterface<Case> {};

// Runs the row's program twice, first with the default configuration and then with gcStress set.
// The first run is held against the row, the second against the first run.
TEST_P(StateProgramTest, LeavesItsStack)
{
    const Case &c = GetParam();
    RunResult r = RunProgram(c.program);
    EXPECT_EQ(r.code, c.code) << c.program << ": " << PsResultName(r.code);
    // A row that expects an error carries "" as its stack, which is a filler and not a claim that
    // the stack is empty. What such a program left behind is therefore not held against the row.
    if (c.code == PS_OK) {
        EXPECT_EQ(r.stack, c.stack) << c.program;
    }
    // Starts from PsKernelConfig and changes one setting, so a difference between the two runs can
    // be put down to gcStress.
    PsConfig stress = PsKernelConfig();
    stress.gcStress = 1;
    RunResult s = RunProgram(c.program, stress);
    EXPECT_EQ(s.code, r.code) << c.program;
    // Compared with the first run and not with c.stack, so this holds for the error rows too:
    // whatever operands were left at the failure must be the same in both runs.
    EXPECT_EQ(s.stack, r.stack) << c.program;
}

// The bytes the operators read follow the one white-space character that
// ends the operator's name.
const Case kFile[] = {
    {"currentfile 3 string readstring abc pop", PS_OK, "(abc)"},
    {"currentfile 4 string readstring ab", PS_OK, "(ab) false"},
    {"currentfile 3 string readhexstring 61 6\n2\t6z3 pop", PS_OK, "(abc)"},
    {"currentfile 4 string readhexstring 616", PS_OK, "(a`) false"},
    {"currentfile 2 string readhexstring <4 1>", PS_OK, "(A) false"},
    {"/s 20 string def currentfile s readline hello world\r\n pop s 0 2 getinterval", PS_OK, "(hello world) (he)"},
    {"currentfile 20 string readline one\r(two)", PS_OK, "(one) true (two)"},
    {"currentfile 20 string readline last", PS_OK, "(last) false"},
    {"currentfile 3 string readline abcdef", PS_E_RANGECHECK, ""},
    {"currentfile 3 string readline abc\n", PS_OK, "(abc) true"},
    {"currentfile read Xpop", PS_OK, "88"},
    {"currentfile read", PS_OK, "false"},
    {"currentfile bytesavailable 12345", PS_OK, "5 12345"},
    {"1 currentfile flushfile 2 3", PS_OK, "1"},
    {"1 currentfile closefile 2 3", PS_OK, "1"},
    {"currentfile status 1", PS_OK, "true 1"},
    {"currentfile token 42 pop", PS_OK, "42"},
    {"(currentfile 2 string readstring xy pop) cvx exec", PS_OK, "(xy)"},
    {"/r {currentfile exch readhexstring pop} def 2 string r 4142 3 string r 434445", PS_OK, "(AB) (CDE)"},
    {"currentfile 2 string readonly readstring", PS_E_INVALIDACCESS, ""},
    {"currentfile 0 string readstring", PS_E_RANGECHECK, ""},
    {"(x) 2 string readstring", PS_E_TYPECHECK, ""},
    {"currentfile (abc) readstring", PS_OK, "() false"},
    {"1 true echo currentfile resetfile", PS_OK, "1"},
};
// Some results worked out: "616" gives 61 and then a lone 6, which counts as 60, so the string is
// (a`), and false because four bytes were asked for. "61 6\n2\t6z3" gives abc, since the bytes
// between digits are passed over, even inside a pair. A line of three characters fits a string of
// three because its line end is not stored, while "abcdef" overruns it and is a rangecheck. In
// "read Xpop" the byte is X, 88, and pop takes the true above it.
INSTANTIATE_TEST_SUITE_P(File, StateProgramTest, ::testing::ValuesIn(kFile));

// Hexadecimal text read in windows of a few bytes to many, in reads of a
// few bytes to many: the bytes, the digits' bytes consumed and the end are
// those of a plain reading of one digit at a time, whatever the digits'
// case, the bytes between them (line ends, spaces, anything) and where the
// windows and the reads cut them.
struct PieceSource {
    // Must stay the first member: Refill is handed a pointer to this PsSource and casts it to the
    // PieceSource around it, which works only while both share one address.
    PsSource s{};
    // Borrowed, not copied. The windows point straight into this string's bytes, so it must
    // outlive the source and stay unchanged while it is read.
    const std::string *text = nullptr;
    // Offset in text of the first byte not yet handed out, which is also where the current window
    // ends.
    size_t at = 0;
    // State of the generator that picks window sizes. The test sets it to the round number, so
    // rounds cut their text differently but a failing round can be repeated.
    uint32_t seed = 0;
    // Replaces the used-up window with the next piece of text and returns 1, or returns 0 with an
    // empty window once the text has run out.
    static int Refill(PsSource *src)
    {
        PieceSource *p = reinterpret_cast<PieceSource *>(src);
        // Has to come before base and end are moved, because it adds the length of the window
        // being left. With windows of 120 and 35 bytes, the third one starts at baseOffset 155.
        // The first call adds 0, as s starts out zeroed, and so do repeated calls at the end,
        // where the window is empty.
        p->s.baseOffset += uint64_t(p->s.end - p->s.base);
        p->seed = p->seed * 1103515245u + 12345u;
        // The size wanted is 1 to 300, so n is 0 only when no text remains; an empty window in
        // mid-text would be taken for the end. The shift drops the low bits of the generator,
        // which repeat in short cycles.
        size_t n = std::min(p->text->size() - p->at, size_t(1 + (p->seed >> 16) % 300));
        p->s.base = p->s.cur = reinterpret_cast<const uint8_t *>(p->text->data()) + p->at;
        p->s.end = p->s.cur + n;
        p->at += n;
        return n > 0 ? 1 : 0;
    }
};

// Each round makes a random text, decodes it with a simple loop into want, then reads it through
// PsSourceReadHex in pieces of random size into got. Window cuts and read cuts come from separate
// generators, so they fall at unrelated places, between the two digits of a byte included.
TEST(HexReadTest, DecodesAsOneDigitAtATime)
{
    // A fixed start, so the 300 rounds are the same texts and read sizes on every run. Adding or
    // removing a call of next changes all that follow.
    uint32_t seed = 7;
    // Gives a number from 0 to n - 1; n must not be 0, as it is the divisor.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // Twenty-two characters, matching next(22) below. The array also holds a terminator at index
    // 22, which a larger argument would pick.
    const char digits[] = "0123456789abcdefABCDEF";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // From 0 to 2999, so an empty text is among the possible inputs.
        const uint32_t length = next(3000);
        const uint32_t gaps = next(4); // how often a byte between digits comes
        while (text.size() < length) {
            uint32_t pick = next(100);
            // With gaps 0 the text is digits alone. With gaps 3, picks 0 to 8 take a byte from the
            // short list, pick 9 takes any byte at all, and the other 90 in 100 take a digit. The
            // list has nine characters and its terminator is the tenth choice, so a zero byte can
            // come from two places in it. The any-byte choice may itself turn out to be a digit,
            // which the plain reading below treats as one.
            if (gaps && pick < gaps * 3)
                text += "\n \t\r\0xz/g"[next(10)];
            else if (gaps && pick < gaps * 3 + 1)
                text += char(next(256));
            else
                text += digits[next(22)];
        }
        // The plain reading.
        std::vector<uint8_t> want;
        // The first digit of a pair while it waits for its second, or -1 when none is waiting. It
        // cannot be 0 for none, since 0 is a digit's value.
        int high = -1;
        for (char c : text) {
            int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            // Skipping leaves high as it is, so a pair may be split by other bytes: "6z1" decodes
            // to 61.
            if (v < 0) continue;
            if (high < 0)
                high = v;
            else
                want.push_back(uint8_t(high << 4 | v)), high = -1;
        }
        // A digit left without a partner is taken as the high half with a low half of 0, so "616"
        // decodes to 61 60.
        if (high >= 0) want.push_back(uint8_t(high << 4));

        // A new source for each round, so position, window and offset all start from nothing.
        PieceSource p;
        p.text = &text;
        p.seed = uint32_t(round);
        p.s.refill = PieceSource::Refill;
        std::vector<uint8_t> got;
        uint64_t usedAll = 0;
        // The count is a stop for a reader that never reports the end. The longest text has 2999
        // bytes and decodes to at most 1500, and each full read takes at least one of them, so the
        // break below comes long before it.
        for (int reads = 0; reads < 100000; ++reads) {
            // About half of the reads ask for 1 to 20 bytes, which cuts the text often; the others
            // ask for up to 5000, more than any text holds, so that a single read spans many
            // windows and meets the end.
            const uint32_t n = 1 + next(next(2) ? 20 : 5000);
            // Filled with a known value so that the loop below can see whether the reader wrote
            // past the count it reports.
            std::vector<uint8_t> out(n, 0xEE);
            uint32_t count = 0;
            uint64_t used = 0;
            // Running out of text is not an error: the call still gives PS_OK and tells of the end
            // by a count below n.
            ASSERT_EQ(PsSourceReadHex(&p.s, out.data(), n, &count, &used), PS_OK);
            ASSERT_LE(count, n);
            for (uint32_t i = count; i < n; ++i) ASSERT_EQ(out[i], 0xEE) << "a byte stored past those read";
            got.insert(got.end(), out.begin(), out.begin() + count);
            usedAll += used;
            // used covers this one call and counts text bytes, with the skipped ones among them,
            // so its running sum must match the source's own position after each read, not just at
            // the end.
            ASSERT_EQ(PsSourcePosition(&p.s), usedAll);
            // A read that is filled exactly by the last digits does not show the end yet. The next
            // one does, with count 0.
            if (count < n) break;
        }
        ASSERT_EQ(got, want) << "round " << round;
        // The bytes behind the last digit must be consumed as well, so a text that ends in spaces
        // or other non-digits still has to be used up completely.
        EXPECT_EQ(usedAll, text.size()) << "round " << round;
    }
}

// A matrix [a b c d tx ty] maps x to a*x + c*y + tx and y to b*x + d*y + ty. Under [2 0 0 2 1 1]
// the point 3 4 becomes 7 9, while dtransform leaves out tx and ty and gives 6 8. A new operation
// acts ahead of the older ones, so scaling after "10 20 translate" leaves 10 and 20 unscaled. The
// inverse of [2 0 0 4 2 4] has 1/2 and 1/4, then -2/2 and -4/4; [1 1 1 1 0 0] has determinant 0
// and no inverse.
const Case kMatrix[] = {
    {"matrix", PS_OK, "[1.0 0.0 0.0 1.0 0.0 0.0]"},
    {"10 20 translate 2 3 scale matrix currentmatrix", PS_OK, "[2.0 0.0 0.0 3.0 10.0 20.0]"},
    {"90 rotate 1 0 transform", PS_OK, "0.0 1.0"},
    {"-90 rotate 100 0 translate 0 0 transform", PS_OK, "0.0 -100.0"},
    {"30 rotate matrix currentmatrix dup 0 get exch 1 get", PS_OK, "0.866025 0.5"},
    {"5 6 matrix translate", PS_OK, "[1.0 0.0 0.0 1.0 5.0 6.0]"},
    {"2 4 matrix scale 180 matrix rotate", PS_OK, "[2.0 0.0 0.0 4.0 0.0 0.0] [-1.0 0.0 0.0 -1.0 0.0 0.0]"},
    {"[2 0 0 2 1 1] concat 3 4 transform 3 4 dtransform", PS_OK, "7.0 9.0 6.0 8.0"},
    {"[2 0 0 2 1 1] setmatrix 7 9 itransform 6 8 idtransform", PS_OK, "3.0 4.0 3.0 4.0"},
    {"1 2 [1 0 0 1 10 10] transform", PS_OK, "11.0 12.0"},
    {"[1 2 3 4 5 6] [0 1 1 0 0 0] matrix concatmatrix", PS_OK, "[2.0 1.0 4.0 3.0 6.0 5.0]"},
    {"[2 0 0 4 2 4] matrix invertmatrix", PS_OK, "[0.5 0.0 0.0 0.25 -1.0 -1.0]"},
    {"[1 1 1 1 0 0] matrix invertmatrix", PS_E_UNDEFINEDRESULT, ""},
    {"5 5 scale matrix defaultmatrix 0 get", PS_OK, "1.0"},
    {"5 5 scale initmatrix matrix currentmatrix 0 get", PS_OK, "1.0"},
    {"[1 0 0 1 0 0 ] identmatrix pop [1 2 3] concat", PS_E_RANGECHECK, ""},
    {"[1 0 0 1 0 (x)] concat", PS_E_TYPECHECK, ""},
    {"1 2 3 4 5 6 6 array astore readonly identmatrix", PS_E_INVALIDACCESS, ""},
    {"(a) 2 translate", PS_E_TYPECHECK, ""},
    // gsave and grestore bracket the CTM and the colour.
    {"gsave 10 10 translate 0.5 setgray gsave 2 2 scale grestore 0 0 transform currentgray grestore "
     "0 0 transform currentgray",
     PS_OK, "10.0 10.0 0.5 0.0 0.0 0.0"},
    {"gsave gsave 1 1 translate grestoreall 0 0 transform grestore", PS_OK, "0.0 0.0"},
    {"3 3 translate 1 setgray initgraphics 0 0 transform currentgray", PS_OK, "0.0 0.0 0.0"},
    {"64 {gsave} repeat", PS_OK, ""},
    {"65 {gsave} repeat", PS_E_LIMITCHECK, ""},
};
// The rows expect to begin with the identity matrix, gray 0 and no saved states, yet many leave
// these changed, so they depend on RunProgram starting afresh. The two repeat rows mark the edge
// of the gsave limit: 64 open ones fit and the 65th is a limitcheck.
INSTANTIATE_TEST_SUITE_P(Matrix, StateProgramTest, ::testing::ValuesIn(kMatrix));

// Red as gray is 0.3, the weight of red in the conversion. Values outside a component's range are
// pulled to its nearest end, so "2 setgray" reads back 1.0. For Indexed the number is the highest
// index, not the count: index 1 over DeviceRGB needs (1 + 1) * 3 = 6 bytes, so <ff0000> is too
// short, and selecting 5 there gives 1.
const Case kColor[] = {
    {"0.25 setgray currentgray currentrgbcolor", PS_OK, "0.25 0.25 0.25 0.25"},
    {"1 0 0 setrgbcolor currentgray currentcmykcolor", PS_OK, "0.3 0.0 1.0 1.0 0.0"},
    {"0 0 0 1 setcmykcolor currentgray currentrgbcolor", PS_OK, "0.0 0.0 0.0 0.0"},
    {"0 1 1 sethsbcolor currentrgbcolor", PS_OK, "1.0 0.0 0.0"},
    {"0 1 0 setrgbcolor currenthsbcolor", PS_OK, "0.333333 1.0 1.0"},
    {"2 setgray currentgray", PS_OK, "1.0"},
    {"/DeviceRGB setcolorspace currentcolor currentcolorspace", PS_OK, "0.0 0.0 0.0 [/DeviceRGB]"},
    {"[/DeviceCMYK] setcolorspace currentcolor", PS_OK, "0.0 0.0 0.0 1.0"},
    {"/DeviceRGB setcolorspace 0.5 1 0 setcolor currentcolor", PS_OK, "0.5 1.0 0.0"},
    {"[/Indexed /DeviceRGB 1 <ff000000ff00>] setcolorspace currentcolor 1 setcolor currentcolor "
     "currentcolorspace 0 get",
     PS_OK, "0 1 /Indexed"},
    {"[/Indexed /DeviceRGB 1 {pop 0 0 0}] setcolorspace 5 setcolor currentcolor", PS_OK, "1"},
    {"[/Indexed [/DeviceGray] 255 256 string] setcolorspace", PS_OK, ""},
    {"[/Indexed /DeviceRGB 1 <ff0000>] setcolorspace", PS_E_RANGECHECK, ""},
    {"[/Indexed /DeviceRGB 256 768 string] setcolorspace", PS_E_RANGECHECK, ""},
    {"[/Indexed /Pattern 1 <0000>] setcolorspace", PS_E_RANGECHECK, ""},
    {"[/ICCBased << /N 3 >>] setcolorspace currentcolor", PS_OK, "0.0 0.0 0.0"},
    {"/Separation setcolorspace", PS_E_UNDEFINED, ""},
    {"5 setcolorspace", PS_E_TYPECHECK, ""},
    {"/DeviceRGB setcolorspace 1 setcolor", PS_E_STACKUNDERFLOW, ""},
    {"0.5 0.5 0.5 setrgbcolor 0.2 setgray currentcolorspace", PS_OK, "[/DeviceGray]"},
    // Pattern spaces are set and their colours taken; nothing paints with them.
    {"<< /PaintType 2 /PatternType 1 /PaintProc {} >> matrix makepattern dup /PaintType get exch /PaintProc "
     "known",
     PS_OK, "2 true"},
    {"<< /PaintType 1 >> dup matrix makepattern eq", PS_OK, "false"},
    {"<< >> 5 makepattern", PS_E_TYPECHECK, ""},
    {"[/Pattern /DeviceRGB] setcolorspace 1 0 0 << /PaintType 2 >> setcolor currentcolor currentcolorspace 0 get",
     PS_OK, "1.0 0.0 0.0 /Pattern"},
    {"/Pattern setcolorspace << /PaintType 1 >> setcolor currentcolorspace", PS_OK, "[/Pattern]"},
    {"[/Pattern /DeviceRGB] setcolorspace 9 << /PaintType 1 >> setcolor", PS_OK, "9"},
    {"[/Pattern /DeviceRGB] setcolorspace 1 0 << /PaintType 2 >> setcolor", PS_E_STACKUNDERFLOW, ""},
    {"/Pattern setcolorspace 1 setcolor", PS_E_TYPECHECK, ""},
    {"0 1 0 setrgbcolor 0.5 0.5 0 << /PaintType 2 >> setpattern currentcolorspace aload pop currentcolor", PS_OK,
     "/Pattern /DeviceRGB 0.5 0.5 0.0"},
    // CIE-based spaces: their components kept within their ranges.
    {"[/CIEBasedABC << /WhitePoint [0.9505 1 1.089] >>] setcolorspace 0.2 0.4 2 setcolor currentcolor", PS_OK,
     "0.2 0.4 1.0"},
    {"[/CIEBasedA << /RangeA [0 100] >>] setcolorspace 50 setcolor currentcolor 150 setcolor currentcolor", PS_OK,
     "50.0 100.0"},
    {"/T [2 2 2 2 [[(000000000000) (000000000000)] [(000000000000) (000000000000)]]] def "
     "[/CIEBasedDEFG << /RangeDEFG [0 1 0 1 0 1 0.5 1] /Table T >>] setcolorspace currentcolor",
     PS_OK, "0.0 0.0 0.0 0.5"},
    {"[/CIEBasedDEF << /Table [2 2 2 [(000000000000) (000000000000)]] >>] setcolorspace currentcolorspace 0 get", PS_OK,
     "/CIEBasedDEF"},
    // A DEF(G) space's Table, DecodeDEF(G) and RangeHIJ(K) are checked as
    // the space is set; an image runs the procedures.
    {"[/CIEBasedDEF << >>] setcolorspace", PS_E_RANGECHECK, ""},
    {"[/CIEBasedDEF << /Table (x) >>] setcolorspace", PS_E_TYPECHECK, ""},
    {"[/CIEBasedDEF << /Table [2 2 [(000000000000) (000000000000)]] >>] setcolorspace", PS_E_RANGECHECK, ""},
    {"[/CIEBasedDEF << /Table [2.0 2 2 [(000000000000) (000000000000)]] >>] setcolorspace", PS_E_TYPECHECK, ""},
    {"[/CIEBasedDEF << /Table [1 2 2 [(000000000000)]] >>] setcolorspace", PS_E_RANGECHECK, ""},
    {"[/CIEBasedDEF << /Table [2 2 2 (000000000000)] >>] setcolorspace", PS_E_TYPECHECK, ""},
    {"[/CIEBasedDEF << /Table [2 2 2 [(000000000000)]] >>] setcolorspace", PS_E_RANGECHECK, ""},
    {"[/CIEBasedDEF << /Table [2 2 2 [(000000000000) (00000000000)]] >>] setcolorspace", PS_E_RANGECHECK, ""},
    {"[/CIEBasedDEF << /Table [2 2 2 [(000000000000) 5]] >>] setcolorspace", PS_E_TYPECHECK, ""},
    {"[/CIEBasedDEFG << /Table [2 2 2 2 [(000000000000) (000000000000)]] >>] setcolorspace", PS_E_TYPECHECK, ""},
    {"[/CIEBasedDEFG << /Table [2 2 2 2 [[(000000000000)] [(000000000000) (000000000000)]]] >>] setcolorspace",
     PS_E_RANGECHECK, ""},
    {"[/CIEBasedDEF << /Table [2 2 2 [(000000000000) (000000000000)]] /DecodeDEF [{} {}] >>] setcolorspace",
     PS_E_RANGECHECK, ""},
    {"[/CIEBasedDEF << /Table [2 2 2 [(000000000000) (000000000000)]] /DecodeDEF [1 2 3] >>] setcolorspace",
     PS_E_TYPECHECK, ""},
    {"[/CIEBasedDEF << /Table [2 2 2 [(000000000000) (000000000000)]] /RangeHIJ [0 1 0 1] >>] setcolorspace",
     PS_E_RANGECHECK, ""},
    {"[/CIEBasedDEF << /Table [2 2 2 [(000000000000) (000000000000)]] /DecodeDEF [{pop (x)} {} {}] >>] "
     "setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
     "/DataSource <000000> >> image",
     PS_E_TYPECHECK, ""},
    {"[/Indexed [/CIEBasedABC << >>] 1 <ff000000ff00>] setcolorspace 1 setcolor currentcolor", PS_OK, "1"},
    {"[/CIEBasedABC << /RangeABC [0 1 0 1] >>] setcolorspace", PS_E_RANGECHECK, ""},
    {"[/CIEBasedABC << /RangeABC [0 1 1 0 0 1] >>] setcolorspace", PS_E_RANGECHECK, ""},
    {"[/CIEBasedABC << /RangeABC 5 >>] setcolorspace", PS_E_TYPECHECK, ""},
    {"/CIEBasedABC setcolorspace", PS_E_UNDEFINED, ""},
    {"/Pattern setcolorspace 1 1 8 [1 0 0 1 0 0] {<00>} image", PS_OK, ""}, // always DeviceGray
    {"/Pattern setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
     "/DataSource <00> /Decode [0 1] >> image",
     PS_E_RANGECHECK, ""},
};
// The sizes in the DEF tables: [2 2 2 ...] needs two strings of 2 * 2 * 3 = 12 bytes each, and
// DEFG nests one level more, two arrays of two such strings. A wrong count or length, such as the
// 11-byte string, is a rangecheck; a wrong kind of object, such as 2.0 for a dimension, is a
// typecheck. A new space starts its components at 0 or the nearest value in range, hence 0.5 for
// the range 0.5 to 1.
INSTANTIATE_TEST_SUITE_P(Color, StateProgramTest, ::testing::ValuesIn(kColor));

// Resources the program defines, the CIDInit procedure set a CMap runs, and
// the VM mode.
const Case kResources[] = {
    {"/R 5 /Cat defineresource /R /Cat findresource /R /Cat resourcestatus", PS_OK, "5 5 1 -1 true"},
    {"/R /Cat resourcestatus /R 1 /Cat defineresource pop /R /Cat undefineresource /R /Cat resourcestatus", PS_OK,
     "false false"},
    {"/R /Cat findresource", PS_E_UNDEFINED, ""},
    {"/R 1 5 defineresource", PS_E_TYPECHECK, ""},
    {"/R 1 /Cat defineresource systemdict /.resources get /Cat 5 put /R /Cat findresource", PS_E_TYPECHECK, ""},
    {"/R 1 /Cat defineresource systemdict /.resources get /Cat 5 put /R 2 /Cat defineresource", PS_E_TYPECHECK, ""},
    {"/Helvetica /Font findresource /FontName get", PS_OK, "/Helvetica"},
    {"/CIDInit /ProcSet resourcestatus 3 1 roll pop pop /CIDInit /ProcSet findresource begin 10 dict begin "
     "begincmap /CMapName /Identity-H def 1 begincodespacerange <0000> <ffff> endcodespacerange 0 usefont "
     "2 begincidrange <0000> <00ff> 0 <0100> <ffff> 256 endcidrange endcmap "
     "currentdict CMapName exch /CMap defineresource /CMapName get end end count",
     PS_OK, "true /Identity-H 2"},
    {"/CIDInit /ProcSet findresource /begincmap known", PS_OK, "true"},
    {"/CIDInit /ProcSet findresource begin 1 begincidrange <00> <ff> 0", PS_OK, "-mark- (\\000) (\\377) 0"},
    {"/CIDInit /ProcSet findresource begin endcidrange", PS_E_UNMATCHEDMARK, ""},
    {"currentglobal true setglobal currentglobal false setglobal currentglobal 5 gcheck 1 dict gcheck", PS_OK,
     "false true false true false"},
    {"5 setglobal", PS_E_TYPECHECK, ""},
    {"StandardEncoding dup length exch dup 65 get exch dup 39 get exch dup 0 get exch 251 get", PS_OK,
     "256 /A /quoteright /.notdef /germandbls"},
    {"ISOLatin1Encoding dup 45 get exch 255 get /StandardEncoding /Encoding findresource 32 get", PS_OK,
     "/minus /ydieresis /space"},
    {"StandardEncoding StandardEncoding eq systemdict /StandardEncoding get type", PS_OK, "true /arraytype"},
    {"StandardEncoding 0 /a put", PS_E_INVALIDACCESS, ""},
};
// Two rows overwrite the category's entry in .resources with the number 5, which a program is able
// to do; finding and defining must then answer typecheck instead of using the entry as a
// dictionary. In the CMap row "3 1 roll pop pop" drops the two numbers of resourcestatus and keeps
// its true.
INSTANTIATE_TEST_SUITE_P(Resources, StateProgramTest, ::testing::ValuesIn(kResources));

// The encryption eexec undoes: the Type 1 cipher, four bytes of plain text
// in front.
std::string Encrypt(const std::string &plain, bool hex)
{
    // The running key, kept to 16 bits. The decrypting side must start from the same value and
    // step it the same way, or everything after the first mismatch is lost.
    uint16_t r = 55665;
    std::string out;
    for (unsigned char p : "\x11\x22\x33\x44" + plain) {
        if (!p && out.size() == 4 + plain.size()) break;
        // The high half of the key masks the byte. At the start that is 0xD9, so the lead byte
        // 0x11 becomes 0xC8, which is not the character of a hexadecimal digit. That matters for
        // the binary form, since eexec is not told which of the two forms it gets.
        uint8_t c = uint8_t(p ^ (r >> 8));
        // The key moves on by the cipher byte, not the plain one, so a decrypter can follow with
        // what it has read. The sum must be unsigned: the largest product, 65790 * 52845, is about
        // 3.48 billion and beyond a signed int. The cast then keeps the low 16 bits.
        r = uint16_t((uint32_t(c) + r) * 52845u + 22719u);
        if (hex) {
            static const char digits[] = "0123456789abcdef";
            out += digits[c >> 4];
            out += digits[c & 15];
            if (out.size() % 16 == 0) out += "\n";
        } else {
            out += char(c);
        }
    }
    return out;
}

// A font program's layout: the clear part, the encrypted part (which reads
// binary data from the decrypting file, as charstrings do, and closes it),
// then zeros and cleartomark in the clear, and the program going on.
TEST_F(PsTest, EexecRunsTheDecryptedProgramAndLeavesTheTextBehindIt)
{
    // The part to be enciphered expects the font dictionary on the stack and leaves it there. RD
    // reads its bytes through currentfile, so that must be the decrypting file while this runs, or
    // ABC would come from the cipher text. The comparison yields true because eexec puts
    // systemdict on top of the dictionary stack, and the mark is for the cleartomark that follows
    // in the clear.
    const std::string secret = "dup /Private 5 dict dup begin /RD {string currentfile exch readstring pop} def "
                               "/Secret 42 def /CharData 3 RD ABC def end put "
                               "currentdict systemdict eq mark currentfile closefile\n";
    for (bool hex : {false, true}) {
        // Behind the cipher the stack is F, true, mark. The zeros are read as numbers and go with
        // the mark, "exch pop" drops F, and the lookups add 42 and (ABC), so count gives 3. The
        // space and line end after eexec must be skipped before the cipher starts, in both forms.
        std::string program = "/F 5 dict def F currentfile eexec \r\n" + Encrypt(secret, hex) +
                              "\n0000000000000000\n0000000000000000\ncleartomark exch pop "
                              "F /Private get dup /Secret get exch /CharData get count";
        RunResult r = RunProgram(program);
        EXPECT_EQ(r.code, PS_OK) << hex;
        EXPECT_EQ(r.stack, "true 42 (ABC) 3") << hex;
    }
    // A string's cipher, and the dictionary stack as it was behind it.
    RunResult s = RunProgram("<" + Encrypt("1 2 add countdictstack", true) + "> eexec countdictstack");
    EXPECT_EQ(s.code, PS_OK);
    // 1 2 add gives 3; countdictstack is 4 inside, with systemdict pushed, and back to 3 once the
    // string has run. The line end that Encrypt puts among the digits is ignored inside < >.
    EXPECT_EQ(s.stack, "3 4 3");
    // What is not text decrypts to what the scanner refuses or ends early;
    // either way the run ends with a code.
    EXPECT_EQ(RunProgram("(\x01\x02\x03) eexec count").stack, "0");
    EXPECT_EQ(RunProgram("5 eexec").code, PS_E_TYPECHECK);
    EXPECT_EQ(RunProgram("eexec").code, PS_E_STACKUNDERFLOW);
    // Fixed seeds, so the 39 noise programs are the same on each run and the seed printed with a
    // failure is enough to rebuild one.
    for (unsigned seed = 1; seed < 40; ++seed) {
        std::string noise;
        for (int i = 0; i < 200; ++i) noise += char((seed * 2654435761u + i * 40503u) >> 13);
        RunResult n = RunProgram("currentfile eexec " + noise);
        // No particular code is expected, since noise may fail in many ways or happen to end
        // without an error. What counts is that the run returns.
        EXPECT_TRUE(n.code <= 0) << seed;
    }
}

// Painting and device operators take their operands and leave nothing.
const Case kPainting[] = {
    {"newpath 1 2 moveto 3 4 lineto 1 1 rlineto 1 1 rmoveto 1 2 3 4 5 6 curveto 1 2 3 4 5 6 rcurveto "
     "closepath fill stroke eofill clip eoclip newpath 0 0 moveto clippath pathbbox count",
     PS_OK, "0.0 0.0 0.0 0.0 4"},
    {"10 20 moveto 5 5 rmoveto currentpoint", PS_OK, "15.0 25.0"},
    {"2 2 scale 10 20 moveto 1 1 scale currentpoint 2 1 scale currentpoint", PS_OK, "10.0 20.0 5.0 20.0"},
    {"0 0 10 0 90 arc currentpoint round exch round exch", PS_OK, "0.0 10.0"},
    {"newpath currentpoint", PS_E_UNDEFINED, ""},
    {"1 1 lineto", PS_E_UNDEFINED, ""},
    {"0 0 10 10 rectfill [0 0 1 1] rectfill 0 0 1 1 rectstroke 0 0 1 1 matrix rectstroke "
     "0 0 5 5 rectclip count",
     PS_OK, "0"},
    {"/Helvetica findfont 12 scalefont setfont 0 0 moveto (Hi) show (Hi) stringwidth "
     "/Times-Roman 10 selectfont currentfont /FontName get",
     PS_OK, "0.0 0.0 /Times-Roman"},
    {"/F findfont [1 0 0 1 0 0] makefont /FontType get", PS_OK, "1"},
    {"1 setlinewidth 1 setlinecap 1 setlinejoin 4 setmiterlimit [3 1] 0 setdash 1 setflat "
     "60 45 {} setscreen {} settransfer {} {} {} {} setcolortransfer {} setblackgeneration "
     "{} setundercolorremoval << /HalftoneType 1 >> sethalftone true setoverprint "
     "false setstrokeadjust showpage copypage erasepage currentlinewidth currentlinecap",
     PS_OK, "1.0 0"},
    {"currenttransfer currentscreen", PS_OK, "{} 60.0 45.0 {}"},
    {"currentcolortransfer currenthalftone dup /HalftoneType get exch /SpotFunction get", PS_OK, "{} {} {} {} 1 {}"},
    // gstate objects hold a copy of the graphics state.
    {"2 2 scale gstate 1 setgray 3 3 scale setgstate currentgray matrix currentmatrix", PS_OK,
     "0.0 [2.0 0.0 0.0 2.0 0.0 0.0]"},
    {"gstate 0.5 setgray currentgstate 1 setgray dup setgstate currentgray exch type", PS_OK, "0.5 /gstatetype"},
    {"gstate dup eq gstate gstate eq", PS_OK, "true false"},
    {"5 setgstate", PS_E_TYPECHECK, ""},
    {"1 dict currentgstate", PS_E_TYPECHECK, ""},
    {"(x) setlinecap", PS_E_TYPECHECK, ""},
    {"setdash", PS_E_STACKUNDERFLOW, ""},
    {"5 show", PS_E_TYPECHECK, ""},
};
// currentpoint answers in the user space of the moment: 10 20 set under one scale reads as 5 20
// after "2 1 scale", though the point itself has not moved. The arc row rounds its end point
// because a computed arc need not land exactly on 0 10. In the gstate row the copy is taken at
// scale 2 and gray 0, so the later setgray and 3 3 scale are gone after setgstate.
INSTANTIATE_TEST_SUITE_P(Painting, StateProgramTest, ::testing::ValuesIn(kPainting));

// What producers' prologs ask of the interpreter beyond painting: the page
// device, the path read back, the clip saved, and the extensions that a
// transparency-aware interpreter has.
const Case kProducers[] = {
    {"currentpagedevice /PageSize get", PS_OK, "[612.0 792.0]"},
    {"%%BoundingBox: 10 20 300.5 400\n%%BoundingBox: 0 0 1 1\ncurrentpagedevice /PageSize get", PS_OK, "[300.5 400.0]"},
    {"%%BoundingBox: (atend)\ncurrentpagedevice /PageSize get", PS_OK, "[612.0 792.0]"},
    {"currentpagedevice dup /HWResolution get exch /ImagingBBox get", PS_OK, "[72.0 72.0] null"},
    {"currentpagedevice /Policies get dup /PolicyNotFound get exch /PageSize get", PS_OK, "1 0"},
    {"currentpagedevice dup /EndPage get exch /BeginPage get", PS_OK, "{exch pop 2 ne} {pop}"},
    {"0 currentpagedevice /EndPage get exec", PS_E_STACKUNDERFLOW, ""},
    {"currentpagedevice dup /PageSize [1 1] put currentpagedevice /PageSize get", PS_OK, "-dict- [612.0 792.0]"},
    // pathforall: the current point, as the path keeps it.
    {"newpath {(m)} {(l)} {(c)} {(z)} pathforall count", PS_OK, "0"},
    {"2 2 scale 10 20 moveto 5 5 lineto {(m)} {(l)} {(c)} {(z)} pathforall", PS_OK, "5.0 5.0 (m)"},
    {"[ 1 2 moveto {/moveto cvx} {/lineto cvx} {/curveto cvx} {/closepath cvx} pathforall ] cvx", PS_OK,
     "{1.0 2.0 moveto}"},
    {"1 1 moveto {} {} {} 4 pathforall", PS_E_TYPECHECK, ""},
    {"{} {} {} pathforall", PS_E_STACKUNDERFLOW, ""},
    {"clipsave 0 0 moveto clip cliprestore cliprestore 1", PS_OK, "1"},
    {"/Compatible .setblendmode 0.5 .setopacityalpha 0.5 .setshapealpha true .settextknockout "
     "1 .setfillconstantalpha 1 .setstrokeconstantalpha false .setalphaisshape 1 .setoverprintmode count",
     PS_OK, "0"},
    {"/.currentblendmode where /.setblendmode where", PS_OK, "false -dict- true"},
    {"(x) .setopacityalpha", PS_E_TYPECHECK, ""},
};
// The page size comes from the first %%BoundingBox and is its upper right corner, 300.5 400, not
// the width and height of the box; with (atend) the default 612 792 stands. currentpagedevice
// hands out a dictionary that can be changed without touching the next one. pathforall yields a
// single moveto even after a lineto, at 5 5, the latest point. The second cliprestore has no
// clipsave left to undo and must still not fail.
INSTANTIATE_TEST_SUITE_P(Producers, StateProgramTest, ::testing::ValuesIn(kProducers));

} // namespace
