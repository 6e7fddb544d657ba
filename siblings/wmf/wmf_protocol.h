// What the WMF sibling filter and its player process, vxwmfplay, say to
// each other.
//
// The filter starts the player for each call, as
//     vxwmfplay info      the picture's size
//     vxwmfplay load      its size, then its rows
// with the metafile's bytes on the player's standard input (closed at their
// end) and the answer on its standard output: one Reply, then, for a load
// whose result is RESULT_OK, the picture's rows top first, 3 bytes a pixel
// (red, green, blue), and then the end of the output and exit status 0.
// Anything else (a signal, another status, fewer or more bytes) is a player
// that failed.
#ifndef SIBLINGS_WMF_WMF_PROTOCOL_H
#define SIBLINGS_WMF_WMF_PROTOCOL_H

#include <cstdint>

namespace wmf {

// The player's file name, next to the filter's own.
constexpr char kPlayerName[] = "vxwmfplay";

// The bound on one call's time, in seconds, and the player's CPU time. The
// largest picture the filter plays (kMaxPixels) is drawn, encoded and
// decoded again in well under a second here, and under two in the
// sanitizer builds on a loaded machine; a preview that keeps the player
// longer is a hostile one, and the host waits for nothing else meanwhile.
// The fuzz build uses a shorter bound (EPSF_WMF_PLAY_SECONDS), so that the
// inputs that reach it do not take the fuzzer's time.
#ifndef EPSF_WMF_PLAY_SECONDS
#define EPSF_WMF_PLAY_SECONDS 4
#endif
constexpr int kPlaySeconds = EPSF_WMF_PLAY_SECONDS;

// The largest metafile handed to the player, and the player's memory.
constexpr uint32_t kMaxMetafileBytes = uint32_t(256) << 20;
constexpr uint64_t kPlayerMemoryBytes = uint64_t(1) << 30;

// The answer's first 20 bytes: five 32-bit little-endian words.
struct Reply {
    static constexpr uint32_t kMagic = 0x50575856; // "VXWP"
    int32_t result = 0;     // a result code of the filter interface
    uint32_t measured = 0;  // 1: width and height hold the picture's size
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
