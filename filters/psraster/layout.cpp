// The raster's depth, palette, orientation and sample conversion.
#include "filters/psraster/layout.h"

#include <string.h>

namespace {

double Abs(double v) { return v < 0 ? -v : v; }

// A value that is nothing beside the matrix's scale: what rotating by a
// multiple of 90 degrees leaves of a cosine.
bool Negligible(double v, double scale) { return Abs(v) <= scale * 1e-6; }

int32_t DepthOf(const PsImageInfo *info)
{
    if (info->op == PS_IMAGE_MASK) return 1;
    if (info->space == PS_CS_INDEXED) return 8;
    if (info->components == 4) return 32;
    if (info->components == 3) return 24;
    return info->bits == 1 ? 1 : 8;
}

uint8_t Byte(double v)
{
    if (!(v > 0)) return 0; // NaN too
    if (v >= 1) return 255;
    return uint8_t(v * 255 + 0.5);
}

// One component of sample x, from a row of interleaved components or from
// the component's own plane.
uint32_t SampleAt(const uint8_t *row, const PsImageInfo *info, uint32_t x, uint32_t k)
{
    uint64_t index;
    if (info->sources > 1) {
        row += size_t(k) * info->planeBytes;
        index = x;
    } else {
        index = uint64_t(x) * info->components + k;
    }
    switch (info->bits) {
    case 8: return row[index];
    case 16: return uint32_t(row[2 * index]) << 8 | row[2 * index + 1];
    case 12: {
        uint64_t bit = index * 12;
        const uint8_t *p = row + (bit >> 3);
        return (bit & 7) ? (uint32_t(p[0] & 0x0F) << 8 | p[1]) : (uint32_t(p[0]) << 4 | p[1] >> 4);
    }
    default: {
        uint64_t bit = index * info->bits;
        uint32_t shift = 8 - info->bits - uint32_t(bit & 7);
        return (row[bit >> 3] >> shift) & ((1u << info->bits) - 1);
    }
    }
}

} // namespace

uint32_t PsrRowBytes(uint32_t width, int32_t bitsPerPixel)
{
    return uint32_t((uint64_t(width) * uint32_t(bitsPerPixel) + 7) / 8);
}

namespace {

// Each byte with its bits in the opposite order.
struct ReversedBytes {
    uint8_t of[256];
};

constexpr ReversedBytes Reversed()
{
    ReversedBytes t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) r |= ((b >> bit) & 1) << (7 - bit);
        t.of[b] = uint8_t(r);
    }
    return t;
}

constexpr ReversedBytes kReversed = Reversed();

} // namespace

uint8_t PsrReversedByte(uint8_t byte) { return kReversed.of[byte]; }

void PsrMirrorBits(const uint8_t *in, uint32_t width, uint8_t *out)
{
    const uint32_t bytes = PsrRowBytes(width, 1);
    if (bytes == 0) return;
    // in's bytes reversed, last first, hold the row mirrored behind the
    // padding of in's last byte: shifted left by that many bits.
    const uint32_t pad = bytes * 8 - width;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t hi = kReversed.of[in[bytes - 1 - i]];
        const uint32_t lo = i + 1 < bytes ? kReversed.of[in[bytes - 2 - i]] : 0;
        out[i] = uint8_t((hi << pad | lo >> (8 - pad)) & 0xFF);
    }
    if (width & 7) out[bytes - 1] &= uint8_t(0xFF << (8 - (width & 7)));
}

void PsrCopyBits(uint8_t *row, uint32_t at, const uint8_t *src, uint32_t count)
{
    if (count == 0) return;
    const uint32_t shift = at & 7;
    uint8_t *d = row + (at >> 3);
    if (shift == 0) {
        memcpy(d, src, count >> 3);
        if (count & 7) {
            const uint8_t keep = uint8_t(0xFF >> (count & 7));
            d[count >> 3] = uint8_t((d[count >> 3] & keep) | (src[count >> 3] & ~keep));
        }
        return;
    }
    // Each source byte straddles two of the row's: its high bits end one,
    // its low bits begin the next; the first and the last keep the row's
    // own bits outside the span.
    const uint32_t end = shift + count; // bits from d's first
    const uint32_t last = (end - 1) >> 3;
    uint32_t carry = uint32_t(d[0]) >> (8 - shift); // the row's bits before the span
    for (uint32_t i = 0; i <= last; ++i) {
        const uint32_t s = i < (count + 7) / 8 ? src[i] : 0;
        const uint8_t value = uint8_t(carry << (8 - shift) | s >> shift);
        carry = s & ((1u << shift) - 1);
        if (i == last && (end & 7)) {
            const uint8_t keep = uint8_t(0xFF >> (end & 7));
            d[i] = uint8_t((d[i] & keep) | (value & ~keep));
        } else {
            d[i] = value;
        }
    }
}

