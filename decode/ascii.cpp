// ASCIIHexDecode and ASCII85Decode.
#include "decode/internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// The values of 16 bytes that are all hexadecimal digits, as 16 bytes of
// 0..15; false when one of them is not a digit.
inline bool HexValues(const uint8_t *p, __m128i *values)
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
    *values =
        _mm_or_si128(_mm_and_si128(isDigit, digit), _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    return true;
}

// Each pair of 16 values (high digit first) as one byte, in the low bytes of
// 8 16-bit lanes.
inline __m128i HexPairs(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), 4), _mm_srli_epi16(v, 8));
}
#endif

bool IsWhite(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0; }

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits, two to a byte, white space between them ignored; '>' ends the
// data, and an odd final digit is followed by an implied 0.
struct HexFilter {
    DecodeFilter base;
    int32_t high; // the first digit of a pair, or -1
};

int32_t HexProduce(DecodeFilter *filter, uint8_t *out, int32_t n)
{
    HexFilter *hex = (HexFilter *)filter;
    int32_t made = 0;
    while (made < n) {
        int32_t have = DecodeFill(filter);
        if (have < 0) return made > 0 ? made : have;
        if (have >= 2 && hex->high < 0) {
            // A run of digits at once; what ends it on its own below.
            uint32_t k = DecodeHexDigits(filter->in + filter->inPos, uint32_t(have), out + made, uint32_t(n - made));
            filter->inPos += int32_t(k);
            made += int32_t(k / 2);
            if (made == n) break;
            if (int32_t(k) == have) continue;
        }
        bool end = false;
        if (have == 0) {
            end = true;
        } else {
            uint8_t c = filter->in[filter->inPos++];
            if (c == '>') {
                end = true;
                int32_t back = DecodeGiveBack(filter);
                if (back < 0) return back;
            } else if (IsWhite(c)) {
                continue;
            } else {
                int value = HexValue(c);
                if (value < 0) {
                    // The bytes decoded so far go out first; the error stays.
                    filter->status = DECODE_ERR_DATA;
                    return made > 0 ? made : DECODE_ERR_DATA;
                }
                if (hex->high < 0) {
                    hex->high = value;
                } else {
                    out[made++] = (uint8_t)(hex->high << 4 | value);
                    hex->high = -1;
                }
                continue;
            }
        }
        if (end) {
            if (hex->high >= 0) {
                out[made++] = (uint8_t)(hex->high << 4);
                hex->high = -1;
            }
            filter->status = 1;
            return made;
        }
    }
    return made;
}

// Groups of five characters '!'..'u' for four bytes in base 85, 'z' for four
// zero bytes, white space ignored, '~>' ending the data; a final group of
// k + 1 characters gives k bytes.
struct A85Filter {
    DecodeFilter base;
    uint32_t digits[5];
    int32_t count;      // digits of the current group
    uint8_t pending[4]; // decoded bytes not yet delivered
    int32_t pendingPos, pendingLen;
    int32_t sawTilde;
    int32_t ended; // the data ended (its last bytes may still be pending)
};

// Decodes a group of `count` digits (2..5), padding with 'u'.
int32_t A85Group(A85Filter *a85)
{
    uint64_t value = 0;
    for (int i = 0; i < 5; i++) value = value * 85 + (i < a85->count ? a85->digits[i] : 84);
    if (value > 0xffffffffu) return DECODE_ERR_DATA;
    uint32_t word = (uint32_t)value;
    for (int i = 0; i < 4; i++) a85->pending[i] = (uint8_t)(word >> (24 - 8 * i));
    a85->pendingPos = 0;
    a85->pendingLen = a85->count - 1;
    a85->count = 0;
    return DECODE_OK;
}

// Groups of five digits '!'..'u' (worth at most 2^32 - 1) and 'z's from in,
// each group's 4 bytes stored at out + *made while room for them is left
// below n: the bytes of in consumed, also added to *inPos. Stops at any
// other byte, a group cut by the end of in or one worth too much.
int32_t A85Groups(const uint8_t *in, uint32_t avail, uint8_t *out, int32_t *made, int32_t n, int32_t *inPos)
{
    uint32_t i = 0;
    int32_t m = *made;
    while (n - m >= 4) {
        if (avail - i >= 1 && in[i] == 'z') {
            out[m] = out[m + 1] = out[m + 2] = out[m + 3] = 0;
            m += 4;
            i += 1;
            continue;
        }
        if (avail - i < 5) break;
        const uint8_t *g = in + i;
        uint32_t d0 = uint32_t(g[0] - '!'), d1 = uint32_t(g[1] - '!'), d2 = uint32_t(g[2] - '!'),
                 d3 = uint32_t(g[3] - '!'), d4 = uint32_t(g[4] - '!');
        if ((d0 > 84) | (d1 > 84) | (d2 > 84) | (d3 > 84) | (d4 > 84)) break;
        const uint64_t value = (((uint64_t(d0) * 85 + d1) * 85 + d2) * 85 + d3) * 85 + d4;
        if (value > 0xffffffffu) break;
        const uint32_t word = uint32_t(value);
        out[m] = uint8_t(word >> 24);
        out[m + 1] = uint8_t(word >> 16);
        out[m + 2] = uint8_t(word >> 8);
        out[m + 3] = uint8_t(word);
        m += 4;
        i += 5;
    }
    *made = m;
    *inPos += int32_t(i);
    return int32_t(i);
}

