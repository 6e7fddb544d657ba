// Fuzz target: fltInfo on arbitrary bytes, through a kernel handle that
// stands somewhere inside the file when the call begins. A second call from
// the start of the file, into a record that was zeroed rather than holding
// anything, must come to the same result and description.
#include "harness.h"

namespace {
// fltInfo over a kernel handle on the named file, left standing at `start`
// to show that fltInfo seeks by itself.
int32_t InfoFrom(const char *name, ImageInfo *info, int32_t start)
{
    int32_t h = kernOpen(name, KERN_O_BINARY, KERN_PERM_READ);
    if (h < 0) return RESULT_OPEN_FAILED;
    if (start > 0) kernSeek(h, start, KERN_SEEK_SET);
    InfoRequest request{};
    request.fileHandle = h;
    request.info = info;
    int32_t result = fltInfo(&request);
    kernClose(h);
    return result;
}

bool SameDescription(const ImageInfo &a, const ImageInfo &b)
{
    return a.format == b.format && a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
           a.imageSize == b.imageSize && std::strcmp(a.compression, b.compression) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::WriteInput(data, size)) return 0;
    fuzz::LiveCounts before;
    ImageInfo info;
    std::memset(&info, 0x5A, sizeof info);
    const char *path = fuzz::InputPath().c_str();
    int32_t result = InfoFrom(path, &info, int32_t(size / 2));
    fuzz::CheckInfoResult(result);
    if (result == RESULT_OK) fuzz::CheckInfo(info);
    before.CheckNothingLeft();

    ImageInfo again{};
    int32_t second = IdentifyByName(fltInfo, path, &again);
    fuzz::Check(second == result, "fltInfo's result depends on where the handle stood");
    if (result == RESULT_OK)
        fuzz::Check(SameDescription(info, again), "fltInfo's description depends on the record or the handle");
    before.CheckNothingLeft();
    return 0;
}