void PsrPlan(const PsImageInfo *info, PsrLayout *out)
{
    memset(out, 0, sizeof *out);
    out->sampleWidth = info->width;
    out->sampleHeight = info->height;
    out->bitsPerPixel = DepthOf(info);

    // Sample space to device space: the inverse of the image matrix, then
    // the CTM (row vectors, as PostScript writes them). Only the linear
    // part matters: where one step along a row (u) and one step down the
    // rows (v) go on the page, whose y grows upwards.
    const double *m = info->imageMatrix, *c = info->ctm;
    const double det = m[0] * m[3] - m[1] * m[2];
    double ux = 0, uy = 0, vx = 0, vy = 0;
    if (det != 0) {
        ux = (m[3] * c[0] - m[1] * c[2]) / det;
        uy = (m[3] * c[1] - m[1] * c[3]) / det;
        vx = (m[0] * c[2] - m[2] * c[0]) / det;
        vy = (m[0] * c[3] - m[2] * c[1]) / det;
    }
    double scale = Abs(ux);
    if (Abs(uy) > scale) scale = Abs(uy);
    if (Abs(vx) > scale) scale = Abs(vx);
    if (Abs(vy) > scale) scale = Abs(vy);

    out->width = info->width;
    out->height = info->height;
    if (scale > 0 && Negligible(uy, scale) && Negligible(vx, scale) && !Negligible(ux, scale) &&
        !Negligible(vy, scale)) {
        out->flipU = ux < 0;
        out->flipV = vy > 0; // rows go up the page: the first is at the bottom
    } else if (scale > 0 && Negligible(ux, scale) && Negligible(vy, scale) && !Negligible(uy, scale) &&
               !Negligible(vx, scale)) {
        // Rows run up or down the page: the page's width is the raster's
        // height.
        out->turned = 1;
        out->width = info->height;
        out->height = info->width;
        out->flipV = vx < 0; // the first row is at the right
        out->flipU = uy > 0; // a row's first sample is at the bottom
    } else {
        out->sampleOrder = 1;
    }
}

int32_t PsrPalette(const PsImageInfo *info, const PsrLayout *layout, uint8_t *table)
{
    memset(table, 0, 256 * 4);
    if (layout->bitsPerPixel == 1) {
        for (int c = 0; c < 3; ++c) table[4 + c] = 255;
        return 2;
    }
    if (layout->bitsPerPixel != 8) return 0;
    if (info->space != PS_CS_INDEXED) {
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) table[4 * i + c] = uint8_t(i);
        return 256;
    }
    uint32_t n = info->paletteEntries;
    if (n > 256) n = 256;
    if (n == 0) n = 1; // an empty lookup: every index is entry 0, black
    for (uint32_t i = 0; i < n && i < info->paletteEntries; ++i) {
        const uint8_t *e;
        uint8_t r, g, b;
        switch (info->baseSpace) {
        case PS_CS_RGB:
            e = info->palette + 3 * i;
            r = e[0], g = e[1], b = e[2];
            break;
        case PS_CS_CMYK: {
            // As a device without black ink shows it: each of red, green
            // and blue what cyan, magenta or yellow and black leave.
            e = info->palette + 4 * i;
            int k = e[3];
            r = uint8_t(e[0] + k >= 255 ? 0 : 255 - e[0] - k);
            g = uint8_t(e[1] + k >= 255 ? 0 : 255 - e[1] - k);
            b = uint8_t(e[2] + k >= 255 ? 0 : 255 - e[2] - k);
            break;
        }
        default: r = g = b = info->palette[i]; break;
        }
        table[4 * i] = b;
        table[4 * i + 1] = g;
        table[4 * i + 2] = r;
    }
    return int32_t(n);
}

