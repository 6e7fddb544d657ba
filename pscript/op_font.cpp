// op_font.cpp - fonts: dictionaries with the standard keys, and nothing to
// draw; the show operators take their operands and paint nothing.
#include <string.h>

#include "graphics.h"

namespace {

// The glyph box of a font that has no glyphs: that of a usual text face,
// in its 1000-unit glyph space, for prologs that scale or place by it.
constexpr double kFontBBox[4] = {-200, -250, 1000, 950};

int BuildFont(PsState *ps, const PsObject &font, const PsObject &name, double size)
{
    if (int e = PsDictPutNamed(ps, font, "FontName", name)) return e;
    if (int e = PsDictPutNamed(ps, font, "FontType", PsMakeInt(1))) return e;
    if (int e = PsDictPutNamed(ps, font, "PaintType", PsMakeInt(0))) return e;
    PsObject m, box, glyphs, notdef;
    if (int e = PsNewArray(ps, 6, &m)) return e;
    const double fm[6] = {0.001 * size, 0, 0, 0.001 * size, 0, 0};
    PsPutMatrix(ps, m, fm); // a new array: nothing to log
    if (int e = PsDictPutNamed(ps, font, "FontMatrix", m)) return e;
    if (int e = PsNewArray(ps, 4, &box)) return e;
    for (uint32_t i = 0; i < 4; ++i) PsArrayElems(box)[i] = PsMakeInt(int32_t(kFontBBox[i]));
    if (int e = PsDictPutNamed(ps, font, "FontBBox", box)) return e;
    // StandardEncoding: systemdict's array, or the operator that makes it
    // there when first asked.
    PsObject encodingName, encoding;
    if (int e = PsNameObject(ps, "StandardEncoding", false, &encodingName)) return e;
    if (PsDictGet(ps, PsDictOf(ps->systemdict), encodingName, &encoding) != 1) return PS_E_UNDEFINED;
    if (encoding.type == PT_OPERATOR) {
        const PsObject running = ps->current; // the operator reads its own name there
        ps->current = encoding;
        int made = encoding.u.op->fn(ps);
        ps->current = running;
        if (made) return made;
    } else if (PsIsArray(encoding)) {
        if (int e = PsPush(ps, encoding)) return e;
    } else {
        return PS_E_TYPECHECK;
    }
    encoding = PsTop(ps, 0); // on the stack: rooted
    int r = PsDictPutNamed(ps, font, "Encoding", encoding);
    PsPop(ps, 1);
    if (r) return r;
    // CharStrings: the one glyph every font has, with no outline.
    if (int e = PsNewDict(ps, 1, &glyphs)) return e;
    if (int e = PsDictPutNamed(ps, font, "CharStrings", glyphs)) return e;
    if (int e = PsNewString(ps, 0, &notdef)) return e;
    return PsDictPutNamed(ps, glyphs, ".notdef", notdef);
}

// A font dictionary with the keys of a Type 1 font and no glyph: FontName,
// FontType, PaintType, FontMatrix, FontBBox, Encoding (StandardEncoding)
// and CharStrings holding .notdef, pushed. It is made in global VM, as the
// fonts an interpreter has of its own are, so a restore leaves it alone.
int NewFont(PsState *ps, const PsObject &name, double size)
{
    if (int e = PsRoom(ps, 2)) return e;
    const int32_t global = ps->global;
    ps->global = 1;
    PsObject d;
    const uint32_t depth = ps->osCount;
    int r = PsNewDict(ps, 8, &d);
    if (r == PS_OK) r = PsPush(ps, d); // rooted
    if (r == PS_OK) r = BuildFont(ps, d, name, size);
    ps->global = global;
    if (r) ps->osCount = depth; // the operands as the operator found them
    return r;
}

// key findfont -> font; the font in place of the key.
int OpFindfont(PsState *ps)
{
    PS_NEED(1);
    PsObject name = PsTop(ps, 0);
    if (int e = NewFont(ps, name, 1)) return e;
    PsTop(ps, 1) = PsTop(ps, 0);
    PsPop(ps, 1);
    return PS_OK;
}

// font scale scalefont -> font; font matrix makefont -> font
int OpScalefont(PsState *ps)
{
    PS_NEED(2);
    if (PsTop(ps, 1).type != PT_DICT) return PS_E_TYPECHECK;
    if (!PsIsNumber(PsTop(ps, 0)) && !PsIsArray(PsTop(ps, 0))) return PS_E_TYPECHECK;
    PsPop(ps, 1);
    return PS_OK;
}

int OpDefinefont(PsState *ps)
{
    PS_NEED(2);
    if (PsTop(ps, 0).type != PT_DICT) return PS_E_TYPECHECK;
    PsTop(ps, 1) = PsTop(ps, 0);
    PsPop(ps, 1);
    return PS_OK;
}

// key scale selectfont: findfont, scalefont and setfont in one.
int OpSelectfont(PsState *ps)
{
    PS_NEED(2);
    if (!PsIsNumber(PsTop(ps, 0)) && !PsIsArray(PsTop(ps, 0))) return PS_E_TYPECHECK;
    PsObject name = PsTop(ps, 1);
    if (int e = NewFont(ps, name, 1)) return e;
    G(ps)->font = PsTop(ps, 0);
    PsPop(ps, 3);
    return PS_OK;
}

int OpCurrentfont(PsState *ps)
{
    if (G(ps)->font.type == PT_DICT) return PsPush(ps, G(ps)->font);
    PsObject name;
    if (int e = PsNameObject(ps, "Courier", false, &name)) return e;
    return NewFont(ps, name, 1);
}

// string stringwidth -> wx wy: nothing is drawn, so nothing is wide.
int OpStringwidth(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_STRING) return PS_E_TYPECHECK;
    if (int e = PsRoom(ps, 1)) return e;
    PsTop(ps, 0) = PsMakeReal(0);
    ps->os[ps->osCount++] = PsMakeReal(0);
    return PS_OK;
}

