// Programs and the operand stack they leave: the operators, the control
// structures and the errors, each through the whole interpreter.
#include "pscript_fixture.h"

namespace {

struct Case {
    const char *program;
    const char *stack;
};

void PrintTo(const Case &c, std::ostream *os) { *os << Excerpt(c.program); }

class ProgramTest : public PsTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ProgramTest, LeavesTheExpectedStack)
{
    const Case &c = GetParam();
    RunResult r = RunProgram(c.program);
    EXPECT_EQ(r.code, PS_OK) << c.program << ": " << PsResultName(r.code);
    EXPECT_EQ(r.stack, c.stack) << c.program;
    // The same with the collector running at every allocation: whatever a
    // program holds must be reachable from a root.
    PsConfig stress = PsKernelConfig();
    stress.gcStress = 1;
    RunResult s = RunProgram(c.program, stress);
    EXPECT_EQ(s.code, PS_OK) << c.program;
    EXPECT_EQ(s.stack, c.stack) << c.program << " (collecting at every allocation)";
}

const Case kStack[] = {
    {"1 2 3 pop", "1 2"},
    {"1 2 exch", "2 1"},
    {"1 dup", "1 1"},
    {"1 2 3 2 copy", "1 2 3 2 3"},
    {"1 2 3 0 copy", "1 2 3"},
    {"10 20 30 2 index", "10 20 30 10"},
    {"1 2 3 4 5 3 1 roll", "1 2 5 3 4"},
    {"1 2 3 4 5 3 -1 roll", "1 2 4 5 3"},
    {"1 2 3 3 7 roll", "3 1 2"},
    {"1 2 3 clear", ""},
    {"1 2 3 count", "1 2 3 3"},
    {"1 mark 2 3 counttomark", "1 -mark- 2 3 2"},
    {"1 mark 2 3 cleartomark", "1"},
    {"null", "null"},
};
INSTANTIATE_TEST_SUITE_P(Stack, ProgramTest, ::testing::ValuesIn(kStack));

const Case kArithmetic[] = {
    {"1 2 add 5 3 sub 4 6 mul", "3 2 24"},
    {"1 2.5 add 1.5 1.5 add", "3.5 3.0"},
    {"2147483647 1 add", "2.14748e+09"},
    {"-2147483648 1 sub", "-2.14748e+09"},
    {"65536 65536 mul", "4.29497e+09"},
    {"-2147483648 neg -2147483648 abs", "2.14748e+09 2.14748e+09"},
    {"7 2 div 6 3 div", "3.5 2.0"},
    {"7 2 idiv -7 2 idiv 7 2 mod -7 2 mod", "3 -3 1 -1"},
    {"3 neg -2.5 neg -4 abs -4.5 abs", "-3 2.5 4 4.5"},
    {"3.2 ceiling -3.2 ceiling 3.7 floor -3.7 floor 5 floor", "4.0 -3.0 3.0 -4.0 5"},
    {"3.5 round -3.5 round 2.4 round 3.7 truncate -3.7 truncate", "4.0 -3.0 2.0 3.0 -3.0"},
    {"16 sqrt 2 sqrt", "4.0 1.41421"},
    {"0 1 atan 1 0 atan -1 0 atan 1 1 atan", "0.0 90.0 270.0 45.0"},
    {"0 cos 90 cos 180 sin 270 sin 30 sin", "1.0 0.0 0.0 -1.0 0.5"},
    {"2 10 exp 4 0.5 exp -2 3 exp", "1024.0 2.0 -8.0"},
    {"1 ln 100 log 10 ln", "0.0 2.0 2.30259"},
    {"3.9 cvi -3.9 cvi 7 cvi (12) cvi (3.5e1) cvi", "3 -3 7 12 35"},
    {"3 cvr (2.5) cvr", "3.0 2.5"},
};
INSTANTIATE_TEST_SUITE_P(Arithmetic, ProgramTest, ::testing::ValuesIn(kArithmetic));

