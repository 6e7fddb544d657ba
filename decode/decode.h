// The PostScript decode filters: ASCIIHexDecode, ASCII85Decode,
// RunLengthDecode, LZWDecode, FlateDecode, DCTDecode, CCITTFaxDecode and
// SubFileDecode, each a byte stream read by pulling over another byte stream,
// so that filters chain over a file as PostScript's `filter` chains them.
//
// Plain functions over plain records: no exceptions, every failure a returned
// code, and every block of memory the filters themselves hold comes from the
// allocator the opener supplies. DCTDecode is the one exception: libjpeg
// allocates its own working memory, which max_memory_to_use and the frame
// bound below keep bounded (see DecodeParams::jpegMemory).
//
// Hostile data is the normal case: corrupt data ends with a negative code,
// never a crash; every call either consumes input or produces output, so no
// filter loops on its own; each filter's memory is bounded as stated at
// DecodeOpen. A stream that decodes without end (a Flate bomb) is the
// caller's to stop: it counts the bytes it reads.
#ifndef DECODE_DECODE_H
#define DECODE_DECODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results. Every function returns 0 (or a count) for success and one of these
// for failure; a code a source returns is passed on unchanged.
enum {
    DECODE_OK = 0,
    DECODE_ERR_ARGUMENT = -1,    // a null pointer, a read of n <= 0, an unknown kind
    DECODE_ERR_PARAMS = -2,      // a parameter out of its range (Predictor 3, Columns 0, ...)
    DECODE_ERR_MEMORY = -3,      // the allocator returned null
    DECODE_ERR_DATA = -4,        // the encoded data is corrupt
    DECODE_ERR_TRUNCATED = -5,   // the source ended inside an encoded unit
    DECODE_ERR_LIMIT = -6,       // the data asks for more than the opener's bounds allow
    DECODE_ERR_UNAVAILABLE = -7, // this build has no library for the filter
    DECODE_ERR_SOURCE = -8       // the source broke its contract (returned more than asked)
};

// A byte stream read by pulling: up to `n` bytes into `out`; returns the count
// (1..n), 0 at the end of the data, or a negative code.
typedef int32_t (*DecodeReadFn)(void *context, uint8_t *out, int32_t n);
// Takes back the last `n` bytes read from the stream, so that the next read
// returns them again; 0 or a negative code. Filters read their source in
// blocks of at most DECODE_READ_BLOCK bytes and, at their end-of-data mark,
// give back what they read past it (once, at most DECODE_UNREAD_MAX bytes),
// so that a program's text after the data stays in its file. The bytes are
// the tail of the last read, except that CCITTFaxDecode, which looks up to 13
// bits ahead, may give back up to 2 bytes of the read before it as well.
typedef int32_t (*DecodeUnreadFn)(void *context, const uint8_t *bytes, int32_t n);

// The most bytes a filter gives back at its end (in one unread), and the
// largest block a filter asks its source for, a little less.
#define DECODE_UNREAD_MAX 4096
#define DECODE_READ_BLOCK (DECODE_UNREAD_MAX - 16)

typedef struct DecodeStream {
    DecodeReadFn read;
    void *context;
    DecodeUnreadFn unread; // may be null: bytes read past the end are then dropped
} DecodeStream;

// Memory for a filter's state and buffers; null from alloc is a failure the
// filter reports (DECODE_ERR_MEMORY). charge, which may be null, is told of
// the work a filter does that makes no output, in bytes of input passed
// over: CCITTFaxDecode's search for a line end after a damaged row, and
// its skipping of fill, which hostile data can make as long as the data
// (it is told in steps of DECODE_CHARGE_STEP bytes). A negative value from
// it ends the filter with DECODE_ERR_LIMIT.
typedef struct DecodeAllocator {
    void *(*alloc)(void *context, uint32_t size);
    void (*release)(void *context, void *block);
    void *context;
    int32_t (*charge)(void *context, uint32_t bytes);
} DecodeAllocator;
#define DECODE_CHARGE_STEP 256

typedef enum DecodeKind {
    DECODE_ASCII_HEX,
    DECODE_ASCII85,
    DECODE_RUN_LENGTH,
    DECODE_LZW,
    DECODE_FLATE,
    DECODE_DCT,
    DECODE_CCITT_FAX,
    DECODE_SUBFILE
} DecodeKind;

// The entries of a filter's parameter dictionary that matter, taken from it by
// the interpreter; DecodeParamsDefault gives the language's defaults for a
// kind (Columns is 1 for LZW and Flate but 1728 for CCITTFax). Booleans are 0
// or 1.
typedef struct DecodeParams {
    // LZWDecode and FlateDecode
    int32_t predictor;        // 1 none, 2 TIFF, 10-15 PNG (the row's tag byte chooses)
    int32_t colors;           // 1..DECODE_MAX_COLORS
    int32_t bitsPerComponent; // 1, 2, 4, 8 or 16
    int32_t columns;          // predictor: samples a row; CCITTFax: pixels a row
    int32_t earlyChange;      // LZW: 1 (default) widens codes one code early, 0 does not
    // CCITTFaxDecode
    int32_t k;                      // < 0 Group 4, 0 Group 3 1-D, > 0 Group 3 mixed 1-D/2-D
    int32_t encodedByteAlign;       // rows (K >= 0: EOLs / 1-D rows) begin on a byte boundary
    int32_t endOfLine;              // EOLs are required before every row
    int32_t endOfBlock;             // the data ends with an EOFB or RTC mark (default 1)
    int32_t blackIs1;               // 1 bits are black (default 0: 0 is black)
    int32_t rows;                   // rows to decode, 0 for as many as the data has
    int32_t damagedRowsBeforeError; // damaged rows tolerated before an error (each is
                                    // replaced by the row above it)
    // DCTDecode
    int32_t colorTransform; // -1 as libjpeg reads the markers, 0 none, 1 YCC to RGB (YCCK to CMYK)
    // SubFileDecode
    int32_t eodCount;         // occurrences of eodString passed on before the end (or
                              // bytes, when eodString is empty; 0 and empty: all)
    const uint8_t *eodString; // copied at open; may be null when eodLength is 0
    int32_t eodLength;        // 0..DECODE_MAX_EOD_STRING
    // Bounds the opener sets, which hostile data cannot exceed:
    int32_t maxColumns;      // CCITTFax Columns, predictor Columns, DCT frame width
    int64_t maxFrameSamples; // DCT: width x height x components of a frame it accepts
    int32_t jpegMemory;      // DCT: libjpeg's coefficient buffer (and max_memory_to_use), in bytes
} DecodeParams;

