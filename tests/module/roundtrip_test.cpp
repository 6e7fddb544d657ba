// Files written by fltSave read back by fltInfo and fltLoad.
#include <gtest/gtest.h>

#include "module_util.h"

namespace {

struct RoundTripTest : EntryFixture {};

TEST_F(RoundTripTest, InfoRecognisesTheWrittenFile)
{
    // What the writer produces the reader identifies, wherever the host's
    // handle stands on entry.
    const std::string path = Put("two.eps", WrittenEps());
    for (int32_t position : {0, 1, 30, 200, -1}) {
        SCOPED_TRACE(position);
        ImageInfo info{};
        ASSERT_EQ(Info(path, info, position), RESULT_OK);
        EXPECT_EQ(info.format, FORMAT_PS_IMAGE);
        EXPECT_EQ(info.width, 2);
        EXPECT_EQ(info.height, 2);
        EXPECT_EQ(info.bitsPerPixel, 8);
        EXPECT_STREQ(info.compression, "None");
    }
}

TEST_F(RoundTripTest, NothingNeededBehindTheSignature)
{
    std::string bare = WrittenEps();
    // Nothing is required behind the four bytes.
    bare.replace(0, 23, "%!PS                   ");
    ImageInfo info{};
    EXPECT_EQ(Info(Put("bare.eps", bare), info), RESULT_OK);
}

TEST_F(RoundTripTest, WrittenFileLoadsBack)
{
    LoadHost h;
    ASSERT_EQ(h.Run(Put("two.eps", WrittenEps())), RESULT_OK);
    ASSERT_EQ(h.rows.size(), 2u);
    EXPECT_EQ(h.rows[0].bytes, (std::vector<uint8_t>{0x00, 0x1F}));
    EXPECT_EQ(h.rows[1].bytes, (std::vector<uint8_t>{0xA0, 0xFF}));
    EXPECT_EQ(h.identified.format, FORMAT_PS_IMAGE);
    // The gray palette is the host's to free.
    EXPECT_EQ(kernFreePalette(h.bitmap.palette), 1);
}

} // namespace
