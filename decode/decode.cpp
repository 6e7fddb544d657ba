// Opening and closing filters, and what every filter shares: the stream
// entries, the input buffer over the source, the taken-back bytes.
#include "decode/internal.h"

#include <string.h>

void *DecodeMemAlloc(DecodeFilter *filter, size_t size)
{
    if (size == 0 || size > 0x7fffffffu) return nullptr;
    return filter->memory.alloc(filter->memory.context, (uint32_t)size);
}

void DecodeMemRelease(DecodeFilter *filter, void *block)
{
    if (block) filter->memory.release(filter->memory.context, block);
}

DecodeFilter *DecodeNewFilter(DecodeKind kind, size_t size, DecodeStream source, const DecodeAllocator *memory)
{
    if (size < sizeof(DecodeFilter) || size > 0x7fffffffu) return nullptr;
    DecodeFilter *filter = (DecodeFilter *)memory->alloc(memory->context, (uint32_t)size);
    if (!filter) return nullptr;
    memset(filter, 0, size);
    filter->kind = kind;
    filter->memory = *memory;
    filter->source = source;
    filter->in = (uint8_t *)DecodeMemAlloc(filter, DECODE_UNREAD_MAX);
    filter->back = (uint8_t *)DecodeMemAlloc(filter, DECODE_UNREAD_MAX);
    if (!filter->in || !filter->back) {
        DecodeMemRelease(filter, filter->in);
        DecodeMemRelease(filter, filter->back);
        memory->release(memory->context, filter);
        return nullptr;
    }
    return filter;
}

int32_t DecodeRefill(DecodeFilter *filter)
{
    if (filter->inPos < filter->inLen) return filter->inLen - filter->inPos;
    if (filter->sourceEnded) return 0;
    int32_t got = filter->source.read(filter->source.context, filter->in, DECODE_READ_BLOCK);
    if (got > DECODE_READ_BLOCK) return DECODE_ERR_SOURCE;
    if (got < 0) return got;
    filter->inPos = 0;
    filter->inLen = got;
    if (got == 0) filter->sourceEnded = 1;
    return got;
}

int32_t DecodeGiveBack(DecodeFilter *filter)
{
    int32_t rest = filter->inLen - filter->inPos;
    if (rest <= 0 || !filter->source.unread) return DECODE_OK;
    int32_t result = filter->source.unread(filter->source.context, filter->in + filter->inPos, rest);
    filter->inPos = filter->inLen;
    return result < 0 ? result : DECODE_OK;
}

static int32_t FilterRead(void *context, uint8_t *out, int32_t n)
{
    DecodeFilter *filter = (DecodeFilter *)context;
    if (!filter || !out || n <= 0) return DECODE_ERR_ARGUMENT;
    if (filter->backPos < filter->backLen) {
        int32_t count = filter->backLen - filter->backPos;
        if (count > n) count = n;
        memcpy(out, filter->back + filter->backPos, (size_t)count);
        filter->backPos += count;
        return count;
    }
    if (filter->status < 0) return filter->status;
    if (filter->status > 0) return 0;
    int32_t got = filter->produce(filter, out, n);
    if (got > n) got = DECODE_ERR_SOURCE;
    if (got < 0) filter->status = got;
    if (got == 0) filter->status = 1;
    return got;
}

static int32_t FilterUnread(void *context, const uint8_t *bytes, int32_t n)
{
    DecodeFilter *filter = (DecodeFilter *)context;
    if (!filter || !bytes || n < 0) return DECODE_ERR_ARGUMENT;
    int32_t waiting = filter->backLen - filter->backPos;
    if (n > DECODE_UNREAD_MAX - waiting) return DECODE_ERR_ARGUMENT;
    // The new bytes come first, before any taken back earlier.
    memmove(filter->back + n, filter->back + filter->backPos, (size_t)waiting);
    memcpy(filter->back, bytes, (size_t)n);
    filter->backPos = 0;
    filter->backLen = n + waiting;
    return DECODE_OK;
}

DecodeStream DecodeStreamOf(DecodeFilter *filter)
{
    DecodeStream stream;
    stream.read = FilterRead;
    stream.context = filter;
    stream.unread = FilterUnread;
    return stream;
}

void DecodeParamsDefault(DecodeKind kind, DecodeParams *params)
{
    if (!params) return;
    memset(params, 0, sizeof *params);
    params->predictor = 1;
    params->colors = 1;
    params->bitsPerComponent = 8;
    params->columns = kind == DECODE_CCITT_FAX ? 1728 : 1;
    params->earlyChange = 1;
    params->endOfBlock = 1;
    params->colorTransform = -1;
    params->maxColumns = 65536;
    params->maxFrameSamples = (int64_t)1 << 28;
    params->jpegMemory = 64 << 20;
}

int32_t DecodeAvailable(DecodeKind kind)
{
    switch (kind) {
    case DECODE_DCT: return DecodeDctAvailable();
    case DECODE_ASCII_HEX:
    case DECODE_ASCII85:
    case DECODE_RUN_LENGTH:
    case DECODE_LZW:
    case DECODE_FLATE:
    case DECODE_CCITT_FAX:
    case DECODE_SUBFILE: return 1;
    }
    return 0;
}

int32_t DecodeOpen(DecodeKind kind, const DecodeParams *params, DecodeStream source, const DecodeAllocator *memory,
                   DecodeFilter **filter, DecodeStream *out)
{
    if (filter) *filter = nullptr;
    if (out) memset(out, 0, sizeof *out);
    if (!filter || !out || !memory || !memory->alloc || !memory->release || !source.read) return DECODE_ERR_ARGUMENT;
    DecodeParams defaults;
    if (!params) {
        DecodeParamsDefault(kind, &defaults);
        params = &defaults;
    }
    DecodeFilter *made = nullptr;
    int32_t result = DECODE_ERR_ARGUMENT;
    switch (kind) {
    case DECODE_ASCII_HEX: result = DecodeOpenAsciiHex(params, source, memory, &made); break;
    case DECODE_ASCII85: result = DecodeOpenAscii85(params, source, memory, &made); break;
    case DECODE_RUN_LENGTH: result = DecodeOpenRunLength(params, source, memory, &made); break;
    case DECODE_LZW: result = DecodeOpenLzw(params, source, memory, &made); break;
    case DECODE_FLATE: result = DecodeOpenFlate(params, source, memory, &made); break;
    case DECODE_DCT: result = DecodeOpenDct(params, source, memory, &made); break;
    case DECODE_CCITT_FAX: result = DecodeOpenCcitt(params, source, memory, &made); break;
    case DECODE_SUBFILE: result = DecodeOpenSubFile(params, source, memory, &made); break;
    }
    if (result < 0) return result;
    if ((kind == DECODE_LZW || kind == DECODE_FLATE) && params->predictor != 1) {
        DecodeFilter *stage = nullptr;
        result = DecodeOpenPredictor(params, made, memory, &stage);
        if (result < 0) {
            DecodeClose(made);
            return result;
        }
        made = stage;
    }
    *filter = made;
    *out = DecodeStreamOf(made);
    return DECODE_OK;
}

void DecodeClose(DecodeFilter *filter)
{
    if (!filter) return;
    if (filter->inner) DecodeClose(filter->inner);
    if (filter->destroy) filter->destroy(filter);
    DecodeMemRelease(filter, filter->in);
    DecodeMemRelease(filter, filter->back);
    DecodeAllocator memory = filter->memory;
    memory.release(memory.context, filter);
}
