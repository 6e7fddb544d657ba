// Fuzz target: the WMF filter's playback code (filters/wmf/wmf_play.cpp)
// in this process, with libwmf, on a metafile made of the input: the code
// that the filter runs in its player process vxwmfplay, where a crash or a
// hang of libwmf ends the player alone. A long run of this target shows
// what the player absorbs; fuzz_preview shows that the host survives it.
// Each input is measured (the filter's fltInfo) and played (its fltLoad),
// and the rows are checked against the size the play gave. The Windows
// player's own measure of a metafile (wmf_bounds.h) runs on it too: it
// reads the same hostile bytes there.
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "filters/wmf/wmf_bounds.h"
#include "filters/wmf/wmf_play.h"
#include "filters/wmf/wmf_walk.h"
#include "vxfilter.h"

namespace {

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "fuzz_play: %s\n", what);
    std::abort();
}

class Rows : public wmf::PlayOutput {
public:
    bool Reply(int32_t result, bool measured, uint32_t width, uint32_t height) override
    {
        if (replied) Fail("a second reply");
        replied = true;
        this->result = result;
        this->measured = measured;
        this->width = width;
        this->height = height;
        return true;
    }
    bool Playing(uint32_t width, uint32_t height) override
    {
        if (replied || playing) Fail("a play after the reply");
        playing = true;
        playingWidth = width;
        playingHeight = height;
        return true;
    }
    bool Row(const uint8_t *rgb, size_t bytes) override
    {
        if (!replied || result != RESULT_OK) Fail("a row without a successful reply");
        if (bytes != size_t(width) * 3) Fail("a row of another width");
        if (++rows > height) Fail("more rows than the picture has");
        uint32_t sum = 0;
        for (size_t i = 0; i < bytes; ++i) sum += rgb[i]; // every byte readable
        digest += sum;
        return true;
    }
    bool replied = false, measured = false, playing = false;
    uint32_t playingWidth = 0, playingHeight = 0;
    int32_t result = 0;
    uint32_t width = 0, height = 0, rows = 0, digest = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wmf::FindFonts();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0x7FFFFFFF) return 0;
    wmf::Measure m;
    if (wmf::MeasureLikeLibwmf(data, size, m) && (!wmf::SizeFits(m.width, m.height) || m.end > size))
        Fail("a measure of a size or an end that does not hold");
    Rows info;
    bool complete = wmf::Play(data, size, uint32_t(size), wmf::Mode::Info, info);
    if (!complete || !info.replied) Fail("a measure without a complete reply");
    if (info.result == RESULT_OK && !info.measured) Fail("a size that was not measured");

    Rows load;
    complete = wmf::Play(data, size, uint32_t(size), wmf::Mode::Load, load);
    if (!load.replied) Fail("a play without a reply");
    if ((load.result == RESULT_OK) != (info.result == RESULT_OK) ||
        (load.measured && (load.width != info.width || load.height != info.height)))
        Fail("the play and the measure disagree");
    if (load.result == RESULT_OK && complete && load.rows != load.height) Fail("a complete play without every row");
    if (load.playing != load.measured ||
        (load.playing && (load.playingWidth != load.width || load.playingHeight != load.height)))
        Fail("a play of another size than measured");
    return 0;
}
