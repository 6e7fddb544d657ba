#include <cstring>

#include "kernel_fixture.h"

using PaletteTest = KernelTest;

namespace {
std::vector<uint8_t> Entries(int n)
{
    std::vector<uint8_t> v(size_t(n) * 4);
    for (int i = 0; i < n; ++i) {
        v[i * 4] = uint8_t(i);
        v[i * 4 + 1] = uint8_t(i * 3);
        v[i * 4 + 2] = uint8_t(255 - i);
        v[i * 4 + 3] = 0;
    }
    return v;
}
} // namespace

TEST_F(PaletteTest, EntriesComeBackAndCountsAreClamped)
{
    const std::vector<uint8_t> many = Entries(300);
    struct Case {
        int32_t count, kept;
    } cases[] = {{3, 3}, {256, 256}, {300, 256}, {0, 0}, {-5, 0}, {INT32_MIN, 0}};
    for (const Case &c : cases) {
        uint32_t pal = kernCreatePalette(many.data(), c.count);
        ASSERT_NE(pal, 0u) << c.count;
        EXPECT_EQ(kernLivePalettes(), before.palettes + 1);
        std::vector<uint8_t> out(300 * 4, 0xEE);
        EXPECT_EQ(kernPaletteEntries(pal, out.data(), 300), c.kept) << c.count;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.kept * 4, many.begin())) << c.count;
        EXPECT_EQ(out[size_t(c.kept) * 4], 0xEE) << c.count; // nothing beyond the entries
        EXPECT_EQ(kernFreePalette(pal), 1);
    }
    EXPECT_EQ(kernLivePalettes(), before.palettes);
}

TEST_F(PaletteTest, HandlesAreDistinctNonzeroAndIndependentOfTheCallersTable)
{
    std::vector<uint8_t> table = Entries(2);
    uint32_t a = kernCreatePalette(table.data(), 2);
    std::memset(table.data(), 0x77, table.size()); // the kernel kept its own copy
    uint32_t b = kernCreatePalette(table.data(), 2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(kernLiveBlocks(), before.blocks); // palettes are not blocks
    uint8_t out[8];
    ASSERT_EQ(kernPaletteEntries(a, out, 1), 2); // copies 1, reports 2
    EXPECT_EQ(std::memcmp(out, Entries(2).data(), 4), 0);
    ASSERT_EQ(kernPaletteEntries(b, out, 2), 2);
    EXPECT_EQ(out[0], 0x77);
    EXPECT_EQ(kernPaletteEntries(a, nullptr, 0), 2);
    EXPECT_EQ(kernFreePalette(a), 1);
    EXPECT_EQ(kernFreePalette(a), -1);
    EXPECT_EQ(kernPaletteEntries(a, out, 2), -1);
    EXPECT_EQ(kernFreePalette(0), -1);
    EXPECT_EQ(kernFreePalette(b), 1);
}

TEST_F(PaletteTest, NullTableWithEntriesMakesNoPalette)
{
    EXPECT_EQ(kernCreatePalette(nullptr, 4), 0u);
    EXPECT_EQ(kernLivePalettes(), before.palettes);
}

TEST_F(PaletteTest, InitBitmapWritesOnlyTheThreeFieldsAndAllocatesNothing)
{
    const int32_t sizes[][3] = {{640, 480, 8}, {INT32_MAX, INT32_MAX, 32}, {-1, -7, 0}};
    for (const auto &s : sizes) {
        BitmapRecord bitmap;
        std::memset(&bitmap, 0xAB, sizeof bitmap);
        BitmapRecord expect = bitmap;
        expect.width = s[0];
        expect.height = s[1];
        expect.bitsPerPixel = s[2];
        EXPECT_EQ(kernInitBitmap(&bitmap, s[0], s[1], s[2]), 1);
        EXPECT_EQ(std::memcmp(&bitmap, &expect, sizeof bitmap), 0) << s[0];
        EXPECT_EQ(kernLiveBlocks(), before.blocks);
    }
    EXPECT_EQ(kernInitBitmap(nullptr, 1, 1, 8), -1);
}
