// The boxes a PostScript file's DSC comments give: %%BoundingBox and
// %%HiResBoundingBox, read from the header of its program (the whole file,
// or a DOS EPS file's PostScript section) or, for "(atend)", from its end.
#ifndef EPSF_HOST_DSC_H
#define EPSF_HOST_DSC_H

#include <cstdint>
#include <string>

struct DscBoxes {
    bool haveBox = false, haveHiRes = false;
    double box[4] = {}, hiRes[4] = {}; // lower left x, y, upper right x, y in points
};

// Reads at most kDscWindow bytes at the program's start and as many at its
// end; a file that cannot be read gives no boxes.
DscBoxes ReadDscBoxes(const std::string &path);

// Whether the file begins as a DOS EPS binary file does (C5 D0 D3 C6).
bool IsDosEps(const std::string &path);

// Where a DOS EPS file's preview of `width` x `height` pixels stands, and
// its resolution there: a preview stands for the picture's bounding box
// (the %%HiResBoundingBox, else the %%BoundingBox), which a page layout
// program shows it in. False, and nothing set, without a box of some size.
bool PreviewPlace(const DscBoxes &boxes, int32_t width, int32_t height, double place[4], double &xResolution,
                  double &yResolution);

// A box as a JSON array, or null; a number as JSON, 6 significant digits.
std::string JsonBox(bool have, const double box[4]);
std::string JsonNumber(double v);

#endif
