// image.h - what the interpreter tells its owner about the rasters a program
// paints, and how the owner pulls their samples.
//
// When a program runs image, colorimage or imagemask, the interpreter
// describes the raster (PsImageInfo) to the client given at open and calls
// its `image` function. Inside that call, and only there, the client may
// pull the sample rows with PsImageReadRow, which reads the data sources
// through the interpreter: a procedure is run as many times as the bytes
// need, a string is read again from its start, the current file is read
// where the program stands. Rows the client leaves unread are read and
// dropped when it returns, so that the program goes on behind its data.
//
// What the client returns: PS_IMAGE_CONTINUE, and the program goes on;
// PS_IMAGE_STOP, and the run ends there with PS_IMAGE_STOP (a positive
// result, not an error); or a negative code, which ends the run with it.
// Neither ending can be caught by the program's stopped.
//
// A run that ends with no raster painted in any run of the interpreter, and
// has a client, returns PS_E_NO_RASTER instead of PS_OK.
#ifndef PSCRIPT_IMAGE_H
#define PSCRIPT_IMAGE_H

#include <stdint.h>

#include "pscript.h"

enum { PS_IMAGE_CONTINUE = 0, PS_IMAGE_STOP = 1 };

// Which operator painted it.
enum { PS_IMAGE_GRAY_OR_SPACE = 0, PS_IMAGE_COLOR = 1, PS_IMAGE_MASK = 2 };

// The colour space the samples are in.
enum { PS_CS_GRAY = 1, PS_CS_RGB = 3, PS_CS_CMYK = 4, PS_CS_INDEXED = 0x100 };

struct PsImageInfo {
    int32_t op;          // PS_IMAGE_GRAY_OR_SPACE (image), _COLOR, _MASK
    uint32_t width;      // samples per row
    uint32_t height;     // rows
    uint32_t components; // per sample: 1 (masks, gray, Indexed), 3 or 4
    uint32_t bits;       // per component: 1, 2, 4, 8, 12 or 16 (16: not Indexed)
    int32_t space;       // PS_CS_*; masks: PS_CS_GRAY
    // Indexed: the base space (PS_CS_GRAY, _RGB or _CMYK), hival + 1
    // entries, and each entry's components as bytes 0..255, in order.
    int32_t baseSpace;
    uint32_t paletteEntries;
    uint8_t palette[256 * 4];
    // Decode: two numbers per component (masks: [0 1] or [1 0]), as the
    // program gave them or their defaults.
    uint32_t decodeCount;
    double decode[8];
    // The image matrix (user space to the unit square of samples... as the
    // program gave it: [a b c d tx ty]) and the CTM when the image ran.
    double imageMatrix[6];
    double ctm[6];
    // imagemask: 1 when samples of 1 paint (Decode [1 0], or polarity
    // true), 0 when samples of 0 paint. Others: 0.
    int32_t maskPaintsOnes;
    // Data sources: 1, or components (colorimage or MultipleDataSources
    // true), each giving one component's samples.
    uint32_t sources;
    int32_t interpolate;
    // Bytes of one row: of all components interleaved, or of one plane
    // when there are several sources (a row then comes as `sources`
    // planes, one after the other, each planeBytes long).
    uint32_t planeBytes;
    uint32_t rowBytes;
    // The decode filters the first source reads through, innermost first,
    // joined by '+' ("ASCII85+Flate"): a file's, or those a data procedure
    // makes or names (a filter file it reads); else empty.
    char filters[64];
    // A masked image (ImageType 3, its mask from a source of its own, of
    // the image's width and height): the bytes of a mask row, 1 bit a
    // sample, else 0; maskHidesOnes: 1 when mask samples of 1 leave the
    // page unpainted (Decode [0 1], the default), 0 when samples of 0 do.
    uint32_t maskBytes;
    int32_t maskHidesOnes;
    // 1 when that chain holds a filter this build lacks (DCTDecode in a
    // build without libjpeg): the rows cannot be read.
    int32_t unavailable;
    // The page it is painted on: 1, and one more after each showpage or
    // copypage that ran before it.
    uint32_t page;
};

struct PsImageReader;

struct PsImageClient {
    void *user;
    int (*image)(void *user, const PsImageInfo *info, PsImageReader *reader);
};

// The next row into out (info->rowBytes bytes): 1 with it, 0 when the data
// ended before this row (a source gave an empty string or its file ended:
// out is then zero-filled), or a negative code: an error in a data
// procedure, the budget, or PS_E_RANGECHECK past the last row.
int PsImageReadRow(PsImageReader *reader, uint8_t *out);
// A masked image: the mask row of the row PsImageReadRow last gave
// (info->maskBytes bytes; zeros where the mask's data ended), else null.
const uint8_t *PsImageMaskRow(const PsImageReader *reader);

// The first raster painted in this interpreter's runs: 1 and a copy in
// *out, or 0 when none has been painted.
int PsFirstImage(const PsState *ps, PsImageInfo *out);
// How many rasters the interpreter's runs have painted.
uint32_t PsImageCount(const PsState *ps);

#endif
