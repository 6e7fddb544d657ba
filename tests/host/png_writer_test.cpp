// The host's PNG writer (host/png_writer.h): what it writes, read back by
// libpng, which checks every CRC, the zlib stream and its Adler-32, and the
// amount of image data.
#include <gtest/gtest.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <sched.h>
#include <unistd.h>
#endif

#include "host/png_writer.h"
#include "host/processors.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    uint32_t width = 0, height = 0;
    int depth = 0, colorType = 0;
    Bytes palette;
    uint32_t xPerMetre = 0, yPerMetre = 0;
    std::vector<Bytes> rows;
    std::string problem; // libpng's error or first warning
};

void OnError(png_structp png, png_const_charp text)
{
    static_cast<Decoded *>(png_get_error_ptr(png))->problem = text;
    png_longjmp(png, 1);
}
void OnWarning(png_structp png, png_const_charp text)
{
    auto *d = static_cast<Decoded *>(png_get_error_ptr(png));
    if (d->problem.empty()) d->problem = std::string("warning: ") + text;
}

// Reads the PNG in `file` (rewound) with no transformation: the rows as PNG
// packs them.
bool Decode(FILE *file, Decoded &d)
{
    std::rewind(file);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_init_io(png, file);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.depth = png_get_bit_depth(png, info);
    d.colorType = png_get_color_type(png, info);
    png_colorp pal = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &pal, &entries))
        for (int i = 0; i < entries; ++i) d.palette.insert(d.palette.end(), {pal[i].red, pal[i].green, pal[i].blue});
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) d.xPerMetre = x, d.yPerMetre = y;
    d.rows.assign(d.height, Bytes(png_get_rowbytes(png, info)));
    for (Bytes &row : d.rows) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

int BitsPerPixel(const PngLayout &l)
{
    const int channels = l.colorType == 2 ? 3 : l.colorType == 4 ? 2 : l.colorType == 6 ? 4 : 1;
    return channels * l.depth;
}
size_t RowBytesOf(const PngLayout &l) { return (size_t(l.width) * size_t(BitsPerPixel(l)) + 7) / 8; }

// Rows of a picture that every filter wins somewhere in: a ramp, a stretch
// of noise, a flat run; the bits past the last pixel are zero.
std::vector<Bytes> Picture(const PngLayout &l)
{
    const size_t n = RowBytesOf(l);
    std::vector<Bytes> rows(l.height, Bytes(n));
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < l.height; ++y)
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t noise = uint8_t(seed >> 16);
            const int part = int((y / 7 + i / 11) % 3);
            rows[y][i] = part == 0 ? uint8_t(i * 3 + y * 2) : part == 1 ? noise : uint8_t(y & 0xF0);
        }
    const size_t used = size_t(l.width) * size_t(BitsPerPixel(l)) % 8;
    if (used)
        for (Bytes &row : rows) row[n - 1] &= uint8_t(0xFF << (8 - used));
    return rows;
}

// A scratch file, open for writing and reading, gone when closed.
FILE *Scratch()
{
    // Test programs run side by side in one temporary folder: the process
    // id keeps their names apart.
    static int count = 0;
    const std::string path =
        ::testing::TempDir() + "png_writer_test_" + std::to_string(getpid()) + "_" + std::to_string(++count) + ".png";
#if defined(_WIN32)
    // "D": the C library removes the file when it is closed.
    return std::fopen(path.c_str(), "w+bD");
#else
    FILE *file = std::fopen(path.c_str(), "w+b");
    std::remove(path.c_str());
    return file;
#endif
}