const Case kRelational[] = {
    {"1 1 eq 1 1.0 eq (ab) (ab) eq (ab) /ab eq /a /b eq", "true true true true false"},
    {"[1] [1] eq /a [1 2] def a a eq a 0 1 getinterval a eq", "false true false"},
    {"1 2 ne (a) (a) ne", "true false"},
    {"1 2 lt 2 1 gt 2 2 ge 2 2.5 le (abc) (abd) lt (b) (abc) gt", "true true true true true true"},
    {"true false and true false or true true xor false not", "false true false true"},
    {"12 10 and 12 10 or 12 10 xor 0 not", "8 14 6 -1"},
    {"1 4 bitshift 256 -4 bitshift -1 -28 bitshift 1 32 bitshift", "16 16 15 0"},
};
INSTANTIATE_TEST_SUITE_P(Relational, ProgramTest, ::testing::ValuesIn(kRelational));

const Case kControl[] = {
    {"true {1} if false {2} if", "1"},
    {"true {1} {2} ifelse false {1} {2} ifelse", "1 2"},
    {"0 1 1 4 {add} for", "10"},
    {"1 2 6 {} for", "1 3 5"},
    {"3 -1 1 {} for", "3 2 1"},
    {"1 1 0 {} for", ""},
    {"0 0.5 1.5 {} for", "0.0 0.5 1.0 1.5"},
    {"2147483646 1 2147483647 {} for", "2147483646 2147483647"},
    {"3 {7} repeat 0 {8} repeat", "7 7 7"},
    {"0 {1 add dup 5 eq {exit} if} loop", "5"},
    {"[1 2 3] {2 mul} forall", "2 4 6"},
    {"(AB) {} forall", "65 66"},
    {"0 << /a 1 /b 2 /c 3 >> {exch pop add} forall", "6"},
    {"0 [1 2 3 4] {dup 3 eq {pop exit} if add} forall", "3"},
    {"1 1 5 {dup 3 eq {exit} if} for", "1 2 3"},
    {"{1 2 add} exec", "3"},
    {"/x 3 def /x cvx exec 5 exec", "3 5"},
    {"(1 2 add) cvx exec", "3"},
    {"{1 stop 2} stopped", "1 true"},
    {"{3} stopped", "3 false"},
    {"{1 (a) add} stopped", "1 (a) true"},
    {"{{1 stop} stopped 2} stopped", "1 true 2 false"},
    {"{exit} stopped", "true"},
    {"{[1 2] {stop} forall} stopped", "1 true"},
    {"/f {dup 0 gt {1 sub f} if} def 500 f", "0"},
    {"/fact {dup 1 le {pop 1} {dup 1 sub fact mul} ifelse} def 10 fact", "3628800"},
    {"$error /errorname get {1 0 idiv} stopped pop $error /errorname get", "null 1 0 /undefinedresult"},
    {"{undefinedname} stopped $error /command get", "true undefinedname"},
    {"errordict /typecheck {pop 42} put 1 (x) add", "1 (x) 42"},
    {"countexecstack 0 gt", "true"},
};
INSTANTIATE_TEST_SUITE_P(Control, ProgramTest, ::testing::ValuesIn(kControl));

const Case kTypes[] = {
    {"1 type 1.0 type true type /n type (s) type [1] type {1} type",
     "/integertype /realtype /booleantype /nametype /stringtype /arraytype /arraytype"},
    {"<< >> type /add load type mark type null type currentfile type",
     "/dicttype /operatortype /marktype /nulltype /filetype"},
    {"true setpacking {1} type false setpacking {1} type currentpacking", "/packedarraytype /arraytype false"},
    {"/a cvx xcheck /a xcheck {1} xcheck {1} cvlit xcheck", "true false true false"},
    {"(x) rcheck (x) wcheck (x) readonly wcheck (x) readonly rcheck", "true true false true"},
    {"[1] executeonly rcheck (x) noaccess rcheck << >> readonly wcheck", "false false false"},
    {"(abc) cvn (abc) cvx cvn", "/abc abc"},
    {"123 10 string cvs -4.5 10 string cvs /nm 10 string cvs (str) 10 string cvs", "(123) (-4.5) (nm) (str)"},
    {"true 10 string cvs /add load 10 string cvs [1] 20 string cvs", "(true) (add) (--nostringval--)"},
    {"255 16 10 string cvrs 5 2 10 string cvrs -1 16 10 string cvrs 12.7 10 10 string cvrs",
     "(FF) (101) (FFFFFFFF) (12.7)"},
    {"(abc) length [1 2] length << /a 1 >> length /name length", "3 2 1 4"},
};
INSTANTIATE_TEST_SUITE_P(Types, ProgramTest, ::testing::ValuesIn(kTypes));