const PsSignature kIgnored[] = {
    {"setcharwidth", "nn"},
    {"setcachedevice", "nnnnnn"},
    {"setcachedevice2", "nnnnnnnnnn"},
    {"show", "s"},
    {"ashow", "nns"},
    {"widthshow", "nnis"},    // cx cy char string
    {"awidthshow", "nninns"}, // cx cy char ax ay string
    {"kshow", "ps"},
    {"xshow", "sa"},
    {"yshow", "sa"},
    {"xyshow", "sa"},
    {"glyphshow", "a"},
    {"charpath", "sb"},
    {"setfont", "d"},
    {nullptr, nullptr},
};

// setcharwidth, setcachedevice and setcachedevice2: the procedure that
// calls one is a glyph's (BuildChar or BuildGlyph), and an imagemask it
// runs, or what it calls runs, paints a glyph and not a raster (op_image.cpp).
// Only a procedure is marked: the operators at a file's top level are no
// glyph's.
int OpGlyphWidth(PsState *ps)
{
    if (int e = PsTakeOperands(ps, kIgnored)) return e;
    if (ps->esCount > 0 && ps->es[ps->esCount - 1].kind == FR_PROC) ps->es[ps->esCount - 1].glyph = 1;
    return PS_OK;
}

// One operator for all of kIgnored; setfont keeps its font.
int OpIgnored(PsState *ps)
{
    if (strcmp(ps->current.u.op->name, "setfont") == 0 && ps->osCount >= 1 && PsTop(ps, 0).type == PT_DICT) {
        G(ps)->font = PsTop(ps, 0);
    }
    return PsTakeOperands(ps, kIgnored);
}

} // namespace

const PsOperator psFontOperators[] = {
    {"findfont", OpFindfont},
    {"scalefont", OpScalefont},
    {"makefont", OpScalefont},
    {"definefont", OpDefinefont},
    {"currentfont", OpCurrentfont},
    {"stringwidth", OpStringwidth},
    {"selectfont", OpSelectfont},
    {"setcharwidth", OpGlyphWidth},
    {"setcachedevice", OpGlyphWidth},
    {"setcachedevice2", OpGlyphWidth},
    {"show", OpIgnored},
    {"ashow", OpIgnored},
    {"widthshow", OpIgnored},
    {"awidthshow", OpIgnored},
    {"kshow", OpIgnored},
    {"xshow", OpIgnored},
    {"yshow", OpIgnored},
    {"xyshow", OpIgnored},
    {"glyphshow", OpIgnored},
    {"charpath", OpIgnored},
    {"setfont", OpIgnored},
    {nullptr, nullptr},
};
