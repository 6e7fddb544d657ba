// The decode filters built without libjpeg (EPSF_DCT=OFF, here as the test
// library eps_decode_nodct): every filter but DCTDecode is there, and
// DCTDecode says it is missing rather than failing some other way, which is
// what the PostScript raster filter turns into RESULT_FILTER_UNAVAILABLE.
#include <gtest/gtest.h>

#include "decode_util.h"

using namespace decodetest;

namespace {

TEST(NoDct, DctAloneIsUnavailable)
{
    for (DecodeKind kind : {DECODE_ASCII_HEX, DECODE_ASCII85, DECODE_RUN_LENGTH, DECODE_LZW, DECODE_FLATE,
                            DECODE_CCITT_FAX, DECODE_SUBFILE})
        EXPECT_TRUE(DecodeAvailable(kind)) << kind;
    EXPECT_FALSE(DecodeAvailable(DECODE_DCT));

    MemorySource source;
    source.data = Text("\xff\xd8\xff\xe0");
    CountingAllocator memory;
    DecodeFilter *filter = reinterpret_cast<DecodeFilter *>(1);
    DecodeStream out{};
    EXPECT_EQ(DecodeOpen(DECODE_DCT, nullptr, source.Stream(), &memory.allocator, &filter, &out),
              DECODE_ERR_UNAVAILABLE);
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(memory.live, 0);
    DecodeDctInfo info{};
    EXPECT_EQ(DecodeGetDctInfo(nullptr, &info), DECODE_ERR_UNAVAILABLE);
}

} // namespace
