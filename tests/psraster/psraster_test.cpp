// The PostScript raster filter through the fake host: files written by
// pnmtops and tiff2ps while the test runs, each raster equal sample for
// sample to its source in the orientation the page shows (pamflip turning
// the source where the page turns it); hand-written programs for the
// depths, palettes, orientations and Decode arrays no producer here writes;
// a vector drawing that is not recognised; hostile programs that end with a
// code and leave nothing behind.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "host/identify.h"
#include "test_files.h"
#include "test_images.h"

// The filter has no fltSave; the fake host's save driver needs one to link.
extern "C" int32_t VX_CALL fltSave(SaveRequest *) { return RESULT_BAD_FORMAT; }

namespace {

bool Have(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int Shell(const std::string &command) { return std::system(("(" + command + ") 2>/dev/null").c_str()); }

// Bytes from a fixed seed.
std::string Noise(size_t n, unsigned seed)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s += char(seed >> 16);
    }
    return s;
}

struct Loaded {
    int32_t info = 0, load = 0;
    ImageInfo identified{};
    int32_t bpp = 0, colors = 0;
    Rgb image; // the rows through the palette
    std::vector<std::vector<uint8_t>> rows;
    std::vector<int32_t> flags;
};

// fltInfo, then fltLoad, with every kernel block, handle and palette given
// back (the palette freed here, as the host owns it).
Loaded Load(const std::string &path)
{
    Loaded out;
    KernelSnapshot before = KernelSnapshot::Take();
    out.info = IdentifyByName(fltInfo, path.c_str(), &out.identified);
    {
        LoadHost host;
        out.load = host.Run(path);
        out.bpp = host.bitmap.bitsPerPixel;
        out.colors = host.bitmap.colorCount;
        std::vector<uint8_t> palette(256 * 4, 0);
        if (host.bitmap.palette) {
            EXPECT_EQ(kernPaletteEntries(host.bitmap.palette, palette.data(), 256), host.bitmap.colorCount);
            kernFreePalette(host.bitmap.palette);
        }
        out.image.width = host.bitmap.width;
        out.image.height = int(host.rows.size());
        for (const LoadHost::Row &r : host.rows) {
            out.rows.push_back(r.bytes);
            out.flags.push_back(r.flags);
            for (int x = 0; x < host.bitmap.width; ++x) {
                uint8_t rgb[3];
                if (out.bpp == 24) {
                    for (int c = 0; c < 3; ++c) rgb[c] = r.bytes[size_t(x) * 3 + c];
                } else if (out.bpp <= 8) {
                    int index = out.bpp == 1 ? (r.bytes[size_t(x) / 8] >> (7 - x % 8)) & 1 : r.bytes[size_t(x)];
                    for (int c = 0; c < 3; ++c) rgb[c] = palette[size_t(index) * 4 + 2 - c];
                } else {
                    rgb[0] = rgb[1] = rgb[2] = 0;
                }
                out.image.px.insert(out.image.px.end(), rgb, rgb + 3);
            }
        }
    }
    EXPECT_EQ(ToString(KernelSnapshot::Take()), ToString(before)) << path;
    return out;
}

class PsRasterTest : public ::testing::Test {
protected:
    void SetUp() override { dir = TempDir(); }
    void TearDown() override { RemoveTree(dir); }
    std::string Path(const std::string &name) const { return dir + "/" + name; }
    std::string Write(const std::string &name, const std::string &bytes) const
    {
        std::string p = Path(name);
        EXPECT_TRUE(WriteWholeFile(p, bytes));
        return p;
    }
    std::string dir;
};

// ---- producers ------------------------------------------------------------

struct ProducerCase {
    const char *what;
    const char *magic;   // of the source: P4, P5 or P6
    int width, height, maxval;
    const char *convert; // the command, SRC and OUT standing for the files
    const char *shown;   // pamflip's options for the page's view, "" for none
    int bpp;
    const char *compression;
};

