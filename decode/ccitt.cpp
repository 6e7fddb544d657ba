// CCITTFaxDecode: Group 3 one-dimensional (K = 0), Group 3 mixed one- and
// two-dimensional (K > 0, each row led by a tag bit: 1 for 1-D) and Group 4
// (K < 0) data, decoded into rows of Columns pixels, one bit each, the most
// significant bit first; 0 is black unless BlackIs1. A row's bits past
// Columns are white.
//
// Each row is held as its changing elements: the positions where the colour
// changes, the first from white to black. The 2-D modes code the row's
// changes against those of the row above (the reference row).
#include "decode/internal.h"

#include <string.h>

namespace {

struct Code {
    uint16_t bits;
    uint8_t length;
    uint16_t run;
};

const Code kWhite[] = {
    {0x35, 8, 0},    {0x7, 6, 1},     {0x7, 4, 2},     {0x8, 4, 3},     {0xb, 4, 4},     {0xc, 4, 5},
    {0xe, 4, 6},     {0xf, 4, 7},     {0x13, 5, 8},    {0x14, 5, 9},    {0x7, 5, 10},    {0x8, 5, 11},
    {0x8, 6, 12},    {0x3, 6, 13},    {0x34, 6, 14},   {0x35, 6, 15},   {0x2a, 6, 16},   {0x2b, 6, 17},
    {0x27, 7, 18},   {0xc, 7, 19},    {0x8, 7, 20},    {0x17, 7, 21},   {0x3, 7, 22},    {0x4, 7, 23},
    {0x28, 7, 24},   {0x2b, 7, 25},   {0x13, 7, 26},   {0x24, 7, 27},   {0x18, 7, 28},   {0x2, 8, 29},
    {0x3, 8, 30},    {0x1a, 8, 31},   {0x1b, 8, 32},   {0x12, 8, 33},   {0x13, 8, 34},   {0x14, 8, 35},
    {0x15, 8, 36},   {0x16, 8, 37},   {0x17, 8, 38},   {0x28, 8, 39},   {0x29, 8, 40},   {0x2a, 8, 41},
    {0x2b, 8, 42},   {0x2c, 8, 43},   {0x2d, 8, 44},   {0x4, 8, 45},    {0x5, 8, 46},    {0xa, 8, 47},
    {0xb, 8, 48},    {0x52, 8, 49},   {0x53, 8, 50},   {0x54, 8, 51},   {0x55, 8, 52},   {0x24, 8, 53},
    {0x25, 8, 54},   {0x58, 8, 55},   {0x59, 8, 56},   {0x5a, 8, 57},   {0x5b, 8, 58},   {0x4a, 8, 59},
    {0x4b, 8, 60},   {0x32, 8, 61},   {0x33, 8, 62},   {0x34, 8, 63},   {0x1b, 5, 64},   {0x12, 5, 128},
    {0x17, 6, 192},  {0x37, 7, 256},  {0x36, 8, 320},  {0x37, 8, 384},  {0x64, 8, 448},  {0x65, 8, 512},
    {0x68, 8, 576},  {0x67, 8, 640},  {0xcc, 9, 704},  {0xcd, 9, 768},  {0xd2, 9, 832},  {0xd3, 9, 896},
    {0xd4, 9, 960},  {0xd5, 9, 1024}, {0xd6, 9, 1088}, {0xd7, 9, 1152}, {0xd8, 9, 1216}, {0xd9, 9, 1280},
    {0xda, 9, 1344}, {0xdb, 9, 1408}, {0x98, 9, 1472}, {0x99, 9, 1536}, {0x9a, 9, 1600}, {0x18, 6, 1664},
    {0x9b, 9, 1728},
};

const Code kBlack[] = {
    {0x37, 10, 0},    {0x2, 3, 1},      {0x3, 2, 2},      {0x2, 2, 3},      {0x3, 3, 4},      {0x3, 4, 5},
    {0x2, 4, 6},      {0x3, 5, 7},      {0x5, 6, 8},      {0x4, 6, 9},      {0x4, 7, 10},     {0x5, 7, 11},
    {0x7, 7, 12},     {0x4, 8, 13},     {0x7, 8, 14},     {0x18, 9, 15},    {0x17, 10, 16},   {0x18, 10, 17},
    {0x8, 10, 18},    {0x67, 11, 19},   {0x68, 11, 20},   {0x6c, 11, 21},   {0x37, 11, 22},   {0x28, 11, 23},
    {0x17, 11, 24},   {0x18, 11, 25},   {0xca, 12, 26},   {0xcb, 12, 27},   {0xcc, 12, 28},   {0xcd, 12, 29},
    {0x68, 12, 30},   {0x69, 12, 31},   {0x6a, 12, 32},   {0x6b, 12, 33},   {0xd2, 12, 34},   {0xd3, 12, 35},
    {0xd4, 12, 36},   {0xd5, 12, 37},   {0xd6, 12, 38},   {0xd7, 12, 39},   {0x6c, 12, 40},   {0x6d, 12, 41},
    {0xda, 12, 42},   {0xdb, 12, 43},   {0x54, 12, 44},   {0x55, 12, 45},   {0x56, 12, 46},   {0x57, 12, 47},
    {0x64, 12, 48},   {0x65, 12, 49},   {0x52, 12, 50},   {0x53, 12, 51},   {0x24, 12, 52},   {0x37, 12, 53},
    {0x38, 12, 54},   {0x27, 12, 55},   {0x28, 12, 56},   {0x58, 12, 57},   {0x59, 12, 58},   {0x2b, 12, 59},
    {0x2c, 12, 60},   {0x5a, 12, 61},   {0x66, 12, 62},   {0x67, 12, 63},   {0xf, 10, 64},    {0xc8, 12, 128},
    {0xc9, 12, 192},  {0x5b, 12, 256},  {0x33, 12, 320},  {0x34, 12, 384},  {0x35, 12, 448},  {0x6c, 13, 512},
    {0x6d, 13, 576},  {0x4a, 13, 640},  {0x4b, 13, 704},  {0x4c, 13, 768},  {0x4d, 13, 832},  {0x72, 13, 896},
    {0x73, 13, 960},  {0x74, 13, 1024}, {0x75, 13, 1088}, {0x76, 13, 1152}, {0x77, 13, 1216}, {0x52, 13, 1280},
    {0x53, 13, 1344}, {0x54, 13, 1408}, {0x55, 13, 1472}, {0x5a, 13, 1536}, {0x5b, 13, 1600}, {0x64, 13, 1664},
    {0x65, 13, 1728},
};

// Make-up codes for both colours.
const Code kExtended[] = {
    {0x8, 11, 1792},  {0xc, 11, 1856},  {0xd, 11, 1920},  {0x12, 12, 1984}, {0x13, 12, 2048},
    {0x14, 12, 2112}, {0x15, 12, 2176}, {0x16, 12, 2240}, {0x17, 12, 2304}, {0x1c, 12, 2368},
    {0x1d, 12, 2432}, {0x1e, 12, 2496}, {0x1f, 12, 2560},
};

// Run lengths are looked up by the next 12 bits (white, whose longest code
// has 12) or 13 bits (black): each entry packs the run (up to 2560) above
// the code's length (0: no code begins so).
enum { kLookBits = 13, kWhiteBits = 12, kBlackBits = 13 };

struct Tables {
    uint16_t white[1 << kWhiteBits];
    uint16_t black[1 << kBlackBits];
    bool consistent; // no two codes of a colour share a prefix
};

void Enter(uint16_t *lookup, int bits, const Code *codes, size_t count, bool *consistent)
{
    for (size_t i = 0; i < count; i++) {
        int shift = bits - codes[i].length;
        if (shift < 0) {
            *consistent = false;
            continue;
        }
        uint32_t from = (uint32_t)codes[i].bits << shift;
        for (uint32_t at = from; at < from + (1u << shift); at++) {
            if (lookup[at] != 0) *consistent = false;
            lookup[at] = (uint16_t)(codes[i].run << 4 | codes[i].length);
        }
    }
}

Tables BuildTables()
{
    Tables t;
    memset(&t, 0, sizeof t);
    t.consistent = true;
    Enter(t.white, kWhiteBits, kWhite, sizeof kWhite / sizeof kWhite[0], &t.consistent);
    Enter(t.white, kWhiteBits, kExtended, sizeof kExtended / sizeof kExtended[0], &t.consistent);
    Enter(t.black, kBlackBits, kBlack, sizeof kBlack / sizeof kBlack[0], &t.consistent);
    Enter(t.black, kBlackBits, kExtended, sizeof kExtended / sizeof kExtended[0], &t.consistent);
    return t;
}

const Tables &CodeTables()
{
    static const Tables tables = BuildTables();
    return tables;
}

// The 2-D mode codes by their next 7 bits: the code's length in the low
// nibble (0: an extension, an EOL or no code), and above it the mode: 0 to
// 6 for the vertical modes V0, VR1..VR3, VL1..VL3 (a1 - b1 of 0, 1..3,
// -1..-3), 7 horizontal, 8 pass.
enum { kHorizontal = 7, kPass = 8 };

struct ModeTable {
    uint8_t entry[128];
};

constexpr ModeTable BuildModes()
{
    struct {
        uint8_t bits, length, mode;
    } const codes[] = {
        {0x1, 1, 0}, {0x3, 3, 1}, {0x3, 6, 2},           {0x3, 7, 3},     {0x2, 3, 4},
        {0x2, 6, 5}, {0x2, 7, 6}, {0x1, 3, kHorizontal}, {0x1, 4, kPass},
    };
    ModeTable t{};
    for (const auto &code : codes) {
        const uint32_t shift = 7u - code.length, from = uint32_t(code.bits) << shift;
        for (uint32_t at = from; at < from + (1u << shift); at++) t.entry[at] = uint8_t(code.mode << 4 | code.length);
    }
    return t;
}

constexpr ModeTable kModes = BuildModes();
constexpr int8_t kVerticalDelta[9] = {0, 1, 2, 3, -1, -2, -3, 0, 0}; // and none for the others

enum { kEol = 1 }; // 000000000001, 12 bits

// Entries of Columns behind a row's changes, which end the search for b1
// and give b2 beyond the last change. A row has at most Columns changes
// (they grow, all before Columns): Columns + 4 entries hold them and the
// sentinels.
enum { kSentinels = 3 };

struct CcittFilter {
    DecodeFilter base;
    const Tables *tables;
    int32_t k, columns, rows, byteAlign, endOfLine, endOfBlock, blackIs1, damagedAllowed;
    uint64_t acc; // bits read, the oldest highest, accBits of them unused
    int32_t accBits;
    int32_t ended;    // the source has no more bytes
    int32_t failed;   // the source failed: its code ends the filter, never as damage
    int32_t row;      // rows decoded
    int32_t damaged;  // damaged rows so far
    int32_t resync;   // looking for the EOL after a damaged row
    uint32_t passed;  // bits passed over in fill and searches, not yet charged
    int32_t finished; // the end of the data was found
    int32_t *ref;     // the reference row's changes, then kSentinels of columns
    int32_t refLen;
    int32_t *cur; // the row being decoded
    int32_t curLen;
    int32_t capacity; // entries of ref and cur
    int32_t rowBytes;
    uint8_t *out; // the decoded row, delivered from outPos
    int32_t outPos, outLen;
};

// Makes at least `count` (<= 32) bits available, unless the source ends: the
// bits available, or a code.
//
// The bytes already in the input are taken up to 56 bits at once, so that
// most calls find their bits waiting; the source is read again only when
// fewer than `count` are left (under 2 bytes), and Finish gives back the
// whole bytes the buffer holds at the end.
int32_t Need(CcittFilter *c, int32_t count)
{
    if (c->accBits >= count) return c->accBits;
    DecodeFilter *filter = &c->base;
    while (c->accBits < count && !c->ended) {
        int32_t have = DecodeFill(filter);
        if (have < 0) {
            c->failed = 1;
            return have;
        }
        if (have == 0) {
            c->ended = 1;
            break;
        }
        const uint8_t *in = filter->in;
        int32_t pos = filter->inPos;
        const int32_t len = filter->inLen;
        uint64_t acc = c->acc;
        int32_t bits = c->accBits;
        while (bits <= 48 && pos < len) {
            acc = acc << 8 | in[pos++];
            bits += 8;
        }
        filter->inPos = pos;
        c->acc = acc;
        c->accBits = bits;
    }
    return c->accBits;
}

// The next `count` bits, zeros past the end of the data.
uint32_t Peek(const CcittFilter *c, int32_t count)
{
    uint64_t bits = c->accBits >= count ? c->acc >> (c->accBits - count) : c->acc << (count - c->accBits);
    return (uint32_t)(bits & ((1ull << count) - 1));
}

void Skip(CcittFilter *c, int32_t count)
{
    c->accBits -= count < c->accBits ? count : c->accBits;
    c->acc &= c->accBits ? (1ull << c->accBits) - 1 : 0;
}

// The bit buffer and the input held in locals while a row is decoded, so
// that they stay in registers (the filter's fields would be read again
// after every store into the rows of changes); Store hands them back
// before anything that uses the filter's own.
//
// The bits above `bits` in acc are garbage here: Peek masks, Store clears.
struct Reader {
    uint64_t acc;
    int32_t bits;
    const uint8_t *p, *end;
    CcittFilter *c;

