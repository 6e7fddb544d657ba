// LZWDecode: codes of 9 to 12 bits, most significant bit first; 256 clears the
// table, 257 ends the data, new entries from 258. With EarlyChange 1 the code
// width grows one code before the table needs it (as the encoders write it).
#include "decode/internal.h"

#include <string.h>

namespace {

enum { kClear = 256, kEod = 257, kFirst = 258, kTableSize = 4096 };

struct LzwFilter {
    DecodeFilter base;
    int32_t early;
    uint32_t bits; // bits read but not yet used, the oldest highest
    int32_t bitCount;
    int32_t width;
    int32_t next;     // the next entry to be made
    int32_t previous; // the last code decoded, or -1 after a clear
    uint16_t *prefix; // entry: the entry it extends...
    uint8_t *suffix;  // ...by this byte
    uint8_t *first;   // the entry's first byte
    uint16_t *length; // the entry's length
    uint8_t *stack;   // the current entry's bytes, delivered from stackPos
    int32_t stackPos, stackLen;
};

// Writes entry `code` into the stack.
void Expand(LzwFilter *lzw, int32_t code)
{
    int32_t len = lzw->length[code];
    lzw->stackLen = len;
    lzw->stackPos = 0;
    for (int32_t i = len - 1; i >= 0; i--) {
        lzw->stack[i] = lzw->suffix[code];
        code = lzw->prefix[code];
    }
}

void Reset(LzwFilter *lzw)
{
    lzw->width = 9;
    lzw->next = kFirst;
    lzw->previous = -1;
}

// Writes entry `code` (of `len` bytes) at out, its last byte first.
inline void ExpandInto(const LzwFilter *lzw, int32_t code, int32_t len, uint8_t *out)
{
    const uint16_t *prefix = lzw->prefix;
    const uint8_t *suffix = lzw->suffix;
    for (int32_t i = len - 1; i > 0; i--) {
        out[i] = suffix[code];
        code = prefix[code];
    }
    out[0] = suffix[code];
}

int32_t LzwProduce(DecodeFilter *filter, uint8_t *out, int32_t n)
{
    LzwFilter *lzw = (LzwFilter *)filter;
    int32_t made = 0;
    for (;;) {
        if (lzw->stackPos < lzw->stackLen) {
            int32_t count = lzw->stackLen - lzw->stackPos;
            if (count > n - made) count = n - made;
            memcpy(out + made, lzw->stack + lzw->stackPos, (size_t)count);
            lzw->stackPos += count;
            made += count;
        }
        if (made == n) return made;
        while (lzw->bitCount < lzw->width) {
            int32_t have = DecodeFill(filter);
            if (have < 0) return made > 0 ? made : have;
            if (have == 0) {
                // No end code: the source's end ends the data.
                filter->status = 1;
                return made;
            }
            lzw->bits = lzw->bits << 8 | filter->in[filter->inPos++];
            lzw->bitCount += 8;
        }
        int32_t code = (int32_t)(lzw->bits >> (lzw->bitCount - lzw->width)) & ((1 << lzw->width) - 1);
        lzw->bitCount -= lzw->width;
        if (code == kClear) {
            Reset(lzw);
            continue;
        }
        if (code == kEod) {
            int32_t back = DecodeGiveBack(filter);
            filter->status = back < 0 ? back : 1;
            return made > 0 ? made : back;
        }
        if (lzw->previous < 0) {
            if (code > 255) {
                filter->status = DECODE_ERR_DATA;
                return made > 0 ? made : DECODE_ERR_DATA;
            }
            out[made++] = (uint8_t)code;
        } else {
            if (code > lzw->next || (code == lzw->next && lzw->next >= kTableSize)) {
                filter->status = DECODE_ERR_DATA;
                return made > 0 ? made : DECODE_ERR_DATA;
            }
            if (lzw->next < kTableSize) {
                // The new entry: the previous one and the first byte of this one
                // (of itself, when it is the entry being made).
                int32_t entry = lzw->next;
                uint8_t head = code == entry ? lzw->first[lzw->previous] : lzw->first[code];
                lzw->prefix[entry] = (uint16_t)lzw->previous;
                lzw->suffix[entry] = head;
                lzw->first[entry] = lzw->first[lzw->previous];
                lzw->length[entry] = (uint16_t)(lzw->length[lzw->previous] + 1);
                lzw->next++;
            }
            // Into the output when the entry fits in it, else through the
            // stack, which the next call goes on delivering from.
            const int32_t len = lzw->length[code];
            if (len <= n - made) {
                ExpandInto(lzw, code, len, out + made);
                made += len;
            } else {
                Expand(lzw, code);
            }
            if (lzw->next + lzw->early >= (1 << lzw->width) && lzw->width < 12) lzw->width++;
        }
        lzw->previous = code;
    }
}

void LzwDestroy(DecodeFilter *filter)
{
    LzwFilter *lzw = (LzwFilter *)filter;
    DecodeMemRelease(filter, lzw->prefix);
    DecodeMemRelease(filter, lzw->suffix);
    DecodeMemRelease(filter, lzw->first);
    DecodeMemRelease(filter, lzw->length);
    DecodeMemRelease(filter, lzw->stack);
}

} // namespace

int32_t DecodeOpenLzw(const DecodeParams *params, DecodeStream source, const DecodeAllocator *memory,
                      DecodeFilter **filter)
{
    if (params->earlyChange != 0 && params->earlyChange != 1) return DECODE_ERR_PARAMS;
    LzwFilter *lzw = (LzwFilter *)DecodeNewFilter(DECODE_LZW, sizeof(LzwFilter), source, memory);
    if (!lzw) return DECODE_ERR_MEMORY;
    lzw->base.produce = LzwProduce;
    lzw->base.destroy = LzwDestroy;
    lzw->early = params->earlyChange;
    lzw->prefix = (uint16_t *)DecodeMemAlloc(&lzw->base, kTableSize * sizeof(uint16_t));
    lzw->suffix = (uint8_t *)DecodeMemAlloc(&lzw->base, kTableSize);
    lzw->first = (uint8_t *)DecodeMemAlloc(&lzw->base, kTableSize);
    lzw->length = (uint16_t *)DecodeMemAlloc(&lzw->base, kTableSize * sizeof(uint16_t));
    lzw->stack = (uint8_t *)DecodeMemAlloc(&lzw->base, kTableSize);
    if (!lzw->prefix || !lzw->suffix || !lzw->first || !lzw->length || !lzw->stack) {
        DecodeClose(&lzw->base);
        return DECODE_ERR_MEMORY;
    }
    for (int32_t i = 0; i < 256; i++) {
        lzw->prefix[i] = 0;
        lzw->suffix[i] = (uint8_t)i;
        lzw->first[i] = (uint8_t)i;
        lzw->length[i] = 1;
    }
    Reset(lzw);
    *filter = &lzw->base;
    return DECODE_OK;
}
