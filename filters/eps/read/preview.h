// DOS EPS binary files: the preview branches of fltInfo and fltLoad, which
// hand the preview (TIFF or WMF) to the sibling filter for its format.
#ifndef EPS_READ_PREVIEW_H
#define EPS_READ_PREVIEW_H

#include "filters/eps/read/info_buffer.h"
#include "vxfilter.h"

// A sibling filter module and its two entries; all null when not loaded.
struct SiblingFilter {
    void *moduleHandle;
    FilterInfoFn infoEntry;
    FilterLoadFn loadEntry;
};

// What the preview branches take from the module's lifecycle, handed down by
// the filter entries: whether the module is attached (a refused attach
// cannot stop a POSIX load, and a module that is not attached delegates
// nothing), and its two siblings, which do not change while it is attached.
struct PreviewSiblings {
    int32_t attached;
    const SiblingFilter *tiffFilter;
    const SiblingFilter *wmfFilter;
};

// Preview branch of fltInfo; frees buffer (whose first HEADER_SIZE bytes
// hold the DOS EPS header) on every path.
int32_t InfoFromPreview(InfoRequest *request, uint8_t *buffer, const PreviewSiblings *siblings);
// Format-63/64 branch of fltLoad.
int32_t LoadFromPreview(LoadRequest *request, int32_t format, const PreviewSiblings *siblings);

#endif