    explicit Reader(CcittFilter *filter) : c(filter) { Load(); }
    void Load()
    {
        acc = c->acc;
        bits = c->accBits;
        p = c->base.in + c->base.inPos;
        end = c->base.in + c->base.inLen;
    }
    void Store()
    {
        c->acc = bits ? acc & ((1ull << bits) - 1) : 0;
        c->accBits = bits;
        c->base.inPos = int32_t(p - c->base.in);
    }
    uint32_t Peek(int32_t count) const
    {
        uint64_t v = bits >= count ? acc >> (bits - count) : acc << (count - bits);
        return (uint32_t)(v & ((1ull << count) - 1));
    }
    void Skip(int32_t count) { bits -= count < bits ? count : bits; }
    // At least `count` (<= 32) bits, as Need makes them: the bits
    // available, or a code. Eight bytes of input at once where there are
    // as many, the rest a byte at a time; only an empty input goes to Need.
    int32_t Ensure(int32_t count)
    {
        if (bits >= count) return bits;
        if (end - p >= 8) {
            uint64_t word;
            memcpy(&word, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            word = __builtin_bswap64(word);
#endif
            const int32_t take = (63 - bits) >> 3; // 4..7 bytes: bits < 32
            acc = acc << (8 * take) | word >> (64 - 8 * take);
            p += take;
            bits += 8 * take;
            return bits;
        }
        return Refill(count);
    }
    int32_t Refill(int32_t count);
};

// Reader's state, through the slow path by value, so that the reader's
// address never escapes and its fields stay in registers.
struct Refilled {
    uint64_t acc;
    const uint8_t *p, *end;
    int32_t bits, have;
};

__attribute__((noinline)) Refilled RefillSlowly(CcittFilter *c, uint64_t acc, int32_t bits, const uint8_t *p,
                                                const uint8_t *end, int32_t count)
{
    while (bits <= 48 && p < end) {
        acc = acc << 8 | *p++;
        bits += 8;
    }
    if (bits >= count) return Refilled{acc, p, end, bits, bits};
    c->acc = bits ? acc & ((1ull << bits) - 1) : 0;
    c->accBits = bits;
    c->base.inPos = int32_t(p - c->base.in);
    const int32_t have = Need(c, count);
    return Refilled{c->acc, c->base.in + c->base.inPos, c->base.in + c->base.inLen, c->accBits, have};
}

inline int32_t Reader::Refill(int32_t count)
{
    const Refilled r = RefillSlowly(c, acc, bits, p, end, count);
    acc = r.acc;
    p = r.p;
    end = r.end;
    bits = r.bits;
    return r.have;
}

// One run of `black` or white: the run, or a code (DECODE_ERR_DATA for no
// code, or for a run past Columns).
inline int32_t ReadRun(Reader &r, const uint16_t *lookup, int32_t lookBits, int32_t columns)
{
    int32_t total = 0;
    for (;;) {
        int32_t have = r.Ensure(kLookBits);
        if (have < 0) return have;
        const uint32_t entry = lookup[r.Peek(lookBits)];
        const int32_t length = int32_t(entry & 15);
        if (length == 0 || length > have) return have < kLookBits ? DECODE_ERR_TRUNCATED : DECODE_ERR_DATA;
        r.Skip(length);
        const int32_t run = int32_t(entry >> 4);
        total += run;
        if (total > columns) return DECODE_ERR_DATA;
        if (run < 64) return total;
    }
}

// The colour's table and its bits chosen by arithmetic, not a branch: the
// colours of the runs come in no order a branch could learn.
inline const uint16_t *Lookup(const Tables *t, int black) { return black ? t->black : t->white; }
inline int32_t LookBits(int black) { return kWhiteBits + black * (kBlackBits - kWhiteBits); }

inline int32_t ReadRun(Reader &r, const Tables *t, int black, int32_t columns)
{
    return ReadRun(r, Lookup(t, black), LookBits(black), columns);
}

// The row being decoded: its changes, written at `at`, in locals (see
// Reader). The changes only grow (each past the one before), and all lie
// before Columns, so a row has at most Columns of them; `limit` guards the
// array all the same.
struct Changes {
    int32_t *first, *at, *limit;
    int32_t columns;