void PrintTo(const ProducerCase &c, std::ostream *os) { *os << c.what; }

class ProducerTest : public PsRasterTest, public ::testing::WithParamInterface<ProducerCase> {};

std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
    return s;
}

TEST_P(ProducerTest, RasterEqualsItsSourceAsThePageShowsIt)
{
    const ProducerCase &c = GetParam();
    std::string tool = std::string(c.convert).substr(0, std::string(c.convert).find(' '));
    if (!Have(tool.c_str()) || !Have("pamflip") || !Have("pnmtotiff")) GTEST_SKIP() << tool << " is not installed";

    // The source: noise, within the maxval; a bitmap's padding bits clear.
    std::string pnm = std::string(c.magic) + "\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n";
    std::string samples;
    if (std::string(c.magic) == "P4") {
        size_t rowBytes = size_t(c.width + 7) / 8;
        samples = Noise(rowBytes * size_t(c.height), unsigned(c.width));
        for (int y = 0; y < c.height; ++y)
            if (c.width % 8) samples[size_t(y) * rowBytes + rowBytes - 1] &= char(0xFF << (8 - c.width % 8));
    } else {
        pnm += std::to_string(c.maxval) + "\n";
        samples = Noise(size_t(c.width) * size_t(c.height) * (c.magic[1] == '6' ? 3 : 1), unsigned(c.height));
        for (char &s : samples) s = char(uint8_t(s) % (c.maxval + 1));
    }
    std::string source = Write("source.pnm", pnm + samples);
    std::string command = Replace(Replace(c.convert, "SRC", source), "OUT", Path("out.ps"));
    command = Replace(command, "TIF", Path("source.tif"));
    ASSERT_EQ(Shell(command), 0) << command;
    std::string truth = source;
    if (*c.shown) {
        truth = Path("shown.pnm");
        ASSERT_EQ(Shell("pamflip " + std::string(c.shown) + " " + source + " >" + truth), 0);
    }

    Loaded l = Load(Path("out.ps"));
    ASSERT_EQ(l.info, RESULT_OK) << c.what;
    EXPECT_EQ(l.identified.format, FORMAT_PS_PROGRAM);
    Rgb want = ReadPnm(truth);
    ASSERT_GT(want.width, 0);
    EXPECT_EQ(l.identified.width, want.width);
    EXPECT_EQ(l.identified.height, want.height);
    EXPECT_EQ(l.identified.bitsPerPixel, c.bpp);
    EXPECT_EQ(l.identified.imageSize, uint32_t(((want.width * c.bpp + 31) / 32) * 4 * want.height));
    EXPECT_STREQ(l.identified.compression, c.compression);
    ASSERT_EQ(l.load, RESULT_OK) << c.what;
    EXPECT_EQ(l.bpp, c.bpp);
    EXPECT_EQ(FirstDifference(l.image, want), -1) << c.what;
    ASSERT_EQ(l.flags.size(), size_t(want.height));
    EXPECT_EQ(l.flags.front() & ROW_FLAG_FIRST, ROW_FLAG_FIRST);
    EXPECT_EQ(l.flags.back() & ROW_FLAG_LAST, ROW_FLAG_LAST);
}

