// FlateDecode: zlib's inflate over a stream with its zlib header, its memory
// from the filter's allocator (the inflate state and a 32 KiB window).
#include "decode/internal.h"

#include <zlib.h>

namespace {

struct FlateFilter {
    DecodeFilter base;
    z_stream z;
    int32_t started; // inflateInit2 succeeded (inflateEnd is then owed)
};

voidpf ZAlloc(voidpf opaque, uInt items, uInt size)
{
    if (items == 0 || size == 0 || items > 0x7fffffffu / size) return Z_NULL;
    return DecodeMemAlloc((DecodeFilter *)opaque, (size_t)items * size);
}

void ZFree(voidpf opaque, voidpf block) { DecodeMemRelease((DecodeFilter *)opaque, block); }

int32_t FlateProduce(DecodeFilter *filter, uint8_t *out, int32_t n)
{
    FlateFilter *flate = (FlateFilter *)filter;
    z_stream *z = &flate->z;
    z->next_out = out;
    z->avail_out = (uInt)n;
    for (;;) {
        if (z->avail_in == 0) {
            filter->inPos = filter->inLen;
            int32_t have = DecodeFill(filter);
            if (have < 0) return have; // nothing was made yet in this call
            z->next_in = filter->in + filter->inPos;
            z->avail_in = (uInt)have;
        }
        uInt before = z->avail_in;
        int result = inflate(z, Z_NO_FLUSH);
        filter->inPos = filter->inLen - (int32_t)z->avail_in;
        int32_t made = n - (int32_t)z->avail_out;
        if (result == Z_STREAM_END) {
            int32_t back = DecodeGiveBack(filter);
            filter->status = back < 0 ? back : 1;
            return made > 0 ? made : back;
        }
        if (result == Z_BUF_ERROR && before == 0) {
            // No progress was possible: the source has ended inside the stream.
            filter->status = DECODE_ERR_TRUNCATED;
            return made > 0 ? made : DECODE_ERR_TRUNCATED;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            int32_t code = result == Z_MEM_ERROR ? DECODE_ERR_MEMORY : DECODE_ERR_DATA;
            filter->status = code;
            return made > 0 ? made : code;
        }
        if (made > 0) return made;
    }
}

void FlateDestroy(DecodeFilter *filter)
{
    FlateFilter *flate = (FlateFilter *)filter;
    if (flate->started) inflateEnd(&flate->z);
}

} // namespace

int32_t DecodeOpenFlate(const DecodeParams *, DecodeStream source, const DecodeAllocator *memory, DecodeFilter **filter)
{
    FlateFilter *flate = (FlateFilter *)DecodeNewFilter(DECODE_FLATE, sizeof(FlateFilter), source, memory);
    if (!flate) return DECODE_ERR_MEMORY;
    flate->base.produce = FlateProduce;
    flate->base.destroy = FlateDestroy;
    flate->z.zalloc = ZAlloc;
    flate->z.zfree = ZFree;
    flate->z.opaque = &flate->base;
    flate->z.next_in = Z_NULL;
    flate->z.avail_in = 0;
    int result = inflateInit2(&flate->z, 15);
    if (result != Z_OK) {
        DecodeClose(&flate->base);
        return result == Z_MEM_ERROR ? DECODE_ERR_MEMORY : DECODE_ERR_PARAMS;
    }
    flate->started = 1;
    *filter = &flate->base;
    return DECODE_OK;
}
