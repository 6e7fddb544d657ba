// WriteEps, the whole of fltSave: has the host convert the source bitmap to
// 8 bits per pixel and writes it as an Encapsulated PostScript file, a short
// program that paints the rows with `image`, followed by the samples as
// hexadecimal text.
#include "filters/eps/write/write_eps.h"

#include "vxkernel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Open flags of the output file: binary, truncate, create, read-write; a
// created file is writable.
const int32_t CREATE_FLAGS = KERN_O_BINARY | KERN_O_TRUNCATE | KERN_O_CREATE | KERN_O_READWRITE;
const int32_t CREATE_PERMISSION = KERN_PERM_WRITE;

// BitmapRecord.rowOrder value that makes the writer fetch the bottom row first.
const int32_t ROW_ORDER_BOTTOM_UP = 2;

// The two upper-case hexadecimal digits of every byte value, built at compile
// time: pairs[2 * b] and pairs[2 * b + 1] are the digits of b.
struct HexPairTable {
    char pairs[512];
    constexpr HexPairTable() : pairs()
    {
        const char digits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            pairs[2 * b] = digits[b >> 4];
            pairs[2 * b + 1] = digits[b & 15];
        }
    }
};
constexpr HexPairTable HEX_PAIRS;

int32_t TextLength(const char *text)
{
    int32_t n = 0;
    while (text[n]) ++n;
    return n;
}

// A write either puts every byte or counts as failed.
bool WriteBytes(int32_t file, const char *bytes, int32_t count) { return kernWrite(file, bytes, count) == count; }

bool WriteText(int32_t file, const char *text) { return WriteBytes(file, text, TextLength(text)); }

// Decimal digits of value at out; returns how many.
int32_t PutUnsigned(char *out, uint32_t value)
{
    char digits[10];
    int32_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (int32_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

int32_t PutSigned(char *out, int32_t value)
{
    if (value >= 0) return PutUnsigned(out, uint32_t(value));
    out[0] = '-';
    // 0 - (unsigned)value is the magnitude, INT32_MIN included.
    return 1 + PutUnsigned(out + 1, 0u - uint32_t(value));
}

// A small printf for the header lines: "%u" takes the next value as unsigned
// decimal, "%d" as signed decimal, "%%" puts one percent sign. The text is
// put at out with no terminator; returns its length. Every format used here
// is under 30 characters with at most two values of at most 11 characters,
// far inside the line buffer.
int32_t FormatLine(char *out, const char *format, const int32_t *values)
{
    int32_t n = 0;
    for (const char *f = format; *f; ++f) {
        if (*f != '%') {
            out[n++] = *f;
            continue;
        }
        ++f;
        if (*f == 'u')
            n += PutUnsigned(out + n, uint32_t(*values++));
        else if (*f == 'd')
            n += PutSigned(out + n, *values++);
        else if (*f == '%')
            out[n++] = '%';
        else
            break; // no other conversion is used
    }
    return n;
}

bool WriteFormatted(int32_t file, char *line, const char *format, int32_t first, int32_t second = 0)
{
    const int32_t values[2] = {first, second};
    return WriteBytes(file, line, FormatLine(line, format, values));
}

// The page size in points, 1.25 points per pixel: size * 1250 / 1000,
// truncating toward zero. The product is taken in 64 bits, so sizes beyond
// 1,717,986 pixels do not overflow; a page that does not fit a signed 32-bit
// value is clamped to the nearest one that does.
int32_t PageSize(int32_t size)
{
    int64_t points = int64_t(size) * 1250 / 1000;
    if (points > INT32_MAX) return INT32_MAX;
    if (points < INT32_MIN) return INT32_MIN;
    return int32_t(points);
}

// Lines 2 to 19 of the file, line 1 being written before the line buffer is
// taken. Stops at the first write that falls short.
bool WriteProgram(int32_t file, char *line, const ConvertedImage *image, int32_t pageWidth, int32_t pageHeight)
{
    return WriteFormatted(file, line, "%%%%TemplateBox:0 0 %u %u\r\n", image->width, image->height) &&
           WriteFormatted(file, line, "%%%%BoundingBox: 0 0 %d %d\r\n", pageWidth, pageHeight) &&
           WriteText(file, "%%PageOrigin:0 0\r\n") && WriteFormatted(file, line, "/width %u def\r\n", image->width) &&
           WriteFormatted(file, line, "/height %u def\r\n", image->height) &&
           WriteFormatted(file, line, "/pixwidth %u def\r\n", pageWidth) &&
           WriteFormatted(file, line, "/pixheight %u def\r\n", pageHeight) &&
           WriteText(file, "/picstr width string def\r\n") && WriteText(file, "/dopic {\r\n") &&
           WriteText(file, "gsave\r\n") && WriteText(file, "width height 8\r\n") &&
           WriteText(file, "[width 0 0 height neg 0 height]\r\n") &&
           WriteText(file, "{currentfile picstr readhexstring pop}\r\n") && WriteText(file, "image\r\n") &&
           WriteText(file, "grestore\r\n") && WriteText(file, "} def\r\n") &&
           WriteText(file, "pixwidth pixheight scale\r\n") && WriteText(file, "dopic\r\n");
}

// Closes the file the writer created. The kernel buffers its writes, so the
// bytes reach the disk only here: a failed close is a failed write, but only
// where nothing has failed before (result 1 or more).
int32_t CloseOutput(int32_t file, int32_t result)
{
    if (kernClose(file) < 0 && result >= 1) return RESULT_WRITE_FAILED;
    return result;
}

} // namespace

int32_t EncodeHexLine(const uint8_t *bytes, int32_t count, char *line)
{
    char *out = line;
    int32_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: split each byte into its two nibbles,
    // interleave them high first, and turn each nibble into its digit ('0'
    // plus the nibble, plus 7 more for A to F).
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i letterGap = _mm_set1_epi8('A' - '0' - 10);
    for (; i + 16 <= count; i += 16, out += 32) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), lowNibble);
        __m128i low = _mm_and_si128(v, lowNibble);
        __m128i first = _mm_unpacklo_epi8(high, low);
        __m128i second = _mm_unpackhi_epi8(high, low);
        first = _mm_add_epi8(_mm_add_epi8(first, zero), _mm_and_si128(_mm_cmpgt_epi8(first, nine), letterGap));
        second = _mm_add_epi8(_mm_add_epi8(second, zero), _mm_and_si128(_mm_cmpgt_epi8(second, nine), letterGap));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), second);
    }
