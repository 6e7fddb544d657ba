// The statement reader and the word access, on files read through the kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/eps/read/statement.h"
#include "read_util.h"

namespace {

struct Expected {
    int32_t result;
    std::string text; // the buffer as text afterwards
    int32_t position; // the file position afterwards
};

struct ReaderCase {
    const char *name;
    std::string input;
    std::string boundProcName;
    std::vector<Expected> calls; // one per ReadStatement call, in order
};

std::string Letters(size_t n) { return std::string(n, 'a'); }

const std::string SENTINEL = "SENTINEL";

std::vector<ReaderCase> ReaderCases()
{
    std::string b133 = "\x85";
    return {
        {"CrLfAfterDef", "/width 100 def\r\n", "", {{1, "/width 100 def", 16}, {-1, "/width 100 def", 16}}},
        {"TwoDefinitionsOnALine", "/a 1 def /b 2 def\n", "", {{1, "/a 1 def", 8}, {1, " /b 2 def", 18}}},
        {"TabAfterDefGoesOn", "/a 1 def\t/b 2 def\n", "", {{1, "/a 1 def /b 2 def", 18}}},
        {"BracesVanish", "/x{1}def\n", "", {{1, "/x1def", 9}}},
        {"InnerNameClosedInsideBraces", "/p { /q 1 def } def\nz\n", "", {{1, "/p /q 1 def def", 20}, {1, "z", 22}}},
        {"DefInsideBracesAfterLeadingName", "/p { q 1 def } def\n", "", {{1, "/p q 1 def def", 19}}},
        {"DoubleSlashNeedsTwoDefs", "//x 1 def 2 def\n", "", {{1, "/x 1 def 2 def", 16}}},
        {"NameAfterNameRunsOn", "/a /b def\nx def\ny\n", "", {{1, "/a /b def x def", 16}, {1, "y", 18}}},
        {"OpenNamesFailAtEnd", "/a /b def\n/c 1 def\n", "", {{-1, "/a /b def /c 1 def", 19}}},
        {"SlashBeforeDigitOpensNothing",
         "%%CreationDate: 3/14/98\nx\n",
         "",
         {{1, "%%CreationDate: 3/14/98", 24}, {1, "x", 26}}},
        {"SlashInCommentSwallowsLines",
         "% foo/bar\nline2\n/x 1 def\ndef\nz\n",
         "",
         {{1, "% foo/bar line2 /x 1 def def", 29}, {1, "z", 31}}},
        {"DefTestLooksAtLastBytes", "/mydef 1 def\n", "", {{1, "/mydef", 6}, {1, " 1 def", 13}}},
        {"PendingSpaceNotAtLengthZero", "/\nab def\n", "", {{1, "/a b def", 9}}},
        {"OneLeadingSpaceKept", " /w 1 def\n", "", {{1, " /w 1 def", 10}}},
        {"TwoLeadingSpacesKept", "  /w 1 def\n", "", {{1, "  /w 1 def", 11}}},
        {"LeadingTabKept", "\tx\n", "", {{1, "\tx", 3}}},
        {"EmptyLinesSkipped", "\n\n/w 1 def\r\n", "", {{1, "/w 1 def", 12}}},
        {"LineWithoutLetterJoined", "123\n456 x\n", "", {{1, "123456 x", 10}}},
        {"LoneCrFails", "abc\rdef\n", "", {{-1, "abc", 5}}},
        {"LoneCrInOpenDefinitionFails", "/a 1\rdef\n", "", {{-1, "/a 1", 6}}},
        {"CrAtEndFails", "abc\r", "", {{-1, "abc", 4}}},
        {"DefinitionAtEndOfFileLost", "/a 1 def", "", {{-1, "/a 1 def", 8}}},
        {"EmptyFileLeavesBuffer", "", "", {{-1, SENTINEL, 0}}},
        {"NoLetterBeforeEndLeavesStored", "12 34", "", {{-1, "12 34", 5}}},
        {"HighByteAfterDefGoesOn", "/w 1 def" + b133 + "x\n", "", {{1, "/w 1 def" + b133 + "x", 11}}},
        {"TabAfterDefIsOneSpace", "/w 1 def\tx\n", "", {{1, "/w 1 def x", 11}}},
        {"BoundNameCloses", "/foo {1 2 add} bd\nz\n", "bd", {{1, "/foo 1 2 add bd", 18}, {1, "z", 20}}},
        {"BoundNameTwoSpacesClosesAll", "/a /b bd\n", "bd", {{1, "/a /b bd", 9}}},
        {"BoundNameThreeSpacesClosesOne", "/a /b 1 bd\nx\n", "bd", {{-1, "/a /b 1 bd x", 13}}},
        {"BoundNameInsideBracesIgnored", "/p {q bd} def\n", "bd", {{1, "/p q bd def", 14}}},
        {"BoundNameNotShorterThanStatement", "bd\n", "bd", {{1, "bd", 3}}},
        {"LongestStatement", Letters(4997) + "\n", "", {{1, Letters(4997), 4998}}},
        {"OneByteTooLong", Letters(4998) + "\n", "", {{-1, Letters(4998), 4999}}},
        // The writer's file for a 2 x 2 image, statement by statement up to the
        // image statement: the procedure's eight lines are joined into one.
        {"WriterFile2x2",
         WriterFile2x2(),
         "",
         {{1, "%!PS-Adobe-3.0 EPSF-3.0", 25},
          {1, "%%TemplateBox:0 0 2 2", 48},
          {1, "%%BoundingBox: 0 0 2 2", 72},
          {1, "%%PageOrigin:0 0", 90},
          {1, "/width 2 def", 104},
          {1, "/height 2 def", 119},
          {1, "/pixwidth 2 def", 136},
          {1, "/pixheight 2 def", 154},
          {1, "/picstr width string def", 180},
          {1,
           "/dopic gsave width height 8 [width 0 0 height neg 0 height] currentfile picstr readhexstring pop image "
           "grestore def",
           310},
          {1, "pixwidth pixheight scale", 336},
          {1, "dopic", 343}}},
    };
}

class Reader : public testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, StatementsAndPositions)
{
    const ReaderCase &c = GetParam();
    KernelFile file(c.input);
    ASSERT_GE(file.handle, 0);
    std::vector<char> buffer(STATEMENT_BUFFER_SIZE, 0);
    std::copy(SENTINEL.begin(), SENTINEL.end(), buffer.begin());
    for (size_t i = 0; i < c.calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        EXPECT_EQ(ReadStatement(file.handle, buffer.data(), c.boundProcName.c_str()), c.calls[i].result);
        EXPECT_EQ(std::string(buffer.data()), c.calls[i].text);
        EXPECT_EQ(file.Position(), c.calls[i].position);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Reader, testing::ValuesIn(ReaderCases()),
                         [](const testing::TestParamInfo<ReaderCase> &i) { return std::string(i.param.name); });

// A zero byte is stored like any other: the statement holds it, the text ends there.
TEST(ReaderBytes, ZeroByteIsStored)
{
    KernelFile file(std::string("ab\0cd\n", 6));
    std::vector<char> buffer(STATEMENT_BUFFER_SIZE, 'Z');
    EXPECT_EQ(ReadStatement(file.handle, buffer.data(), ""), 1);
    EXPECT_EQ(std::string(buffer.data(), 6), std::string("ab\0cd\0", 6));
    EXPECT_EQ(file.Position(), 6);
}

// The step at the limit may append a space, a '/' and the byte: the statement
// reaches 5000 bytes and its terminator the last byte of the buffer, no further
// (the heap buffer has exactly STATEMENT_BUFFER_SIZE bytes, for the sanitizer).
TEST(ReaderBytes, LastStepStaysInsideBuffer)
{
    std::string input = "/" + Letters(4996) + " /ab\n";
    KernelFile file(input);
    std::vector<char> buffer(STATEMENT_BUFFER_SIZE, 'Z');
    EXPECT_EQ(ReadStatement(file.handle, buffer.data(), ""), -1);
    std::string expected = "/" + Letters(4996) + " /a";
    EXPECT_EQ(std::string(buffer.data()), expected);
    EXPECT_EQ(expected.size(), 5000u);
    EXPECT_EQ(file.Position(), int32_t(input.size()) - 1); // failed on reading 'b'
}

// Each step reads one byte; a peek reads one more and steps back one.
TEST(ReaderBytes, OneReadPerByteAndOnePeek)
{
    KernelFile file("/a 1 def\nx\n");
    char buffer[STATEMENT_BUFFER_SIZE];
    kernFaultReset();
    EXPECT_EQ(ReadStatement(file.handle, buffer, ""), 1);
    // 8 bytes, the peek at the LF, the LF read again.
    EXPECT_EQ(kernFaultCalls(KERN_FAULT_READ_FAIL), 10);
    kernFaultReset();
}

struct WordCase {
    const char *source;
    int32_t number;
    const char *destination; // nullptr: unchanged
    int32_t result;
};

TEST(GetWord, Table)
{
    const WordCase cases[] = {
        {"a b c", 1, "a", 1},  {"a b c", 3, "c", 1},     {"a b c", 4, nullptr, -1}, {"a b c", -1, "c", 1},
        {"a  b", 2, "", 1},    {"a  b", 3, "b", 1},      {"ab ", 2, nullptr, -1},   {"ab ", -1, "", 1},
        {" ab", 1, "", 1},     {" ab", 2, "ab", 1},      {" ab", -1, " ab", 1},     {"a", -1, "a", 1},
        {"", 1, nullptr, -1},  {"", -1, nullptr, 1},     {"a b", 0, nullptr, -1},   {"a b", -2, nullptr, -1},
        {"a", 2, nullptr, -1}, {"ab  ", 3, nullptr, -1}, {"a\tb c", 1, "a\tb", 1},  {"  ", -1, "", 1},
    };
    for (const WordCase &c : cases) {
        SCOPED_TRACE(std::string("'") + c.source + "' word " + std::to_string(c.number));
        char destination[16];
        std::memset(destination, '#', sizeof destination);
        EXPECT_EQ(GetWord(c.source, destination, c.number), c.result);
        if (c.destination) {
            size_t n = std::strlen(c.destination);
            EXPECT_EQ(std::string(destination, n + 1), std::string(c.destination, n + 1));
            EXPECT_EQ(destination[n + 1], '#'); // nothing written behind the terminator
        } else {
            EXPECT_EQ(std::string(destination, sizeof destination), std::string(sizeof destination, '#'));
        }
    }
}

} // namespace
