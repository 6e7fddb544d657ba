// The decode filters against data made by independent encoders (data/README):
// each fixture decodes to its source bytes, in large reads and in reads of
// one byte, over sources that hand out one byte at a time too; what follows
// an end-of-data mark stays in the source; corrupt data ends with a code;
// nothing leaks, whichever allocation fails.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>

#include <zlib.h>

#include "decode_util.h"

using namespace decodetest;

namespace {

// The samples of a binary PPM or PGM.
Bytes PnmPixels(const Bytes &file)
{
    size_t pos = 0;
    int fields = 0;
    while (pos < file.size() && fields < 4) {
        while (pos < file.size() && std::isspace(file[pos])) pos++;
        while (pos < file.size() && !std::isspace(file[pos])) pos++;
        fields++;
    }
    return Bytes(file.begin() + (long)pos + 1, file.end());
}

struct Case {
    const char *name;
    DecodeKind kind;
    const char *encoded;
    const char *truth;
    std::function<void(DecodeParams &)> params;
    bool pnm = false; // the truth is a PPM or PGM file
};

void None(DecodeParams &) {}

std::function<void(DecodeParams &)> Predict(int predictor, int colors, int bits, int columns)
{
    return [=](DecodeParams &p) {
        p.predictor = predictor;
        p.colors = colors;
        p.bitsPerComponent = bits;
        p.columns = columns;
    };
}

std::function<void(DecodeParams &)> Fax(int k, int columns, std::function<void(DecodeParams &)> more = None)
{
    return [=](DecodeParams &p) {
        p.k = k;
        p.columns = columns;
        more(p);
    };
}

const Case kCases[] = {
    {"hex", DECODE_ASCII_HEX, "mixed.hex", "mixed.bin", None},
    {"a85", DECODE_ASCII85, "mixed.a85", "mixed.bin", None},
    {"runlength", DECODE_RUN_LENGTH, "mixed.rl", "mixed.bin", None},
    {"lzw", DECODE_LZW, "mixed.lzw", "mixed.bin", None},
    {"lzw_full_table", DECODE_LZW, "noise.lzw", "noise.bin", None},
    {"lzw_early0", DECODE_LZW, "noise-early0.lzw", "noise.bin", [](DecodeParams &p) { p.earlyChange = 0; }},
    {"flate", DECODE_FLATE, "mixed.zlib", "mixed.bin", None},
    {"flate_stored", DECODE_FLATE, "mixed-stored.zlib", "mixed.bin", None},
    {"tiff2_8bit", DECODE_LZW, "rows8-tiff2.lzw", "rows8.bin", Predict(2, 3, 8, 37)},
    {"tiff2_4bit", DECODE_LZW, "rows4-tiff2.lzw", "rows4.bin", Predict(2, 1, 4, 51)},
    {"tiff2_2bit", DECODE_LZW, "rows2-tiff2.lzw", "rows2.bin", Predict(2, 2, 2, 13)},
    {"tiff2_1bit", DECODE_LZW, "rows1-tiff2.lzw", "rows1.bin", Predict(2, 1, 1, 70)},
    {"png_8bit", DECODE_FLATE, "rows8-png.zlib", "rows8.bin", Predict(10, 3, 8, 37)},
    {"png_4bit", DECODE_FLATE, "rows4-png.zlib", "rows4.bin", Predict(11, 1, 4, 51)},
    {"png_16bit", DECODE_FLATE, "rows16-png.zlib", "rows16.bin", Predict(15, 2, 16, 9)},
    {"png_2bit", DECODE_FLATE, "rows2-png.zlib", "rows2.bin", Predict(14, 2, 2, 13)},
    {"png_1bit", DECODE_FLATE, "rows1-png.zlib", "rows1.bin", Predict(13, 1, 1, 70)},
    {"png15_lzw", DECODE_LZW, "rows8-png15.lzw", "rows8.bin", Predict(15, 3, 8, 37)},
    {"png12_flate", DECODE_FLATE, "rows8-png12.zlib", "rows8.bin", Predict(12, 3, 8, 37)},
    {"g4", DECODE_CCITT_FAX, "g4.fax", "fax100x60.bin", Fax(-1, 100)},
    {"g4_align", DECODE_CCITT_FAX, "g4-align.fax", "fax100x60.bin",
     Fax(-1, 100, [](DecodeParams &p) { p.encodedByteAlign = 1; })},
    {"g4_rows", DECODE_CCITT_FAX, "g4-noeob.fax", "fax100x60.bin",
     Fax(-1, 100,
         [](DecodeParams &p) {
             p.endOfBlock = 0;
             p.rows = 60;
         })},
    {"g4_black1", DECODE_CCITT_FAX, "g4-black1.fax", "fax100x60.bin",
     Fax(-1, 100, [](DecodeParams &p) { p.blackIs1 = 1; })},
    {"g3", DECODE_CCITT_FAX, "g3.fax", "fax100x60.bin", Fax(0, 100)},
    {"g3_eol", DECODE_CCITT_FAX, "g3-eol.fax", "fax100x60.bin", Fax(0, 100, [](DecodeParams &p) { p.endOfLine = 1; })},
    {"g3_eol_align", DECODE_CCITT_FAX, "g3-eol-align.fax", "fax100x60.bin",
     Fax(0, 100,
         [](DecodeParams &p) {
             p.endOfLine = 1;
             p.encodedByteAlign = 1;
         })},
    {"g3_align", DECODE_CCITT_FAX, "g3-align.fax", "fax100x60.bin",
     Fax(0, 100, [](DecodeParams &p) { p.encodedByteAlign = 1; })},
    {"g32d", DECODE_CCITT_FAX, "g32d.fax", "fax100x60.bin", Fax(4, 100)},
    {"g32d_eol", DECODE_CCITT_FAX, "g32d-eol.fax", "fax100x60.bin",
     Fax(4, 100, [](DecodeParams &p) { p.endOfLine = 1; })},
    {"g32d_eol_align", DECODE_CCITT_FAX, "g32d-eol-align.fax", "fax100x60.bin",
     Fax(2, 100,
         [](DecodeParams &p) {
             p.endOfLine = 1;
             p.encodedByteAlign = 1;
         })},
    {"g4_page", DECODE_CCITT_FAX, "g4-page.fax", "fax1728x24.bin", Fax(-1, 1728)},
    {"g3_page", DECODE_CCITT_FAX, "g3-page.fax", "fax1728x24.bin", Fax(0, 1728)},
    {"g32d_long_runs", DECODE_CCITT_FAX, "g32d-long.fax", "fax2600x4.bin", Fax(3, 2600)},
    {"dct_baseline", DECODE_DCT, "baseline.jpg", "baseline.ppm", None, true},
    {"dct_progressive", DECODE_DCT, "progressive.jpg", "progressive.ppm", None, true},
    {"dct_restart", DECODE_DCT, "restart.jpg", "restart.ppm", None, true},
    {"dct_gray", DECODE_DCT, "gray.jpg", "gray.pgm", None, true},
    {"dct_adobe_rgb", DECODE_DCT, "adobe-rgb.jpg", "adobe-rgb.ppm", None, true},
    {"dct_adobe_cmyk", DECODE_DCT, "adobe-cmyk.jpg", "adobe-cmyk.cmyk", None},
};

// Bilevel rows (0 black) with the bits past `columns` made white.
Bytes WhitePadded(Bytes rows, int columns)
{
    int rowBytes = (columns + 7) / 8, spare = rowBytes * 8 - columns;
    for (size_t i = (size_t)rowBytes - 1; spare && i < rows.size(); i += (size_t)rowBytes)
        rows[i] |= (uint8_t)((1u << spare) - 1);
    return rows;
}

Bytes Truth(const Case &c)
{
    Bytes truth = Load(c.truth);
    if (c.kind == DECODE_CCITT_FAX) {
        DecodeParams p;
        DecodeParamsDefault(c.kind, &p);
        c.params(p);
        // BlackIs1 encodes and decodes alike: the truth is the picture as it
        // was, but for the bits past the width, which the filter makes white
        // (as Ghostscript's does; they are 0 in the fixtures).
        if (!p.blackIs1) truth = WhitePadded(truth, p.columns);
    }
    return c.pnm ? PnmPixels(truth) : truth;
}

// Decodes `encoded` with the case's parameters: the bytes and the last code.
Bytes Decode(const Case &c, const Bytes &encoded, int32_t sourceChunk, int32_t readSize, int32_t *code,
             CountingAllocator *memory, MemorySource *source = nullptr)
{
    DecodeParams params;
    DecodeParamsDefault(c.kind, &params);
    c.params(params);
    MemorySource own;
    if (!source) source = &own;
    source->data = encoded;
    source->chunk = sourceChunk;
    DecodeFilter *filter = nullptr;
    DecodeStream out;
    *code = DecodeOpen(c.kind, &params, source->Stream(), &memory->allocator, &filter, &out);
    if (*code < 0) return Bytes();
    Bytes bytes = ReadAll(out, readSize, code);
    DecodeClose(filter);
    return bytes;
}

// The memory decode.h states for the case's filter: the buffers every filter
// has, the record, and the kind's own.
int64_t StatedBound(const Case &c)
{
    DecodeParams p;
    DecodeParamsDefault(c.kind, &p);
    c.params(p);
    const int64_t common = 2 * DECODE_UNREAD_MAX + 2048;
    int64_t bound = common;
    switch (c.kind) {
    case DECODE_LZW: bound += 52 * 1024; break;
    case DECODE_FLATE: bound += 48 * 1024; break;
    case DECODE_CCITT_FAX: bound += 8 * ((int64_t)p.columns + 4) + (p.columns + 7) / 8; break;
    case DECODE_DCT: bound += 4 * 61; break; // a row of the 61-sample-wide fixtures
    default: break;
    }
    if (p.predictor > 1 && (c.kind == DECODE_LZW || c.kind == DECODE_FLATE))
        bound += common + 2 * (((int64_t)p.colors * p.bitsPerComponent * p.columns + 7) / 8 + 1);
    return bound;
}

class Fixtures : public ::testing::TestWithParam<Case> {};

TEST_P(Fixtures, DecodeToTheirSourceInAnyReadSize)
{
    const Case &c = GetParam();
    if (!DecodeAvailable(c.kind)) GTEST_SKIP() << "not in this build";
    Bytes encoded = Load(c.encoded), truth = Truth(c);
    ASSERT_FALSE(encoded.empty());
    ASSERT_FALSE(truth.empty());
    const int32_t sizes[][2] = {{1 << 20, 1 << 16}, {1, 1}, {7, 3}, {1 << 20, 1}, {1, 1 << 16}};
    for (auto &size : sizes) {
        CountingAllocator memory;
        int32_t code = 1;
        Bytes decoded = Decode(c, encoded, size[0], size[1], &code, &memory);
        EXPECT_EQ(code, 0) << "source " << size[0] << ", reads " << size[1];
        EXPECT_EQ(decoded, truth) << "source " << size[0] << ", reads " << size[1];
        EXPECT_EQ(memory.live, 0);
        EXPECT_LE(memory.peak, StatedBound(c));
    }
}

// What follows the data's end mark stays in the source for the program.
TEST_P(Fixtures, LeaveWhatFollowsTheirEndInTheSource)
{
    const Case &c = GetParam();
    if (!DecodeAvailable(c.kind)) GTEST_SKIP() << "not in this build";
    DecodeParams p;
    DecodeParamsDefault(c.kind, &p);
    c.params(p);
    // Group 3 without an end mark ends only with its source; so does stored
    // data cut at Rows.
    if (c.kind == DECODE_CCITT_FAX && !p.endOfBlock) GTEST_SKIP() << "no end mark";
    Bytes encoded = Load(c.encoded);
    Bytes trailer = Text("\n%%EndData\nshowpage\n");
    encoded.insert(encoded.end(), trailer.begin(), trailer.end());
    for (int32_t chunk : {1 << 20, 5}) {
        CountingAllocator memory;
        MemorySource source;
        int32_t code = 1;
        Bytes decoded = Decode(c, encoded, chunk, 4096, &code, &memory, &source);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(decoded, Truth(c));
        EXPECT_FALSE(source.badUnread);
        EXPECT_EQ(source.Rest(), trailer) << "source blocks of " << chunk;
    }
}

// Every allocation that fails is reported, and nothing is left behind.
TEST_P(Fixtures, ReportEveryFailedAllocationAndLeakNothing)
{
    const Case &c = GetParam();
    if (!DecodeAvailable(c.kind)) GTEST_SKIP() << "not in this build";
    Bytes encoded = Load(c.encoded), truth = Truth(c);
    for (int32_t failAt = 1;; failAt++) {
        CountingAllocator memory;
        memory.failAt = failAt;
        int32_t code = 1;
        Bytes decoded = Decode(c, encoded, 1 << 20, 1 << 16, &code, &memory);
        EXPECT_EQ(memory.live, 0) << "allocation " << failAt << " failed";
        if (memory.calls < failAt) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(decoded, truth);
            break;
        }
        EXPECT_EQ(code, DECODE_ERR_MEMORY) << "allocation " << failAt << " failed";
        ASSERT_LT(failAt, 100);
    }
}

