// The record walk over a Windows Metafile, shared by the WMF sibling filter
// (a first, cheap refusal in the host's process) and its player process
// (which also needs what the walk found: the bitmaps of the direct path and
// how wide the pens and how far the shapes reach).
//
// The walk checks that every record lies inside the file and that every
// device-independent bitmap holds the bytes its header promises, so that a
// hostile size never reaches an allocation of the player's.
#ifndef SIBLINGS_WMF_WMF_WALK_H
#define SIBLINGS_WMF_WMF_WALK_H

#include <cstdint>
#include <vector>

namespace wmf {

// Largest picture played: about 64 million pixels (libwmf's gd image takes
// four bytes a pixel), at most 32768 on a side.
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;
constexpr uint32_t kMaxSide = 32768;

inline bool SizeFits(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

// Where the walk reads the metafile: a kernel handle in the filter, memory
// in the player.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Length of the file. Leaves the position unknown: seek before reading.
    virtual int64_t Length() = 0;
    virtual bool Seek(uint32_t pos) = 0;
    virtual bool Read(void *out, uint32_t n) = 0;
};

// One bitmap that the direct path copies: its destination in logical units
// and where its rows stand in the file.
struct Band {
    int32_t x, y, width, height; // destination, logical units
    bool bottomUp;
    uint32_t bits;   // file offset of the first stored row
    uint32_t stride; // bytes per stored row
};

struct Scan {
    bool directOnly = true; // only records the direct path understands
    bool windowSet = false;
    int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    std::vector<Band> bands;
    int32_t widestPen = 0;    // logical units, of the pens that draw
    int32_t widestWindow = 0; // the larger side of the largest window set
    // How far the shapes reach: in windows beyond the window in force, or in
    // units where no window is set yet.
    double reachInWindows = 0;
    int32_t reachInUnits = 0;
    // The file's length, as the walk took it.
    uint32_t length = 0;
};

// Walks every record from the start of the file. False: not a metafile, or
// one whose sizes do not hold.
bool WalkRecords(ByteSource &in, Scan &scan);

// Whether the player can draw the picture of `width` x `height` pixels in
// reasonable time, by its pens and how far its shapes reach.
bool PensFit(const Scan &scan, uint32_t width, uint32_t height);

// Whether the picture is bitmaps alone, drawn one to one onto a window of
// the picture's own size: then its rows are copied from the bitmaps.
bool DirectApplies(const Scan &scan, uint32_t width, uint32_t height);

inline uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline int16_t LeS16(const uint8_t *p) { return int16_t(Le16(p)); }
inline uint32_t Le32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

} // namespace wmf

#endif
