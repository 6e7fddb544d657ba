// DOS EPS binary files: the preview branch of fltInfo and fltLoad. The
// preview (TIFF or WMF) is handed to the sibling filter for its format,
// with the kernel's open, seek and close redirected so that the preview
// section looks to the sibling like a whole file beginning at position 0.
#include "filters/eps/read/preview.h"

#include "filters/eps/read/redirect.h"
#include "vxkernel.h"

namespace {

// Fields of the 30-byte DOS EPS binary header (little-endian, unsigned).
enum { HEADER_WMF_OFFSET = 12, HEADER_WMF_LENGTH = 16, HEADER_TIFF_OFFSET = 20, HEADER_TIFF_LENGTH = 24 };

// Flags and permission of the module's own open for reading.
enum { READ_FLAGS = KERN_O_BINARY, READ_PERMISSION = KERN_PERM_READ };

uint32_t HeaderField(const uint8_t *header, int offset)
{
    const uint8_t *p = header + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Puts the record's hook slots in force and keeps the functions they replace
// in the slots; the same call on the same record puts those back.
void ExchangeHooks(RedirectRecord *record)
{
    kernExchangeIoHooks(&record->openHook, nullptr, nullptr, &record->seekHook, &record->closeHook, 0);
}

// Whether this thread is inside a delegation of this module: the kernel's
// hooks are per thread, so RedirectOpen in force means a delegation under
// way here (a sibling that called back into the module). The open hook is
// looked at by putting RedirectOpen in force and at once back what it replaced.
bool DelegationUnderWay()
{
    KernOpenHook probe = RedirectOpen;
    kernExchangeIoHooks(&probe, nullptr, nullptr, nullptr, nullptr, 0);
    KernOpenHook inForce = probe;
    kernExchangeIoHooks(&probe, nullptr, nullptr, nullptr, nullptr, 0);
    return inForce == RedirectOpen;
}

// The record for a new delegation, or null when it must be refused: the
// module is not attached, a delegation is under way on this thread
// (refilling its record would lose the functions saved in it), or the thread
// has no record of its own and another delegation holds the fallback record.
// Never two delegations on one record.
RedirectRecord *BeginDelegation(const PreviewSiblings *siblings)
{
    if (!siblings->attached) return nullptr;
    if (DelegationUnderWay()) return nullptr;
    const RedirectRecords *records = RegisteredRedirectRecords();
    if (!records) return nullptr;
    RedirectRecord *record = records->getRecord();
    if (record == records->fallbackRecord && !records->claimFallback()) return nullptr;
    return record;
}

void EndDelegation(RedirectRecord *record)
{
    const RedirectRecords *records = RegisteredRedirectRecords();
    if (record == records->fallbackRecord) records->releaseFallback();
}

void FillRecord(RedirectRecord *record, int32_t fileHandle, uint32_t sectionOffset, uint32_t sectionLength)
{
    record->fileHandle = fileHandle;
    record->sectionLength = sectionLength;
    record->sectionOffset = sectionOffset;
    record->openHook = RedirectOpen;
    record->seekHook = RedirectSeek;
    record->closeHook = RedirectClose;
}

} // namespace

int32_t InfoFromPreview(InfoRequest *request, uint8_t *buffer, const PreviewSiblings *siblings)
{
    const SiblingFilter *filter;
    uint32_t sectionOffset, sectionLength;
    int32_t format;
    // A TIFF preview, when named, decides alone, even where a WMF one is named too.
    if (HeaderField(buffer, HEADER_TIFF_OFFSET) != 0) {
        filter = siblings->tiffFilter;
        sectionOffset = HeaderField(buffer, HEADER_TIFF_OFFSET);
        sectionLength = HeaderField(buffer, HEADER_TIFF_LENGTH);
        format = FORMAT_EPS_WITH_TIFF;
    } else if (HeaderField(buffer, HEADER_WMF_OFFSET) != 0) {
        filter = siblings->wmfFilter;
        sectionOffset = HeaderField(buffer, HEADER_WMF_OFFSET);
        sectionLength = HeaderField(buffer, HEADER_WMF_LENGTH);
        format = FORMAT_EPS_WITH_WMF;
    } else {
        kernFree(buffer);
        return RESULT_NOT_RECOGNIZED;
    }

    RedirectRecord *record = BeginDelegation(siblings);
    if (!record) {
        kernFree(buffer);
        return RESULT_NOT_RECOGNIZED;
    }
    FillRecord(record, request->fileHandle, sectionOffset, sectionLength);
    ExchangeHooks(record);
    bool recognised = false;
    if (filter->infoEntry) recognised = filter->infoEntry(request) == RESULT_OK;
    ExchangeHooks(record);
    EndDelegation(record);

    kernFree(buffer);
    if (!recognised) return RESULT_NOT_RECOGNIZED;
    request->info->format = format;
    return RESULT_OK;
}

int32_t LoadFromPreview(LoadRequest *request, int32_t format, const PreviewSiblings *siblings)
{
    const SiblingFilter *filter;
    int offsetField, lengthField;
    if (format == FORMAT_EPS_WITH_TIFF) {
        filter = siblings->tiffFilter;
        offsetField = HEADER_TIFF_OFFSET;
        lengthField = HEADER_TIFF_LENGTH;
    } else if (format == FORMAT_EPS_WITH_WMF) {
        filter = siblings->wmfFilter;
        offsetField = HEADER_WMF_OFFSET;
        lengthField = HEADER_WMF_LENGTH;
    } else {
        return RESULT_BAD_FORMAT;
    }

    int32_t handle = kernOpen(request->fileName, READ_FLAGS, READ_PERMISSION);
    if (handle < 0) return RESULT_OPEN_FAILED;
    // The header is read into a buffer of the branch's own on the stack:
    // 30 bytes, and no allocation that could fail.
    uint8_t header[HEADER_SIZE];
    if (kernRead(handle, header, HEADER_SIZE) != HEADER_SIZE) {
        kernClose(handle);
        return RESULT_READ_FAILED;
    }
    // The file was identified before: the magic is not tested again, and an
    // offset of 0 is used like any other.
    RedirectRecord *record = BeginDelegation(siblings);
    if (!record) {
        kernClose(handle);
        return RESULT_NO_MEMORY;
    }
    FillRecord(record, handle, HeaderField(header, offsetField), HeaderField(header, lengthField));
    ExchangeHooks(record);
    // A sibling without a load entry cannot read the preview.
    int32_t result = filter->loadEntry ? filter->loadEntry(request) : RESULT_BAD_FORMAT;
    ExchangeHooks(record);
    EndDelegation(record);
    kernClose(handle);
    return result;
}
