// Gray images written by fltSave load back through fltLoad to the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster_fixtures.h"

namespace {

using namespace raster_test;

Rows GrayImage(int32_t width, int32_t height)
{
    // Every value occurs, in no simple pattern.
    Rows rows(size_t(height), std::vector<uint8_t>(size_t(width), 0));
    uint32_t v = 12345;
    for (auto &row : rows)
        for (auto &b : row) {
            v = v * 1103515245u + 12345u;
            b = uint8_t(v >> 16);
        }
    return rows;
}

struct Shape {
    int32_t width, height;
};

class RoundTrip : public testing::TestWithParam<Shape> {};

TEST_P(RoundTrip, SavedGrayImageLoadsBack)
{
    const Shape s = GetParam();
    const Rows image = GrayImage(s.width, s.height);
    const std::string path = TempDir() + "/gray.eps";
    {
        SaveHost save;
        save.SetImage(s.width, s.height, image);
        ASSERT_EQ(save.Run(path), RESULT_OK);
    }
    // The writer's file is the one the other tests build by hand.
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    ASSERT_EQ(std::string(bytes.begin(), bytes.end()), WriterFile(s.width, s.height, image));

    for (uint32_t size : {1u, 7u, 65536u}) {
        LoadHost load;
        KernelSnapshot before = KernelSnapshot::Take();
        ASSERT_EQ(load.Run(path, size), RESULT_OK) << "read buffer " << size;
        kernFreePalette(load.bitmap.palette);
        EXPECT_EQ(KernelSnapshot::Take(), before);
        EXPECT_EQ(load.bitmap.width, s.width);
        EXPECT_EQ(load.bitmap.height, s.height);
        EXPECT_EQ(load.bitmap.bitsPerPixel, 8);
        EXPECT_TRUE(RowsOf(load) == image) << "read buffer " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Raster, RoundTrip,
                         testing::Values(Shape{1, 1}, Shape{59, 1}, Shape{60, 1}, Shape{61, 1}, Shape{1000, 1},
                                         Shape{1, 300}, Shape{59, 300}, Shape{60, 300}, Shape{61, 300},
                                         Shape{1000, 300}),
                         [](const testing::TestParamInfo<Shape> &i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

} // namespace
