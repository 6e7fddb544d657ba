// Expected pixels for tests of real files: netpbm images read as 8-bit RGB,
// and the picture that a metafile of 24-bit StretchDIBits bands paints,
// parsed from its records here so that it owes nothing to libwmf.
#ifndef TESTS_TEST_IMAGES_H
#define TESTS_TEST_IMAGES_H

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"

// An image as 8-bit red, green, blue triplets.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
};

// Decodes a binary PBM, PGM or PPM as netpbm writes it, or a PAM of depth 1
// or 3 (P7). 16-bit samples are narrowed to their high byte, as the sibling
// narrows 16-bit TIFF samples. A header it cannot read or a raster that ends
// early gives an image of width 0.
inline Rgb DecodePnm(const std::vector<uint8_t> &f)
{
    Rgb out;
    size_t at = 0;
    auto number = [&]() {
        while (at < f.size() && (isspace(f[at]) || f[at] == '#')) {
            if (f[at] == '#')
                while (at < f.size() && f[at] != '\n') ++at;
            else
                ++at;
        }
        int v = 0;
        while (at < f.size() && isdigit(f[at])) v = v * 10 + (f[at++] - '0');
        return v;
    };
    if (f.size() < 2 || f[0] != 'P') return out;
    char kind = char(f[1]);
    at = 2;
    int maxval = 1;
    if (kind == '7') {
        // WIDTH, HEIGHT, DEPTH and MAXVAL lines up to ENDHDR; TUPLTYPE is not needed.
        std::string header(f.begin(), f.end());
        size_t end = header.find("ENDHDR\n");
        if (end == std::string::npos) return out;
        auto field = [&](const char *name) {
            size_t p = header.find(std::string("\n") + name + " ");
            return p < end ? std::atoi(header.c_str() + p + std::strlen(name) + 2) : 0;
        };
        out.width = field("WIDTH");
        out.height = field("HEIGHT");
        maxval = field("MAXVAL");
        int depth = field("DEPTH");
        if (depth != 1 && depth != 3) return Rgb{};
        kind = depth == 3 ? '6' : '5';
        at = end + 7;
    } else {
        out.width = number();
        out.height = number();
        if (kind != '4') maxval = number();
        ++at; // the single white space before the raster
    }
    if ((kind != '4' && kind != '5' && kind != '6') || out.width <= 0 || out.height <= 0 || maxval <= 0) return Rgb{};
    const int channels = kind == '6' ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
    const size_t rowBytes = kind == '4' ? (size_t(out.width) + 7) / 8 : size_t(out.width) * channels * bytes;
    if (f.size() < at + rowBytes * size_t(out.height)) return Rgb{};
    out.px.resize(size_t(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            uint8_t *p = &out.px[(size_t(y) * out.width + x) * 3];
            if (kind == '4') {
                bool black = (f[at + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
                p[0] = p[1] = p[2] = black ? 0 : 255;
            } else {
                for (int c = 0; c < 3; ++c) {
                    size_t i = at + ((size_t(y) * out.width + x) * channels + (channels == 3 ? c : 0)) * bytes;
                    int v = bytes == 2 ? (f[i] << 8 | f[i + 1]) : f[i];
                    p[c] = bytes == 2 ? uint8_t(v >> 8) : uint8_t((v * 255 + maxval / 2) / maxval);
                }
            }
        }
    }
    return out;
}

inline Rgb ReadPnm(const std::string &path) { return DecodePnm(ReadWholeFile(path)); }

// Index of the first differing pixel, or -1.
inline long FirstDifference(const Rgb &a, const Rgb &b)
{
    if (a.width != b.width || a.height != b.height || a.px.size() != b.px.size()) return 0;
    for (size_t i = 0; i < a.px.size(); ++i)
        if (a.px[i] != b.px[i]) return long(i / 3);
    return -1;
}

inline uint32_t Le32(const std::vector<uint8_t> &f, size_t at)
{
    return uint32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16) | uint32_t(f[at + 3]) << 24;
}
inline int Le16s(const std::vector<uint8_t> &f, size_t at) { return int16_t(f[at] | f[at + 1] << 8); }

// The picture a metafile of 24-bit StretchDIBits bands paints, parsed here
// from its records: window extent for the size, every band copied to its
// destination (stored bottom row first), white elsewhere.
inline Rgb PaintDibBands(const std::vector<uint8_t> &f)
{
    Rgb out;
    size_t at = Le32(f, 0) == 0x9AC6CDD7u ? 22 : 0;
    at += 18;
    while (at + 6 <= f.size()) {
        size_t bytes = size_t(Le32(f, at)) * 2;
        int function = f[at + 4] | f[at + 5] << 8;
        if (function == 0 || bytes < 6) break;
        size_t p = at + 6;
        if (function == 0x020C) {
            out.height = Le16s(f, p);
            out.width = Le16s(f, p + 2);
            out.px.assign(size_t(out.width) * out.height * 3, 255);
        } else if (function == 0x0F43) {
            int dstY = Le16s(f, p + 18), dstX = Le16s(f, p + 20);
            size_t dib = p + 22;
            int w = int(Le32(f, dib + 4)), h = int(Le32(f, dib + 8));
            EXPECT_EQ(f[dib + 14], 24);
            size_t bits = dib + Le32(f, dib), stride = (size_t(w) * 3 + 3) / 4 * 4;
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    int x = dstX + i, y = dstY + (h - 1 - j);
                    if (x < 0 || y < 0 || x >= out.width || y >= out.height) continue;
                    const uint8_t *s = &f[bits + j * stride + i * 3];
                    uint8_t *d = &out.px[(size_t(y) * out.width + x) * 3];
                    d[0] = s[2], d[1] = s[1], d[2] = s[0];
                }
        }
        at += bytes;
    }
    return out;
}

#endif
