// The hexadecimal raster loader, the format-16 branch of fltLoad, and its
// sample scanner, shared with its tests and benchmarks.
#ifndef EPS_READ_RASTER_H
#define EPS_READ_RASTER_H

#include <stdint.h>

#include "vxfilter.h"

// Format-16 branch of fltLoad; info is what the host's identify call found.
int32_t LoadHexRaster(LoadRequest *request, ImageInfo *info);

// A stream of hexadecimal sample text read through the kernel in blocks.
struct HexSource {
    int32_t handle;   // kernel handle the blocks come from
    uint8_t *buffer;  // the read buffer, capacity bytes
    int32_t capacity; // bytes asked of each kernRead
    int32_t position; // next byte to scan
    int32_t end;      // bytes the last kernRead delivered
    int32_t ended;    // nonzero once a read delivered nothing: no more reads
};

// Starts a source on an open handle with an empty buffer; the first block is
// read when the first digit is wanted.
void HexSourceInit(HexSource *source, int32_t handle, uint8_t *buffer, int32_t capacity);

// Decodes count bytes (2 x count hexadecimal digits) into row. Returns 1 when
// the row is complete, 0 when the data ended first (the row's bytes are then
// partly written and must not be used).
int32_t DecodeHexRow(HexSource *source, uint8_t *row, int32_t count);

#endif
