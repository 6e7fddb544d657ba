// The lifecycle of the real VFEPS11N.DLL under the system's loader: the
// notifications come from LoadLibrary, thread creation and exit, and
// FreeLibrary, not from the test. The test program links the same kernel
// DLL that the module imports, so the kernel's live counts cover both.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "vxkernel.h"
#include "win_util.h"

namespace {

// A DOS EPS binary header that names a TIFF preview: fltInfo takes the
// preview branch, which needs the calling thread's record.
std::string DosEpsHeaderOnly()
{
    std::string h(30, '\0');
    const unsigned char magic[] = {0xC5, 0xD0, 0xD3, 0xC6};
    for (int i = 0; i < 4; ++i) h[i] = char(magic[i]);
    h[20] = 30; // TIFF offset: just behind the header
    h[24] = 0;  // length 0
    return h;
}

struct LoadedModule {
    HMODULE handle = nullptr;
    FilterInfoFn info = nullptr;
    explicit LoadedModule(const std::string &path)
    {
        handle = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (handle) info = reinterpret_cast<FilterInfoFn>(GetProcAddress(handle, "fltInfo"));
    }
    ~LoadedModule() { Unload(); }
    void Unload()
    {
        if (handle) FreeLibrary(handle);
        handle = nullptr;
    }
};

class ModuleThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        file = std::string(base) + "epsf-threads-" + std::to_string(GetCurrentProcessId()) + ".eps";
        HANDLE f = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        std::string bytes = DosEpsHeaderOnly();
        DWORD written = 0;
        WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(f);
        ASSERT_EQ(written, bytes.size());
    }
    void TearDown() override { DeleteFileA(file.c_str()); }

    // fltInfo on the header-only file from the calling thread.
    int32_t InfoOnThisThread(FilterInfoFn info)
    {
        int32_t h = kernOpen(file.c_str(), KERN_O_BINARY, KERN_PERM_READ);
        if (h < 0) return -1000;
        ImageInfo image{};
        InfoRequest request{};
        request.fileHandle = h;
        request.info = &image;
        int32_t r = info(&request);
        kernClose(h);
        return r;
    }

    std::string file;
};

TEST_F(ModuleThreads, OneRecordPerThreadFreedAtThreadDetach)
{
    const int32_t before = kernLiveBlocks();
    LoadedModule module(BinFolder() + "VFEPS11N.DLL");
    ASSERT_NE(module.handle, nullptr) << GetLastError();
    ASSERT_NE(module.info, nullptr);
    // Process attach made the attaching thread's record.
    EXPECT_EQ(kernLiveBlocks(), before + 1);

    constexpr int THREADS = 4;
    std::mutex lock;
    std::condition_variable changed;
    int done = 0;
    bool release = false;
    std::vector<int32_t> results(THREADS, 99);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Twice on one thread: the second call finds the thread's record.
            results[t] = InfoOnThisThread(module.info);
            int32_t again = InfoOnThisThread(module.info);
            std::unique_lock<std::mutex> g(lock);
            if (again != results[t]) results[t] = -2000;
            ++done;
            changed.notify_all();
            changed.wait(g, [&] { return release; });
        });
    }
    {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return done == THREADS; });
        // Every thread holds a record of its own while it lives.
        EXPECT_EQ(kernLiveBlocks(), before + 1 + THREADS);
        release = true;
        changed.notify_all();
    }
    for (std::thread &t : threads) t.join();
    for (int32_t r : results) EXPECT_EQ(r, RESULT_NOT_RECOGNIZED); // no sibling accepts an empty preview
    // Thread detach freed each of them.
    EXPECT_EQ(kernLiveBlocks(), before + 1);
    // A thread that never needed a record frees nothing at its detach.
    std::thread([] {}).join();
    EXPECT_EQ(kernLiveBlocks(), before + 1);

    module.Unload();
    EXPECT_EQ(kernLiveBlocks(), before);
    EXPECT_EQ(kernOpenHandles(), 0);
}

TEST_F(ModuleThreads, ReloadAttachesAgain)
{
    const int32_t before = kernLiveBlocks();
    for (int round = 0; round < 3; ++round) {
        LoadedModule module(BinFolder() + "VFEPS11N.DLL");
        ASSERT_NE(module.handle, nullptr);
        EXPECT_EQ(InfoOnThisThread(module.info), RESULT_NOT_RECOGNIZED);
        EXPECT_EQ(kernLiveBlocks(), before + 1);
    }
    EXPECT_EQ(kernLiveBlocks(), before);
}

} // namespace
