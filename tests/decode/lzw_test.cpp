// LZWDecode over streams made three ways: by an independent encoder (the
// fixtures), by the small encoder below (long strings, a full table kept
// without a clear, clears in the middle, both EarlyChange values), and code
// by code (hostile streams: codes past the table's end, a first code that is
// no byte, a stream cut inside a code). Each decodes to the same bytes and
// ends with the same code however its source is split and however it is
// read, and what follows its end code stays in the source.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "decode_util.h"

using namespace decodetest;

namespace {

// Codes of `width` bits, most significant bit first.
struct BitWriter {
    Bytes bytes;
    uint32_t acc = 0;
    int count = 0;
    void Put(uint32_t code, int width)
    {
        acc = acc << width | code;
        count += width;
        while (count >= 8) {
            bytes.push_back(uint8_t(acc >> (count - 8)));
            count -= 8;
        }
    }
    Bytes Done()
    {
        if (count > 0) bytes.push_back(uint8_t(acc << (8 - count)));
        count = 0;
        return bytes;
    }
};

// The width of each code as a decoder reads it: after a clear 9 bits and
// no entry for the first code; then an entry for every code while the table
// has room, one bit more once the next entry (plus EarlyChange) needs it.
struct Widths {
    int early, width = 9, next = 258;
    bool first = true;
    explicit Widths(int e) : early(e) {}
    void After(uint32_t code)
    {
        if (code == 256) {
            width = 9;
            next = 258;
            first = true;
        } else if (first) {
            first = false;
        } else if (next < 4096) {
            next++;
            if (next + early >= (1 << width) && width < 12) width++;
        }
    }
};

// The codes as they are, each at the width a decoder expects it.
Bytes Codes(std::initializer_list<uint32_t> codes, int early = 1)
{
    BitWriter w;
    Widths widths(early);
    for (uint32_t c : codes) {
        w.Put(c, widths.width);
        widths.After(c);
    }
    return w.Done();
}

// LZW of `data`: a clear first, then a clear every `clearEvery` codes (0:
// when the table is full, -1: never, the full table kept), an end code
// unless `eod` is false.
Bytes Encode(const Bytes &data, int early, int clearEvery = 0, bool eod = true)
{
    BitWriter w;
    Widths widths(early);
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
    uint32_t next = 258, emitted = 0;
    auto put = [&](uint32_t code) {
        w.Put(code, widths.width);
        widths.After(code);
    };
    put(256);
    int64_t cur = -1;
    for (uint8_t b : data) {
        if (cur < 0) {
            cur = b;
            continue;
        }
        auto it = dict.find({uint32_t(cur), b});
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        put(uint32_t(cur));
        emitted++;
        if (next < 4096) dict[{uint32_t(cur), b}] = next++;
        if ((clearEvery > 0 && emitted % uint32_t(clearEvery) == 0) || (clearEvery == 0 && next == 4096)) {
            put(256);
            dict.clear();
            next = 258;
        }
        cur = b;
    }
    if (cur >= 0) put(uint32_t(cur));
    if (eod) put(257);
    return w.Done();
}

Bytes Repeat(size_t n, uint8_t b) { return Bytes(n, b); }

Bytes Random(size_t n, uint32_t alphabet, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes out(n);
    for (auto &b : out) b = uint8_t('a' + random() % alphabet);
    return out;
}

struct Stream {
    std::string name;
    Bytes encoded;
    int early;
    bool endCode;  // ends with code 257: the bytes after it stay in the source
    Bytes decoded; // what it decodes to
    int32_t code;  // and how it ends
};

std::vector<Stream> Streams()
{
    const Bytes zeros = Repeat(30000, 0), letters = Random(6000, 3, 7), noise = Random(5000, 26, 8);
    const Bytes A = Text("A"), AB = Text("AB");
    return {
        {"fixture_mixed", Load("mixed.lzw"), 1, true, Load("mixed.bin"), 0},
        {"fixture_noise", Load("noise.lzw"), 1, true, Load("noise.bin"), 0},
        {"fixture_noise_early0", Load("noise-early0.lzw"), 0, true, Load("noise.bin"), 0},
        // Strings of up to 245 bytes, longer than the reads below.
        {"long_strings", Encode(zeros, 1), 1, true, zeros, 0},
        {"long_strings_early0", Encode(zeros, 0), 0, true, zeros, 0},
        // Width 10 and back to 9 at each clear.
        {"clear_every_700", Encode(letters, 1, 700), 1, true, letters, 0},
        {"clear_every_700_early0", Encode(letters, 0, 700), 0, true, letters, 0},
        // The table fills and stays full, 12-bit codes to the end.
        {"full_table_kept", Encode(noise, 1, -1), 1, true, noise, 0},
        {"full_table_kept_early0", Encode(noise, 0, -1), 0, true, noise, 0},
        {"no_end_code", Encode(letters, 1, 0, false), 1, false, letters, 0},
        {"first_code_not_a_clear", Codes({'A', 'B', 257}), 1, true, AB, 0},
        {"code_being_made", Codes({256, 'A', 258, 257}), 1, true, Text("AAA"), 0},
        {"clears_in_a_row", Codes({256, 256, 'A', 256, 'B', 257}), 1, true, AB, 0},
        {"end_code_at_once", Codes({257}), 1, true, Bytes(), 0},
        {"first_code_past_the_bytes", Codes({256, 300}), 1, false, Bytes(), DECODE_ERR_DATA},
        {"first_code_is_an_entry", Codes({256, 258}), 1, false, Bytes(), DECODE_ERR_DATA},
        {"code_past_the_table", Codes({256, 'A', 'B', 260, 257}), 1, false, AB, DECODE_ERR_DATA},
        {"code_past_the_table_late", Codes({256, 'A', 'B', 258, 259, 262}), 1, false, Text("ABABBA"), DECODE_ERR_DATA},
        // Cut inside the third code: the whole codes are the data.
        {"cut_inside_a_code",
         [] {
             Bytes b = Codes({256, 'A', 'B', 'C'});
             b.resize(4);
             return b;
         }(),
         1, false, AB, 0},
    };
}

// What follows an end code in the file.
const Bytes kTrailer = Text("\n%%EndData\nshowpage\n");

// Hands out the first `split` bytes in one read, then the rest `chunk` at
// a time.
struct SplitSource : MemorySource {
    size_t split = 0;
    static int32_t ReadSplit(void *context, uint8_t *out, int32_t n)
    {
        SplitSource *s = static_cast<SplitSource *>(context);
        if (s->pos < s->split && (size_t)n > s->split - s->pos) n = int32_t(s->split - s->pos);
        return Read(context, out, n);
    }
    DecodeStream Stream() { return DecodeStream{ReadSplit, this, Unread}; }
};

struct Result {
    Bytes bytes;
    int32_t code = 1;
    Bytes rest;
};

Result Decode(const Stream &s, size_t split, int32_t chunk, int32_t readSize)
{
    SplitSource source;
    source.data = s.encoded;
    if (s.endCode) source.data.insert(source.data.end(), kTrailer.begin(), kTrailer.end());
    source.split = split;
    source.chunk = chunk;
    DecodeParams params;
    DecodeParamsDefault(DECODE_LZW, &params);
    params.earlyChange = s.early;
    CountingAllocator memory;
    DecodeFilter *filter = nullptr;
    DecodeStream out;
    Result r;
    r.code = DecodeOpen(DECODE_LZW, &params, source.Stream(), &memory.allocator, &filter, &out);
    EXPECT_EQ(r.code, 0);
    if (r.code < 0) return r;
    r.bytes = ReadAll(out, readSize, &r.code);
    // The end, or the fault, stays.
    uint8_t byte;
    EXPECT_EQ(out.read(out.context, &byte, 1), r.code);
    DecodeClose(filter);
    EXPECT_EQ(memory.live, 0);
    EXPECT_FALSE(source.badUnread);
    r.rest = source.Rest();
    return r;
}

class LzwStreams : public ::testing::TestWithParam<Stream> {};

TEST_P(LzwStreams, DecodeAlikeAtEverySplitOfTheSourceAndInAnyReadSize)
{
    const Stream &s = GetParam();
    ASSERT_FALSE(s.encoded.empty());
    const Result whole = Decode(s, 0, 1 << 20, 1 << 16);
    EXPECT_EQ(whole.bytes, s.decoded);
    EXPECT_EQ(whole.code, s.code);
    // Past a fault, how much of the source was read depends on its pieces.
    const bool ends = s.endCode && s.code == 0;
    if (ends) {
        EXPECT_EQ(whole.rest, kTrailer);
    }
    for (size_t split = 1; split <= s.encoded.size(); split++) {
        const Result r = Decode(s, split, 1 << 20, 4096);
        ASSERT_EQ(r.bytes, whole.bytes) << "split at " << split;
        ASSERT_EQ(r.code, whole.code) << "split at " << split;
        if (ends) {
            ASSERT_EQ(r.rest, kTrailer) << "split at " << split;
        }
    }
    // A byte at a time from the source, in reads about the size of the
    // strings: one byte, under and over the eight the short strings take.
    for (int32_t readSize : {1, 3, 7, 8, 9, 250, 4096}) {
        const Result r = Decode(s, 0, 1, readSize);
        EXPECT_EQ(r.bytes, whole.bytes) << "reads of " << readSize;
        EXPECT_EQ(r.code, whole.code) << "reads of " << readSize;
        if (ends) {
            EXPECT_EQ(r.rest, kTrailer) << "reads of " << readSize;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lzw, LzwStreams, ::testing::ValuesIn(Streams()),
                         [](const ::testing::TestParamInfo<Stream> &info) { return info.param.name; });

// Every code the entry being made: strings of 1, 2, ... 3839 bytes, the
// longest a table holds, each longer than the reads. 5 KiB of codes
// become 7 MiB of output, every byte of it asked for by a read.
TEST(Lzw, TheLongestStringsComeWholeThroughShortReads)
{
    BitWriter w;
    Widths widths(1);
    auto put = [&](uint32_t c) {
        w.Put(c, widths.width);
        widths.After(c);
    };
    put(256);
    put(0);
    for (uint32_t c = 258; c < 4096; c++) put(c);
    put(4095); // the full table's last entry again
    put(257);
    Stream s{"longest", w.Done(), 1, true, {}, 0};
    const size_t total = 3839u * 3840u / 2 + 3839u;
    for (int32_t readSize : {1000, 1 << 16}) {
        const Result r = Decode(s, 0, 1 << 20, readSize);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.bytes, Repeat(total, 0)) << "reads of " << readSize;
        EXPECT_EQ(r.rest, kTrailer);
    }
}

} // namespace
