// Module services on Windows: the real calls. In VFEPS11N.DLL the loader
// delivers the attach and detach notifications to DllMain itself (the C
// runtime's DLL entry point passes them on). Where the module's objects are
// linked into a program instead (the unit tests), nothing calls DllMain, so
// the program's copy gets its notifications the way the POSIX layer gives
// them: process attach and detach around main, thread attach and detach
// from the loader through a TLS callback.
#ifdef _WIN32

#include <windows.h>

#include <atomic>

#include "filters/eps/platform/notifications.h"
#include "filters/eps/platform/services.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// A path cut to fit is terminated inside the buffer, as Windows does since
// Vista (older versions, and Wine, leave the terminator out).
uint32_t VX_CALL WinGetModuleFileName(void *module, char *buffer, uint32_t size)
{
    DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, DWORD(size));
    if (size > 0 && n >= size) buffer[size - 1] = '\0';
    return n;
}

uint32_t VX_CALL WinSetErrorMode(uint32_t mode) { return SetErrorMode(UINT(mode)); }

void *VX_CALL WinLoadLibrary(const char *path) { return reinterpret_cast<void *>(LoadLibraryA(path)); }

void *VX_CALL WinGetProcAddress(void *module, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

int32_t VX_CALL WinFreeLibrary(void *module) { return FreeLibrary(static_cast<HMODULE>(module)) ? 1 : 0; }

uint32_t VX_CALL WinTlsAlloc(void)
{
    DWORD slot = TlsAlloc();
    return slot == TLS_OUT_OF_INDEXES ? SERVICES_NO_SLOT : uint32_t(slot);
}

void *VX_CALL WinTlsGetValue(uint32_t slot) { return TlsGetValue(DWORD(slot)); }

int32_t VX_CALL WinTlsSetValue(uint32_t slot, void *value) { return TlsSetValue(DWORD(slot), value) ? 1 : 0; }

int32_t VX_CALL WinTlsFree(uint32_t slot) { return TlsFree(DWORD(slot)) ? 1 : 0; }

char *VX_CALL WinStringCopy(char *destination, const char *source) { return lstrcpyA(destination, source); }

// Whether this copy of the module's code sits in a program rather than in a DLL.
bool LinkedIntoProgram()
{
    const IMAGE_DOS_HEADER *dos = &__ImageBase;
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(reinterpret_cast<const char *>(dos) + dos->e_lfanew);
    return (nt->FileHeader.Characteristics & IMAGE_FILE_DLL) == 0;
}

void *ProgramModule() { return &__ImageBase; }

// The handler the frame registered. The process attach and detach come from
// the program's start and end, on its first thread, and the registration
// while the program's statics are initialised, before any other thread.
std::atomic<NotificationHandler> handler{nullptr};
enum AttachState { NOT_ATTACHED, ATTACH_PENDING, ATTACHED };
AttachState attachState = NOT_ATTACHED;

void Deliver(uint32_t reason)
{
    if (NotificationHandler h = handler.load(std::memory_order_acquire)) h(ProgramModule(), reason, nullptr);
}

// A program's TLS callbacks receive the thread notifications of every thread
// but the first; in the DLL, DllMain has them already.
void NTAPI ProgramThreadNotification(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH) return;
    if (!LinkedIntoProgram()) return;
    Deliver(reason == DLL_THREAD_ATTACH ? NOTIFY_THREAD_ATTACH : NOTIFY_THREAD_DETACH);
}

struct ProgramAttachment {
    ProgramAttachment()
    {
        if (!LinkedIntoProgram()) return;
        if (!handler.load(std::memory_order_acquire)) {
            attachState = ATTACH_PENDING;
            return;
        }
        attachState = ATTACHED;
        Deliver(NOTIFY_PROCESS_ATTACH);
    }
    ~ProgramAttachment()
    {
        if (attachState == ATTACHED) Deliver(NOTIFY_PROCESS_DETACH);
    }
};
ProgramAttachment programAttachment;

} // namespace

void RegisterNotificationHandler(NotificationHandler registered)
{
    handler.store(registered, std::memory_order_release);
    if (attachState == ATTACH_PENDING) {
        attachState = ATTACHED;
        Deliver(NOTIFY_PROCESS_ATTACH);
    }
}

// The C runtime's TLS support gathers the callbacks placed between its
// .CRT$XLA and .CRT$XLZ markers into the image's TLS directory.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK epsModuleThreadCallback =
    ProgramThreadNotification;

const ModuleServices platformServices = {
    WinGetModuleFileName, WinSetErrorMode, WinLoadLibrary, WinGetProcAddress, WinFreeLibrary,
    WinTlsAlloc,          WinTlsGetValue,  WinTlsSetValue, WinTlsFree,        WinStringCopy,
};

#endif
