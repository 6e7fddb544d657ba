// The module's answer to its load and unload notifications: a thread-local
// slot holding each thread's RedirectRecord, and the TIFF and WMF sibling
// filters loaded from the module's own folder; and what of these it hands to
// the preview delegation.
#include "filters/eps/frame/lifecycle.h"

#include <atomic>

#include "filters/eps/platform/services.h"

int32_t attachCount = 0;
int32_t recordSlot = -1;
RedirectRecord fallbackRecord = {};
SiblingFilter tiffFilter = {};
SiblingFilter wmfFilter = {};
#if defined(VX_TEST_BUILD)
void *attachedModule = nullptr;
#endif

namespace {

std::atomic<int32_t> fallbackInUse{0};

void *ThreadValue() { return recordSlot == -1 ? nullptr : Services().TlsGetValue(uint32_t(recordSlot)); }

// Loads one sibling from path with the system's error boxes held off, and
// fills filter. 0 when it could not be loaded.
int32_t LoadSibling(const ModuleServices &services, const char *path, SiblingFilter *filter)
{
    uint32_t keptMode = services.SetErrorMode(SIBLING_ERROR_MODE);
    void *module = services.LoadLibraryA(path);
    services.SetErrorMode(keptMode);
    if (reinterpret_cast<uintptr_t>(module) < 32) {
        filter->moduleHandle = nullptr;
        return 0;
    }
    filter->moduleHandle = module;
    filter->infoEntry = reinterpret_cast<FilterInfoFn>(services.GetProcAddress(module, "fltInfo"));
    filter->loadEntry = reinterpret_cast<FilterLoadFn>(services.GetProcAddress(module, "fltLoad"));
    return 1;
}

void FreeSibling(const ModuleServices &services, SiblingFilter *filter)
{
    if (!filter->moduleHandle) return;
    services.FreeLibrary(filter->moduleHandle);
    filter->moduleHandle = nullptr;
    filter->infoEntry = nullptr;
    filter->loadEntry = nullptr;
}

} // namespace

int32_t CreateRedirectRecord(int32_t forProcess)
{
    const ModuleServices &services = Services();
    if (forProcess || recordSlot == -1) {
        uint32_t slot = services.TlsAlloc();
        recordSlot = slot == SERVICES_NO_SLOT ? -1 : int32_t(slot);
        if (recordSlot == -1) return 0;
    }
    void *record = kernAllocRecord(sizeof(RedirectRecord), 1);
    if (!record) return 0;
    // A record the thread cannot keep is given back at once, so that
    // GetRedirectRecord falls back instead of handing out a record that
    // nothing would ever free.
    if (!services.TlsSetValue(uint32_t(recordSlot), record)) {
        kernFree(record);
        return 0;
    }
    return 1;
}

void ReleaseRedirectRecord(int32_t forProcess)
{
    if (recordSlot == -1) return;
    const ModuleServices &services = Services();
    void *record = services.TlsGetValue(uint32_t(recordSlot));
    if (!forProcess) {
        if (record) {
            kernFree(record);
            // The thread keeps no pointer to a freed record.
            services.TlsSetValue(uint32_t(recordSlot), nullptr);
        }
        return;
    }
    services.TlsFree(uint32_t(recordSlot));
    recordSlot = -1;
    // The thread that receives the process detach gets no thread detach:
    // its record is freed here (the kernel's memory is plain blocks, usable
    // to the end). Records of other threads still alive cannot be reached
    // from this thread and stay allocated.
    if (record) kernFree(record);
}

RedirectRecord *GetRedirectRecord()
{
    if (void *record = ThreadValue()) return static_cast<RedirectRecord *>(record);
    if (CreateRedirectRecord(0)) return static_cast<RedirectRecord *>(ThreadValue());
    return &fallbackRecord;
}

