// The encode filters of encode.h. Each keeps an output block of its own and
// writes it to its sink when it is full and at the end.
#include "decode/encode.h"

#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <zlib.h>

#ifdef DECODE_HAVE_JPEG
#include <jpeglib.h>
#include <jerror.h>
#endif

struct EncodeFilter {
    EncodeKind kind;
    DecodeAllocator memory;
    EncodeSink out;
    // 0 while encoding; a code that every later call returns again.
    int32_t status;
    int32_t (*put)(EncodeFilter *filter, const uint8_t *bytes, int32_t n);
    int32_t (*finish)(EncodeFilter *filter);
    void (*destroy)(EncodeFilter *filter);
    uint8_t *block;
    int32_t blockLen;
};

namespace {

enum { kBlock = 16384 };

void *Alloc(EncodeFilter *f, size_t size)
{
    if (size == 0 || size > 0x7fffffffu) return nullptr;
    return f->memory.alloc(f->memory.context, (uint32_t)size);
}

void Release(EncodeFilter *f, void *block)
{
    if (block) f->memory.release(f->memory.context, block);
}

int32_t Flush(EncodeFilter *f)
{
    if (f->blockLen == 0) return DECODE_OK;
    int32_t n = f->blockLen;
    f->blockLen = 0;
    int32_t r = f->out.write(f->out.context, f->block, n);
    return r < 0 ? r : DECODE_OK;
}

inline int32_t PutByte(EncodeFilter *f, uint8_t b)
{
    if (f->blockLen == kBlock) {
        int32_t r = Flush(f);
        if (r < 0) return r;
    }
    f->block[f->blockLen++] = b;
    return DECODE_OK;
}

// ---- ASCIIHex and ASCII85: text in lines ----------------------------------

struct AsciiFilter {
    EncodeFilter base;
    EncodeParams params;
    int32_t column;   // characters on the current line
    uint8_t group[4]; // ASCII85: bytes of the group being gathered
    int32_t groupLen;
};

// One character of text, with the line end before it when the line is full.
// An ASCII85 line that would begin with '%' begins with a space instead (a
// line of data that reads as a DSC comment confuses page layout programs;
// the decoder skips white space).
int32_t PutChar(AsciiFilter *a, uint8_t c)
{
    EncodeFilter *f = &a->base;
    int32_t r = DECODE_OK;
    if (a->params.lineLength > 0 && a->column >= a->params.lineLength) {
        if ((r = PutByte(f, '\r')) < 0 || (r = PutByte(f, '\n')) < 0) return r;
        a->column = 0;
    }
    if (a->column == 0 && c == '%') {
        if ((r = PutByte(f, ' ')) < 0) return r;
        ++a->column;
    }
    ++a->column;
    return PutByte(f, c);
}

const char kHexDigits[] = "0123456789ABCDEF";

int32_t HexPut(EncodeFilter *f, const uint8_t *bytes, int32_t n)
{
    AsciiFilter *a = (AsciiFilter *)f;
    const int32_t line = a->params.lineLength;
    for (int32_t i = 0; i < n; ++i) {
        // The common case, room for both digits on the line and in the block,
        // without PutChar's tests.
        if (line > 0 && a->column + 2 <= line && f->blockLen + 2 <= kBlock) {
            f->block[f->blockLen++] = (uint8_t)kHexDigits[bytes[i] >> 4];
            f->block[f->blockLen++] = (uint8_t)kHexDigits[bytes[i] & 15];
            a->column += 2;
            continue;
        }
        int32_t r = PutChar(a, (uint8_t)kHexDigits[bytes[i] >> 4]);
        if (r >= 0) r = PutChar(a, (uint8_t)kHexDigits[bytes[i] & 15]);
        if (r < 0) return r;
    }
    return DECODE_OK;
}

int32_t LineEnd(AsciiFilter *a)
{
    int32_t r = PutByte(&a->base, '\r');
    if (r >= 0) r = PutByte(&a->base, '\n');
    a->column = 0;
    return r;
}

// The end mark goes with the data on the last line, a line end after it.
int32_t HexFinish(EncodeFilter *f)
{
    AsciiFilter *a = (AsciiFilter *)f;
    int32_t r = a->params.endMark ? PutByte(f, '>') : DECODE_OK;
    return r < 0 ? r : LineEnd(a);
}

// The five digits of a whole group, or "z" for four zeros; a last group of
// n bytes (padded with zeros) gives its first n + 1 digits.
int32_t PutGroup(AsciiFilter *a, const uint8_t *g, int32_t n)
{
    uint32_t v = (uint32_t)g[0] << 24 | (uint32_t)g[1] << 16 | (uint32_t)g[2] << 8 | g[3];
    if (n == 4 && v == 0) return PutChar(a, 'z');
    char digits[5];
    for (int i = 4; i >= 0; --i) {
        digits[i] = (char)('!' + v % 85);
        v /= 85;
    }
    for (int32_t i = 0; i <= n; ++i) {
        int32_t r = PutChar(a, (uint8_t)digits[i]);
        if (r < 0) return r;
    }
    return DECODE_OK;
}

int32_t A85Put(EncodeFilter *f, const uint8_t *bytes, int32_t n)
{
    AsciiFilter *a = (AsciiFilter *)f;
    for (int32_t i = 0; i < n; ++i) {
        a->group[a->groupLen++] = bytes[i];
        if (a->groupLen == 4) {
            a->groupLen = 0;
            int32_t r = PutGroup(a, a->group, 4);
            if (r < 0) return r;
        }
    }
    return DECODE_OK;
}

int32_t A85Finish(EncodeFilter *f)
{
    AsciiFilter *a = (AsciiFilter *)f;
    int32_t r = DECODE_OK;
    if (a->groupLen > 0) {
        for (int32_t i = a->groupLen; i < 4; ++i) a->group[i] = 0;
        r = PutGroup(a, a->group, a->groupLen);
        a->groupLen = 0;
    }
    if (r >= 0) r = PutByte(f, '~');
    if (r >= 0) r = PutByte(f, '>');
    return r < 0 ? r : LineEnd(a);
}

// ---- RunLength ----------------------------------------------------------

struct RunFilter {
    EncodeFilter base;
    int32_t record;
    uint8_t literal[128];
    int32_t literalLen;
    uint8_t runByte;
    int32_t runLen;
};

int32_t EmitLiteral(RunFilter *rl)
{
    int32_t r = DECODE_OK;
    if (rl->literalLen == 0) return r;
    r = PutByte(&rl->base, (uint8_t)(rl->literalLen - 1));
    for (int32_t i = 0; i < rl->literalLen && r >= 0; ++i) r = PutByte(&rl->base, rl->literal[i]);
    rl->literalLen = 0;
    return r;
}

int32_t EmitRun(RunFilter *rl)
{
    int32_t r = PutByte(&rl->base, (uint8_t)(257 - rl->runLen));
    if (r >= 0) r = PutByte(&rl->base, rl->runByte);
    rl->runLen = 0;
    return r;
}

// Runs of three or more equal bytes become run records; everything else
// literal records. A run of two inside literals stays literal: as a record
// of its own it would cost a length byte more.
int32_t RunPut(EncodeFilter *f, const uint8_t *bytes, int32_t n)
{
    RunFilter *rl = (RunFilter *)f;
    int32_t r = DECODE_OK;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (rl->runLen > 0) {
            if (b == rl->runByte && rl->runLen < rl->record) {
                ++rl->runLen;
                continue;
            }
            if ((r = EmitRun(rl)) < 0) return r;
        }
        if (rl->literalLen >= 2 && rl->literal[rl->literalLen - 1] == b && rl->literal[rl->literalLen - 2] == b &&
            rl->record >= 3) {
            rl->literalLen -= 2;
            if ((r = EmitLiteral(rl)) < 0) return r;
            rl->runByte = b;
            rl->runLen = 3;
            continue;
        }
        rl->literal[rl->literalLen++] = b;
        if (rl->literalLen == rl->record && (r = EmitLiteral(rl)) < 0) return r;
    }
    return r;
}

