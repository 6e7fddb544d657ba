/*
 * vxkernel.h - the toolkit's kernel library VXKRN11n.dll: memory, buffered
 * files, the exchange of the file hooks, bitmap preparation and palettes.
 *
 * On 32-bit Windows the filter modules import these by ordinal (the number
 * after each declaration). The functions under "outside the ordinal table"
 * are for hosts and tests; filter modules never call them.
 */
#ifndef VXKERNEL_H
#define VXKERNEL_H

#include "vxfilter.h"

#if defined(VX_KERNEL_BUILD)
#define VX_KERNEL_API VX_EXPORT
#elif defined(_WIN32)
#define VX_KERNEL_API __declspec(dllimport)
#else
#define VX_KERNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags: the toolkit's bit values, not the platform's. */
enum {
    KERN_O_READWRITE = 0x0002,
    KERN_O_CREATE = 0x0100,
    KERN_O_TRUNCATE = 0x0200,
    KERN_O_BINARY = 0x8000 /* alone: read-only */
};
/* Permission bits for a file that an open creates. */
enum {
    KERN_PERM_WRITE = 0x0080,
    KERN_PERM_READ = 0x0100
};
/* Seek origins. */
enum { KERN_SEEK_SET = 0, KERN_SEEK_CUR = 1, KERN_SEEK_END = 2 };

/* Hook form of the kernel's open, seek and close. The fourth value is the
 * kernel's: it is 0 when the kernel calls a hook and is passed on unchanged
 * by a hook that calls the previous function. */
typedef int32_t(VX_CALL *KernOpenHook)(const char *fileName, int32_t flags, int32_t permission,
                                       int32_t extra);
typedef int32_t(VX_CALL *KernSeekHook)(int32_t handle, int32_t offset, int32_t origin,
                                       int32_t extra);
typedef int32_t(VX_CALL *KernCloseHook)(int32_t handle, int32_t unused1, int32_t unused2,
                                        int32_t extra);

/* Memory. Blocks of both allocators are freed with kernFree. */
VX_KERNEL_API void *VX_CALL kernAlloc(uint32_t size);                   /* 174 */
VX_KERNEL_API void *VX_CALL kernAllocRecord(uint32_t size, int32_t count); /* 175 */
VX_KERNEL_API int32_t VX_CALL kernFree(void *block);                     /* 179 */

/* Files. A handle is >= 0 (0 is valid and the first handed out); a negative
 * handle means the open failed. Written bytes reach the file at close at the
 * latest: kernClose returns a negative value when they could not. */
VX_KERNEL_API int32_t VX_CALL kernOpen(const char *fileName, int32_t flags,
                                       int32_t permission);                   /* 189 */
VX_KERNEL_API int32_t VX_CALL kernClose(int32_t handle);                      /* 188 */
VX_KERNEL_API int32_t VX_CALL kernRead(int32_t handle, void *buffer, int32_t count); /* 190 */
VX_KERNEL_API int32_t VX_CALL kernSeek(int32_t handle, int32_t offset,
                                       int32_t origin);                       /* 191: new position */
VX_KERNEL_API int32_t VX_CALL kernWrite(int32_t handle, const void *buffer,
                                        int32_t count);                       /* 192 */

/* Exchanges the calling thread's open, seek and close functions with those in
 * the variables given: each non-null variable's function is installed and
 * the one it replaces is written back into the variable. further1, further2
 * and last are unused (pass null, null, 0). */
VX_KERNEL_API int32_t VX_CALL kernExchangeIoHooks(KernOpenHook *openHook, void *further1,
                                                  void *further2, KernSeekHook *seekHook,
                                                  KernCloseHook *closeHook,
                                                  int32_t last);              /* 194 */

/* Writes width, height and bits per pixel into the record; allocates nothing. */
VX_KERNEL_API int32_t VX_CALL kernInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height,
                                             int32_t bitsPerPixel);          /* 134 */
/* Copies at most 256 entries of 4 bytes (blue, green, red, 0). Returns a
 * nonzero handle, or 0 when no palette could be made. */
VX_KERNEL_API uint32_t VX_CALL kernCreatePalette(const uint8_t *entries,
                                                 int32_t count);             /* 163 */

/* ---- outside the ordinal table: for hosts and tests ---------------------- */

/* Copies up to maxEntries entries of a palette into out (4 bytes each) and
 * returns the palette's entry count, or -1 for an unknown handle. */
VX_KERNEL_API int32_t VX_CALL kernPaletteEntries(uint32_t palette, uint8_t *out,
                                                 int32_t maxEntries);
/* Frees a palette; -1 for an unknown handle. Palettes belong to the host. */
VX_KERNEL_API int32_t VX_CALL kernFreePalette(uint32_t palette);

/* Live counts, process-wide. */
VX_KERNEL_API int32_t VX_CALL kernLiveBlocks(void);   /* kernAlloc + kernAllocRecord */
VX_KERNEL_API int32_t VX_CALL kernLivePalettes(void);
VX_KERNEL_API int32_t VX_CALL kernOpenHandles(void);

/* Fault control for tests; the module never calls it. Counting is per
 * thread: kernFaultArm(kind, n) zeroes the calling thread's counter of that
 * kind and makes the n-th call of that kind from then on (n >= 1) fail, once. A failed or short read
 * leaves the handle at its end for good: later reads deliver 0 bytes. */
enum KernFaultKind {
    KERN_FAULT_ALLOC = 1,       /* kernAlloc / kernAllocRecord returns null */
    KERN_FAULT_OPEN = 2,        /* kernOpen returns -1 */
    KERN_FAULT_READ_SHORT = 3,  /* kernRead delivers count / 2 bytes */
    KERN_FAULT_READ_FAIL = 4,   /* kernRead returns -1 */
    KERN_FAULT_WRITE_SHORT = 5, /* kernWrite writes count / 2 bytes */
    KERN_FAULT_WRITE_FAIL = 6,  /* kernWrite returns -1 */
    KERN_FAULT_CLOSE = 7        /* kernClose fails its flush and returns -1 */
};
VX_KERNEL_API int32_t VX_CALL kernFaultArm(int32_t kind, int32_t n);
/* Disarms every fault and zeroes the calling thread's call counters. */
VX_KERNEL_API int32_t VX_CALL kernFaultReset(void);
/* Calls of a kind counted on the calling thread since the last reset. So
 * that a process that never uses the fault control pays nothing for it,
 * reads, writes and allocations are counted only from the first
 * kernFaultArm or kernFaultReset in the process on
 * (READ_SHORT and READ_FAIL count the same kernRead calls; likewise writes). */
VX_KERNEL_API int32_t VX_CALL kernFaultCalls(int32_t kind);
/* Makes every allocation of more than maxBytes fail (null, counted as an
 * allocation call) in the whole process, on every thread, until another
 * call changes the limit; 0 removes it. kernFaultReset leaves it alone. The
 * fuzz targets set it so that a hostile size ends as a failed allocation
 * that the module must handle, not as the fuzzer's own memory limit. */
VX_KERNEL_API int32_t VX_CALL kernFaultAllocLimit(uint32_t maxBytes);
/* Where the latest read fault on the calling thread struck: the file
 * position just behind the last byte it let through (for a short read,
 * behind the half it delivered). The file then reads as if it ended there.
 * -1 when no read fault has struck since the last reset. */
VX_KERNEL_API int32_t VX_CALL kernFaultReadStruckAt(void);

#ifdef __cplusplus
}
#endif

#endif /* VXKERNEL_H */
