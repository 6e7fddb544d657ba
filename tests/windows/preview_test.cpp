// DOS EPS files read through sibling DLLs that the real module finds next to
// its own file: the lifecycle's test siblings, in a folder with a copy of
// VFEPS11N.DLL. Loads run on several threads at once, each with its own
// record and its own kernel hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "host/identify.h"
#include "test_sibling.h"
#include "vxkernel.h"
#include "win_util.h"

namespace {

std::string SiblingFolder() { return BinFolder() + "windows-siblings\\"; }

void Put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// A DOS EPS binary file: header, a PostScript section, and a preview section
// in the test siblings' format (tag, width, height, 8-bit pixels).
std::string DosEps(const char *tag, bool asTiff, int32_t width, int32_t height, uint8_t seed)
{
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 1 1\r\n";
    std::string preview = tag;
    preview.resize(12);
    Put32(preview, 4, uint32_t(width));
    Put32(preview, 8, uint32_t(height));
    for (int32_t i = 0; i < width * height; ++i) preview.push_back(char(uint8_t(seed + 7 * i)));
    std::string h(30, '\0');
    const unsigned char magic[] = {0xC5, 0xD0, 0xD3, 0xC6};
    std::memcpy(h.data(), magic, 4);
    Put32(h, 4, 30);
    Put32(h, 8, uint32_t(ps.size()));
    const uint32_t previewAt = uint32_t(30 + ps.size());
    Put32(h, asTiff ? 20 : 12, previewAt);
    Put32(h, asTiff ? 24 : 16, uint32_t(preview.size()));
    h[28] = h[29] = char(0xFF);
    return h + ps + preview;
}

bool WriteFileBytes(const std::string &path, const std::string &bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == bytes.size();
}

// The module's entries, for the host functions below.
FilterInfoFn moduleInfo = nullptr;
FilterLoadFn moduleLoad = nullptr;

int32_t VX_CALL Identify(const char *name, ImageInfo *info, int32_t, int32_t)
{
    return IdentifyByName(moduleInfo, name, info);
}

// Rows per load, found through the request's userData.
struct Load {
    BitmapRecord bitmap{};
    std::vector<std::vector<uint8_t>> rows;
    std::vector<int32_t> flags;
};
thread_local Load *currentLoad = nullptr;

int32_t VX_CALL Row(int32_t, BitmapRecord *bitmap, const uint8_t *row, int32_t flags, int32_t index, int32_t, int32_t)
{
    Load *load = currentLoad;
    if (!load || bitmap != &load->bitmap || index != int32_t(load->rows.size())) return -1000;
    load->rows.emplace_back(row, row + bitmap->width);
    load->flags.push_back(flags);
    return 1;
}

int32_t LoadFile(const std::string &path, Load &load)
{
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &load.bitmap;
    request.rowCallback = Row;
    request.identify = Identify;
    request.readBufferSize = 4096;
    currentLoad = &load;
    int32_t r = moduleLoad(&request);
    currentLoad = nullptr;
    return r;
}

class SiblingsNextToModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        dir = std::string(base) + "epsf-previews-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(dir.c_str(), nullptr);
        blocksBefore = kernLiveBlocks();
        module = LoadLibraryExA((SiblingFolder() + "VFEPS11N.DLL").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module, nullptr) << GetLastError();
        moduleInfo = reinterpret_cast<FilterInfoFn>(GetProcAddress(module, "fltInfo"));
        moduleLoad = reinterpret_cast<FilterLoadFn>(GetProcAddress(module, "fltLoad"));
        ASSERT_TRUE(moduleInfo && moduleLoad);
    }
    void TearDown() override
    {
        if (module) FreeLibrary(module);
        for (const std::string &f : files) DeleteFileA(f.c_str());
        RemoveDirectoryA(dir.c_str());
        EXPECT_EQ(kernLiveBlocks(), blocksBefore);
        EXPECT_EQ(kernOpenHandles(), 0);
    }
    std::string File(const std::string &name, const std::string &bytes)
    {
        std::string path = dir + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        files.push_back(path);
        return path;
    }

    HMODULE module = nullptr;
    std::string dir;
    std::vector<std::string> files;
    int32_t blocksBefore = 0;
};

TEST_F(SiblingsNextToModule, FoundByTheModulesBackslashPathAndUnloadedWithIt)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    std::string own(path, n);
    EXPECT_NE(own.find('\\'), std::string::npos) << own;
    EXPECT_EQ(own.find('/'), std::string::npos) << own;
    std::string folder = own.substr(0, own.rfind('\\') + 1);
    HMODULE tiff = GetModuleHandleA((folder + "VFTIF11N.DLL").c_str());
    HMODULE wmf = GetModuleHandleA((folder + "VFWMF11N.DLL").c_str());
    EXPECT_NE(tiff, nullptr);
    EXPECT_NE(wmf, nullptr);
    // Nothing of that name from anywhere else: bin\ itself has no siblings.
    EXPECT_EQ(GetModuleHandleA((BinFolder() + "VFTIF11N.DLL").c_str()), nullptr);

    FreeLibrary(module);
    module = nullptr;
    EXPECT_EQ(GetModuleHandleA((folder + "VFTIF11N.DLL").c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleA((folder + "VFWMF11N.DLL").c_str()), nullptr);
}

TEST_F(SiblingsNextToModule, InfoAndLoadThroughEachSibling)
{
    struct Case {
        const char *tag;
        bool asTiff;
        int32_t format;
    } cases[] = {{"TPRV", true, FORMAT_EPS_WITH_TIFF}, {"WPRV", false, FORMAT_EPS_WITH_WMF}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string file = File(std::string(c.tag) + ".eps", DosEps(c.tag, c.asTiff, 3, 2, 10));
        ImageInfo info{};
        ASSERT_EQ(Identify(file.c_str(), &info, 0, 0), RESULT_OK);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.width, 3);
        EXPECT_EQ(info.height, 2);

        Load load;
        ASSERT_EQ(LoadFile(file, load), RESULT_OK);
        ASSERT_EQ(load.rows.size(), 2u);
        EXPECT_EQ(load.rows[0], (std::vector<uint8_t>{10, 17, 24}));
        EXPECT_EQ(load.rows[1], (std::vector<uint8_t>{31, 38, 45}));
        EXPECT_EQ(load.flags, (std::vector<int32_t>{7, 11}));
    }
    // A preview in the other sibling's format is not recognised.
    ImageInfo info{};
    EXPECT_EQ(Identify(File("mixed.eps", DosEps("WPRV", true, 2, 2, 0)).c_str(), &info, 0, 0), RESULT_NOT_RECOGNIZED);
}

TEST_F(SiblingsNextToModule, ConcurrentLoadsOnThreadsOfTheirOwn)
{
    constexpr int THREADS = 4, ROUNDS = 25;
    std::vector<std::string> paths;
    for (int t = 0; t < THREADS; ++t)
        paths.push_back(File("t" + std::to_string(t) + ".eps",
                             DosEps(t % 2 ? "WPRV" : "TPRV", t % 2 == 0, 5 + t, 3 + t, uint8_t(40 * t))));
    std::vector<int> failures(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const int32_t width = 5 + t, height = 3 + t;
            for (int round = 0; round < ROUNDS; ++round) {
                Load load;
                if (LoadFile(paths[t], load) != RESULT_OK || int32_t(load.rows.size()) != height) {
                    ++failures[t];
                    continue;
                }
                for (int32_t y = 0; y < height; ++y)
                    for (int32_t x = 0; x < width; ++x)
                        if (load.rows[y][x] != uint8_t(40 * t + 7 * (y * width + x))) ++failures[t];
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace
