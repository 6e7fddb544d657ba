// Sixteen threads identifying and loading DOS EPS files at once through the
// recording test siblings: each thread's redirection serves its own file.
#include <atomic>
#include <cstdio>
#include <thread>

#include "lifecycle_util.h"
#include "test_images.h"

namespace {

class ThreadsTest : public SiblingFixture {};

TEST_F(ThreadsTest, SixteenThreadsDelegateWithoutCrossTalk)
{
    constexpr int THREADS = 16, ROUNDS = 25;
    struct File {
        std::string path;
        int32_t format, width, height;
        uint8_t seed;
    };
    std::vector<File> files;
    for (int t = 0; t < THREADS; ++t) {
        // Every file differs in size and pixels; TIFF, WMF or both named.
        int32_t w = 3 + t, h = 2 + t % 5;
        uint8_t seed = uint8_t(17 * t);
        std::string tiff = t % 3 != 1 ? PreviewSection("TPRV", w, h, seed) : "";
        std::string wmf = t % 3 != 0 ? PreviewSection("WPRV", w, h, seed) : "";
        files.push_back({WriteTemp("thread" + std::to_string(t) + ".eps", DosEps(tiff, wmf)),
                         tiff.empty() ? FORMAT_EPS_WITH_WMF : FORMAT_EPS_WITH_TIFF, w, h, seed});
    }
    ExpectKernelOwnHooks();
    const KernelSnapshot before = KernelSnapshot::Take();
    std::atomic<int> go{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const File &f = files[t];
            while (go.load() == 0) std::this_thread::yield();
            for (int round = 0; round < ROUNDS; ++round) {
                int32_t h = kernOpen(f.path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
                ImageInfo info{};
                InfoRequest request{};
                request.fileHandle = h;
                request.info = &info;
                bool ok = fltInfo(&request) == 1 && info.format == f.format && info.width == f.width &&
                          info.height == f.height;
                const SiblingFilter &sibling = f.format == FORMAT_EPS_WITH_TIFF ? tiffFilter : wmfFilter;
                ok = ok && SiblingCalls(sibling)->infoRequest == &request;
                kernClose(h);

                // identify through fltInfo, then the load.
                LoadHost host;
                ok = ok && host.Run(f.path) == 1 && host.rows.size() == size_t(f.height);
                for (int32_t y = 0; ok && y < f.height; ++y) {
                    ok = host.rows[y].bytes.size() == size_t(f.width);
                    for (int32_t x = 0; ok && x < f.width; ++x)
                        ok = host.rows[y].bytes[x] == PreviewPixel(x, y, f.seed);
                }
                ok = ok && SiblingCalls(sibling)->loadRequest == &host.request &&
                     std::string(SiblingCalls(sibling)->reopenTag, 4) ==
                         (f.format == FORMAT_EPS_WITH_TIFF ? "TPRV" : "WPRV");
                ok = ok && HooksInForce() == KernelOwnHooks();
                if (!ok) ++failures;
            }
        });
    }
    go = 1;
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Every thread's record went with its thread; every handle is closed.
    EXPECT_EQ(KernelSnapshot::Take(), before);
}

} // namespace

namespace {

// Rows of a binary PNM (P4 or P6, no comments), and whether the sibling
// delivers them inverted (PBM's 1 is black; the sibling's 1-bit rows are
// min-is-black, so 1 is white).
std::vector<std::vector<uint8_t>> PnmRows(const std::string &path, bool invert)
{
    std::vector<uint8_t> f = ReadWholeFile(path);
    std::string text(f.begin(), f.end());
    char magic[3] = {};
    int w = 0, h = 0, consumed = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "%2s %d %d%n", magic, &w, &h, &consumed), 3);
    size_t at = size_t(consumed);
    size_t rowBytes = std::string(magic) == "P4" ? size_t(w + 7) / 8 : size_t(w) * 3;
    if (std::string(magic) == "P6") {
        int maxval = 0, more = 0;
        std::sscanf(text.c_str() + at, "%d%n", &maxval, &more);
        at += size_t(more);
    }
    ++at; // the single whitespace before the samples
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row(f.begin() + long(at + rowBytes * y), f.begin() + long(at + rowBytes * (y + 1)));
        if (invert)
            for (uint8_t &b : row) b = uint8_t(~b);
        rows.push_back(row);
    }
    return rows;
}

