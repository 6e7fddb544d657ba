// DCTDecode through libjpeg: the samples as libjpeg decodes them with its
// defaults (the integer DCT, fancy upsampling), interleaved components row by
// row; YCbCr becomes RGB and YCCK becomes CMYK as the markers say, unless the
// opener's ColorTransform says otherwise. Adobe CMYK samples are delivered as
// stored (inverted, in the files that such markers come from).
#include "decode/internal.h"

#ifdef DECODE_HAVE_JPEG

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

namespace {

struct DctFilter;

struct DctError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int32_t code; // set by the source before it stops libjpeg
};

struct DctFilter {
    DecodeFilter base;
    jpeg_decompress_struct cinfo;
    DctError error;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    int32_t created; // jpeg_create_decompress succeeded
    int32_t phase;   // 0 before the header, 1 reading rows, 2 after the last
    uint8_t *row;
    int32_t rowBytes, rowPos, rowLen;
    int32_t colorTransform, maxColumns, jpegMemory;
    int64_t maxFrameSamples;
    int32_t haveInfo;
    DecodeDctInfo info;
    uint8_t fakeEoi[2];
    int32_t fed; // bytes of the input last handed to libjpeg, from inPos
};

DctFilter *Owner(j_decompress_ptr cinfo) { return (DctFilter *)((char *)cinfo - offsetof(DctFilter, cinfo)); }

void ErrorExit(j_common_ptr cinfo)
{
    DctError *error = (DctError *)cinfo->err;
    if (error->code == DECODE_OK) {
        int msg = cinfo->err->msg_code;
        error->code = msg == JERR_OUT_OF_MEMORY                                  ? DECODE_ERR_MEMORY
                      : msg == JERR_NO_BACKING_STORE || msg == JERR_TFILE_CREATE ? DECODE_ERR_LIMIT
                                                                                 : DECODE_ERR_DATA;
    }
    longjmp(error->jump, 1);
}

void OutputMessage(j_common_ptr) {}

// Each scan of a progressive file passes over the whole coefficient buffer,
// however few bytes it takes: more scans than any encoder writes are refused.
enum { kMaxScans = 100 };