int32_t RunFinish(EncodeFilter *f)
{
    RunFilter *rl = (RunFilter *)f;
    int32_t r = rl->runLen > 0 ? EmitRun(rl) : DECODE_OK;
    if (r >= 0) r = EmitLiteral(rl);
    return r < 0 ? r : PutByte(f, 128);
}

// ---- Flate ----------------------------------------------------------------

struct FlateFilter {
    EncodeFilter base;
    z_stream z;
    int32_t started;
};

voidpf ZAlloc(voidpf opaque, uInt items, uInt size)
{
    if (items == 0 || size == 0 || items > 0x7fffffffu / size) return Z_NULL;
    return Alloc((EncodeFilter *)opaque, (size_t)items * size);
}

void ZFree(voidpf opaque, voidpf block) { Release((EncodeFilter *)opaque, block); }

int32_t Deflate(FlateFilter *fl, int flush)
{
    EncodeFilter *f = &fl->base;
    for (;;) {
        fl->z.next_out = f->block + f->blockLen;
        fl->z.avail_out = (uInt)(kBlock - f->blockLen);
        int result = deflate(&fl->z, flush);
        f->blockLen = kBlock - (int32_t)fl->z.avail_out;
        if (result == Z_STREAM_ERROR) return DECODE_ERR_ARGUMENT;
        if (f->blockLen == kBlock) {
            int32_t r = Flush(f);
            if (r < 0) return r;
            continue; // the output was full: there may be more
        }
        if (flush == Z_FINISH ? result == Z_STREAM_END : fl->z.avail_in == 0) return DECODE_OK;
    }
}

