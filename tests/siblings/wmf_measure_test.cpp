// The Windows WMF player's own measure of a metafile (wmf_bounds.h) against
// libwmf's, on Linux, where both run: the same success or failure, and the
// same size, for metafiles made here to reach each rule of libwmf's scan,
// for many drawn at random from those records, and for the fixtures. The
// Windows suite checks the sizes the Windows filter gives
// (tests/windows/drawn_wmf_sizes.h); this test holds its arithmetic to
// libwmf's wherever a metafile may reach.
#include <dirent.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filters/wmf/wmf_bounds.h"
#include "filters/wmf/wmf_play.h"
#include "test_images.h"
#include "wmf_drawings.h"

namespace {

using namespace wmf_drawings;

// The two measures of one metafile, as a line that names a difference:
// whether each measures it, the size, and the box of the drawing in device
// units, to the bit (where the Windows player places the drawing).
std::string Compare(const std::string &wmf)
{
    const auto *data = reinterpret_cast<const uint8_t *>(wmf.data());
    uint32_t w = 0, h = 0;
    float box[4] = {0, 0, 0, 0};
    const bool libwmf = wmf::MeasureWithLibwmf(data, wmf.size(), w, h, box);
    wmf::Measure m;
    const bool ours = wmf::MeasureLikeLibwmf(data, wmf.size(), m);
    const bool sameBox = box[0] == m.left && box[1] == m.top && box[2] == m.right && box[3] == m.bottom;
    if (libwmf == ours && (!libwmf || (w == m.width && h == m.height && sameBox))) return "";
    char line[240];
    std::snprintf(line, sizeof line, "libwmf %s %ux%u (%g %g %g %g), ours %s %ux%u (%g %g %g %g)",
                  libwmf ? "measures" : "refuses", w, h, box[0], box[1], box[2], box[3], ours ? "measures" : "refuses",
                  m.width, m.height, m.left, m.top, m.right, m.bottom);
    return line;
}

TEST(WmfMeasure, AgreesWithLibwmfOnEachRuleOfItsScan)
{
    struct Case {
        const char *what;
        std::string wmf;
    } cases[] = {
        // Mapping.
        {"MM_TEXT, the default", Metafile({kBox})},
        {"a window origin", Metafile({{0x020B, {-30, 100}}, kBox})},
        {"every fixed map mode", Metafile({{0x0103, {2}},
                                           kBox,
                                           {0x0103, {3}},
                                           kBox,
                                           {0x0103, {4}},
                                           kBox,
                                           {0x0103, {5}},
                                           kBox,
                                           {0x0103, {6}},
                                           kBox})},
        {"MM_TWIPS alone", Metafile({{0x0103, {6}}, {0x041B, {4000, 9000, 0, 0}}})},
        {"anisotropic without a viewport", Metafile({kAniso, kWindow, kBox})},
        {"anisotropic with a viewport", Metafile({kAniso, kWindow, {0x020E, {300, 200}}, kBox})},
        {"isotropic, a negative window", Metafile({{0x0103, {7}}, {0x020C, {-48, 64}}, kBox})},
        {"a negative window in MM_TEXT", Metafile({{0x020C, {-48, -64}}, kBox})},
        {"a viewport origin at the scale before the mode's", Metafile({kWindow, kAniso, {0x020D, {10, 20}}, kBox})},
        {"offsets of window and viewport", Metafile({kAniso, kWindow, {0x020F, {5, -7}}, {0x0211, {3, 4}}, kBox})},
        {"scaled window and viewport",
         Metafile({kAniso, kWindow, {0x0410, {3, 2, 1, 4}}, {0x0412, {1, 3, 5, 2}}, kBox})},
        {"a scale by zero", Metafile({kBox, {0x0410, {1, 0, 1, 1}}})},
        {"anisotropic with a window of no width", Metafile({kAniso, {0x020C, {48, 0}}, kBox})},
        {"an unknown map mode", Metafile({{0x0103, {42}}, kBox})},
        {"a placeable header's bounds", Placeable(Metafile({kBox}), 300, 200, 1440)},
        {"a placeable header of empty bounds", Placeable(Metafile({kBox}), 0, 200, 720)},
        {"SaveDC and RestoreDC", Metafile({{0x001E, {}}, kAniso, kWindow, kBox, {0x0127, {0xFFFF}}, kBox})},
        {"RestoreDC without SaveDC", Metafile({kBox, {0x0127, {0xFFFF}}})},
        // Pens and shapes.
        {"a pen made under a scale and used under another",
         Metafile({kAniso, kWindow, kPen, {0x020C, {480, 640}}, kBox})},
        {"a pen of width 0", Metafile({{0x02FA, {0, 0, 0, 0, 0}}, kBox})},
        {"a deleted pen still selected", Metafile({kPen, {0x01F0, {0}}, kBox})},
        {"the object table full", Metafile({kPen, kPen}, 1)},
        {"an object beyond the table", Metafile({kBox, {0x012D, {9}}})},
        {"lines from the current position", Metafile({{0x0214, {-5, 7}}, {0x0213, {90, 80}}, {0x0213, {3, 2}}})},
        {"a polyline and a polygon", Metafile({{0x0325, {3, 1, 2, 50, -9, 20, 70}}, {0x0324, {2, -4, -4, 8, 8}}})},
        {"a polygon short of its points", Metafile({{0x0324, {3, 1, 2, 50, -9}}})},
        {"a polypolygon", Metafile({{0x0538, {2, 3, 3, 0, 0, 10, 0, 10, 40, 20, 20, 30, 30, 25, 60}}})},
        {"a polypolygon with a polygon of two points",
         Metafile({kBox, {0x0538, {2, 3, 2, 0, 0, 10, 0, 10, 90, 1, 1, 2, 2}}})},
        {"a polypolygon whose counts wrap", Metafile({kBox, {0x0538, {2, 3, -3, 0, 0, 10, 0, 10, 90}}})},
        {"a round rectangle and an ellipse", Metafile({{0x061C, {9, 9, 40, 60, -3, -2}}, {0x0418, {70, 90, 50, 60}}})},
        {"a pixel and a flood fill under a scale",
         Metafile({kAniso, kWindow, {0x041F, {0, 0, 30, 90}}, {0x0419, {0, 0, 0, 44, -12}}})},
        {"a record shorter than its shape", Metafile({{0x041B, {40, 60}}})},
        // Arcs from every quadrant to every other, and round.
        {"arcs", Metafile({{0x0817, {0, 100, 30, 100, 100, 0, 0, 0}},
                           {0x081A, {100, 0, 0, 0, 30, 100, 100, 0}},
                           {0x0830, {30, 0, 0, 100, 100, 100, 0, 0}},
                           {0x0817, {60, 100, 40, 100, 100, 200, 0, 100}},
                           {0x0817, {100, 40, 100, 60, 300, 200, 200, 100}}})},
        {"an arc that goes all the way round", Metafile({{0x0817, {10, 100, 20, 100, 100, 200, 0, 100}}})},
        // Text: with advances, a rectangle, alignments, an angle, and the
        // current position.
        {"text with advances", Metafile({TextWithAdvances(10, 40, false)})},
        {"text with a rectangle", Metafile({TextWithAdvances(10, 40, true)})},
        {"text at 90 degrees, anisotropic", Metafile({kAniso, kWindow, kFont, TextWithAdvances(10, 40, false)})},
        {"text aligned by each flag", Metafile({{0x012E, {24}},
                                                TextWithAdvances(0, 0, false),
                                                {0x012E, {8}},
                                                TextWithAdvances(0, 100, false),
                                                {0x012E, {6}},
                                                TextWithAdvances(200, 0, false),
                                                {0x012E, {2}},
                                                TextWithAdvances(0, 300, false)})},
        {"text at the current position, moved on",
         Metafile({{0x0214, {20, 30}}, {0x012E, {1}}, TextWithAdvances(0, 0, false), TextWithAdvances(0, 0, false)})},
        {"SaveDC resets the alignment", Metafile({{0x012E, {24}}, {0x001E, {}}, TextWithAdvances(10, 40, false)})},
        {"advances that add up past 65535", Metafile({TextWithAdvances(10, 40, false, {30000, 30000, 30000, 1, 1})})},
        {"text shorter than its string", Metafile({kBox, {0x0A32, {10, 10, 9, 0, 0x6548}}})},
        // Text without advances: libwmf's width of it from the font it maps
        // the face to.
        {"text in the default font", Metafile({{0x0521, {5, 0x6548, 0x6c6c, 0x006f, 40, 10}}})},
        {"text in faces of each kind",
         Metafile({Font("Arial", 700, 1), Text(0, 0), Font("Courier New", 400, 0), Text(0, 40),
                   Font("Palatino", 400, 1), Text(0, 80), Font("Century Gothic", 700, 0), Text(0, 120),
                   Font("Wingdings", 400, 0), Text(0, 160), Font("Tahoma", 400, 0), Text(0, 200),
                   Font("MS Sans Serif", 400, 0), Text(0, 240), Font("Monotype Corsiva", 400, 0), Text(0, 280),
                   Font("Times-Bold", 400, 0), Text(0, 320)},
                  16)},
        {"a selected font deleted and its slot taken by a brush",
         Metafile({Font("Arial", 400, 0), {0x01F0, {0}}, {0x02FC, {0, 0x0102, 3, 0}}, Text(0, 0)}, 1)},
        {"a selected pen deleted and its slot taken by a font and a brush",
         Metafile({{0x02FA, {0, 3, 0, 0, 0}}, {0x01F0, {0}}, Font("Arial", 100, 0), kBox, {0x01F0, {0}}, kBrush, kBox},
                  1)},
        {"a face that begins with a space", Metafile({kBox, Font(" Arial", 400, 0)})},
        {"text of bytes without glyphs, and a NUL", Metafile({{0x0521, {6, 0x4101, 0xE942, 0x4300, 40, 10}}})},
        // Regions, bitmaps and raster operations.
        {"regions filled, framed, painted and inverted",
         Metafile({kBrush, kRegion, {0x0228, {1, 0}}, {0x0429, {1, 0, 3, 4}}, {0x012B, {1}}, {0x012A, {1}}})},
        {"a region filled with a pen", Metafile({kPen, kRegion, {0x0228, {1, 0}}})},
        {"a band of an odd count", Metafile({kBrush, {0x06FF, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 3, 5}}})},
        {"a stretched bitmap",
         Metafile({kAniso, kWindow, {0x0F43, Cat({0x20, 0xCC, 0, 2, 2, 0, 0, 30, -20, 5, 6}, Dib())}})},
        {"a bitmap of no width", Metafile({kBox, {0x0F43, Cat({0x20, 0xCC, 0, 2, 2, 0, 0, 30, 0, 5, 6}, Dib())}})},
        {"a blit and a stretched blit", Metafile({{0x0940, Cat({0x20, 0xCC, 0, 0, 2, 2, 70, 80}, Dib())},
                                                  {0x0B41, Cat({0x20, 0xCC, 2, 2, 0, 0, 9, 9, -5, -6}, Dib())}})},
        {"a blit of a raster operation alone", Metafile({{0x0940, {0x21, 0xF0, 0, 0, 0, 8, 8, 4, 4}}})},
        {"a pattern blit", Metafile({{0x061D, {0x21, 0xF0, 12, -30, 5, 6}}})},
        {"SetDIBitsToDevice", Metafile({{0x0D33, Cat({0, 2, 2, 0, 0, 2, 2, 40, 50}, Dib())}})},
        // The ends of the file.
        {"nothing drawn", Metafile({kWindow})},
        {"records behind one of function 0 and another size", Metafile({{0x0000, {1, 2}}, kBox})},
    };
    for (const Case &c : cases) EXPECT_EQ(Compare(c.wmf), "") << c.what;

