// The module's lifecycle: its attach and detach notifications, the
// per-thread RedirectRecord, and the TIFF and WMF sibling filters, which it
// keeps for the preview delegation (read/preview.h, read/redirect.h).
#ifndef EPS_FRAME_LIFECYCLE_H
#define EPS_FRAME_LIFECYCLE_H

#include "filters/eps/platform/notifications.h"
#include "filters/eps/read/preview.h"
#include "filters/eps/read/redirect.h"
#include "vxfilter.h"
#include "vxkernel.h"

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
#if defined(VX_TEST_BUILD)
// The module handle that came with the last accepted process attach: for
// the tests, which link the module's objects.
extern void *attachedModule;
#endif

extern "C" VX_EXPORT int32_t VX_CALL DllMain(void *module, uint32_t reason, void *reserved);
// What DllMain does. It is registered with the platform layer, which
// delivers the notifications here where no loader calls DllMain, so that
// they reach this module's copy even where DllMain is interposed.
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

// What the preview branches are handed: the module's attach state and its
// siblings as they stand.
PreviewSiblings AttachedSiblings();

#endif
