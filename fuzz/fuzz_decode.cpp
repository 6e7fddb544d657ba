// Fuzz target: the decode filters, alone and in chains of two or three, over
// arbitrary encoded data. The input's first kHeader bytes choose the chain,
// each filter's parameters, the size of the source's blocks and of the
// reads, and an allocation to refuse; the rest is the encoded data.
//
//   byte 0     stages, 1 + b % 3; the first reads the data, each next one
//              reads the one before
//   byte 1     most bytes the source hands out a read (0: 65536)
//   bytes 2-3  size of the reads of the last stage, little-endian (0: 65536)
//   byte 4     the allocation to refuse, counted over the chain (0: none)
//   bytes 5-7  unused
//   then 16 bytes for each of 3 stages (unused ones are ignored):
//     +0       kind, b % 8, in DecodeKind's order
//     +1       flags: 1 EncodedByteAlign, 2 EndOfLine, 4 EndOfBlock false,
//              8 BlackIs1, 16 EarlyChange 0; bits 5-6 ColorTransform
//              (0: -1, 1: 0, 2: 1, 3: 2, out of range)
//     +2       Predictor: b < 128 picks 1, 2, 10, ..., 15 by b % 8;
//              otherwise b - 128, in range or not
//     +3       Colors: b < 128 ? 1 + b % 4 : b - 128
//     +4       BitsPerComponent: b < 128 picks 1, 2, 4, 8, 16 by b % 5;
//              otherwise b - 128
//     +5..6    Columns, int16 little-endian
//     +7       K, int8
//     +8       Rows
//     +9       DamagedRowsBeforeError
//     +10..11  EODCount, little-endian
//     +12      EODString's length, b % 4, its bytes at +13..15
//
// Checked: each filter's memory comes back whole when the chain closes and
// stays within what decode.h states for it; every result is one its call may
// give; a stream that has ended (or failed) keeps saying so; bytes given
// back are the last ones read; a filter does not read its ended source
// again and again; and, when nothing was refused, the same chain read in
// other block sizes ends the same way: with the same bytes, or in an error. What the chain
// may decode is bounded (kMaxOutput, kMaxMoved): a stream that inflates
// without end is stopped there, as its caller would stop it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode/decode.h"

namespace {

constexpr size_t kHeader = 56;
constexpr int kMaxStages = 3;
// The most bytes the last stage is read for, and the most bytes that pass
// through all the streams of the chain together.
constexpr int64_t kMaxOutput = 1 << 20;
constexpr int64_t kMaxMoved = 8 << 20;
// Reads of a stream that has ended, before it was read again with progress.
constexpr int32_t kMaxEmptyReads = 16;
// The code a stream returns once kMaxMoved bytes have passed: a filter passes
// a source's code on unchanged.
constexpr int32_t kStopped = -100;
// The largest block any filter may ask for (a predictor's rows of 32 colours
// of 16 bits, 65536 columns, are 4 MiB each).
constexpr uint32_t kMaxBlock = 64u << 20;

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_decode: %s\n", what);
        std::abort();
    }
}

// An allocator that counts one filter's live blocks and bytes, and refuses
// the chain's Nth allocation.
struct Counter {
    int32_t *calls = nullptr; // shared by the chain
    int32_t failAt = 0;
    bool *refused = nullptr;
    int32_t live = 0;
    int64_t bytes = 0, peak = 0;

    static void *Alloc(void *context, uint32_t size)
    {
        Counter *c = static_cast<Counter *>(context);
        ++*c->calls;
        if ((c->failAt != 0 && *c->calls == c->failAt) || size > kMaxBlock) {
            *c->refused = true;
            return nullptr;
        }
        uint64_t *block = static_cast<uint64_t *>(std::malloc(size_t(size) + 16));
        if (!block) {
            *c->refused = true;
            return nullptr;
        }
        block[0] = size;
        ++c->live;
        c->bytes += size;
        if (c->bytes > c->peak) c->peak = c->bytes;
        return block + 2;
    }
    static void Release(void *context, void *p)
    {
        Counter *c = static_cast<Counter *>(context);
        Check(p != nullptr, "a null block was released");
        uint64_t *block = static_cast<uint64_t *>(p) - 2;
        Check(c->live > 0, "a block was released twice or by another filter");
        --c->live;
        c->bytes -= int64_t(block[0]);
        std::free(block);
    }
};