    // A largest record that the file could not hold, and a file that ends
    // before its end record.
    std::string whole = Metafile({kBox});
    std::string bigRecord = whole;
    bigRecord[12] = char(0x70);
    EXPECT_EQ(Compare(bigRecord), "") << "a largest record beyond the file";
    EXPECT_EQ(Compare(whole.substr(0, whole.size() - 6)), "") << "no end record";
    EXPECT_EQ(Compare(whole.substr(0, whole.size() - 9)), "") << "a record cut short";
}

// Metafiles of random records of every kind the scan reads, of random
// mappings, coordinates, faces and texts, measured by both.
TEST(WmfMeasure, AgreesWithLibwmfOnRandomDrawings)
{
    wmf_drawings::RandomDrawings drawings(20270103);
    int differences = 0;
    for (int file = 0; file < 3000; ++file) {
        const std::string d = Compare(drawings.Next());
        if (!d.empty() && ++differences <= 5) ADD_FAILURE() << "drawing " << file << ": " << d;
    }
    EXPECT_EQ(differences, 0);
}

TEST(WmfMeasure, AgreesWithLibwmfOnTheFixtures)
{
    int compared = 0;
    for (const std::string &dir : {std::string(EPSF_FUZZ_CORPUS), std::string(EPSF_TEST_DATA) + "/siblings"}) {
        DIR *d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr) << dir;
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".wmf") != 0) continue;
            const std::vector<uint8_t> bytes = ReadWholeFile(dir + "/" + name);
            EXPECT_EQ(Compare(std::string(bytes.begin(), bytes.end())), "") << name;
            ++compared;
        }
        closedir(d);
    }
    EXPECT_GT(compared, 0);
}

} // namespace