    Changes(CcittFilter *c) : first(c->cur), at(c->cur), limit(c->cur + c->capacity - kSentinels), columns(c->columns)
    {}
    // Adds a change at `position`; two at one place cancel.
    int32_t Add(int32_t position)
    {
        if (position >= columns) return DECODE_OK;
        if (at > first && at[-1] >= position) {
            if (at[-1] > position) return DECODE_ERR_DATA;
            at--;
            return DECODE_OK;
        }
        if (at >= limit) return DECODE_ERR_DATA;
        *at++ = position;
        return DECODE_OK;
    }
    int32_t Count() const { return int32_t(at - first); }
};

int32_t DecodeRow1D(CcittFilter *c)
{
    Reader r(c);
    Changes row(c);
    const Tables *tables = c->tables;
    int32_t position = 0, result = DECODE_OK;
    int black = 0;
    while (position < row.columns) {
        int32_t run = ReadRun(r, tables, black, row.columns);
        if (run < 0) {
            result = run;
            break;
        }
        position += run;
        if (position > row.columns) {
            result = DECODE_ERR_DATA;
            break;
        }
        result = row.Add(position);
        if (result < 0) break;
        black ^= 1;
    }
    r.Store();
    c->curLen = row.Count();
    return result;
}

// The changes of the row above lie in ref, then three entries of Columns
// that end every search: b1 is never beyond the first of them.
int32_t DecodeRow2DIn(Reader &r, Changes &row, const int32_t *ref, int32_t refLen, const Tables *tables)
{
    const int32_t columns = row.columns;
    const int32_t *const last = ref + refLen; // the first sentinel
    const int32_t *b1At = ref;
    int32_t a0 = -1;
    int black = 0;
    while (a0 < columns) {
        // b1: the first change in the row above right of a0 to the colour
        // opposite a0's (even entries change to black); b2 the one after it.
        // The search starts one before the last b1, since a1 may lie left
        // of it; a sentinel ends it.
        // Without branches where the data decides, as far as the usual
        // step or two goes: these mispredict most.
        const int32_t *b = b1At > ref ? b1At - 1 : ref;
        b += ((b - ref) & 1) ^ black;
        b += *b <= a0 ? 2 : 0;
        while (*b <= a0) b += 2;
        if (b > last) b = last;
        b1At = b; // b[0] is b1, b[1] b2
        const int32_t have = r.Ensure(7);
        if (have < 0) return have;
        const uint32_t entry = kModes.entry[r.Peek(7)];
        const int32_t length = int32_t(entry & 15), mode = int32_t(entry >> 4);
        if (uint32_t(length - 1) >= uint32_t(have)) {
            // An extension, an EOL or nothing; or the data ends first.
            return have == 0 || length > have ? DECODE_ERR_TRUNCATED : DECODE_ERR_DATA;
        }
        r.Skip(length);
        if (mode != kHorizontal) {
            // A vertical mode puts a1 in (a0, Columns] and changes colour;
            // the pass mode moves a0 to b2, which lies left of a1, so never
            // at the row's end. Every change so far lies at or left of a0,
            // so a1 is the row's new last one (when before Columns): the
            // changes only grow, and never outnumber the columns, and the
            // store stays inside the row's room. Both without branches
            // (the modes come in no order a branch could learn).
            const int32_t vertical = mode < kHorizontal, pass = !vertical;
            const int32_t a1 = b[pass] + kVerticalDelta[mode]; // b2 > a0 too
            if (uint32_t(a1 - a0 - 1) >= uint32_t(columns - a0 - pass)) return DECODE_ERR_DATA;
            *row.at = a1;
            row.at += vertical & (a1 < columns);
            a0 = a1;
            black ^= vertical;
            continue;
        }
        const int32_t start = a0 < 0 ? 0 : a0;
        const int32_t first = ReadRun(r, tables, black, columns);
        if (first < 0) return first;
        const int32_t second = ReadRun(r, tables, !black, columns);
        if (second < 0) return second;
        const int32_t a1 = start + first, a2 = a1 + second;
        if (a2 > columns) return DECODE_ERR_DATA;
        int32_t result = row.Add(a1);
        if (result == DECODE_OK) result = row.Add(a2);
        if (result < 0) return result;
        a0 = a2;
    }
    return DECODE_OK;
}

int32_t DecodeRow2D(CcittFilter *c)
{
    Reader r(c);
    Changes row(c);
    int32_t result = DecodeRow2DIn(r, row, c->ref, c->refLen, c->tables);
    r.Store();
    c->curLen = row.Count();
    return result;
}

void AlignToByte(CcittFilter *c) { Skip(c, c->accBits & 7); }

// Skips `count` bits of fill or of a search for an EOL, which make no row,
// and charges them to the opener in steps of DECODE_CHARGE_STEP bytes: 0, or
// DECODE_ERR_LIMIT when the charge ends the filter.
int32_t PassOver(CcittFilter *c, int32_t count)
{
    Skip(c, count);
    c->passed += uint32_t(count);
    if (c->passed < 8u * DECODE_CHARGE_STEP) return DECODE_OK;
    const uint32_t bytes = c->passed / 8;
    c->passed %= 8;
    const DecodeAllocator &memory = c->base.memory;
    if (memory.charge && memory.charge(memory.context, bytes) < 0) {
        c->failed = 1;
        return DECODE_ERR_LIMIT;
    }
    return DECODE_OK;
}

// The zeros at the head of the bits in the buffer.
int32_t LeadingZeros(const CcittFilter *c)
{
    if (c->acc == 0) return c->accBits;
    return c->accBits - (64 - __builtin_clzll(c->acc));
}

// Reads what precedes a row: fill, an EOL (required when EndOfLine), the
// end-of-block mark, K > 0's tag bit. 1 when a row follows (*twoD set), 0 at
// the end of the data, or a code.
//
// Fill is zeros: before an EOL (so that the EOL ends on a byte boundary, when
// EncodedByteAlign) or, without EOLs, up to the byte boundary the row begins
// on. No code a row begins with holds more than 7 zeros, so skipping zeros
// while the next 12 bits are all zero eats only fill.
int32_t RowStart(CcittFilter *c, int *twoD)
{
    if (!c->endOfBlock && c->rows > 0 && c->row >= c->rows) return 0;
    // Rows without EOLs begin on the byte boundary itself: fill and a code's
    // leading zeros could otherwise look like an EOL.
    if (c->byteAlign && (c->k < 0 || !c->endOfLine)) AlignToByte(c);
    int gotEol = 0;
    for (;;) {
        int32_t have = Need(c, 12);
        if (have < 0) return have;
        if (have == 0) return 0;
        uint32_t bits = Peek(c, 12);
        if (bits == kEol && have >= 12) {
            Skip(c, 12);
            if (gotEol) {
                // Two EOLs: the end of the block. Group 3's RTC has six (each
                // with its tag bit when K > 0): take the rest of them too.
                for (int i = 0; i < 4 && c->k >= 0; i++) {
                    int32_t tag = c->k > 0 ? 1 : 0;
                    int32_t more = Need(c, 12 + tag);
                    if (more < 0) return more;
                    if (more < 12 + tag || Peek(c, 12 + tag) != (uint32_t)(tag << 12 | kEol)) break;
                    Skip(c, 12 + tag);
                }
                return 0;
            }
            gotEol = 1;
            c->resync = 0;
            if (c->k > 0) {
                // A tag bit follows every EOL, an end mark's EOLs too.
                int32_t more = Need(c, 13);
                if (more < 0) return more;
                if (Peek(c, 13) == (1u << 12 | kEol)) {
                    Skip(c, 1);
                    continue;
                }
            }
            continue;
        }
        if (bits == 0) {
            if (have < 12) return 0; // fill to the end of the data
            // Every zero in the buffer but the last 11, at once: an EOL can
            // begin only there or further on.
            int32_t result = PassOver(c, LeadingZeros(c) - 11);
            if (result < 0) return result;
            continue;
        }
        if (c->endOfLine && !gotEol) {
            // No EOL where one is required: the data is damaged here, and,
            // while damage is tolerated, decoding goes on from the next EOL.
            if (!c->resync) {
                if (c->k < 0 || c->damaged >= c->damagedAllowed) return DECODE_ERR_DATA;
                c->damaged++;
                c->resync = 1;
            }
            // An EOL's 11 zeros cannot hold a 1: it begins behind the last 1
            // of the first 11 bits in view (bits is not 1 here, which would be
            // an EOL).
            const uint32_t ones = bits & ~1u;
            int32_t result = PassOver(c, ones ? 12 - __builtin_ctz(ones) : 1);
            if (result < 0) return result;
            continue;
        }
        break;
    }
    if (c->byteAlign && !gotEol) {
        AlignToByte(c);
        int32_t have = Need(c, 1);
        if (have <= 0) return have;
    }
    *twoD = c->k < 0;
    if (c->k > 0 && !gotEol) {
        // Without EOLs there are no tag bits either: every Kth row is 1-D.
        *twoD = c->row % c->k != 0;
    } else if (c->k > 0) {
        int32_t have = Need(c, 1);
        if (have <= 0) return have;
        *twoD = Peek(c, 1) == 0;
        Skip(c, 1);
    }
    return 1;
}

// Writes the row's pixels from its changes: each black run's whole bytes
// at once, the bits of its first and last bytes through masks. Runs never
// overlap, since the changes only grow.
void Render(const CcittFilter *c, uint8_t *out)
{
    const uint8_t white = c->blackIs1 ? 0x00 : 0xff;
    // In locals: every store into the row may alias the filter's fields.
    const int32_t *changes = c->cur;
    const int32_t count = c->curLen, columns = c->columns;
    memset(out, white, (size_t)c->rowBytes);
    for (int32_t i = 0; i < count; i += 2) {
        const int32_t from = changes[i];
        const int32_t to = i + 1 < count ? changes[i + 1] : columns;
        if (from >= to) continue;
        const int32_t first = from >> 3, last = (to - 1) >> 3;
        const uint8_t head = (uint8_t)(0xFF >> (from & 7)), tail = (uint8_t)(0xFF << (7 - ((to - 1) & 7)));
        if (first == last) {
            out[first] ^= (uint8_t)(head & tail);
            continue;
        }
        out[first] ^= head;
        if (last > first + 1) memset(out + first + 1, white ^ 0xFF, (size_t)(last - first - 1));
        out[last] ^= tail;
    }
}

int32_t Finish(CcittFilter *c)
{
    c->finished = 1;
    DecodeFilter *filter = &c->base;
    // Whole bytes still in the bit buffer go back before the rest of the input.
    int32_t bytes = c->accBits / 8;
    int32_t rest = filter->inLen - filter->inPos;
    if (bytes > 0) {
        memmove(filter->in + bytes, filter->in + filter->inPos, (size_t)rest);
        for (int32_t i = 0; i < bytes; i++) filter->in[i] = (uint8_t)(c->acc >> (8 * (bytes - 1 - i)));
        filter->inPos = 0;
        filter->inLen = bytes + rest;
    }
    c->accBits = 0;
    return DecodeGiveBack(filter);
}

int32_t CcittProduce(DecodeFilter *filter, uint8_t *out, int32_t n)
{
    CcittFilter *c = (CcittFilter *)filter;
    int32_t made = 0;
    while (made < n) {
        if (c->outPos < c->outLen) {
            int32_t count = c->outLen - c->outPos;
            if (count > n - made) count = n - made;
            memcpy(out + made, c->out + c->outPos, (size_t)count);
            c->outPos += count;
            made += count;
            continue;
        }
        if (c->finished) return made;
        int twoD = 0;
        int32_t result = RowStart(c, &twoD);
        if (result == 0) {
            result = Finish(c);
            if (result < 0) {
                filter->status = result;
                return made > 0 ? made : result;
            }
            return made;
        }
        if (result > 0) {
            c->curLen = 0;
            result = twoD ? DecodeRow2D(c) : DecodeRow1D(c);
        }
        if (result == DECODE_ERR_DATA && !c->failed && c->endOfLine && c->k >= 0 && c->damaged < c->damagedAllowed) {
            // A damaged row: the row above stands in for it, and decoding goes
            // on from the next EOL. A source that failed with the same code
            // is no damage of the data: its code ends the filter.
            c->damaged++;
            c->resync = 1;
            memcpy(c->cur, c->ref, sizeof(int32_t) * (size_t)c->refLen);
            c->curLen = c->refLen;
            result = DECODE_OK;
        }
        if (result < 0) {
            filter->status = result;
            return made > 0 ? made : result;
        }
        // A row the caller has room for goes straight to it.
        if (n - made >= c->rowBytes) {
            Render(c, out + made);
            made += c->rowBytes;
        } else {
            Render(c, c->out);
            c->outPos = 0;
            c->outLen = c->rowBytes;
        }
        c->row++;
        // This row is the next one's reference.
        int32_t *swap = c->ref;
        c->ref = c->cur;
        c->cur = swap;
        c->refLen = c->curLen;
        for (int32_t i = 0; i < kSentinels; i++) c->ref[c->refLen + i] = c->columns;
    }
    return made;
}

void CcittDestroy(DecodeFilter *filter)
{
    CcittFilter *c = (CcittFilter *)filter;
    DecodeMemRelease(filter, c->ref);
    DecodeMemRelease(filter, c->cur);
    DecodeMemRelease(filter, c->out);
}

} // namespace

int32_t DecodeOpenCcitt(const DecodeParams *params, DecodeStream source, const DecodeAllocator *memory,
                        DecodeFilter **filter)
{
    if (params->columns < 1 || params->rows < 0 || params->damagedRowsBeforeError < 0) return DECODE_ERR_PARAMS;
    if (params->columns > params->maxColumns || params->columns > 0x10000000) return DECODE_ERR_LIMIT;
    const Tables &tables = CodeTables();
    if (!tables.consistent) return DECODE_ERR_PARAMS;
    CcittFilter *c = (CcittFilter *)DecodeNewFilter(DECODE_CCITT_FAX, sizeof(CcittFilter), source, memory);
    if (!c) return DECODE_ERR_MEMORY;
    c->base.produce = CcittProduce;
    c->base.destroy = CcittDestroy;
    c->tables = &tables;
    c->k = params->k;
    c->columns = params->columns;
    c->rows = params->rows;
    c->byteAlign = params->encodedByteAlign != 0;
    c->endOfLine = params->endOfLine != 0;
    c->endOfBlock = params->endOfBlock != 0;
    c->blackIs1 = params->blackIs1 != 0;
    c->damagedAllowed = params->damagedRowsBeforeError;
    c->capacity = c->columns + 4;
    c->rowBytes = (c->columns + 7) / 8;
    c->ref = (int32_t *)DecodeMemAlloc(&c->base, sizeof(int32_t) * (size_t)c->capacity);
    c->cur = (int32_t *)DecodeMemAlloc(&c->base, sizeof(int32_t) * (size_t)c->capacity);
    c->out = (uint8_t *)DecodeMemAlloc(&c->base, (size_t)c->rowBytes);
    if (!c->ref || !c->cur || !c->out) {
        DecodeClose(&c->base);
        return DECODE_ERR_MEMORY;
    }
    c->refLen = 0;
    for (int32_t i = 0; i < kSentinels; i++) c->ref[i] = c->columns;
    *filter = &c->base;
    return DECODE_OK;
}
