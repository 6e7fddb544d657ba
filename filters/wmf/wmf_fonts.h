// The fonts libwmf measures text with, for the Windows player's own measure
// of a metafile (wmf_bounds.h): which font libwmf maps a face to, and the
// width of a text in it.
//
// libwmf takes a text's width from the hinted outlines of a Type 1 font at
// 12 points and 300 pixels per inch across (50 pixels to the em), whole
// pixels a glyph, by the font's Adobe standard (or its own) encoding, without
// kerning, up to the text's first NUL; the bytes below 32 and 127 have no
// glyph there, and those above, which libwmf passes as negative codes, none
// either. On the Linux build the fonts are Debian's URW base 35
// (fonts-urw-base35), found through the Ghostscript Fontmap that Debian
// installs for them. wmf_fonts.cpp holds their advance widths at that size
// (their AFM widths rounded to whole pixels, as the hinting rounds them)
// and the names of that Fontmap in its order, each with the font it leads
// to, both made from those packages' files: a Linux system with other fonts
// measures text in those, and its sizes are its own.
#ifndef SIBLINGS_WMF_WMF_FONTS_H
#define SIBLINGS_WMF_WMF_FONTS_H

#include <cstddef>
#include <cstdint>

namespace wmf {

// The font libwmf maps a face of that name (up to its first NUL), weight
// and italic byte to, as an index of ours; -1 where libwmf fails (a name
// that begins with a space).
int MapFace(const char *name, size_t length, uint16_t weight, uint8_t italic);

// The width in ems of the text in the font, as libwmf's string width gives
// it.
float TextWidthInEms(int font, const uint8_t *text, size_t length);

} // namespace wmf

#endif
