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
enum { KERN_PERM_WRITE = 0x0080, KERN_PERM_READ = 0x0100 };
/* Seek origins. */
enum { KERN_SEEK_SET = 0, KERN_SEEK_CUR = 1, KERN_SEEK_END = 2 };

/* Hook form of the kernel's open, seek and close. The fourth value is the
 * kernel's: it is 0 when the kernel calls a hook and is passed on unchanged
 * by a hook that calls the previous function. */
typedef int32_t(VX_CALL *KernOpenHook)(const char *fileName, int32_t flags, int32_t permission, int32_t extra);
typedef int32_t(VX_CALL *KernSeekHook)(int32_t handle, int32_t offset, int32_t origin, int32_t extra);
typedef int32_t(VX_CALL *KernCloseHook)(int32_t handle, int32_t unused1, int32_t unused2, int32_t extra);

/* Memory. Blocks of both allocators are freed with kernFree. */
VX_KERNEL_API void *VX_CALL kernAlloc(uint32_t size);                      /* 174 */
VX_KERNEL_API void *VX_CALL kernAllocRecord(uint32_t size, int32_t count); /* 175 */
VX_KERNEL_API int32_t VX_CALL kernFree(void *block);                       /* 179 */

/* Files. A handle is >= 0 (0 is valid and the first handed out); a negative
 * handle means the open failed. Written bytes reach the file at close at the
 * latest: kernClose returns a negative value when they could not. */
VX_KERNEL_API int32_t VX_CALL kernOpen(const char *fileName, int32_t flags, int32_t permission); /* 189 */
VX_KERNEL_API int32_t VX_CALL kernClose(int32_t handle);                                         /* 188 */
VX_KERNEL_API int32_t VX_CALL kernRead(int32_t handle, void *buffer, int32_t count);             /* 190 */
VX_KERNEL_API int32_t VX_CALL kernSeek(int32_t handle, int32_t offset, int32_t origin);          /* 191: new position */
VX_KERNEL_API int32_t VX_CALL kernWrite(int32_t handle, const void *buffer, int32_t count);      /* 192 */

/* Exchanges the calling thread's open, seek and close functions with those in
 * the variables given: each non-null variable's function is installed and
 * the one it replaces is written back into the variable. further1, further2
 * and last are unused (pass null, null, 0). */
VX_KERNEL_API int32_t VX_CALL kernExchangeIoHooks(KernOpenHook *openHook, void *further1, void *further2,
                                                  KernSeekHook *seekHook, KernCloseHook *closeHook,
                                                  int32_t last); /* 194 */

/* Writes width, height and bits per pixel into the record; allocates nothing. */
VX_KERNEL_API int32_t VX_CALL kernInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height,
                                             int32_t bitsPerPixel); /* 134 */
/* Copies at most 256 entries of 4 bytes (blue, green, red, 0). Returns a
 * nonzero handle, or 0 when no palette could be made. */
VX_KERNEL_API uint32_t VX_CALL kernCreatePalette(const uint8_t *entries, int32_t count); /* 163 */

/* ---- outside the ordinal table: for hosts and tests ---------------------- */

/* Copies up to maxEntries entries of a palette into out (4 bytes each) and
 * returns the palette's entry count, or -1 for an unknown handle. */
VX_KERNEL_API int32_t VX_CALL kernPaletteEntries(uint32_t palette, uint8_t *out, int32_t maxEntries);
/* Frees a palette; -1 for an unknown handle. Palettes belong to the host. */
VX_KERNEL_API int32_t VX_CALL kernFreePalette(uint32_t palette);

/* Live counts, process-wide. */
VX_KERNEL_API int32_t VX_CALL kernLiveBlocks(void); /* kernAlloc + kernAllocRecord */
VX_KERNEL_API int32_t VX_CALL kernLivePalettes(void);
VX_KERNEL_API int32_t VX_CALL kernOpenHandles(void);

#ifdef __cplusplus
}
#endif

#endif /* VXKERNEL_H */