RedirectRecord *FindRedirectRecord()
{
    void *record = ThreadValue();
    return record ? static_cast<RedirectRecord *>(record) : &fallbackRecord;
}

int32_t ClaimFallbackRecord()
{
    int32_t expected = 0;
    return fallbackInUse.compare_exchange_strong(expected, 1, std::memory_order_acquire) ? 1 : 0;
}

void ReleaseFallbackRecord() { fallbackInUse.store(0, std::memory_order_release); }

void LoadSiblingFilters(void *module)
{
    const ModuleServices &services = Services();
    char path[MODULE_PATH_SIZE];
    uint32_t length = services.GetModuleFileNameA(module, path, MODULE_PATH_SIZE);
    // No path, or one cut to fit the buffer: no sibling can be named.
    if (length == 0 || length >= MODULE_PATH_SIZE) return;
    path[length] = '\0';

    // The file part begins just after the last colon, backslash or forward
    // slash, taken in that order, each only in the text after the one before.
    uint32_t filePart = 0;
    const char separators[] = {':', '\\', '/'};
    for (char separator : separators) {
        for (uint32_t i = filePart; path[i] != '\0'; ++i)
            if (path[i] == separator) filePart = i + 1;
    }
    // The folder, the sibling's name and the terminator must fit the buffer.
    if (filePart + SIBLING_NAME_LENGTH + 1 > MODULE_PATH_SIZE) return;

    services.lstrcpyA(path + filePart, TIFF_SIBLING_NAME);
    if (!LoadSibling(services, path, &tiffFilter)) return; // no TIFF sibling: no WMF one either
    services.lstrcpyA(path + filePart, WMF_SIBLING_NAME);
    LoadSibling(services, path, &wmfFilter);
}

void FreeSiblingFilters()
{
    const ModuleServices &services = Services();
    FreeSibling(services, &tiffFilter);
    FreeSibling(services, &wmfFilter);
}

int32_t HandleModuleNotification(void *module, uint32_t reason, void *)
{
    switch (reason) {
    case NOTIFY_PROCESS_ATTACH:
        if (!CreateRedirectRecord(1)) {
            // Give back the slot just allocated: a refused module keeps nothing.
            if (recordSlot != -1) {
                Services().TlsFree(uint32_t(recordSlot));
                recordSlot = -1;
            }
            return 0;
        }
        if (attachCount == 0) LoadSiblingFilters(module);
        ++attachCount;
#if defined(VX_TEST_BUILD)
        attachedModule = module;
#endif
        return 1;
    case NOTIFY_PROCESS_DETACH:
        // The detach that follows a refused attach matches no attach: the
        // count must not go below 0, or the next attach would skip the siblings.
        if (attachCount == 0) return 1;
        --attachCount;
        if (attachCount == 0) FreeSiblingFilters();
        ReleaseRedirectRecord(1);
        return 1;
    case NOTIFY_THREAD_DETACH: ReleaseRedirectRecord(0); return 1;
    default: return 1;
    }
}

PreviewSiblings AttachedSiblings() { return PreviewSiblings{attachCount > 0, &tiffFilter, &wmfFilter}; }

namespace {

// The lifecycle's records, as the preview delegation and its hooks reach them.
const RedirectRecords moduleRecords = {GetRedirectRecord, FindRedirectRecord, &fallbackRecord, ClaimFallbackRecord,
                                       ReleaseFallbackRecord};

// Made while the module's statics are initialised, before any call into the
// module: the platform layer's notifications reach HandleModuleNotification,
// and the delegation finds its records.
int32_t Register()
{
    RegisterRedirectRecords(&moduleRecords);
    RegisterNotificationHandler(HandleModuleNotification);
    return 1;
}
[[maybe_unused]] const int32_t registered = Register();

} // namespace

extern "C" VX_EXPORT int32_t VX_CALL DllMain(void *module, uint32_t reason, void *reserved)
{
    return HandleModuleNotification(module, reason, reserved);
}
