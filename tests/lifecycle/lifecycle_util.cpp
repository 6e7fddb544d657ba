#include "lifecycle_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <fstream>

std::string SiblingFolder(const std::string &arrangement)
{
    return std::string(EPSF_TEST_BIN_DIR) + "/lifecycle/" + arrangement;
}

namespace {

std::string pretendedPath;
ModuleServices pathServices;

uint32_t VX_CALL PretendedFileName(void *, char *buffer, uint32_t size)
{
    size_t n = pretendedPath.size();
    if (n >= size) {
        std::memcpy(buffer, pretendedPath.data(), size);
        return size;
    }
    std::memcpy(buffer, pretendedPath.c_str(), n + 1);
    return uint32_t(n);
}

// An entry exported by a loaded sibling.
void *SiblingSymbol(void *module, const char *name)
{
#ifdef _WIN32
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

// The module handle of the first attach (the one at program start).
void *ModuleHandle()
{
    static void *handle = attachedModule;
    return handle;
}

} // namespace

int32_t Reattach(const ModuleServices *services)
{
    void *module = ModuleHandle();
    if (attachCount > 0) DllMain(module, NOTIFY_PROCESS_DETACH, nullptr);
    ReplaceServices(services);
    return DllMain(module, NOTIFY_PROCESS_ATTACH, nullptr);
}

const ModuleServices *PathServices(const std::string &modulePath)
{
    pretendedPath = modulePath;
    pathServices = platformServices;
    pathServices.GetModuleFileNameA = PretendedFileName;
    return &pathServices;
}

TestSiblingCalls *SiblingCalls(const SiblingFilter &filter)
{
    auto fn = reinterpret_cast<TestSiblingCallsFn>(SiblingSymbol(filter.moduleHandle, "testSiblingCalls"));
    return fn ? fn() : nullptr;
}

void SiblingControl(const SiblingFilter &filter, int32_t infoResult, int32_t loadResult,
                    int32_t(VX_CALL *during)(void *), void *arg)
{
    auto fn = reinterpret_cast<TestSiblingControlFn>(SiblingSymbol(filter.moduleHandle, "testSiblingControl"));
    ASSERT_NE(fn, nullptr);
    fn(infoResult, loadResult, during, arg);
}

void SiblingFixture::SetUp()
{
    ASSERT_EQ(Reattach(PathServices(SiblingFolder(arrangement_) + "/VFEPS11N.DLL")), 1);
    for (const SiblingFilter *f : {&tiffFilter, &wmfFilter})
        if (f->moduleHandle && SiblingCalls(*f)) {
            SiblingControl(*f);
            *SiblingCalls(*f) = TestSiblingCalls{};
        }
    kernFaultReset();
}

void SiblingFixture::TearDown()
{
    kernFaultReset();
    EXPECT_EQ(Reattach(nullptr), 1);
}

void ExpectKernelOwnHooks()
{
    EXPECT_EQ(HooksInForce(), KernelOwnHooks());
    static const std::string other = WriteTemp("other.bin", "0123456789");
    int32_t h = kernOpen(other.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernSeek(h, 5, KERN_SEEK_SET), 5);
    char c = 0;
    EXPECT_EQ(kernRead(h, &c, 1), 1);
    EXPECT_EQ(c, '5');
    EXPECT_EQ(kernSeek(h, -2, KERN_SEEK_END), 8);
    kernClose(h);
}

namespace {
void Put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}
} // namespace

uint8_t PreviewPixel(int32_t x, int32_t y, uint8_t seed) { return uint8_t(seed + x * 7 + y * 31); }

std::string PreviewSection(const char *tag, int32_t width, int32_t height, uint8_t seed)
{
    std::string s(12, '\0');
    std::memcpy(s.data(), tag, 4);
    Put32(s, 4, uint32_t(width));
    Put32(s, 8, uint32_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) s.push_back(char(PreviewPixel(x, y, seed)));
    return s;
}

std::string DosEps(const std::string &tiff, const std::string &wmf)
{
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 1 1\r\n%%EOF\r\n";
    std::string file(30, '\0');
    const uint8_t magic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    std::memcpy(file.data(), magic, 4);
    Put32(file, 4, 30);
    Put32(file, 8, uint32_t(ps.size()));
    file += ps;
    if (!wmf.empty()) {
        Put32(file, 12, uint32_t(file.size()));
        Put32(file, 16, uint32_t(wmf.size()));
        file += wmf;
    }
    if (!tiff.empty()) {
        Put32(file, 20, uint32_t(file.size()));
        Put32(file, 24, uint32_t(tiff.size()));
        file += tiff;
    }
    file += "trailing bytes that belong to no section";
    return file;
}

std::string WriteTemp(const std::string &name, const std::string &bytes)
{
    static const std::string dir = TempDir();
    std::string path = dir + "/" + name;
    EXPECT_TRUE(WriteWholeFile(path, bytes));
    return path;
}
