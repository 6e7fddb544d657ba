// CCITTFaxDecode against libtiff's codec: pictures encoded by libtiff as
// Group 4 and Group 3 (1-D and 2-D, with and without fill bits), the strip's
// raw bytes decoded by the filter, libtiff's own decoding the truth.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <random>

#include "decode_util.h"

using namespace decodetest;

namespace {

struct Variant {
    const char *name;
    uint16_t compression;
    uint32_t t4options;
    int32_t k;
};

// A picture of runs of every length, 1 = black (min-is-white).
Bytes Picture(int width, int height, uint32_t seed)
{
    std::mt19937 random(seed);
    int rowBytes = (width + 7) / 8;
    Bytes image((size_t)rowBytes * height, 0);
    int scale = 1 + (int)(random() % 3000);
    for (int y = 0; y < height; y++) {
        int x = 0, black = 0;
        while (x < width) {
            int run = y % 3 == 1 && y > 0 ? 0 : (int)(random() % (size_t)(1 + (random() % 2 ? 8 : scale)));
            if (run == 0) {
                // A row like the one above, shifted a little: vertical modes.
                for (int i = 0; i < width; i++) {
                    int from = i + (int)(random() % 7) - 3;
                    if (from < 0) from = 0;
                    if (from >= width) from = width - 1;
                    bool bit = y > 0 && (image[(size_t)(y - 1) * rowBytes + from / 8] >> (7 - from % 8)) & 1;
                    if (random() % 50 == 0) bit = !bit;
                    if (bit) image[(size_t)y * rowBytes + i / 8] |= (uint8_t)(0x80 >> (i % 8));
                }
                break;
            }
            for (int i = x; i < x + run && i < width; i++)
                if (black) image[(size_t)y * rowBytes + i / 8] |= (uint8_t)(0x80 >> (i % 8));
            x += run;
            black ^= 1;
        }
    }
    return image;
}

TEST(CcittAgainstLibtiff, DecodesWhatLibtiffEncodesAsLibtiffDecodesIt)
{
    TIFFSetWarningHandler(nullptr);
    const Variant variants[] = {
        {"g4", COMPRESSION_CCITTFAX4, 0, -1},
        {"g3_1d", COMPRESSION_CCITTFAX3, 0, 0},
        {"g3_1d_fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, 0},
        {"g3_2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 1000},
        {"g3_2d_fill", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, 1000},
    };
    const int shapes[][2] = {{1, 5}, {7, 9}, {100, 40}, {1728, 30}, {5000, 6}};
    char path[] = "/tmp/decode-ccitt-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    uint32_t seed = 1;
    for (const Variant &v : variants) {
        for (auto &shape : shapes) {
            int width = shape[0], height = shape[1];
            Bytes image = Picture(width, height, seed++);
            int rowBytes = (width + 7) / 8;
            TIFF *out = TIFFOpen(path, "w");
            ASSERT_NE(out, nullptr);
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, (uint32_t)width);
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, (uint32_t)height);
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, (uint32_t)height);
            TIFFSetField(out, TIFFTAG_COMPRESSION, v.compression);
            if (v.compression == COMPRESSION_CCITTFAX3) TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, v.t4options);
            for (int y = 0; y < height; y++)
                ASSERT_EQ(TIFFWriteScanline(out, image.data() + (size_t)y * rowBytes, (uint32_t)y, 0), 1);
            TIFFClose(out);

            TIFF *in = TIFFOpen(path, "r");
            ASSERT_NE(in, nullptr);
            tmsize_t rawSize = TIFFRawStripSize(in, 0);
            Bytes raw((size_t)rawSize);
            ASSERT_EQ(TIFFReadRawStrip(in, 0, raw.data(), rawSize), rawSize);
            Bytes truth((size_t)rowBytes * height);
            for (int y = 0; y < height; y++)
                ASSERT_EQ(TIFFReadScanline(in, truth.data() + (size_t)y * rowBytes, (uint32_t)y, 0), 1);
            TIFFClose(in);
            ASSERT_EQ(truth, image) << v.name << " " << width; // libtiff's round trip

            DecodeParams params;
            DecodeParamsDefault(DECODE_CCITT_FAX, &params);
            params.k = v.k;
            params.columns = width;
            params.blackIs1 = 1;
            params.endOfLine = v.compression == COMPRESSION_CCITTFAX3;
            params.encodedByteAlign = (v.t4options & GROUP3OPT_FILLBITS) != 0;
            params.rows = height;
            for (int32_t n : {1, 4096}) {
                MemorySource source;
                source.data = raw;
                source.chunk = n;
                CountingAllocator memory;
                DecodeFilter *filter = nullptr;
                DecodeStream stream;
                ASSERT_EQ(DecodeOpen(DECODE_CCITT_FAX, &params, source.Stream(), &memory.allocator, &filter, &stream),
                          0);
                int32_t code = 1;
                Bytes decoded = ReadAll(stream, n, &code);
                DecodeClose(filter);
                EXPECT_EQ(code, 0) << v.name << " " << width << "x" << height;
                EXPECT_EQ(decoded, truth) << v.name << " " << width << "x" << height;
                EXPECT_EQ(memory.live, 0);
            }
        }
    }
    unlink(path);
}

} // namespace
