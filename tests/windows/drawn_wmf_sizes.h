// The drawn metafiles of the fixtures and the size the WMF filter gives
// each, libwmf's on Linux: the Windows filter, which plays them with GDI,
// must give the same (tests/siblings/siblings_test.cpp checks the table on
// both systems). A size of 0 x 0 is a metafile the filter does not
// recognise. Files ending in .eps are DOS EPS files whose WMF preview is
// the metafile. The sizes come from libwmf's measure, never from this
// table's own arithmetic: a changed size here is a changed answer of the
// Linux filter.
#ifndef TESTS_WINDOWS_DRAWN_WMF_SIZES_H
#define TESTS_WINDOWS_DRAWN_WMF_SIZES_H

#include <cstdint>

struct DrawnWmfSize {
    const char *file; // in fuzz/corpus/
    int32_t width, height;
    bool libwmfPlays; // false: libwmf measures it but fails to draw it
    const char *what;
};

inline constexpr DrawnWmfSize kDrawnWmfSizes[] = {
    // An anisotropic mapping without a viewport: libwmf's 1024 x 1024
    // default viewport makes the drawing 1024 device units to the window,
    // measured at 1440 to the inch; the window alone would give 64 x 48.
    {"seed-vector.wmf", 52, 52, true, "shapes of every kind under a 2-unit pen"},
    // A null pen is one unit wide to libwmf: half a unit round the window.
    {"wmf-text.wmf", 65, 49, true, "a rectangle and text under a null pen"},
    // Records after one of function 0 and 62 words, which libwmf passes
    // over: a rectangle and the default pen, and no window.
    {"wmf-drawn-past-end-record.wmf", 13, 9, true, "a drawing behind a record of function 0"},
    {"seed-bitmap8.wmf", 24, 16, true, "an 8-bit bitmap and a rectangle"},
    // Pictures whose size libwmf measures and whose drawing it then fails
    // (a crash, a busy loop); GDI plays them.
    {"wmf-text-crash.eps", 16658, 65, false, "text in a font a thousand times wider than high"},
    {"wmf-busy-play.eps", 3279, 3279, false, "shapes that keep libwmf busy"},
    // Refused on both: by the record walk's bounds on pens and reach, or
    // libwmf's scan.
    {"wmf-pen-512-units.wmf", 0, 0, false, "a pen 512 units wide"},
    {"wmf-arc-far-outside.wmf", 0, 0, false, "an arc hundreds of windows across"},
    {"wmf-pen-behind-false-end.wmf", 0, 0, false, "a wide pen behind a record of function 0"},
};

#endif
