// SubFileDecode: passes its source on unchanged up to an end it recognises:
// the (EODCount + 1)th occurrence of EODString (which is not passed on), or,
// with an empty EODString, EODCount bytes (0: everything).
#include "decode/internal.h"

#include <string.h>

namespace {

struct SubFilter {
    DecodeFilter base;
    uint8_t *eod;
    int32_t eodLength;
    int32_t count; // occurrences still to pass on, or bytes still to pass
    int32_t unlimited;
    int32_t matched;  // leading bytes of eod matched by the input last read
    int32_t flushPos; // matched bytes being passed on after a mismatch
    int32_t flushLen;
};

// Bytes of eod that still match when its first `length` bytes were matched
// and then the first of them dropped: the longest border of eod[0..length).
int32_t Shorter(const SubFilter *sub, int32_t length)
{
    for (int32_t shift = 1; shift < length; shift++)
        if (memcmp(sub->eod + shift, sub->eod, (size_t)(length - shift)) == 0) return length - shift;
    return 0;
}

int32_t SubProduce(DecodeFilter *filter, uint8_t *out, int32_t n)
{
    SubFilter *sub = (SubFilter *)filter;
    int32_t made = 0;
    if (sub->eodLength == 0) {
        if (!sub->unlimited && sub->count == 0) return 0;
        int32_t have = DecodeFill(filter);
        if (have <= 0) return have;
        int32_t take = have < n ? have : n;
        if (!sub->unlimited && take > sub->count) take = sub->count;
        memcpy(out, filter->in + filter->inPos, (size_t)take);
        filter->inPos += take;
        if (!sub->unlimited) {
            sub->count -= take;
            if (sub->count == 0) {
                int32_t back = DecodeGiveBack(filter);
                if (back < 0) filter->status = back;
            }
        }
        return take;
    }
    while (made < n) {
        // Matched bytes that turned out not to be the mark go out first.
        if (sub->flushPos < sub->flushLen) {
            out[made++] = sub->eod[sub->flushPos++];
            continue;
        }
        int32_t have = DecodeFill(filter);
        if (have < 0) return made > 0 ? made : have;
        if (have == 0) {
            // A part of the mark before the source's end is data.
            if (sub->matched > 0) {
                sub->flushPos = 0;
                sub->flushLen = sub->matched;
                sub->matched = 0;
                continue;
            }
            filter->status = 1;
            return made;
        }
        uint8_t c = filter->in[filter->inPos++];
        for (;;) {
            if (c == sub->eod[sub->matched]) {
                sub->matched++;
                break;
            }
            if (sub->matched == 0) {
                out[made++] = c;
                break;
            }
            // Pass on what can no longer begin the mark (the kept bytes,
            // eod[drop..matched), are eod[0..keep)), then try c again.
            int32_t keep = Shorter(sub, sub->matched);
            filter->inPos--;
            sub->flushPos = 0;
            sub->flushLen = sub->matched - keep;
            sub->matched = keep;
            break;
        }
        if (sub->matched == sub->eodLength) {
            sub->matched = 0;
            if (sub->count == 0) {
                int32_t back = DecodeGiveBack(filter);
                filter->status = back < 0 ? back : 1;
                return made > 0 ? made : back;
            }
            sub->count--;
            // The occurrence passes on as data.
            sub->flushPos = 0;
            sub->flushLen = sub->eodLength;
        }
    }
    return made;
}

void SubDestroy(DecodeFilter *filter)
{
    SubFilter *sub = (SubFilter *)filter;
    DecodeMemRelease(filter, sub->eod);
}

} // namespace

int32_t DecodeOpenSubFile(const DecodeParams *params, DecodeStream source, const DecodeAllocator *memory,
                          DecodeFilter **filter)
{
    if (params->eodCount < 0 || params->eodLength < 0 || params->eodLength > DECODE_MAX_EOD_STRING ||
        (params->eodLength > 0 && !params->eodString))
        return DECODE_ERR_PARAMS;
    SubFilter *sub = (SubFilter *)DecodeNewFilter(DECODE_SUBFILE, sizeof(SubFilter), source, memory);
    if (!sub) return DECODE_ERR_MEMORY;
    sub->base.produce = SubProduce;
    sub->base.destroy = SubDestroy;
    sub->eodLength = params->eodLength;
    sub->count = params->eodCount;
    sub->unlimited = params->eodLength == 0 && params->eodCount == 0;
    if (sub->eodLength > 0) {
        sub->eod = (uint8_t *)DecodeMemAlloc(&sub->base, (size_t)sub->eodLength);
        if (!sub->eod) {
            DecodeClose(&sub->base);
            return DECODE_ERR_MEMORY;
        }
        memcpy(sub->eod, params->eodString, (size_t)sub->eodLength);
    }
    *filter = &sub->base;
    return DECODE_OK;
}
