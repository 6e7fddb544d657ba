// VFTIF11N.DLL: the toolkit's TIFF filter, on libtiff.
//
// Every byte of the file goes through the kernel's open, seek, read and
// close, so a caller that redirects those (a DOS EPS preview section seen as
// a whole file) is served without the filter knowing. libtiff's messages are
// captured per handle and never reach standard error.
//
// Rows are delivered top first in the toolkit's layouts: 1-bit packed with
// the leftmost pixel in the high bit, 4-bit with the leftmost pixel in the
// high nibble, 8-bit one byte per pixel (gray or palette index), 24-bit as
// red, green, blue. Gray images are delivered min-is-black (a min-is-white
// file is inverted on the way) with a gray ramp palette; palette images with
// their own colour map.

#include <cstdio>
#include <memory>

#include "filters/common/filter_side.h"
#include "filters/tiff/tiff_rows.h"
#include "vxfilter.h"
#include "vxkernel.h"

namespace {

using namespace tiff_rows;
using filter_side::KernelFile;

// Format code this filter reports for a TIFF file (a caller may overwrite it).
constexpr int32_t kFormatTiff = 7;

const char *CompressionName(uint16_t c)
{
    switch (c) {
    case COMPRESSION_NONE: return "None";
    case COMPRESSION_CCITTRLE: return "CCITT RLE";
    case COMPRESSION_CCITTFAX3: return "CCITT Group 3";
    case COMPRESSION_CCITTFAX4: return "CCITT Group 4";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_OJPEG: return "Old-style JPEG";
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "Deflate";
    case COMPRESSION_PACKBITS: return "PackBits";
    case COMPRESSION_CCITTRLEW: return "CCITT RLE/W";
    case COMPRESSION_THUNDERSCAN: return "ThunderScan";
    case COMPRESSION_NEXT: return "NeXT";
    case COMPRESSION_PIXARLOG: return "PixarLog";
    case COMPRESSION_SGILOG: return "SGILog";
    case COMPRESSION_SGILOG24: return "SGILog24";
    case COMPRESSION_JBIG: return "JBIG";
    case COMPRESSION_LZMA: return "LZMA";
    case COMPRESSION_ZSTD: return "ZSTD";
    case COMPRESSION_WEBP: return "WebP";
    case COMPRESSION_JXL: return "JPEG XL";
    default: return nullptr;
    }
}

void FillInfo(const Layout &l, ImageInfo *info)
{
    info->format = kFormatTiff;
    info->width = int32_t(l.width);
    info->height = int32_t(l.height);
    info->bitsPerPixel = l.outBpp;
    info->imageSize = filter_side::ImageSize(uint32_t(l.width), uint32_t(l.height), uint32_t(l.outBpp));
    const char *name = CompressionName(l.compression);
    if (name)
        std::snprintf(info->compression, sizeof info->compression, "%s", name);
    else
        std::snprintf(info->compression, sizeof info->compression, "Compression %u", unsigned(l.compression));
}

int32_t Info(InfoRequest *request)
{
    if (!request || !request->info) return RESULT_NOT_RECOGNIZED;
    Client client{request->fileHandle};
    std::unique_ptr<TIFF, TiffCloser> tif(OpenTiff(&client));
    if (!tif) return RESULT_NOT_RECOGNIZED;
    Layout l;
    if (!Analyze(tif.get(), l)) return RESULT_NOT_RECOGNIZED;
    FillInfo(l, request->info);
    return RESULT_OK;
}

int32_t Load(LoadRequest *request)
{
    if (!request || !request->bitmap || !request->rowCallback) return RESULT_BAD_FORMAT;
    KernelFile file(kernOpen(request->fileName, KERN_O_BINARY, KERN_PERM_READ));
    if (!file.open()) return RESULT_OPEN_FAILED;
    Client client{file.handle()};
    // The TIFF closes before the kernel handle (members destroyed in reverse).
    std::unique_ptr<TIFF, TiffCloser> tif(OpenTiff(&client));
    if (!tif) return RESULT_BAD_FORMAT;
    Layout l;
    if (!Analyze(tif.get(), l)) return RESULT_BAD_FORMAT;

    uint8_t table[filter_side::kPaletteEntries * 4];
    int32_t count = l.kind == Kind::Gray || l.kind == Kind::Palette ? MakePalette(tif.get(), l, table) : 0;
    filter_side::PrepareBitmap(request->bitmap, l.width, l.height, l.outBpp, table, count);

    RowReader rows(tif.get(), l);
    int32_t started = rows.Start();
    if (started != RESULT_OK) return started;
    for (uint32_t y = 0; y < l.height; ++y) {
        const uint8_t *row = rows.Next(y);
        if (!row) return RESULT_READ_FAILED;
        int32_t r = filter_side::DeliverRow(request, row, y, l.height);
        if (r != 1) return r;
    }
    return RESULT_OK;
}

} // namespace

extern "C" VX_EXPORT int32_t VX_CALL fltInfo(InfoRequest *request) { return filter_side::Barrier(Info, request); }

extern "C" VX_EXPORT int32_t VX_CALL fltLoad(LoadRequest *request) { return filter_side::Barrier(Load, request); }
