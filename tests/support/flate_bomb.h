// A Flate stream that inflates without end, for the tests of hostile input.
#ifndef TESTS_FLATE_BOMB_H
#define TESTS_FLATE_BOMB_H

#include <zlib.h>

#include <string>
#include <vector>

// A Flate stream of zeros that inflates to about a thousand times its
// `size` bytes, and no end of stream within them.
inline std::string FlateBomb(size_t size)
{
    z_stream z{};
    deflateInit(&z, 9);
    std::vector<unsigned char> zeros(1 << 20, 0), out(size + 4096);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    while (out.size() - z.avail_out < size) {
        z.next_in = zeros.data();
        z.avail_in = uInt(zeros.size());
        deflate(&z, Z_NO_FLUSH);
    }
    size_t made = out.size() - z.avail_out;
    deflateEnd(&z);
    return std::string(reinterpret_cast<char *>(out.data()), made);
}

#endif
