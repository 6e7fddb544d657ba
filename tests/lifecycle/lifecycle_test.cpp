// DllMain, the per-thread records and the sibling filters: through a fake
// platform (paths, error modes, failing slots), and through the platform's
// own services with the test siblings (real loads, real thread ends).
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "lifecycle_util.h"

namespace {

// ---- a fake platform -------------------------------------------------------

struct FakePlatform {
    std::string modulePath;
    int64_t fileNameResult = -1;      // -1: the path's length
    std::vector<std::string> present; // paths that load
    bool tiffLacksLoad = false;
    bool tlsAllocFails = false, tlsSetFails = false;

    std::vector<std::string> events;
    uint32_t errorMode = 0x0004;
    std::vector<std::string> loaded; // by handle - 0x1000
    int freeCalls = 0, tlsFreeCalls = 0;
    uint32_t nextSlot = 5;
};
FakePlatform *fake;
thread_local std::map<uint32_t, void *> fakeValues;

int32_t VX_CALL FakeEntry(void *) { return 1; }

uint32_t VX_CALL FakeFileName(void *, char *buffer, uint32_t size)
{
    const std::string &p = fake->modulePath;
    std::memcpy(buffer, p.data(), std::min<size_t>(p.size() + 1, size));
    return fake->fileNameResult >= 0 ? uint32_t(fake->fileNameResult) : uint32_t(p.size());
}
uint32_t VX_CALL FakeSetErrorMode(uint32_t mode)
{
    fake->events.push_back("mode " + std::to_string(mode));
    uint32_t old = fake->errorMode;
    fake->errorMode = mode;
    return old;
}
void *VX_CALL FakeLoad(const char *path)
{
    fake->events.push_back(std::string("load ") + path);
    for (const std::string &p : fake->present)
        if (p == path) {
            fake->loaded.push_back(path);
            return reinterpret_cast<void *>(uintptr_t(0x1000 + fake->loaded.size() - 1));
        }
    return reinterpret_cast<void *>(uintptr_t(2)); // an error code, below 32
}
void *VX_CALL FakeProc(void *module, const char *name)
{
    const std::string &path = fake->loaded.at(reinterpret_cast<uintptr_t>(module) - 0x1000);
    bool tiff = path.find("VFTIF11N.DLL") != std::string::npos;
    if (tiff && fake->tiffLacksLoad && std::string(name) == "fltLoad") return nullptr;
    return reinterpret_cast<void *>(&FakeEntry);
}
int32_t VX_CALL FakeFree(void *)
{
    ++fake->freeCalls;
    return 1;
}
uint32_t VX_CALL FakeTlsAlloc(void) { return fake->tlsAllocFails ? SERVICES_NO_SLOT : fake->nextSlot++; }
void *VX_CALL FakeTlsGet(uint32_t slot)
{
    auto it = fakeValues.find(slot);
    return it == fakeValues.end() ? nullptr : it->second;
}
int32_t VX_CALL FakeTlsSet(uint32_t slot, void *value)
{
    if (fake->tlsSetFails) return 0;
    fakeValues[slot] = value;
    return 1;
}
int32_t VX_CALL FakeTlsFree(uint32_t)
{
    ++fake->tlsFreeCalls;
    return 1;
}
char *VX_CALL FakeCopy(char *d, const char *s) { return std::strcpy(d, s); }

const ModuleServices fakeServices = {FakeFileName, FakeSetErrorMode, FakeLoad,   FakeProc,    FakeFree,
                                     FakeTlsAlloc, FakeTlsGet,       FakeTlsSet, FakeTlsFree, FakeCopy};

class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KernelOwnHooks();
        fake = &platform;
        module_ = attachedModule;
        DllMain(module_, NOTIFY_PROCESS_DETACH, nullptr);
        ReplaceServices(&fakeServices);
        kernFaultReset();
    }
    void TearDown() override
    {
        if (attachCount > 0) DllMain(module_, NOTIFY_PROCESS_DETACH, nullptr);
        fakeValues.clear();
        kernFaultReset();
        ReplaceServices(nullptr);
        EXPECT_EQ(DllMain(module_, NOTIFY_PROCESS_ATTACH, nullptr), 1);
        fake = nullptr;
    }
    int32_t Attach() { return DllMain(module_, NOTIFY_PROCESS_ATTACH, nullptr); }
    void Detach() { DllMain(module_, NOTIFY_PROCESS_DETACH, nullptr); }
    std::vector<std::string> Loads() const
    {
        std::vector<std::string> l;
        for (const std::string &e : platform.events)
            if (e.rfind("load ", 0) == 0) l.push_back(e.substr(5));
        return l;
    }
    FakePlatform platform;
    void *module_ = nullptr;
};

