// A string repeated, for the long inputs of the hostile tests: built by
// doubling, so that a table of such cases costs nothing to list.
#ifndef TESTS_REPEAT_H
#define TESTS_REPEAT_H

#include <string>

inline std::string Repeat(const std::string &s, size_t n)
{
    std::string r, piece = s;
    r.reserve(s.size() * n);
    for (; n; n >>= 1) {
        if (n & 1) r += piece;
        if (n > 1) piece += piece;
    }
    return r;
}

#endif
