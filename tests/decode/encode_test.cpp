// The encode filters, each read back through its own decode filter: every
// input comes back as it went in, the text stays within its lines, and the
// memory taken is given back on every path.
#include <gtest/gtest.h>

#include "decode/encode.h"
#include "decode_util.h"

namespace {

using namespace decodetest;

struct Collect {
    Bytes out;
    int32_t failAfter = -1; // bytes accepted before the sink fails (-1: never)
    static int32_t Write(void *context, const uint8_t *bytes, int32_t n)
    {
        Collect *c = static_cast<Collect *>(context);
        if (c->failAfter >= 0 && c->out.size() + size_t(n) > size_t(c->failAfter)) return DECODE_ERR_SOURCE;
        c->out.insert(c->out.end(), bytes, bytes + n);
        return n;
    }
};

// Encodes `input` pushed in pieces of `piece` bytes; the code of the first
// failure, or of EncodeFinish.
int32_t Encode(EncodeKind kind, const EncodeParams *params, const Bytes &input, size_t piece, Collect &sink,
               CountingAllocator &memory)
{
    EncodeFilter *filter = nullptr;
    EncodeSink in{};
    int32_t r = EncodeOpen(kind, params, EncodeSink{Collect::Write, &sink}, &memory.allocator, &filter, &in);
    for (size_t at = 0; r == DECODE_OK && at < input.size(); at += piece) {
        const size_t n = std::min(piece, input.size() - at);
        r = in.write(in.context, input.data() + at, int32_t(n));
    }
    if (r >= 0) r = EncodeFinish(filter);
    EncodeClose(filter);
    return r < 0 ? r : DECODE_OK;
}

Bytes Decode(DecodeKind kind, const Bytes &encoded, int32_t *code)
{
    MemorySource source;
    source.data = encoded;
    CountingAllocator memory;
    DecodeFilter *filter = nullptr;
    DecodeStream out{};
    *code = DecodeOpen(kind, nullptr, source.Stream(), &memory.allocator, &filter, &out);
    Bytes decoded;
    if (*code == DECODE_OK) decoded = ReadAll(out, 777, code);
    DecodeClose(filter);
    EXPECT_EQ(memory.live, 0);
    return decoded;
}

Bytes Noise(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (auto &v : b) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    return b;
}

// Inputs that reach the encoders' corners: empty, the partial last groups of
// ASCII85, groups of zeros ("z") next to ones that are not, runs at and
// around RunLength's 128, runs of two inside literals, literals of more
// than a record.
std::vector<std::pair<const char *, Bytes>> Inputs()
{
    std::vector<std::pair<const char *, Bytes>> v;
    v.push_back({"empty", {}});
    v.push_back({"one byte", {0x41}});
    v.push_back({"two bytes", {0, 0}});
    v.push_back({"three bytes", {0xFF, 0xFF, 0xFF}});
    v.push_back({"zeros and a tail", Bytes(4 * 9 + 3, 0)});
    Bytes mixed = Noise(300, 7);
    for (size_t i = 40; i < 80; ++i) mixed[i] = 0;
    v.push_back({"noise with zeros", mixed});
    for (size_t run : {2, 3, 127, 128, 129, 257, 1000}) {
        Bytes r = Noise(5, uint32_t(run));
        r.insert(r.end(), run, 0x55);
        r.push_back(0x56);
        r.push_back(0x56);
        r.push_back(0x57);
        v.push_back({"a run", r});
    }
    v.push_back({"literals past a record", Noise(1000, 3)});
    return v;
}

TEST(Encode, EveryFilterReadsBackThroughItsDecoder)
{
    const struct {
        EncodeKind encode;
        DecodeKind decode;
    } kinds[] = {{ENCODE_ASCII_HEX, DECODE_ASCII_HEX},
                 {ENCODE_ASCII85, DECODE_ASCII85},
                 {ENCODE_RUN_LENGTH, DECODE_RUN_LENGTH},
                 {ENCODE_FLATE, DECODE_FLATE}};
    for (const auto &k : kinds)
        for (const auto &[name, input] : Inputs())
            for (size_t piece : {size_t(1), size_t(5), size_t(4096)}) {
                SCOPED_TRACE(std::string(name) + ", kind " + std::to_string(k.encode) + ", pieces of " +
                             std::to_string(piece));
                Collect sink;
                CountingAllocator memory;
                ASSERT_EQ(Encode(k.encode, nullptr, input, piece, sink, memory), DECODE_OK);
                EXPECT_EQ(memory.live, 0);
                int32_t code = 0;
                EXPECT_EQ(Decode(k.decode, sink.out, &code), input);
                EXPECT_EQ(code, 0);
            }
}

TEST(Encode, TextStaysWithinItsLinesAndNoLineReadsAsAComment)
{
    // ASCII85 digits include '%': a line of data must not begin with it.
    Bytes input;
    for (int i = 0; i < 4000; ++i) input.push_back(uint8_t(i * 37 + (i >> 3)));
    for (EncodeKind kind : {ENCODE_ASCII_HEX, ENCODE_ASCII85}) {
        EncodeParams p;
        EncodeParamsDefault(kind, &p);
        p.lineLength = 20;
        Collect sink;
        CountingAllocator memory;
        ASSERT_EQ(Encode(kind, &p, input, 333, sink, memory), DECODE_OK);
        std::string text(sink.out.begin(), sink.out.end());
        size_t start = 0, lines = 0, percent = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << "the text ends without a line end";
            EXPECT_LE(end - start, size_t(21)); // 20, and a blank before a '%'
            if (text[start] == '%') ++percent;
            start = end + 2;
            ++lines;
        }
        EXPECT_GT(lines, 100u);
        EXPECT_EQ(percent, 0u);
        EXPECT_EQ(text.substr(text.size() - (kind == ENCODE_ASCII85 ? 4 : 3)),
                  kind == ENCODE_ASCII85 ? "~>\r\n" : ">\r\n");
    }
    // readhexstring's text: no end mark.
    EncodeParams p;
    EncodeParamsDefault(ENCODE_ASCII_HEX, &p);
    p.endMark = 0;
    Collect sink;
    CountingAllocator memory;
    ASSERT_EQ(Encode(ENCODE_ASCII_HEX, &p, {0x00, 0x1F, 0xA0}, 1, sink, memory), DECODE_OK);
    EXPECT_EQ(std::string(sink.out.begin(), sink.out.end()), "001FA0\r\n");
}

