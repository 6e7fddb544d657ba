// The hexadecimal raster loader: the format-16 branch of fltLoad. It opens
// its own handle on the file, runs the image statement analysis over it
// through IdentifyFile (which leaves the handle at the first sample), prepares the
// host's bitmap and gray palette, and decodes the hexadecimal samples one row
// at a time into the host's row callback.
#include "filters/eps/read/raster.h"

#include "filters/common/filter_side.h"
#include "filters/eps/read/analyze.h"
#include "filters/eps/read/identify.h"
#include "vxkernel.h"

namespace {

using filter_side::KernelBlock;
using filter_side::KernelFile;
using filter_side::kPaletteEntries;

// Open flags and permission for reading a file: binary, read-only.
const int32_t READ_FLAGS = KERN_O_BINARY;
const int32_t READ_PERMISSION = KERN_PERM_READ;

// A host that asks for a read buffer of 0 bytes has not chosen a size; a
// buffer of no bytes could never deliver a digit, so this size stands in.
const int32_t DEFAULT_READ_BUFFER_SIZE = 4096;

// Digit values as PostScript's readhexstring takes them: 0-9, A-F and a-f are
// digits of their value; every other byte (white space, tabs, form feeds,
// NULs, stray text) is skipped. SKIP has bit 4 set, so a pair of table values
// is a pair of digits exactly when their or is below 16.
const uint8_t SKIP = 0x10;

struct DigitTable {
    uint8_t value[256];
    constexpr DigitTable() : value()
    {
        for (int i = 0; i < 256; ++i) value[i] = SKIP;
        for (int i = 0; i < 10; ++i) value['0' + i] = uint8_t(i);
        for (int i = 0; i < 6; ++i) {
            value['A' + i] = uint8_t(10 + i);
            value['a' + i] = uint8_t(10 + i);
        }
    }
};
constexpr DigitTable DIGITS;

// Reads the next block. Returns 0 once the data has ended: a read that
// delivers 0 bytes or fails ends it for good, and no further read is made.
int32_t Refill(HexSource *s)
{
    s->position = 0;
    s->end = 0;
    if (s->ended) return 0;
    int32_t n = kernRead(s->handle, s->buffer, s->capacity);
    if (n <= 0) {
        s->ended = 1;
        return 0;
    }
    // A short read is decoded as it stands; only the bytes delivered count.
    s->end = n < s->capacity ? n : s->capacity;
    return 1;
}

// Bytes of one decoded row for a depth, or -1 for a depth the loader does not
// read. Computed in 64 bits from a width that may be anything.
int64_t RowBytesFor(int32_t bitsPerPixel, int64_t w)
{
    switch (bitsPerPixel) {
    case 1: return (w + 7) / 8;
    case 4: return (w + 1) / 2;
    case 8: return w;
    case 24: return 3 * w;
    case 32: return 4 * w;
    default: return -1;
    }
}

} // namespace

void HexSourceInit(HexSource *source, int32_t handle, uint8_t *buffer, int32_t capacity)
{
    source->handle = handle;
    source->buffer = buffer;
    source->capacity = capacity;
    source->position = 0;
    source->end = 0;
    source->ended = 0;
}

int32_t DecodeHexRow(HexSource *s, uint8_t *row, int32_t count)
{
    const uint8_t *table = DIGITS.value;
    uint8_t *out = row;
    uint8_t *const outEnd = row + count;
    uint32_t high = 0;
    int haveHigh = 0;
    while (out < outEnd) {
        if (s->position >= s->end && !Refill(s)) return 0;
        const uint8_t *p = s->buffer + s->position;
        const uint8_t *const e = s->buffer + s->end;
        while (p < e) {
            if (!haveHigh) {
                // The common case: runs of digits. Eight at a time make four
                // bytes, then pairs up to the next skipped byte.
                while (e - p >= 8 && outEnd - out >= 4) {
                    uint32_t a0 = table[p[0]], a1 = table[p[1]], a2 = table[p[2]], a3 = table[p[3]];
                    uint32_t a4 = table[p[4]], a5 = table[p[5]], a6 = table[p[6]], a7 = table[p[7]];
                    if ((a0 | a1 | a2 | a3 | a4 | a5 | a6 | a7) & SKIP) break;
                    out[0] = uint8_t(a0 << 4 | a1);
                    out[1] = uint8_t(a2 << 4 | a3);
                    out[2] = uint8_t(a4 << 4 | a5);
                    out[3] = uint8_t(a6 << 4 | a7);
                    out += 4;
                    p += 8;
                }
                while (e - p >= 2 && out < outEnd) {
                    uint32_t a = table[p[0]], b = table[p[1]];
                    if ((a | b) & SKIP) break;
                    *out++ = uint8_t(a << 4 | b);
                    p += 2;
                }
                if (out == outEnd || p == e) break;
            }
            // One byte at a time around anything that is skipped, and for a
            // pair split across blocks.
            uint32_t v = table[*p++];
            if (v & SKIP) continue;
            if (haveHigh) {
                *out++ = uint8_t(high | v);
                haveHigh = 0;
                if (out == outEnd) break;
            } else {
                high = v << 4;
                haveHigh = 1;
            }
        }
        s->position = int32_t(p - s->buffer);
    }
    return 1;
}

