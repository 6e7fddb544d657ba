// The image statement analysis, through fltInfo on PostScript files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_util.h"

namespace {

const std::string HEAD = "%!PS-Adobe-3.0 EPSF-3.0\n";
const std::string MATRIX_PROC = " [10 0 0 -20 0 20] {currentfile s readhexstring pop}";

TEST(Analysis, WriterFile2x2WalkThrough)
{
    std::string file = WriterFile2x2();
    ASSERT_EQ(file.size(), 376u);
    InfoOutcome out = InfoOf(file);
    EXPECT_EQ(out.result, RESULT_OK);
    EXPECT_EQ(out.info.format, FORMAT_PS_IMAGE);
    EXPECT_EQ(out.info.width, 2);
    EXPECT_EQ(out.info.height, 2);
    EXPECT_EQ(out.info.bitsPerPixel, 8);
    EXPECT_EQ(out.info.imageSize, 8u);
    EXPECT_STREQ(out.info.compression, "None");
    // Nothing beyond the six fields is written.
    EXPECT_EQ(std::string(out.info.compression + 5, sizeof out.info.compression - 5),
              std::string(sizeof out.info.compression - 5, '\x5A'));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.info.hostGap04), 16), std::string(16, '\x5A'));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.info.hostGap20), 4), std::string(4, '\x5A'));
    // Just behind the CR LF of "dopic": the first sample line.
    EXPECT_EQ(out.position, 343);
    EXPECT_EQ(file.substr(343, 6), "001F\r\n");
}

TEST(Analysis, WriterFilesOfOtherSizes)
{
    struct Size {
        uint32_t width, height, imageSize;
    };
    for (Size s : {Size{1, 1, 4}, Size{59, 3, 180}, Size{60, 2, 120}, Size{61, 300, 19200}, Size{1000, 1, 1000}}) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        std::string file = WriterFile(s.width, s.height);
        InfoOutcome out = InfoOf(file);
        EXPECT_EQ(out.result, RESULT_OK);
        EXPECT_EQ(out.info.width, int32_t(s.width));
        EXPECT_EQ(out.info.height, int32_t(s.height));
        EXPECT_EQ(out.info.bitsPerPixel, 8);
        EXPECT_EQ(out.info.imageSize, s.imageSize);
        EXPECT_EQ(file.substr(out.position - 7, 7), "dopic\r\n");
    }
}

struct Case {
    const char *name;
    std::string body; // behind the "%!PS" line
    int32_t result;
    int32_t width, height, bitsPerPixel; // UNTOUCHED where not written
    uint32_t imageSize;
};