// Writes the picture to a scratch file; the file, or null with `error`.
FILE *Write(const PngLayout &layout, const PngSettings &settings, const std::vector<Bytes> &rows, std::string &error)
{
    FILE *file = Scratch();
    if (!file) {
        error = "no temporary file";
        return nullptr;
    }
    PngWriter writer;
    bool ok = writer.Begin(file, layout, settings, error);
    for (size_t y = 0; ok && y < rows.size(); ++y) ok = writer.WriteRow(rows[y].data(), error);
    if (ok) ok = writer.Finish(error);
    if (!ok) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

Bytes Contents(FILE *file)
{
    std::rewind(file);
    Bytes all;
    int c;
    while ((c = std::fgetc(file)) != EOF) all.push_back(uint8_t(c));
    return all;
}

struct RoundTrip {
    const char *name;
    uint32_t width, height;
    int depth, colorType;
    size_t bandBytes; // 0: the default
    int level;
};

TEST(PngWriter, RowsComeBackExactlyAndTheBytesDoNotDependOnTheThreads)
{
    const RoundTrip cases[] = {
        {"1 x 1 gray 8", 1, 1, 8, 0, 0, 6},
        {"one row", 3000, 1, 8, 0, 0, 6},
        {"one column, a band a row", 1, 300, 8, 0, 1, 6},
        {"one column, many rows a band, the window across bands", 1, 70000, 8, 0, 4096, 6},
        {"1-bit gray, 13 across", 13, 40, 1, 0, 16, 6},
        {"1-bit gray, 8 across", 8, 9, 1, 0, 3, 6},
        {"2-bit gray, 7 across", 7, 20, 2, 0, 8, 6},
        {"4-bit palette, 5 across", 5, 33, 4, 3, 6, 6},
        {"8-bit palette", 61, 50, 8, 3, 500, 6},
        {"16-bit gray", 37, 60, 16, 0, 300, 6},
        {"RGB, band of 3 rows, last band short", 50, 31, 8, 2, 450, 6},
        {"RGB, rows larger than a band", 100, 12, 8, 2, 64, 6},
        {"RGBA 16", 9, 40, 16, 6, 100, 6},
        {"gray and alpha", 21, 40, 8, 4, 100, 6},
        {"stored (level 0)", 300, 200, 8, 0, 4000, 0},
        {"level 1", 300, 200, 8, 2, 4000, 1},
        {"level 9", 300, 200, 8, 2, 4000, 9},
        {"many bands of the default size", 1024, 700, 8, 0, 0, 6},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(c.name);
        PngLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        layout.depth = c.depth;
        layout.colorType = c.colorType;
        if (c.colorType == 3)
            for (int i = 0; i < (1 << c.depth); ++i)
                layout.palette.insert(layout.palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
        const std::vector<Bytes> rows = Picture(layout);
        Bytes first;
        for (unsigned threads : {1u, 4u, 3u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            PngSettings settings;
            settings.level = c.level;
            settings.threads = threads;
            if (c.bandBytes) settings.bandBytes = c.bandBytes;
            std::string error;
            FILE *file = Write(layout, settings, rows, error);
            ASSERT_NE(file, nullptr) << error;
            Decoded d;
            const bool decoded = Decode(file, d);
            const Bytes bytes = Contents(file);
            std::fclose(file);
            ASSERT_TRUE(decoded) << d.problem;
            EXPECT_EQ(d.problem, "");
            EXPECT_EQ(d.width, c.width);
            EXPECT_EQ(d.height, c.height);
            EXPECT_EQ(d.depth, c.depth);
            EXPECT_EQ(d.colorType, c.colorType);
            EXPECT_EQ(d.palette, layout.palette);
            EXPECT_TRUE(d.rows == rows);
            if (first.empty())
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << "other bytes on " << threads << " threads";
        }
    }
}

TEST(PngWriter, ResolutionAndTheDefaultFiltersCompressLikeLibpng)
{
    // pHYs as given, in metres; the picture, in three bands of the default
    // size, deflates to about what libpng makes of it at the same level (its
    // filters and strategy, one stream).
    PngLayout layout;
    layout.width = 1024;
    layout.height = 768;
    layout.xPerMetre = 11811; // 300 per inch
    layout.yPerMetre = 5906;
    std::vector<Bytes> rows(layout.height, Bytes(layout.width));
    for (uint32_t y = 0; y < layout.height; ++y)
        for (uint32_t x = 0; x < layout.width; ++x)
            rows[y][x] = uint8_t((x * x + y * y) / 4000 + ((x * 7 + y * 13) & 3));
    PngSettings settings;
    settings.threads = 2;
    std::string error;
    FILE *file = Write(layout, settings, rows, error);
    ASSERT_NE(file, nullptr) << error;
    Decoded d;
    ASSERT_TRUE(Decode(file, d)) << d.problem;
    const size_t ours = Contents(file).size();
    std::fclose(file);
    EXPECT_EQ(d.xPerMetre, 11811u);
    EXPECT_EQ(d.yPerMetre, 5906u);
    EXPECT_TRUE(d.rows == rows);

    FILE *theirs = Scratch();
    ASSERT_NE(theirs, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    png_init_io(png, theirs);
    png_set_IHDR(png, info, layout.width, layout.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (const Bytes &row : rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    const size_t libpng = Contents(theirs).size();
    std::fclose(theirs);
    EXPECT_LT(double(ours), 1.01 * double(libpng)) << ours << " bytes against libpng's " << libpng;
}

TEST(PngWriter, MisuseIsRefusedInWords)
{
    struct Case {
        const char *name;
        PngLayout layout;
        int level;
        const char *words;
    };
    PngLayout gray;
    gray.width = gray.height = 4;
    PngLayout depth3 = gray, palette16 = gray, rgb4 = gray, wide = gray, noPalette = gray, type5 = gray;
    depth3.depth = 3;
    palette16.colorType = 3;
    palette16.depth = 16;
    palette16.palette = {1, 2, 3};
    rgb4.colorType = 2;
    rgb4.depth = 4;
    wide.width = 0x80000000u;
    noPalette.colorType = 3;
    type5.colorType = 5;
    const Case cases[] = {
        {"3-bit gray", depth3, 6, "no 3-bit samples in colour type 0"},
        {"16-bit palette", palette16, 6, "no 16-bit samples in colour type 3"},
        {"4-bit RGB", rgb4, 6, "no 4-bit samples in colour type 2"},
        {"2^31 across", wide, 6, "1 to 2147483647 pixels"},
        {"palette without entries", noPalette, 6, "1 to 2^depth entries"},
        {"colour type 5", type5, 6, "no colour type 5"},
        {"level 10", gray, 10, "level is 0 to 9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *file = Scratch();
        ASSERT_NE(file, nullptr);
        PngWriter writer;
        PngSettings settings;
        settings.level = c.level;
        std::string error;
        EXPECT_FALSE(writer.Begin(file, c.layout, settings, error));
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        EXPECT_EQ(std::ftell(file), 0) << "nothing is written";
        std::fclose(file);
    }

    // Rows: too few for Finish, one too many.
    FILE *file = Scratch();
    ASSERT_NE(file, nullptr);
    PngWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Begin(file, gray, PngSettings{}, error)) << error;
    const uint8_t row[4] = {1, 2, 3, 4};
    for (int y = 0; y < 3; ++y) ASSERT_TRUE(writer.WriteRow(row, error)) << error;
    EXPECT_FALSE(writer.Finish(error));
    EXPECT_EQ(error, "the image is not complete");
    ASSERT_TRUE(writer.WriteRow(row, error)) << error;
    EXPECT_FALSE(writer.WriteRow(row, error));
    EXPECT_EQ(error, "more rows than the image has");
    EXPECT_TRUE(writer.Finish(error)) << error;
    Decoded d;
    EXPECT_TRUE(Decode(file, d)) << d.problem;
    std::fclose(file);
}

#if defined(__linux__)
TEST(PngWriter, AFullDiskFailsTheWriteWithItsReason)
{
    // A small image fails when Finish flushes the stream; a large one (of
    // noise, which does not deflate, in many bands on several threads) while
    // its rows are written, and the writer is dropped with bands in flight.
    for (uint32_t side : {16u, 1500u}) {
        SCOPED_TRACE(side);
        FILE *full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        PngLayout layout;
        layout.width = layout.height = side;
        PngSettings settings;
        settings.threads = 4;
        settings.bandBytes = 16384;
        std::vector<Bytes> rows = Picture(layout);
        auto writer = std::make_unique<PngWriter>();
        std::string error;
        bool ok = writer->Begin(full, layout, settings, error);
        for (uint32_t y = 0; ok && y < side; ++y) ok = writer->WriteRow(rows[y].data(), error);
        if (ok) ok = writer->Finish(error);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(writer->WriteFailed());
        EXPECT_EQ(writer->WriteErrno(), ENOSPC);
        EXPECT_EQ(error, std::strerror(ENOSPC));
        writer.reset();
        std::fclose(full);
    }
}
#endif

#if defined(__linux__)
// -j 0 and the writer's threads count the processors the process may run
// on, as taskset leaves them, not the machine's.
TEST(Processors, AvailableProcessorsFollowTheAffinity)
{
    unsigned one = 0, all = AvailableProcessors();
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        int first = 0;
        while (!CPU_ISSET(first, &set)) ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0); // this thread only
        one = AvailableProcessors();
    }).join();
    EXPECT_EQ(one, 1u);
    EXPECT_GE(all, 1u);
    EXPECT_EQ(AvailableProcessors(), all);
}
#endif

} // namespace