TEST(Encode, RunLengthIsNoLargerThanTheRecordsNeed)
{
    // 1000 equal bytes: 7 records of 128 and one of 104, two bytes each,
    // and the end mark.
    Collect sink;
    CountingAllocator memory;
    ASSERT_EQ(Encode(ENCODE_RUN_LENGTH, nullptr, Bytes(1000, 9), 10, sink, memory), DECODE_OK);
    EXPECT_EQ(sink.out.size(), 8u * 2 + 1);
    // Noise: a length byte for every 128 literals at most.
    Collect noisy;
    ASSERT_EQ(Encode(ENCODE_RUN_LENGTH, nullptr, Noise(1280, 1), 1280, noisy, memory), DECODE_OK);
    EXPECT_LE(noisy.out.size(), 1280u + 10 + 1 + 8);
}

TEST(Encode, FailuresAreCodesAndFreeEverything)
{
    const Bytes input = Noise(100000, 5);
    for (EncodeKind kind : {ENCODE_ASCII_HEX, ENCODE_ASCII85, ENCODE_RUN_LENGTH, ENCODE_FLATE}) {
        SCOPED_TRACE(kind);
        // The sink fails part of the way.
        Collect sink;
        sink.failAfter = 5000;
        CountingAllocator memory;
        EXPECT_EQ(Encode(kind, nullptr, input, 4096, sink, memory), DECODE_ERR_SOURCE);
        EXPECT_EQ(memory.live, 0);
        // Every allocation in turn fails.
        for (int32_t n = 1; n <= 8; ++n) {
            Collect s;
            CountingAllocator failing;
            failing.failAt = n;
            const int32_t r = Encode(kind, nullptr, input, 4096, s, failing);
            EXPECT_TRUE(r == DECODE_OK || r == DECODE_ERR_MEMORY) << r;
            EXPECT_EQ(failing.live, 0);
        }
    }
    EncodeParams bad;
    EncodeParamsDefault(ENCODE_RUN_LENGTH, &bad);
    bad.recordLength = 129;
    Collect sink;
    CountingAllocator memory;
    EXPECT_EQ(Encode(ENCODE_RUN_LENGTH, &bad, {1}, 1, sink, memory), DECODE_ERR_PARAMS);
}

TEST(Encode, DctEncodesWhatDctDecodeReadsBack)
{
    if (!EncodeAvailable(ENCODE_DCT)) GTEST_SKIP() << "no libjpeg in this build";
    for (int components : {1, 3, 4}) {
        SCOPED_TRACE(components);
        const int w = 33, h = 17;
        Bytes input;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < components; ++c)
                    input.push_back(uint8_t(x * 4 + y * 2 + c * 30)); // smooth, no wrap
        EncodeParams p;
        EncodeParamsDefault(ENCODE_DCT, &p);
        p.width = w, p.height = h, p.components = components, p.quality = 95;
        Collect sink;
        CountingAllocator memory;
        ASSERT_EQ(Encode(ENCODE_DCT, &p, input, 50, sink, memory), DECODE_OK);
        EXPECT_EQ(memory.live, 0);
        int32_t code = 0;
        Bytes back = Decode(DECODE_DCT, sink.out, &code);
        ASSERT_EQ(back.size(), input.size());
        int worst = 0;
        for (size_t i = 0; i < input.size(); ++i) worst = std::max(worst, std::abs(int(back[i]) - int(input[i])));
        EXPECT_LE(worst, 8);
        // Fewer rows than the frame's height is the caller's error.
        Collect shortSink;
        Bytes half(input.begin(), input.begin() + long(input.size() / 2));
        EXPECT_EQ(Encode(ENCODE_DCT, &p, half, 50, shortSink, memory), DECODE_ERR_ARGUMENT);
        EXPECT_EQ(memory.live, 0);
    }
}

} // namespace