const Case kDictionaries[] = {
    {"/a 1 def a /a load", "1 1"},
    {"/d 10 dict def d /k 5 put d /k get d maxlength d length", "5 10 1"},
    {"/d 1 dict def d begin /x 1 def /y 2 def end d length d /y known d /z known", "2 true false"},
    {"/x 1 def 5 dict begin /x 2 def x end x", "2 1"},
    {"/x 1 def 5 dict begin /x 7 store currentdict /x known end x", "false 7"},
    {"/x 1 def /x where {pop true} {false} ifelse /nope where", "true false"},
    {"countdictstack 5 dict begin countdictstack end", "3 4"},
    {"userdict /q 9 put q systemdict /add known systemdict /q known", "9 true false"},
    {"<< /a 1 /b 2 >> dup /a undef dup length exch /b get", "1 2"},
    {"<< (str) 1 2.0 (two) >> dup /str get exch 2 get", "1 (two)"},
    {"<< /a 1 >> << /b 2 >> copy dup length exch /a get", "2 1"},
    {"/p {add} bind def /p load 0 get type", "/operatortype"},
    {"/p {{add} exec} bind def /p load 0 get 0 get type /p load 0 get wcheck", "/operatortype false"},
    {"/add {sub} def 5 3 add", "2"},
    {"/a 1 array cvx def /a load 0 /a load put /a load bind pop /ok", "/ok"},
    {"errordict type $error type statusdict type globaldict type", "/dicttype /dicttype /dicttype /dicttype"},
    {"/d 3 dict def 0 1 99 {d exch dup put} for d length d 99 get d maxlength", "100 99 100"},
    {"1 dict dup /k 1 put dup /k undef dup /k undef length", "0"},
};
INSTANTIATE_TEST_SUITE_P(Dictionaries, ProgramTest, ::testing::ValuesIn(kDictionaries));

const Case kArrays[] = {
    {"3 array", "[null null null]"},
    {"3 string", "(\\000\\000\\000)"},
    {"[1 2 3] 1 get (AB) 1 get", "2 66"},
    {"/a [1 2 3] def a 1 9 put a", "[1 9 3]"},
    {"/s (abc) def s 0 65 put s", "(Abc)"},
    {"[1 2 3 4 5] 1 3 getinterval", "[2 3 4]"},
    {"/a [1 2 3 4] def a 1 2 getinterval 0 99 put a", "[1 99 3 4]"},
    {"/s (hello) def s 1 3 getinterval 0 (J) putinterval s", "(hJllo)"},
    {"/a 5 array def a 1 [7 8] putinterval a", "[null 7 8 null null]"},
    {"[1 2] 3 array copy (ab) 5 string copy", "[1 2] (ab)"},
    {"[1 2 3] aload", "1 2 3 [1 2 3]"},
    {"1 2 3 3 array astore", "[1 2 3]"},
    {"[1 [2 3] (x) /n {4}]", "[1 [2 3] (x) /n {4}]"},
    {"[ 1 2 add 3 ]", "[3 3]"},
    {"1 2 2 packedarray dup type exch wcheck", "/packedarraytype false"},
    {"(abcabc) (ca) search", "(bc) (ca) (ab) true"},
    {"(abc) (x) search", "(abc) false"},
    {"(abcdef) (abc) anchorsearch (abcdef) (b) anchorsearch", "(def) (abc) true (abcdef) false"},
    {"(  12 /x (s) {1 2}) token", "(/x \\(s\\) {1 2}) 12 true"},
    {"(/x\n rest) token", "( rest) /x true"},
    {"(  ) token (%c\n) token", "false false"},
    {"({1 {2} 3} tail) token pop exch pop", "{1 {2} 3}"},
    {"product type version type languagelevel", "/stringtype /stringtype 3"},
    {"save dup type exch restore vmstatus pop pop", "/savetype 0"},
    {"(text) print 1 = 2 == flush", ""},
};
INSTANTIATE_TEST_SUITE_P(Arrays, ProgramTest, ::testing::ValuesIn(kArrays));

// An error no stopped catches: the run's code, the operands as the
// operator found them, and the command in $error.
struct ErrorCase {
    const char *program;
    int code;
    const char *stack;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << Excerpt(c.program); }

