/*
 * op_font.cpp - fonts: dictionaries with a name and a matrix, and nothing
 * to draw; the show operators take their operands and paint nothing.
 */
#include <string.h>

#include "graphics.h"

namespace {

int NewFont(PsState *ps, const PsObject &name, double size) {
    if (int e = PsRoom(ps, 1)) return e;
    PsObject d, key, m;
    if (int e = PsNewDict(ps, 4, &d)) return e;
    if (int e = PsPush(ps, d)) return e; /* rooted */
    if (int e = PsNameObject(ps, "FontName", false, &key)) return e;
    if (int e = PsDictPut(ps, PsDictOf(d), key, name)) return e;
    if (int e = PsNameObject(ps, "FontMatrix", false, &key)) return e;
    if (int e = PsNewArray(ps, 6, &m)) return e;
    double fm[6] = {0.001 * size, 0, 0, 0.001 * size, 0, 0};
    PsPutMatrix(ps, m, fm); /* a new array: nothing to log */
    /* The put may grow the dictionary: the array is a root meanwhile. */
    if (ps->tempCount >= sizeof ps->temps / sizeof ps->temps[0]) return PS_E_LIMITCHECK;
    ps->temps[ps->tempCount++] = m;
    int put = PsDictPut(ps, PsDictOf(d), key, m);
    ps->tempCount--;
    if (put) return put;
    if (int e = PsNameObject(ps, "FontType", false, &key)) return e;
    return PsDictPut(ps, PsDictOf(d), key, PsMakeInt(1));
}

/* key findfont -> font; the font in place of the key. */
int OpFindfont(PsState *ps) {
    PS_NEED(1);
    PsObject name = PsTop(ps, 0);
    if (int e = NewFont(ps, name, 1)) return e;
    PsTop(ps, 1) = PsTop(ps, 0);
    PsPop(ps, 1);
    return PS_OK;
}

/* font scale scalefont -> font; font matrix makefont -> font */
int OpScalefont(PsState *ps) {
    PS_NEED(2);
    if (PsTop(ps, 1).type != PT_DICT) return PS_E_TYPECHECK;
    if (!PsIsNumber(PsTop(ps, 0)) && !PsIsArray(PsTop(ps, 0))) return PS_E_TYPECHECK;
    PsPop(ps, 1);
    return PS_OK;
}

int OpDefinefont(PsState *ps) {
    PS_NEED(2);
    if (PsTop(ps, 0).type != PT_DICT) return PS_E_TYPECHECK;
    PsTop(ps, 1) = PsTop(ps, 0);
    PsPop(ps, 1);
    return PS_OK;
}

/* key scale selectfont: findfont, scalefont and setfont in one. */
int OpSelectfont(PsState *ps) {
    PS_NEED(2);
    if (!PsIsNumber(PsTop(ps, 0)) && !PsIsArray(PsTop(ps, 0))) return PS_E_TYPECHECK;
    PsObject name = PsTop(ps, 1);
    if (int e = NewFont(ps, name, 1)) return e;
    G(ps)->font = PsTop(ps, 0);
    PsPop(ps, 3);
    return PS_OK;
}

int OpCurrentfont(PsState *ps) {
    if (G(ps)->font.type == PT_DICT) return PsPush(ps, G(ps)->font);
    PsObject name;
    if (int e = PsNameObject(ps, "Courier", false, &name)) return e;
    return NewFont(ps, name, 1);
}

/* string stringwidth -> wx wy: nothing is drawn, so nothing is wide. */
int OpStringwidth(PsState *ps) {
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
    {"widthshow", "nnas"},
    {"awidthshow", "nnannns"},
    {"kshow", "ps"},
    {"xshow", "sa"},
    {"yshow", "sa"},
    {"xyshow", "sa"},
    {"glyphshow", "a"},
    {"charpath", "sb"},
    {"setfont", "d"},
    {nullptr, nullptr},
};

/* setcharwidth, setcachedevice and setcachedevice2: the procedure that
 * calls one is a glyph's (BuildChar or BuildGlyph), and an imagemask it
 * runs, or what it calls runs, paints a glyph and not a raster (op_image.cpp).
 * Only a procedure is marked: the operators at a file's top level are no
 * glyph's. */
int OpGlyphWidth(PsState *ps) {
    if (int e = PsTakeOperands(ps, kIgnored)) return e;
    if (ps->esCount > 0 && ps->es[ps->esCount - 1].kind == FR_PROC) ps->es[ps->esCount - 1].glyph = 1;
    return PS_OK;
}

/* One operator for all of kIgnored; setfont keeps its font. */
int OpIgnored(PsState *ps) {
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
