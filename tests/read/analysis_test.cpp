// The image statement analysis, through fltInfo on PostScript files.
#include <gtest/gtest.h>

#include "read_util.h"

namespace {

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
    EXPECT_EQ(out.position, 343);
    EXPECT_EQ(file.substr(343, 6), "001F\r\n");
}

} // namespace