int32_t FlatePut(EncodeFilter *f, const uint8_t *bytes, int32_t n)
{
    FlateFilter *fl = (FlateFilter *)f;
    fl->z.next_in = (Bytef *)bytes;
    fl->z.avail_in = (uInt)n;
    return Deflate(fl, Z_NO_FLUSH);
}

int32_t FlateFinish(EncodeFilter *f)
{
    FlateFilter *fl = (FlateFilter *)f;
    fl->z.next_in = Z_NULL;
    fl->z.avail_in = 0;
    return Deflate(fl, Z_FINISH);
}

void FlateDestroy(EncodeFilter *f)
{
    FlateFilter *fl = (FlateFilter *)f;
    if (fl->started) deflateEnd(&fl->z);
}

// ---- DCT ------------------------------------------------------------------

#ifdef DECODE_HAVE_JPEG
struct DctError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int32_t code; // a sink's failure, which stopped libjpeg
};

struct DctFilter {
    EncodeFilter base;
    jpeg_compress_struct cinfo;
    DctError error;
    jpeg_destination_mgr dest;
    int32_t created, started;
    uint8_t *row;
    int32_t rowBytes, rowLen;
};

DctFilter *OwnerOf(j_compress_ptr cinfo) { return (DctFilter *)((char *)cinfo - offsetof(DctFilter, cinfo)); }

void DctErrorExit(j_common_ptr cinfo)
{
    DctError *error = (DctError *)cinfo->err;
    if (error->code == DECODE_OK)
        error->code = cinfo->err->msg_code == JERR_OUT_OF_MEMORY ? DECODE_ERR_MEMORY : DECODE_ERR_PARAMS;
    longjmp(error->jump, 1);
}

void DctOutputMessage(j_common_ptr) {}

void DestInit(j_compress_ptr cinfo)
{
    DctFilter *d = OwnerOf(cinfo);
    d->dest.next_output_byte = d->base.block;
    d->dest.free_in_buffer = kBlock;
}

boolean DestEmpty(j_compress_ptr cinfo)
{
    DctFilter *d = OwnerOf(cinfo);
    d->base.blockLen = kBlock;
    int32_t r = Flush(&d->base);
    if (r < 0) {
        d->error.code = r;
        longjmp(d->error.jump, 1);
    }
    DestInit(cinfo);
    return TRUE;
}

void DestTerm(j_compress_ptr cinfo)
{
    DctFilter *d = OwnerOf(cinfo);
    d->base.blockLen = kBlock - (int32_t)d->dest.free_in_buffer;
}

