// The PostScript encode filters a writer needs: ASCIIHexEncode,
// ASCII85Encode, RunLengthEncode, FlateEncode (zlib) and DCTEncode
// (libjpeg), each a byte stream written by pushing into another, so that they
// chain as PostScript's encode filters chain: the bytes pushed into the first
// come out of the last as its encoding of them.
//
// Plain functions over plain records, as decode.h: no exceptions, every
// failure a returned code (decode.h's DECODE_ERR_*), every block the filters
// hold from the opener's allocator (but libjpeg's and zlib's own state, which
// they take through it too: zlib's through the allocator, libjpeg's through
// its own, a few hundred KiB for a row of a few thousand pixels).
#ifndef DECODE_ENCODE_H
#define DECODE_ENCODE_H

#include <stdint.h>

#include "decode/decode.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where a filter's output goes: all n bytes, or a negative code.
typedef int32_t (*EncodeWriteFn)(void *context, const uint8_t *bytes, int32_t n);
typedef struct EncodeSink {
    EncodeWriteFn write;
    void *context;
} EncodeSink;

typedef enum EncodeKind { ENCODE_ASCII_HEX, ENCODE_ASCII85, ENCODE_RUN_LENGTH, ENCODE_FLATE, ENCODE_DCT } EncodeKind;

typedef struct EncodeParams {
    // ASCIIHex and ASCII85: characters a line, each line ended by CR LF (0:
    // one line). Hex ends with '>', ASCII85 with "~>", each on the last line.
    int32_t lineLength;
    // ASCIIHex: 0 leaves the '>' out (for readhexstring, which reads none).
    int32_t endMark;
    // RunLength: bytes a record (1..128); each run of repeated bytes and each
    // literal stays within one. FlateEncode: zlib's level 0..9 (-1 default).
    int32_t recordLength;
    int32_t flateLevel;
    // DCT: the frame, its components (1 gray, 3 RGB as YCbCr, 4 CMYK, stored
    // as is with an Adobe marker, no transform), and the quality (1..100).
    // The bytes pushed are rows of width x components samples.
    int32_t width, height, components, quality;
} EncodeParams;

// The defaults of a kind: 64 characters a line, the end mark, 128 bytes a record, zlib's
// level 6, quality 90.
void EncodeParamsDefault(EncodeKind kind, EncodeParams *params);

typedef struct EncodeFilter EncodeFilter;

// Opens a filter that writes its encoding into `out`; *in is the stream to
// push into it. Memory held: ASCIIHex, ASCII85, RunLength a few hundred
// bytes; Flate zlib's deflate state (about 256 KiB at level 6) and a 16 KiB
// output block; DCT one row of samples, libjpeg's compressor and a 16 KiB
// output block. Returns DECODE_OK, or a code with *filter null.
int32_t EncodeOpen(EncodeKind kind, const EncodeParams *params, EncodeSink out, const DecodeAllocator *memory,
                   EncodeFilter **filter, EncodeSink *in);

// Ends the encoding: writes what the filter holds and its end-of-data mark
// (ASCIIHex '>', ASCII85 "~>", RunLength 128, the end of the zlib stream or
// of the JPEG) into `out`. 0 or a code. DCT: DECODE_ERR_ARGUMENT when fewer
// rows than its height were pushed.
int32_t EncodeFinish(EncodeFilter *filter);

// Releases what the filter holds (null is ignored); `out` is the caller's.
void EncodeClose(EncodeFilter *filter);

// Whether this build has the filter (DCT needs libjpeg).
int32_t EncodeAvailable(EncodeKind kind);

#ifdef __cplusplus
}
#endif

#endif
