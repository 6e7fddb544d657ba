// The size of a metafile's picture as libwmf measures it, in our own code:
// the Windows player, which draws with GDI, gives a picture the size that
// the libwmf player gives it on other systems.
//
// libwmf sizes a metafile without a placeable header by a scan of its
// records: it replays the mapping records (map mode, window and viewport
// origins and extents, their offsets and scales, SaveDC and RestoreDC) and
// the object table, and widens a box in its device units around every point
// a record draws, by half the pen's width for lines and outlines. Its
// display size is that box at 72 units to the inch when the box holds less
// than a million square units, else at 1440, taken at 72 pixels per inch
// and truncated. A placeable header's bounds, when neither side is empty,
// are the size instead, at the header's units per inch. A scan that libwmf
// fails (a record shorter than what it reads, an object beyond the table,
// a RestoreDC without a SaveDC, a window of no width in an anisotropic
// mapping, a metafile without its end record) is a metafile it does not
// play, and MeasureLikeLibwmf fails too.
//
// The scan follows libwmf 0.2.12, the version the Linux build links, where
// it is odd as well: the viewport of an anisotropic mapping that the
// metafile never sets is 1024 x 1024 units, so that such a drawing comes at
// 1024 device units to the window; a text alignment of TA_BOTTOM measures
// as TA_BASELINE, and TA_RIGHT as TA_CENTER, since libwmf tests those with
// masks that the other flag shares; SetMapMode to an (an)isotropic mode
// leaves the scale as it was until an extent or a drawing works it out, so
// that a viewport origin set in between is scaled by the mode before; SaveDC
// resets the text alignment; a deleted object stays selected, and an object
// of another kind made in its slot changes the fields it shares with it
// (libwmf keeps them in one union); a pen
// keeps the width it was created with, in the device units of the mapping
// in force then; the points of a polypolygon are counted in 16 bits; the
// largest record the header names must fit in the bytes behind the headers.
//
// A text drawn without per-character advances is as wide as libwmf finds
// it in the font it maps the face to (wmf_fonts.h).
#ifndef SIBLINGS_WMF_WMF_BOUNDS_H
#define SIBLINGS_WMF_WMF_BOUNDS_H

#include <cstddef>
#include <cstdint>

namespace wmf {

// The mapping of the first record that draws, which places the drawing in
// the picture: a logical point l is at device unit
// (l - windowOrg) * pixel - viewportOrg, on each axis.
struct Mapping {
    int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    double pixelX = 1, pixelY = 1;
    float viewportX = 0, viewportY = 0;
};

struct Measure {
    uint32_t width = 0, height = 0; // pixels at 72 to the inch
    bool placeable = false;         // sized by the placeable header's bounds
    // The box of what is drawn, in device units, and the mapping it was
    // drawn with (meaningful where `drawn`).
    bool drawn = false;
    float left = 0, top = 0, right = 0, bottom = 0;
    Mapping mapping;
    // Where libwmf's scan ended: the offset just past its end record.
    size_t end = 0;
};

// Measures the metafile of `size` bytes at `data` (a placeable header
// first, or none) as libwmf does. False: libwmf's scan fails, or gives no
// picture (a side of no pixel).
bool MeasureLikeLibwmf(const uint8_t *data, size_t size, Measure &m);

} // namespace wmf

#endif
