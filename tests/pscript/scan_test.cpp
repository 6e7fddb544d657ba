// The scanner: every form of the language's syntax, as the objects it
// makes show on the operand stack, and the DSC comments it reports.
#include <vector>

#include "pscript_fixture.h"

namespace {

struct SyntaxCase {
    const char *source;
    const char *stack;
};

void PrintTo(const SyntaxCase &c, std::ostream *os) { *os << Excerpt(c.source); }

class SyntaxTest : public PsTest, public ::testing::WithParamInterface<SyntaxCase> {};

TEST_P(SyntaxTest, ScansTo)
{
    const SyntaxCase &c = GetParam();
    RunResult r = RunProgram(std::string(c.source));
    EXPECT_EQ(r.code, PS_OK) << c.source << ": " << PsResultName(r.code);
    EXPECT_EQ(r.stack, c.stack) << c.source;
    // Procedures wait on the scanner's stack while their strings are made:
    // the collector, run at every allocation, must see them there.
    PsConfig stress = PsKernelConfig();
    stress.gcStress = 1;
    EXPECT_EQ(RunProgram(std::string(c.source), stress).stack, c.stack) << c.source;
}

const SyntaxCase kNumbers[] = {
    {"0 -5 +7 007", "0 -5 7 7"},
    {"2147483647 2147483648 -2147483648 -2147483649", "2147483647 2.14748e+09 -2147483648 -2.14748e+09"},
    {"99999999999999999999", "1.0e+20"},
    {"1.5 -.5 +2. 1e3 1E-2 -1.5e+2 .5e1 0.000001", "1.5 -0.5 2.0 1000.0 0.01 -150.0 5.0 1.0e-06"},
    {"1e-50 3.4e38", "0.0 3.4e+38"},
    {"16#FF 2#1010 8#777 36#Zz 16#ffffffff 16#7FFFFFFF", "255 10 511 1295 -1 2147483647"},
    // Not numbers: names, as a procedure shows them.
    {"{1a 1e + - . 1.2.3 16#G 1#1 37#1 16# 1e+ #1 --1}", "{1a 1e + - . 1.2.3 16#G 1#1 37#1 16# 1e+ #1 --1}"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, SyntaxTest, ::testing::ValuesIn(kNumbers));

const SyntaxCase kNames[] = {
    {"/", "/"}, // the empty name, first of all tokens
    {"/abc /a.b /@#$* /", "/abc /a.b /@#$* /"},
    {"{abc //add //true}", "{abc --add-- --true--}"},
    {"/a/b(c)[1]{2}<41>", "/a /b (c) [1] {2} (A)"},
    {"1\f2\t3\r4\n5", "1 2 3 4 5"},
    {"<< /a 1 >> type", "/dicttype"},
    {"{[ ] << >>}", "{[ ] << >>}"},
};
INSTANTIATE_TEST_SUITE_P(Names, SyntaxTest, ::testing::ValuesIn(kNames));

const SyntaxCase kStrings[] = {
    {"(plain) ()", "(plain) ()"},
    {"(a\\nb\\rc\\td\\be\\ff\\\\g\\(h\\)i)", "(a\\nb\\rc\\td\\be\\ff\\\\g\\(h\\)i)"},
    {"(\\101\\0612\\7\\400\\1234)", "(A12\\007\\000S4)"},
    {"(\\q\\%)", "(q%)"},
    {"(ab\\\ncd) (ab\\\r\ncd) (ab\\\rcd)", "(abcd) (abcd) (abcd)"},
    {"(a\r\nb) (a\rb) (a\nb)", "(a\\nb) (a\\nb) (a\\nb)"},
    {"(a(b)c) (()) (%not a comment)", "(a\\(b\\)c) (\\(\\)) (%not a comment)"},
    {"<48 65 6c6C6F> <414> <> <\n4\t1 >", "(Hello) (A@) () (A)"},
    {"<~87cURD]j7BEbo7~> <~z@:B~> <~@:E^~> <~s8W-!~> <~~>",
     "(Hello world) (\\000\\000\\000\\000ab) (abc) (\\377\\377\\377\\377) ()"},
    {"<~87cU RD]j\n7BEb o7~ >", "(Hello world)"},
};
INSTANTIATE_TEST_SUITE_P(Strings, SyntaxTest, ::testing::ValuesIn(kStrings));

const SyntaxCase kStructure[] = {
    {"{1 {2 {3}} /x (s) }", "{1 {2 {3}} /x (s)}"},        {"{} {{}}", "{} {{}}"},
    {"1 % a comment 2\n3 %another\r4 %\r\n5", "1 3 4 5"}, {"1%c\n2(x)%(y\n", "1 2 (x)"},
    {"%!PS-Adobe-3.0\n%%BeginData: 3 Hex Bytes\n7", "7"},
};
INSTANTIATE_TEST_SUITE_P(Structure, SyntaxTest, ::testing::ValuesIn(kStructure));

// Syntax the scanner refuses, and what it ends the run with.
struct BadCase {
    const char *source;
    int code;
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << Excerpt(c.source); }

class BadSyntaxTest : public PsTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadSyntaxTest, EndsWith)
{
    RunResult r = RunProgram(GetParam().source);
    EXPECT_EQ(r.code, GetParam().code) << GetParam().source << ": " << PsResultName(r.code);
}

const BadCase kBad[] = {
    {"(unterminated", PS_E_SYNTAXERROR},
    {"(a\\", PS_E_SYNTAXERROR},
    {")", PS_E_SYNTAXERROR},
    {"}", PS_E_SYNTAXERROR},
    {"{1 {2}", PS_E_SYNTAXERROR},
    {"<41", PS_E_SYNTAXERROR},
    {"<4g>", PS_E_SYNTAXERROR},
    {"> ", PS_E_SYNTAXERROR},
    {"<~87cU", PS_E_SYNTAXERROR},
    {"<~8~>", PS_E_SYNTAXERROR},     // a group of one character
    {"<~uuuuu~>", PS_E_SYNTAXERROR}, // more than 32 bits
    {"<~8v~>", PS_E_SYNTAXERROR},    // not a base-85 digit
    {"<~a~x", PS_E_SYNTAXERROR},
    {"//undefinedname", PS_E_UNDEFINED},
    {"/a23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
     "12345678901234567890123456789012345678",
     PS_E_LIMITCHECK},
};
INSTANTIATE_TEST_SUITE_P(Bad, BadSyntaxTest, ::testing::ValuesIn(kBad));

TEST_F(PsTest, NulIsWhiteSpace)
{
    RunResult r = RunProgram(std::string("1\0"
                                         "2 (\0)",
                                         7));
    EXPECT_EQ(r.stack, "1 2 (\\000)");
}

TEST_F(PsTest, LongestNameAndStringPass)
{
    std::string name(127, 'n');
    RunResult r = RunProgram("/" + name + " length");
    EXPECT_EQ(r.code, PS_OK);
    EXPECT_EQ(r.stack, "127");
    std::string text(65535, 'x');
    r = RunProgram("(" + text + ") length");
    EXPECT_EQ(r.stack, "65535");
    r = RunProgram("(" + text + "x) length");
    EXPECT_EQ(r.code, PS_E_LIMITCHECK);
}

// The DSC hook: what it is told, and the data it asks to skip.
struct Notes {
    std::vector<PsDscNote> seen;
    int answerBinary = PS_DSC_CONTINUE;
};

int RecordNote(void *user, const PsDscNote *note)
{
    Notes *n = static_cast<Notes *>(user);
    n->seen.push_back(*note);
    return note->kind == PS_DSC_BEGIN_BINARY || note->lines ? n->answerBinary : PS_DSC_CONTINUE;
}

TEST_F(PsTest, DscCommentsThatCountDataReachTheHook)
{
    const std::string program = "%!PS\n"
                                "%%BeginData: 5 Binary Bytes\n" // offset 33
                                "1 2\n"
                                "%%BeginBinary: 3\r\n" // offset 55
                                "xyz4\n"
                                "%%BeginData: 2 Hex Lines\n" // offset 85
                                "<<\n>>\n5 %%BeginData: 9\n" // a comment after a token is one too
                                "%%BeginData:\n%%BeginData: x\n%%EndData\n6";
    Notes notes;
    notes.answerBinary = PS_DSC_SKIP;
    PsConfig config = PsKernelConfig();
    config.dscHook = RecordNote;
    config.dscUser = &notes;
    RunResult r = RunProgram(program, config);
    EXPECT_EQ(r.code, PS_OK) << PsResultName(r.code);
    EXPECT_EQ(r.stack, "1 2 4 5 6"); // the binary bytes and the two lines skipped
    ASSERT_EQ(notes.seen.size(), 4u);
    EXPECT_EQ(notes.seen[0].kind, PS_DSC_BEGIN_DATA);
    EXPECT_EQ(notes.seen[0].type, PS_DSC_BINARY);
    EXPECT_EQ(notes.seen[0].lines, 0);
    EXPECT_EQ(notes.seen[0].count, 5u);
    EXPECT_EQ(notes.seen[0].offset, 33u);
    EXPECT_EQ(notes.seen[1].kind, PS_DSC_BEGIN_BINARY);
    EXPECT_EQ(notes.seen[1].count, 3u);
    EXPECT_EQ(notes.seen[1].offset, 55u);
    EXPECT_EQ(notes.seen[2].type, PS_DSC_HEX);
    EXPECT_EQ(notes.seen[2].lines, 1);
    EXPECT_EQ(notes.seen[2].count, 2u);
    EXPECT_EQ(notes.seen[2].offset, 85u);
    EXPECT_EQ(notes.seen[3].type, PS_DSC_ASCII);
    EXPECT_EQ(notes.seen[3].count, 9u);

    // A hook's error ends the run with it; comments in strings given to
    // token are not the file's.
    struct Refuse {
        static int Hook(void *, const PsDscNote *) { return PS_E_IOERROR; }
    };
    config.dscHook = Refuse::Hook;
    EXPECT_EQ(RunProgram("1 %%BeginBinary: 4\n2", config).code, PS_E_IOERROR);
    EXPECT_EQ(RunProgram("(%%BeginBinary: 4\n2) token", config).code, PS_OK);
}

} // namespace
