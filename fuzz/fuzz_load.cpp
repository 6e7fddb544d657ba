// Fuzz target: fltLoad on arbitrary bytes. The input's first kParamBytes
// bytes are what the host supplies (little-endian):
//
//   0  u32  read buffer size, taken as 1 + value % 1 MiB
//   4  i32  BitmapRecord.width      (read by the loader when the host
//   8  i32  BitmapRecord.height      prepared the bitmap)
//  12  i32  BitmapRecord.flags      (bit 0: prepared by the host)
//  16  i32  BitmapRecord.colorCount
//  20  i32  BitmapRecord.orderMode
//  24  u16  the row the callback refuses, plus 1 (0: it refuses none)
//  26  i8   its answer then (1 stands for 0)
//  27  u8   a kernel fault armed for the load: kind = value % 8 (0: none)
//  28  u16  and the call it fails, 1 + value
//
// The rest is the file (none for a shorter input). Raw files are replayed
// behind a fixed block of parameters (fuzz_main --prefix).
#include "harness.h"

namespace {
constexpr size_t kParamBytes = 30;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t p[kParamBytes] = {};
    size_t n = size < kParamBytes ? size : kParamBytes;
    std::memcpy(p, data, n);
    if (!fuzz::WriteInput(data + n, size - n)) return 0;

    fuzz::LoadSetup setup;
    setup.readBufferSize = 1 + fuzz::Le32(p) % (uint32_t(1) << 20);
    setup.bitmap.width = int32_t(fuzz::Le32(p + 4));
    setup.bitmap.height = int32_t(fuzz::Le32(p + 8));
    setup.bitmap.flags = int32_t(fuzz::Le32(p + 12));
    setup.bitmap.colorCount = int32_t(fuzz::Le32(p + 16));
    setup.bitmap.orderMode = int32_t(fuzz::Le32(p + 20));
    setup.refuseRow = int32_t(p[24] | p[25] << 8) - 1;
    setup.refusal = int8_t(p[26]) == 1 ? 0 : int8_t(p[26]);
    setup.faultKind = p[27] % 8;
    setup.faultCall = 1 + (p[28] | p[29] << 8);
    fuzz::IdentifyAndLoad(setup);
    return 0;
}
