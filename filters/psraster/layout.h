// How a raster that a PostScript program paints becomes the toolkit's
// bitmap: the depth and palette it is delivered in, the orientation the page
// gives it, and the conversion of its samples, one row at a time.
#ifndef PSRASTER_LAYOUT_H
#define PSRASTER_LAYOUT_H

#include <stdint.h>

#include "pscript/image.h"

// Samples of the greatest depth converted through a table (12 bits) have
// this many values; 16-bit samples are converted one by one.
enum { PSR_SAMPLE_VALUES = 4096 };

struct PsrLayout {
    // The raster in sample order, as the program declared it.
    uint32_t sampleWidth, sampleHeight;
    // The bitmap as delivered: the page's view of the raster.
    uint32_t width, height;
    int32_t bitsPerPixel; // 1, 8, 24 or 32
    // Where output pixel (X, Y), Y counted from the top of the page, takes
    // its sample (u, v): not turned, u = X and v = Y; turned (by 90 or 270
    // degrees), u = Y and v = X; then mirrored where the flag says so
    // (u = sampleWidth - 1 - u, v = sampleHeight - 1 - v).
    int32_t turned;
    int32_t flipU, flipV;
    // The page neither turns the raster by a multiple of 90 degrees nor
    // mirrors it only: delivered in sample order, first sample row on top.
    int32_t sampleOrder;
};

// The delivery of a raster described by info, from its image matrix and the
// CTM at the time it was painted.
void PsrPlan(const PsImageInfo *info, PsrLayout *out);

// The palette that goes with the layout: entries of blue, green, red, 0 in
// table (room for 256), and their count (0 for 24 and 32 bits).
int32_t PsrPalette(const PsImageInfo *info, const PsrLayout *layout, uint8_t *table);

// What each component's sample value becomes: an 8-bit level (gray, RGB,
// CMYK), a palette index (Indexed) or a bit (1 bit per pixel: 0 black, 1
// white), with the Decode array applied.
struct PsrConvert {
    uint8_t level[4][PSR_SAMPLE_VALUES];
    // 8-bit samples, interleaved, of as many components as the depth has
    // (gray, RGB, CMYK), that stay as they are (the default Decode): rows
    // are copied rather than looked up.
    int32_t same;
    // 16-bit components, converted one by one: d0 + value * step.
    double d0[4], step[4];
};
void PsrMakeConvert(const PsImageInfo *info, const PsrLayout *layout, PsrConvert *out);

// One row of samples as PsImageReadRow gives it (planes one after the other
// when there are several sources) into sampleWidth pixels of the layout's
// depth, mirrored in u when mirror is set; the padding bits of a 1-bit row
// are cleared.
void PsrConvertRow(const PsImageInfo *info, const PsrLayout *layout, const PsrConvert *convert, const uint8_t *samples,
                   int32_t mirror, uint8_t *out);

// Bytes of a row of width pixels at the depth, unpadded.
uint32_t PsrRowBytes(uint32_t width, int32_t bitsPerPixel);

// Rows of 1 bit a pixel, the first pixel in the high bit, a byte at a time:
// out's pixel x is in's pixel width - 1 - x, and the padding bits of out's
// last byte are cleared (in and out do not overlap).
void PsrMirrorBits(const uint8_t *in, uint32_t width, uint8_t *out);
// Pixels at..at + count - 1 of row become src's first count pixels; the
// rest of row stays as it is.
void PsrCopyBits(uint8_t *row, uint32_t at, const uint8_t *src, uint32_t count);
// The byte with its bits in the opposite order.
uint8_t PsrReversedByte(uint8_t byte);

#endif
