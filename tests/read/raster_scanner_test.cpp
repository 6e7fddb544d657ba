// The hexadecimal scanner on text held in memory: digit values, skipped
// bytes, and the end of the data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/eps/read/raster.h"

namespace {

// A source over text already in the buffer, with the data ended behind it, so
// the scanner never reads (the handle is not a valid one).
struct MemorySource {
    std::vector<uint8_t> bytes;
    HexSource source;
    MemorySource(const std::string &text, size_t extraAfterEnd = 0, char extra = '7')
    {
        bytes.assign(text.begin(), text.end());
        bytes.insert(bytes.end(), extraAfterEnd, uint8_t(extra));
        HexSourceInit(&source, -1, bytes.data(), int32_t(bytes.size()));
        source.end = int32_t(text.size());
        source.ended = 1;
    }
};

struct DigitCase {
    const char *name;
    std::string text;
    std::vector<uint8_t> expected;
};

class DigitPairs : public testing::TestWithParam<DigitCase> {};

TEST_P(DigitPairs, DecodeAsReadhexstring)
{
    const DigitCase &c = GetParam();
    MemorySource m(c.text);
    std::vector<uint8_t> row(c.expected.size() + 4, 0xEE);
    ASSERT_EQ(DecodeHexRow(&m.source, row.data(), int32_t(c.expected.size())), 1);
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + long(c.expected.size())), c.expected);
    // Nothing is written past the row.
    for (size_t i = c.expected.size(); i < row.size(); ++i) EXPECT_EQ(row[i], 0xEE);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(Scanner, DigitPairs,
                         testing::Values(DigitCase{"upper", "0AA0FF", {0x0A, 0xA0, 0xFF}},
                                         DigitCase{"lower", "0aa01aff", {0x0A, 0xA0, 0x1A, 0xFF}},
                                         DigitCase{"mixed_case", "fFcD", {0xFF, 0xCD}},
                                         DigitCase{"all_digits",
                                                   "0123456789abcdefABCDEF",
                                                   {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
                                         DigitCase{"crlf_inside_pair", "0\r\nA", {0x0A}},
                                         DigitCase{"tab_inside_pair", "0\tA", {0x0A}},
                                         DigitCase{"form_feed_inside_pair", "0\fA", {0x0A}},
                                         DigitCase{"nul_inside_pair", "0\0A"s, {0x0A}},
                                         DigitCase{"other_bytes_skipped",
                                                   "g0 zA\x80\xFF"
                                                   "1-2",
                                                   {0x0A, 0x12}},
                                         DigitCase{"leading_and_odd_breaks", "\r\n  1 2\n3\r4 \t", {0x12, 0x34}}),
                         [](const testing::TestParamInfo<DigitCase> &i) { return std::string(i.param.name); });

TEST(Scanner, SkippedBytesAnywhereInALongRun)
{
    // Long runs are taken several digits at once: a skipped byte at any place
    // of a run, or two of them, must change nothing.
    const std::string digits = "00112233445566778899AABBCCDDEEFF0f1e2d3c";
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < digits.size(); i += 2)
        expected.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    for (size_t at = 0; at <= digits.size(); ++at) {
        for (const char *gap : {"\n", " \t", "\r\n\f"}) {
            std::string text = digits.substr(0, at) + gap + digits.substr(at);
            MemorySource m(text);
            std::vector<uint8_t> row(expected.size());
            ASSERT_EQ(DecodeHexRow(&m.source, row.data(), int32_t(row.size())), 1) << at;
            EXPECT_EQ(row, expected) << "gap at " << at;
        }
    }
}

TEST(Scanner, RowsCarryOnWhereThePreviousRowStopped)
{
    // Rows need not begin on a new line.
    MemorySource m("0102 03\r\n0405 06");
    uint8_t row[3];
    ASSERT_EQ(DecodeHexRow(&m.source, row, 3), 1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 3), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(DecodeHexRow(&m.source, row, 3), 1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 3), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(DecodeHexRow(&m.source, row, 1), 0);
}

TEST(Scanner, EndOfDataStopsAtTheBytesDelivered)
{
    // The buffer holds more digits behind the delivered bytes: they must not
    // complete the row. Cut after a whole byte and after half of one.
    for (const char *text : {"1234", "12345"}) {
        MemorySource m(text, 8);
        uint8_t row[3];
        EXPECT_EQ(DecodeHexRow(&m.source, row, 3), 0) << text;
        EXPECT_EQ(DecodeHexRow(&m.source, row, 1), 0) << text << ": the end is final";
    }
}

TEST(Scanner, EmptyRowNeedsNoData)
{
    MemorySource m("");
    uint8_t row[1] = {0xEE};
    EXPECT_EQ(DecodeHexRow(&m.source, row, 0), 1);
    EXPECT_EQ(row[0], 0xEE);
}

} // namespace
