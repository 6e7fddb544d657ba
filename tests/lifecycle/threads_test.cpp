// Sixteen threads identifying and loading DOS EPS files at once through the
// recording test siblings: each thread's redirection serves its own file.
#include <atomic>
#include <thread>

#include "lifecycle_util.h"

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
                bool ok = fltInfo(&request) == 1 && info.format == f.format &&
                          info.width == f.width && info.height == f.height;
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