// The encoded data, handed out in blocks of at most `chunk` bytes.
struct Memory {
    const uint8_t *data = nullptr;
    size_t size = 0, pos = 0;
    int32_t chunk = 1;

    static int32_t Read(void *context, uint8_t *out, int32_t n)
    {
        Memory *m = static_cast<Memory *>(context);
        size_t count = m->size - m->pos;
        if (count > size_t(n)) count = size_t(n);
        if (count > size_t(m->chunk)) count = size_t(m->chunk);
        if (count) std::memcpy(out, m->data + m->pos, count);
        m->pos += count;
        return int32_t(count);
    }
    static int32_t Unread(void *context, const uint8_t *bytes, int32_t n)
    {
        Memory *m = static_cast<Memory *>(context);
        Check(n >= 0 && size_t(n) <= m->pos, "more bytes were given back than were read");
        Check(std::memcmp(m->data + m->pos - size_t(n), bytes, size_t(n)) == 0,
              "the bytes given back are not the ones read");
        m->pos -= size_t(n);
        return DECODE_OK;
    }
};

struct Run;

// What a filter reads: a stream (the data or the stage before) looked at on
// its way. It checks the stream's results and keeps its last bytes, to
// compare with what is given back.
struct Tap {
    Run *run = nullptr;
    DecodeStream inner{};
    int32_t ended = 1; // the result that ended the stream, or 1 while it goes on
    int32_t emptyReads = 0;
    uint8_t history[2 * DECODE_UNREAD_MAX];
    int32_t kept = 0; // bytes of history that are the stream's last

    static int32_t Read(void *context, uint8_t *out, int32_t n);
    static int32_t Unread(void *context, const uint8_t *bytes, int32_t n);
    DecodeStream Stream() { return DecodeStream{Read, this, Unread}; }
    void Keep(const uint8_t *bytes, int32_t n)
    {
        const int32_t cap = int32_t(sizeof history);
        if (n >= cap) {
            std::memcpy(history, bytes + n - cap, size_t(cap));
            kept = cap;
            return;
        }
        int32_t keep = kept + n > cap ? cap - n : kept;
        std::memmove(history, history + kept - keep, size_t(keep));
        std::memcpy(history + keep, bytes, size_t(n));
        kept = keep + n;
    }
};

struct Run {
    int64_t moved = 0;
    Tap taps[kMaxStages];
};

bool ReadResultInSet(int32_t r, int32_t n)
{
    if (r >= 0) return r <= n;
    return r == DECODE_ERR_MEMORY || r == DECODE_ERR_DATA || r == DECODE_ERR_TRUNCATED || r == DECODE_ERR_LIMIT ||
           r == kStopped;
}

int32_t Tap::Read(void *context, uint8_t *out, int32_t n)
{
    Tap *t = static_cast<Tap *>(context);
    Check(out != nullptr && n > 0, "a filter asked its source for no bytes");
    Check(n <= DECODE_READ_BLOCK, "a filter asked its source for more than a block");
    if (t->run->moved >= kMaxMoved) return kStopped;
    int32_t r = t->inner.read(t->inner.context, out, n);
    Check(ReadResultInSet(r, n), "a stream gave a result outside its set");
    if (t->ended <= 0) {
        Check(r == t->ended, "a stream that had ended gave something else");
        Check(++t->emptyReads <= kMaxEmptyReads, "a filter reads its ended source again and again");
        return r;
    }
    if (r <= 0) {
        t->ended = r;
        return r;
    }
    t->run->moved += r;
    t->Keep(out, r);
    return r;
}

int32_t Tap::Unread(void *context, const uint8_t *bytes, int32_t n)
{
    Tap *t = static_cast<Tap *>(context);
    Check(bytes != nullptr && n >= 0, "an unread without bytes");
    Check(n <= DECODE_UNREAD_MAX, "a filter gave back more than it may");
    Check(n <= t->kept, "a filter gave back more than it had read");
    Check(std::memcmp(t->history + t->kept - n, bytes, size_t(n)) == 0,
          "the bytes a filter gave back are not the last it read");
    t->kept -= n;
    if (n > 0) {
        // The stream goes on with these bytes.
        t->ended = 1;
        t->emptyReads = 0;
    }
    if (!t->inner.unread) return DECODE_OK;
    return t->inner.unread(t->inner.context, bytes, n);
}

