// LZWDecode: codes of 9 to 12 bits, most significant bit first; 256 clears the
// table, 257 ends the data, new entries from 258. With EarlyChange 1 the code
// width grows one code before the table needs it (as the encoders write it).
//
// Each entry keeps the first eight bytes of its string in a word of its own,
// so that the short strings most codes stand for are one unaligned store of
// eight bytes into the output (of which the string's length counts), and a
// link (its last byte, the entry it extends, its length) for the longer ones,
// which are written backwards along the links down to an entry of eight
// bytes or fewer. A string that does not fit the caller's buffer goes into
// the string buffer, which the next reads go on delivering from. The loop
// keeps its state in locals and takes input into a 64-bit accumulator up to
// seven bytes at a time.
#include "decode/internal.h"

#include <string.h>

namespace {

enum { kClear = 256, kEod = 257, kFirst = 258, kTableSize = 4096, kHead = 8 };

// A link: bits 0-7 the string's last byte, 8-19 the entry it extends, 20-31
// its length (at most 4096 - 258 + 1 bytes: each entry is one byte longer
// than one made before it).
inline uint32_t Link(uint32_t last, uint32_t prefix, uint32_t length) { return last | prefix << 8 | length << 20; }
inline uint32_t LinkLength(uint32_t link) { return link >> 20; }

struct LzwFilter {
    DecodeFilter base;
    int32_t early;
    uint64_t bits; // the low bitCount bits are read but not yet used, the oldest highest
    int32_t bitCount;
    int32_t width;
    int32_t next;     // the next entry to be made
    int32_t previous; // the last code decoded, or -1 after a clear
    // The entries, in one block: kTableSize heads (the first bytes of each
    // string, byte i in bits 8i to 8i + 7 and zeros past its length), then
    // kTableSize links.
    uint64_t *table;
    int32_t limit;  // next reaching it widens the codes (below 12 bits): 2^width - early
    uint8_t *stack; // a string that did not fit the caller's buffer, delivered from stackPos
    int32_t stackPos, stackLen;
};

inline uint64_t BigEndian64(const uint8_t *p)
{
    uint64_t word;
    memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return word;
#else
    return __builtin_bswap64(word);
#endif
}

// The first bytes of a string, as they stand in memory.
inline void StoreHead(uint8_t *out, uint64_t head)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    head = __builtin_bswap64(head);
#endif
    memcpy(out, &head, 8);
}

inline uint32_t &LinkOf(uint64_t *table, uint32_t code)
{
    return reinterpret_cast<uint32_t *>(table + kTableSize)[code];
}

// Writes exactly the `len` bytes of entry `code`'s string at out.
inline void WriteString(const LzwFilter *lzw, uint32_t code, uint32_t len, uint8_t *out)
{
    while (len > kHead) {
        const uint32_t e = LinkOf(lzw->table, code);
        out[--len] = uint8_t(e);
        code = (e >> 8) & 0xfff;
    }
    uint8_t head[8];
    StoreHead(head, lzw->table[code]);
    memcpy(out, head, len);
}

