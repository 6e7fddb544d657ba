// The module's filter entries: a dispatch over the branches of read/ and
// write/, with what the preview branches need of the lifecycle.
#include "filters/eps/frame/lifecycle.h"
#include "filters/eps/read/identify.h"
#include "filters/eps/read/preview.h"
#include "filters/eps/read/raster.h"
#include "filters/eps/write/write_eps.h"

extern "C" VX_EXPORT int32_t VX_CALL fltInfo(InfoRequest *request)
{
    const PreviewSiblings siblings = AttachedSiblings();
    return IdentifyFile(request, &siblings, nullptr);
}

extern "C" VX_EXPORT int32_t VX_CALL fltLoad(LoadRequest *request)
{
    // On the stack, so that nothing can fail before identify is asked.
    ImageInfo info = {};
    if (request->identify(request->fileName, &info, 0, 0) != RESULT_OK) return RESULT_BAD_FORMAT;
    switch (info.format) {
    case FORMAT_PS_IMAGE: return LoadHexRaster(request, &info);
    case FORMAT_EPS_WITH_TIFF:
    case FORMAT_EPS_WITH_WMF: {
        const PreviewSiblings siblings = AttachedSiblings();
        return LoadFromPreview(request, info.format, &siblings);
    }
    default: return RESULT_BAD_FORMAT;
    }
}

extern "C" VX_EXPORT int32_t VX_CALL fltSave(SaveRequest *request) { return WriteEps(request); }
