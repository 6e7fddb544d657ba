// The lifecycle tests' sibling filter (see test_sibling.h). Built twice, as
// the TIFF and the WMF sibling; SIBLING_NO_LOAD leaves fltLoad out.
#include "test_sibling.h"

#include <atomic>
#include <cstring>

#include "vxkernel.h"

namespace {

thread_local TestSiblingCalls calls;
std::atomic<int32_t> infoOverride{TEST_SIBLING_NORMAL};
std::atomic<int32_t> loadOverride{TEST_SIBLING_NORMAL};
std::atomic<int32_t(VX_CALL *)(void *)> duringInfo{nullptr};
std::atomic<void *> duringArg{nullptr};

uint32_t Little32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads the 12-byte section header; false unless it is complete and ours.
bool ReadHeader(int32_t handle, int32_t *width, int32_t *height)
{
    uint8_t header[12];
    if (kernRead(handle, header, 12) != 12) return false;
    if (std::memcmp(header, SIBLING_TAG, 4) != 0) return false;
    *width = int32_t(Little32(header + 4));
    *height = int32_t(Little32(header + 8));
    return *width > 0 && *height > 0;
}

} // namespace

extern "C" VX_EXPORT TestSiblingCalls *VX_CALL testSiblingCalls(void) { return &calls; }

extern "C" VX_EXPORT void VX_CALL testSiblingControl(int32_t infoResult, int32_t loadResult,
                                                     int32_t(VX_CALL *during)(void *), void *arg)
{
    infoOverride = infoResult;
    loadOverride = loadResult;
    duringArg = arg;
    duringInfo = during;
}

extern "C" VX_EXPORT int32_t VX_CALL fltInfo(InfoRequest *request)
{
    ++calls.infoCalls;
    calls.infoRequest = request;
    calls.infoStart = kernSeek(request->fileHandle, 0, KERN_SEEK_SET);
    int32_t width, height;
    bool ours = ReadHeader(request->fileHandle, &width, &height);
    calls.infoEnd = kernSeek(request->fileHandle, 0, KERN_SEEK_END);
    if (auto during = duringInfo.load()) calls.innerResult = during(duringArg.load());
    int32_t forced = infoOverride;
    if (!ours) return forced != TEST_SIBLING_NORMAL ? forced : RESULT_NOT_RECOGNIZED;
    ImageInfo *info = request->info;
    info->width = width;
    info->height = height;
    info->bitsPerPixel = 8;
    info->imageSize = uint32_t((width + 3) & ~3) * uint32_t(height);
    std::strcpy(info->compression, "Test");
    return forced != TEST_SIBLING_NORMAL ? forced : RESULT_OK;
}

#ifndef SIBLING_NO_LOAD
extern "C" VX_EXPORT int32_t VX_CALL fltLoad(LoadRequest *request)
{
    ++calls.loadCalls;
    calls.loadRequest = request;
    int32_t handle = kernOpen(request->fileName, KERN_O_BINARY, KERN_PERM_READ);
    calls.openHandle = handle;
    if (handle < 0) return RESULT_OPEN_FAILED;
    int32_t width, height;
    if (!ReadHeader(handle, &width, &height)) {
        kernClose(handle);
        return RESULT_READ_FAILED;
    }
    // A second open, of any name, stands at the section's start again.
    calls.reopenHandle = kernOpen("some/other/name.tif", KERN_O_BINARY, KERN_PERM_READ);
    if (kernRead(calls.reopenHandle, calls.reopenTag, 4) != 4) {
        kernClose(handle);
        return RESULT_READ_FAILED;
    }
    kernSeek(handle, 12, KERN_SEEK_SET);

    kernInitBitmap(request->bitmap, width, height, 8);
    uint8_t *row = static_cast<uint8_t *>(kernAlloc(uint32_t(width)));
    if (!row) {
        kernClose(handle);
        return RESULT_NO_MEMORY;
    }
    int32_t result = RESULT_OK;
    for (int32_t y = 0; y < height && result == RESULT_OK; ++y) {
        if (kernRead(handle, row, width) != width) {
            result = RESULT_READ_FAILED;
            break;
        }
        int32_t flags = ROW_FLAGS_ALWAYS | (y == 0 ? ROW_FLAG_FIRST : 0) | (y == height - 1 ? ROW_FLAG_LAST : 0);
        int32_t r = request->rowCallback(request->userData, request->bitmap, row, flags, y, 1, request->rowCallbackArg);
        if (r != 1) result = r;
    }
    kernFree(row);
    calls.closeResult = kernClose(handle);
    // The close closed nothing: the handle still reads.
    std::memset(calls.afterCloseTag, 0, 4);
    if (kernSeek(handle, 0, KERN_SEEK_SET) != 0 || kernRead(handle, calls.afterCloseTag, 4) != 4) {
        if (result == RESULT_OK) result = RESULT_READ_FAILED;
    }
    int32_t forced = loadOverride;
    return forced != TEST_SIBLING_NORMAL && result == RESULT_OK ? forced : result;
}
#endif
