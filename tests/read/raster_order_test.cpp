// The order of the raster loader's checks, and the state of the host's bitmap
// at each way out: a file that is no PostScript raster, an image statement
// the reader could not finish, a depth the loader does not read, all refused
// with the bitmap untouched; then the bitmap prepared, and only then a file
// that ends before its rows are complete.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/eps/frame/lifecycle.h"
#include "raster_fixtures.h"

namespace {

using namespace raster_test;

std::string Example(const char *name)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(std::string(EPSF_TEST_DATA) + "/../../examples/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return std::string(bytes.begin(), bytes.end());
}

const std::string STATEMENT_8 = "2 2 8 [2 0 0 -2 0 2] {currentfile picstr readhexstring pop} image";
const std::string STATEMENT_16 = "2 2 16 [2 0 0 -2 0 2] {currentfile picstr readhexstring pop} image";

std::string Ps(const std::string &body) { return "%!PS-Adobe-3.0 EPSF-3.0\n" + body; }

// An 8-bit image statement of exactly length bytes as the reader stores it.
std::string StatementOfLength(size_t length)
{
    const size_t m = length - 27;
    std::string pad; // words of 'x', single blanks between them
    while (pad.size() < m) pad += pad.size() % 41 == 40 && pad.size() + 1 < m ? ' ' : 'x';
    return "2 2 8 [2 0 0 -2 0 2] " + pad + " image";
}

enum Bitmap {
    UNTOUCHED, // every byte as the host left it
    PREPARED   // sized, its palette made, its row order and order mode set
};

struct OrderCase {
    const char *name;
    std::string file;
    int32_t result;
    Bitmap bitmap;
    // The image that the loader prepared the bitmap for (PREPARED).
    int32_t width = 0, height = 0, bitsPerPixel = 0, colorCount = 0;
    // The host prepared the bitmap itself: its size stays.
    bool hostPrepared = false;
};

class LoadOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(LoadOrder, WayOutAndBitmap)
{
    const OrderCase &c = GetParam();
    TempFile f(c.file);
    LoadHost host;
    // The host's identify calls every file a PostScript raster.
    host.identify = ClaimPsImage;
    BitmapRecord &b = host.bitmap;
    b.orderMode = 5;
    b.rowOrder = 7;
    if (c.hostPrepared) {
        b.flags = BITMAP_FLAG_PREPARED;
        b.width = 7;
        b.height = 9;
        b.bitsPerPixel = 8;
    }
    const BitmapRecord before = b;
    // A delegation to a sibling fills this thread's redirect record: a
    // sentinel in it shows that none began.
    RedirectRecord *record = GetRedirectRecord();
    record->fileHandle = -4242;
    const KernelSnapshot kernelBefore = KernelSnapshot::Take();

    EXPECT_EQ(host.Run(f.path), c.result);
    const uint32_t palette = b.palette;
    int32_t paletteEntries = -1;
    if (palette) {
        paletteEntries = kernPaletteEntries(palette, nullptr, 0);
        kernFreePalette(palette);
    }
    EXPECT_EQ(KernelSnapshot::Take(), kernelBefore) << ToString(KernelSnapshot::Take());
    EXPECT_EQ(record->fileHandle, -4242) << "a sibling was asked";
    EXPECT_TRUE(host.rows.empty());

    if (c.bitmap == UNTOUCHED) {
        EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0) << "the bitmap was changed";
        return;
    }
    EXPECT_EQ(b.width, c.hostPrepared ? before.width : c.width);
    EXPECT_EQ(b.height, c.hostPrepared ? before.height : c.height);
    EXPECT_EQ(b.bitsPerPixel, c.hostPrepared ? before.bitsPerPixel : c.bitsPerPixel);
    EXPECT_EQ(b.colorCount, c.colorCount);
    EXPECT_EQ(paletteEntries, c.colorCount > 0 ? c.colorCount : -1);
    EXPECT_EQ(b.rowOrder, 0);
    EXPECT_EQ(b.orderMode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    RasterLoad, LoadOrder,
    testing::Values(
        // A DOS EPS file is no PostScript raster, whatever its preview: the
        // loader refuses it without asking a sibling, wherever the sibling
        // would have left the handle.
        OrderCase{"DosEpsWithWmfPreview", Example("dos-wmf.eps"), RESULT_BAD_FORMAT, UNTOUCHED},
        OrderCase{"DosEpsWithTiffPreview", Example("dos-tiff.eps"), RESULT_BAD_FORMAT, UNTOUCHED},
        OrderCase{"DosEpsWith1BitTiffPreview", Example("dos-tiff-1bit.eps"), RESULT_BAD_FORMAT, UNTOUCHED},
        // An image statement the reader could not finish leaves the handle
        // inside its text, whatever comes after the byte that stopped it.
        OrderCase{"LoneCrThenSamples", Ps(STATEMENT_8 + "\r001F\rA0FF\r"), RESULT_BAD_FORMAT, UNTOUCHED},
        OrderCase{"LoneCrThenOneByte", Ps(STATEMENT_8 + "\r0"), RESULT_BAD_FORMAT, UNTOUCHED},
        OrderCase{"PastTheLengthLimitByTheLastByte", Ps(StatementOfLength(4998) + "\n"), RESULT_BAD_FORMAT, UNTOUCHED},
        // A depth the loader does not read, with samples or without.
        OrderCase{"Depth16WithSamples", Ps(STATEMENT_16 + "\n0000000000000000\n"), RESULT_BAD_FORMAT, UNTOUCHED},
        OrderCase{"Depth16EndingBehindTheStatement", Ps(STATEMENT_16), RESULT_BAD_FORMAT, UNTOUCHED},
        OrderCase{"Depth16EndingInsideTheStatement", Ps(STATEMENT_16.substr(0, STATEMENT_16.size() - 2)),
                  RESULT_BAD_FORMAT, UNTOUCHED},
        // The bitmap is prepared before the end of the data shows, the
        // host's own preparation respected.
        OrderCase{"HostPreparedEndingBehindTheStatement", Ps(STATEMENT_8), RESULT_READ_FAILED, PREPARED, 2, 2, 8, 256,
                  true},
        // The file ends before the rows are complete, wherever it ends.
        OrderCase{"EndingInsideTheStatement", Ps(STATEMENT_8.substr(0, STATEMENT_8.size() - 2)), RESULT_READ_FAILED,
                  PREPARED, 2, 2, 8, 256},
        OrderCase{"EndingBehindTheStatement", Ps(STATEMENT_8), RESULT_READ_FAILED, PREPARED, 2, 2, 8, 256},
        OrderCase{"EndingBehindACr", Ps(STATEMENT_8 + "\r"), RESULT_READ_FAILED, PREPARED, 2, 2, 8, 256},
        OrderCase{"EndingBehindTheLineEnd", Ps(STATEMENT_8 + "\n"), RESULT_READ_FAILED, PREPARED, 2, 2, 8, 256},
        OrderCase{"EndingInsideTheFirstRow", Ps(STATEMENT_8 + "\n00"), RESULT_READ_FAILED, PREPARED, 2, 2, 8, 256}),
    [](const testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

} // namespace