#define DECODE_MAX_COLORS 32
#define DECODE_MAX_EOD_STRING 65535

typedef struct DecodeFilter DecodeFilter;

// Fills *params with the defaults of `kind` (and the default bounds: 65536
// columns, 2^28 frame samples, 64 MiB for libjpeg).
void DecodeParamsDefault(DecodeKind kind, DecodeParams *params);

// Opens a filter over `source` (params null: the defaults); the filter's own
// stream is written to *out, and reading it decodes. The filter reads nothing
// until its stream is first read. Memory held: DECODE_UNREAD_MAX bytes each
// for the input and the taken-back bytes, the filter's record (under 2 KiB,
// libjpeg's decompressor record included), and:
//   ASCIIHex, ASCII85, RunLength: nothing more.
//   SubFileDecode: a copy of EODString.
//   LZWDecode: a 4096-entry table (each string's first 8 bytes and its link)
//     and a string of up to 4096 bytes, 52 KiB.
//   FlateDecode: zlib's inflate state and its window, under 48 KiB.
//   Predictor > 1: a stage of its own over the decoder (its record and
//     buffers as above) and two rows of Colors x BitsPerComponent x Columns
//     bits, Columns <= maxColumns.
//   CCITTFaxDecode: two rows of changes (8 x (Columns + 4) bytes) and a row
//     of pixels (Columns / 8 bytes), Columns <= maxColumns.
//   DCTDecode: one row of samples from the allocator; libjpeg's own memory:
//     the coefficient buffer of a file of several scans (progressive), 128
//     bytes a block, refused above jpegMemory, the rest in proportion to the
//     frame's width; frames above maxFrameSamples or wider than maxColumns
//     and files of more than 100 scans are refused (DECODE_ERR_LIMIT).
// Returns DECODE_OK, or a code with *filter and *out left null.
int32_t DecodeOpen(DecodeKind kind, const DecodeParams *params, DecodeStream source, const DecodeAllocator *memory,
                   DecodeFilter **filter, DecodeStream *out);

// Releases everything the filter holds (null is ignored). The source is not
// closed: it belongs to the caller.
void DecodeClose(DecodeFilter *filter);

// Whether this build has the filter (DCTDecode needs libjpeg, which a build
// with EPSF_DCT=OFF lacks).
int32_t DecodeAvailable(DecodeKind kind);

// What a DCTDecode filter found in the frame header, once its stream has been
// read (DECODE_ERR_ARGUMENT before, or for another kind). libjpeg's output is
// delivered as it stands, interleaved components row by row: an Adobe CMYK
// JPEG's samples, which such files hold inverted, are not inverted back (as
// PostScript's DCTDecode does not; the image's Decode array undoes it), and
// adobeInverted says so the caller can tell.
typedef struct DecodeDctInfo {
    int32_t width, height, components;
    int32_t adobeMarker;    // an APP14 Adobe marker was present
    int32_t adobeTransform; // its transform code (0 none, 1 YCbCr, 2 YCCK)
    int32_t adobeInverted;  // 4 components behind an Adobe marker: CMYK stored inverted
} DecodeDctInfo;
int32_t DecodeGetDctInfo(DecodeFilter *filter, DecodeDctInfo *info);

// The run of hexadecimal digits (either case) at the start of `in` (`avail`
// bytes), two to a byte, into `out` (room for `room` bytes), up to the first
// byte that is not a digit, the last whole pair, or the room: the digits
// consumed, an even count (half as many bytes are stored). ASCIIHexDecode and
// the interpreter's readhexstring decode their long runs of digits with it,
// the bytes between the runs on their own.
uint32_t DecodeHexDigits(const uint8_t *in, uint32_t avail, uint8_t *out, uint32_t room);

#ifdef __cplusplus
}

// The value of each byte as a hexadecimal digit (either case), -1 for a byte
// that is not one: ASCIIHexDecode's table, and readhexstring's.
struct DecodeHexTable {
    int8_t v[256];
    constexpr DecodeHexTable() : v()
    {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        for (int i = 0; i < 10; ++i) v['0' + i] = int8_t(i);
        for (int i = 0; i < 6; ++i) {
            v['a' + i] = int8_t(10 + i);
            v['A' + i] = int8_t(10 + i);
        }
    }
};
inline constexpr DecodeHexTable kDecodeHex;
#endif

#endif
