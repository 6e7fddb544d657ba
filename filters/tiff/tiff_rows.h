// The TIFF filter's reading of a TIFF, shared by the filter (VFTIF11N.DLL)
// and by epsf's TIFF input: the file through a kernel handle, what the image
// is, and its rows pulled one at a time, top first, in the toolkit's layouts
// (see tiff_filter.cpp). Both take the same files and give the same rows.
#ifndef SIBLINGS_TIFF_TIFF_ROWS_H
#define SIBLINGS_TIFF_TIFF_ROWS_H

#include <tiffio.h>

#include <cstdint>
#include <memory>

namespace tiff_rows {

// Largest buffer the filter or libtiff may take in one piece. A hostile
// header (a width of 2^31, a strip of a billion rows) is refused rather than
// allocated.
constexpr uint64_t kMaxBuffer = uint64_t(256) << 20;

// The kernel handle libtiff reads through; it stays the caller's.
struct Client {
    int32_t handle;
};

// Opens a TIFF over an already open kernel handle, from its start; libtiff's
// messages are dropped. Null when libtiff does not take the file.
TIFF *OpenTiff(Client *client);

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};

enum class Kind {
    Gray,    // min-is-black or min-is-white, 1/2/4/8/16 bits, first sample used
    Palette, // 1/2/4/8-bit indices into the colour map
    Rgb,     // 8 or 16 bits per sample, extra samples (alpha) dropped
    General  // anything else libtiff's RGBA interface reads: CMYK, YCbCr, Lab,
             // separate planes, other orientations; delivered as 24-bit
};

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = 1;
    Kind kind = Kind::Gray;
    int32_t outBpp = 0;
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0, rowsPerStrip = 0;
};

// Reads the first directory's layout. False: not an image this filter can
// deliver (the caller treats it as not recognised / bad format).
bool Analyze(TIFF *tif, Layout &l);

// Bytes of one delivered row.
inline uint64_t OutRowBytes(uint32_t width, int32_t bpp) { return (uint64_t(width) * uint64_t(bpp) + 7) / 8; }

// The palette delivered with a gray or palette image: entries of blue,
// green, red, 0. Returns the entry count (2, 16 or 256).
int32_t MakePalette(TIFF *tif, const Layout &l, uint8_t table[256 * 4]);

// The delivered rows of an analysed image, pulled in order from the top.
class RowReader {
public:
    RowReader(TIFF *tif, const Layout &l);
    ~RowReader();
    RowReader(const RowReader &) = delete;
    RowReader &operator=(const RowReader &) = delete;

    // Before the first row: RESULT_OK, or RESULT_NO_MEMORY for sizes beyond
    // the buffer limit, RESULT_BAD_FORMAT for an image libtiff's RGBA reader
    // will not begin.
    int32_t Start();
    // Row y (asked in order from 0): OutRowBytes(width, outBpp) bytes, valid
    // until the next call; null for a decoding failure.
    const uint8_t *Next(uint32_t y);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tiff_rows

#endif