int32_t DctPut(EncodeFilter *f, const uint8_t *bytes, int32_t n)
{
    DctFilter *d = (DctFilter *)f;
    if (setjmp(d->error.jump)) return d->error.code;
    while (n > 0) {
        if (d->cinfo.next_scanline >= d->cinfo.image_height) return DECODE_ERR_ARGUMENT; // past the frame
        int32_t take = d->rowBytes - d->rowLen;
        if (take > n) take = n;
        memcpy(d->row + d->rowLen, bytes, (size_t)take);
        d->rowLen += take;
        bytes += take;
        n -= take;
        if (d->rowLen == d->rowBytes) {
            JSAMPROW rows[1] = {d->row};
            jpeg_write_scanlines(&d->cinfo, rows, 1);
            d->rowLen = 0;
        }
    }
    return DECODE_OK;
}

int32_t DctFinish(EncodeFilter *f)
{
    DctFilter *d = (DctFilter *)f;
    if (d->cinfo.next_scanline < d->cinfo.image_height || d->rowLen) return DECODE_ERR_ARGUMENT;
    if (setjmp(d->error.jump)) return d->error.code;
    jpeg_finish_compress(&d->cinfo);
    d->started = 0;
    return DECODE_OK;
}

void DctDestroy(EncodeFilter *f)
{
    DctFilter *d = (DctFilter *)f;
    if (d->created) jpeg_destroy_compress(&d->cinfo);
    Release(f, d->row);
}

int32_t OpenDct(const EncodeParams *p, DctFilter *d)
{
    if (p->width < 1 || p->height < 1 || p->width > 65500 || p->height > 65500 ||
        (p->components != 1 && p->components != 3 && p->components != 4) || p->quality < 1 || p->quality > 100)
        return DECODE_ERR_PARAMS;
    d->rowBytes = p->width * p->components;
    d->row = (uint8_t *)Alloc(&d->base, (size_t)d->rowBytes);
    if (!d->row) return DECODE_ERR_MEMORY;
    d->cinfo.err = jpeg_std_error(&d->error.pub);
    d->error.pub.error_exit = DctErrorExit;
    d->error.pub.output_message = DctOutputMessage;
    if (setjmp(d->error.jump)) return d->error.code;
    jpeg_create_compress(&d->cinfo);
    d->created = 1;
    d->dest.init_destination = DestInit;
    d->dest.empty_output_buffer = DestEmpty;
    d->dest.term_destination = DestTerm;
    d->cinfo.dest = &d->dest;
    d->cinfo.image_width = (JDIMENSION)p->width;
    d->cinfo.image_height = (JDIMENSION)p->height;
    d->cinfo.input_components = p->components;
    d->cinfo.in_color_space = p->components == 1 ? JCS_GRAYSCALE : p->components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&d->cinfo);
    // CMYK is stored as it comes, without a transform and not inverted, so
    // that an image's default Decode paints it.
    if (p->components == 4) jpeg_set_colorspace(&d->cinfo, JCS_CMYK);
    jpeg_set_quality(&d->cinfo, p->quality, TRUE);
    jpeg_start_compress(&d->cinfo, TRUE);
    d->started = 1;
    return DECODE_OK;
}
#endif

} // namespace

void EncodeParamsDefault(EncodeKind, EncodeParams *params)
{
    memset(params, 0, sizeof *params);
    params->lineLength = 64;
    params->endMark = 1;
    params->recordLength = 128;
    params->flateLevel = 6;
    params->quality = 90;
}

int32_t EncodeAvailable(EncodeKind kind)
{
#ifdef DECODE_HAVE_JPEG
    (void)kind;
    return 1;
#else
    return kind != ENCODE_DCT;
#endif
}