#endif
    for (; i < count; ++i, out += 2) {
        const char *pair = &HEX_PAIRS.pairs[2 * bytes[i]];
        out[0] = pair[0];
        out[1] = pair[1];
    }
    out[0] = '\r';
    out[1] = '\n';
    return 2 * count + 2;
}

int32_t WriteHexRow(int32_t file, const uint8_t *row, int32_t width, char *line)
{
    // A negative width encodes no byte, like a width of 0: the row is one
    // empty line.
    int32_t left = width > 0 ? width : 0;
    for (;;) {
        int32_t count = left < EPS_BYTES_PER_LINE ? left : EPS_BYTES_PER_LINE;
        // A row whose length is a multiple of 60 ends with an empty line: the
        // last full line is followed by one more line, of what remains.
        bool last = left < EPS_BYTES_PER_LINE;
        if (!WriteBytes(file, line, EncodeHexLine(row, count, line))) return RESULT_WRITE_FAILED;
        if (last) return RESULT_OK;
        row += count;
        left -= count;
    }
}

int32_t WriteEps(SaveRequest *request)
{
    BitmapRecord *bitmap = request->bitmap;
    const int32_t pageWidth = PageSize(bitmap->width);
    const int32_t pageHeight = PageSize(bitmap->height);
    if (request->bitsPerPixel != 8) return RESULT_BAD_BITS;
    request->flags |= SAVE_FLAG_CONVERTING;

    // Neutral starting values: endConvert gets their addresses even when
    // startConvert fails and sets none of them.
    ConvertedImage *convertedImage = nullptr;
    uint8_t *convertedRow = nullptr;
    int32_t convertContext = 0;
    int32_t result =
        request->startConvert(bitmap, &convertedImage, request->bitsPerPixel, &request->flags, &convertedRow, 1,
                              request->convertArg1, request->convertArg2, &convertContext);
    if (result < 1) {
        request->endConvert(bitmap, &convertedImage, &request->flags, &convertedRow, &convertContext);
        return result;
    }

    const int32_t file = kernOpen(request->fileName, CREATE_FLAGS, CREATE_PERMISSION);
    if (file < 0) {
        request->endConvert(bitmap, &convertedImage, &request->flags, &convertedRow, &convertContext);
        return RESULT_CREATE_FAILED;
    }

    if (!WriteText(file, "%!PS-Adobe-3.0 EPSF-3.0\r\n")) {
        // Nothing more is written, and the line buffer is not taken: the
        // trailer's releases without the buffer.
        result = CloseOutput(file, RESULT_WRITE_FAILED);
        request->endConvert(bitmap, &convertedImage, &request->flags, &convertedRow, &convertContext);
        return result;
    }

    char *line = static_cast<char *>(kernAlloc(EPS_LINE_BUFFER_SIZE));
    if (!line) {
        // The memory failure came first and decides the result, whatever
        // the close reports.
        CloseOutput(file, RESULT_NO_MEMORY);
        request->endConvert(bitmap, &convertedImage, &request->flags, &convertedRow, &convertContext);
        return RESULT_NO_MEMORY;
    }

    bool written = WriteProgram(file, line, convertedImage, pageWidth, pageHeight);
    if (written) {
        // A negative source height writes no row, like a height of 0: the
        // loop ends and never asks for a row outside 0 .. height - 1.
        const int32_t rows = bitmap->height > 0 ? bitmap->height : 0;
        const bool bottomUp = bitmap->rowOrder == ROW_ORDER_BOTTOM_UP;
        for (int32_t n = 0; n < rows && written; ++n) {
            const int32_t index = bottomUp ? rows - 1 - n : n;
            result = request->getConvertedRow(bitmap, convertedImage, convertedRow, index, 1, request->flags,
                                              request->convertArg1, request->convertArg2, convertContext);
            if (result != 1) {
                // The host's value is the result; a failed close cannot
                // replace it.
                CloseOutput(file, result);
                request->endConvert(bitmap, &convertedImage, &request->flags, &convertedRow, &convertContext);
                kernFree(line);
                return result;
            }
            written = WriteHexRow(file, convertedRow, convertedImage->width, line) == RESULT_OK;
        }
    }
    written = written && WriteText(file, "%%Trailer\r\n") && WriteText(file, "showpage\r\n");
    // Here result is startConvert's value (no row) or the last row's 1, both
    // 1 or more, so a short write replaces it.
    if (!written) result = RESULT_WRITE_FAILED;

    kernFree(line);
    result = CloseOutput(file, result);
    request->endConvert(bitmap, &convertedImage, &request->flags, &convertedRow, &convertContext);
    return result;
}
