// Fuzz target: fltInfo on arbitrary bytes, through a kernel handle that
// stands somewhere inside the file when the call begins.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::WriteInput(data, size)) return 0;
    fuzz::LiveCounts before;
    ImageInfo info;
    std::memset(&info, 0x5A, sizeof info);
    int32_t result = fuzz::InfoOnFile(fuzz::InputPath().c_str(), &info, int32_t(size / 2));
    fuzz::CheckInfoResult(result);
    if (result == RESULT_OK) fuzz::CheckInfo(info);
    before.CheckNothingLeft();
    return 0;
}