int32_t A85Produce(DecodeFilter *filter, uint8_t *out, int32_t n)
{
    A85Filter *a85 = (A85Filter *)filter;
    int32_t made = 0;
    for (;;) {
        while (a85->pendingPos < a85->pendingLen && made < n) out[made++] = a85->pending[a85->pendingPos++];
        if (made == n) return made;
        if (a85->ended) return made;
        int32_t have = DecodeFill(filter);
        if (have < 0) return made > 0 ? made : have;
        if (have >= 5 && a85->count == 0 && !a85->sawTilde && n - made >= 4) {
            // Whole groups of five digits, and 'z's, at once, while the
            // bytes go straight out; anything else on its own below.
            have -= A85Groups(filter->in + filter->inPos, uint32_t(have), out, &made, n, &filter->inPos);
            if (made == n) return made;
            if (have == 0) continue;
        }
        uint8_t c = have > 0 ? filter->in[filter->inPos++] : 0;
        bool end = have == 0;
        int32_t error = DECODE_OK;
        if (a85->sawTilde) {
            if (IsWhite(c) && !end) continue;
            if (end || c != '>') {
                error = DECODE_ERR_DATA;
            } else {
                end = true;
                error = DecodeGiveBack(filter);
            }
        } else if (end) {
            // The source ended without '~>': what was read is the data.
        } else if (IsWhite(c)) {
            continue;
        } else if (c == '~') {
            a85->sawTilde = 1;
            continue;
        } else if (c == 'z' && a85->count == 0) {
            for (int i = 0; i < 4; i++) a85->pending[i] = 0;
            a85->pendingPos = 0;
            a85->pendingLen = 4;
            continue;
        } else if (c >= '!' && c <= 'u') {
            a85->digits[a85->count++] = (uint32_t)(c - '!');
            if (a85->count == 5) error = A85Group(a85);
            if (error == DECODE_OK) continue;
        } else {
            error = DECODE_ERR_DATA;
        }
        if (error == DECODE_OK && end) {
            // A final group of one digit encodes nothing: it is an error.
            if (a85->count == 1)
                error = DECODE_ERR_DATA;
            else if (a85->count > 1)
                error = A85Group(a85);
            a85->ended = 1;
        }
        if (error < 0) {
            filter->status = error;
            return made > 0 ? made : error;
        }
    }
}

} // namespace

int32_t DecodeOpenAsciiHex(const DecodeParams *, DecodeStream source, const DecodeAllocator *memory,
                           DecodeFilter **filter)
{
    HexFilter *hex = (HexFilter *)DecodeNewFilter(DECODE_ASCII_HEX, sizeof(HexFilter), source, memory);
    if (!hex) return DECODE_ERR_MEMORY;
    hex->high = -1;
    hex->base.produce = HexProduce;
    *filter = &hex->base;
    return DECODE_OK;
}

int32_t DecodeOpenAscii85(const DecodeParams *, DecodeStream source, const DecodeAllocator *memory,
                          DecodeFilter **filter)
{
    A85Filter *a85 = (A85Filter *)DecodeNewFilter(DECODE_ASCII85, sizeof(A85Filter), source, memory);
    if (!a85) return DECODE_ERR_MEMORY;
    a85->base.produce = A85Produce;
    *filter = &a85->base;
    return DECODE_OK;
}

uint32_t DecodeHexDigits(const uint8_t *in, uint32_t avail, uint8_t *out, uint32_t room)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    __m128i a, b;
    while (avail - i >= 32 && room - i / 2 >= 16 && HexValues(in + i, &a) && HexValues(in + i + 16, &b)) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i / 2), _mm_packus_epi16(HexPairs(a), HexPairs(b)));
        i += 32;
    }
    if (avail - i >= 16 && room - i / 2 >= 8 && HexValues(in + i, &a)) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i / 2), _mm_packus_epi16(HexPairs(a), HexPairs(a)));
        i += 16;
    }
#endif
    // Then pairs, up to the byte that is no digit.
    while (avail - i >= 2 && room - i / 2 >= 1) {
        const int high = kDecodeHex.v[in[i]], low = kDecodeHex.v[in[i + 1]];
        if ((high | low) < 0) break;
        out[i / 2] = uint8_t(high << 4 | low);
        i += 2;
    }
    return i;
}
