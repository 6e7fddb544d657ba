// Module services on POSIX systems: a small layer of our own that gives the
// module what it needs of each Windows call, and delivers the module's
// attach and detach notifications the way Windows would.
#ifndef _WIN32

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "filters/eps/platform/notifications.h"
#include "filters/eps/platform/services.h"
#include "thread_end.h"

namespace {

// An address inside this module's file: the module handle that comes with
// the notifications, and what dladdr resolves to the module's path.
char moduleAnchor;

uint32_t CopyPath(const char *path, char *buffer, uint32_t size)
{
    if (size == 0) return 0;
    uint32_t n = 0;
    while (path[n] != '\0' && n < size - 1) {
        buffer[n] = path[n];
        ++n;
    }
    buffer[n] = '\0';
    // Cut to fit: report the full size, as Windows does.
    return path[n] != '\0' ? size : n;
}

uint32_t VX_CALL PosixGetModuleFileName(void *module, char *buffer, uint32_t size)
{
    char resolved[PATH_MAX];
    const char *path = nullptr;
    Dl_info info;
    if (module && dladdr(module, &info) && info.dli_fname && info.dli_fname[0] == '/') {
        path = info.dli_fname;
    } else if (module && dladdr(module, &info) && info.dli_fname && info.dli_fname[0] != '\0') {
        // A relative name (glibc reports the main program as its argv[0]):
        // one with a folder is resolved against the working directory; a
        // bare one was found on PATH, which only the main program can be.
        bool hasFolder = false;
        for (const char *p = info.dli_fname; *p; ++p) hasFolder = hasFolder || *p == '/';
        if (hasFolder) {
            if (realpath(info.dli_fname, resolved)) path = resolved;
        }
    }
    if (!path) {
        // No module (Windows: the program itself), or only the program's own
        // name: the running program's file.
        ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
        if (n <= 0) return 0;
        resolved[n] = '\0';
        path = resolved;
    }
    return CopyPath(path, buffer, size);
}

std::atomic<uint32_t> errorMode{0};

// There are no system message boxes to suppress; the mode is only kept.
uint32_t VX_CALL PosixSetErrorMode(uint32_t mode) { return errorMode.exchange(mode); }

void *VX_CALL PosixLoadLibrary(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void *VX_CALL PosixGetProcAddress(void *module, const char *name) { return dlsym(module, name); }

int32_t VX_CALL PosixFreeLibrary(void *module) { return dlclose(module) == 0 ? 1 : 0; }

// The handler the frame registered, and whether the process attach came
// before it; both change under the notification lock only.
NotificationHandler handler = nullptr;
bool attachPending = false;

// Hands one notification to the handler; the caller holds the lock.
void Deliver(uint32_t reason)
{
    if (handler) handler(&moduleAnchor, reason, nullptr);
}

// Thread-local slots, and the notifications one at a time as the Windows
// loader delivers them. The slots are those of libvxthreadend, which owns
// their keys and the notification lock in a library that is never unloaded:
// glibc calls a key's destructor on the ending thread without any lock of
// its own, so a thread that ends while another one unloads this module would
// otherwise run its thread detach beside the process detach, or call into
// the module after dlclose has unmapped it. Every notification holds the
// lock; the process detach deletes this module's slots before it lets go,
// so that a thread detach already under way has returned into the library,
// and no thread that ends later calls into this module.

// POSIX clears the value before it calls the destructor, and calls it again
// while the value is set afterwards. The notification wants to find the
// value as the thread's own (Windows still has it at thread detach), so the
// value is set again for it and cleared once it is done.
void SlotEnded(void *, int32_t slot, void *value)
{
    threadEndSetValue(slot, value);
    Deliver(NOTIFY_THREAD_DETACH);
    threadEndSetValue(slot, nullptr);
}

uint32_t VX_CALL PosixTlsAlloc(void)
{
    int32_t slot;
    return threadEndCreate(SlotEnded, &moduleAnchor, &slot) ? uint32_t(slot) : SERVICES_NO_SLOT;
}

void *VX_CALL PosixTlsGetValue(uint32_t slot)
{
    void *value = nullptr;
    return slot <= INT32_MAX && threadEndGetValue(int32_t(slot), &value) ? value : nullptr;
}

int32_t VX_CALL PosixTlsSetValue(uint32_t slot, void *value)
{
    return slot <= INT32_MAX && threadEndSetValue(int32_t(slot), value) ? 1 : 0;
}

int32_t VX_CALL PosixTlsFree(uint32_t slot) { return slot <= INT32_MAX ? threadEndDelete(int32_t(slot)) : 0; }

char *VX_CALL PosixStringCopy(char *destination, const char *source)
{
    char *d = destination;
    while ((*d++ = *source++) != '\0') {}
    return destination;
}

// The process attach and detach notifications: when the shared object is
// loaded and unloaded (or, where the module's objects are linked into a
// program, when the program starts and ends). A refused attach cannot stop
// the load; the module then stays without siblings and records.
__attribute__((constructor)) void ProcessAttach()
{
    threadEndLock();
    if (handler)
        Deliver(NOTIFY_PROCESS_ATTACH);
    else
        attachPending = true;
    threadEndUnlock();
}
__attribute__((destructor)) void ProcessDetach()
{
    threadEndLock();
    // A handler is registered by now (the module's statics are initialised
    // before its first destructor runs), so the attach was delivered.
    Deliver(NOTIFY_PROCESS_DETACH);
    // The module gives back its own slot; any other one still made (one a
    // test allocated, say) goes too, since its handler lies in this module.
    threadEndDeleteAll(&moduleAnchor);
    threadEndUnlock();
}

} // namespace

void RegisterNotificationHandler(NotificationHandler registered)
{
    threadEndLock();
    handler = registered;
    if (attachPending) {
        attachPending = false;
        Deliver(NOTIFY_PROCESS_ATTACH);
    }
    threadEndUnlock();
}

const ModuleServices platformServices = {
    PosixGetModuleFileName, PosixSetErrorMode, PosixLoadLibrary, PosixGetProcAddress, PosixFreeLibrary,
    PosixTlsAlloc,          PosixTlsGetValue,  PosixTlsSetValue, PosixTlsFree,        PosixStringCopy,
};

#endif
