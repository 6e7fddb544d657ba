// The predictors of LZWDecode and FlateDecode, a stage over the decoder:
// Predictor 2 (TIFF: each sample less the one Colors samples before it in its
// row) and 10..15 (PNG: each row led by a tag byte naming its filter, None,
// Sub, Up, Average or Paeth, whichever the opener's value).
#include "decode/internal.h"

#include <string.h>

namespace {

struct PredictorFilter {
    DecodeFilter base;
    int32_t png;
    int32_t colors, bits, columns;
    int32_t rowBytes;       // the row without a tag
    int32_t pixelBytes;     // bytes a pixel spans, at least 1 (PNG's left neighbour)
    uint8_t *row;           // the row being read (PNG: tag first)
    uint8_t *prior;         // the row above, decoded (zeros before the first)
    int32_t filled;         // bytes of `row` read
    int32_t outPos, outLen; // bytes of the decoded row delivered and ready
};

int Paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Decodes the first `length` bytes of a row of PNG data in place into prior.
int32_t UnfilterPng(PredictorFilter *p, int32_t length)
{
    uint8_t tag = p->row[0];
    const uint8_t *in = p->row + 1;
    uint8_t *cur = p->prior; // updated in place: prior[i] is the byte above until written
    int32_t bpp = p->pixelBytes;
    switch (tag) {
    case 0: memcpy(cur, in, (size_t)length); break;
    case 1:
        for (int32_t i = 0; i < length; i++) cur[i] = (uint8_t)(in[i] + (i >= bpp ? cur[i - bpp] : 0));
        break;
    case 2:
        for (int32_t i = 0; i < length; i++) cur[i] = (uint8_t)(in[i] + cur[i]);
        break;
    case 3:
        for (int32_t i = 0; i < length; i++)
            cur[i] = (uint8_t)(in[i] + (((i >= bpp ? cur[i - bpp] : 0) + cur[i]) >> 1));
        break;
    case 4: {
        // Paeth needs the byte above-left, which the in-place update overwrote:
        // keep the last bpp bytes of the row above aside.
        uint8_t above[2 * DECODE_MAX_COLORS];
        for (int32_t i = 0; i < length; i++) {
            int a = i >= bpp ? cur[i - bpp] : 0;
            int b = cur[i];
            int c = i >= bpp ? above[(i - bpp) % bpp] : 0;
            above[i % bpp] = (uint8_t)b;
            cur[i] = (uint8_t)(in[i] + Paeth(a, b, c));
        }
        break;
    }
    default: return DECODE_ERR_DATA;
    }
    return DECODE_OK;
}

// TIFF predictor 2 on the first `length` bytes of a row, in place.
void UnfilterTiff(PredictorFilter *p, uint8_t *row, int32_t length)
{
    int32_t colors = p->colors;
    if (p->bits == 8) {
        for (int32_t i = colors; i < length; i++) row[i] = (uint8_t)(row[i] + row[i - colors]);
        return;
    }
    if (p->bits == 16) {
        for (int32_t i = 2 * colors; i + 1 < length; i += 2) {
            uint32_t left = (uint32_t)row[i - 2 * colors] << 8 | row[i - 2 * colors + 1];
            uint32_t value = ((uint32_t)row[i] << 8 | row[i + 1]) + left;
            row[i] = (uint8_t)(value >> 8);
            row[i + 1] = (uint8_t)value;
        }
        return;
    }
    // 1, 2 or 4 bits: samples packed from the high bit.
    int32_t bits = p->bits;
    uint32_t mask = (1u << bits) - 1;
    int32_t samples = length * 8 / bits;
    if (samples > p->columns * colors) samples = p->columns * colors;
    for (int32_t s = colors; s < samples; s++) {
        int32_t at = s * bits, left = (s - colors) * bits;
        uint32_t a = (uint32_t)(row[left >> 3] >> (8 - bits - (left & 7))) & mask;
        int32_t shift = 8 - bits - (at & 7);
        uint32_t v = ((uint32_t)(row[at >> 3] >> shift) + a) & mask;
        row[at >> 3] = (uint8_t)((row[at >> 3] & ~(mask << shift)) | v << shift);
    }
}

int32_t PredictorProduce(DecodeFilter *filter, uint8_t *out, int32_t n)
{
    PredictorFilter *p = (PredictorFilter *)filter;
    const uint8_t *decoded = p->png ? p->prior : p->row;
    if (p->outPos < p->outLen) {
        int32_t count = p->outLen - p->outPos < n ? p->outLen - p->outPos : n;
        memcpy(out, decoded + p->outPos, (size_t)count);
        p->outPos += count;
        return count;
    }
    int32_t whole = p->rowBytes + p->png;
    while (p->filled < whole) {
        int32_t got = filter->innerStream.read(filter->innerStream.context, p->row + p->filled, whole - p->filled);
        if (got < 0) return got;
        if (got == 0) break;
        p->filled += got;
    }
    if (p->filled == 0) return 0;
    // A last row cut short is decoded as far as it goes.
    int32_t length = p->filled - p->png;
    p->filled = 0;
    if (length <= 0) return 0;
    if (p->png) {
        int32_t result = UnfilterPng(p, length);
        if (result < 0) return result;
    } else {
        UnfilterTiff(p, p->row, length);
    }
    p->outPos = 0;
    p->outLen = length;
    return PredictorProduce(filter, out, n);
}

void PredictorDestroy(DecodeFilter *filter)
{
    PredictorFilter *p = (PredictorFilter *)filter;
    DecodeMemRelease(filter, p->row);
    DecodeMemRelease(filter, p->prior);
}

int32_t NoSource(void *, uint8_t *, int32_t) { return 0; }

} // namespace

