// Module services: the Windows calls the EPS filter module makes (module
// file name, error mode, loading siblings, thread-local slots, string copy),
// behind one record of function pointers.
//
// Each platform layer defines platformServices: win32.cpp with the real
// calls, posix.cpp with a small layer of its own on dlopen and pthread keys.
// Tests may put a record of their own in force with ReplaceServices.
#ifndef EPS_PLATFORM_SERVICES_H
#define EPS_PLATFORM_SERVICES_H

#include <stdint.h>

#include "vxfilter.h"

// TlsAlloc's result when no slot is left (TLS_OUT_OF_INDEXES).
enum : uint32_t { SERVICES_NO_SLOT = 0xFFFFFFFFu };

// Every member behaves as the Windows call of the same name (8-bit forms).
struct ModuleServices {
    // The full path of the module's file into buffer (size bytes). Returns
    // the length copied without the terminator; 0 on failure; size when the
    // path was cut to fit (the buffer may then lack a terminator).
    uint32_t(VX_CALL *GetModuleFileNameA)(void *module, char *buffer, uint32_t size);
    // Sets the error mode and returns the mode in force before.
    uint32_t(VX_CALL *SetErrorMode)(uint32_t mode);
    // Loads a module by path; a value below 32, read as unsigned, is a failure.
    void *(VX_CALL *LoadLibraryA)(const char *path);
    // The address of an exported entry, or null.
    void *(VX_CALL *GetProcAddress)(void *module, const char *name);
    int32_t(VX_CALL *FreeLibrary)(void *module);
    // A new slot whose value is null on every thread, or SERVICES_NO_SLOT.
    uint32_t(VX_CALL *TlsAlloc)(void);
    void *(VX_CALL *TlsGetValue)(uint32_t slot);
    // Nonzero on success.
    int32_t(VX_CALL *TlsSetValue)(uint32_t slot, void *value);
    int32_t(VX_CALL *TlsFree)(uint32_t slot);
    // Copies source, terminator included; returns destination.
    char *(VX_CALL *lstrcpyA)(char *destination, const char *source);
};

// The platform layer's own services.
extern const ModuleServices platformServices;

// The services in force: platformServices unless a test replaced them.
const ModuleServices &Services();
// Puts services in force (null: platformServices again) and returns the
// record that was in force. For tests, between notifications only.
const ModuleServices *ReplaceServices(const ModuleServices *services);

#endif
