// The boxes a PostScript file's DSC comments give: %%BoundingBox and
// %%HiResBoundingBox, read from the header of its program (the whole file,
// or a DOS EPS file's PostScript section) or, for "(atend)", from its end.
#ifndef EPSF_HOST_DSC_H
#define EPSF_HOST_DSC_H

#include <string>

struct DscBoxes {
    bool haveBox = false, haveHiRes = false;
    double box[4] = {}, hiRes[4] = {}; // lower left x, y, upper right x, y in points
};

// Reads at most kDscWindow bytes at the program's start and as many at its
// end; a file that cannot be read gives no boxes.
DscBoxes ReadDscBoxes(const std::string &path);

// A box as a JSON array, or null; a number as JSON, 6 significant digits.
std::string JsonBox(bool have, const double box[4]);
std::string JsonNumber(double v);

#endif
