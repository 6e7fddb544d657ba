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
#include <utility>

#include "frame/lifecycle.h"
#include "platform/services.h"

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

// Thread-local slots: a fixed table of pthread keys. Each table entry has a
// destructor of its own, so that the destructor knows its key and can hand
// the value to the thread-detach notification.
constexpr uint32_t SLOT_COUNT = 64;
pthread_key_t slotKeys[SLOT_COUNT];
std::atomic<int32_t> slotInUse[SLOT_COUNT];

bool SlotValid(uint32_t slot) { return slot < SLOT_COUNT && slotInUse[slot].load() != 0; }

// POSIX clears the value before it calls the destructor, and calls it again
// while the value is set afterwards. The notification wants to find the
// value as the thread's own (Windows still has it at thread detach), so the
// value is set again for it and cleared once it is done.
template <uint32_t Slot> void SlotDestructor(void *value)
{
    pthread_setspecific(slotKeys[Slot], value);
    HandleModuleNotification(&moduleAnchor, NOTIFY_THREAD_DETACH, nullptr);
    pthread_setspecific(slotKeys[Slot], nullptr);
}

using Destructor = void (*)(void *);
template <typename Sequence> struct DestructorTable;
template <uint32_t... I> struct DestructorTable<std::integer_sequence<uint32_t, I...>> {
    static constexpr Destructor entries[] = {&SlotDestructor<I>...};
};
constexpr const Destructor *slotDestructors =
    DestructorTable<std::make_integer_sequence<uint32_t, SLOT_COUNT>>::entries;

uint32_t VX_CALL PosixTlsAlloc(void)
{
    for (uint32_t i = 0; i < SLOT_COUNT; ++i) {
        int32_t expected = 0;
        if (!slotInUse[i].compare_exchange_strong(expected, 2)) continue;
        if (pthread_key_create(&slotKeys[i], slotDestructors[i]) != 0) {
            slotInUse[i].store(0);
            return SERVICES_NO_SLOT;
        }
        slotInUse[i].store(1); // 2 while the key is made: not yet usable
        return i;
    }
    return SERVICES_NO_SLOT;
}

void *VX_CALL PosixTlsGetValue(uint32_t slot)
{
    return SlotValid(slot) ? pthread_getspecific(slotKeys[slot]) : nullptr;
}

int32_t VX_CALL PosixTlsSetValue(uint32_t slot, void *value)
{
    return SlotValid(slot) && pthread_setspecific(slotKeys[slot], value) == 0 ? 1 : 0;
}

int32_t VX_CALL PosixTlsFree(uint32_t slot)
{
    if (!SlotValid(slot)) return 0;
    pthread_key_delete(slotKeys[slot]);
    slotInUse[slot].store(0);
    return 1;
}

char *VX_CALL PosixStringCopy(char *destination, const char *source)
{
    char *d = destination;
    while ((*d++ = *source++) != '\0') {
    }
    return destination;
}

// The process attach and detach notifications: when the shared object is
// loaded and unloaded (or, where the module's objects are linked into a
// program, when the program starts and ends). A refused attach cannot stop
// the load; the module then stays without siblings and records.
__attribute__((constructor)) void ProcessAttach()
{
    HandleModuleNotification(&moduleAnchor, NOTIFY_PROCESS_ATTACH, nullptr);
}
__attribute__((destructor)) void ProcessDetach()
{
    HandleModuleNotification(&moduleAnchor, NOTIFY_PROCESS_DETACH, nullptr);
}

} // namespace

const ModuleServices platformServices = {
    PosixGetModuleFileName, PosixSetErrorMode, PosixLoadLibrary, PosixGetProcAddress,
    PosixFreeLibrary,       PosixTlsAlloc,     PosixTlsGetValue, PosixTlsSetValue,
    PosixTlsFree,           PosixStringCopy,
};

#endif