class ErrorTest : public PsTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTest, EndsTheRunWithItsCode)
{
    const ErrorCase &c = GetParam();
    RunResult r = RunProgram(c.program);
    EXPECT_EQ(r.code, c.code) << c.program << ": " << PsResultName(r.code);
    EXPECT_EQ(r.stack, c.stack) << c.program;
    // Caught, the same error leaves its name in $error. The program runs as
    // an executable string, so that even its syntax errors happen inside
    // the stopped.
    int depth = 0;
    for (const char *p = c.program; *p; ++p) depth += *p == '(' ? 1 : *p == ')' ? -1 : 0;
    if (c.code == PS_E_STOP || depth != 0) return;
    std::string caught = std::string("(") + c.program + ") cvx stopped $error /errorname get";
    RunResult s = RunProgram(caught);
    EXPECT_EQ(s.code, PS_OK) << caught;
    std::string tail = std::string("true /") + PsResultName(c.code);
    EXPECT_TRUE(s.stack.size() >= tail.size() && s.stack.compare(s.stack.size() - tail.size(), tail.size(), tail) == 0)
        << caught << " -> " << s.stack;
}

const ErrorCase kErrors[] = {
    {"pop", PS_E_STACKUNDERFLOW, ""},
    {"1 exch", PS_E_STACKUNDERFLOW, "1"},
    {"1 (a) add", PS_E_TYPECHECK, "1 (a)"},
    {"[1 2] 5 get", PS_E_RANGECHECK, "[1 2] 5"},
    {"-1 array", PS_E_RANGECHECK, "-1"},
    {"70000 string", PS_E_LIMITCHECK, "70000"},
    {"nosuchname", PS_E_UNDEFINED, ""},
    {"<< /a 1 >> /b get", PS_E_UNDEFINED, "-dict- /b"},
    {"1 0 idiv", PS_E_UNDEFINEDRESULT, "1 0"},
    {"1 0 div", PS_E_UNDEFINEDRESULT, "1 0"},
    {"-1 sqrt", PS_E_RANGECHECK, "-1"},
    {"0 ln", PS_E_RANGECHECK, "0"},
    {"1 2 ]", PS_E_UNMATCHEDMARK, "1 2"},
    {"1 >>", PS_E_UNMATCHEDMARK, "1"},
    {"mark /a >>", PS_E_RANGECHECK, "-mark- /a"},
    {"(abc) readonly 0 65 put", PS_E_INVALIDACCESS, "(abc) 0 65"},
    {"systemdict /x 1 put", PS_E_INVALIDACCESS, "-dict- /x 1"},
    {"systemdict begin /x 1 def", PS_E_INVALIDACCESS, "/x 1"},
    {"[1] noaccess 0 get", PS_E_INVALIDACCESS, "-array- 0"},
    {"end", PS_E_DICTSTACKUNDERFLOW, ""},
    {"exit", PS_E_INVALIDEXIT, ""},
    {"(abc", PS_E_SYNTAXERROR, ""},
    {"1 }", PS_E_SYNTAXERROR, "1"},
    {"1 {2", PS_E_SYNTAXERROR, "1"},
    {"<12x4>", PS_E_SYNTAXERROR, ""},
    {"1 2 3 restore", PS_E_TYPECHECK, "1 2 3"},
    {"save dup restore restore", PS_E_INVALIDRESTORE, "-save-"},
    {"1e40", PS_E_LIMITCHECK, ""},
    {"16#100000000", PS_E_LIMITCHECK, ""},
    {"1 1e38 1e38 mul", PS_E_UNDEFINEDRESULT, "1 1.0e+38 1.0e+38"},
    {"1 stop 2", PS_E_STOP, "1"},
    {"{1} executeonly 0 get", PS_E_INVALIDACCESS, "-array- 0"},
    {"[1 2] readonly 0 3 put", PS_E_INVALIDACCESS, "[1 2] 0 3"},
    {"1 2 2 packedarray 0 3 put", PS_E_INVALIDACCESS, "[1 2] 0 3"},
    {"<< >> executeonly", PS_E_TYPECHECK, "-dict-"},
    {"5 array 4 [1 2] putinterval", PS_E_RANGECHECK, "[null null null null null] 4 [1 2]"},
    {"(abc) 2 5 getinterval", PS_E_RANGECHECK, "(abc) 2 5"},
    {"(ab) 0 256 put", PS_E_RANGECHECK, "(ab) 0 256"},
    {"1 2 3 roll", PS_E_STACKUNDERFLOW, "1 2 3"},
    {"-1 -1 roll", PS_E_RANGECHECK, "-1 -1"},
    {"(12a) cvi", PS_E_TYPECHECK, "(12a)"},
    {"3.0e10 cvi", PS_E_RANGECHECK, "3.0e+10"},
    {"5 37 3 string cvrs", PS_E_RANGECHECK, "5 37 (\\000\\000\\000)"},
    {"12345 3 string cvs", PS_E_RANGECHECK, "12345 (\\000\\000\\000)"},
};
INSTANTIATE_TEST_SUITE_P(Errors, ErrorTest, ::testing::ValuesIn(kErrors));

