// IdentifyFile: the first bytes of a file decide which branch reads it.
#include "filters/eps/read/identify.h"

#include "filters/eps/read/analyze.h"
#include "vxkernel.h"

namespace {

// The first four bytes of a DOS EPS binary header, C5 D0 D3 C6, read as one
// little-endian value.
const uint32_t DOS_EPS_MAGIC = 0xC6D3D0C5u;

uint32_t ReadLittle32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

int32_t IdentifyFile(InfoRequest *request, const PreviewSiblings *siblings, int32_t *place)
{
    if (place) *place = PLACE_IN_TEXT;
    kernSeek(request->fileHandle, 0, KERN_SEEK_SET);
    uint8_t *buffer = static_cast<uint8_t *>(kernAlloc(INFO_BUFFER_SIZE));
    if (!buffer) return RESULT_NO_MEMORY;
    if (kernRead(request->fileHandle, buffer, HEADER_SIZE) != HEADER_SIZE) {
        kernFree(buffer);
        return RESULT_NOT_RECOGNIZED;
    }
    if (ReadLittle32(buffer) == DOS_EPS_MAGIC) {
        if (!place) return InfoFromPreview(request, buffer, siblings); // frees buffer
        kernFree(buffer);
        return RESULT_NOT_RECOGNIZED; // no PostScript raster, for the loader
    }
    int32_t result = RESULT_NOT_RECOGNIZED;
    if (buffer[0] == '%' && buffer[1] == '!' && buffer[2] == 'P' && buffer[3] == 'S')
        result = AnalyzeImageStatement(request, reinterpret_cast<char *>(buffer), place);
    kernFree(buffer);
    return result;
}