std::vector<Case> Cases()
{
    const int32_t U = UNTOUCHED;
    const std::string image = "10 20 8" + MATRIX_PROC + " image\n";
    return {
        {"OneLineImage", image, 1, 10, 20, 8, 240},
        {"ThreeComponentColorimage", "10 20 8" + MATRIX_PROC + " false 3 colorimage\n", 1, 10, 20, 24, 640},
        {"FourComponentColorimage", "10 20 8" + MATRIX_PROC + " false 4 colorimage\n", 1, 10, 20, 32, 800},
        {"OneBitIgnoresComponents", "10 20 1" + MATRIX_PROC + " false 3 colorimage\n", 1, 10, 20, 1, 80},
        // Below 8 bits the component count is not used, whatever stands there.
        {"OneBitIgnoresComponentName", "10 20 1" + MATRIX_PROC + " false ncomp colorimage\n", 1, 10, 20, 1, 80},
        {"FallbackToMatrix", "0 0 8" + MATRIX_PROC + " image\n", 1, 10, 20, 8, 240},
        // Number values: brackets are skipped wherever they stand, '[' alone is
        // 0 (the fallback is taken), and a sign, a point or a letter is no number.
        {"NumberOpeningBracket", "[100 20 8" + MATRIX_PROC + " image\n", 1, 100, 20, 8, 2000},
        {"NumberClosingBracket", "50] 20 8" + MATRIX_PROC + " image\n", 1, 50, 20, 8, 1040},
        {"NumberBracketInside", "1]0 2[0 8" + MATRIX_PROC + " image\n", 1, 10, 20, 8, 240},
        {"NumberBracketAloneIsZero", "[ 20 8" + MATRIX_PROC + " image\n", 1, 10, 20, 8, 240},
        {"NumberMinusSign", "-50 20 8" + MATRIX_PROC + " image\n", 0, U, U, U, 0x5A5A5A5A},
        {"NumberDecimalPoint", "10 20.0 8" + MATRIX_PROC + " image\n", 0, 10, U, U, 0x5A5A5A5A},
        {"NumberLetterAfterDigits", "10 20 8x" + MATRIX_PROC + " image\n", 0, 10, 20, U, 0x5A5A5A5A},
        {"WordBehindOperatorDropped", "10 20 8" + MATRIX_PROC + " image extra\n", 1, 10, 20, 8, 240},
        {"CommentsSkipped", "%%a 1 2 image\n% x image\n" + image, 1, 10, 20, 8, 240},
        {"EarliestDefinitionWins", "/w 10 def\n/w 30 def\nw 20 8" + MATRIX_PROC + " image\n", 1, 10, 20, 8, 240},
        {"SecondDefinitionOnALineIsNotStored", "/w 10 def /h 20 def\nw h 8" + MATRIX_PROC + " image\n", 0, 10, U, U,
         0x5A5A5A5A},
        {"OperandsThroughChains", "/w v def\n/v u def\n/u 10 def\nw 20 8" + MATRIX_PROC + " image\n", 1, 10, 20, 8,
         240},
        {"AbbreviationClosesAndIsUsedUp", "/bd {bind def} bind def\n/foo {1 2 add} bd\n" + image, 1, 10, 20, 8, 240},
        {"LoadDefAbbreviation", "/ld {load def} bind def\n/foo {1 2 add} ld\n" + image, 1, 10, 20, 8, 240},
        // The abbreviation is stored as its name and "def": height bd stands
        // for def, which //def defines (a lone /def would close at its name).
        {"AbbreviationStoredAsNameAndDef", "/bd {bind def} bind def\n//def 20 def\n10 bd 8" + MATRIX_PROC + " image\n",
         1, 10, 20, 8, 240},
        {"ClosingBindDefIsNoAbbreviation", "/x {20} bind def\n10 x 8" + MATRIX_PROC + " image\n", 1, 10, 20, 8, 240},
        {"LastLineWithoutLetter", "10 20 8\n", 1, 10, 20, 8, 240},
        // The reader finds nothing more: the operands are read from what the
        // used-up statement left, 10, and missing words keep the word held.
        {"UsedUpStatementReadAtEnd", "10 20 8 foo\n", 1, 10, 10, 10, 160},
        // operandBase set by a replacement (image as word 3 of p's body) stays
        // for the next statement.
        {"OperandBaseOutlivesStatement", "/q 1 def\n/p {a b image q} def\np\n" + image, 1, 20, 8, 10, 224},
        {"ProcedureOfTwoWords", "/im {a image} def\nfoo im\n", 0, U, U, U, 0x5A5A5A5A},
        {"NoImageStatement", "1 2 moveto\nshowpage\n", 0, U, U, U, 0x5A5A5A5A},
        {"UndefinedHeight", "10 q 8" + MATRIX_PROC + " image\n", 0, 10, U, U, 0x5A5A5A5A},
        {"GsaveShiftsOperands", "gsave 10 20 8" + MATRIX_PROC + " image grestore\n", 1, 10, 20, 8, 240},
        {"ProcedureCalledFromLaterStatement",
         "/w 10 def\n/p {gsave w 20 8 [w 0 0 -20 0 20] {currentfile s readhexstring pop} image grestore} def\n1 2 "
         "scale\np\n",
         1, 10, 20, 8, 240},
        {"ProcedureChain", "/a {b} def\n/b {c} def\n/c {10 20 8" + MATRIX_PROC + " image} def\na\n", 1, 10, 20, 8, 240},
        {"ReplacementSetsOperandBase", "/im {x image} def\n5 10 20 8" + MATRIX_PROC + " im\n", 0, U, U, U, 0x5A5A5A5A},
        {"LargestWidth", "2147483647 1 1" + MATRIX_PROC + " image\n", 1, INT32_MAX, 1, 1, 0x10000000},
        {"ImageSizeWrapsModulo32Bits", "1073741824 2 8" + MATRIX_PROC + " image\n", 1, 1073741824, 2, 8, 0},
    };
}

class AnalysisCases : public testing::TestWithParam<Case> {};

