// The raster filter's writer (vxpsraster.h): fltSave and psrSave. It has
// the host deliver the image at the depth it is (gray, RGB, CMYK, one bit or
// 16-bit samples) and writes it as an EPS file: a short program that paints
// it once, then its samples as text (hexadecimal at level 1, ASCII85 at 2
// and 3), compressed when asked. Rows stream to the file as the host
// delivers them, through the encode filters of decode/encode.h; memory is a
// row or two and the filters' state, every block from kernAlloc.
#include <stdio.h>
#include <string.h>

#include "decode/encode.h"
#include "vxfilter.h"
#include "vxkernel.h"
#include "vxpsraster.h"

namespace {

const int32_t CREATE_FLAGS = KERN_O_BINARY | KERN_O_TRUNCATE | KERN_O_CREATE | KERN_O_READWRITE;
const int32_t ROW_ORDER_BOTTOM_UP = 2;
enum { kHeaderBytes = 2048, kLine = 64 };

void *KernAllocFn(void *, uint32_t size) { return kernAlloc(size); }
void KernReleaseFn(void *, void *block) { kernFree(block); }
const DecodeAllocator kMemory = {KernAllocFn, KernReleaseFn, nullptr};

// The file, as the last sink of the chain: every write is checked.
struct FileSink {
    int32_t handle;
    int32_t failed;
};

int32_t WriteFile(void *context, const uint8_t *bytes, int32_t n)
{
    FileSink *file = (FileSink *)context;
    if (kernWrite(file->handle, bytes, n) != n) {
        file->failed = 1;
        return DECODE_ERR_SOURCE;
    }
    return n;
}

struct Depth {
    int32_t components; // 1 gray, 3 RGB, 4 CMYK
    int32_t inBits;     // bits a sample as delivered: 1, 8 or 16
};

bool DepthOf(int32_t bitsPerPixel, Depth *d)
{
    switch (bitsPerPixel) {
    case 1: *d = {1, 1}; return true;
    case 8: *d = {1, 8}; return true;
    case 24: *d = {3, 8}; return true;
    case 32: *d = {4, 8}; return true;
    case 16: *d = {1, 16}; return true;
    case 48: *d = {3, 16}; return true;
    case 64: *d = {4, 16}; return true;
    default: return false;
    }
}

// A number of points with at most three decimals, no trailing zeros.
void PutPoints(char *out, size_t room, double points)
{
    snprintf(out, room, "%.3f", points);
    char *dot = strchr(out, '.');
    if (!dot) return;
    char *end = out + strlen(out);
    while (end > dot + 1 && end[-1] == '0') --end;
    if (end == dot + 1) --end;
    *end = 0;
}

// Everything one save holds, released by Release on every way out.
struct Save {
    SaveRequest *request;
    ConvertedImage *convertedImage;
    uint8_t *convertedRow;
    int32_t convertContext;
    int32_t converting; // startConvert was called: endConvert is owed
    FileSink file;
    char *text;
    uint8_t *outRow;
    EncodeFilter *ascii, *compress;
};

void Release(Save *s)
{
    EncodeClose(s->compress);
    EncodeClose(s->ascii);
    s->compress = s->ascii = nullptr;
    if (s->file.handle >= 0 && kernClose(s->file.handle) < 0) s->file.failed = 1;
    s->file.handle = -1;
    if (s->converting) {
        SaveRequest *r = s->request;
        r->endConvert(r->bitmap, &s->convertedImage, &r->flags, &s->convertedRow, &s->convertContext);
        s->converting = 0;
    }
    kernFree(s->text);
    kernFree(s->outRow);
    s->text = nullptr;
    s->outRow = nullptr;
}

// The row as written: 16-bit samples brought to 12 or 8 bits, each rounded
// to the nearest level; other depths as they come.
uint32_t ReduceRow(const uint8_t *in, uint32_t samples, int32_t outBits, uint8_t *out)
{
    if (outBits == 8) {
        for (uint32_t i = 0; i < samples; ++i) {
            uint32_t v = uint32_t(in[2 * i]) << 8 | in[2 * i + 1];
            out[i] = uint8_t((v * 255 + 32767) / 65535);
        }
        return samples;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < samples; i += 2) {
        uint32_t a = uint32_t(in[2 * i]) << 8 | in[2 * i + 1];
        uint32_t b = i + 1 < samples ? uint32_t(in[2 * i + 2]) << 8 | in[2 * i + 3] : 0;
        a = (a * 4095 + 32767) / 65535;
        b = (b * 4095 + 32767) / 65535;
        out[n++] = uint8_t(a >> 4);
        if (i + 1 < samples) {
            out[n++] = uint8_t((a & 15) << 4 | b >> 8);
            out[n++] = uint8_t(b);
        } else {
            out[n++] = uint8_t((a & 15) << 4);
        }
    }
    return n;
}

int32_t WriteText(Save *s, const char *text)
{
    int32_t n = int32_t(strlen(text));
    return WriteFile(&s->file, (const uint8_t *)text, n) == n ? RESULT_OK : RESULT_WRITE_FAILED;
}

int32_t SaveWith(SaveRequest *request, const PsrSaveOptions *given)
{
    PsrSaveOptions o;
    if (given)
        o = *given;
    else
        memset(&o, 0, sizeof o);
    Depth depth;
    if (!DepthOf(request->bitsPerPixel, &depth)) return RESULT_BAD_BITS;
    // The options, before anything is acquired.
    const int32_t needs = o.compression == PSR_COMPRESS_NONE ? 1 : o.compression == PSR_COMPRESS_FLATE ? 3 : 2;
    if (o.level == 0) o.level = needs;
    if (o.compression < PSR_COMPRESS_NONE || o.compression > PSR_COMPRESS_DCT || o.level < 1 || o.level > 3 ||
        o.level < needs || (o.compression == PSR_COMPRESS_DCT && depth.inBits == 1) || o.quality < 0 ||
        o.quality > 100 || o.flateLevel < 0 || o.flateLevel > 9 || o.xDpi < 0 || o.yDpi < 0 ||
        (o.xDpi == 0) != (o.yDpi == 0) || o.xDpi != o.xDpi || o.yDpi != o.yDpi)
        return RESULT_BAD_FORMAT;
    if (o.compression == PSR_COMPRESS_DCT && !EncodeAvailable(ENCODE_DCT)) return RESULT_FILTER_UNAVAILABLE;
    if (o.xDpi == 0) o.xDpi = o.yDpi = 57.6;
    if (o.quality == 0) o.quality = 90;
    if (o.flateLevel == 0) o.flateLevel = 6;
    const int32_t outBits = depth.inBits != 16                                  ? depth.inBits
                            : o.level >= 2 && o.compression != PSR_COMPRESS_DCT ? 12
                                                                                : 8;

    Save s;
    memset(&s, 0, sizeof s);
    s.request = request;
    s.file.handle = -1;
    request->flags |= SAVE_FLAG_CONVERTING;
    s.converting = 1;
    int32_t result =
        request->startConvert(request->bitmap, &s.convertedImage, request->bitsPerPixel, &request->flags,
                              &s.convertedRow, 1, request->convertArg1, request->convertArg2, &s.convertContext);
    if (result < 1) {
        Release(&s);
        return result;
    }
    const BitmapRecord *bitmap = request->bitmap;
    const ConvertedImage *image = s.convertedImage;
    if (!image || !s.convertedRow || image->width < 1 || image->height < 1 || image->width != bitmap->width ||
        image->height != bitmap->height ||
        (o.compression == PSR_COMPRESS_DCT && (image->width > 65500 || image->height > 65500))) {
        Release(&s);
        return RESULT_BAD_FORMAT;
    }
    const uint32_t width = uint32_t(image->width), height = uint32_t(image->height);
    const uint64_t samples64 = uint64_t(width) * uint64_t(depth.components);
    const uint64_t inRow64 = (samples64 * uint64_t(depth.inBits) + 7) / 8;
    const uint64_t outRow64 = (samples64 * uint64_t(outBits) + 7) / 8;
    if (inRow64 > 0x7FFFFFF0u) {
        Release(&s);
        return RESULT_NO_MEMORY;
    }
    s.text = (char *)kernAlloc(kHeaderBytes);
    const bool copies = depth.inBits == 16 || (depth.inBits == 1 && width % 8);
    if (copies) s.outRow = (uint8_t *)kernAlloc(uint32_t(outRow64));
    if (!s.text || (copies && !s.outRow)) {
        Release(&s);
        return RESULT_NO_MEMORY;
    }

    s.file.handle = kernOpen(request->fileName, CREATE_FLAGS, KERN_PERM_WRITE);
    if (s.file.handle < 0) {
        Release(&s);
        return RESULT_CREATE_FAILED;
    }

    // The header and the program.
    const double pointsX = double(width) * 72.0 / o.xDpi, pointsY = double(height) * 72.0 / o.yDpi;
    char wText[40], hText[40];
    PutPoints(wText, sizeof wText, pointsX);
    PutPoints(hText, sizeof hText, pointsY);
    // The bounding box encloses the picture: its size rounded up, but for a
    // fraction too small to print.
    auto up = [](double v) {
        double whole = double(int64_t(v));
        return int64_t(v - whole > 0.0005 ? whole + 1 : whole);
    };
    char creator[201];
    const char *from = o.creator ? o.creator : "VFPSR11N.DLL";
    size_t c = 0;
    for (; from[c] && c < sizeof creator - 1; ++c) creator[c] = from[c] == '\r' || from[c] == '\n' ? ' ' : from[c];
    creator[c] = 0;
    int32_t n = snprintf(s.text, kHeaderBytes,
                         "%%!PS-Adobe-3.0 EPSF-3.0\r\n"
                         "%%%%Creator: %s\r\n"
                         "%%%%BoundingBox: 0 0 %lld %lld\r\n"
                         "%%%%HiResBoundingBox: 0 0 %s %s\r\n"
                         "%%%%LanguageLevel: %d\r\n"
                         "%%%%Pages: 1\r\n"
                         "%%%%EndComments\r\n"
                         "%%%%BeginProlog\r\n"
                         "%%%%EndProlog\r\n"
                         "%%%%Page: 1 1\r\n"
                         "10 dict begin\r\n"
                         "gsave\r\n"
                         "%s %s scale\r\n",
                         creator, (long long)up(pointsX), (long long)up(pointsY), wText, hText, o.level, wText, hText);
    result = n > 0 && n < kHeaderBytes ? WriteText(&s, s.text) : RESULT_NO_MEMORY;
    static const char *const kSpace[5] = {"", "/DeviceGray", "", "/DeviceRGB", "/DeviceCMYK"};
    static const char *const kDecode[5] = {"", "[0 1]", "", "[0 1 0 1 0 1]", "[0 1 0 1 0 1 0 1]"};
    const uint32_t samplesPerRowString = uint32_t(outRow64);
    if (result == RESULT_OK && o.level == 1) {
        // readhexstring fills a string of one row; colorimage takes the
        // samples interleaved from one procedure.
        if (depth.components == 1)
            n = snprintf(s.text, kHeaderBytes,
                         "/picstr %u string def\r\n"
                         "%u %u %d [%u 0 0 -%u 0 %u]\r\n"
                         "{currentfile picstr readhexstring pop}\r\n"
                         "image\r\n",
                         samplesPerRowString, width, height, outBits, width, height, height);
        else
            n = snprintf(s.text, kHeaderBytes,
                         "/picstr %u string def\r\n"
                         "%u %u %d [%u 0 0 -%u 0 %u]\r\n"
                         "{currentfile picstr readhexstring pop}\r\n"
                         "false %d colorimage\r\n",
                         samplesPerRowString, width, height, outBits, width, height, height, depth.components);
        result = n > 0 && n < kHeaderBytes ? WriteText(&s, s.text) : RESULT_NO_MEMORY;
    } else if (result == RESULT_OK) {
        // The data's text filter is kept by name, so that after the image
        // the rest of the data, to the end mark, is read past (a decoder
        // stops as soon as the image has its samples).
        static const char *const kFilter[4] = {"", " /RunLengthDecode filter", " /FlateDecode filter",
                                               " /DCTDecode filter"};
        n = snprintf(s.text, kHeaderBytes,
                     "/epsfimage {\r\n"
                     "/epsfdata currentfile /ASCII85Decode filter def\r\n"
                     "%s setcolorspace\r\n"
                     "<< /ImageType 1 /Width %u /Height %u /BitsPerComponent %d\r\n"
                     "/Decode %s /ImageMatrix [%u 0 0 -%u 0 %u]\r\n"
                     "/DataSource epsfdata%s >> image\r\n"
                     "epsfdata flushfile\r\n"
                     "} def\r\n"
                     "epsfimage\r\n",
                     kSpace[depth.components], width, height, outBits, kDecode[depth.components], width, height, height,
                     kFilter[o.compression]);
        result = n > 0 && n < kHeaderBytes ? WriteText(&s, s.text) : RESULT_NO_MEMORY;
    }

    // The chain: [compression] -> text -> file.
    EncodeSink into = {WriteFile, &s.file};
    if (result == RESULT_OK) {
        EncodeParams p;
        EncodeParamsDefault(ENCODE_ASCII85, &p);
        // readhexstring skips the line ends, and wants no end mark.
        p.lineLength = o.level == 1 ? 2 * kLine : kLine;
        p.endMark = o.level != 1;
        if (EncodeOpen(o.level == 1 ? ENCODE_ASCII_HEX : ENCODE_ASCII85, &p, into, &kMemory, &s.ascii, &into) !=
            DECODE_OK)
            result = RESULT_NO_MEMORY;
    }
    if (result == RESULT_OK && o.compression != PSR_COMPRESS_NONE) {
        EncodeParams p;
        const EncodeKind kind = o.compression == PSR_COMPRESS_RLE     ? ENCODE_RUN_LENGTH
                                : o.compression == PSR_COMPRESS_FLATE ? ENCODE_FLATE
                                                                      : ENCODE_DCT;
        EncodeParamsDefault(kind, &p);
        p.flateLevel = o.flateLevel;
        p.width = int32_t(width);
        p.height = int32_t(height);
        p.components = depth.components;
        p.quality = o.quality;
        const int32_t r = EncodeOpen(kind, &p, into, &kMemory, &s.compress, &into);
        if (r != DECODE_OK) result = s.file.failed ? RESULT_WRITE_FAILED : RESULT_NO_MEMORY;
    }

    // The rows, top first (bottom first for rowOrder 2), one stream.
    const bool bottomUp = bitmap->rowOrder == ROW_ORDER_BOTTOM_UP;
    for (uint32_t i = 0; i < height && result == RESULT_OK; ++i) {
        const int32_t index = bottomUp ? int32_t(height - 1 - i) : int32_t(i);
        result = request->getConvertedRow(request->bitmap, s.convertedImage, s.convertedRow, index, 1, request->flags,
                                          request->convertArg1, request->convertArg2, s.convertContext);
        if (result != RESULT_OK) break;
        const uint8_t *row = s.convertedRow;
        uint32_t bytes = uint32_t(inRow64);
        if (depth.inBits == 16) {
            bytes = ReduceRow(row, uint32_t(samples64), outBits, s.outRow);
            row = s.outRow;
        } else if (depth.inBits == 1 && width % 8) {
            // The padding bits of the last byte are not the host's concern.
            memcpy(s.outRow, row, bytes);
            s.outRow[bytes - 1] &= uint8_t(0xFF << (8 - width % 8));
            row = s.outRow;
        }
        const int32_t r = into.write(into.context, row, int32_t(bytes));
        if (r < 0) result = s.file.failed ? RESULT_WRITE_FAILED : RESULT_NO_MEMORY;
    }
    if (result == RESULT_OK && s.compress && EncodeFinish(s.compress) < 0)
        result = s.file.failed ? RESULT_WRITE_FAILED : RESULT_NO_MEMORY;
    if (result == RESULT_OK && s.ascii && EncodeFinish(s.ascii) < 0)
        result = s.file.failed ? RESULT_WRITE_FAILED : RESULT_NO_MEMORY;
    if (result == RESULT_OK) result = WriteText(&s, "grestore\r\nend\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n");
    Release(&s);
    if (result == RESULT_OK && s.file.failed) result = RESULT_WRITE_FAILED;
    return result;
}

} // namespace

extern "C" VX_EXPORT int32_t VX_CALL psrSave(SaveRequest *request, const PsrSaveOptions *options)
{
    return SaveWith(request, options);
}

extern "C" VX_EXPORT int32_t VX_CALL fltSave(SaveRequest *request) { return SaveWith(request, nullptr); }
