// ASCIIHexDecode and ASCII85Decode.
#include "decode/internal.h"

namespace {

bool IsWhite(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0;
}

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
    int32_t ended;      // the data ended (its last bytes may still be pending)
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
            if (a85->count == 1) error = DECODE_ERR_DATA;
            else if (a85->count > 1) error = A85Group(a85);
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
