// Flate streams of zeros that inflate to a thousand times their size, for
// the tests of hostile input. They are made when a test asks for one and
// cost a few milliseconds however large: zlib deflates two mebibytes, and
// the rest repeats the second one's bytes.
#ifndef TESTS_FLATE_BOMB_H
#define TESTS_FLATE_BOMB_H

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace flate_bomb_detail {

constexpr size_t kSegment = size_t(1) << 20;

// The zlib header with the first mebibyte of zeros, then the next one: each
// ends with a full flush, which empties the dictionary and aligns the
// stream to a byte, so that every later mebibyte deflates to the second's
// bytes exactly.
struct Segments {
    std::string first, next;
};

inline const Segments &Made()
{
    static const Segments made = [] {
        Segments s;
        z_stream z{};
        deflateInit(&z, 9);
        std::vector<unsigned char> zeros(kSegment, 0), out(kSegment);
        for (std::string *segment : {&s.first, &s.next}) {
            z.next_in = zeros.data();
            z.avail_in = uInt(zeros.size());
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, Z_FULL_FLUSH);
            segment->assign(reinterpret_cast<char *>(out.data()), out.size() - z.avail_out);
        }
        deflateEnd(&z);
        return s;
    }();
    return made;
}

} // namespace flate_bomb_detail

// A zlib stream of `mebibytes` MiB of zeros, ended (an empty final block and
// the Adler-32 of the zeros) when `end` is set, as a well-formed stream
// that a decoder reads to its end.
inline std::string FlateZeros(size_t mebibytes, bool end)
{
    using namespace flate_bomb_detail;
    const Segments &s = Made();
    std::string out;
    if (mebibytes == 0) {
        out.assign("\x78\xda", 2);
    } else {
        out.reserve(s.first.size() + (mebibytes - 1) * s.next.size() + 6);
        out = s.first;
        for (size_t i = 1; i < mebibytes; ++i) out += s.next;
    }
    if (end) {
        // BFINAL with fixed codes and at once the end of block: 3 bits, and
        // 7 of the end code, in two bytes.
        out.append("\x03\x00", 2);
        static const std::vector<unsigned char> zeros(kSegment, 0);
        uLong adler = adler32(0, nullptr, 0);
        for (size_t i = 0; i < mebibytes; ++i) adler = adler32(adler, zeros.data(), uInt(zeros.size()));
        for (int shift = 24; shift >= 0; shift -= 8) out += char((adler >> shift) & 0xff);
    }
    return out;
}

// A Flate stream of at least `size` bytes that inflates to about a thousand
// times as many zeros, and no end of stream within them.
inline std::string FlateBomb(size_t size)
{
    using namespace flate_bomb_detail;
    const Segments &s = Made();
    size_t mebibytes = 1;
    if (size > s.first.size()) mebibytes += (size - s.first.size() + s.next.size() - 1) / s.next.size();
    return FlateZeros(mebibytes, false);
}

#endif