// ---- sibling paths ---------------------------------------------------------

struct PathCase {
    const char *module, *tiff, *wmf;
};

class SiblingPathTest : public FakePlatformTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SiblingPathTest, SiblingsAreLookedUpNextToTheModule)
{
    const PathCase &c = GetParam();
    platform.modulePath = c.module;
    platform.present = {c.tiff, c.wmf};
    ASSERT_EQ(Attach(), 1);
    EXPECT_EQ(Loads(), (std::vector<std::string>{c.tiff, c.wmf}));
    // The error mode is 0x8001 for each load and back to the kept mode after it.
    EXPECT_EQ(platform.events, (std::vector<std::string>{"mode 32769", std::string("load ") + c.tiff, "mode 4",
                                                         "mode 32769", std::string("load ") + c.wmf, "mode 4"}));
    EXPECT_NE(tiffFilter.moduleHandle, nullptr);
    EXPECT_NE(wmfFilter.moduleHandle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SiblingPathTest,
    ::testing::Values(
        PathCase{"C:\\Imaging\\Filters\\VFEPS11N.DLL", "C:\\Imaging\\Filters\\VFTIF11N.DLL",
                 "C:\\Imaging\\Filters\\VFWMF11N.DLL"},
        PathCase{"D:/img/filters/VFEPS11N.DLL", "D:/img/filters/VFTIF11N.DLL", "D:/img/filters/VFWMF11N.DLL"},
        PathCase{"C:\\a/b\\VFEPS11N.DLL", "C:\\a/b\\VFTIF11N.DLL", "C:\\a/b\\VFWMF11N.DLL"},
        PathCase{"C:\\a\\b/VFEPS11N.DLL", "C:\\a\\b/VFTIF11N.DLL", "C:\\a\\b/VFWMF11N.DLL"},
        PathCase{"E:VFEPS11N.DLL", "E:VFTIF11N.DLL", "E:VFWMF11N.DLL"},
        PathCase{"VFEPS11N.DLL", "VFTIF11N.DLL", "VFWMF11N.DLL"},
        // A colon after the last separator still ends the folder.
        PathCase{"C:\\dir\\odd:name.dll", "C:\\dir\\odd:VFTIF11N.DLL", "C:\\dir\\odd:VFWMF11N.DLL"},
        PathCase{"/usr/lib/epsf/VFEPS11N.DLL", "/usr/lib/epsf/VFTIF11N.DLL", "/usr/lib/epsf/VFWMF11N.DLL"}));

// A path that cannot be had, is cut, or leaves no room for a sibling's name
// and terminator in 512 bytes loads no sibling, and the attach is accepted.
TEST_F(FakePlatformTest, PathsThatDoNotFitLoadNoSibling)
{
    auto folderOf = [](size_t folderLength) { return std::string(folderLength - 1, 'd') + "/"; };
    struct Case {
        std::string path;
        int64_t result;
        bool loads;
    } cases[] = {
        {"C:\\m\\VFEPS11N.DLL", 0, false},                                                // GetModuleFileNameA failed
        {folderOf(499) + "VFEPS11N.DLL", 511, true},                                      // 499 + 12 + 1 = 512: fits
        {folderOf(500) + "VFEPS.DLL", 509, false},                                        // 500 + 12 + 1 = 513
        {folderOf(500) + "VFEPS11N.DL", 511, false}, {std::string(600, 'x'), 512, false}, // cut to the buffer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.size());
        platform.events.clear();
        platform.modulePath = c.path.substr(0, 511);
        platform.fileNameResult = c.result;
        platform.present = {c.path.substr(0, c.path.rfind('/') + 1) + "VFTIF11N.DLL"};
        ASSERT_EQ(Attach(), 1);
        EXPECT_EQ(attachCount, 1);
        EXPECT_EQ(Loads().size(), c.loads ? 2u : 0u);
        if (c.loads) {
            EXPECT_EQ(Loads()[0].size(), 511u);
            EXPECT_NE(tiffFilter.moduleHandle, nullptr);
        }
        Detach();
    }
}

// ---- attach, detach and the slot -------------------------------------------

TEST_F(FakePlatformTest, AttachFailuresRefuseAndKeepNothing)
{
    platform.modulePath = "C:\\m\\VFEPS11N.DLL";
    platform.present = {"C:\\m\\VFTIF11N.DLL", "C:\\m\\VFWMF11N.DLL"};
    const KernelSnapshot before = KernelSnapshot::Take();
    struct Case {
        const char *what;
        bool allocFails, setFails, recordFails;
        int tlsFrees;
    } cases[] = {
        {"no slot left", true, false, false, 0},
        {"record cannot be allocated", false, false, true, 1},
        {"slot value cannot be set", false, true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platform.events.clear();
        platform.tlsFreeCalls = 0;
        platform.tlsAllocFails = c.allocFails;
        platform.tlsSetFails = c.setFails;
        if (c.recordFails) kernFaultArm(KERN_FAULT_ALLOC, 1);
        EXPECT_EQ(Attach(), 0);
        kernFaultReset();
        EXPECT_EQ(attachCount, 0);
        EXPECT_EQ(recordSlot, -1);
        EXPECT_TRUE(platform.events.empty()); // no sibling tried
        EXPECT_EQ(platform.tlsFreeCalls, c.tlsFrees);
        EXPECT_EQ(KernelSnapshot::Take(), before);
        // The platform's detach after a refused attach changes nothing, so
        // that a later attach still loads the siblings.
        Detach();
        EXPECT_EQ(attachCount, 0);
    }
    platform.tlsAllocFails = platform.tlsSetFails = false;
    ASSERT_EQ(Attach(), 1);
    EXPECT_EQ(attachCount, 1);
    EXPECT_NE(tiffFilter.moduleHandle, nullptr);
    EXPECT_NE(wmfFilter.moduleHandle, nullptr);
}

TEST_F(FakePlatformTest, DetachUnloadsTheSiblingsAndReleasesTheSlot)
{
    platform.modulePath = "C:\\m\\VFEPS11N.DLL";
    platform.present = {"C:\\m\\VFTIF11N.DLL", "C:\\m\\VFWMF11N.DLL"};
    platform.tiffLacksLoad = true;
    const int32_t blocks = kernLiveBlocks();
    ASSERT_EQ(Attach(), 1);
    EXPECT_EQ(recordSlot, 5);
    EXPECT_EQ(kernLiveBlocks(), blocks + 1); // the attaching thread's record
    EXPECT_EQ(static_cast<void *>(GetRedirectRecord()), fakeValues[5]);
    EXPECT_NE(tiffFilter.infoEntry, nullptr);
    EXPECT_EQ(tiffFilter.loadEntry, nullptr);
    EXPECT_NE(wmfFilter.loadEntry, nullptr);
    Detach();
    EXPECT_EQ(attachCount, 0);
    EXPECT_EQ(recordSlot, -1);
    EXPECT_EQ(platform.freeCalls, 2);
    EXPECT_EQ(platform.tlsFreeCalls, 1);
    for (const SiblingFilter *f : {&tiffFilter, &wmfFilter}) {
        EXPECT_EQ(f->moduleHandle, nullptr);
        EXPECT_EQ(f->infoEntry, nullptr);
        EXPECT_EQ(f->loadEntry, nullptr);
    }
    // The record of the thread that received the process detach is freed.
    EXPECT_EQ(kernLiveBlocks(), blocks);
}

TEST_F(FakePlatformTest, ThreadRecordsAreMadeOnFirstUseAndFreedAtThreadDetach)
{
    platform.modulePath = "VFEPS11N.DLL";
    ASSERT_EQ(Attach(), 1);
    const int32_t blocks = kernLiveBlocks();
    RedirectRecord *mainRecord = GetRedirectRecord();
    EXPECT_EQ(GetRedirectRecord(), mainRecord);
    std::thread([&] {
        // A thread that never needed a record: its detach frees nothing.
        DllMain(nullptr, NOTIFY_THREAD_DETACH, nullptr);
        EXPECT_EQ(kernLiveBlocks(), blocks);
        RedirectRecord *own = GetRedirectRecord();
        EXPECT_NE(own, mainRecord);
        EXPECT_NE(own, &fallbackRecord);
        EXPECT_EQ(GetRedirectRecord(), own);
        EXPECT_EQ(kernLiveBlocks(), blocks + 1);
        DllMain(nullptr, NOTIFY_THREAD_DETACH, nullptr);
        EXPECT_EQ(kernLiveBlocks(), blocks);
        EXPECT_EQ(FakeTlsGet(uint32_t(recordSlot)), nullptr);
        // A slot value that cannot be set: the record is given back, and the
        // thread is served the fallback record.
        fake->tlsSetFails = true;
        EXPECT_EQ(GetRedirectRecord(), &fallbackRecord);
        EXPECT_EQ(kernLiveBlocks(), blocks);
        fake->tlsSetFails = false;
        EXPECT_NE(GetRedirectRecord(), &fallbackRecord);
        DllMain(nullptr, NOTIFY_THREAD_DETACH, nullptr);
    }).join();
    EXPECT_EQ(kernLiveBlocks(), blocks);
}

// ---- the platform's own services -------------------------------------------

TEST(PlatformRecordTest, EachThreadHasItsOwnRecordFreedWhenItEnds)
{
    ASSERT_GT(attachCount, 0); // attached when the program started
    RedirectRecord *mainRecord = GetRedirectRecord();
    EXPECT_EQ(GetRedirectRecord(), mainRecord);
    EXPECT_NE(mainRecord, &fallbackRecord);
    const int32_t blocks = kernLiveBlocks();
    RedirectRecord *other = nullptr;
    std::thread([&] {
        other = GetRedirectRecord();
        EXPECT_EQ(GetRedirectRecord(), other);
        EXPECT_EQ(kernLiveBlocks(), blocks + 1);
    }).join();
    EXPECT_NE(other, mainRecord);
    EXPECT_NE(other, &fallbackRecord);
    // The thread's end delivered the thread detach, which freed its record.
    EXPECT_EQ(kernLiveBlocks(), blocks);
}

TEST(PlatformRecordTest, AFailedRecordServesTheFallbackForThatCallOnly)
{
    const int32_t blocks = kernLiveBlocks();
    std::thread([&] {
        kernFaultArm(KERN_FAULT_ALLOC, 1);
        EXPECT_EQ(GetRedirectRecord(), &fallbackRecord);
        EXPECT_EQ(kernLiveBlocks(), blocks);
        RedirectRecord *own = GetRedirectRecord();
        EXPECT_NE(own, &fallbackRecord);
        EXPECT_EQ(GetRedirectRecord(), own);
    }).join();
    EXPECT_EQ(kernLiveBlocks(), blocks);
}

TEST(PlatformServicesTest, ModuleFileNameFollowsTheWindowsContract)
{
    char path[512];
    uint32_t n = platformServices.GetModuleFileNameA(attachedModule, path, sizeof path);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, 512u);
    EXPECT_EQ(std::strlen(path), n);
#ifdef _WIN32
    // The loader's own form: a drive and backslashes.
    EXPECT_EQ(path[1], ':');
    EXPECT_EQ(std::string(path).substr(std::string(path).rfind('\\')), "\\lifecycle_tests.exe");
#else
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(std::string(path).substr(std::string(path).rfind('/')), "/lifecycle_tests");
#endif
    char small[8];
    EXPECT_EQ(platformServices.GetModuleFileNameA(attachedModule, small, sizeof small), 8u);
    EXPECT_EQ(small[7], '\0');
#ifdef _WIN32
    // A process starts with the error mode of its parent.
    uint32_t initial = platformServices.SetErrorMode(0x8001);
    EXPECT_EQ(platformServices.SetErrorMode(initial), 0x8001u);
#else
    EXPECT_EQ(platformServices.SetErrorMode(0x8001), 0u);
    EXPECT_EQ(platformServices.SetErrorMode(0), 0x8001u);
#endif
    // A failed load is a handle below 32.
    EXPECT_LT(reinterpret_cast<uintptr_t>(platformServices.LoadLibraryA("/nonexistent/VFTIF11N.DLL")), 32u);
}

// ---- attach with the test siblings: both, one or none --------------------

struct ArrangementCase {
    const char *arrangement;
    bool tiff, tiffInfo, tiffLoad, wmf;
};

class ArrangementTest : public ::testing::TestWithParam<ArrangementCase> {
protected:
    void TearDown() override { EXPECT_EQ(Reattach(nullptr), 1); }
};

TEST_P(ArrangementTest, AttachLoadsWhatIsThere)
{
    const ArrangementCase &c = GetParam();
    ASSERT_EQ(Reattach(PathServices(SiblingFolder(c.arrangement) + "/VFEPS11N.DLL")), 1);
    EXPECT_EQ(attachCount, 1);
    EXPECT_EQ(tiffFilter.moduleHandle != nullptr, c.tiff);
    EXPECT_EQ(tiffFilter.infoEntry != nullptr, c.tiffInfo);
    EXPECT_EQ(tiffFilter.loadEntry != nullptr, c.tiffLoad);
    EXPECT_EQ(wmfFilter.moduleHandle != nullptr, c.wmf);
    EXPECT_EQ(wmfFilter.infoEntry != nullptr, c.wmf);
    EXPECT_EQ(wmfFilter.loadEntry != nullptr, c.wmf);
    if (c.tiffInfo) {
#ifdef _WIN32
        // The loader reports the file in its own form (drive, backslashes).
        HMODULE owner = nullptr;
        ASSERT_TRUE(
            GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCSTR>(tiffFilter.infoEntry), &owner));
        EXPECT_EQ(static_cast<void *>(owner), tiffFilter.moduleHandle);
        char file[MAX_PATH];
        std::string name(file, GetModuleFileNameA(owner, file, MAX_PATH));
        EXPECT_EQ(name.substr(name.rfind('\\', name.rfind('\\') - 1)),
                  "\\" + std::string(c.arrangement) + "\\VFTIF11N.DLL");
#else
        Dl_info info;
        ASSERT_NE(dladdr(reinterpret_cast<void *>(tiffFilter.infoEntry), &info), 0);
        EXPECT_EQ(std::string(info.dli_fname), SiblingFolder(c.arrangement) + "/VFTIF11N.DLL");
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(Siblings, ArrangementTest,
                         ::testing::Values(ArrangementCase{"both", true, true, true, true},
                                           ArrangementCase{"tiff-only", true, true, true, false},
                                           // no TIFF sibling: the WMF one is not tried
                                           ArrangementCase{"wmf-only", false, false, false, false},
                                           ArrangementCase{"no-load", true, true, false, true},
                                           ArrangementCase{"none", false, false, false, false}),
                         [](const auto &info) {
                             std::string n = info.param.arrangement;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
