// The TIFF and WMF sibling filters, loaded from the build's bin/ folder and
// driven through their fltInfo and fltLoad entries. Expected pixels come from
// independent tools: netpbm's tifftopnm for the TIFFs (committed .pnm files),
// and for the metafiles the 24-bit bitmaps that this test parses out of the
// metafile records itself.
#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "filters/common/filter_side.h"
#include "test_images.h"
#include "tests/windows/drawn_wmf_sizes.h"
#if defined(_WIN32)
#include "filters/wmf/wmf_process.h"
#include "filters/wmf/wmf_protocol.h"
#endif

namespace {

struct Sibling {
    void *lib = nullptr;
    FilterInfoFn info = nullptr;
    FilterLoadFn load = nullptr;
};

#if defined(_WIN32)
void *OpenLibrary(const std::string &path) { return reinterpret_cast<void *>(LoadLibraryA(path.c_str())); }
void *Entry(void *lib, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void CloseLibrary(void *lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
#else
void *OpenLibrary(const std::string &path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void *Entry(void *lib, const char *name) { return dlsym(lib, name); }
void CloseLibrary(void *lib) { dlclose(lib); }
#endif

Sibling OpenPath(const std::string &path)
{
    Sibling s;
    s.lib = OpenLibrary(path);
    if (!s.lib) return s;
    s.info = reinterpret_cast<FilterInfoFn>(Entry(s.lib, "fltInfo"));
    s.load = reinterpret_cast<FilterLoadFn>(Entry(s.lib, "fltLoad"));
    return s;
}

// The sibling under test; LoadHost's fltLoad (and its default identify's
// fltInfo) reach it through the two entries below.
Sibling current;

} // namespace

extern "C" int32_t VX_CALL fltInfo(InfoRequest *r) { return current.info(r); }
extern "C" int32_t VX_CALL fltLoad(LoadRequest *r) { return current.load(r); }
extern "C" int32_t VX_CALL fltSave(SaveRequest *) { return RESULT_BAD_FORMAT; }

namespace {

std::string Data(const std::string &name) { return std::string(EPSF_TEST_DATA) + "/siblings/" + name; }
[[maybe_unused]] std::string CorpusFile(const std::string &name) { return std::string(EPSF_FUZZ_CORPUS) + "/" + name; }

// Takes the palette a load left in the host's bitmap (the host owns it):
// its entries, after which it is freed.
std::vector<uint8_t> TakePalette(LoadHost &host)
{
    std::vector<uint8_t> entries(256 * 4, 0);
    if (host.bitmap.palette) {
        EXPECT_EQ(kernPaletteEntries(host.bitmap.palette, entries.data(), 256), host.bitmap.colorCount);
        kernFreePalette(host.bitmap.palette);
    }
    return entries;
}

// The rows a LoadHost recorded, through the palette where the depth has one.
Rgb Delivered(const LoadHost &host, const std::vector<uint8_t> &palette = {})
{
    Rgb out;
    out.width = host.bitmap.width;
    out.height = int(host.rows.size());
    int bpp = host.bitmap.bitsPerPixel;
    if (bpp <= 8) {
        EXPECT_EQ(palette.size(), 256u * 4);
    }
    if (bpp <= 8 && palette.size() < 256 * 4) return out;
    for (const auto &row : host.rows) {
        for (int x = 0; x < out.width; ++x) {
            if (bpp == 24) {
                out.px.insert(out.px.end(), &row.bytes[size_t(x) * 3], &row.bytes[size_t(x) * 3 + 3]);
                continue;
            }
            int index = bpp == 8   ? row.bytes[x]
                        : bpp == 4 ? (row.bytes[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                   : (row.bytes[x / 8] >> (7 - x % 8)) & 1;
            out.px.push_back(palette[index * 4 + 2]);
            out.px.push_back(palette[index * 4 + 1]);
            out.px.push_back(palette[index * 4]);
        }
    }
    return out;
}

// Runs fltLoad and checks what every well-behaved load must show: row
// flags, indexes, the pass-through values, and nothing left behind.
void CheckRows(const LoadHost &host, int32_t height)
{
    ASSERT_EQ(host.rows.size(), size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        const auto &r = host.rows[size_t(y)];
        int32_t flags = 3 | (y == 0 ? 4 : 0) | (y == height - 1 ? 8 : 0);
        EXPECT_EQ(r.flags, flags) << "row " << y;
        EXPECT_EQ(r.index, y);
        EXPECT_EQ(r.count, 1);
        EXPECT_EQ(r.userData, 0x4321);
        EXPECT_EQ(r.arg, 0x1234);
    }
}

// Everything the sibling wrote to standard error while `body` ran.
template <class F>
std::string StderrOf(F body)
{
    std::string path = TempDir() + "/stderr";
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(fd, 2);
    close(fd);
    body();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

int32_t InfoOf(const std::string &path, ImageInfo &info)
{
    int32_t h = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    if (h < 0) return -1000;
    uint8_t skip[5];
    kernRead(h, skip, 5); // the sibling must seek to the start itself
    InfoRequest r{};
    r.fileHandle = h;
    r.info = &info;
    int32_t result = current.info(&r);
    EXPECT_GE(kernSeek(h, 0, KERN_SEEK_SET), 0) << "the caller's handle must stay open";
    kernClose(h);
    return result;
}

class SiblingTest : public ::testing::Test {
protected:
    void Use(const char *name, const std::string &folder = EPSF_BIN_DIR)
    {
        current = OpenPath(folder + "/" + name);
        if (!current.lib) GTEST_SKIP() << name << " was not built";
        ASSERT_TRUE(current.info && current.load);
        before = KernelSnapshot::Take();
    }
    void TearDown() override
    {
        if (!current.lib) return;
        EXPECT_EQ(KernelSnapshot::Take(), before) << ToString(KernelSnapshot::Take());
        CloseLibrary(current.lib);
        current = {};
    }
    // Loads a file and takes the palette the host now owns into `palette`.
    int32_t Load(LoadHost &host, const std::string &path)
    {
        int32_t r = host.Run(path);
        palette = TakePalette(host);
        return r;
    }
    KernelSnapshot before{};
    std::vector<uint8_t> palette;
};

// ---- TIFF -------------------------------------------------------------------

struct TiffCase {
    const char *file;
    int32_t bpp;
    const char *compression;
};

void PrintTo(const TiffCase &c, std::ostream *os) { *os << c.file; }

class TiffFixture : public SiblingTest, public ::testing::WithParamInterface<TiffCase> {};

TEST_P(TiffFixture, InfoAndRowsMatchTifftopnm)
{
    Use("VFTIF11N.DLL");
    if (!current.lib) return; // skipped: not built
    const TiffCase &c = GetParam();
    std::string tif = Data(std::string(c.file) + ".tif");
    ImageInfo info{};
    ASSERT_EQ(InfoOf(tif, info), RESULT_OK);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
    EXPECT_EQ(info.bitsPerPixel, c.bpp);
    EXPECT_EQ(info.imageSize, uint32_t((40 * c.bpp + 31) / 32 * 4 * 30));
    EXPECT_STREQ(info.compression, c.compression);

    LoadHost host;
    host.bitmap.orderMode = 7;
    ASSERT_EQ(Load(host, tif), RESULT_OK);
    CheckRows(host, 30);
    EXPECT_EQ(host.bitmap.bitsPerPixel, c.bpp);
    EXPECT_EQ(host.bitmap.colorCount, c.bpp == 24 ? 0 : 1 << c.bpp);
    EXPECT_EQ(host.bitmap.rowOrder, 0);
    EXPECT_EQ(host.bitmap.orderMode, 0);
    Rgb expected = ReadPnm(Data(std::string(c.file) + ".pnm"));
    ASSERT_EQ(expected.width, 40);
    EXPECT_EQ(FirstDifference(Delivered(host, palette), expected), -1);
}

INSTANTIATE_TEST_SUITE_P(Files, TiffFixture,
                         ::testing::Values(TiffCase{"preview-tiff4", 1, "None"}, TiffCase{"preview-tiff6u", 24, "None"},
                                           TiffCase{"preview-tiff6p", 24, "PackBits"},
                                           TiffCase{"rgb-strips", 24, "None"}, TiffCase{"rgb-packbits", 24, "PackBits"},
                                           TiffCase{"rgb-lzw", 24, "LZW"}, TiffCase{"deflate", 24, "Deflate"},
                                           TiffCase{"rgb-tiles", 24, "LZW"}, TiffCase{"palette", 8, "LZW"},
                                           TiffCase{"palette-tiles", 8, "LZW"}, TiffCase{"gray8", 8, "None"},
                                           TiffCase{"gray4", 4, "None"}, TiffCase{"gray16", 8, "None"},
                                           TiffCase{"bw-miniswhite", 1, "None"}, TiffCase{"bw-g4", 1, "CCITT Group 4"},
                                           TiffCase{"cmyk", 24, "None"}),
                         [](const auto &info) {
                             std::string n = info.param.file;
                             for (char &ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

TEST_F(SiblingTest, TiffRefusesWhatIsNotATiffQuietly)
{
    Use("VFTIF11N.DLL");
    if (!current.lib) return; // skipped: not built
    std::string dir = TempDir();
    std::vector<uint8_t> good = ReadWholeFile(Data("rgb-lzw.tif"));
    std::string truncated(good.begin(), good.begin() + 200);
    std::string garbled(good.begin(), good.end());
    for (size_t i = 16; i < 200; ++i) garbled[i] = char(0xA5 ^ i); // LZW data scrambled
    ASSERT_TRUE(WriteWholeFile(dir + "/truncated.tif", truncated));
    ASSERT_TRUE(WriteWholeFile(dir + "/garbled.tif", garbled));
    ASSERT_TRUE(WriteWholeFile(dir + "/short.tif", "II*"));

    std::string err = StderrOf([&] {
        ImageInfo info{};
        EXPECT_EQ(InfoOf(Data("art.eps"), info), RESULT_NOT_RECOGNIZED);
        EXPECT_EQ(InfoOf(Data("rgb-lzw.pnm"), info), RESULT_NOT_RECOGNIZED);
        EXPECT_EQ(InfoOf(dir + "/short.tif", info), RESULT_NOT_RECOGNIZED);
        for (const char *name : {"/truncated.tif", "/garbled.tif", "/short.tif"}) {
            LoadHost host;
            EXPECT_LT(Load(host, dir + name), 0) << name;
        }
        LoadHost missing;
        EXPECT_EQ(Load(missing, dir + "/absent.tif"), RESULT_OPEN_FAILED);
    });
    EXPECT_EQ(err, "");
}

TEST_F(SiblingTest, TiffRowCallbackResultStopsTheLoad)
{
    Use("VFTIF11N.DLL");
    if (!current.lib) return; // skipped: not built
    for (int32_t stop : {0, 5, -3}) {
        for (const char *file : {"rgb-tiles.tif", "cmyk.tif"}) { // own rows and libtiff's RGBA rows
            LoadHost host;
            host.onRow = [stop](const LoadHost::Row &r) { return r.index == 3 ? stop : 1; };
            EXPECT_EQ(Load(host, Data(file)), stop) << file;
            EXPECT_EQ(host.rows.size(), 4u) << file;
        }
    }
}

TEST_F(SiblingTest, TiffPreparedBitmapIsNotReinitialised)
{
    Use("VFTIF11N.DLL");
    if (!current.lib) return; // skipped: not built
    LoadHost host;
    host.bitmap.flags = BITMAP_FLAG_PREPARED;
    host.bitmap.width = 40;
    host.bitmap.bitsPerPixel = 1;
    host.bitmap.orderMode = 1;
    host.rowBytes = 5;
    ASSERT_EQ(Load(host, Data("preview-tiff4.tif")), RESULT_OK);
    EXPECT_EQ(host.bitmap.bitsPerPixel, 1);
    EXPECT_EQ(host.bitmap.height, 0) << "kernInitBitmap was called";
    EXPECT_EQ(host.bitmap.orderMode, 1);
    EXPECT_EQ(host.bitmap.colorCount, 2);
}

// A colour count above 256 that the host left for a 24-bit image: the
// palette gets 256 zeroed entries and the record that count, so that a reader
// of the palette by the record's count stays inside it. (Found by fuzz_load.)
TEST_F(SiblingTest, HostColourCountAbove256IsCutToThePalettesSize)
{
    for (auto [sibling, file] : {std::pair{"VFTIF11N.DLL", "rgb-strips.tif"}, {"VFWMF11N.DLL", "preview-wmf.wmf"}}) {
        Use(sibling);
        if (!current.lib) return;
        LoadHost host;
        host.bitmap.colorCount = 300;
        ASSERT_EQ(Load(host, Data(file)), RESULT_OK) << file; // TakePalette compares the counts
        EXPECT_EQ(host.bitmap.colorCount, 256) << file;
        EXPECT_EQ(palette, std::vector<uint8_t>(256 * 4, 0)) << file;
        TearDown();
    }
}

// A little-endian TIFF of one uncompressed RGB strip with the given header
// values and only `dataBytes` bytes of pixels.
std::string HandmadeTiff(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint32_t dataBytes)
{
    std::string f = "II*";
    f += '\0';
    auto u16 = [&](uint16_t v) { f += char(v & 255), f += char(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
    u32(8);
    const uint16_t n = 9;
    uint32_t dataAt = 8 + 2 + n * 12 + 4;
    u16(n);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        u16(tag), u16(type), u32(1);
        if (type == 3)
            u16(uint16_t(value)), u16(0);
        else
            u32(value);
    };
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 2);
    entry(273, 4, dataAt);
    entry(277, 3, 3);
    entry(278, 4, rowsPerStrip);
    entry(279, 4, dataBytes);
    u32(0);
    f.append(dataBytes, '\x7f');
    return f;
}

TEST_F(SiblingTest, TiffHostileSizesAreRefusedOrFailCleanly)
{
    Use("VFTIF11N.DLL");
    if (!current.lib) return; // skipped: not built
    std::string dir = TempDir();
    struct Case {
        uint32_t width, height, rows;
        int32_t info; // expected fltInfo result
    } cases[] = {
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, RESULT_NOT_RECOGNIZED}, // row beyond any buffer
        {0x80000000u, 1, 1, RESULT_NOT_RECOGNIZED},                  // width beyond int32
        {60000, 60000, 60000, RESULT_OK},                            // large, nearly no data
        {1000, 0xFFFFFFFFu, 0xFFFFFFFFu, RESULT_NOT_RECOGNIZED},     // height beyond int32
    };
    std::string err = StderrOf([&] {
        for (const Case &c : cases) {
            std::string path = dir + "/hostile.tif";
            ASSERT_TRUE(WriteWholeFile(path, HandmadeTiff(c.width, c.height, c.rows, 64)));
            ImageInfo info{};
            EXPECT_EQ(InfoOf(path, info), c.info) << c.width << "x" << c.height;
            if (c.info == RESULT_OK) {
                // 180000 bytes a row times 60000 rows, modulo 2^32.
                EXPECT_EQ(info.imageSize, uint32_t(uint64_t(180000) * 60000));
            }
            LoadHost host;
            host.rowBytes = 1;
            EXPECT_LT(Load(host, path), 0);
            EXPECT_TRUE(host.rows.empty());
        }
    });
    EXPECT_EQ(err, "");
}

// ---- the kernel's open, seek and close redirected ----------------------------

// Serves a section of an open file as if it were a whole file, as the
// module's preview delegation does.
struct Redirect {
    static inline int32_t handle = -1;
    static inline uint32_t offset = 0, length = 0;
    static inline int opens = 0, closes = 0;

    static int32_t VX_CALL OpenHook(const char *, int32_t, int32_t, int32_t extra)
    {
        ++opens;
        seek(handle, int32_t(offset), KERN_SEEK_SET, extra);
        return handle;
    }
    static int32_t VX_CALL SeekHook(int32_t, int32_t off, int32_t origin, int32_t extra)
    {
        int32_t target = origin == KERN_SEEK_SET   ? int32_t(offset + uint32_t(off))
                         : origin == KERN_SEEK_END ? int32_t(offset + length + uint32_t(off))
                                                   : off;
        int32_t r = seek(handle, target, origin == KERN_SEEK_CUR ? origin : KERN_SEEK_SET, extra);
        return r < 0 ? r : r - int32_t(offset);
    }
    static int32_t VX_CALL CloseHook(int32_t, int32_t, int32_t, int32_t)
    {
        ++closes;
        return 0;
    }
    static inline KernOpenHook open = OpenHook;
    static inline KernSeekHook seek = SeekHook;
    static inline KernCloseHook close = CloseHook;
    static void Exchange() { kernExchangeIoHooks(&open, nullptr, nullptr, &seek, &close, 0); }
};

// Opens `path`, reads its DOS EPS header and serves the preview section at
// the given header offset through the hooks while `body` runs.
template <class F>
void WithPreviewSection(const std::string &path, int headerField, F body)
{
    int32_t h = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    ASSERT_GE(h, 0);
    uint8_t header[30];
    ASSERT_EQ(kernRead(h, header, 30), 30);
    uint32_t off, len;
    std::memcpy(&off, header + headerField, 4);
    std::memcpy(&len, header + headerField + 4, 4);
    Redirect::handle = h;
    Redirect::offset = off;
    Redirect::length = len;
    Redirect::opens = Redirect::closes = 0;
    Redirect::Exchange();
    body(h);
    Redirect::Exchange();
    kernClose(h);
}

struct PreviewCase {
    const char *eps;
    const char *expected; // .pnm of the extracted preview
};

void PrintTo(const PreviewCase &c, std::ostream *os) { *os << c.eps; }

class TiffPreview : public SiblingTest, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(TiffPreview, SectionInsideADosEpsFileReadsThroughTheHooks)
{
    Use("VFTIF11N.DLL");
    if (!current.lib) return; // skipped: not built
    std::string eps = Data(GetParam().eps);
    WithPreviewSection(eps, 20, [&](int32_t h) {
        ImageInfo info{};
        InfoRequest r{};
        r.fileHandle = h;
        r.info = &info;
        kernSeek(h, 30, KERN_SEEK_SET); // where the module leaves it
        EXPECT_EQ(current.info(&r), RESULT_OK);
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(Redirect::closes, 0) << "fltInfo closed the caller's handle";

        LoadHost host;
        EXPECT_EQ(host.Run("any name at all"), RESULT_OK);
        std::vector<uint8_t> entries = TakePalette(host);
        EXPECT_EQ(Redirect::opens, 1);
        EXPECT_EQ(Redirect::closes, 1);
        CheckRows(host, 30);
        EXPECT_EQ(FirstDifference(Delivered(host, entries), ReadPnm(Data(GetParam().expected))), -1);
    });
}

INSTANTIATE_TEST_SUITE_P(Epstool, TiffPreview,
                         ::testing::Values(PreviewCase{"preview-tiff4.eps", "preview-tiff4.pnm"},
                                           PreviewCase{"preview-tiff6u.eps", "preview-tiff6u.pnm"},
                                           PreviewCase{"preview-tiff6p.eps", "preview-tiff6p.pnm"}),
                         [](const auto &info) {
                             std::string n = info.param.eps;
                             return n.substr(8, n.size() - 12);
                         });

// ---- WMF ----------------------------------------------------------------------

TEST_F(SiblingTest, WmfPreviewRowsEqualItsBitmap)
{
    Use("VFWMF11N.DLL");
    if (!current.lib) return; // skipped: not built
    for (const char *file : {"preview-wmf.wmf", "preview-wmf-placeable.wmf"}) {
        std::string path = Data(file);
        ImageInfo info{};
        ASSERT_EQ(InfoOf(path, info), RESULT_OK) << file;
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 30);
        EXPECT_EQ(info.bitsPerPixel, 24);
        EXPECT_EQ(info.imageSize, 120u * 30);
        EXPECT_STREQ(info.compression, "None");

        LoadHost host;
        ASSERT_EQ(Load(host, path), RESULT_OK) << file;
        CheckRows(host, 30);
        EXPECT_EQ(host.bitmap.bitsPerPixel, 24);
        Rgb expected = PaintDibBands(ReadWholeFile(path));
        ASSERT_EQ(expected.width, 40);
        EXPECT_EQ(FirstDifference(Delivered(host), expected), -1) << file;
    }
}

TEST_F(SiblingTest, WmfSectionInsideADosEpsFileReadsThroughTheHooks)
{
    Use("VFWMF11N.DLL");
    if (!current.lib) return; // skipped: not built
    WithPreviewSection(Data("preview-wmf.eps"), 12, [&](int32_t h) {
        ImageInfo info{};
        InfoRequest r{};
        r.fileHandle = h;
        r.info = &info;
        EXPECT_EQ(current.info(&r), RESULT_OK);
        EXPECT_EQ(info.width, 40);
        LoadHost host;
        EXPECT_EQ(host.Run("preview"), RESULT_OK);
        EXPECT_EQ(Redirect::opens, 1);
        EXPECT_EQ(Redirect::closes, 1);
        CheckRows(host, 30);
        EXPECT_EQ(FirstDifference(Delivered(host), PaintDibBands(ReadWholeFile(Data("preview-wmf.wmf")))), -1);
    });
}

// A non-placeable metafile of the given records (each: function, params).
std::string Metafile(const std::vector<std::pair<uint16_t, std::vector<uint16_t>>> &records)
{
    std::string body;
    auto u16 = [](std::string &s, uint16_t v) { s += char(v & 255), s += char(v >> 8); };
    size_t maxRecord = 3;
    for (const auto &[function, params] : records) {
        uint32_t words = uint32_t(3 + params.size());
        maxRecord = std::max<size_t>(maxRecord, words);
        u16(body, uint16_t(words)), u16(body, uint16_t(words >> 16)), u16(body, function);
        for (uint16_t p : params) u16(body, p);
    }
    body += std::string("\x03\0\0\0\0\0", 6);
    std::string f;
    uint32_t total = uint32_t(9 + body.size() / 2);
    for (uint16_t v : {uint16_t(1), uint16_t(9), uint16_t(0x0300), uint16_t(total), uint16_t(total >> 16), uint16_t(2),
                       uint16_t(maxRecord), uint16_t(0), uint16_t(0)})
        u16(f, v);
    return f + body;
}

TEST_F(SiblingTest, WmfVectorPictureIsPlayedByTheGdDevice)
{
    Use("VFWMF11N.DLL");
    if (!current.lib) return; // skipped: not built
    // Window 0,0 64x48, no pen (PS_NULL); a red solid brush fills the left
    // half, a blue one the right half. (libwmf sizes a picture without a
    // placeable header by what it draws, so the two cover the window.)
    std::string path = TempDir() + "/vector.wmf";
    ASSERT_TRUE(WriteWholeFile(path, Metafile({
                                         {0x020B, {0, 0}},
                                         {0x020C, {48, 64}},
                                         {0x02FA, {5, 0, 0, 0, 0}},        // CreatePenIndirect: object 0
                                         {0x012D, {0}},                    // SelectObject
                                         {0x02FC, {0, 0x00FF, 0x0000, 0}}, // CreateBrushIndirect red: 1
                                         {0x012D, {1}},
                                         {0x041B, {48, 32, 0, 0}},         // Rectangle bottom, right, top, left
                                         {0x01F0, {1}},                    // DeleteObject
                                         {0x02FC, {0, 0x0000, 0x00FF, 0}}, // blue
                                         {0x012D, {1}},
                                         {0x041B, {48, 64, 0, 32}},
                                     })));
    std::string err = StderrOf([&] {
        ImageInfo info{};
        ASSERT_EQ(InfoOf(path, info), RESULT_OK);
        LoadHost host;
        ASSERT_EQ(Load(host, path), RESULT_OK);
        ASSERT_GT(host.bitmap.width, 8);
        CheckRows(host, host.bitmap.height);
        Rgb got = Delivered(host);
        auto pixel = [&](int x, int y) {
            const uint8_t *p = &got.px[(size_t(y) * got.width + x) * 3];
            return std::vector<int>{p[0], p[1], p[2]};
        };
        int y = got.height / 2;
        EXPECT_EQ(pixel(got.width / 4, y), (std::vector<int>{255, 0, 0}));
        EXPECT_EQ(pixel(got.width * 3 / 4, y), (std::vector<int>{0, 0, 255}));
    });
    EXPECT_EQ(err, "");
}

TEST_F(SiblingTest, WmfTextIsDrawnWithTheFontsThePlayerMayRead)
{
    Use("VFWMF11N.DLL");
    if (!current.lib) return; // skipped: not built
    // A white window of 64 x 48 with "HI" in black, 32 units high: the
    // player reads a font file to draw it, the one kind of file it may read.
    std::vector<uint16_t> font = {0xFFE0, 0, 0, 0, 700, 0, 0, 0, 0};
    for (size_t i = 0; i < 10; i += 2) font.push_back(uint16_t("Helvetica\0"[i] | "Helvetica\0"[i + 1] << 8));
    std::string path = TempDir() + "/text.wmf";
    ASSERT_TRUE(WriteWholeFile(path, Metafile({
                                         {0x020B, {0, 0}},
                                         {0x020C, {48, 64}},
                                         {0x02FA, {5, 0, 0, 0, 0}}, // CreatePenIndirect, PS_NULL: object 0
                                         {0x012D, {0}},
                                         {0x02FC, {0, 0xFFFF, 0x00FF, 0}}, // CreateBrushIndirect white: 1
                                         {0x012D, {1}},
                                         {0x041B, {48, 64, 0, 0}}, // Rectangle
                                         {0x01F0, {0}},            // DeleteObject: the pen
                                         {0x02FB, font},           // CreateFontIndirect: 0
                                         {0x012D, {0}},
                                         {0x0209, {0, 0}},                    // SetTextColor black
                                         {0x0102, {1}},                       // SetBkMode TRANSPARENT
                                         {0x0521, {2, 'H' | 'I' << 8, 8, 4}}, // TextOut
                                     })));
    LoadHost host;
    ASSERT_EQ(Load(host, path), RESULT_OK);
    // libwmf sizes it by what it draws: the window and a pixel more.
    ASSERT_GE(host.bitmap.width, 64);
    ASSERT_GE(host.bitmap.height, 48);
    Rgb got = Delivered(host);
    size_t dark = 0;
    for (size_t i = 0; i < got.px.size(); i += 3) dark += got.px[i] < 128 && got.px[i + 1] < 128 && got.px[i + 2] < 128;
    // Two capitals of 32 units: hundreds of pixels, and far from all.
    EXPECT_GT(dark, 100u);
    EXPECT_LT(dark, got.px.size() / 6);
}

TEST_F(SiblingTest, WmfHostileSizesAreRefusedQuietly)
{
    Use("VFWMF11N.DLL");
    if (!current.lib) return; // skipped: not built
    std::string dir = TempDir();
    // A StretchDIBits whose bitmap header claims far more pixels than the
    // record holds.
    std::vector<uint16_t> stretch = {0x0020, 0x00CC, 0, 30000, 30000, 0, 0, 30000, 30000, 0, 0};
    std::vector<uint16_t> dibHeader = {40, 0, 30000, 0, 30000, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    stretch.insert(stretch.end(), dibHeader.begin(), dibHeader.end());
    stretch.resize(stretch.size() + 16, 0x7F7F);
    std::string bigDib = Metafile({{0x020C, {30, 40}}, {0x0F43, stretch}});
    std::string hugeWindow = Metafile({{0x020C, {0x7FFF, 0x7FFF}}, {0x041B, {0x7FFF, 0x7FFF, 0, 0}}});
    std::string good = Metafile({{0x020C, {30, 40}}});
    std::string recordPastEnd = good.substr(0, good.size() - 6) + std::string("\xFF\xFF\x00\x00\x0C\x02", 6);
    // A picture the filter plays, and the same with the header's largest
    // record (words, at byte 12) far beyond the file: the player would
    // allocate that much before reading a record.
    std::string playable = Metafile({{0x020B, {0, 0}},
                                     {0x020C, {48, 64}},
                                     {0x02FC, {0, 0x00FF, 0x0000, 0}},
                                     {0x012D, {0}},
                                     {0x041B, {48, 64, 0, 0}}});
    std::string hugeMaxRecord = playable;
    hugeMaxRecord.replace(12, 4, std::string("\x2A\x0C\x00\x44", 4));
    // A 2 x 2 bitmap blitted from a source origin of -1, -1: outside the
    // bitmap, where the player would crop with a size near 2^32 (it asked
    // for 12 GB).
    auto blit = [](uint16_t srcOrigin, uint16_t dstSize = 2) {
        std::vector<uint16_t> p = {0x0020, 0x00CC, 0, 2, 2, srcOrigin, srcOrigin, dstSize, dstSize, 0, 0,
                                   40,     0,      2, 0, 2, 0,         1,         24,      0,       0, 0,
                                   0,      0,      0, 0, 0, 0,         0,         0,       0};
        p.resize(p.size() + 8, 0x4080); // two rows of 8 bytes
        return Metafile({{0x020C, {2, 2}}, {0x0F43, p}});
    };
    std::string sourceOutside = blit(0xFFFF);
    // The same drawn mirrored both ways (a destination of -2 x -2): the
    // player never finishes it.
    std::string mirroredBothWays = blit(0, 0xFFFE);
    // A 24-bit bitmap whose header counts 2^32 - 10 colour table entries
    // (biClrUsed, at byte 32 of the header): the player allocates them.
    std::string hugeColourCount = blit(0);
    // The metafile header, the SetWindowExt record, the blit's record header
    // and words, then the bitmap header's biClrUsed.
    const size_t clrUsedAt = 18 + 10 + 6 + 22 + 32;
    hugeColourCount.replace(clrUsedAt, 4, std::string("\xF6\xFF\xFF\xFF", 4));
    // A pen 512 units wide on a 64 x 48 window: the player's time grows with
    // the square of a pen's width, and a dozen shapes took it 9 s, a few more
    // minutes (found by fuzz_preview). The same picture with a 2-unit pen
    // plays.
    auto penned = [](uint16_t width) {
        return Metafile({{0x0103, {8}},
                         {0x020B, {0, 0}},
                         {0x020C, {48, 64}},
                         {0x02FA, {0, width, 0, 0x00C8, 0}}, // CreatePenIndirect: solid
                         {0x012D, {0}},
                         {0x041B, {20, 30, 2, 2}},     // Rectangle
                         {0x0418, {40, 60, 22, 34}}}); // Ellipse
    };
    // An arc of an ellipse hundreds of windows across: the player strokes it
    // whole, which took it half a minute (found by fuzz_preview). A shape
    // that reaches a window beyond the picture plays.
    auto arc = [](uint16_t left) {
        return Metafile(
            {{0x020B, {0, 0}}, {0x020C, {48, 64}}, {0x0817, {0, 94, 24, 64, 40, 0xCDD7, 0x9AC6, left}}}); // Arc
    };
    auto reaching = Metafile({{0x020B, {0, 0}}, {0x020C, {48, 64}}, {0x041B, {90, 120, 0xFFD0, 0xFFC0}}});
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"widepen.wmf", penned(512)},
        {"fararc.wmf", arc(284)},
        // The same pen behind a record of function 0 that is not an end
        // record (the player reads on past it), and a bitmap stretched over
        // 8192 x 8192 units of a 2 x 2 window (both found by fuzz_preview).
        {"pastfalseend.wmf", Metafile({{0x020B, {0, 0}},
                                       {0x020C, {48, 64}},
                                       {0x0000, {0x0100, 0x0050}},
                                       {0x02FA, {0, 512, 0, 0x00C8, 0}},
                                       {0x012D, {0}},
                                       {0x041B, {20, 30, 2, 2}}})},
        {"fardestination.wmf", blit(0, 0x2000)},
        // A DIBBitBlt of 11 words: not the 12 of the form without a bitmap,
        // so the player reads one from beyond the record and was asked for
        // 12 GB (found by fuzz_preview).
        {"blitbitmapoutside.wmf", Metafile({{0x020C, {48, 64}}, {0x0940, {0, 0x1700, 8, 0, 2, 30, 60, 2}}})},
        {"bigdib.wmf", bigDib},
        {"recordpastend.wmf", recordPastEnd},
        {"header.wmf", good.substr(0, 10)},
        {"hugemaxrecord.wmf", hugeMaxRecord},
        {"sourceoutside.wmf", sourceOutside},
        {"hugecolourcount.wmf", hugeColourCount},
        {"mirroredbothways.wmf", mirroredBothWays},
        {"notwmf.wmf", std::string(40, 'x')},
    };
    std::string err = StderrOf([&] {
        // The form without a bitmap, 12 words: a raster operation alone.
        std::string patternBlit = Metafile({{0x020C, {48, 64}}, {0x0940, {0x0021, 0x00F0, 0, 0, 0, 8, 8, 4, 4}}});
        // A record without parameters (SaveDC) first, of which the walk reads
        // no bytes.
        std::string bare = Metafile({{0x001E, {}},
                                     {0x020B, {0, 0}},
                                     {0x020C, {48, 64}},
                                     {0x02FC, {0, 0x00FF, 0x0000, 0}},
                                     {0x012D, {0}},
                                     {0x041B, {48, 64, 0, 0}}});
        for (const std::string &bytes : {playable, blit(0), penned(2), reaching, patternBlit, bare}) {
            std::string path = dir + "/playable.wmf";
            ASSERT_TRUE(WriteWholeFile(path, bytes));
            ImageInfo info{};
            EXPECT_EQ(InfoOf(path, info), RESULT_OK);
        }
        for (const Case &c : cases) {
            std::string path = dir + "/" + c.name;
            ASSERT_TRUE(WriteWholeFile(path, c.bytes));
            ImageInfo info{};
            EXPECT_EQ(InfoOf(path, info), RESULT_NOT_RECOGNIZED) << c.name;
            LoadHost host;
            EXPECT_LT(Load(host, path), 0) << c.name;
            EXPECT_TRUE(host.rows.empty());
        }
        // A picture larger than the filter plays is refused too, or played
        // within bounds: never a crash.
        std::string path = dir + "/hugewindow.wmf";
        ASSERT_TRUE(WriteWholeFile(path, hugeWindow));
        ImageInfo info{};
        int32_t r = InfoOf(path, info);
        if (r == RESULT_OK) {
            EXPECT_LE(int64_t(info.width) * info.height, int64_t(1) << 26);
        }
    });
    EXPECT_EQ(err, "");
}

// The drawn metafiles come at libwmf's size on every system: on Windows
// the player measures them itself and draws them with GDI.
TEST_F(SiblingTest, DrawnWmfSizesAreLibwmfsOnEverySystem)
{
    Use("VFWMF11N.DLL");
    if (!current.lib) return; // skipped: not built
    for (const DrawnWmfSize &c : kDrawnWmfSizes) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.what);
        const std::string path = CorpusFile(c.file);
        const bool preview = std::string(c.file).rfind(".eps") != std::string::npos;
        auto check = [&](int32_t h, const std::string &name) {
            ImageInfo info{};
            InfoRequest r{};
            r.fileHandle = h;
            r.info = &info;
            if (c.width == 0) {
                EXPECT_EQ(current.info(&r), RESULT_NOT_RECOGNIZED);
                return;
            }
            ASSERT_EQ(current.info(&r), RESULT_OK);
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
            LoadHost host;
            const int32_t loaded = host.Run(name);
            palette = TakePalette(host);
#if defined(_WIN32)
            const bool plays = true;
#else
            const bool plays = c.libwmfPlays;
#endif
            if (!plays) {
                EXPECT_EQ(loaded, RESULT_WMF_NOT_PLAYED);
                return;
            }
            ASSERT_EQ(loaded, RESULT_OK);
            EXPECT_EQ(host.bitmap.width, c.width);
            EXPECT_EQ(host.bitmap.height, c.height);
            CheckRows(host, c.height);
        };
        if (preview) {
            WithPreviewSection(path, 12, [&](int32_t h) { check(h, "preview"); });
        } else {
            int32_t h = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
            ASSERT_GE(h, 0);
            check(h, path);
            kernClose(h);
        }
    }
}

TEST_F(SiblingTest, WmfPlayerGetsWhatLibwmfReadBeyondTheWalksEnd)
{
    Use("VFWMF11N.DLL");
    if (!current.lib) return; // skipped: not built
    // A metafile whose first record is of function 0 and 62 words, whose
    // end record the walk finds at byte 164, and whose picture libwmf
    // measures at 13 x 9 from records behind it (found by comparing the
    // filter's sizes and rows before and after the player): the player is
    // handed every byte behind the metafile's start, as libwmf read them.
    const std::string path = CorpusFile("wmf-drawn-past-end-record.wmf");
    ImageInfo info{};
    ASSERT_EQ(InfoOf(path, info), RESULT_OK);
    EXPECT_EQ(info.width, 13);
    EXPECT_EQ(info.height, 9);
    LoadHost host;
    ASSERT_EQ(Load(host, path), RESULT_OK);
    CheckRows(host, 9);
}

TEST_F(SiblingTest, WmfRowCallbackResultStopsTheLoad)
{
    Use("VFWMF11N.DLL");
    if (!current.lib) return; // skipped: not built
    for (int32_t stop : {0, 5}) {
        LoadHost host;
        host.onRow = [stop](const LoadHost::Row &r) { return r.index == 3 ? stop : 1; };
        EXPECT_EQ(Load(host, Data("preview-wmf.wmf")), stop);
        EXPECT_EQ(host.rows.size(), 4u);
    }
}

// The siblings' entries answer for what their C++ throws: a failed
// allocation is a shortage of memory, anything else a file not read; the
// body's own answer passes through.
TEST(FilterSideBarrier, MapsWhatABodyThrows)
{
    struct {
        const char *what;
        int32_t (*body)(LoadRequest *);
        int32_t code;
    } cases[] = {
        {"an answer", [](LoadRequest *) { return int32_t(-77); }, -77},
        {"bad_alloc", [](LoadRequest *) -> int32_t { throw std::bad_alloc(); }, RESULT_NO_MEMORY},
        {"a vector past its largest size",
         [](LoadRequest *) -> int32_t { return int32_t(std::vector<int64_t>(~size_t(0) / 4).size()); },
         RESULT_NO_MEMORY},
        {"a logic error", [](LoadRequest *) -> int32_t { return int32_t(std::string("ab").at(5)); }, RESULT_BAD_FORMAT},
        {"an int", [](LoadRequest *) -> int32_t { throw 5; }, RESULT_BAD_FORMAT},
    };
    for (const auto &c : cases)
        EXPECT_EQ(filter_side::Barrier(c.body, static_cast<LoadRequest *>(nullptr)), c.code) << c.what;
}

#if !defined(_WIN32)
// ---- the WMF filter's player process ------------------------------------------

// The descriptors this process has open.
int OpenDescriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// What a call into the WMF filter must leave behind, whatever its player
// did: no child process (ended and waited for), no descriptor, SIGPIPE
// neither blocked nor pending. (The kernel's blocks and handles are checked
// by the fixture.)
class PlayerCall {
public:
    PlayerCall() : fds_(OpenDescriptors()) {}
    void Check(const std::string &what) const
    {
        int status;
        errno = 0;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << what << ": a child process is left";
        EXPECT_EQ(errno, ECHILD) << what;
        EXPECT_EQ(OpenDescriptors(), fds_) << what << ": a descriptor is left open";
        sigset_t mask, pending;
        sigprocmask(SIG_BLOCK, nullptr, &mask);
        sigpending(&pending);
        EXPECT_FALSE(sigismember(&mask, SIGPIPE)) << what;
        EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << what;
    }

private:
    int fds_;
};

TEST_F(SiblingTest, WmfMetafilesThatCrashOrKeepThePlayerFailTheLoadAlone)
{
    Use("VFWMF11N.DLL");
    if (!current.lib) return; // skipped: not built
    // An ExtTextOut that makes libwmf's gd device dereference null, and
    // shapes that kept it drawing for minutes (both found by fuzz_preview,
    // as DOS EPS files): libwmf measures both, and the player dies, or is
    // ended at the filter's bound, when it draws them.
    struct Case {
        const char *file;
        int32_t width, height;
    } cases[] = {{"wmf-text-crash.eps", 16658, 65}, {"wmf-busy-play.eps", 3279, 3279}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        PlayerCall call;
        WithPreviewSection(CorpusFile(c.file), 12, [&](int32_t h) {
            ImageInfo info{};
            InfoRequest r{};
            r.fileHandle = h;
            r.info = &info;
            EXPECT_EQ(current.info(&r), RESULT_OK);
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
            LoadHost host;
            EXPECT_EQ(host.Run("preview"), RESULT_WMF_NOT_PLAYED);
            EXPECT_TRUE(host.rows.empty());
            palette = TakePalette(host);
        });
        call.Check(c.file);
    }
}

// A copy of the WMF filter in a folder of its own, beside a stand-in for
// its player: a shell script.
class FakePlayer : public SiblingTest {
protected:
    void Install(const std::string &script)
    {
        folder = TempDir() + "/fake-player";
        mkdir(folder.c_str(), 0700);
        std::vector<uint8_t> sibling = ReadWholeFile(std::string(EPSF_BIN_DIR) + "/VFWMF11N.DLL");
        if (sibling.empty()) GTEST_SKIP() << "VFWMF11N.DLL was not built";
        struct stat st {};
        if (stat((folder + "/VFWMF11N.DLL").c_str(), &st) != 0) {
            ASSERT_TRUE(WriteWholeFile(folder + "/VFWMF11N.DLL", std::string(sibling.begin(), sibling.end())));
        }
        const std::string player = folder + "/vxwmfplay";
        unlink(player.c_str());
        if (!script.empty()) {
            ASSERT_TRUE(WriteWholeFile(player, "#!/bin/sh\n" + script + "\n"));
            ASSERT_EQ(chmod(player.c_str(), 0700), 0);
        }
        Use("VFWMF11N.DLL", folder);
    }
    std::string folder;
};

// printf words for a Reply: the magic, result, measured, width and height.
std::string ReplyWords(int32_t result, uint32_t measured, uint32_t width, uint32_t height)
{
    std::string s = "printf '";
    for (uint32_t v : {0x50575856u, uint32_t(result), measured, width, height})
        for (int b = 0; b < 4; ++b) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", (v >> (8 * b)) & 0xFF);
            s += octal;
        }
    return s + "'";
}

TEST_F(FakePlayer, APlayerThatFailsFailsTheCallAndLeavesNothing)
{
    // preview-wmf.wmf is 40 x 30: 3600 bytes of rows.
    const std::string reply = ReplyWords(RESULT_OK, 1, 40, 30);
    const std::string rows = "head -c 3600 /dev/zero";
    struct Case {
        const char *what;
        std::string script;
        size_t rowsDelivered;
    } cases[] = {
        {"crashes", "cat >/dev/null; kill -SEGV $$", 0},
        {"exits without a word", "cat >/dev/null; exit 0", 0},
        {"ends inside its reply", "cat >/dev/null; printf 'VXWP\\001'", 0},
        {"replies in another form", "cat >/dev/null; printf 'XXXXXXXXXXXXXXXXXXXXXXXX'", 0},
        {"gives a result of no player", "cat >/dev/null; " + ReplyWords(5, 1, 40, 30), 0},
        {"gives a size beyond the filter's bound", "cat >/dev/null; " + ReplyWords(RESULT_OK, 1, 40000, 30), 0},
        {"plays a picture beyond the filter's bound",
         "cat >/dev/null; " + ReplyWords(2, 1, 40000, 30) + "; " + reply + "; " + rows, 0},
        {"plays another size than it replies",
         "cat >/dev/null; " + ReplyWords(2, 1, 40, 31) + "; " + reply + "; " + rows, 0},
        {"sends too few rows", "cat >/dev/null; " + reply + "; head -c 1000 /dev/zero", 8},
        {"sends too many bytes", "cat >/dev/null; " + reply + "; " + rows + "; printf x", 30},
        {"exits 1 after its answer", "cat >/dev/null; " + reply + "; " + rows + "; exit 1", 30},
        {"reads nothing and exits", "exit 0", 0},
        {"is not there", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Install(c.script);
        if (!current.lib) return;
        PlayerCall call;
        ImageInfo info{};
        EXPECT_EQ(InfoOf(Data("preview-wmf.wmf"), info), RESULT_NOT_RECOGNIZED);
        LoadHost host;
        EXPECT_EQ(Load(host, Data("preview-wmf.wmf")), RESULT_WMF_NOT_PLAYED);
        EXPECT_EQ(host.rows.size(), c.rowsDelivered);
        call.Check(c.what);
        EXPECT_EQ(KernelSnapshot::Take(), before) << ToString(KernelSnapshot::Take());
        CloseLibrary(current.lib);
        current = {};
    }
    // A metafile larger than a pipe holds, to a player that reads none of
    // it: the filter's writes meet a pipe without a reader, whose SIGPIPE
    // must not end this process.
    Install("exit 0");
    if (!current.lib) return;
    std::vector<uint16_t> stretch = {0x0020, 0x00CC, 0,  200, 200, 0, 0, 200, 200, 0, 0, 40, 0, 200, 0, 200,
                                     0,      1,      24, 0,   0,   0, 0, 0,   0,   0, 0, 0,  0, 0,   0};
    stretch.resize(stretch.size() + 200 * 600 / 2, 0x2040);
    const std::string big = TempDir() + "/big.wmf";
    ASSERT_TRUE(WriteWholeFile(big, Metafile({{0x020C, {200, 200}}, {0x0F43, stretch}})));
    PlayerCall call;
    LoadHost host;
    EXPECT_EQ(Load(host, big), RESULT_WMF_NOT_PLAYED);
    call.Check("reads nothing of a large metafile");
}

TEST_F(FakePlayer, APlayerThatNeverAnswersIsEndedAtTheBound)
{
    // The player and a process it started, in one process group: both are
    // ended when the filter stops waiting, and the player is waited for.
    Install("cat >/dev/null; sleep 600 & echo $! > \"$(dirname \"$0\")/pid\"; wait");
    if (!current.lib) return;
    PlayerCall call;
    ImageInfo info{};
    EXPECT_EQ(InfoOf(Data("preview-wmf.wmf"), info), RESULT_NOT_RECOGNIZED);
    call.Check("never answers");
    std::vector<uint8_t> pid = ReadWholeFile(folder + "/pid");
    ASSERT_FALSE(pid.empty());
    // The sleep, whose parent was the player, was sent the same SIGKILL: it
    // dies as soon as it runs (gone, or a zombie until whoever inherited it
    // reaps it).
    const std::string stat = "/proc/" + std::string(pid.begin(), pid.end() - 1) + "/stat";
    std::string state;
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> fields = ReadWholeFile(stat);
        std::string text(fields.begin(), fields.end());
        size_t close = text.rfind(')');
        state = close == std::string::npos ? "" : text.substr(close + 2, 1);
        if (state.empty() || state == "Z") break;
        usleep(10000);
    }
    EXPECT_TRUE(state.empty() || state == "Z") << "the player's child outlived it, in state " << state;
}

// What the player writes to its standard output (a pipe: a regular file
// may not grow in the player) when run with `args`, and its exit status.
std::string PlayerSays(const std::string &args, int *status = nullptr)
{
    const std::string player = std::string(EPSF_BIN_DIR) + "/vxwmfplay";
    FILE *p = popen((player + " " + args + " </dev/null").c_str(), "r");
    if (!p) return "";
    std::string words;
    char chunk[512];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;) words.append(chunk, n);
    int s = pclose(p);
    if (status) *status = s;
    return words;
}

TEST(WmfPlayer, LimitsItselfBeforeItReadsAMetafile)
{
    if (access((std::string(EPSF_BIN_DIR) + "/vxwmfplay").c_str(), X_OK) != 0)
        GTEST_SKIP() << "vxwmfplay was not built";
    int status = 0;
    const std::string words = PlayerSays("probe", &status);
    for (const char *refused : {"socket=refused", "open-write=refused", "fork=refused", "mmap-exec=refused"})
        EXPECT_NE(words.find(refused), std::string::npos) << words;
    EXPECT_NE(words.find("open-read=allowed"), std::string::npos) << words; // its fonts
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(words.find("write-stderr=allowed"), std::string::npos) << words; // its reports
#else
    EXPECT_NE(words.find("write-stderr=refused"), std::string::npos) << words;
#endif
    // Twice its memory bound: refused, or the process ended on the way.
    EXPECT_EQ(words.find("memory=allowed"), std::string::npos) << words;
    if (words.find("memory=refused") == std::string::npos) {
        EXPECT_NE(status, 0) << words;
    }
}

TEST(WmfPlayer, ReadsNoFileButItsFonts)
{
    if (access((std::string(EPSF_BIN_DIR) + "/vxwmfplay").c_str(), X_OK) != 0)
        GTEST_SKIP() << "vxwmfplay was not built";
    const std::string limits = PlayerSays("sandbox");
    if (limits.rfind("landlock=none", 0) == 0)
        GTEST_SKIP() << "no Landlock here, so the player keeps its seccomp filter alone, which lets it open any "
                        "file for reading: "
                     << limits;
    ASSERT_EQ(limits.rfind("landlock=abi", 0), 0u) << limits;
    EXPECT_NE(limits.find("seccomp=on"), std::string::npos) << limits;
    // Files this process reads, which a player taken over by its metafile
    // could send back as pixels: one of the test's own, a system file, the
    // player itself, a device, and a link to the first.
    const std::string own = TempDir() + "/not-a-font.txt", link = TempDir() + "/link-to-it";
    ASSERT_TRUE(WriteWholeFile(own, "secret\n"));
    unlink(link.c_str());
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    std::string args = "probe";
    for (const std::string &path :
         {own, std::string("/etc/passwd"), std::string(EPSF_BIN_DIR) + "/vxwmfplay", std::string("/dev/zero"), link}) {
        ASSERT_EQ(access(path.c_str(), R_OK), 0) << path;
        args += " '" + path + "'";
    }
    const std::string words = PlayerSays(args);
    EXPECT_NE(words.find("open-read=allowed"), std::string::npos) << words;
    for (const std::string &path :
         {own, std::string("/etc/passwd"), std::string(EPSF_BIN_DIR) + "/vxwmfplay", std::string("/dev/zero"), link})
        EXPECT_NE(words.find("open:" + path + "=refused"), std::string::npos) << path << ": " << words;
}
#else
// ---- the WMF filter's player process, on Windows ------------------------------

// The handles this process has open: a call into the WMF filter leaves none
// of its own behind, whatever its player did.
DWORD OpenHandles()
{
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}

std::string Windows(const std::string &path)
{
    std::string out = path;
    for (char &c : out)
        if (c == '/') c = '\\';
    return out;
}

// Whether the process of `pid` has ended (or is gone).
bool Ended(DWORD pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return true;
    bool ended = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

// A copy of the WMF filter in a folder of its own, beside a stand-in for
// its player (fake_player.cpp), which does what fake-player.txt beside it
// says.
class FakePlayer : public SiblingTest {
protected:
    void Install(const std::string &behaviour)
    {
        folder = TempDir() + "/fake-player";
        CreateDirectoryA(folder.c_str(), nullptr);
        for (const auto &[from, to] :
             {std::pair<std::string, std::string>{std::string(EPSF_BIN_DIR) + "/VFWMF11N.DLL", "VFWMF11N.DLL"},
              {std::string(EPSF_TEST_BIN_DIR) + "/fake_wmf_player.exe", "vxwmfplay.exe"}}) {
            std::vector<uint8_t> bytes = ReadWholeFile(from);
            if (bytes.empty()) GTEST_SKIP() << from << " was not built";
            ASSERT_TRUE(WriteWholeFile(folder + "/" + to, std::string(bytes.begin(), bytes.end())));
        }
        ASSERT_TRUE(WriteWholeFile(folder + "/fake-player.txt", behaviour));
        DeleteFileA((folder + "/pids.txt").c_str());
        Use("VFWMF11N.DLL", folder);
    }
    // The processes the stand-in wrote down: itself, and any it started.
    std::vector<DWORD> Pids()
    {
        std::vector<uint8_t> text = ReadWholeFile(folder + "/pids.txt");
        std::vector<DWORD> pids;
        DWORD v = 0;
        bool any = false;
        for (uint8_t c : text) {
            if (c >= '0' && c <= '9') {
                v = v * 10 + (c - '0');
                any = true;
            } else if (any) {
                pids.push_back(v);
                v = 0;
                any = false;
            }
        }
        return pids;
    }
    std::string folder;
};

TEST_F(FakePlayer, APlayerThatFailsFailsTheCallAndLeavesNothing)
{
    // preview-wmf.wmf is 40 x 30: 3600 bytes of rows.
    struct Case {
        const char *behaviour;
        size_t rowsDelivered;
    } cases[] = {
        {"crash", 0},    // ends as an access violation ends a process
        {"silent", 0},   // exits 0 without a word
        {"short", 0},    // ends inside its reply
        {"other", 0},    // replies in another form
        {"huge", 0},     // gives a size beyond the filter's bound
        {"few-rows", 8}, // sends too few rows
        {"extra", 30},   // sends a byte too many
        {"exit1", 30},   // exits 1 after its answer
        {"unread", 0},   // reads nothing and exits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behaviour);
        Install(c.behaviour);
        if (!current.lib) return;
        const DWORD handles = OpenHandles();
        ImageInfo info{};
        EXPECT_EQ(InfoOf(Data("preview-wmf.wmf"), info), RESULT_NOT_RECOGNIZED);
        LoadHost host;
        EXPECT_EQ(Load(host, Data("preview-wmf.wmf")), RESULT_WMF_NOT_PLAYED);
        EXPECT_EQ(host.rows.size(), c.rowsDelivered);
        EXPECT_EQ(OpenHandles(), handles) << "a handle is left open";
        for (DWORD pid : Pids()) EXPECT_TRUE(Ended(pid)) << "the player " << pid << " still runs";
        EXPECT_EQ(KernelSnapshot::Take(), before) << ToString(KernelSnapshot::Take());
        CloseLibrary(current.lib);
        current = {};
    }
}

TEST_F(FakePlayer, APlayerThatNeverAnswersIsEndedWithItsJob)
{
    // The player and a process it started (which a job that the system
    // holds to one process refuses; Wine starts it): both end when the
    // filter stops waiting, within the bound.
    Install("hang");
    if (!current.lib) return;
    const DWORD handles = OpenHandles();
    const DWORD start = GetTickCount();
    ImageInfo info{};
    EXPECT_EQ(InfoOf(Data("preview-wmf.wmf"), info), RESULT_NOT_RECOGNIZED);
    EXPECT_LT(GetTickCount() - start, DWORD(wmf::kPlaySeconds + 5) * 1000);
    EXPECT_EQ(OpenHandles(), handles);
    std::vector<DWORD> pids = Pids();
    ASSERT_FALSE(pids.empty());
    for (DWORD pid : pids) EXPECT_TRUE(Ended(pid)) << "process " << pid << " outlived the call";
}

TEST_F(SiblingTest, WmfPlayersOfSeveralThreadsAtOnceEachGetTheirOwnFile)
{
    Use("VFWMF11N.DLL");
    if (!current.lib) return; // skipped: not built
    // Players started from several threads at once: each is fed its own
    // file, through pipes of its own, and answers with its own rows.
    const std::vector<std::string> files = {Data("preview-wmf.wmf"), Data("preview-wmf-placeable.wmf")};
    std::vector<Rgb> expected;
    for (const std::string &f : files) expected.push_back(PaintDibBands(ReadWholeFile(f)));
    std::vector<int> differences(8, -2);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < differences.size(); ++t)
        threads.emplace_back([&, t] {
            LoadHost host;
            if (host.Run(files[t % 2]) == RESULT_OK) differences[t] = FirstDifference(Delivered(host), expected[t % 2]);
            if (host.bitmap.palette) kernFreePalette(host.bitmap.palette);
        });
    for (std::thread &t : threads) t.join();
    for (size_t t = 0; t < differences.size(); ++t) EXPECT_EQ(differences[t], -1) << "thread " << t;
}

// What a program started with `line` writes to its standard output before
// it ends, and its exit status.
std::string RunProgram(const std::string &line, DWORD &status)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) return "";
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi{};
    std::string command = line;
    BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(write);
    std::string out;
    char chunk[512];
    DWORD n = 0;
    while (started && ReadFile(read, chunk, sizeof chunk, &n, nullptr) && n > 0) out.append(chunk, n);
    CloseHandle(read);
    status = 1000;
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &status);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    return out;
}