std::string Data(const std::string &name) { return std::string(EPSF_TEST_DATA) + "/" + name; }

// Rows of the picture that a metafile of 24-bit bitmap bands paints.
std::vector<std::vector<uint8_t>> DibBandRows(const std::string &path)
{
    Rgb picture = PaintDibBands(ReadWholeFile(path));
    const size_t stride = size_t(picture.width) * 3;
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < picture.height; ++y)
        rows.emplace_back(picture.px.begin() + long(stride * y), picture.px.begin() + long(stride * (y + 1)));
    return rows;
}

// The real siblings of the build, found next to the test program.
TEST(RealFileThreadsTest, SixteenThreadsMixDosEpsPreviewsWithPostScript)
{
#ifdef _WIN32
    // The module loads its WMF sibling only beside a TIFF one.
    if (!tiffFilter.infoEntry) GTEST_SKIP() << "the real TIFF sibling (libtiff) is not built for Windows";
#endif
    ASSERT_NE(tiffFilter.infoEntry, nullptr) << "VFTIF11N.DLL next to the test program";
    ASSERT_NE(wmfFilter.infoEntry, nullptr) << "VFWMF11N.DLL next to the test program";
    struct File {
        std::string path;
        int32_t format, width, height, bitsPerPixel;
        std::vector<std::vector<uint8_t>> rows;
    };
    std::vector<File> files = {
        {Data("siblings/preview-tiff4.eps"), FORMAT_EPS_WITH_TIFF, 40, 30, 1,
         PnmRows(Data("siblings/preview-tiff4.pnm"), true)},
        {Data("siblings/preview-tiff6u.eps"), FORMAT_EPS_WITH_TIFF, 40, 30, 24,
         PnmRows(Data("siblings/preview-tiff6u.pnm"), false)},
        {Data("siblings/preview-tiff6p.eps"), FORMAT_EPS_WITH_TIFF, 40, 30, 24,
         PnmRows(Data("siblings/preview-tiff6p.pnm"), false)},
        {Data("siblings/preview-wmf.eps"), FORMAT_EPS_WITH_WMF, 40, 30, 24,
         DibBandRows(Data("siblings/preview-wmf.wmf"))},
    };
    // PostScript raster files as the module writes them.
    for (int k = 0; k < 3; ++k) {
        int32_t w = 5 + 6 * k, h = 3 + k;
        std::vector<std::vector<uint8_t>> rows(size_t(h), std::vector<uint8_t>(size_t(w), 0));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) rows[y][x] = uint8_t(k * 50 + x * 9 + y * 40);
        SaveHost save;
        save.SetImage(w, h, rows);
        const std::string path = WriteTemp("written" + std::to_string(k) + ".eps", "");
        ASSERT_EQ(save.Run(path), 1);
        files.push_back({path, FORMAT_PS_IMAGE, w, h, 8, rows});
    }
    for (const File &f : files) ASSERT_EQ(f.rows.size(), size_t(f.height)) << f.path;

    KernelOwnHooks();
    const KernelSnapshot before = KernelSnapshot::Take();
    constexpr int THREADS = 16, ROUNDS = 4;
    std::atomic<int> go{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            while (go.load() == 0) std::this_thread::yield();
            for (int round = 0; round < ROUNDS; ++round) {
                const File &f = files[size_t(t + round) % files.size()];
                int32_t h = kernOpen(f.path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
                ImageInfo info{};
                InfoRequest request{};
                request.fileHandle = h;
                request.info = &info;
                bool ok = fltInfo(&request) == 1 && info.format == f.format && info.width == f.width &&
                          info.height == f.height && info.bitsPerPixel == f.bitsPerPixel;
                kernClose(h);
                LoadHost host;
                ok = ok && host.Run(f.path) == 1 && host.rows.size() == f.rows.size();
                for (size_t y = 0; ok && y < f.rows.size(); ++y) ok = host.rows[y].bytes == f.rows[y];
                if (host.bitmap.palette) kernFreePalette(host.bitmap.palette);
                ok = ok && HooksInForce() == KernelOwnHooks();
                if (!ok) {
                    ++failures;
                    ADD_FAILURE() << "thread " << t << " round " << round << ": " << f.path;
                }
            }
        });
    }
    go = 1;
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(KernelSnapshot::Take(), before);
}

} // namespace