struct Stage {
    DecodeKind kind;
    DecodeParams params; // EODString points into the input
};

int16_t Le16s(const uint8_t *p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

Stage StageOf(const uint8_t *s)
{
    static const int32_t predictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
    static const int32_t bits[] = {1, 2, 4, 8, 16};
    Stage stage;
    stage.kind = DecodeKind(s[0] % 8);
    DecodeParams &p = stage.params;
    DecodeParamsDefault(stage.kind, &p);
    p.encodedByteAlign = s[1] & 1;
    p.endOfLine = s[1] >> 1 & 1;
    p.endOfBlock = !(s[1] >> 2 & 1);
    p.blackIs1 = s[1] >> 3 & 1;
    p.earlyChange = !(s[1] >> 4 & 1);
    p.colorTransform = (s[1] >> 5 & 3) - 1;
    p.predictor = s[2] < 128 ? predictors[s[2] % 8] : s[2] - 128;
    p.colors = s[3] < 128 ? 1 + s[3] % 4 : s[3] - 128;
    p.bitsPerComponent = s[4] < 128 ? bits[s[4] % 5] : s[4] - 128;
    p.columns = Le16s(s + 5);
    p.k = int8_t(s[7]);
    p.rows = s[8];
    p.damagedRowsBeforeError = s[9];
    p.eodCount = s[10] | s[11] << 8;
    p.eodLength = s[12] % 4;
    p.eodString = s + 13;
    // Frames and libjpeg's memory kept small, so that every input ends soon.
    p.maxFrameSamples = int64_t(1) << 22;
    p.jpegMemory = 16 << 20;
    return stage;
}

// The most memory decode.h states a filter holds.
int64_t StatedBound(const Stage &stage, DecodeFilter *filter)
{
    const DecodeParams &p = stage.params;
    const int64_t common = 2 * DECODE_UNREAD_MAX + 2048;
    int64_t bound = common;
    switch (stage.kind) {
    case DECODE_LZW: bound += 52 * 1024; break;
    case DECODE_FLATE: bound += 48 * 1024; break;
    case DECODE_CCITT_FAX: bound += 8 * (int64_t(p.columns) + 4) + (int64_t(p.columns) + 7) / 8; break;
    case DECODE_SUBFILE: bound += p.eodLength; break;
    case DECODE_DCT: {
        DecodeDctInfo info;
        if (filter && DecodeGetDctInfo(filter, &info) == DECODE_OK) bound += int64_t(info.width) * info.components;
        break;
    }
    default: break;
    }
    if (p.predictor > 1 && (stage.kind == DECODE_LZW || stage.kind == DECODE_FLATE))
        bound += common + 2 * ((int64_t(p.colors) * p.bitsPerComponent * p.columns + 7) / 8 + 1);
    return bound;
}

struct Outcome {
    bool opened = false;
    bool stopped = false; // at kMaxOutput or kMaxMoved
    int32_t end = 0;      // the last read's result: 0 or a code
    int64_t bytes = 0;
    uint64_t digest = 14695981039346656037u;
};

// Opens the chain over the data, reads it to its end in reads of `readSize`
// and closes it.
Outcome Decode(const Stage *stages, int count, const uint8_t *data, size_t size, int32_t chunk, int32_t readSize,
               int32_t failAt, bool *refused)
{
    Outcome outcome;
    Memory memory;
    memory.data = data;
    memory.size = size;
    memory.chunk = chunk;
    Run run;
    int32_t calls = 0;
    Counter counters[kMaxStages];
    DecodeFilter *filters[kMaxStages] = {};
    DecodeStream source{Memory::Read, &memory, Memory::Unread};
    bool hasDct = false;
    int opened = 0;
    int32_t code = DECODE_OK;
    for (; opened < count; ++opened) {
        Tap &tap = run.taps[opened];
        tap.run = &run;
        tap.inner = source;
        Counter &counter = counters[opened];
        counter.calls = &calls;
        counter.failAt = failAt;
        counter.refused = refused;
        DecodeAllocator allocator{Counter::Alloc, Counter::Release, &counter, nullptr};
        code = DecodeOpen(stages[opened].kind, &stages[opened].params, tap.Stream(), &allocator, &filters[opened],
                          &source);
        Check(code == DECODE_OK || code == DECODE_ERR_PARAMS || code == DECODE_ERR_MEMORY || code == DECODE_ERR_LIMIT ||
                  code == DECODE_ERR_UNAVAILABLE,
              "DecodeOpen gave a result outside its set");
        Check((code == DECODE_OK) == (filters[opened] != nullptr && source.read != nullptr),
              "DecodeOpen's filter does not follow its result");
        Check(code != DECODE_ERR_MEMORY || *refused, "DecodeOpen ran out of memory that was not refused");
        Check(code != DECODE_ERR_UNAVAILABLE || !DecodeAvailable(stages[opened].kind),
              "a filter this build has is said to be unavailable");
        if (code != DECODE_OK) {
            Check(counter.live == 0, "a filter that did not open kept memory");
            break;
        }
        if (stages[opened].kind == DECODE_DCT) hasDct = true;
    }
    if (code == DECODE_OK) {
        outcome.opened = true;
        static uint8_t block[65536];
        int32_t ended = 1;
        for (;;) {
            int32_t r = source.read(source.context, block, readSize);
            Check(ReadResultInSet(r, readSize), "a read gave a result outside its set");
            Check(r != DECODE_ERR_MEMORY || *refused || hasDct, "a read ran out of memory that was not refused");
            if (r == kStopped) {
                outcome.stopped = true;
                break;
            }
            if (r <= 0) {
                ended = r;
                break;
            }
            for (int32_t i = 0; i < r; ++i) outcome.digest = (outcome.digest ^ block[i]) * 1099511628211u;
            outcome.bytes += r;
            if (outcome.bytes >= kMaxOutput) {
                outcome.stopped = true;
                break;
            }
        }
        if (!outcome.stopped) {
            outcome.end = ended;
            // The end, or the error, stays.
            int32_t again = source.read(source.context, block, readSize);
            Check(again == ended || (ended < 0 && again == kStopped), "a stream that had ended gave something else");
        }
    }
    for (int i = 0; i < opened; ++i)
        Check(counters[i].peak <= StatedBound(stages[i], filters[i]), "a filter held more memory than decode.h states");
    for (int i = opened - 1; i >= 0; --i) DecodeClose(filters[i]);
    for (int i = 0; i < count; ++i) Check(counters[i].live == 0, "a filter left memory allocated");
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeader) return 0;
    const int count = 1 + data[0] % kMaxStages;
    const int32_t chunk = data[1] ? data[1] : 65536;
    const int32_t readSize = (data[2] | data[3] << 8) ? (data[2] | data[3] << 8) : 65536;
    const int32_t failAt = data[4];
    Stage stages[kMaxStages];
    for (int i = 0; i < count; ++i) stages[i] = StageOf(data + 8 + 16 * i);
    const uint8_t *encoded = data + kHeader;
    const size_t length = size - kHeader;

    bool refused = false;
    Outcome first = Decode(stages, count, encoded, length, chunk, readSize, failAt, &refused);
    if (refused || !first.opened || first.stopped) return 0;
    // Other block sizes: the same bytes and the same end.
    const bool large = chunk == 65536 && readSize == 65536;
    Outcome second = Decode(stages, count, encoded, length, large ? 3 : 65536, large ? 5 : 65536, 0, &refused);
    if (refused || second.stopped) return 0;
    // Corrupt data ends in an error whatever the sizes, though not always
    // behind the same bytes: zlib decodes ahead as far as its output has room
    // before it meets the damage.
    Check((second.end < 0) == (first.end < 0), "whether a stream is corrupt depends on the sizes of the blocks read");
    if (first.end == 0)
        Check(second.bytes == first.bytes && second.digest == first.digest,
              "the bytes decoded depend on the sizes of the blocks read");
    return 0;
}
