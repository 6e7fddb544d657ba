// Fuzz target: fltInfo on arbitrary bytes, through a kernel handle that
// stands somewhere inside the file when the call begins. A second call from
// the start of the file, into a record that was zeroed rather than holding
// anything, must come to the same result and description.
#include "harness.h"

namespace {
bool SameDescription(const ImageInfo &a, const ImageInfo &b)
{
    return a.format == b.format && a.width == b.width && a.height == b.height &&
           a.bitsPerPixel == b.bitsPerPixel && a.imageSize == b.imageSize &&
           std::strcmp(a.compression, b.compression) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::WriteInput(data, size)) return 0;
    fuzz::LiveCounts before;
    ImageInfo info;
    std::memset(&info, 0x5A, sizeof info);
    const char *path = fuzz::InputPath().c_str();
    int32_t result = fuzz::InfoOnFile(path, &info, int32_t(size / 2));
    fuzz::CheckInfoResult(result);
    if (result == RESULT_OK) fuzz::CheckInfo(info);
    before.CheckNothingLeft();

    ImageInfo again{};
    int32_t second = fuzz::InfoOnFile(path, &again, 0);
    fuzz::Check(second == result, "fltInfo's result depends on where the handle stood");
    if (result == RESULT_OK)
        fuzz::Check(SameDescription(info, again), "fltInfo's description depends on the record or the handle");
    before.CheckNothingLeft();
    return 0;
}