void PsrMakeConvert(const PsImageInfo *info, const PsrLayout *layout, PsrConvert *out)
{
    memset(out, 0, sizeof *out);
    if (info->bits == 16) {
        // Too many values for the table: each is converted as it comes.
        for (uint32_t k = 0; k < 4; ++k) {
            const bool given = 2 * k + 1 < info->decodeCount;
            out->d0[k] = given ? info->decode[2 * k] : 0;
            out->step[k] = ((given ? info->decode[2 * k + 1] : 1) - out->d0[k]) / 65535.0;
        }
        return;
    }
    const uint32_t values = 1u << info->bits;
    const double maxValue = double(values - 1);
    const uint32_t components = info->components > 4 ? 4 : info->components;
    for (uint32_t k = 0; k < components; ++k) {
        double d0 = 0, d1 = 1;
        if (2 * k + 1 < info->decodeCount) {
            d0 = info->decode[2 * k];
            d1 = info->decode[2 * k + 1];
        }
        for (uint32_t s = 0; s < values; ++s) {
            const double v = d0 + double(s) * (d1 - d0) / maxValue;
            uint8_t level;
            if (info->op == PS_IMAGE_MASK) {
                // Painted samples black (0), the rest white.
                level = (s != 0) == (info->maskPaintsOnes != 0) ? 0 : 1;
            } else if (info->space == PS_CS_INDEXED) {
                // The index rounded to the nearest entry, within the lookup.
                const double hival = info->paletteEntries ? double(info->paletteEntries - 1) : 0;
                double index = v + 0.5;
                if (!(index > 0)) index = 0;
                if (index > hival) index = hival;
                level = uint8_t(index);
            } else if (layout->bitsPerPixel == 1) {
                level = v >= 0.5 ? 1 : 0;
            } else {
                level = Byte(v);
            }
            out->level[k][s] = level;
        }
    }
    // 8-bit samples whose every component stays as it is, as many components
    // as the depth has: rows are copied.
    out->same = info->bits == 8 && info->sources <= 1 && layout->bitsPerPixel == int32_t(8 * components);
    for (uint32_t k = 0; out->same && k < components; ++k)
        for (uint32_t s = 0; out->same && s < 256; ++s) out->same = out->level[k][s] == s;
}

namespace {

// Sample value s of component k as the layout's level.
inline uint8_t Level(const PsImageInfo *info, const PsrConvert *convert, uint32_t k, uint32_t s)
{
    return info->bits == 16 ? Byte(convert->d0[k] + double(s) * convert->step[k]) : convert->level[k][s];
}

} // namespace

void PsrConvertRow(const PsImageInfo *info, const PsrLayout *layout, const PsrConvert *convert, const uint8_t *samples,
                   int32_t mirror, uint8_t *out)
{
    const uint32_t w = info->width;
    switch (layout->bitsPerPixel) {
    case 1: {
        const uint32_t bytes = PsrRowBytes(w, 1);
        if (info->bits == 1 && info->components == 1 && info->sources <= 1) {
            // One bit a sample to one bit a pixel, whole bytes at a time:
            // the row as it is (or mirrored), inverted with an XOR, or all
            // of one level; then the padding cleared.
            const uint8_t zero = convert->level[0][0], one = convert->level[0][1];
            if (zero == one) {
                memset(out, zero ? 0xFF : 0x00, bytes);
            } else {
                if (mirror)
                    PsrMirrorBits(samples, w, out);
                else
                    memcpy(out, samples, bytes);
                if (zero == 1) {
                    // Eight bytes at a time, then what is left.
                    uint32_t i = 0;
                    for (; i + 8 <= bytes; i += 8) {
                        uint64_t word;
                        memcpy(&word, out + i, 8);
                        word = ~word;
                        memcpy(out + i, &word, 8);
                    }
                    for (; i < bytes; ++i) out[i] = uint8_t(~out[i]);
                }
            }
            if (w & 7) out[bytes - 1] &= uint8_t(0xFF << (8 - (w & 7)));
            break;
        }
        memset(out, 0, bytes);
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t u = mirror ? w - 1 - x : x;
            if (Level(info, convert, 0, SampleAt(samples, info, u, 0))) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        break;
    }
    case 8:
        if (convert->same && !mirror) {
            memcpy(out, samples, w);
        } else if (info->bits == 8 && !mirror) {
            const uint8_t *level = convert->level[0];
            for (uint32_t x = 0; x < w; ++x) out[x] = level[samples[x]];
        } else {
            for (uint32_t x = 0; x < w; ++x)
                out[x] = Level(info, convert, 0, SampleAt(samples, info, mirror ? w - 1 - x : x, 0));
        }
        break;
    default: {
        const uint32_t n = uint32_t(layout->bitsPerPixel / 8);
        if (convert->same && !mirror) {
            memcpy(out, samples, size_t(w) * n);
            break;
        }
        if (info->bits == 8 && info->sources <= 1 && info->components == n) {
            // Interleaved 8-bit components, each through its own table.
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t *s = samples + size_t(mirror ? w - 1 - x : x) * n;
                uint8_t *o = out + size_t(x) * n;
                for (uint32_t k = 0; k < n; ++k) o[k] = convert->level[k][s[k]];
            }
            break;
        }
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t u = mirror ? w - 1 - x : x;
            for (uint32_t k = 0; k < n; ++k) out[x * n + k] = Level(info, convert, k, SampleAt(samples, info, u, k));
        }
        break;
    }
    }
}
