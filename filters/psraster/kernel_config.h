// The kernel as the interpreter's allocator and reader: what the raster
// filter gives the interpreter in its PsConfig, and what the interpreter's
// tests, fuzz target and benchmark give it, so that the kernel's live
// counts and injected faults reach every block it takes and every read it
// makes.
#ifndef FILTERS_PSRASTER_KERNEL_CONFIG_H
#define FILTERS_PSRASTER_KERNEL_CONFIG_H

#include "pscript/pscript.h"
#include "vxkernel.h"

static_assert(int(PS_SEEK_SET) == int(KERN_SEEK_SET) && int(PS_SEEK_CUR) == int(KERN_SEEK_CUR) &&
                  int(PS_SEEK_END) == int(KERN_SEEK_END),
              "the interpreter's seek origins are the kernel's");

inline void *PsKernelAlloc(void *, void *block, uint32_t size)
{
    if (size == 0) {
        kernFree(block);
        return nullptr;
    }
    return kernAlloc(size);
}

inline int32_t PsKernelRead(void *, int32_t handle, void *buffer, int32_t count)
{
    return kernRead(handle, buffer, count);
}

inline int32_t PsKernelSeek(void *, int32_t handle, int32_t offset, int32_t whence)
{
    return kernSeek(handle, offset, whence);
}

// A config of the interpreter's defaults over the kernel's memory and files.
inline PsConfig PsKernelConfig()
{
    PsConfig config{};
    config.alloc = PsKernelAlloc;
    config.read = PsKernelRead;
    config.seek = PsKernelSeek;
    return config;
}

#endif
