// RunLengthDecode: a length byte 0..127 copies the next length + 1 bytes,
// 129..255 repeats the next byte 257 - length times, 128 ends the data.
#include "decode/internal.h"

#include <string.h>

namespace {

struct RunFilter {
    DecodeFilter base;
    int32_t literal; // bytes still to copy from the input
    int32_t repeat;  // times still to write `value`
    uint8_t value;
};

int32_t RunProduce(DecodeFilter *filter, uint8_t *out, int32_t n)
{
    RunFilter *run = (RunFilter *)filter;
    int32_t made = 0;
    while (made < n) {
        if (run->repeat > 0) {
            int32_t count = run->repeat < n - made ? run->repeat : n - made;
            memset(out + made, run->value, (size_t)count);
            made += count;
            run->repeat -= count;
            continue;
        }
        int32_t have = DecodeFill(filter);
        if (have < 0) return made > 0 ? made : have;
        if (have == 0) {
            if (run->literal > 0) {
                filter->status = DECODE_ERR_TRUNCATED;
                return made > 0 ? made : DECODE_ERR_TRUNCATED;
            }
            filter->status = 1; // no end mark: the source's end ends the data
            return made;
        }
        if (run->literal > 0) {
            int32_t count = run->literal;
            if (count > have) count = have;
            if (count > n - made) count = n - made;
            memcpy(out + made, filter->in + filter->inPos, (size_t)count);
            filter->inPos += count;
            made += count;
            run->literal -= count;
            continue;
        }
        uint8_t length = filter->in[filter->inPos];
        if (length == 128) {
            filter->inPos++;
            int32_t back = DecodeGiveBack(filter);
            filter->status = back < 0 ? back : 1;
            return made > 0 ? made : back;
        }
        if (length < 128) {
            filter->inPos++;
            run->literal = length + 1;
            continue;
        }
        // A repeat needs its byte: take the pair together.
        if (have < 2) {
            // Keep the length byte and read on (the input holds one byte).
            filter->in[0] = length;
            filter->inPos = 0;
            filter->inLen = 1;
            int32_t got = filter->sourceEnded
                              ? 0
                              : filter->source.read(filter->source.context, filter->in + 1, DECODE_READ_BLOCK - 1);
            if (got < 0) return made > 0 ? made : got;
            if (got > DECODE_READ_BLOCK - 1) return DECODE_ERR_SOURCE;
            if (got == 0) {
                filter->sourceEnded = 1;
                filter->status = DECODE_ERR_TRUNCATED;
                return made > 0 ? made : DECODE_ERR_TRUNCATED;
            }
            filter->inLen = 1 + got;
            continue;
        }
        run->repeat = 257 - length;
        run->value = filter->in[filter->inPos + 1];
        filter->inPos += 2;
    }
    return made;
}

} // namespace

int32_t DecodeOpenRunLength(const DecodeParams *, DecodeStream source, const DecodeAllocator *memory,
                            DecodeFilter **filter)
{
    RunFilter *run = (RunFilter *)DecodeNewFilter(DECODE_RUN_LENGTH, sizeof(RunFilter), source, memory);
    if (!run) return DECODE_ERR_MEMORY;
    run->base.produce = RunProduce;
    *filter = &run->base;
    return DECODE_OK;
}
