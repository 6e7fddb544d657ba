// Fuzz target: DOS EPS files and the sibling filters behind them. An input
// that begins with the binary header's magic is taken as the whole file.
// Any other input is a preview section: it is put behind a 30-byte header
// that names it, as a TIFF preview when it begins as a TIFF file does ("II"
// or "MM") and as a WMF preview otherwise, and a short PostScript section
// follows it, so that a sibling reading past its section's end finds text
// and not the end of the file. The file is identified, and loaded when it
// is recognised, by a host that prepares nothing.
#include "harness.h"

namespace {

constexpr uint8_t kMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr char kPostScript[] = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 1 1\r\n%%EOF\r\n";

void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 4 && std::memcmp(data, kMagic, 4) == 0) {
        if (!fuzz::WriteInput(data, size)) return 0;
    } else {
        if (size > 0x7FFFFFFF - 30 - sizeof kPostScript) return 0;
        const bool tiff = size >= 2 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'));
        const uint32_t postScriptLength = uint32_t(sizeof kPostScript - 1);
        uint8_t header[30] = {};
        std::memcpy(header, kMagic, 4);
        Put32(header + 4, uint32_t(30 + size)); // PostScript offset
        Put32(header + 8, postScriptLength);
        Put32(header + (tiff ? 20 : 12), 30);
        Put32(header + (tiff ? 24 : 16), uint32_t(size));
        header[28] = header[29] = 0xFF; // no checksum
        if (!fuzz::WriteInput(header, sizeof header, data, size, reinterpret_cast<const uint8_t *>(kPostScript),
                              postScriptLength))
            return 0;
    }
    fuzz::IdentifyAndLoad(fuzz::LoadSetup{});
    return 0;
}
