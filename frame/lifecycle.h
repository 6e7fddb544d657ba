// The module's lifecycle: its attach and detach notifications, the
// per-thread RedirectRecord, and the TIFF and WMF sibling filters; and the
// preview delegation (read/preview.cpp) that uses them.
#ifndef EPS_FRAME_LIFECYCLE_H
#define EPS_FRAME_LIFECYCLE_H

#include "vxfilter.h"
#include "vxkernel.h"

// Notification reasons of DllMain.
enum {
    NOTIFY_PROCESS_DETACH = 0,
    NOTIFY_PROCESS_ATTACH = 1,
    NOTIFY_THREAD_ATTACH = 2,
    NOTIFY_THREAD_DETACH = 3
};

// The file a delegation hands to a sibling: the real file's open handle and
// the bounds of its preview section, and the three hook slots that
// kernExchangeIoHooks exchanges.
struct RedirectRecord {
    int32_t fileHandle;
    uint32_t sectionLength;
    uint32_t sectionOffset;
    KernOpenHook openHook;
    KernSeekHook seekHook;
    KernCloseHook closeHook;
};

// A sibling filter module and its two entries; all null when not loaded.
struct SiblingFilter {
    void *moduleHandle;
    FilterInfoFn infoEntry;
    FilterLoadFn loadEntry;
};

// Siblings next to the module's file, in the order they are loaded.
#define TIFF_SIBLING_NAME "VFTIF11N.DLL"
#define WMF_SIBLING_NAME "VFWMF11N.DLL"
enum { MODULE_PATH_SIZE = 512, SIBLING_NAME_LENGTH = 12, SIBLING_ERROR_MODE = 0x8001 };

// Module-wide state. Changed only while a process attach or detach is handled.
extern int32_t attachCount;
extern int32_t recordSlot; // -1: no slot allocated
extern RedirectRecord fallbackRecord;
extern SiblingFilter tiffFilter;
extern SiblingFilter wmfFilter;
// The module handle that came with the last accepted process attach.
extern void *attachedModule;

extern "C" VX_EXPORT int32_t VX_CALL DllMain(void *module, uint32_t reason, void *reserved);
// What DllMain does; the platform layer delivers its notifications here, so
// that they reach this module's copy even where DllMain is interposed.
int32_t HandleModuleNotification(void *module, uint32_t reason, void *reserved);

int32_t CreateRedirectRecord(int32_t forProcess);
void ReleaseRedirectRecord(int32_t forProcess);
// The calling thread's record, made on first use, or fallbackRecord; never null.
RedirectRecord *GetRedirectRecord();
// The calling thread's record if it has one, else fallbackRecord; makes none.
RedirectRecord *FindRedirectRecord();
void LoadSiblingFilters(void *module);
void FreeSiblingFilters();

// fallbackRecord serves one delegation at a time: a delegation claims it
// without waiting (0: it is taken) and releases it when done.
int32_t ClaimFallbackRecord();
void ReleaseFallbackRecord();

// The redirection hooks of the preview delegation (read/preview.cpp).
int32_t VX_CALL RedirectOpen(const char *fileName, int32_t flags, int32_t permission, int32_t extra);
int32_t VX_CALL RedirectSeek(int32_t handle, int32_t offset, int32_t origin, int32_t extra);
int32_t VX_CALL RedirectClose(int32_t handle, int32_t unused1, int32_t unused2, int32_t extra);

#endif