void Progress(j_common_ptr common)
{
    j_decompress_ptr cinfo = (j_decompress_ptr)common;
    if (cinfo->input_scan_number > kMaxScans) {
        DctError *error = (DctError *)cinfo->err;
        error->code = DECODE_ERR_LIMIT;
        longjmp(error->jump, 1);
    }
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// libjpeg-turbo's Huffman decoder takes a faster path while its buffer
// holds 512 bytes or more for each block of an MCU, and on damaged data the
// two paths decode differently. The input is handed to it at most kFeed
// bytes at a time, which keeps it on the one path, so that what a damaged
// stream decodes to does not depend on how the source's reads happen to
// fall. (Input comes in blocks of DECODE_READ_BLOCK bytes, so the faster
// path served only the first MCUs of each block anyway: the decoding's
// speed is the same.)
enum { kFeed = 256 };

boolean FillInput(j_decompress_ptr cinfo)
{
    DctFilter *dct = Owner(cinfo);
    DecodeFilter *filter = &dct->base;
    // libjpeg asks for more once it has used all it was handed.
    filter->inPos += dct->fed;
    dct->fed = 0;
    int32_t have = DecodeFill(filter);
    if (have > 0) {
        dct->fed = have < kFeed ? have : kFeed;
        dct->source.next_input_byte = filter->in + filter->inPos;
        dct->source.bytes_in_buffer = (size_t)dct->fed;
        return TRUE;
    }
    if (have == 0 && dct->phase == 2) {
        // The rows are all out and only the end mark is missing: supply it,
        // as libjpeg's own file source does.
        dct->fakeEoi[0] = 0xFF;
        dct->fakeEoi[1] = JPEG_EOI;
        dct->source.next_input_byte = dct->fakeEoi;
        dct->source.bytes_in_buffer = 2;
        return TRUE;
    }
    dct->error.code = have < 0 ? have : DECODE_ERR_TRUNCATED;
    longjmp(dct->error.jump, 1);
}

void SkipInput(j_decompress_ptr cinfo, long count)
{
    while (count > 0) {
        if (cinfo->src->bytes_in_buffer == 0) FillInput(cinfo);
        size_t step = (size_t)count < cinfo->src->bytes_in_buffer ? (size_t)count : cinfo->src->bytes_in_buffer;
        cinfo->src->next_input_byte += step;
        cinfo->src->bytes_in_buffer -= step;
        count -= (long)step;
    }
}

// Reads the header and starts decompressing: DECODE_OK or a code.
int32_t Start(DctFilter *dct)
{
    j_decompress_ptr cinfo = &dct->cinfo;
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return DECODE_ERR_DATA;
    int64_t samples = (int64_t)cinfo->image_width * cinfo->image_height * cinfo->num_components;
    dct->info.width = (int32_t)cinfo->image_width;
    dct->info.height = (int32_t)cinfo->image_height;
    dct->info.components = cinfo->num_components;
    dct->info.adobeMarker = cinfo->saw_Adobe_marker ? 1 : 0;
    dct->info.adobeTransform = cinfo->saw_Adobe_marker ? cinfo->Adobe_transform : 0;
    dct->info.adobeInverted = cinfo->saw_Adobe_marker && cinfo->num_components == 4;
    dct->haveInfo = 1;
    if ((int64_t)cinfo->image_width > dct->maxColumns || samples > dct->maxFrameSamples) return DECODE_ERR_LIMIT;
    // A file of several scans is decoded through a buffer of the whole
    // frame's coefficients, 128 bytes a block, in libjpeg's own memory (which
    // max_memory_to_use does not bound in every libjpeg): it must fit in
    // jpegMemory.
    if (cinfo->progressive_mode || cinfo->comps_in_scan < cinfo->num_components) {
        int64_t bytes = 0;
        for (int i = 0; i < cinfo->num_components; i++) {
            const jpeg_component_info *comp = &cinfo->comp_info[i];
            int64_t h = comp->h_samp_factor, v = comp->v_samp_factor;
            int64_t wide = ((int64_t)comp->width_in_blocks + h - 1) / h * h;
            int64_t high = ((int64_t)comp->height_in_blocks + v - 1) / v * v;
            bytes += wide * high * (int64_t)sizeof(JBLOCK);
        }
        if (bytes > dct->jpegMemory) return DECODE_ERR_LIMIT;
    }
    if (dct->colorTransform == 0 || dct->colorTransform == 1) {
        bool transform = dct->colorTransform == 1;
        if (cinfo->num_components == 3) {
            cinfo->jpeg_color_space = transform ? JCS_YCbCr : JCS_RGB;
            cinfo->out_color_space = JCS_RGB;
        } else if (cinfo->num_components == 4) {
            cinfo->jpeg_color_space = transform ? JCS_YCCK : JCS_CMYK;
            cinfo->out_color_space = JCS_CMYK;
        }
    }
    jpeg_start_decompress(cinfo);
    int64_t rowBytes = (int64_t)cinfo->output_width * cinfo->output_components;
    if (rowBytes <= 0 || rowBytes > 0x7fffffff) return DECODE_ERR_LIMIT;
    dct->row = (uint8_t *)DecodeMemAlloc(&dct->base, (size_t)rowBytes);
    if (!dct->row) return DECODE_ERR_MEMORY;
    dct->rowBytes = (int32_t)rowBytes;
    dct->phase = 1;
    return DECODE_OK;
}

int32_t DctProduce(DecodeFilter *filter, uint8_t *out, int32_t n)
{
    DctFilter *dct = (DctFilter *)filter;
    j_decompress_ptr cinfo = &dct->cinfo;
    volatile int32_t made = 0;
    dct->error.code = DECODE_OK;
    if (setjmp(dct->error.jump)) {
        int32_t code = dct->error.code < 0 ? dct->error.code : DECODE_ERR_DATA;
        filter->status = code;
        return made > 0 ? made : code;
    }
    if (dct->phase == 0) {
        int32_t result = Start(dct);
        if (result < 0) return result;
    }
    while (made < n) {
        if (dct->rowPos < dct->rowLen) {
            int32_t count = dct->rowLen - dct->rowPos;
            if (count > n - made) count = n - made;
            memcpy(out + made, dct->row + dct->rowPos, (size_t)count);
            dct->rowPos += count;
            made = made + count;
            continue;
        }
        if (dct->phase == 2) return made;
        if (cinfo->output_scanline >= cinfo->output_height) {
            dct->phase = 2;
            jpeg_finish_decompress(cinfo);
            // Give back what follows the end mark (none of it is the fake one).
            if (dct->source.next_input_byte != dct->fakeEoi) {
                filter->inPos += dct->fed - (int32_t)dct->source.bytes_in_buffer;
                dct->fed = 0;
                int32_t back = DecodeGiveBack(filter);
                if (back < 0) {
                    filter->status = back;
                    return made > 0 ? made : back;
                }
            }
            return made;
        }
        JSAMPROW rows[1] = {dct->row};
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1) return made > 0 ? made : DECODE_ERR_DATA;
        dct->rowPos = 0;
        dct->rowLen = dct->rowBytes;
    }
    return made;
}