int32_t LoadHexRaster(LoadRequest *request, ImageInfo *info)
{
    BitmapRecord *bitmap = request->bitmap;
    uint8_t grayTable[kPaletteEntries * 4] = {};
    int32_t grayCount = 0;

    // The handle, and the buffers below, are given back on every way out.
    KernelFile file(kernOpen(request->fileName, READ_FLAGS, READ_PERMISSION));
    if (!file.open()) return RESULT_OPEN_FAILED;

    // The analysis over our own handle leaves it at the first sample. Without
    // a successful analysis of a PostScript raster, the handle stands
    // anywhere and the ImageInfo holds nothing trustworthy, so nothing is
    // decoded and the bitmap is left alone; a DOS EPS file is no PostScript
    // raster, and its preview is not even looked at. The same holds when the
    // operands came from an image statement that the reader could not finish
    // (one past the length limit, or cut by a lone CR): the handle then
    // stands inside the statement's text, and its letters a to f would be
    // taken for samples. A statement cut by the end of the data is no such
    // case: the file then ends before its first sample, as a raster cut
    // short does, once the bitmap is prepared.
    InfoRequest infoRequest = {};
    infoRequest.fileHandle = file.handle();
    infoRequest.info = info;
    int32_t place = PLACE_IN_TEXT;
    int32_t analysis = IdentifyFile(&infoRequest, nullptr, &place);
    if (analysis != RESULT_OK || info->format != FORMAT_PS_IMAGE) return analysis < 0 ? analysis : RESULT_BAD_FORMAT;
    if (place == PLACE_IN_TEXT) return RESULT_BAD_FORMAT;

    const int32_t bitsPerPixel = info->bitsPerPixel;
    switch (bitsPerPixel) {
    case 1:
        grayCount = 2;
        for (int i = 0; i < 3; ++i) grayTable[4 + i] = 255;
        break;
    case 4:
        grayCount = 16;
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) grayTable[4 * i + c] = uint8_t(16 * i);
        break;
    case 8:
        grayCount = 256;
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) grayTable[4 * i + c] = uint8_t(i);
        break;
    default: break;
    }

    int64_t rowBytes = RowBytesFor(bitsPerPixel, info->width);
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return RESULT_BAD_FORMAT;
    // A width from the file whose row has no size a 32-bit count can hold (a
    // negative width included) cannot be loaded.
    if (info->width < 0 || rowBytes > INT32_MAX) return RESULT_NO_MEMORY;

    // A 24- or 32-bit image has no palette; a count the host left for one
    // gets zeroed entries.
    filter_side::PrepareBitmap(bitmap, uint32_t(info->width), uint32_t(info->height), bitsPerPixel, grayTable,
                               grayCount);

    // The read buffer: readBufferSize bytes. 0 stands for the default size
    // (see DEFAULT_READ_BUFFER_SIZE); a size beyond the range of a read count
    // cannot be read into and fails like an allocation.
    uint32_t asked = request->readBufferSize;
    if (asked > uint32_t(INT32_MAX)) return RESULT_NO_MEMORY;
    const int32_t readBufferSize = asked == 0 ? DEFAULT_READ_BUFFER_SIZE : int32_t(asked);
    KernelBlock<> readBuffer;
    if (!readBuffer.Allocate(uint32_t(readBufferSize))) return RESULT_NO_MEMORY;

    // The row buffer: the larger width (the bitmap's as kernInitBitmap left
    // it, or the file's) times 4, plus 16. It holds any row of the file, since
    // a row takes at most 4 bytes per pixel of the file's width.
    int64_t widest = bitmap->width > info->width ? bitmap->width : info->width;
    int64_t rowBufferSize = widest * 4 + 16;
    KernelBlock<> rowBuffer;
    if (rowBufferSize > int64_t(UINT32_MAX) || !rowBuffer.Allocate(uint32_t(rowBufferSize))) return RESULT_NO_MEMORY;

    HexSource source;
    HexSourceInit(&source, file.handle(), readBuffer, readBufferSize);
    // The analysis met the end of the data: it is over for the samples too,
    // and no further read is made.
    if (place == PLACE_AT_END) source.ended = 1;
    const int32_t height = info->height;
    for (int32_t index = 0; index < height; ++index) {
        // Data that ends before the row is complete: the rows delivered stay
        // delivered, this one is not, and the load fails.
        if (!DecodeHexRow(&source, rowBuffer, int32_t(rowBytes))) return RESULT_READ_FAILED;
        int32_t answer = filter_side::DeliverRow(request, rowBuffer, uint32_t(index), uint32_t(height));
        if (answer != 1) return answer;
    }
    return RESULT_OK;
}
