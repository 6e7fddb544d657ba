/*
 * vxpsraster.h - the entries of the PostScript raster filter VFPSR11N.DLL
 * beyond the filter interface of vxfilter.h (fltInfo and fltLoad), found by
 * name in the module.
 */
#ifndef VXPSRASTER_H
#define VXPSRASTER_H

#include "vxfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What psrInfo tells of the raster beside the ImageInfo, as bits. */
enum {
    /* The raster's samples pass through a decode filter other than
     * ASCIIHexDecode alone (ASCII85Decode, FlateDecode, RunLengthDecode
     * behind ASCIIHexDecode, ...), or through a filter file that a data
     * procedure reads: the text behind the image operator is not the
     * samples in hexadecimal. Samples read as they stand (readhexstring)
     * or through ASCIIHexDecode alone leave it clear. */
    PSR_INFO_SAMPLES_ENCODED = 1,
    /* The page shows the raster otherwise than in the order of its samples
     * (first row on top, first sample on the left): turned by 90 or 270
     * degrees, or mirrored, by the CTM or the image matrix (an imposition
     * prolog that turns the page, a page flipped with 1 -1 scale). The
     * raster is delivered as the page shows it. A raster that the page
     * turns by another angle, or skews, is delivered in sample order and
     * leaves it clear. */
    PSR_INFO_PAGE_TURNED = 2
};

/* fltInfo, and into *flags (when not null) the PSR_INFO_ bits of the raster
 * it describes; *flags is 0 when the result is not RESULT_OK. */
typedef int32_t(VX_CALL *PsrInfoFn)(InfoRequest *request, uint32_t *flags);
VX_EXPORT int32_t VX_CALL psrInfo(InfoRequest *request, uint32_t *flags);

#ifdef __cplusplus
}
#endif

#endif