TEST(WmfPlayer, PlaysOnlyInsideTheJobTheFilterGivesIt)
{
    const std::string player = Windows(std::string(EPSF_BIN_DIR) + "/vxwmfplay.exe");
    if (GetFileAttributesA(player.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "vxwmfplay.exe was not built";
    // Started by hand, outside a job: it sets nothing up, plays nothing and
    // says why on its standard error.
    DWORD status = 0;
    std::string words = RunProgram("\"" + player + "\" info 58", status);
    EXPECT_EQ(status, 3u) << words;
    EXPECT_NE(words.find("job object"), std::string::npos) << words;
    // Started as the filter starts it, it finds itself in its job, which
    // holds its memory, its processes and its user interface where the
    // system says what its limits are (Wine does not).
    struct Nothing : wmf::FeedSource {
        bool Rewind() override { return true; }
        uint32_t ReadSome(void *, uint32_t) override { return 0; }
    } nothing;
    wmf::Player run;
    ASSERT_TRUE(run.Start(player, {"vxwmfplay", "sandbox"}, nothing));
    std::string line;
    uint8_t c = 0;
    while (line.size() < 512 && run.Receive(&c, 1) && c != '\n') line += char(c);
    EXPECT_TRUE(run.Finish()) << line;
    ASSERT_EQ(line.rfind("job", 0), 0u) << line;
    if (line.find("not told") == std::string::npos) {
        EXPECT_NE(line.find("memory=1024MiB"), std::string::npos) << line;
        EXPECT_NE(line.find("processes=1"), std::string::npos) << line;
        EXPECT_NE(line.find("ui=limited"), std::string::npos) << line;
    }
}
#endif

} // namespace
