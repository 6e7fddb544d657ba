// What the sibling filters share: the filter side of the host records, done
// the way the EPS module's own loader does it, so that the host sees the same
// bitmap, palette and row calls from every filter.
#ifndef SIBLINGS_COMMON_SIBLING_H
#define SIBLINGS_COMMON_SIBLING_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vxfilter.h"
#include "vxkernel.h"

namespace sibling {

// A handle the filter opened through the kernel, closed on every way out.
struct KernelFile {
    int32_t handle;
    ~KernelFile()
    {
        if (handle >= 0) kernClose(handle);
    }
};

// ImageInfo.imageSize: rows padded to 4 bytes, times the height, modulo 2^32.
inline uint32_t ImageSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
{
    return (((width * bitsPerPixel + 31u) >> 3) & ~3u) * height;
}

// The bitmap's size and depth (unless the host prepared it), the palette from
// table (count entries of blue, green, red, 0; 0 for none), row order 0, and
// the order mode kept when it is 0 or 1. A count the host left for an image
// without a palette gets zeroed entries, as the module's own loader gives
// them; the table holds 256 entries at most.
inline void PrepareBitmap(BitmapRecord *bitmap, uint32_t width, uint32_t height, int32_t bitsPerPixel,
                          const uint8_t *table, int32_t count)
{
    const int32_t orderMode = bitmap->orderMode;
    if (!(bitmap->flags & BITMAP_FLAG_PREPARED))
        kernInitBitmap(bitmap, int32_t(width), int32_t(height), bitsPerPixel);
    if (count) bitmap->colorCount = count;
    if (bitmap->colorCount > 0) {
        // A count above 256 can only be the host's: the record gets the
        // count the palette really has, so no reader goes past its end.
        bitmap->colorCount = std::min(bitmap->colorCount, 256);
        uint8_t zeroed[256 * 4] = {};
        bitmap->palette = kernCreatePalette(count ? table : zeroed, bitmap->colorCount);
    }
    bitmap->rowOrder = 0;
    bitmap->orderMode = orderMode == 0 || orderMode == 1 ? orderMode : 0;
}

// Hands rows to the host's callback with the module's row flags: 3 always,
// 4 for the first row, 8 for the last.
struct Delivery {
    LoadRequest *request;
    uint32_t height;
    int32_t Row(const uint8_t *row, uint32_t y) const
    {
        int32_t flags = ROW_FLAGS_ALWAYS;
        if (y == 0) flags |= ROW_FLAG_FIRST;
        if (y + 1 == height) flags |= ROW_FLAG_LAST;
        return request->rowCallback(request->userData, request->bitmap, row, flags, int32_t(y), 1,
                                    request->rowCallbackArg);
    }
};

} // namespace sibling

#endif