int32_t EncodeOpen(EncodeKind kind, const EncodeParams *params, EncodeSink out, const DecodeAllocator *memory,
                   EncodeFilter **filter, EncodeSink *in)
{
    if (!filter || !in || !memory || !out.write) return DECODE_ERR_ARGUMENT;
    *filter = nullptr;
    EncodeParams p;
    if (params)
        p = *params;
    else
        EncodeParamsDefault(kind, &p);
    size_t size = 0;
    switch (kind) {
    case ENCODE_ASCII_HEX:
    case ENCODE_ASCII85:
        if (p.lineLength < 0 || (kind == ENCODE_ASCII_HEX && p.lineLength % 2)) return DECODE_ERR_PARAMS;
        size = sizeof(AsciiFilter);
        break;
    case ENCODE_RUN_LENGTH:
        if (p.recordLength < 1 || p.recordLength > 128) return DECODE_ERR_PARAMS;
        size = sizeof(RunFilter);
        break;
    case ENCODE_FLATE:
        if (p.flateLevel < -1 || p.flateLevel > 9) return DECODE_ERR_PARAMS;
        size = sizeof(FlateFilter);
        break;
    case ENCODE_DCT:
#ifdef DECODE_HAVE_JPEG
        size = sizeof(DctFilter);
        break;
#else
        return DECODE_ERR_UNAVAILABLE;
#endif
    default: return DECODE_ERR_ARGUMENT;
    }
    EncodeFilter *f = (EncodeFilter *)memory->alloc(memory->context, (uint32_t)size);
    if (!f) return DECODE_ERR_MEMORY;
    memset(f, 0, size);
    f->kind = kind;
    f->memory = *memory;
    f->out = out;
    f->block = (uint8_t *)Alloc(f, kBlock);
    int32_t r = f->block ? DECODE_OK : DECODE_ERR_MEMORY;
    if (r == DECODE_OK) {
        switch (kind) {
        case ENCODE_ASCII_HEX:
        case ENCODE_ASCII85: {
            AsciiFilter *a = (AsciiFilter *)f;
            a->params = p;
            f->put = kind == ENCODE_ASCII_HEX ? HexPut : A85Put;
            f->finish = kind == ENCODE_ASCII_HEX ? HexFinish : A85Finish;
            break;
        }
        case ENCODE_RUN_LENGTH:
            ((RunFilter *)f)->record = p.recordLength;
            f->put = RunPut;
            f->finish = RunFinish;
            break;
        case ENCODE_FLATE: {
            FlateFilter *fl = (FlateFilter *)f;
            fl->z.zalloc = ZAlloc;
            fl->z.zfree = ZFree;
            fl->z.opaque = f;
            if (deflateInit(&fl->z, p.flateLevel) != Z_OK) {
                r = DECODE_ERR_MEMORY;
                break;
            }
            fl->started = 1;
            f->put = FlatePut;
            f->finish = FlateFinish;
            f->destroy = FlateDestroy;
            break;
        }
        case ENCODE_DCT:
#ifdef DECODE_HAVE_JPEG
            f->put = DctPut;
            f->finish = DctFinish;
            f->destroy = DctDestroy;
            r = OpenDct(&p, (DctFilter *)f);
#endif
            break;
        }
    }
    if (r != DECODE_OK) {
        EncodeClose(f);
        return r;
    }
    *filter = f;
    in->write = [](void *context, const uint8_t *bytes, int32_t n) -> int32_t {
        EncodeFilter *self = (EncodeFilter *)context;
        if (self->status) return self->status < 0 ? self->status : DECODE_ERR_ARGUMENT;
        if (n < 0 || (n > 0 && !bytes)) return DECODE_ERR_ARGUMENT;
        int32_t result = n ? self->put(self, bytes, n) : DECODE_OK;
        if (result < 0) self->status = result;
        return result;
    };
    in->context = f;
    return DECODE_OK;
}

int32_t EncodeFinish(EncodeFilter *filter)
{
    if (!filter) return DECODE_ERR_ARGUMENT;
    if (filter->status) return filter->status < 0 ? filter->status : DECODE_ERR_ARGUMENT;
    int32_t r = filter->finish(filter);
    if (r >= 0) r = Flush(filter);
    filter->status = r < 0 ? r : 1;
    return r;
}

void EncodeClose(EncodeFilter *filter)
{
    if (!filter) return;
    if (filter->destroy) filter->destroy(filter);
    Release(filter, filter->block);
    filter->memory.release(filter->memory.context, filter);
}
