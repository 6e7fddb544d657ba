// What the WMF sibling filter and its player process, vxwmfplay, say to
// each other.
//
// The filter starts the player for each call, as
//     vxwmfplay info LENGTH    the picture's size
//     vxwmfplay load LENGTH    its size, then its rows
// with the metafile's LENGTH bytes on the player's standard input, and for
// a preview section the rest of the file behind it (closed at their end),
// and the answer on its standard output: one Reply (for a load that
// measured its picture, first one of kPlaying), then, for a load whose
// result is RESULT_OK, the picture's rows top first, 3 bytes a pixel (red,
// green, blue), and then the end of the output and exit status 0.
// Anything else (a signal, another status, fewer or more bytes) is a player
// that failed.
#ifndef SIBLINGS_WMF_WMF_PROTOCOL_H
#define SIBLINGS_WMF_WMF_PROTOCOL_H

#include <cstdint>

namespace wmf {

// The player's file name, next to the filter's own.
constexpr char kPlayerName[] = "vxwmfplay";

// The bound on one call's time: kPlaySeconds, and once the player has
// measured the picture, kPlayMillisecondsPerMegapixel more for each million
// of its pixels. libwmf's gd device draws, encodes and decodes again about
// 20 million pixels a second on a loaded machine (the largest picture the
// filter plays, kMaxPixels, in under 4 s); a preview takes a fraction
// of a second, and one that keeps the player longer than the bound is a
// hostile one, while the host waits for nothing else. The fuzz build uses a
// base of 1 s (EPSF_WMF_PLAY_SECONDS), so that the inputs that reach it
// do not take the fuzzer's time.
#ifndef EPSF_WMF_PLAY_SECONDS
#define EPSF_WMF_PLAY_SECONDS 4
#endif
constexpr int kPlaySeconds = EPSF_WMF_PLAY_SECONDS;
constexpr int kPlayMillisecondsPerMegapixel = 100;

// The time a picture of width x height adds to the bound, in milliseconds.
constexpr uint64_t PlayAllowance(uint32_t width, uint32_t height)
{
    return uint64_t(width) * height * kPlayMillisecondsPerMegapixel / 1000000;
}

// The player's CPU time: the longest bound a call can have.
constexpr int kPlayerCpuSeconds = kPlaySeconds + int(PlayAllowance(8192, 8192) / 1000) + 1;

// The largest metafile handed to the player, and the player's memory.
constexpr uint32_t kMaxMetafileBytes = uint32_t(256) << 20;
constexpr uint64_t kPlayerMemoryBytes = uint64_t(1) << 30;

// The answer of a load that has measured its picture and plays it now:
// a Reply of this result, with the picture's size, and then another Reply.
constexpr int32_t kPlaying = 2;

// A Reply: 20 bytes, five 32-bit little-endian words.
struct Reply {
    static constexpr uint32_t kMagic = 0x50575856; // "VXWP"
    int32_t result = 0;                            // a result code of the filter interface
    uint32_t measured = 0;                         // 1: width and height hold the picture's size
    uint32_t width = 0, height = 0;

    static constexpr int kBytes = 20;
    void Encode(uint8_t *p) const
    {
        const uint32_t words[5] = {kMagic, uint32_t(result), measured, width, height};
        for (int i = 0; i < 5; ++i)
            for (int b = 0; b < 4; ++b) p[4 * i + b] = uint8_t(words[i] >> (8 * b));
    }
    bool Decode(const uint8_t *p)
    {
        uint32_t words[5];
        for (int i = 0; i < 5; ++i)
            words[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                       uint32_t(p[4 * i + 3]) << 24;
        if (words[0] != kMagic || words[2] > 1) return false;
        result = int32_t(words[1]);
        measured = words[2];
        width = words[3];
        height = words[4];
        return true;
    }
};

} // namespace wmf

#endif