TEST_F(PsTest, LastErrorNamesTheErrorAndItsCommand)
{
    PsConfig config = PsKernelConfig();
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    const char program[] = "1 (a) add";
    EXPECT_EQ(PsRunBytes(ps, program, sizeof program - 1), PS_E_TYPECHECK);
    char text[128];
    PsFormatLastError(ps, text, sizeof text);
    EXPECT_STREQ(text, "typecheck in --add--");
    // The stacks carry over to the next run.
    const char more[] = "pop pop 40 2 add";
    EXPECT_EQ(PsRunBytes(ps, more, sizeof more - 1), PS_OK);
    PsFormatStack(ps, text, sizeof text);
    EXPECT_STREQ(text, "42");
    PsClose(ps);
}

} // namespace

namespace {

// The stacks hold exactly as much as limits.h says, and one more is the
// overflow.
TEST_F(PsTest, StacksHoldTheirLimitsExactly)
{
    RunResult r = RunProgram("mark 9998 {1} repeat counttomark");
    EXPECT_EQ(r.code, PS_OK);
    EXPECT_EQ(r.stack.substr(r.stack.size() - 8), "1 1 9998");
    r = RunProgram("mark 9999 {1} repeat counttomark");
    EXPECT_EQ(r.code, PS_E_STACKOVERFLOW);
    r = RunProgram("61 {1 dict begin} repeat countdictstack");
    EXPECT_EQ(r.code, PS_OK);
    EXPECT_EQ(r.stack, "64");
    r = RunProgram("62 {1 dict begin} repeat");
    EXPECT_EQ(r.code, PS_E_DICTSTACKOVERFLOW);
    // 99 procedures within one are 100 in all; one more is too deep.
    std::string deep = std::string(100, '{') + std::string(100, '}');
    EXPECT_EQ(RunProgram(deep).code, PS_OK);
    EXPECT_EQ(RunProgram("{" + deep + "}").code, PS_E_LIMITCHECK);
    r = RunProgram("65535 string length 65535 array length 65535 dict maxlength");
    EXPECT_EQ(r.stack, "65535 65535 65535");
    EXPECT_EQ(RunProgram("65536 array").code, PS_E_LIMITCHECK);
    EXPECT_EQ(RunProgram("65536 dict").code, PS_E_LIMITCHECK);
}

// No operator reaches a file other than the current one, nor any device:
// the names that would open, run or change a file are not there, file
// refuses every name, and the device operators take their operands and do
// nothing.
TEST_F(PsTest, NoOtherFileOrDeviceExists)
{
    for (const char *program :
         {"(x.ps) run", "(x) deletefile", "(x) (y) renamefile", "(*) {} 100 string filenameforall", "quit"}) {
        RunResult r = RunProgram(program);
        EXPECT_EQ(r.code, PS_E_UNDEFINED) << program;
    }
    for (const char *program :
         {"(/etc/passwd) (r) file", "(%stdout) (w) file", "(%stdin) (r) file", "(/etc/passwd) status"}) {
        RunResult r = RunProgram(program);
        EXPECT_EQ(r.code, PS_E_INVALIDACCESS) << program;
    }
    RunResult r = RunProgram("showpage copypage << /PageSize [612 792] >> setpagedevice count");
    EXPECT_EQ(r.code, PS_OK);
    EXPECT_EQ(r.stack, "0");
}

// A handler called by the program itself records the error it stands for.
TEST_F(PsTest, ErrordictHandlersCanBeCalledDirectly)
{
    RunResult r = RunProgram("{/cmd errordict /rangecheck get exec} stopped $error /errorname get "
                             "$error /command get");
    EXPECT_EQ(r.code, PS_OK);
    EXPECT_EQ(r.stack, "true /rangecheck /cmd");
}

} // namespace
