// Threads that end while the module is unloaded. The module is loaded as a
// host loads it, with dlopen, from a folder that holds the test siblings;
// threads identify a DOS EPS file through it (each gets its own
// RedirectRecord) and end while the main thread unloads the module, so that
// their thread detach meets the process detach. Nothing may run beside the
// process detach or after it: a run under ThreadSanitizer reports any
// overlap, and a destructor called in the unmapped module ends the program.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vxfilter.h"
#include "vxkernel.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

void Put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A DOS EPS file whose TIFF section is a 2 x 1 preview of the test siblings.
std::string WriteDosEps()
{
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 2 1\r\n%%EOF\r\n";
    std::string tiff("TPRV\x02\0\0\0\x01\0\0\0\x10\x20", 14);
    std::string file(30, '\0');
    const char magic[4] = {char(0xC5), char(0xD0), char(0xD3), char(0xC6)};
    std::memcpy(file.data(), magic, 4);
    Put32(file, 4, 30);
    Put32(file, 8, uint32_t(ps.size()));
    Put32(file, 20, uint32_t(30 + ps.size()));
    Put32(file, 24, uint32_t(tiff.size()));
    file[28] = file[29] = char(0xFF); // no checksum
    file += ps + tiff;
    // Named for this process: another run of the suite at the same time
    // would otherwise rewrite the file under the threads that read it.
    std::string path = ::testing::TempDir() + "unload-threads-" + std::to_string(getpid()) + ".eps";
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
        std::fclose(f);
    }
    return path;
}

TEST(UnloadThreadsTest, ThreadsEndWhileTheModuleIsUnloaded)
{
    const std::string modulePath = std::string(EPSF_TEST_BIN_DIR) + "/lifecycle/both/VFEPS11N.DLL";
    const std::string file = WriteDosEps();
    constexpr int ROUNDS = 150, THREADS = 8;
    for (int round = 0; round < ROUNDS; ++round) {
        void *module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto info = reinterpret_cast<FilterInfoFn>(dlsym(module, "fltInfo"));
        ASSERT_NE(info, nullptr);

        std::atomic<int> done{0}, recognised{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&] {
                int32_t h = kernOpen(file.c_str(), KERN_O_BINARY, KERN_PERM_READ);
                ImageInfo image{};
                InfoRequest request{};
                request.fileHandle = h;
                request.info = &image;
                // Delegated to the TIFF sibling: this thread now has a record.
                // A thread that ends after the process detach keeps it: the
                // records of threads still alive then stay allocated.
#ifdef __SANITIZE_ADDRESS__
                __lsan_disable();
#endif
                int32_t result = info(&request);
#ifdef __SANITIZE_ADDRESS__
                __lsan_enable();
#endif
                if (result == RESULT_OK && image.format == FORMAT_EPS_WITH_TIFF && image.width == 2 &&
                    image.height == 1)
                    ++recognised;
                kernClose(h);
                ++done; // the thread leaves the module and ends
            });
        }
        // The unload begins as soon as no thread is inside an entry any more,
        // while they are ending.
        while (done.load() < THREADS) std::this_thread::yield();
        EXPECT_EQ(dlclose(module), 0);
        for (std::thread &t : threads) t.join();
        ASSERT_EQ(recognised.load(), THREADS) << "round " << round;
    }
    std::remove(file.c_str());
}

} // namespace
