// What the filters share: the record every filter begins with, its input
// buffer over the source, and memory from the opener's allocator.
#ifndef DECODE_INTERNAL_H
#define DECODE_INTERNAL_H

#include "decode/decode.h"

#include <stddef.h>

struct DecodeFilter {
    DecodeKind kind;
    DecodeAllocator memory;
    DecodeStream source;
    // 0 while decoding, 1 once the end has been delivered, or a code that
    // every later read returns again.
    int32_t status;
    // Decodes up to n (> 0) bytes: the count, 0 at the end, or a code. Each
    // call either consumes input or produces output.
    int32_t (*produce)(DecodeFilter *filter, uint8_t *out, int32_t n);
    // Releases what the kind holds beyond this record (may be null).
    void (*destroy)(DecodeFilter *filter);
    // Input from the source.
    uint8_t *in;
    int32_t inPos, inLen;
    int32_t sourceEnded;
    // Bytes the consumer gave back, read again before anything new.
    uint8_t *back;
    int32_t backPos, backLen;
    // A stage this filter reads from and owns (the predictor's decoder).
    DecodeFilter *inner;
    DecodeStream innerStream;
};

void *DecodeMemAlloc(DecodeFilter *filter, size_t size);
void DecodeMemRelease(DecodeFilter *filter, void *block);

// Creates the common record at the head of a block of `size` bytes (zeroed),
// with its input and taken-back buffers; null if memory fails.
DecodeFilter *DecodeNewFilter(DecodeKind kind, size_t size, DecodeStream source, const DecodeAllocator *memory);
// The stream that reads `filter`.
DecodeStream DecodeStreamOf(DecodeFilter *filter);

// Refills the empty input from the source: the count, 0 at the end of the
// source, or a code.
int32_t DecodeRefill(DecodeFilter *filter);
// Bytes waiting in the input, refilled from the source when none: the count,
// 0 at the end of the source, or a code.
inline int32_t DecodeFill(DecodeFilter *filter)
{
    if (filter->inPos < filter->inLen) return filter->inLen - filter->inPos;
    return DecodeRefill(filter);
}
// Gives the unread input back to the source (at the end-of-data mark): 0 or
// the source's code.
int32_t DecodeGiveBack(DecodeFilter *filter);

// The openers of each kind: they set produce and destroy on a record they
// make with DecodeNewFilter and return it in *filter.
int32_t DecodeOpenAsciiHex(const DecodeParams *, DecodeStream, const DecodeAllocator *, DecodeFilter **);
int32_t DecodeOpenAscii85(const DecodeParams *, DecodeStream, const DecodeAllocator *, DecodeFilter **);
int32_t DecodeOpenRunLength(const DecodeParams *, DecodeStream, const DecodeAllocator *, DecodeFilter **);
int32_t DecodeOpenLzw(const DecodeParams *, DecodeStream, const DecodeAllocator *, DecodeFilter **);
int32_t DecodeOpenFlate(const DecodeParams *, DecodeStream, const DecodeAllocator *, DecodeFilter **);
int32_t DecodeOpenDct(const DecodeParams *, DecodeStream, const DecodeAllocator *, DecodeFilter **);
int32_t DecodeOpenCcitt(const DecodeParams *, DecodeStream, const DecodeAllocator *, DecodeFilter **);
int32_t DecodeOpenSubFile(const DecodeParams *, DecodeStream, const DecodeAllocator *, DecodeFilter **);
// The predictor stage over an LZW or Flate decoder, which it then owns.
int32_t DecodeOpenPredictor(const DecodeParams *, DecodeFilter *decoder, const DecodeAllocator *, DecodeFilter **);
int32_t DecodeDctAvailable(void);

#endif
