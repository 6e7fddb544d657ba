// The redirection hooks of the preview delegation (see read/redirect.h).
#include "filters/eps/read/redirect.h"

#include <atomic>

namespace {

std::atomic<const RedirectRecords *> registered{nullptr};

// The record of the delegation under way on the calling thread.
RedirectRecord *DelegationRecord() { return registered.load(std::memory_order_acquire)->findRecord(); }

} // namespace

void RegisterRedirectRecords(const RedirectRecords *records) { registered.store(records, std::memory_order_release); }

const RedirectRecords *RegisteredRedirectRecords() { return registered.load(std::memory_order_acquire); }

// Every open during a delegation yields the one real handle, standing at the
// start of the section; no file is opened.
int32_t VX_CALL RedirectOpen(const char *, int32_t, int32_t, int32_t extra)
{
    RedirectRecord *record = DelegationRecord();
    record->seekHook(record->fileHandle, int32_t(record->sectionOffset), KERN_SEEK_SET, extra);
    return record->fileHandle;
}

// Positions inside the section, counted from its start. Sums and the
// difference are 32-bit.
int32_t VX_CALL RedirectSeek(int32_t, int32_t offset, int32_t origin, int32_t extra)
{
    RedirectRecord *record = DelegationRecord();
    uint32_t target;
    switch (origin) {
    case KERN_SEEK_SET: target = record->sectionOffset + uint32_t(offset); break;
    case KERN_SEEK_END:
        target = record->sectionOffset + record->sectionLength + uint32_t(offset);
        origin = KERN_SEEK_SET;
        break;
    default: // from the current position, and any other origin: passed on
        target = uint32_t(offset);
        break;
    }
    int32_t position = record->seekHook(record->fileHandle, int32_t(target), origin, extra);
    // A failed seek is reported as it came, not shifted by the section's start.
    if (position < 0) return position;
    return int32_t(uint32_t(position) - record->sectionOffset);
}

// Closes nothing: the real file is the host's (InfoFromPreview) or is closed
// by LoadFromPreview itself.
int32_t VX_CALL RedirectClose(int32_t, int32_t, int32_t, int32_t) { return 0; }
