// Sources, allocators and readers for the decode filters' tests.
#ifndef TESTS_DECODE_UTIL_H
#define TESTS_DECODE_UTIL_H

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/decode.h"

namespace decodetest {

using Bytes = std::vector<uint8_t>;

inline Bytes Load(const std::string &name)
{
    std::string path = std::string(DECODE_TEST_DATA) + "/" + name;
    Bytes data;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return data;
    uint8_t block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) data.insert(data.end(), block, block + got);
    std::fclose(file);
    return data;
}

inline Bytes Text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// Bytes in memory, handed out at most `chunk` at a time, taking back what a
// filter read past its end.
struct MemorySource {
    Bytes data;
    size_t pos = 0;
    int32_t chunk = 1 << 20;
    bool badUnread = false; // bytes given back were not the ones last read

    static int32_t Read(void *context, uint8_t *out, int32_t n)
    {
        MemorySource *s = static_cast<MemorySource *>(context);
        size_t count = std::min<size_t>({(size_t)n, (size_t)s->chunk, s->data.size() - s->pos});
        if (count == 0) return 0;
        std::memcpy(out, s->data.data() + s->pos, count);
        s->pos += count;
        return (int32_t)count;
    }
    static int32_t Unread(void *context, const uint8_t *bytes, int32_t n)
    {
        MemorySource *s = static_cast<MemorySource *>(context);
        if ((size_t)n > s->pos || std::memcmp(s->data.data() + s->pos - n, bytes, (size_t)n) != 0) {
            s->badUnread = true;
            return DECODE_ERR_ARGUMENT;
        }
        s->pos -= (size_t)n;
        return DECODE_OK;
    }
    DecodeStream Stream() { return DecodeStream{Read, this, Unread}; }
    Bytes Rest() const { return Bytes(data.begin() + (long)pos, data.end()); }
};

// An allocator that counts live blocks and fails the Nth allocation (0: none),
// and counts the bytes a filter charges, refusing them past chargeLimit.
struct CountingAllocator {
    int32_t live = 0;
    int32_t calls = 0;
    int32_t failAt = 0;
    int64_t bytes = 0, peak = 0;
    int64_t charged = 0, chargeLimit = -1; // -1: no limit
    DecodeAllocator allocator{Alloc, Release, this, Charge};

    static int32_t Charge(void *context, uint32_t bytes)
    {
        CountingAllocator *a = static_cast<CountingAllocator *>(context);
        a->charged += bytes;
        return a->chargeLimit >= 0 && a->charged > a->chargeLimit ? -1 : 0;
    }

    static void *Alloc(void *context, uint32_t size)
    {
        CountingAllocator *a = static_cast<CountingAllocator *>(context);
        a->calls++;
        if (a->failAt != 0 && a->calls == a->failAt) return nullptr;
        uint32_t *block = static_cast<uint32_t *>(std::malloc(size + 16));
        if (!block) return nullptr;
        block[0] = size;
        a->live++;
        a->bytes += size;
        if (a->bytes > a->peak) a->peak = a->bytes;
        return block + 4;
    }
    static void Release(void *context, void *p)
    {
        CountingAllocator *a = static_cast<CountingAllocator *>(context);
        uint32_t *block = static_cast<uint32_t *>(p) - 4;
        a->live--;
        a->bytes -= block[0];
        std::free(block);
    }
};

// Reads a stream to its end (or `cap` bytes) in reads of `n`: the bytes, and
// in *code the last result (0 at the end, or the error).
inline Bytes ReadAll(DecodeStream stream, int32_t n, int32_t *code, size_t cap = 1 << 24)
{
    Bytes out;
    std::vector<uint8_t> block((size_t)n);
    for (;;) {
        int32_t got = stream.read(stream.context, block.data(), n);
        if (got <= 0) {
            *code = got;
            return out;
        }
        out.insert(out.end(), block.begin(), block.begin() + got);
        if (out.size() > cap) {
            *code = 1;
            return out;
        }
    }
}

} // namespace decodetest

#endif
