// Playback of a metafile held in memory: the code of the player process
// vxwmfplay (wmf_player.cpp), and of the fuzz target that runs it in its own
// process (fuzz/fuzz_play.cpp). libwmf is called from here only.
//
// A metafile that holds nothing but 24-bit bitmaps drawn one to one onto a
// window of the picture's own size (the form EPS tools write as a preview)
// is delivered straight from its bitmaps, pixel for pixel: libwmf's gd
// device resamples every bitmap it draws with an interpolation that shifts
// it by half a pixel and blends neighbouring rows, which a preview of exact
// pixels must not suffer. Every other metafile is played by libwmf's gd
// device into a PNG held in memory, which libpng decodes row by row. Where
// no bitmap covers a pixel it is white.
#ifndef SIBLINGS_WMF_WMF_PLAY_H
#define SIBLINGS_WMF_WMF_PLAY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wmf {

enum class Mode { Info, Load };

// Where a play's answer goes: for a load that measured its picture first
// Playing, then one Reply (wmf_protocol.h), then, for a load whose result is
// RESULT_OK, `height` rows of width * 3 bytes. A call that gives false ends
// the play.
class PlayOutput {
public:
    virtual ~PlayOutput() = default;
    virtual bool Reply(int32_t result, bool measured, uint32_t width, uint32_t height) = 0;
    // A load has measured its picture and plays it now (before its Reply).
    virtual bool Playing(uint32_t width, uint32_t height) = 0;
    virtual bool Row(const uint8_t *rgb, size_t bytes) = 0;
};

// Looks up the fonts libwmf draws text with (it needs one even for a
// metafile without text) and gives every path that playback reads: the
// font folders, the Ghostscript font map, and the folders of the font files
// that the map names, each as the kernel resolves it. The player does it
// before it limits itself, and may read nothing else (wmf_sandbox.h).
std::vector<std::string> FindFonts();

// Plays the metafile of `length` bytes at `data`: its size (Info), or its
// size and rows (Load), to `out`. The record walk takes the file for
// `length` bytes long; libwmf reads all `size` bytes (a preview section
// and the rest of the file behind it, as libwmf read them from the file).
// True when the answer is complete: the Reply, and for a successful load
// every row. Lets no exception out but std::bad_alloc.
bool Play(const uint8_t *data, size_t size, uint32_t length, Mode mode, PlayOutput &out);

// The size libwmf gives the metafile of `size` bytes at `data`, as Play
// measures it (without the record walk's refusals), and the box of its
// scan in device units (left, top, right, bottom): what the Windows
// player's own measure (wmf_bounds.h) is held to.
bool MeasureWithLibwmf(const uint8_t *data, size_t size, uint32_t &width, uint32_t &height, float box[4]);

} // namespace wmf

#endif
