// fltLoad of PostScript raster files: palettes, rows and their flags, the
// changes to the host's bitmap, refusals, and every way out with its releases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raster_fixtures.h"

namespace {

using namespace raster_test;

std::vector<uint8_t> PaletteOf(uint32_t palette)
{
    int32_t n = kernPaletteEntries(palette, nullptr, 0);
    if (n < 0) return {};
    std::vector<uint8_t> entries(size_t(n) * 4);
    kernPaletteEntries(palette, entries.data(), n);
    return entries;
}

// Runs a load and checks that it released everything it took; palettes made
// for the host are the host's, so they are freed here.
struct Load {
    LoadHost host;
    KernelSnapshot before = KernelSnapshot::Take();
    int32_t result = 0;
    std::vector<uint8_t> palette;

    int32_t Run(const std::string &path, uint32_t readBufferSize = 4096)
    {
        result = host.Run(path, readBufferSize);
        if (host.bitmap.palette) {
            palette = PaletteOf(host.bitmap.palette);
            kernFreePalette(host.bitmap.palette);
        }
        KernelSnapshot after = KernelSnapshot::Take();
        EXPECT_EQ(after, before) << ToString(before) << " -> " << ToString(after);
        return result;
    }
};

std::vector<uint8_t> GrayRamp(int count, int step)
{
    std::vector<uint8_t> p;
    for (int i = 0; i < count; ++i) p.insert(p.end(), {uint8_t(i * step), uint8_t(i * step), uint8_t(i * step), 0});
    return p;
}

TEST(RasterLoad, WritersTwoByTwoFile)
{
    std::string text = TwoByTwo();
    ASSERT_EQ(text.size(), 376u);
    TempFile f(text);
    Load load;
    load.host.bitmap.rowOrder = 2;
    ASSERT_EQ(load.Run(f.path), RESULT_OK);
    ASSERT_EQ(load.host.rows.size(), 2u);
    EXPECT_EQ(RowsOf(load.host), (Rows{{0x00, 0x1F}, {0xA0, 0xFF}}));
    const auto &r0 = load.host.rows[0], &r1 = load.host.rows[1];
    EXPECT_EQ(r0.flags, 7);
    EXPECT_EQ(r1.flags, 11);
    EXPECT_EQ(r0.index, 0);
    EXPECT_EQ(r1.index, 1);
    for (const auto &r : load.host.rows) {
        EXPECT_EQ(r.userData, 0x4321);
        EXPECT_EQ(r.arg, 0x1234);
        EXPECT_EQ(r.count, 1);
        EXPECT_EQ(r.bitmap, &load.host.bitmap);
    }
    EXPECT_EQ(load.host.bitmap.width, 2);
    EXPECT_EQ(load.host.bitmap.height, 2);
    EXPECT_EQ(load.host.bitmap.bitsPerPixel, 8);
    EXPECT_EQ(load.host.bitmap.colorCount, 256);
    EXPECT_EQ(load.palette, GrayRamp(256, 1));
    EXPECT_EQ(load.host.bitmap.rowOrder, 0);
}

// Hand-written files of every depth: rows as they stand in the file, the
// count and entries of the palette made for them.
struct DepthCase {
    const char *name;
    std::string statement;
    std::string samples;
    int32_t bitsPerPixel;
    Rows rows;
    int32_t colorCount;
    std::vector<uint8_t> palette;
};

class Depths : public testing::TestWithParam<DepthCase> {};

TEST_P(Depths, RowsAndPalette)
{
    const DepthCase &c = GetParam();
    TempFile f(PsFile(c.statement, c.samples));
    Load load;
    load.host.rowBytes = c.rows[0].size();
    ASSERT_EQ(load.Run(f.path), RESULT_OK);
    EXPECT_EQ(load.host.bitmap.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(RowsOf(load.host), c.rows);
    EXPECT_EQ(load.host.bitmap.colorCount, c.colorCount);
    EXPECT_EQ(load.palette, c.palette);
    if (c.colorCount == 0) {
        EXPECT_EQ(load.host.bitmap.palette, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(RasterLoad, Depths,
                         testing::Values(
                             // Width 9 at 1 bit: 2 bytes a row, 4 digits.
                             DepthCase{"bits1",
                                       ImageStatement(9, 2, 1),
                                       "FF80\n0100\n",
                                       1,
                                       {{0xFF, 0x80}, {0x01, 0x00}},
                                       2,
                                       {0, 0, 0, 0, 255, 255, 255, 0}},
                             // Width 3 at 4 bits: 2 bytes a row; the last entry is 240.
                             DepthCase{
                                 "bits4", ImageStatement(3, 1, 4), "12f0\n", 4, {{0x12, 0xF0}}, 16, GrayRamp(16, 16)},
                             DepthCase{"bits8",
                                       ImageStatement(3, 2, 8),
                                       "00 7f ff\n10 20 30\n",
                                       8,
                                       {{0x00, 0x7F, 0xFF}, {0x10, 0x20, 0x30}},
                                       256,
                                       GrayRamp(256, 1)},
                             DepthCase{"bits24",
                                       ImageStatement(2, 2, 8, 3),
                                       "FF0000 00FF00\n0000FF FFFFFF\n",
                                       24,
                                       {{0xFF, 0, 0, 0, 0xFF, 0}, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
                                       0,
                                       {}},
                             DepthCase{"bits32",
                                       ImageStatement(1, 2, 8, 4),
                                       "00112233\n44556677\n",
                                       32,
                                       {{0x00, 0x11, 0x22, 0x33}, {0x44, 0x55, 0x66, 0x77}},
                                       0,
                                       {}}),
                         [](const testing::TestParamInfo<DepthCase> &i) { return std::string(i.param.name); });

TEST(RasterLoad, RowFlagsAndIndices)
{
    struct Case {
        int32_t height;
        std::vector<int32_t> flags;
    };
    for (const Case &c : {Case{1, {15}}, Case{2, {7, 11}}, Case{4, {7, 3, 3, 11}}}) {
        Rows rows;
        for (int32_t i = 0; i < c.height; ++i) rows.push_back({uint8_t(i)});
        TempFile f(WriterFile(1, c.height, rows));
        Load load;
        ASSERT_EQ(load.Run(f.path), RESULT_OK) << c.height;
        std::vector<int32_t> flags, indices, expectedIndices;
        for (const auto &r : load.host.rows) {
            flags.push_back(r.flags);
            indices.push_back(r.index);
        }
        for (int32_t i = 0; i < c.height; ++i) expectedIndices.push_back(i);
        EXPECT_EQ(flags, c.flags) << c.height;
        EXPECT_EQ(indices, expectedIndices) << c.height;
        EXPECT_EQ(RowsOf(load.host), rows) << c.height;
    }
}

TEST(RasterLoad, OrderModeAndRowOrder)
{
    struct Case {
        int32_t orderMode, expected;
    };
    TempFile f(TwoByTwo());
    for (const Case &c : {Case{0, 0}, Case{1, 1}, Case{5, 0}, Case{-1, 0}, Case{2, 0}}) {
        Load load;
        load.host.bitmap.orderMode = c.orderMode;
        load.host.bitmap.rowOrder = 7;
        ASSERT_EQ(load.Run(f.path), RESULT_OK);
        EXPECT_EQ(load.host.bitmap.orderMode, c.expected) << c.orderMode;
        EXPECT_EQ(load.host.bitmap.rowOrder, 0);
    }
}

TEST(RasterLoad, PreparedBitmapIsNotInitialised)
{
    TempFile f(TwoByTwo());
    Load load;
    BitmapRecord &b = load.host.bitmap;
    b.flags = BITMAP_FLAG_PREPARED;
    b.width = 10; // wider than the file: the row buffer follows the bitmap
    b.height = 99;
    b.bitsPerPixel = 8;
    load.host.rowBytes = 2;
    ASSERT_EQ(load.Run(f.path), RESULT_OK);
    EXPECT_EQ(b.width, 10);
    EXPECT_EQ(b.height, 99);
    EXPECT_EQ(RowsOf(load.host), (Rows{{0x00, 0x1F}, {0xA0, 0xFF}}));
    EXPECT_EQ(b.colorCount, 256);
}

TEST(RasterLoad, PreparedBitmapTooWideForARowBuffer)
{
    // The row buffer takes the bitmap's width times 4, read after
    // kernInitBitmap. Prepared, the host's width stands, and for this width
    // the buffer has no 32-bit size; the bitmap changes made before stay. Not
    // prepared, kernInitBitmap puts the file's width 2 in its place first.
    struct Case {
        int32_t flags, result, widthAfter;
        size_t rows;
    };
    TempFile f(TwoByTwo());
    for (const Case &c : {Case{BITMAP_FLAG_PREPARED, RESULT_NO_MEMORY, 0x40000000, 0}, Case{0, RESULT_OK, 2, 2}}) {
        SCOPED_TRACE(c.flags);
        Load load;
        BitmapRecord &b = load.host.bitmap;
        b.flags = c.flags;
        b.width = 0x40000000;
        b.rowOrder = 2;
        load.host.rowBytes = 2;
        EXPECT_EQ(load.Run(f.path), c.result);
        EXPECT_EQ(load.host.rows.size(), c.rows);
        EXPECT_EQ(b.width, c.widthAfter);
        EXPECT_EQ(b.rowOrder, 0);
        EXPECT_EQ(b.colorCount, 256);
    }
}

TEST(RasterLoad, ColorCountLeftByTheHostForTrueColor)
{
    // 24 bits: no palette of its own; a count the host left makes one of the
    // zeroed entries, never more than the 256 the table holds.
    struct Case {
        int32_t colorCount, expectedCount;
        bool palette;
    };
    TempFile f(PsFile(ImageStatement(1, 1, 8, 3), "102030\n"));
    for (const Case &c : {Case{0, 0, false}, Case{-3, -3, false}, Case{5, 5, true}, Case{256, 256, true},
                          Case{300, 256, true}, Case{0x7FFFFFFF, 256, true}}) {
        Load load;
        load.host.bitmap.flags = BITMAP_FLAG_PREPARED;
        load.host.bitmap.width = 1;
        load.host.bitmap.bitsPerPixel = 24;
        load.host.bitmap.colorCount = c.colorCount;
        ASSERT_EQ(load.Run(f.path), RESULT_OK) << c.colorCount;
        EXPECT_EQ(RowsOf(load.host), (Rows{{0x10, 0x20, 0x30}}));
        EXPECT_EQ(load.host.bitmap.colorCount, c.expectedCount) << c.colorCount;
        if (c.palette) {
            EXPECT_EQ(load.palette, std::vector<uint8_t>(size_t(c.expectedCount) * 4, 0)) << c.colorCount;
        } else {
            EXPECT_EQ(load.host.bitmap.palette, 0u) << c.colorCount;
        }
    }
}

TEST(RasterLoad, CallbackRefusalIsTheResult)
{
    struct Case {
        int32_t refuseAt, value;
        size_t calls;
    };
    Rows rows = {{1}, {2}, {3}, {4}, {5}, {6}};
    TempFile f(WriterFile(1, 6, rows));
    for (const Case &c : {Case{0, 0, 1}, Case{0, 5, 1}, Case{3, 0, 4}, Case{5, -7, 6}, Case{2, 2, 3}}) {
        Load load;
        load.host.onRow = [&](const LoadHost::Row &r) { return r.index == c.refuseAt ? c.value : 1; };
        EXPECT_EQ(load.Run(f.path), c.value) << c.refuseAt;
        EXPECT_EQ(load.host.rows.size(), c.calls) << c.refuseAt;
    }
}

TEST(RasterLoad, UnsupportedDepthLeavesTheBitmapAlone)
{
    for (int32_t bits : {16, 2, 12}) {
        TempFile f(PsFile(ImageStatement(2, 1, bits), "00000000\n"));
        Load load;
        load.host.bitmap.orderMode = 5;
        load.host.bitmap.rowOrder = 2;
        load.host.bitmap.colorCount = 77;
        BitmapRecord before = load.host.bitmap;
        EXPECT_EQ(load.Run(f.path), RESULT_BAD_FORMAT) << bits;
        EXPECT_EQ(std::memcmp(&before, &load.host.bitmap, sizeof before), 0) << bits;
        EXPECT_TRUE(load.host.rows.empty());
    }
}

TEST(RasterLoad, OwnAnalysisMustSucceed)
{
    // identify vouches for an 8-bit image of 10 x 2, but the loader's own
    // analysis does not resolve the file: nothing is decoded from wherever the
    // handle stands, and the bitmap is untouched.
    struct Case {
        const char *name;
        std::string text;
    };
    const std::string zeros = "00000000000000000000\n00000000000000000000\n";
    std::string dosEps = std::string("\xC5\xD0\xD3\xC6", 4) + std::string(40, '\0') + zeros;
    for (const Case &c :
         {Case{"unresolved operand", PsFile("10 q 8 [10 0 0 -2 0 2] {s} image", zeros)},
          Case{"no image", "%!PS-Adobe-3.0 EPSF-3.0\n%%Pages: 1\nnewpath\nshowpage\n" + zeros}, Case{"short", "%!PS\n"},
          Case{"not PostScript", std::string(64, 'A') + "\n" + zeros}, Case{"DOS EPS without a preview", dosEps}}) {
        TempFile f(c.text);
        Load load;
        load.host.identify = [](const char *, ImageInfo *info, int32_t, int32_t) {
            info->format = FORMAT_PS_IMAGE;
            info->width = 10;
            info->height = 2;
            info->bitsPerPixel = 8;
            return int32_t(RESULT_OK);
        };
        load.host.bitmap.orderMode = 5;
        BitmapRecord before = load.host.bitmap;
        EXPECT_EQ(load.Run(f.path), RESULT_BAD_FORMAT) << c.name;
        EXPECT_EQ(std::memcmp(&before, &load.host.bitmap, sizeof before), 0) << c.name;
        EXPECT_TRUE(load.host.rows.empty()) << c.name;
    }
}

TEST(RasterLoad, OwnAnalysisOutOfMemory)
{
    // The loader's first allocation is its own analysis's buffer: that
    // failure is passed on as it is, before the bitmap is touched.
    TempFile f(TwoByTwo());
    Load load;
    load.host.identify = ClaimPsImage;
    load.host.bitmap.orderMode = 5;
    BitmapRecord before = load.host.bitmap;
    kernFaultReset();
    kernFaultArm(KERN_FAULT_ALLOC, 1);
    EXPECT_EQ(load.Run(f.path), RESULT_NO_MEMORY);
    kernFaultReset();
    EXPECT_EQ(std::memcmp(&before, &load.host.bitmap, sizeof before), 0);
    EXPECT_TRUE(load.host.rows.empty());
}

TEST(RasterLoad, OpenFailure)
{
    Load load;
    load.host.identify = ClaimPsImage;
    EXPECT_EQ(load.Run(TempDir() + "/missing.eps"), RESULT_OPEN_FAILED);
    EXPECT_TRUE(load.host.rows.empty());
}

TEST(RasterLoad, LowerCaseDigitsTabsAndFormFeeds)
{
    // Samples as other programs write them: lower case, tabs, form feeds,
    // a pair split across a line break.
    TempFile f(PsFile(ImageStatement(4, 2, 8), "\t0a ff\f1\r\na 7C\n\tDe\tad\fbE eF\n"));
    for (uint32_t size : {1u, 3u, 4096u}) {
        Load load;
        ASSERT_EQ(load.Run(f.path, size), RESULT_OK) << size;
        EXPECT_EQ(RowsOf(load.host), (Rows{{0x0A, 0xFF, 0x1A, 0x7C}, {0xDE, 0xAD, 0xBE, 0xEF}})) << size;
    }
}

TEST(RasterLoad, TruncatedDataFailsAfterTheCompleteRows)
{
    // Three rows of 3 bytes. Wherever the data stops short, the complete rows
    // come through, the incomplete one does not, and the load fails.
    const std::string header = PsFile(ImageStatement(3, 3, 8), "");
    const std::string samples = "010203\r\n040506\r\n070809\r\n";
    const Rows all = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    for (size_t cut = 0; cut <= samples.size(); ++cut) {
        size_t digits = 0;
        for (size_t i = 0; i < cut; ++i) digits += std::isxdigit(uint8_t(samples[i])) ? 1 : 0;
        size_t complete = digits / 6;
        TempFile f(header + samples.substr(0, cut));
        for (uint32_t size : {1u, 7u, 4096u}) {
            Load load;
            int32_t expected = complete == 3 ? RESULT_OK : RESULT_READ_FAILED;
            EXPECT_EQ(load.Run(f.path, size), expected) << "cut " << cut << " size " << size;
            EXPECT_EQ(RowsOf(load.host), Rows(all.begin(), all.begin() + long(complete)))
                << "cut " << cut << " size " << size;
        }
    }
}

TEST(RasterLoad, HostileSizes)
{
    // Widths whose rows or row buffers have no 32-bit size. Bytes per row out
    // of range stop the load before the bitmap is touched; a row buffer out of
    // range stops it after the bitmap changes.
    struct Case {
        const char *name;
        std::string statement;
        bool bitmapTouched;
    };
    for (const Case &c : {Case{"32 bit rows", "600000000 1 8 [1 0 0 -1 0 1] {s} false 4 colorimage", false},
                          Case{"24 bit rows", "800000000 1 8 [1 0 0 -1 0 1] {s} false 3 colorimage", false},
                          Case{"8 bit buffer", "2147483647 1 8 [1 0 0 -1 0 1] {s} image", true},
                          Case{"1 bit buffer", "2147483647 1 1 [1 0 0 -1 0 1] {s} image", true}}) {
        TempFile f(PsFile(c.statement, "00\n"));
        Load load;
        load.host.bitmap.flags = BITMAP_FLAG_PREPARED; // keep the host's own bitmap small
        load.host.bitmap.rowOrder = 2;
        BitmapRecord before = load.host.bitmap;
        EXPECT_EQ(load.Run(f.path), RESULT_NO_MEMORY) << c.name;
        EXPECT_EQ(load.host.identified.format, FORMAT_PS_IMAGE) << c.name;
        EXPECT_EQ(std::memcmp(&before, &load.host.bitmap, sizeof before) != 0, c.bitmapTouched) << c.name;
        EXPECT_TRUE(load.host.rows.empty()) << c.name;
    }
}

TEST(RasterLoad, HugeHeightEndsWithTheData)
{
    TempFile f(PsFile("1 2147483647 8 [1 0 0 -1 0 1] {s} image", "01\n02\n"));
    Load load;
    EXPECT_EQ(load.Run(f.path), RESULT_READ_FAILED);
    EXPECT_EQ(RowsOf(load.host), (Rows{{1}, {2}}));
}

TEST(RasterLoad, ReadBufferSizes)
{
    // 0 has no bytes to read into: the loader's default size stands in. A size
    // beyond a read count's range cannot be read into.
    TempFile f(TwoByTwo());
    for (uint32_t size : {0u, 1u, 2u, 5u, 0x7FFFu}) {
        Load load;
        EXPECT_EQ(load.Run(f.path, size), RESULT_OK) << size;
        EXPECT_EQ(RowsOf(load.host), (Rows{{0x00, 0x1F}, {0xA0, 0xFF}})) << size;
    }
    for (uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
        Load load;
        EXPECT_EQ(load.Run(f.path, size), RESULT_NO_MEMORY) << size;
        EXPECT_TRUE(load.host.rows.empty());
    }
}

TEST(RasterLoad, ReadsInBlocksOfTheHostsSize)
{
    // Behind the image statement the 2 x 2 file holds "001F\r\nA0FF": ten
    // bytes up to the last digit, read in blocks of readBufferSize and no
    // further than the block that holds the last digit (0 stands for the
    // default size). The analysis's own reads are counted apart.
    TempFile f(TwoByTwo());
    kernFaultReset();
    {
        const int32_t handle = kernOpen(f.path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
        ASSERT_GE(handle, 0);
        ImageInfo info{};
        InfoRequest request{};
        request.fileHandle = handle;
        request.info = &info;
        ASSERT_EQ(fltInfo(&request), RESULT_OK);
        kernClose(handle);
    }
    const int32_t analysisReads = kernFaultCalls(KERN_FAULT_READ_FAIL);
    struct Case {
        uint32_t size;
        int32_t reads;
    };
    for (const Case &c : {Case{1, 10}, Case{2, 5}, Case{3, 4}, Case{7, 2}, Case{10, 1}, Case{4096, 1}, Case{0, 1}}) {
        Load load;
        load.host.identify = ClaimPsImage;
        kernFaultReset();
        ASSERT_EQ(load.Run(f.path, c.size), RESULT_OK) << c.size;
        EXPECT_EQ(kernFaultCalls(KERN_FAULT_READ_FAIL) - analysisReads, c.reads) << c.size;
        EXPECT_EQ(RowsOf(load.host), (Rows{{0x00, 0x1F}, {0xA0, 0xFF}})) << c.size;
    }
    kernFaultReset();
}

} // namespace
