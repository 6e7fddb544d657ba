// The filter side of the host's records, shared by every filter module (the
// EPS filter, the PostScript raster filter and the TIFF and WMF siblings),
// so that the host sees the same bitmap, palette and row calls from each:
// the bitmap's preparation, the delivery of rows with their flags, scope
// guards for kernel handles and blocks, and the barrier that keeps C++
// exceptions inside an entry. It needs no exceptions, RTTI or standard
// containers, for the modules that are built without them.
#ifndef FILTERS_COMMON_FILTER_SIDE_H
#define FILTERS_COMMON_FILTER_SIDE_H

#include <cstdint>

#if defined(__cpp_exceptions)
#include <new>
#include <stdexcept>
#endif

#include "vxfilter.h"
#include "vxkernel.h"

namespace filter_side {

// A handle the filter opened through the kernel, closed on every way out.
class KernelFile {
public:
    explicit KernelFile(int32_t handle) : handle_(handle) {}
    ~KernelFile()
    {
        if (handle_ >= 0) kernClose(handle_);
    }
    KernelFile(const KernelFile &) = delete;
    KernelFile &operator=(const KernelFile &) = delete;
    int32_t handle() const { return handle_; }
    bool open() const { return handle_ >= 0; }

private:
    int32_t handle_;
};

// A block from kernAlloc, freed on every way out. It stands for its pointer
// where one is wanted, so that a record of such blocks reads as one of
// pointers.
template <class T = uint8_t>
class KernelBlock {
public:
    KernelBlock() = default;
    ~KernelBlock() { kernFree(block_); }
    KernelBlock(const KernelBlock &) = delete;
    KernelBlock &operator=(const KernelBlock &) = delete;
    // A new block of `bytes` in place of the one held; false when the kernel
    // had none.
    bool Allocate(uint32_t bytes)
    {
        kernFree(block_);
        block_ = static_cast<T *>(kernAlloc(bytes));
        return block_ != nullptr;
    }
    T *get() const { return block_; }
    operator T *() const { return block_; }

private:
    T *block_ = nullptr;
};

// ImageInfo.imageSize: rows padded to 4 bytes, times the height, modulo 2^32.
inline uint32_t ImageSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
{
    return (((width * bitsPerPixel + 31u) >> 3) & ~3u) * height;
}

constexpr int32_t kPaletteEntries = 256;

// The bitmap's size and depth (unless the host prepared it), the palette from
// table (count entries of blue, green, red, 0; 0 for none), row order 0, and
// the order mode kept when it is 0 or 1. A count the host left for an image
// without a palette gets zeroed entries; the table holds 256 entries at most.
inline void PrepareBitmap(BitmapRecord *bitmap, uint32_t width, uint32_t height, int32_t bitsPerPixel,
                          const uint8_t *table, int32_t count)
{
    const int32_t orderMode = bitmap->orderMode;
    if (!(bitmap->flags & BITMAP_FLAG_PREPARED)) kernInitBitmap(bitmap, int32_t(width), int32_t(height), bitsPerPixel);
    if (count) bitmap->colorCount = count;
    if (bitmap->colorCount > 0) {
        // A count above 256 can only be the host's: the record gets the
        // count the palette really has, so no reader goes past its end.
        if (bitmap->colorCount > kPaletteEntries) bitmap->colorCount = kPaletteEntries;
        const uint8_t zeroed[kPaletteEntries * 4] = {};
        bitmap->palette = kernCreatePalette(count ? table : zeroed, bitmap->colorCount);
    }
    bitmap->rowOrder = 0;
    bitmap->orderMode = orderMode == 0 || orderMode == 1 ? orderMode : 0;
}

// Row y of height to the host's callback, with the row flags: 3 always, 4
// for the first row, 8 for the last. Returns the host's answer (1 goes on).
inline int32_t DeliverRow(LoadRequest *request, const uint8_t *row, uint32_t y, uint32_t height)
{
    int32_t flags = ROW_FLAGS_ALWAYS;
    if (y == 0) flags |= ROW_FLAG_FIRST;
    if (y + 1 == height) flags |= ROW_FLAG_LAST;
    return request->rowCallback(request->userData, request->bitmap, row, flags, int32_t(y), 1, request->rowCallbackArg);
}

// An entry's body run behind the extern "C" boundary, which no exception
// may cross. A failed allocation (std::bad_alloc, or std::length_error for
// a size past what a container can hold) is RESULT_NO_MEMORY; any other
// exception is a fault the filter met reading the file, not a shortage, and
// ends the call as RESULT_BAD_FORMAT, the answer of a file the filter could
// not read, which lets a host try another filter. Built without
// exceptions, the body is simply called.
template <class Body, class Request>
int32_t Barrier(Body body, Request *request)
{
#if defined(__cpp_exceptions)
    try {
        return body(request);
    } catch (const std::bad_alloc &) {
        return RESULT_NO_MEMORY;
    } catch (const std::length_error &) {
        return RESULT_NO_MEMORY;
    } catch (...) {
        return RESULT_BAD_FORMAT;
    }
#else
    return body(request);
#endif
}

} // namespace filter_side

#endif