int32_t DecodeOpenPredictor(const DecodeParams *params, DecodeFilter *decoder, const DecodeAllocator *memory,
                            DecodeFilter **filter)
{
    int32_t predictor = params->predictor;
    int32_t bits = params->bitsPerComponent;
    if (predictor != 2 && (predictor < 10 || predictor > 15)) return DECODE_ERR_PARAMS;
    if (params->colors < 1 || params->colors > DECODE_MAX_COLORS) return DECODE_ERR_PARAMS;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return DECODE_ERR_PARAMS;
    if (params->columns < 1) return DECODE_ERR_PARAMS;
    if (params->columns > params->maxColumns) return DECODE_ERR_LIMIT;
    int64_t rowBits = (int64_t)params->colors * bits * params->columns;
    int64_t rowBytes = (rowBits + 7) / 8;
    if (rowBytes > 0x7ffffff0) return DECODE_ERR_LIMIT;
    DecodeStream none = {NoSource, nullptr, nullptr};
    PredictorFilter *p = (PredictorFilter *)DecodeNewFilter(decoder->kind, sizeof(PredictorFilter), none, memory);
    if (!p) return DECODE_ERR_MEMORY;
    p->base.produce = PredictorProduce;
    p->base.destroy = PredictorDestroy;
    p->png = predictor >= 10;
    p->colors = params->colors;
    p->bits = bits;
    p->columns = params->columns;
    p->rowBytes = (int32_t)rowBytes;
    p->pixelBytes = (params->colors * bits + 7) / 8;
    p->row = (uint8_t *)DecodeMemAlloc(&p->base, (size_t)rowBytes + 1);
    p->prior = (uint8_t *)DecodeMemAlloc(&p->base, (size_t)rowBytes);
    if (!p->row || !p->prior) {
        DecodeClose(&p->base);
        return DECODE_ERR_MEMORY;
    }
    memset(p->prior, 0, (size_t)rowBytes);
    p->base.inner = decoder;
    p->base.innerStream = DecodeStreamOf(decoder);
    *filter = &p->base;
    return DECODE_OK;
}
