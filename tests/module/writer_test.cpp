// The EPS files that fltSave writes and the host calls it makes.
#include <gtest/gtest.h>

#include "module_util.h"

namespace {

struct WriterTest : ::testing::Test {
    std::string dir = TempDir();
    std::string path = dir + "/out.eps";
    KernelSnapshot before = KernelSnapshot::Take();
    void TearDown() override { EXPECT_EQ(KernelSnapshot::Take(), before) << ToString(KernelSnapshot::Take()); }
    std::string Written() { return AsText(ReadWholeFile(path)); }
};

// The 2 x 2 image 00 1F / A0 FF, byte for byte as it must stand on disk.
const std::string TWO_BY_TWO = WriterFile2x2();

TEST_F(WriterTest, TwoByTwoIsExactly376Bytes)
{
    SaveHost h;
    h.SetImage(2, 2, {{0x00, 0x1F}, {0xA0, 0xFF}});
    ASSERT_EQ(h.Run(path), RESULT_OK);
    ASSERT_EQ(TWO_BY_TWO.size(), 376u);
    EXPECT_EQ(Written(), TWO_BY_TWO);
    EXPECT_EQ(h.rowsAsked, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(h.startCalls, 1);
    EXPECT_EQ(h.endCalls, 1);
}

TEST_F(WriterTest, RowOrder2FetchesBottomRowFirst)
{
    SaveHost h;
    h.SetImage(2, 2, {{0x00, 0x1F}, {0xA0, 0xFF}});
    h.bitmap.rowOrder = 2;
    ASSERT_EQ(h.Run(path), RESULT_OK);
    std::string expected = TWO_BY_TWO;
    expected.replace(expected.find("001F\r\nA0FF"), 10, "A0FF\r\n001F");
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(h.rowsAsked, (std::vector<int32_t>{1, 0}));
}

TEST_F(WriterTest, PageSizeFromSourceDeclaredSizeFromConvertedImage)
{
    // 4 x 3 source: page 5 x 3 points; the converted image declares itself.
    SaveHost h;
    h.SetImage(4, 3, Pattern(4, 3));
    ASSERT_EQ(h.Run(path), RESULT_OK);
    EXPECT_EQ(Written(), ExpectedFile(4, 3, 5, 3, Pattern(4, 3)));

    // A converted image of another size: lines 2, 5, 6 and the bytes per row
    // follow it, the number of rows follows the source.
    SaveHost g;
    g.SetImage(4, 3, Pattern(2, 3));
    g.converted.width = 2;
    g.converted.height = 5;
    ASSERT_EQ(g.Run(path), RESULT_OK);
    EXPECT_EQ(Written(), ExpectedFile(2, 5, 5, 3, Pattern(2, 3)));
    EXPECT_EQ(g.rowsAsked, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(WriterTest, PageSizeBeforeStartConvertRowsAfterIt)
{
    // The page comes from the source as it stands before any host call; the
    // row count and order as they stand after startConvert.
    SaveHost h;
    h.SetImage(4, 3, Pattern(4, 3));
    h.onStartConvert = [&] {
        h.bitmap.width = 80;
        h.bitmap.height = 2;
        h.bitmap.rowOrder = 2;
    };
    ASSERT_EQ(h.Run(path), RESULT_OK);
    EXPECT_EQ(h.rowsAsked, (std::vector<int32_t>{1, 0}));
    const auto rows = Pattern(4, 3);
    EXPECT_EQ(Written(), ExpectedFile(4, 3, 5, 3, {rows[1], rows[0]}));
}

TEST_F(WriterTest, RowLengthsAroundALine)
{
    struct Case {
        int32_t width;
        std::vector<size_t> lineLengths; // of one row's lines, CR LF included
    };
    const Case cases[] = {
        {0, {2}}, {1, {4}}, {59, {120}}, {60, {122, 2}}, {61, {122, 4}}, {120, {122, 122, 2}}, {121, {122, 122, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        SaveHost h;
        h.SetImage(c.width, 2, Pattern(c.width, 2));
        ASSERT_EQ(h.Run(path), RESULT_OK);
        const std::string file = Written();
        EXPECT_EQ(file, ExpectedFile(c.width, 2, c.width * 5 / 4, 2, Pattern(c.width, 2)));
        // Independently of the expected text: the shape of the sample lines.
        std::vector<std::string> lines = SplitLines(file);
        ASSERT_EQ(lines.size(), 19 + 2 * c.lineLengths.size() + 2);
        for (size_t row = 0; row < 2; ++row)
            for (size_t i = 0; i < c.lineLengths.size(); ++i)
                EXPECT_EQ(lines[19 + row * c.lineLengths.size() + i].size(), c.lineLengths[i]);
    }
}

TEST_F(WriterTest, DigitsAreUpperCaseHexOfEveryByteValue)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
    SaveHost h;
    h.SetImage(256, 1, {all});
    ASSERT_EQ(h.Run(path), RESULT_OK);
    const std::string file = Written();
    EXPECT_NE(file.find("000102030405060708090A0B0C0D0E0F10"), std::string::npos);
    EXPECT_NE(file.find("F9FAFBFCFDFEFF\r\n%%Trailer"), std::string::npos);
    EXPECT_EQ(file, ExpectedFile(256, 1, 320, 1, {all}));
}

TEST_F(WriterTest, NoRowsForHeightZeroOrBelow)
{
    // Height 0 asks for no row and hands back startConvert's value; a negative
    // height is treated alike in either row order, so the loop ends.
    for (int32_t height : {0, -1, -7, -100000})
        for (int32_t order : {0, 2}) {
            SCOPED_TRACE("height " + std::to_string(height) + " order " + std::to_string(order));
            SaveHost h;
            h.SetImage(3, height, {});
            h.bitmap.rowOrder = order;
            h.startResult = 3;
            ASSERT_EQ(h.Run(path), 3);
            EXPECT_TRUE(h.rowsAsked.empty());
            EXPECT_EQ(Written(), ProgramText(3, height, 3, int32_t(int64_t(height) * 5 / 4)) + TRAILER_TEXT);
            EXPECT_EQ(h.endCalls, 1);
        }
}

TEST_F(WriterTest, PageSizeOfHugeAndNegativeSources)
{
    // The page is width * 1.25 truncated toward zero, computed without
    // overflow; beyond the signed 32-bit range it is clamped.
    struct Case {
        int32_t size;
        int32_t page;
    };
    const Case cases[] = {
        {1, 1},
        {3, 3},
        {4, 5},
        {799, 998},
        {800, 1000},
        {1717986, 2147482},
        {1717987, 2147483},
        {1717986918, 2147483647},
        {1717986919, INT32_MAX},
        {INT32_MAX, INT32_MAX},
        {-3, -3},
        {-4, -5},
        {-1717986919, INT32_MIN},
        {INT32_MIN, INT32_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        SaveHost h;
        h.SetImage(1, 1, {{0x42}});
        h.bitmap.width = c.size; // source size only; 1 x 1 converted
        ASSERT_EQ(h.Run(path), RESULT_OK);
        const std::string file = Written();
        EXPECT_EQ(file, ExpectedFile(1, 1, c.page, 1, {{0x42}}));
        // Signed on the bounding box, unsigned on pixwidth.
        EXPECT_NE(file.find("%%BoundingBox: 0 0 " + std::to_string(c.page) + " 1\r\n"), std::string::npos);
        EXPECT_NE(file.find("/pixwidth " + std::to_string(uint32_t(c.page)) + " def\r\n"), std::string::npos);
    }
}

TEST_F(WriterTest, ArgumentsReachingTheHost)
{
    SaveHost h;
    h.SetImage(3, 2, Pattern(3, 2));
    h.request.flags = 0x10005;
    h.contextValue = 0x7777;
    // The flags are read from the request again before every row.
    h.rowResult = [&](int call, int32_t) {
        if (call == 0) h.request.flags |= 0x40;
        return 1;
    };
    ASSERT_EQ(h.Run(path), RESULT_OK);
    EXPECT_EQ(h.request.flags, 0x10845u);
    ASSERT_EQ(h.calls.size(), 4u);

    const intptr_t bitmap = intptr_t(&h.bitmap), flags = intptr_t(&h.request.flags);
    const HostCall &start = h.calls[0];
    ASSERT_EQ(start.function, "startConvert");
    ASSERT_EQ(start.args.size(), 9u);
    EXPECT_EQ(start.args[0], bitmap);
    EXPECT_NE(start.args[1], 0);
    EXPECT_EQ(start.args[2], 8);
    EXPECT_EQ(start.args[3], flags);
    EXPECT_NE(start.args[4], 0);
    EXPECT_EQ(start.args[5], 1);
    EXPECT_EQ(start.args[6], 0x111);
    EXPECT_EQ(start.args[7], 0x222);
    EXPECT_NE(start.args[8], 0);

    const uint32_t flagsSeen[] = {0x10805, 0x10845};
    for (int row = 0; row < 2; ++row) {
        const HostCall &get = h.calls[size_t(1 + row)];
        ASSERT_EQ(get.function, "getConvertedRow");
        EXPECT_EQ(get.args, (std::vector<intptr_t>{bitmap, intptr_t(&h.converted), intptr_t(h.rowBuffer.data()), row, 1,
                                                   intptr_t(flagsSeen[row]), 0x111, 0x222, 0x7777}));
    }
    const HostCall &end = h.calls[3];
    ASSERT_EQ(end.function, "endConvert");
    // The same addresses that startConvert got.
    EXPECT_EQ(end.args, (std::vector<intptr_t>{bitmap, start.args[1], flags, start.args[4], start.args[8]}));
}

TEST_F(WriterTest, NeutralValuesWhenStartConvertSetsNothing)
{
    SaveHost h;
    h.SetImage(2, 2, {{1, 2}, {3, 4}});
    h.startResult = 0; // the fake host then stores nothing
    intptr_t image = -1, row = -1, context = -1;
    h.onEndConvert = [&] {
        const HostCall &end = h.calls.back();
        image = intptr_t(*reinterpret_cast<ConvertedImage **>(end.args[1]));
        row = intptr_t(*reinterpret_cast<uint8_t **>(end.args[3]));
        context = *reinterpret_cast<int32_t *>(end.args[4]);
    };
    EXPECT_EQ(h.Run(path), 0);
    EXPECT_EQ(image, 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(context, 0);
}

// ---- the ways out ---------------------------------------------------------

TEST_F(WriterTest, BitsOtherThan8RefusedBeforeAnything)
{
    for (int32_t bits : {24, 1, 4, 16, 32, -8}) {
        SCOPED_TRACE(bits);
        SaveHost h;
        h.SetImage(2, 2, {{1, 2}, {3, 4}});
        h.request.bitsPerPixel = bits;
        h.request.flags = 0x3;
        EXPECT_EQ(h.Run(path), RESULT_BAD_BITS);
        EXPECT_TRUE(h.calls.empty());
        EXPECT_EQ(h.request.flags, 0x3u);
        EXPECT_FALSE(FileExists(path));
    }
}

TEST_F(WriterTest, StartConvertFailureEndsTheConversionOnly)
{
    for (int32_t value : {0, -1, -3, INT32_MIN}) {
        SCOPED_TRACE(value);
        SaveHost h;
        h.SetImage(2, 2, {{1, 2}, {3, 4}});
        h.startResult = value;
        EXPECT_EQ(h.Run(path), value);
        ASSERT_EQ(h.calls.size(), 2u);
        EXPECT_EQ(h.calls[0].function, "startConvert");
        EXPECT_EQ(h.calls[1].function, "endConvert");
        EXPECT_FALSE(FileExists(path));
        EXPECT_EQ(h.request.flags & SAVE_FLAG_CONVERTING, uint32_t(SAVE_FLAG_CONVERTING));
    }
}

TEST_F(WriterTest, StartConvertValueAbove1IsSuccess)
{
    SaveHost h;
    h.SetImage(2, 2, {{0x00, 0x1F}, {0xA0, 0xFF}});
    h.startResult = 7;
    EXPECT_EQ(h.Run(path), RESULT_OK); // the last row's 1
    EXPECT_EQ(Written(), TWO_BY_TWO);
}

TEST_F(WriterTest, FileThatCannotBeCreated)
{
    SaveHost h;
    h.SetImage(2, 2, {{1, 2}, {3, 4}});
    const std::string bad = dir + "/no/such/folder/out.eps";
    EXPECT_EQ(h.Run(bad), RESULT_CREATE_FAILED);
    ASSERT_EQ(h.calls.size(), 2u);
    EXPECT_EQ(h.calls[1].function, "endConvert");
    EXPECT_FALSE(FileExists(bad));
}

TEST_F(WriterTest, GetConvertedRowRefusalStopsAndIsHandedBack)
{
    // Refusing the second row: the file ends with the first row's lines, and
    // the value comes back unchanged, positive values included.
    for (int32_t value : {0, -1, 2, 5, -9999}) {
        SCOPED_TRACE(value);
        SaveHost h;
        h.SetImage(61, 3, Pattern(61, 3));
        h.rowResult = [&](int call, int32_t) { return call == 1 ? value : 1; };
        KernelSnapshot atEnd{};
        h.onEndConvert = [&] { atEnd = KernelSnapshot::Take(); };
        EXPECT_EQ(h.Run(path), value);
        EXPECT_EQ(h.rowsAsked, (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(Written(), ProgramText(61, 3, 76, 3) + RowText(Pattern(61, 3)[0]));
        EXPECT_EQ(h.endCalls, 1);
        EXPECT_EQ(h.calls.back().function, "endConvert");
        // The file is closed before endConvert, the line buffer freed after.
        EXPECT_EQ(atEnd.handles, before.handles);
        EXPECT_EQ(atEnd.blocks, before.blocks + 1);
    }
}

TEST_F(WriterTest, TrailerWayOutReleasesBeforeEndConvert)
{
    SaveHost h;
    h.SetImage(2, 2, {{1, 2}, {3, 4}});
    KernelSnapshot atEnd{};
    h.onEndConvert = [&] { atEnd = KernelSnapshot::Take(); };
    EXPECT_EQ(h.Run(path), RESULT_OK);
    EXPECT_EQ(atEnd, before);
}

TEST_F(WriterTest, OverwritesAnExistingLongerFile)
{
    ASSERT_TRUE(WriteWholeFile(path, std::string(5000, 'x')));
    SaveHost h;
    h.SetImage(2, 2, {{0x00, 0x1F}, {0xA0, 0xFF}});
    ASSERT_EQ(h.Run(path), RESULT_OK);
    EXPECT_EQ(Written(), TWO_BY_TWO);
}

} // namespace