// Damaged copies of each fixture (bytes changed, cut short) end with the end
// or a code, within a bound of output, and leak nothing.
TEST_P(Fixtures, SurviveDamage)
{
    const Case &c = GetParam();
    if (!DecodeAvailable(c.kind)) GTEST_SKIP() << "not in this build";
    Bytes encoded = Load(c.encoded);
    std::mt19937 random(1234);
    for (int trial = 0; trial < 120; trial++) {
        Bytes damaged = encoded;
        int changes = 1 + (int)(random() % 6);
        for (int i = 0; i < changes; i++) damaged[random() % damaged.size()] ^= (uint8_t)(1 + random() % 255);
        if (trial % 3 == 0) damaged.resize(random() % damaged.size());
        CountingAllocator memory;
        DecodeParams params;
        DecodeParamsDefault(c.kind, &params);
        c.params(params);
        MemorySource source;
        source.data = damaged;
        DecodeFilter *filter = nullptr;
        DecodeStream out;
        int32_t code = DecodeOpen(c.kind, &params, source.Stream(), &memory.allocator, &filter, &out);
        ASSERT_EQ(code, 0);
        ReadAll(out, 1000, &code, 1 << 22);
        EXPECT_LE(code, 0);
        DecodeClose(filter);
        EXPECT_EQ(memory.live, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Decode, Fixtures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Opens `kind` over `stream` with parameters `params` (null: the defaults).
struct Opened {
    CountingAllocator memory;
    DecodeFilter *filter = nullptr;
    DecodeStream out{};
    int32_t code = 0;
    Opened(DecodeKind kind, DecodeStream stream, const DecodeParams *params = nullptr)
    {
        code = DecodeOpen(kind, params, stream, &memory.allocator, &filter, &out);
    }
    ~Opened()
    {
        DecodeClose(filter);
        EXPECT_EQ(memory.live, 0);
    }
};

TEST(Chains, Ascii85OverFlateAndAsciiHexOverRunLength)
{
    struct Chain {
        const char *encoded;
        DecodeKind outer, inner;
    } chains[] = {{"mixed-zlib.a85", DECODE_ASCII85, DECODE_FLATE},
                  {"mixed-rl.hex", DECODE_ASCII_HEX, DECODE_RUN_LENGTH}};
    for (auto &chain : chains) {
        for (int32_t n : {1, 4096}) {
            MemorySource file;
            file.data = Load(chain.encoded);
            Bytes trailer = Text(" grestore showpage\n");
            file.data.insert(file.data.end(), trailer.begin(), trailer.end());
            Opened text(chain.outer, file.Stream());
            ASSERT_EQ(text.code, 0);
            Opened data(chain.inner, text.out);
            ASSERT_EQ(data.code, 0);
            int32_t code = 1;
            EXPECT_EQ(ReadAll(data.out, n, &code), Load("mixed.bin")) << chain.encoded;
            EXPECT_EQ(code, 0);
            // The inner filter's end leaves the outer one at its own end mark,
            // and the text after it in the file.
            uint8_t byte;
            EXPECT_EQ(text.out.read(text.out.context, &byte, 1), 0) << chain.encoded;
            EXPECT_EQ(file.Rest(), trailer);
        }
    }
}

// Small inputs and what they decode to, or the code they end with after the
// bytes before the fault.
struct Small {
    DecodeKind kind;
    const char *input;
    size_t inputLength; // 0: strlen
    const char *output;
    size_t outputLength;
    int32_t code;
};

Bytes Of(const char *s, size_t length) { return Bytes(s, s + (length ? length : std::strlen(s))); }

// The rows keep their strings and notes on one line each.
// clang-format off
const Small kSmall[] = {
    {DECODE_ASCII_HEX, "61 62\n\t63>", 0, "abc", 3, 0},
    {DECODE_ASCII_HEX, "6A6b7>tail", 0, "jkp", 3, 0},   // odd final digit: 0 follows it
    {DECODE_ASCII_HEX, "414", 0, "A@", 2, 0},            // no '>': the source's end ends it
    {DECODE_ASCII_HEX, ">", 0, "", 0, 0},
    {DECODE_ASCII_HEX, "41 4g", 0, "A", 1, DECODE_ERR_DATA},
    {DECODE_ASCII85, "87cURD_*#TDfTZ)~>", 0, "Hello, world", 12, 0},
    {DECODE_ASCII85, "z~>", 0, "\0\0\0\0", 4, 0},
    {DECODE_ASCII85, "8 7c\nU\rR~ >", 0, "Hell", 4, 0},  // white space anywhere
    {DECODE_ASCII85, "87cURDZ", 0, "Hello", 5, 0},          // a final partial group, no '~>'
    {DECODE_ASCII85, "s8W-!~>", 0, "\xff\xff\xff\xff", 4, 0},
    {DECODE_ASCII85, "s8W-\"~>", 0, "", 0, DECODE_ERR_DATA}, // above 2^32 - 1
    {DECODE_ASCII85, "87cURDZ~>", 0, "Hello", 5, 0},
    {DECODE_ASCII85, "87cURD_*#TDfP~>", 0, "Hello, wor", 10, 0},
    {DECODE_ASCII85, "87cUz~>", 0, "", 0, DECODE_ERR_DATA}, // z inside a group
    {DECODE_ASCII85, "87cURD~>", 0, "Hell", 4, DECODE_ERR_DATA},
    {DECODE_ASCII85, "8~>", 0, "", 0, DECODE_ERR_DATA},   // a final group of one digit
    {DECODE_ASCII85, "87cUR~x", 0, "Hell", 4, DECODE_ERR_DATA},
    {DECODE_ASCII85, "87cUR{", 0, "Hell", 4, DECODE_ERR_DATA},
    {DECODE_RUN_LENGTH, "\x02" "abc" "\xfe" "x" "\x80" "junk", 0, "abcxxx", 6, 0},
    {DECODE_RUN_LENGTH, "\x00" "a" "\x81" "b", 4, "a" "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
     "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 129, 0},
    {DECODE_RUN_LENGTH, "\x04" "ab", 0, "ab", 2, DECODE_ERR_TRUNCATED},
    {DECODE_RUN_LENGTH, "\x01" "ab" "\xff", 0, "ab", 2, DECODE_ERR_TRUNCATED},
    {DECODE_LZW, "\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", 9, "-----A---B", 10, 0},
    {DECODE_LZW, "\x80\x10\x60\x70\x10", 5, "A", 1, DECODE_ERR_DATA},   // code 259 before it exists
    {DECODE_LZW, "\x96\x00", 2, "", 0, DECODE_ERR_DATA},               // a first code of 300
    {DECODE_FLATE, "x\x9c\xcbH\xcd\xc9\xc9\x07\x00\x06,\x02\x15", 13, "hello", 5, 0},
    {DECODE_FLATE, "x\x9c\xcbH\xcd\xc9", 6, "hel", 3, DECODE_ERR_TRUNCATED},
    {DECODE_FLATE, "x\x9d\xcbH\xcd\xc9\xc9\x07\x00\x06,\x02\x15", 13, "", 0, DECODE_ERR_DATA}, // header check
    {DECODE_FLATE, "\xcbH\xcd\xc9\xc9\x07\x00", 7, "", 0, DECODE_ERR_DATA}, // raw deflate, no header
    {DECODE_FLATE, "x\x9c\xcbH\xcd\xc9\xc9\x07\x00\x06,\x02\x16", 13, "hello", 5, DECODE_ERR_DATA}, // Adler-32
    {DECODE_CCITT_FAX, "\x00\x01\x00\x01", 4, "", 0, 0},            // an EOFB alone: no rows
    {DECODE_CCITT_FAX, "\x00\x40\xff\xff", 4, "", 0, DECODE_ERR_DATA}, // no code has 9 zeros and a 1
    {DECODE_DCT, "not a JPEG", 0, "", 0, DECODE_ERR_DATA},
    {DECODE_SUBFILE, "abcdef", 0, "abcdef", 6, 0},
};
// clang-format on

TEST(SmallInputs, DecodeOrEndWithTheirCode)
{
    for (const Small &s : kSmall) {
        if (!DecodeAvailable(s.kind)) continue;
        for (int32_t n : {1, 64}) {
            MemorySource source;
            source.data = Of(s.input, s.inputLength);
            source.chunk = n;
            Opened opened(s.kind, source.Stream());
            ASSERT_EQ(opened.code, 0);
            int32_t code = 1;
            Bytes out = ReadAll(opened.out, n, &code);
            EXPECT_EQ(out, Bytes(s.output, s.output + s.outputLength)) << s.input;
            EXPECT_EQ(code, s.code) << s.input;
            // The result stays.
            uint8_t byte;
            EXPECT_EQ(opened.out.read(opened.out.context, &byte, 1), s.code) << s.input;
        }
    }
}

// Hexadecimal and base-85 text as encoders write it and as they do not: long
// lines and none, digits of either case, white space of every kind between
// any two characters, zero groups as 'z', a short last group. Each decodes to
// its bytes in any cut of the source and of the reads, and the text behind
// the end mark stays in the source.
TEST(AsciiText, DecodesInAnyCutOfTheSourceAndTheReads)
{
    uint32_t seed = 11;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const char white[] = " \t\r\n\f";
    for (int round = 0; round < 200; ++round) {
        Bytes data(next(2500));
        for (uint8_t &b : data) b = next(3) == 0 ? 0 : uint8_t(next(256));
        const uint32_t gaps = next(3) == 0 ? 0 : 1 + next(40); // one in `gaps` characters has white space behind it
        auto gap = [&](Bytes &text) {
            if (gaps && next(gaps) == 0) text.push_back(uint8_t(white[next(6)]));
        };
        for (DecodeKind kind : {DECODE_ASCII_HEX, DECODE_ASCII85}) {
            Bytes text;
            if (kind == DECODE_ASCII_HEX) {
                const char *digits = next(2) ? "0123456789abcdef" : "0123456789ABCDEF";
                for (uint8_t b : data) {
                    text.push_back(uint8_t(digits[b >> 4]));
                    gap(text);
                    text.push_back(uint8_t(digits[b & 15]));
                    gap(text);
                }
                text.push_back('>');
            } else {
                for (size_t i = 0; i < data.size(); i += 4) {
                    const size_t k = std::min<size_t>(4, data.size() - i);
                    uint32_t word = 0;
                    for (size_t j = 0; j < 4; ++j) word = word << 8 | (j < k ? data[i + j] : 0);
                    if (k == 4 && word == 0) {
                        text.push_back('z');
                        gap(text);
                        continue;
                    }
                    char group[5];
                    for (int j = 4; j >= 0; --j, word /= 85) group[j] = char('!' + word % 85);
                    for (size_t j = 0; j <= k; ++j) {
                        text.push_back(uint8_t(group[j]));
                        gap(text);
                    }
                }
                text.push_back('~');
                text.push_back('>');
            }
            const Bytes after = Text("\nrest of the program");
            text.insert(text.end(), after.begin(), after.end());
            MemorySource source;
            source.data = text;
            source.chunk = next(2) ? int32_t(1 + next(40)) : 1 << 20;
            Opened opened(kind, source.Stream());
            ASSERT_EQ(opened.code, 0);
            int32_t code = 1;
            const int32_t readSize = next(2) ? int32_t(1 + next(9)) : int32_t(1 + next(5000));
            EXPECT_EQ(ReadAll(opened.out, readSize, &code), data) << "round " << round << ", kind " << kind;
            EXPECT_EQ(code, 0);
            EXPECT_EQ(source.Rest(), after) << "round " << round << ", kind " << kind;
        }
    }
}

// CCITTFax data that breaks its parameters' rules, and damage tolerated.
TEST(Ccitt, CorruptRowsEndWithTheirCodeOrAreTolerated)
{
    Bytes good = Load("g3-eol.fax");
    // A row's codes garbled in the middle of the data (its EOL kept).
    Bytes garbled = good;
    for (size_t i = garbled.size() / 2; i < garbled.size() / 2 + 3; i++) garbled[i] = 0xFF;
    struct {
        const char *name;
        Bytes input;
        std::function<void(DecodeParams &)> set;
        int32_t code;
        size_t rows; // rows delivered
    } cases[] = {
        // 1-D: a white run of 1728 (makeup 1728, 010011011, then 0: 00110101) in 100 columns.
        {"run past Columns", {0x4d, 0x9a, 0x80}, Fax(0, 100), DECODE_ERR_DATA, 0},
        // Group 4: VR3 (0000011) against the row above's end: past Columns.
        {"vertical past Columns", {0x06, 0x00}, Fax(-1, 100), DECODE_ERR_DATA, 0},
        // Group 4: a pass mode (0001) with b2 at the row's end.
        {"pass at the row's end", {0x10, 0x00}, Fax(-1, 100), DECODE_ERR_DATA, 0},
        // EOLs required but the row has none.
        {"no EOL", Load("g3.fax"), Fax(0, 100, [](DecodeParams &p) { p.endOfLine = 1; }), DECODE_ERR_DATA, 0},
        {"garbled, no damage allowed", garbled, Fax(0, 100, [](DecodeParams &p) { p.endOfLine = 1; }), DECODE_ERR_DATA,
         0},
        {"garbled, damage allowed", garbled,
         Fax(0, 100,
             [](DecodeParams &p) {
                 p.endOfLine = 1;
                 p.damagedRowsBeforeError = 3;
             }),
         0, 60},
        {"cut short", Bytes(good.begin(), good.begin() + (long)good.size() / 2),
         Fax(0, 100, [](DecodeParams &p) { p.endOfLine = 1; }), DECODE_ERR_TRUNCATED, 0},
    };
    for (auto &c : cases) {
        DecodeParams params;
        DecodeParamsDefault(DECODE_CCITT_FAX, &params);
        c.set(params);
        MemorySource source;
        source.data = c.input;
        Opened opened(DECODE_CCITT_FAX, source.Stream(), &params);
        ASSERT_EQ(opened.code, 0);
        int32_t code = 1;
        Bytes out = ReadAll(opened.out, 13, &code);
        EXPECT_EQ(code, c.code) << c.name;
        if (c.rows) {
            // The garbled row stands replaced by the one above; when the
            // garbling took the next row's EOL too, decoding resumes a row
            // later. The rows before it are as they were.
            EXPECT_EQ(out.size() % 13, 0u);
            EXPECT_GE(out.size(), (c.rows - 2) * 13) << c.name;
            EXPECT_LE(out.size(), c.rows * 13) << c.name;
            Bytes truth = WhitePadded(Load("fax100x60.bin"), 100);
            ASSERT_GE(out.size(), 20u * 13);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + 20 * 13, truth.begin())) << c.name;
        }
    }
}

// Input that CCITTFaxDecode passes over without making a row, hunting for
// the EOL after a damaged row (64 KiB of ones) or skipping fill (64 KiB of
// zeros), is charged to the opener as it goes, and a charge refused ends
// the filter; the rows before it come as they are.
TEST(Ccitt, InputPassedOverIsCharged)
{
    struct {
        const char *name;
        Bytes input;
        std::function<void(DecodeParams &)> set;
    } cases[] = {
        {"the search for an EOL", Bytes(65536, 0xFF),
         Fax(0, 100,
             [](DecodeParams &p) {
                 p.endOfLine = 1;
                 p.damagedRowsBeforeError = 1;
             })},
        {"fill", Bytes(65536, 0x00), Fax(0, 100)},
        {"fill before EOLs", Bytes(65536, 0x00), Fax(2, 100, [](DecodeParams &p) { p.endOfLine = 1; })},
    };
    for (auto &c : cases) {
        for (int64_t limit : {int64_t(-1), int64_t(10000)}) {
            DecodeParams params;
            DecodeParamsDefault(DECODE_CCITT_FAX, &params);
            c.set(params);
            MemorySource source;
            source.data = c.input;
            Opened opened(DECODE_CCITT_FAX, source.Stream(), &params);
            ASSERT_EQ(opened.code, 0);
            opened.memory.chargeLimit = limit;
            int32_t code = 1;
            Bytes out = ReadAll(opened.out, 13, &code);
            if (limit < 0) {
                EXPECT_GE(code, 0) << c.name;
                EXPECT_GE(opened.memory.charged, 65536 - 2 * DECODE_CHARGE_STEP) << c.name;
                EXPECT_LE(opened.memory.charged, 65536) << c.name;
            } else {
                EXPECT_EQ(code, DECODE_ERR_LIMIT) << c.name;
                EXPECT_LE(opened.memory.charged, limit + DECODE_CHARGE_STEP) << c.name;
                EXPECT_LT(source.pos, c.input.size() / 2) << c.name;
            }
            EXPECT_EQ(out.size() % 13, 0u) << c.name;
        }
    }
}

// A source that fails in the middle of EOL-coded rows, with damage tolerated:
// its failure ends the filter with its own code, even when that code is
// DECODE_ERR_DATA, and the failed source is not read again for each row
// that damage could excuse. The rows decoded before are delivered as they
// are.
TEST(Ccitt, ASourceThatFailsIsNoDamagedRow)
{
    struct Breaking {
        Bytes data;
        size_t pos = 0, failAt = 0;
        int32_t code = 0;
        int32_t failedReads = 0;
        static int32_t Read(void *context, uint8_t *out, int32_t n)
        {
            Breaking *s = static_cast<Breaking *>(context);
            if (s->pos >= s->failAt) {
                s->failedReads++;
                return s->code;
            }
            size_t count = std::min<size_t>({(size_t)n, size_t(7), s->failAt - s->pos});
            std::memcpy(out, s->data.data() + s->pos, count);
            s->pos += count;
            return (int32_t)count;
        }
    };
    const Bytes truth = WhitePadded(Load("fax100x60.bin"), 100);
    for (const char *file : {"g3-eol.fax", "g32d-eol.fax"}) {
        for (int32_t code : {int32_t(DECODE_ERR_DATA), int32_t(DECODE_ERR_TRUNCATED), int32_t(-1234)}) {
            Breaking source;
            source.data = Load(file);
            ASSERT_FALSE(source.data.empty()) << file;
            source.failAt = source.data.size() / 2;
            source.code = code;
            DecodeParams params;
            DecodeParamsDefault(DECODE_CCITT_FAX, &params);
            Fax(std::string(file) == "g3-eol.fax" ? 0 : 4, 100, [](DecodeParams &p) {
                p.endOfLine = 1;
                p.damagedRowsBeforeError = 50;
            })(params);
            Opened opened(DECODE_CCITT_FAX, DecodeStream{Breaking::Read, &source, nullptr}, &params);
            ASSERT_EQ(opened.code, 0);
            int32_t end = 1;
            Bytes out = ReadAll(opened.out, 13, &end);
            EXPECT_EQ(end, code) << file;
            EXPECT_EQ(source.failedReads, 1) << file << " " << code;
            // The rows before the failure, and no row stood in for a damaged one.
            EXPECT_EQ(out.size() % 13, 0u) << file;
            EXPECT_LT(out.size(), truth.size()) << file;
            EXPECT_TRUE(std::equal(out.begin(), out.end(), truth.begin())) << file << " " << code;
            uint8_t more[13];
            EXPECT_EQ(opened.out.read(opened.out.context, more, 13), code) << file;
            EXPECT_EQ(source.failedReads, 1) << file << " " << code;
        }
    }
}

// However its input is split, a byte at a time or all at once, and however
// it is read, CCITTFaxDecode gives the same rows and ends with the same
// code: damaged and cut streams too, where the bit buffer's refills fall
// at every place. What it leaves in the source at its end is the same too.
TEST(Ccitt, SameRowsHoweverTheInputIsSplit)
{
    auto garbled = [](const char *file, double where, size_t bytes) {
        Bytes b = Load(file);
        const size_t at = size_t(double(b.size()) * where);
        for (size_t i = at; i < at + bytes && i < b.size(); i++) b[i] ^= 0xA5;
        return b;
    };
    auto cut = [](const char *file, double where) {
        Bytes b = Load(file);
        b.resize(size_t(double(b.size()) * where));
        return b;
    };
    auto tailed = [](const char *file) {
        Bytes b = Load(file), tail = Text("\nshowpage\n");
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    std::mt19937 random(20);
    Bytes noise(3000);
    for (uint8_t &byte : noise) byte = uint8_t(random());
    Bytes g4ThenNoise = cut("g4-page.fax", 0.6);
    g4ThenNoise.insert(g4ThenNoise.end(), noise.begin(), noise.end());
    auto eol = [](int damaged) {
        return [=](DecodeParams &p) {
            p.endOfLine = 1;
            p.damagedRowsBeforeError = damaged;
        };
    };
    struct {
        const char *name;
        Bytes input;
        std::function<void(DecodeParams &)> set;
    } cases[] = {
        {"g4", tailed("g4.fax"), Fax(-1, 100)},
        {"g4 wide", tailed("g4-page.fax"), Fax(-1, 1728)},
        {"g4 garbled", garbled("g4-page.fax", 0.5, 2), Fax(-1, 1728)},
        {"g4 cut", cut("g4-page.fax", 0.7), Fax(-1, 1728)},
        {"g4 aligned, garbled", garbled("g4-align.fax", 0.4, 1),
         Fax(-1, 100, [](DecodeParams &p) { p.encodedByteAlign = 1; })},
        {"g4 BlackIs1, cut", cut("g4-black1.fax", 0.5), Fax(-1, 100, [](DecodeParams &p) { p.blackIs1 = 1; })},
        {"g4 without EndOfBlock", tailed("g4-noeob.fax"),
         Fax(-1, 100,
             [](DecodeParams &p) {
                 p.endOfBlock = 0;
                 p.rows = 60;
             })},
        {"g4, then noise", g4ThenNoise, Fax(-1, 1728)},
        {"g3 garbled", garbled("g3-page.fax", 0.5, 3), Fax(0, 1728)},
        {"g3 aligned, cut", cut("g3-align.fax", 0.6), Fax(0, 100, [](DecodeParams &p) { p.encodedByteAlign = 1; })},
        {"g3 EOLs, damage tolerated", garbled("g3-eol.fax", 0.5, 3), Fax(0, 100, eol(3))},
        {"g3 EOLs, damage refused", garbled("g3-eol.fax", 0.5, 3), Fax(0, 100, eol(0))},
        {"g3 EOLs noise, damage tolerated", noise, Fax(0, 100, eol(1000))},
        {"g3 2-D", tailed("g32d.fax"), Fax(4, 100)},
        {"g3 2-D long runs, garbled", garbled("g32d-long.fax", 0.5, 2), Fax(3, 2600)},
        {"g3 2-D EOLs, damage tolerated", garbled("g32d-eol.fax", 0.3, 4), Fax(4, 100, eol(5))},
        {"g3 2-D EOLs aligned, damage tolerated", garbled("g32d-eol-align.fax", 0.6, 2),
         Fax(2, 100,
             [](DecodeParams &p) {
                 p.endOfLine = 1;
                 p.encodedByteAlign = 1;
                 p.damagedRowsBeforeError = 5;
             })},
        {"g3 2-D EOLs noise, damage tolerated", noise, Fax(1, 100, eol(1000))},
    };
    for (auto &c : cases) {
        ASSERT_GT(c.input.size(), 16u) << c.name;
        auto decode = [&](int32_t chunk, int32_t reads, int32_t *code, Bytes *rest) {
            DecodeParams params;
            DecodeParamsDefault(DECODE_CCITT_FAX, &params);
            c.set(params);
            MemorySource source;
            source.data = c.input;
            source.chunk = chunk;
            Opened opened(DECODE_CCITT_FAX, source.Stream(), &params);
            EXPECT_EQ(opened.code, 0) << c.name;
            Bytes out = ReadAll(opened.out, reads, code);
            EXPECT_FALSE(source.badUnread) << c.name;
            *rest = source.Rest();
            return out;
        };
        int32_t code = 1;
        Bytes rest;
        const Bytes whole = decode(1 << 20, 1 << 16, &code, &rest);
        const int32_t pieces[][2] = {{1, 1}, {1, 1 << 16}, {3, 7}, {13, 1}, {1 << 20, 5}};
        for (auto &piece : pieces) {
            int32_t pieceCode = 1;
            Bytes pieceRest;
            EXPECT_EQ(decode(piece[0], piece[1], &pieceCode, &pieceRest), whole)
                << c.name << ": source " << piece[0] << ", reads " << piece[1];
            EXPECT_EQ(pieceCode, code) << c.name << ": source " << piece[0] << ", reads " << piece[1];
            // After an error the source holds what was not read yet, which
            // depends on its blocks; at the end it holds what followed.
            if (code == 0) EXPECT_EQ(pieceRest, rest) << c.name << ": source " << piece[0];
        }
    }
}

// SubFileDecode as Ghostscript's gives it: EODCount occurrences of EODString
// pass, the next ends the data; an empty EODString counts bytes.
TEST(SubFile, EndsWhereTheCountAndStringSay)
{
    struct {
        const char *data;
        int32_t count;
        const char *eod;
        const char *output;
        const char *rest;
    } cases[] = {
        {"abcXYZdefXYZghiXYZjkl", 0, "XYZ", "abc", "defXYZghiXYZjkl"},
        {"abcXYZdefXYZghiXYZjkl", 1, "XYZ", "abcXYZdef", "ghiXYZjkl"},
        {"abcXYZdefXYZghiXYZjkl", 9, "XYZ", "abcXYZdefXYZghiXYZjkl", ""},
        {"abcXYZdefXYZghiXYZjkl", 5, "", "abcXY", "ZdefXYZghiXYZjkl"},
        {"abcXYZdefXYZghiXYZjkl", 0, "", "abcXYZdefXYZghiXYZjkl", ""},
        {"aXXYZb", 0, "XYZ", "aX", "b"},
        {"XYXYZ", 0, "XYZ", "XY", ""},
        {"aaab", 0, "aab", "a", ""},
        {"%%EndBinar%%EndBinary\nx", 0, "%%EndBinary", "%%EndBinar", "\nx"},
        {"abXY", 0, "XYZ", "abXY", ""},
    };
    for (auto &c : cases) {
        for (int32_t n : {1, 2, 100}) {
            MemorySource source;
            source.data = Text(c.data);
            source.chunk = n;
            DecodeParams params;
            DecodeParamsDefault(DECODE_SUBFILE, &params);
            params.eodCount = c.count;
            params.eodString = reinterpret_cast<const uint8_t *>(c.eod);
            params.eodLength = (int32_t)std::strlen(c.eod);
            Opened opened(DECODE_SUBFILE, source.Stream(), &params);
            ASSERT_EQ(opened.code, 0);
            int32_t code = 1;
            EXPECT_EQ(ReadAll(opened.out, n, &code), Text(c.output)) << c.data << " " << c.count << " " << c.eod;
            EXPECT_EQ(code, 0);
            EXPECT_EQ(source.Rest(), Text(c.rest)) << c.data << " " << c.count << " " << c.eod;
        }
    }
}

// A source's own code comes out of every filter unchanged, and stays; a
// source that returns more than it was asked for is refused.
TEST(Sources, TheirCodesPassThroughAndTheirBreachesAreRefused)
{
    struct Failing {
        int32_t result;
        static int32_t Read(void *context, uint8_t *, int32_t n)
        {
            int32_t r = static_cast<Failing *>(context)->result;
            return r > 0 ? n + r : r;
        }
    };
    for (const Case &c : kCases) {
        if (!DecodeAvailable(c.kind)) continue;
        for (int32_t result : {-1234, 1}) {
            Failing failing{result};
            DecodeParams params;
            DecodeParamsDefault(c.kind, &params);
            c.params(params);
            Opened opened(c.kind, DecodeStream{Failing::Read, &failing, nullptr}, &params);
            ASSERT_EQ(opened.code, 0);
            uint8_t out[64];
            int32_t expected = result < 0 ? result : DECODE_ERR_SOURCE;
            EXPECT_EQ(opened.out.read(opened.out.context, out, sizeof out), expected) << c.name;
            EXPECT_EQ(opened.out.read(opened.out.context, out, sizeof out), expected) << c.name;
        }
    }
}

TEST(Parameters, OutOfRangeAreRefusedAtOpen)
{
    struct {
        DecodeKind kind;
        std::function<void(DecodeParams &)> set;
        int32_t code;
    } cases[] = {
        {DECODE_LZW, [](DecodeParams &p) { p.predictor = 3; }, DECODE_ERR_PARAMS},
        {DECODE_FLATE, [](DecodeParams &p) { p.predictor = 16; }, DECODE_ERR_PARAMS},
        {DECODE_FLATE,
         [](DecodeParams &p) {
             p.predictor = 2;
             p.colors = 0;
         },
         DECODE_ERR_PARAMS},
        {DECODE_FLATE,
         [](DecodeParams &p) {
             p.predictor = 2;
             p.colors = 33;
         },
         DECODE_ERR_PARAMS},
        {DECODE_FLATE,
         [](DecodeParams &p) {
             p.predictor = 10;
             p.bitsPerComponent = 3;
         },
         DECODE_ERR_PARAMS},
        {DECODE_FLATE,
         [](DecodeParams &p) {
             p.predictor = 10;
             p.columns = 0;
         },
         DECODE_ERR_PARAMS},
        {DECODE_FLATE,
         [](DecodeParams &p) {
             p.predictor = 10;
             p.columns = 70000;
         },
         DECODE_ERR_LIMIT},
        {DECODE_LZW, [](DecodeParams &p) { p.earlyChange = 2; }, DECODE_ERR_PARAMS},
        {DECODE_CCITT_FAX, [](DecodeParams &p) { p.columns = 0; }, DECODE_ERR_PARAMS},
        {DECODE_CCITT_FAX, [](DecodeParams &p) { p.rows = -1; }, DECODE_ERR_PARAMS},
        {DECODE_CCITT_FAX,
         [](DecodeParams &p) {
             p.columns = 5000;
             p.maxColumns = 4096;
         },
         DECODE_ERR_LIMIT},
        {DECODE_SUBFILE, [](DecodeParams &p) { p.eodCount = -1; }, DECODE_ERR_PARAMS},
        {DECODE_SUBFILE, [](DecodeParams &p) { p.eodLength = 3; }, DECODE_ERR_PARAMS},
        {DECODE_DCT, [](DecodeParams &p) { p.colorTransform = 2; }, DECODE_ERR_PARAMS},
    };
    for (auto &c : cases) {
        if (!DecodeAvailable(c.kind)) continue;
        DecodeParams params;
        DecodeParamsDefault(c.kind, &params);
        c.set(params);
        MemorySource source;
        Opened opened(c.kind, source.Stream(), &params);
        EXPECT_EQ(opened.code, c.code);
        EXPECT_EQ(opened.filter, nullptr);
        EXPECT_EQ(opened.out.read, nullptr);
    }
    MemorySource source;
    CountingAllocator memory;
    DecodeFilter *filter;
    DecodeStream out;
    EXPECT_EQ(DecodeOpen((DecodeKind)99, nullptr, source.Stream(), &memory.allocator, &filter, &out),
              DECODE_ERR_ARGUMENT);
    EXPECT_EQ(DecodeOpen(DECODE_FLATE, nullptr, DecodeStream{}, &memory.allocator, &filter, &out), DECODE_ERR_ARGUMENT);
    EXPECT_EQ(memory.live, 0);
    Opened opened(DECODE_FLATE, source.Stream());
    uint8_t byte;
    EXPECT_EQ(opened.out.read(opened.out.context, &byte, 0), DECODE_ERR_ARGUMENT);
    EXPECT_EQ(opened.out.read(opened.out.context, nullptr, 1), DECODE_ERR_ARGUMENT);
}

// A predictor row's tag names one of five filters; another is corrupt.
TEST(Predictor, UnknownPngTagIsCorrupt)
{
    // Two rows of two bytes: tag 1, then tag 7.
    const uint8_t rows[] = {1, 5, 1, 7, 0, 0};
    uint8_t packed[64];
    // Stored deflate block by hand: zlib header, final stored block, Adler-32.
    size_t at = 0;
    packed[at++] = 0x78;
    packed[at++] = 0x01;
    packed[at++] = 0x01;
    packed[at++] = sizeof rows;
    packed[at++] = 0;
    packed[at++] = (uint8_t) ~sizeof rows;
    packed[at++] = 0xff;
    std::memcpy(packed + at, rows, sizeof rows);
    at += sizeof rows;
    uint32_t a = 1, b = 0;
    for (uint8_t r : rows) {
        a = (a + r) % 65521;
        b = (b + a) % 65521;
    }
    uint32_t adler = b << 16 | a;
    for (int i = 3; i >= 0; i--) packed[at++] = (uint8_t)(adler >> (8 * i));
    MemorySource source;
    source.data = Bytes(packed, packed + at);
    DecodeParams params;
    DecodeParamsDefault(DECODE_FLATE, &params);
    params.predictor = 10;
    params.columns = 2;
    Opened opened(DECODE_FLATE, source.Stream(), &params);
    ASSERT_EQ(opened.code, 0);
    int32_t code = 1;
    EXPECT_EQ(ReadAll(opened.out, 100, &code), (Bytes{5, 6}));
    EXPECT_EQ(code, DECODE_ERR_DATA);
}

TEST(Dct, RefusesFramesBeyondTheOpenersBoundAndTellsTheMarkers)
{
    if (!DecodeAvailable(DECODE_DCT)) GTEST_SKIP() << "no libjpeg in this build";
    struct {
        const char *file;
        int64_t maxSamples;
        int32_t maxColumns;
        int32_t jpegMemory;
        int32_t code;
        DecodeDctInfo info;
    } cases[] = {
        {"baseline.jpg", 61 * 43 * 3, 61, 1 << 20, 0, {61, 43, 3, 0, 0, 0}},
        {"baseline.jpg", 61 * 43 * 3 - 1, 61, 1 << 20, DECODE_ERR_LIMIT, {61, 43, 3, 0, 0, 0}},
        {"baseline.jpg", 1 << 20, 60, 1 << 20, DECODE_ERR_LIMIT, {61, 43, 3, 0, 0, 0}},
        // A progressive file holds its coefficients, 2 bytes a sample, in
        // libjpeg's memory: 64 x 48 luma and 32 x 24 twice for chroma here.
        {"progressive.jpg", 1 << 20, 100, 4096, DECODE_ERR_LIMIT, {61, 43, 3, 0, 0, 0}},
        {"progressive.jpg", 1 << 20, 100, 1 << 20, 0, {61, 43, 3, 0, 0, 0}},
        {"baseline.jpg", 1 << 20, 100, 4096, 0, {61, 43, 3, 0, 0, 0}},
        {"adobe-rgb.jpg", 1 << 20, 100, 1 << 20, 0, {61, 43, 3, 1, 1, 0}},
        {"adobe-cmyk.jpg", 1 << 20, 100, 1 << 20, 0, {61, 43, 4, 1, 0, 1}},
    };
    for (auto &c : cases) {
        MemorySource source;
        source.data = Load(c.file);
        DecodeParams params;
        DecodeParamsDefault(DECODE_DCT, &params);
        params.maxFrameSamples = c.maxSamples;
        params.maxColumns = c.maxColumns;
        params.jpegMemory = c.jpegMemory;
        Opened opened(DECODE_DCT, source.Stream(), &params);
        ASSERT_EQ(opened.code, 0);
        DecodeDctInfo info;
        EXPECT_EQ(DecodeGetDctInfo(opened.filter, &info), DECODE_ERR_ARGUMENT);
        uint8_t row[400];
        int32_t got = opened.out.read(opened.out.context, row, sizeof row);
        EXPECT_EQ(got < 0 ? got : 0, c.code) << c.file;
        ASSERT_EQ(DecodeGetDctInfo(opened.filter, &info), 0);
        EXPECT_EQ(info.width, c.info.width);
        EXPECT_EQ(info.height, c.info.height);
        EXPECT_EQ(info.components, c.info.components);
        EXPECT_EQ(info.adobeMarker, c.info.adobeMarker) << c.file;
        EXPECT_EQ(info.adobeTransform, c.info.adobeTransform) << c.file;
        EXPECT_EQ(info.adobeInverted, c.info.adobeInverted) << c.file;
    }
}

// A stream that inflates far beyond its size is the caller's to stop: every
// read gives bytes, memory stays as it was at the first read.
TEST(Flate, InflatesWithoutEndInFlatMemory)
{
    const size_t size = 64u << 20;
    std::vector<uint8_t> zeros(1 << 20, 0);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    Bytes packed(1 << 20);
    z.next_out = packed.data();
    z.avail_out = (uInt)packed.size();
    for (size_t done = 0; done < size; done += zeros.size()) {
        z.next_in = zeros.data();
        z.avail_in = (uInt)zeros.size();
        ASSERT_EQ(deflate(&z, done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH),
                  done + zeros.size() >= size ? Z_STREAM_END : Z_OK);
    }
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    ASSERT_LT(packed.size(), size / 500);
    MemorySource source;
    source.data = packed;
    Opened opened(DECODE_FLATE, source.Stream());
    std::vector<uint8_t> block(1 << 16);
    int64_t total = 0, peakAtStart = -1;
    for (;;) {
        int32_t got = opened.out.read(opened.out.context, block.data(), (int32_t)block.size());
        if (got == 0) break;
        ASSERT_GT(got, 0);
        if (peakAtStart < 0) peakAtStart = opened.memory.peak;
        total += got;
        if (total > 16 << 20) break; // the caller's bound
    }
    EXPECT_GT(total, 16 << 20);
    EXPECT_EQ(opened.memory.peak, peakAtStart);
}

// A progressive file's last scan again and again: each pass costs a pass over
// the frame for a few bytes, and libjpeg only warns of the repeats.
TEST(Dct, RefusesFilesOfEndlessScans)
{
    if (!DecodeAvailable(DECODE_DCT)) GTEST_SKIP() << "no libjpeg in this build";
    Bytes file = Load("progressive.jpg");
    size_t last = 0;
    for (size_t i = 0; i + 1 < file.size(); i++)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) last = i;
    ASSERT_GT(last, 0u);
    ASSERT_EQ(file[file.size() - 2], 0xFF);
    Bytes scan(file.begin() + (long)last, file.end() - 2);
    Bytes hostile(file.begin(), file.end() - 2);
    for (int i = 0; i < 150; i++) hostile.insert(hostile.end(), scan.begin(), scan.end());
    hostile.push_back(0xFF);
    hostile.push_back(0xD9);
    for (size_t copies : {0, 150}) {
        MemorySource source;
        source.data = copies ? hostile : file;
        Opened opened(DECODE_DCT, source.Stream());
        int32_t code = 1;
        ReadAll(opened.out, 4096, &code);
        EXPECT_EQ(code, copies ? DECODE_ERR_LIMIT : 0);
    }
}

// A damaged stream that libjpeg decodes with warnings only decodes to the
// same bytes whatever the sizes of the source's blocks: libjpeg-turbo's two
// Huffman decoders, which it picks by how much input its buffer holds, part
// ways on damaged data.
TEST(Dct, DamagedStreamDecodesAlikeInAnyBlockSize)
{
    if (!DecodeAvailable(DECODE_DCT)) GTEST_SKIP() << "no libjpeg in this build";
    Bytes data = Load("damaged-adobe.jpg");
    ASSERT_FALSE(data.empty());
    Bytes first;
    for (int32_t chunk : {1 << 20, 4080, 1000, 3}) {
        MemorySource source;
        source.data = data;
        source.chunk = chunk;
        DecodeParams params;
        DecodeParamsDefault(DECODE_DCT, &params);
        params.colorTransform = 0;
        Opened opened(DECODE_DCT, source.Stream(), &params);
        ASSERT_EQ(opened.code, 0);
        int32_t code = 1;
        Bytes out = ReadAll(opened.out, chunk == 3 ? 5 : 65536, &code);
        EXPECT_EQ(code, 0) << chunk;
        EXPECT_EQ(out.size(), size_t(61 * 43 * 3)) << chunk;
        if (first.empty()) first = out;
        EXPECT_TRUE(out == first) << "blocks of " << chunk;
    }
}

TEST(Dct, TruncatedStreamEndsWithTruncated)
{
    if (!DecodeAvailable(DECODE_DCT)) GTEST_SKIP() << "no libjpeg in this build";
    MemorySource source;
    source.data = Load("baseline.jpg");
    source.data.resize(source.data.size() / 2);
    Opened opened(DECODE_DCT, source.Stream());
    int32_t code = 1;
    Bytes out = ReadAll(opened.out, 4096, &code);
    EXPECT_EQ(code, DECODE_ERR_TRUNCATED);
    EXPECT_LT(out.size(), (size_t)61 * 43 * 3);
}

TEST(Availability, ThisBuildSaysWhatItLacks)
{
    for (DecodeKind kind : {DECODE_ASCII_HEX, DECODE_ASCII85, DECODE_RUN_LENGTH, DECODE_LZW, DECODE_FLATE,
                            DECODE_CCITT_FAX, DECODE_SUBFILE})
        EXPECT_TRUE(DecodeAvailable(kind));
#if DECODE_TEST_DCT
    EXPECT_TRUE(DecodeAvailable(DECODE_DCT));
#else
    EXPECT_FALSE(DecodeAvailable(DECODE_DCT));
    MemorySource source;
    Opened opened(DECODE_DCT, source.Stream());
    EXPECT_EQ(opened.code, DECODE_ERR_UNAVAILABLE);
#endif
}

} // namespace