int32_t LzwProduce(DecodeFilter *filter, uint8_t *out, int32_t n)
{
    LzwFilter *lzw = (LzwFilter *)filter;
    uint8_t *o = out;
    uint8_t *const end = out + n;
    if (lzw->stackPos < lzw->stackLen) {
        int32_t count = lzw->stackLen - lzw->stackPos;
        if (count > n) count = n;
        memcpy(o, lzw->stack + lzw->stackPos, (size_t)count);
        lzw->stackPos += count;
        o += count;
        if (o == end) return n;
    }
    uint64_t *const head = lzw->table;
    uint32_t *const link = &LinkOf(head, 0);
    int32_t limit = lzw->limit;
    uint64_t bits = lzw->bits;
    int32_t bitCount = lzw->bitCount;
    int32_t width = lzw->width;
    int32_t next = lzw->next;
    int32_t previous = lzw->previous;
    // The input: filter->in from inPos to inLen, as pointers.
    const uint8_t *in = filter->in + filter->inPos;
    const uint8_t *inEnd = filter->in + filter->inLen;
    int32_t result = 0; // 0: return the count; else how the data ended
    bool sticky = true; // the result is the filter's status from now on
    while (o < end) {
        if (bitCount < width) {
            if (inEnd - in >= 8) {
                const uint64_t word = BigEndian64(in);
                const int32_t take = (63 - bitCount) >> 3; // 6 or 7 bytes
                bits = bits << (8 * take) | word >> (64 - 8 * take);
                bitCount += 8 * take;
                in += take;
            } else {
                while (bitCount <= 56 && in < inEnd) {
                    bits = bits << 8 | *in++;
                    bitCount += 8;
                }
                if (bitCount < width) {
                    filter->inPos = filter->inLen;
                    const int32_t have = DecodeRefill(filter);
                    if (have < 0) {
                        // The source's own code, which it may not give again.
                        result = have;
                        sticky = false;
                        break;
                    }
                    if (have == 0) {
                        // No end code: the source's end ends the data.
                        result = 1;
                        break;
                    }
                    in = filter->in + filter->inPos;
                    inEnd = filter->in + filter->inLen;
                    continue;
                }
            }
        }
        bitCount -= width;
        const uint32_t code = uint32_t(bits >> bitCount) & ((1u << width) - 1);
        if (code - kClear < 2 || previous < 0) {
            if (code == kClear) {
                width = 9;
                limit = 512 - lzw->early;
                next = kFirst;
                previous = -1;
                continue;
            }
            if (code == kEod) {
                // The whole bytes still in the accumulator follow the end
                // code: the last ones taken from the input, still in its buffer.
                int32_t behind = bitCount / 8;
                if (behind > int32_t(in - filter->in)) behind = int32_t(in - filter->in);
                filter->inPos = int32_t(in - filter->in) - behind;
                bitCount = 0;
                const int32_t back = DecodeGiveBack(filter);
                in = filter->in + filter->inPos;
                inEnd = filter->in + filter->inLen;
                result = back < 0 ? back : 1;
                break;
            }
            // The first code after a clear is a byte, and makes no entry.
            if (code > 255) {
                result = DECODE_ERR_DATA;
                break;
            }
            *o++ = uint8_t(code);
            previous = int32_t(code);
            continue;
        }
        // An entry made before, or the one this code makes: the previous
        // string and the first byte of this one (of the previous one, when
        // it is the entry being made). Made first, it is then decoded as
        // any other.
        if (code > uint32_t(next)) {
            result = DECODE_ERR_DATA;
            break;
        }
        if (next < kTableSize) {
            const uint32_t from = code == uint32_t(next) ? uint32_t(previous) : code;
            const uint32_t first = uint32_t(head[from] & 0xff);
            const uint32_t length = LinkLength(link[previous]);
            link[next] = Link(first, uint32_t(previous), length + 1);
            head[next] = length < kHead ? head[previous] | uint64_t(first) << (8 * length) : head[previous];
            next++;
            if (next >= limit && width < 12) {
                width++;
                limit = (1 << width) - lzw->early;
            }
        }
        previous = int32_t(code);
        const uint32_t len = LinkLength(link[code]);
        if (len <= kHead && end - o >= kHead) {
            StoreHead(o, head[code]);
            o += len;
        } else if (len <= uint32_t(end - o)) {
            WriteString(lzw, code, len, o);
            o += len;
        } else {
            // Into the stack, which the next call goes on delivering from.
            WriteString(lzw, code, len, lzw->stack);
            const int32_t count = int32_t(end - o);
            memcpy(o, lzw->stack, (size_t)count);
            lzw->stackPos = count;
            lzw->stackLen = int32_t(len);
            o = end;
        }
    }
    lzw->bits = bits;
    lzw->bitCount = bitCount;
    lzw->width = width;
    lzw->next = next;
    lzw->previous = previous;
    lzw->limit = limit;
    filter->inPos = int32_t(in - filter->in);
    const int32_t count = int32_t(o - out);
    if (result != 0 && sticky) filter->status = result;
    if (count > 0 || result == 0) return count;
    return result == 1 ? 0 : result;
}

void LzwDestroy(DecodeFilter *filter)
{
    LzwFilter *lzw = (LzwFilter *)filter;
    DecodeMemRelease(filter, lzw->table);
    DecodeMemRelease(filter, lzw->stack);
}

} // namespace

int32_t DecodeOpenLzw(const DecodeParams *params, DecodeStream source, const DecodeAllocator *memory,
                      DecodeFilter **filter)
{
    if (params->earlyChange != 0 && params->earlyChange != 1) return DECODE_ERR_PARAMS;
    LzwFilter *lzw = (LzwFilter *)DecodeNewFilter(DECODE_LZW, sizeof(LzwFilter), source, memory);
    if (!lzw) return DECODE_ERR_MEMORY;
    lzw->base.produce = LzwProduce;
    lzw->base.destroy = LzwDestroy;
    lzw->early = params->earlyChange;
    lzw->table = (uint64_t *)DecodeMemAlloc(&lzw->base, kTableSize * (sizeof(uint64_t) + sizeof(uint32_t)));
    lzw->stack = (uint8_t *)DecodeMemAlloc(&lzw->base, kTableSize);
    if (!lzw->table || !lzw->stack) {
        DecodeClose(&lzw->base);
        return DECODE_ERR_MEMORY;
    }
    // Entries 256 and 257 are never read: codes 256 and 257 are not strings,
    // and each later entry is made before its code is read.
    for (uint32_t i = 0; i < 256; i++) {
        lzw->table[i] = i;
        LinkOf(lzw->table, i) = Link(i, 0, 1);
    }
    lzw->width = 9;
    lzw->limit = 512 - lzw->early;
    lzw->next = kFirst;
    lzw->previous = -1;
    *filter = &lzw->base;
    return DECODE_OK;
}