TEST_P(AnalysisCases, Result)
{
    const Case &c = GetParam();
    InfoOutcome out = InfoOf(HEAD + c.body);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.info.width, c.width);
    EXPECT_EQ(out.info.height, c.height);
    EXPECT_EQ(out.info.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(out.info.imageSize, c.imageSize);
    if (c.result == RESULT_OK) {
        EXPECT_EQ(out.info.format, FORMAT_PS_IMAGE);
        EXPECT_STREQ(out.info.compression, "None");
    } else {
        EXPECT_EQ(out.info.format, UNTOUCHED);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, AnalysisCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The choices made where the file format leaves the analysis without an answer:
// every one ends the call, inside its buffers, and none reports a wrong image.
std::vector<Case> ChoiceCases()
{
    const int32_t U = UNTOUCHED;
    const uint32_t US = 0x5A5A5A5A;
    const std::string image = "10 20 8" + MATRIX_PROC + " image\n";
    std::string defs500, defs499;
    for (int i = 0; i < 499; ++i) defs499 += "/n" + std::to_string(i) + " " + std::to_string(i) + " def\n";
    defs500 = defs499 + "/n499 1 def\n";
    const std::string longName(150, 'n');
    return {
        // A statement over the length limit stops the reading for good.
        {"StatementTooLong", std::string(6000, 'a') + "\n" + image, 0, U, U, U, US},
        {"StatementAtLimitThenImage", std::string(4997, 'a') + "\n" + image, 1, 10, 20, 8, 240},
        // The longest statement, 5000 bytes and its terminator, fills the buffer.
        {"StatementReachingBufferEnd", "/" + std::string(4996, 'a') + " /ab\n", 0, U, U, U, US},
        // Words longer than a word buffer name nothing and are no number.
        {"LongNameNotMatched", "/" + longName + " 10 def\n" + longName + " 20 8" + MATRIX_PROC + " image\n", 0, U, U, U,
         US},
        {"LongLastWordUsedUp", "(" + longName + ")\n" + image, 1, 10, 20, 8, 240},
        {"LongNumberNotANumber", std::string(120, '1') + " 20 8" + MATRIX_PROC + " image\n", 0, U, U, U, US},
        // A bound procedure name over 11 characters leaves no abbreviation in force.
        {"BoundNameOf11Works", "/boundname11 {bind def} bind def\n/foo {1 2 add} boundname11\n" + image, 1, 10, 20, 8,
         240},
        {"BoundNameOf12ClearsAbbreviation",
         "/bd {bind def} bind def\n/boundname12x {bind def} bind def\n/foo {1 2 add} bd\n" + image, 0, U, U, U, US},
        // The table holds 500 definitions; a 501st makes the file unrecognised.
        {"FiveHundredDefinitions", defs499 + "/w 10 def\nw 20 8" + MATRIX_PROC + " image\n", 1, 10, 20, 8, 240},
        {"FiveHundredAndFirstDefinition", defs500 + "/w 10 def\nw 20 8" + MATRIX_PROC + " image\n", 0, U, U, U, US},
        // An entry without a body (or with an empty one) defines nothing.
        {"EntryWithoutBodyCalled", "/x def\nx\n" + image, 1, 10, 20, 8, 240},
        {"EntryFromBracesWithoutBody", "/x{1}def\nx1\n" + image, 1, 10, 20, 8, 240},
        {"EntryWithEmptyBodyCalled", "/x 1def\nx\n" + image, 1, 10, 20, 8, 240},
        {"EmptyEntryMatchesNothing", "/def\ndef\n" + image, 1, 10, 20, 8, 240},
        {"OperandWithoutSecondWord", "/w def\nw 20 8" + MATRIX_PROC + " image\n", 0, U, U, U, US},
        // Procedures that call themselves or each other never paint an image.
        {"ProcedureCallsItself", "/a {a} def\na\n" + image, 0, U, U, U, US},
        {"ProceduresCallEachOther", "/a {b} def\n/b {a} def\na\n" + image, 0, U, U, U, US},
        {"ProcedureBodyCallsItself", "/a {1 2 a} def\na\n" + image, 0, U, U, U, US},
        // Operand names that name each other or themselves have no value.
        {"OperandNamesItself", "/w w def\nw 20 8" + MATRIX_PROC + " image\n", 0, U, U, U, US},
        {"OperandNamesEachOther", "/w h def\n/h w def\n10 h 8" + MATRIX_PROC + " image\n", 0, 10, U, U, US},
        // A fallback word that is 0 too, or missing, gives no width.
        {"FallbackZeroToo", "0 20 8 [0 0 0 -20 0 20] {currentfile s readhexstring pop} image\n", 0, U, U, U, US},
        {"FallbackMissing", "0 image\n", 0, U, U, U, US},
        {"HeightFallbackZero", "10 0 8 [10 0 0 -20 0 0] {currentfile s readhexstring pop} image\n", 0, 10, U, U, US},
        {"ZeroBitsHasNoFallback", "10 20 0" + MATRIX_PROC + " image\n", 0, 10, 20, U, US},
        // Numbers beyond 32 bits are not numbers (2^32 + 10 would wrap to 10).
        {"NumberBeyond32Bits", "4294967306 20 8" + MATRIX_PROC + " image\n", 0, U, U, U, US},
        {"NumberBeyond31Bits", "2147483648 20 8" + MATRIX_PROC + " image\n", 0, U, U, U, US},
        // colorimage without its component count in front of it.
        {"ColorimageShortStatement", "/ci {colorimage} def\n10 20 8" + MATRIX_PROC + " false 3 ci\n", 0, U, U, U, US},
        {"ColorimageAlone", "colorimage\n", 0, U, U, U, US},
        // At 8 bits a count that is not 1 to 4 gives no depth of an image: the
        // bits are not settled (width and height are).
        {"ColorimageCountNotADigit", "10 20 8" + MATRIX_PROC + " false ncomp colorimage\n", 0, 10, 20, U, US},
        {"ColorimageCountZero", "10 20 8" + MATRIX_PROC + " false 0 colorimage\n", 0, 10, 20, U, US},
        {"ColorimageCountFive", "10 20 8" + MATRIX_PROC + " false 5 colorimage\n", 0, 10, 20, U, US},
    };
}

INSTANTIATE_TEST_SUITE_P(Choices, AnalysisCases, testing::ValuesIn(ChoiceCases()),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The file stands behind the image statement, on every shape of line end.
TEST(Analysis, FileLeftBehindImageStatement)
{
    struct End {
        std::string text;
        std::string samples;
    };
    for (const End &e : {End{HEAD + "10 20 8" + MATRIX_PROC + " image\n", "00FF\n"},
                         End{HEAD + "10 20 8" + MATRIX_PROC + " image\r\n", "00FF\r\n"},
                         End{"%!PS\r\n/d {10 20 8" + MATRIX_PROC + " image} def\r\nd\r\n", "ABCD"}}) {
        InfoOutcome out = InfoOf(e.text + e.samples);
        EXPECT_EQ(out.result, RESULT_OK);
        EXPECT_EQ(out.position, int32_t(e.text.size()));
    }
}

// Fixtures made by independent tools and by hand (see tests/data/README).
TEST(Analysis, Fixtures)
{
    struct Fixture {
        const char *file;
        int32_t result, width, height, bitsPerPixel;
        const char *next; // what stands at the file position afterwards
    };
    const int32_t U = UNTOUCHED;
    const Fixture fixtures[] = {
        {"pnmtops_gray_16x8.eps", 0, U, U, U, ""},
        {"pnmtops_rgb_4x3.eps", 0, U, U, U, ""},
        {"tiff2ps_gray_16x8.eps", 0, U, U, U, ""},
        {"tiff2ps_rgb_4x3.eps", 0, U, U, U, ""},
        {"hand_abbrev_gray_6x4.eps", 1, 6, 4, 8, "00335577aaff\n"},
        {"hand_cmyk_3x2.eps", 1, 3, 2, 32, "ff000000 "},
    };
    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.file);
        std::vector<uint8_t> bytes = ReadWholeFile(std::string(EPSF_TEST_DATA) + "/" + f.file);
        ASSERT_FALSE(bytes.empty());
        std::string text(bytes.begin(), bytes.end());
        InfoOutcome out = InfoOf(text);
        EXPECT_EQ(out.result, f.result);
        EXPECT_EQ(out.info.width, f.width);
        EXPECT_EQ(out.info.height, f.height);
        EXPECT_EQ(out.info.bitsPerPixel, f.bitsPerPixel);
        std::string next = f.next;
        if (!next.empty()) {
            EXPECT_EQ(text.substr(out.position, next.size()), next);
        }
    }
}

} // namespace
