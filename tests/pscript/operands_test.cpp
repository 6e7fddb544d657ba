// Operators take the operands the language gives them, no more and no
// fewer: each case runs an operator above a mark and counts what is left
// above it (its results), a table for each family of operators whose
// operands are only checked and dropped, plus the fonts that findfont
// gives, whose keys prologs read.
#include "pscript_fixture.h"

namespace {

using Case = ProgramCase;

class OperandsTest : public PsTest, public ::testing::WithParamInterface<Case> {};

TEST_P(OperandsTest, TakesItsOperands)
{
    const Case &c = GetParam();
    RunResult r = RunProgram(c.program);
    EXPECT_EQ(r.code, c.code) << c.program << ": " << PsResultName(r.code);
    EXPECT_EQ(r.stack, c.stack) << c.program;
}

// The show operators paint nothing, and take what they would show.
const Case kText[] = {
    {"mark (ab) show counttomark", PS_OK, "-mark- 0"},
    {"mark 1 2 (ab) ashow counttomark", PS_OK, "-mark- 0"},
    {"mark 1 2 32 (ab) widthshow counttomark", PS_OK, "-mark- 0"},
    {"mark 1 2 32 3 4 (ab) awidthshow counttomark", PS_OK, "-mark- 0"},
    {"mark 1 2 /space 3 4 (ab) awidthshow", PS_E_TYPECHECK, "-mark- 1 2 /space 3 4 (ab)"},
    {"1 2 32 3 4 (ab) awidthshow count", PS_OK, "0"},
    {"mark {} (ab) kshow counttomark", PS_OK, "-mark- 0"},
    {"mark (ab) [1 2] xshow (ab) [1 2] yshow (ab) [1 2 3 4] xyshow counttomark", PS_OK, "-mark- 0"},
    {"mark /a glyphshow (ab) true charpath counttomark", PS_OK, "-mark- 0"},
    {"mark (ab) stringwidth counttomark", PS_OK, "-mark- 0.0 0.0 2"},
    {"mark 1 2 setcharwidth 1 2 3 4 5 6 setcachedevice 1 2 3 4 5 6 7 8 9 10 setcachedevice2 counttomark", PS_OK,
     "-mark- 0"},
};
INSTANTIATE_TEST_SUITE_P(Text, OperandsTest, ::testing::ValuesIn(kText));

const Case kGraphicsState[] = {
    {"mark 1 setlinecap 1 setlinejoin 4 setmiterlimit [3] 0 setdash 1 setflat counttomark", PS_OK, "-mark- 0"},
    {"mark 60 45 {} setscreen 60 45 {} 60 45 {} 60 45 {} 60 45 {} setcolorscreen counttomark", PS_OK, "-mark- 0"},
    {"mark {} settransfer {} {} {} {} setcolortransfer {} setblackgeneration {} setundercolorremoval counttomark",
     PS_OK, "-mark- 0"},
    {"mark << /HalftoneType 1 >> sethalftone true setoverprint true setstrokeadjust 0.5 setsmoothness counttomark",
     PS_OK, "-mark- 0"},
    {"mark 0 0 sethalftonephase counttomark", PS_OK, "-mark- 0"},
};
INSTANTIATE_TEST_SUITE_P(GraphicsState, OperandsTest, ::testing::ValuesIn(kGraphicsState));

const Case kPath[] = {
    {"mark 0 0 10 10 rectclip [0 0 10 10] rectclip (\\000\\000) rectclip counttomark", PS_OK, "-mark- 0"},
    {"mark 0 0 10 10 rectfill [0 0 10 10] rectfill counttomark", PS_OK, "-mark- 0"},
    {"mark 0 0 10 10 matrix rectstroke [0 0 1 1] matrix rectstroke 0 0 1 1 rectstroke counttomark", PS_OK, "-mark- 0"},
    {"mark {0 0 1 1 setbbox} ufill {0 0 1 1 setbbox} ueofill counttomark", PS_OK, "-mark- 0"},
    {"mark {0 0 1 1 setbbox} ustroke {0 0 1 1 setbbox} matrix ustroke counttomark", PS_OK, "-mark- 0"},
    {"mark 0 0 moveto 1 1 2 2 3 3 curveto 1 1 lineto 0 0 5 0 90 arc 0 0 5 90 0 arcn counttomark", PS_OK, "-mark- 0"},
    {"mark 0 0 moveto 1 0 1 1 1 arcto counttomark", PS_OK, "-mark- 1.0 0.0 1.0 1.0 4"},
};
INSTANTIATE_TEST_SUITE_P(Path, OperandsTest, ::testing::ValuesIn(kPath));

// findfont's fonts have what prologs read of a font; a restore leaves
// them alone, as they are the interpreter's own.
const Case kFonts[] = {
    {"/Helvetica findfont dup /FontType get exch /FontName get", PS_OK, "1 /Helvetica"},
    {"/Helvetica findfont /FontMatrix get", PS_OK, "[0.001 0.0 0.0 0.001 0.0 0.0]"},
    {"/Helvetica findfont /FontBBox get aload pop 4 array astore length", PS_OK, "4"},
    {"/Helvetica findfont /Encoding get dup length exch 65 get", PS_OK, "256 /A"},
    {"/Helvetica findfont /CharStrings get /.notdef known", PS_OK, "true"},
    {"currentfont /FontBBox get length currentfont /Encoding get 32 get", PS_OK, "4 /space"},
    {"/Times-Roman 12 selectfont currentfont /CharStrings get length", PS_OK, "1"},
    {"/s save def /Courier findfont s restore /FontName get", PS_OK, "/Courier"},
    // A prolog's re-encoding: the font copied but for its FID, a new
    // Encoding, and defined under a new name.
    {"/Helvetica findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall "
     "/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for currentdict end "
     "/Helvetica-Latin exch definefont /FontName get",
     PS_OK, "/Helvetica"},
};
INSTANTIATE_TEST_SUITE_P(Fonts, OperandsTest, ::testing::ValuesIn(kFonts));

} // namespace