const ProducerCase kProducers[] = {
    {"pnmtops gray", "P5", 37, 23, 255, "pnmtops -noturn SRC >OUT", "", 8, "None"},
    {"pnmtops gray turned", "P5", 37, 23, 255, "pnmtops -turn SRC >OUT", "-ccw", 8, "None"},
    {"pnmtops gray, default (wide: turned)", "P5", 300, 40, 255, "pnmtops SRC >OUT", "-ccw", 8, "None"},
    {"pnmtops -rle gray", "P5", 61, 17, 255, "pnmtops -noturn -rle SRC >OUT", "", 8, "None"},
    {"pnmtops -rle colour", "P6", 29, 13, 255, "pnmtops -noturn -rle SRC >OUT", "", 24, "None"},
    {"pnmtops -psfilter -ascii85 -flate", "P5", 40, 30, 255, "pnmtops -noturn -psfilter -ascii85 -flate SRC >OUT", "",
     8, "ASCII85+Flate"},
    {"pnmtops -psfilter -flate colour", "P6", 33, 21, 255, "pnmtops -noturn -psfilter -flate SRC >OUT", "", 24,
     "ASCIIHex+Flate"},
    {"pnmtops -psfilter -rle colour", "P6", 33, 21, 255, "pnmtops -noturn -psfilter -ascii85 -rle SRC >OUT", "", 24,
     "ASCII85+RunLength"},
    {"pnmtops colour", "P6", 19, 31, 255, "pnmtops -noturn SRC >OUT", "", 24, "None"},
    {"pnmtops colour turned", "P6", 19, 31, 255, "pnmtops -turn SRC >OUT", "-ccw", 24, "None"},
    {"pnmtops bitmap", "P4", 45, 20, 1, "pnmtops -noturn SRC >OUT", "", 1, "None"},
    {"pnmtops bitmap turned", "P4", 45, 20, 1, "pnmtops -turn SRC >OUT", "-ccw", 1, "None"},
    {"pnmtops maxval 3", "P5", 27, 9, 3, "pnmtops -noturn SRC >OUT", "", 8, "None"},
    {"pnmtops maxval 15", "P5", 27, 9, 15, "pnmtops -noturn SRC >OUT", "", 8, "None"},
    {"pnmtops maxval 15 colour", "P6", 13, 9, 15, "pnmtops -noturn SRC >OUT", "", 24, "None"},
    {"tiff2ps -1 gray", "P5", 35, 18, 255, "pnmtotiff SRC >TIF && tiff2ps -1 TIF >OUT", "", 8, "None"},
    {"tiff2ps -2 gray", "P5", 35, 18, 255, "pnmtotiff SRC >TIF && tiff2ps -2 TIF >OUT", "", 8, "ASCII85"},
    {"tiff2ps -3 -e gray", "P5", 35, 18, 255, "pnmtotiff SRC >TIF && tiff2ps -3 -e TIF >OUT", "", 8, "ASCII85"},
    {"tiff2ps -1 RGB", "P6", 22, 15, 255, "pnmtotiff -truecolor SRC >TIF && tiff2ps -1 TIF >OUT", "", 24, "None"},
    {"tiff2ps -2 RGB", "P6", 22, 15, 255, "pnmtotiff -truecolor SRC >TIF && tiff2ps -2 TIF >OUT", "", 24, "ASCII85"},
    {"tiff2ps -3 -e RGB, LZW", "P6", 22, 15, 255, "pnmtotiff -truecolor -lzw SRC >TIF && tiff2ps -3 -e TIF >OUT", "",
     24, "ASCII85+LZW"},
    {"tiff2ps -2 palette", "P6", 21, 14, 3, "pnmtotiff SRC >TIF && tiff2ps -2 TIF >OUT", "", 8, "ASCII85"},
    {"tiff2ps -3 -e palette, PackBits", "P6", 21, 14, 3, "pnmtotiff -packbits SRC >TIF && tiff2ps -3 -e TIF >OUT", "",
     8, "ASCII85+RunLength"},
    {"tiff2ps -1 bitmap", "P4", 50, 12, 1, "pnmtotiff SRC >TIF && tiff2ps -1 TIF >OUT", "", 1, "None"},
    {"tiff2ps -2 bitmap", "P4", 50, 12, 1, "pnmtotiff SRC >TIF && tiff2ps -2 TIF >OUT", "", 1, "ASCII85"},
};
INSTANTIATE_TEST_SUITE_P(Producers, ProducerTest, ::testing::ValuesIn(kProducers));

} // namespace
