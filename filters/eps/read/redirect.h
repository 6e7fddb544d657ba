// The preview delegation's redirection: the RedirectRecord that a delegation
// fills, and the three hooks that, while they are in force, make the preview
// section of the real file look to a sibling like a whole file beginning at
// position 0.
#ifndef EPS_READ_REDIRECT_H
#define EPS_READ_REDIRECT_H

#include "vxfilter.h"
#include "vxkernel.h"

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

// Where the records come from. The module's lifecycle keeps one record per
// thread and one fallback record for a thread that cannot get its own, and
// registers how they are reached, once, while the module's statics are
// initialised; the delegation takes its record through them, and so do the
// hooks, which the kernel calls with nothing that would tell them their
// delegation.
struct RedirectRecords {
    // The calling thread's record, made on first use, or the fallback
    // record; never null.
    RedirectRecord *(*getRecord)(void);
    // The calling thread's record if it has one, else the fallback record;
    // makes none.
    RedirectRecord *(*findRecord)(void);
    // The fallback record serves one delegation at a time: claimed without
    // waiting (0: it is taken) and released when the delegation is done.
    const RedirectRecord *fallbackRecord;
    int32_t (*claimFallback)(void);
    void (*releaseFallback)(void);
};
void RegisterRedirectRecords(const RedirectRecords *records);
// The records registered, or null before the registration.
const RedirectRecords *RegisteredRedirectRecords();

// The redirection hooks, in force only between the install and the restore
// of a delegation.
int32_t VX_CALL RedirectOpen(const char *fileName, int32_t flags, int32_t permission, int32_t extra);
int32_t VX_CALL RedirectSeek(int32_t handle, int32_t offset, int32_t origin, int32_t extra);
int32_t VX_CALL RedirectClose(int32_t handle, int32_t unused1, int32_t unused2, int32_t extra);

#endif