void DctDestroy(DecodeFilter *filter)
{
    DctFilter *dct = (DctFilter *)filter;
    if (dct->created) jpeg_destroy_decompress(&dct->cinfo);
    DecodeMemRelease(filter, dct->row);
}

} // namespace

int32_t DecodeOpenDct(const DecodeParams *params, DecodeStream source, const DecodeAllocator *memory,
                      DecodeFilter **filter)
{
    if (params->colorTransform < -1 || params->colorTransform > 1 || params->maxColumns < 1 ||
        params->maxFrameSamples < 1 || params->jpegMemory < 1)
        return DECODE_ERR_PARAMS;
    DctFilter *dct = (DctFilter *)DecodeNewFilter(DECODE_DCT, sizeof(DctFilter), source, memory);
    if (!dct) return DECODE_ERR_MEMORY;
    dct->base.produce = DctProduce;
    dct->base.destroy = DctDestroy;
    dct->colorTransform = params->colorTransform;
    dct->maxColumns = params->maxColumns;
    dct->maxFrameSamples = params->maxFrameSamples;
    dct->jpegMemory = params->jpegMemory;
    dct->cinfo.err = jpeg_std_error(&dct->error.pub);
    dct->error.pub.error_exit = ErrorExit;
    dct->error.pub.output_message = OutputMessage;
    dct->error.code = DECODE_OK;
    if (setjmp(dct->error.jump)) {
        int32_t code = dct->error.code < 0 ? dct->error.code : DECODE_ERR_MEMORY;
        DecodeClose(&dct->base);
        return code;
    }
    jpeg_create_decompress(&dct->cinfo);
    dct->created = 1;
    dct->cinfo.mem->max_memory_to_use = dct->jpegMemory;
    dct->source.init_source = InitSource;
    dct->source.fill_input_buffer = FillInput;
    dct->source.skip_input_data = SkipInput;
    dct->source.resync_to_restart = jpeg_resync_to_restart;
    dct->source.term_source = TermSource;
    dct->source.next_input_byte = nullptr;
    dct->source.bytes_in_buffer = 0;
    dct->cinfo.src = &dct->source;
    dct->progress.progress_monitor = Progress;
    dct->cinfo.progress = &dct->progress;
    *filter = &dct->base;
    return DECODE_OK;
}

int32_t DecodeGetDctInfo(DecodeFilter *filter, DecodeDctInfo *info)
{
    if (!filter || !info || filter->kind != DECODE_DCT) return DECODE_ERR_ARGUMENT;
    DctFilter *dct = (DctFilter *)filter;
    if (!dct->haveInfo) return DECODE_ERR_ARGUMENT;
    *info = dct->info;
    return DECODE_OK;
}

int32_t DecodeDctAvailable(void) { return 1; }

#else

int32_t DecodeOpenDct(const DecodeParams *, DecodeStream, const DecodeAllocator *, DecodeFilter **)
{
    return DECODE_ERR_UNAVAILABLE;
}

int32_t DecodeGetDctInfo(DecodeFilter *, DecodeDctInfo *) { return DECODE_ERR_UNAVAILABLE; }

int32_t DecodeDctAvailable(void) { return 0; }

#endif
