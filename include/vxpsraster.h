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

/* ---- every raster of a program ------------------------------------------
 *
 * psrList runs the whole program (each run within the interpreter's budgets)
 * and tells each raster it paints, in paint order across its pages; psrLoad
 * loads any one of them by its index. A picture painted as images of its
 * bands or tiles is one raster, as fltLoad delivers it: when its pieces do
 * not all come, the raster is its first piece, and the pieces that came
 * after it are part of it still (they are no rasters of their own). */

/* PsrRaster.space */
enum { PSR_SPACE_GRAY = 1, PSR_SPACE_RGB = 3, PSR_SPACE_CMYK = 4, PSR_SPACE_INDEXED = 0x100 };

/* PsrRaster.flags */
enum {
    PSR_RASTER_SAMPLES_ENCODED = PSR_INFO_SAMPLES_ENCODED, /* as psrInfo tells it */
    PSR_RASTER_MASK = 2,   /* painted by imagemask: a stencil in the current colour */
    PSR_RASTER_MASKED = 4  /* an image with a mask of its own (ImageType 3) */
};

typedef struct PsrRaster {
    uint32_t index;      /* 1, 2, ... in paint order: psrLoad's index */
    uint32_t page;       /* 1, and one more after each showpage before it */
    uint32_t width;      /* samples per row, as the program declares them */
    uint32_t height;     /* sample rows */
    uint32_t components; /* per sample: 1 (gray, Indexed, masks), 3 or 4 */
    uint32_t bits;       /* per component */
    int32_t space;       /* PSR_SPACE_ */
    uint32_t flags;      /* PSR_RASTER_ bits */
    char filters[64];    /* the decode filters, innermost first, joined by
                          * '+' ("ASCII85+Flate"); empty for none */
    /* Where it lands on the page: the bounding box of the rectangle that the
     * image matrix and the CTM map it to, in default user space (points,
     * 1/72 inch): lower left x and y, upper right x and y. */
    double place[4];
    /* Pixels per inch along the rows and the columns of the raster as
     * fltLoad delivers it (of a raster the page turns by 90 degrees, the
     * samples' columns and rows); 0 when the image matrix is singular. */
    double xResolution, yResolution;
} PsrRaster;

/* Called once a raster; a value other than 0 ends the listing there (and
 * psrList returns what has been told). */
typedef int32_t(VX_CALL *PsrRasterFn)(void *user, const PsrRaster *raster);

/* Lists the rasters of the program in the file open on fileHandle (the whole
 * file, or a DOS EPS file's PostScript section), read from its start.
 * Returns how many it told (0 for a program that paints none), or
 * RESULT_NOT_RECOGNIZED when the file is no PostScript program, or
 * RESULT_NO_MEMORY. *complete (when not null) is 1 when the program ran to
 * its end (or the callback ended the listing), 0 when an error or a budget
 * stopped it, so that rasters behind that point are not told. */
typedef int32_t(VX_CALL *PsrListFn)(int32_t fileHandle, PsrRasterFn each, void *user, int32_t *complete);
VX_EXPORT int32_t VX_CALL psrList(int32_t fileHandle, PsrRasterFn each, void *user, int32_t *complete);

/* fltLoad of raster `index` as psrList numbers it (1 is the first; 0 is
 * fltLoad's own choice, the first). request->identify is not called and
 * may be null: the module lists the program first to know the raster.
 * RESULT_BAD_FORMAT when the program has no raster of that index. */
typedef int32_t(VX_CALL *PsrLoadFn)(LoadRequest *request, uint32_t index);
VX_EXPORT int32_t VX_CALL psrLoad(LoadRequest *request, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif
