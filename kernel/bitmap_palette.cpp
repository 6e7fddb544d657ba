// Bitmap preparation and the palette table.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "vxkernel.h"

namespace {
constexpr int32_t kMaxPaletteEntries = 256;

std::mutex gPaletteLock;
std::map<uint32_t, std::vector<uint8_t>> gPalettes;
uint32_t gNextPalette = 1;
} // namespace

// Only the three fields: the sizes may be hostile, and the host allocates
// the pixels itself once it has them.
extern "C" VX_KERNEL_API int32_t VX_CALL kernInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height,
                                                        int32_t bitsPerPixel)
{
    if (!bitmap) return -1;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    return 1;
}

// Handles are small numbers, not pointers, so that they fit the record's
// 32-bit field on every platform.
extern "C" VX_KERNEL_API uint32_t VX_CALL kernCreatePalette(const uint8_t *entries, int32_t count)
{
    if (count < 0) count = 0;
    if (count > kMaxPaletteEntries) count = kMaxPaletteEntries;
    if (count > 0 && !entries) return 0;
    try {
        std::vector<uint8_t> table(entries, entries + size_t(count) * 4);
        std::lock_guard<std::mutex> lock(gPaletteLock);
        // Skip 0 and handles still in use once the counter wraps.
        while (gNextPalette == 0 || gPalettes.count(gNextPalette)) ++gNextPalette;
        uint32_t handle = gNextPalette++;
        gPalettes.emplace(handle, std::move(table));
        return handle;
    } catch (...) {
        return 0;
    }
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernPaletteEntries(uint32_t palette, uint8_t *out, int32_t maxEntries)
{
    std::lock_guard<std::mutex> lock(gPaletteLock);
    auto it = gPalettes.find(palette);
    if (it == gPalettes.end()) return -1;
    int32_t n = int32_t(it->second.size() / 4);
    if (out && maxEntries > 0) {
        int32_t copy = maxEntries < n ? maxEntries : n;
        // An empty palette's table has no storage at all: nothing to copy.
        if (copy > 0) std::memcpy(out, it->second.data(), size_t(copy) * 4);
    }
    return n;
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernFreePalette(uint32_t palette)
{
    std::lock_guard<std::mutex> lock(gPaletteLock);
    return gPalettes.erase(palette) ? 1 : -1;
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernLivePalettes(void)
{
    std::lock_guard<std::mutex> lock(gPaletteLock);
    return int32_t(gPalettes.size());
}
