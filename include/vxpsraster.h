/*
 * vxpsraster.h - the entries of the PostScript raster filter VFPSR11N.DLL
 * beyond the filter interface of vxfilter.h (fltInfo and fltLoad), found by
 * name in the module.
 *
 * psrSave is fltSave (which the module exports too) with the file's
 * options.
 *
 * The writer takes the depths the EPS filter refuses, as the SaveRequest's
 * bitsPerPixel asks for them, and keeps what the image is: the host's
 * startConvert, getConvertedRow and endConvert deliver rows of
 * ConvertedImage.width pixels at that depth, top row first (rowOrder 2:
 * bottom first), in these layouts, each row ceil(width x bits / 8) bytes:
 *
 *   1   gray, one bit a pixel, the first in the high bit; 0 black, 1 white
 *   8   gray, a byte a pixel, 0 black
 *   24  RGB, three bytes a pixel (red, green, blue)
 *   32  CMYK, four bytes a pixel (cyan, magenta, yellow, black; 0 no ink)
 *   16, 48, 64
 *       gray, RGB, CMYK with two bytes a sample, big-endian, 0 to 65535;
 *       written with 12 bits a sample at level 2 and 3 (rounded to the
 *       nearest of 4096 levels), 8 at level 1
 *
 * The file is an EPS file with the DSC comments a page layout program reads
 * (%%BoundingBox, %%HiResBoundingBox, %%LanguageLevel, %%Creator,
 * %%EndComments, %%EOF), painting the image once with `image` (`colorimage`
 * for colour at level 1). Level 1: the samples as hexadecimal text, read by
 * readhexstring. Levels 2 and 3: ASCII85 text, under RunLengthDecode,
 * FlateDecode (level 3 only) or DCTDecode when asked for.
 *
 * Results: those of the EPS filter's fltSave (RESULT_BAD_BITS for a depth not
 * listed, before any host function is called), RESULT_BAD_FORMAT (-9) for
 * options that do not go together (compression beyond the level, DCT of
 * 1-bit samples, a resolution of 0 or less) or a ConvertedImage whose size is
 * not the bitmap's, and RESULT_FILTER_UNAVAILABLE for DCT in a build without
 * libjpeg. A host's result is passed on unchanged. A failed save leaves what
 * it wrote, as the EPS filter's does; the host removes it.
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
 * bands or tiles, or of its rows split at transparent pixels, is one
 * raster, as fltLoad delivers it: when its pieces do not all come (split
 * rows: in order), the raster is its first piece, and the pieces that came
 * after it are part of it still (they are no rasters of their own). */

/* PsrRaster.space */
enum { PSR_SPACE_GRAY = 1, PSR_SPACE_RGB = 3, PSR_SPACE_CMYK = 4, PSR_SPACE_INDEXED = 0x100 };

/* PsrRaster.flags */
enum {
    PSR_RASTER_SAMPLES_ENCODED = PSR_INFO_SAMPLES_ENCODED, /* as psrInfo tells it */
    PSR_RASTER_MASK = 2,                                   /* painted by imagemask: a stencil in the current colour */
    PSR_RASTER_MASKED = 4                                  /* an image with a mask of its own (ImageType 3) */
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

/* ---- the writer ---------------------------------------------------------- */

enum {
    PSR_COMPRESS_NONE = 0,
    PSR_COMPRESS_RLE = 1,   /* RunLengthDecode, level 2 and 3 */
    PSR_COMPRESS_FLATE = 2, /* FlateDecode, level 3 */
    PSR_COMPRESS_DCT = 3    /* DCTDecode (lossy), level 2 and 3; not for 1 bit */
};

typedef struct PsrSaveOptions {
    /* 1, 2 or 3; 0: the lowest the compression needs (none 1, RLE and DCT 2,
     * Flate 3). */
    int32_t level;
    int32_t compression; /* PSR_COMPRESS_... */
    int32_t quality;     /* DCT: 1 to 100; 0: 90 */
    int32_t flateLevel;  /* zlib's 1 to 9; 0: 6 */
    /* Pixels an inch across and down; 0 for both: 57.6, the EPS filter's
     * 1.25 points a pixel. The %%BoundingBox is the picture's size in points
     * rounded up, the %%HiResBoundingBox the size itself. */
    double xDpi, yDpi;
    /* The %%Creator text (null: "VFPSR11N.DLL"); at most 200 bytes of it are
     * written, line ends as blanks. */
    const char *creator;
} PsrSaveOptions;

/* fltSave with options; null options are fltSave's: level 1, no
 * compression, 1.25 points a pixel. Exported by name. */
typedef int32_t(VX_CALL *PsrSaveFn)(SaveRequest *request, const PsrSaveOptions *options);
VX_EXPORT int32_t VX_CALL psrSave(SaveRequest *request, const PsrSaveOptions *options);

#ifdef __cplusplus
}
#endif

#endif
