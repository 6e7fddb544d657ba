// op_path.cpp - paths, painting and clipping: the operators take their
// operands and keep the current point, in device space, and paint nothing.
// The clip is not kept: clipsave and cliprestore have nothing to save.
#include <math.h>

#include "graphics.h"

namespace {

int MoveTo(PsState *ps, bool relative, bool needPoint)
{
    double v[2];
    if (int e = PsNumbers(ps, 2, v)) return e;
    PsGState *g = G(ps);
    if (relative && !g->hasPoint) return needPoint ? PS_E_UNDEFINED : PS_OK; // nocurrentpoint
    const double *m = g->ctm;
    double dx = m[0] * v[0] + m[2] * v[1], dy = m[1] * v[0] + m[3] * v[1];
    if (relative) {
        g->pointX += dx;
        g->pointY += dy;
    } else {
        g->pointX = dx + m[4];
        g->pointY = dy + m[5];
    }
    g->hasPoint = 1;
    PsPop(ps, 2);
    return PS_OK;
}
int OpMoveto(PsState *ps) { return MoveTo(ps, false, false); }
int OpRmoveto(PsState *ps) { return MoveTo(ps, true, true); }
int OpLineto(PsState *ps)
{
    if (!G(ps)->hasPoint && ps->osCount >= 2) return PS_E_UNDEFINED; // nocurrentpoint
    return MoveTo(ps, false, false);
}
int OpRlineto(PsState *ps) { return MoveTo(ps, true, true); }

// Takes n numbers and moves the current point to the last two.
int CurveTo(PsState *ps, bool relative)
{
    double v[6];
    if (int e = PsNumbers(ps, 6, v)) return e;
    if (!G(ps)->hasPoint) return PS_E_UNDEFINED;
    PsPop(ps, 4);
    return MoveTo(ps, relative, true);
}
int OpCurveto(PsState *ps) { return CurveTo(ps, false); }
int OpRcurveto(PsState *ps) { return CurveTo(ps, true); }

// x y r a1 a2 arc: the current point goes to the arc's end.
int OpArc(PsState *ps)
{
    double v[5];
    if (int e = PsNumbers(ps, 5, v)) return e;
    double a = v[4] * kPi / 180.0;
    double x = v[0] + v[2] * cos(a), y = v[1] + v[2] * sin(a);
    PsPop(ps, 5);
    ps->os[ps->osCount++] = PsMakeReal(float(x));
    ps->os[ps->osCount++] = PsMakeReal(float(y));
    return MoveTo(ps, false, false);
}

// x1 y1 x2 y2 r arct: the point goes to the tangent's end on the second
// line, near enough for placing text; arcto leaves four numbers.
int Arct(PsState *ps, bool results)
{
    double v[5];
    if (int e = PsNumbers(ps, 5, v)) return e;
    if (!G(ps)->hasPoint) return PS_E_UNDEFINED;
    if (results) {
        PsPop(ps, 5);
        for (int i = 0; i < 4; ++i) ps->os[ps->osCount++] = PsMakeReal(float(v[i]));
        return PS_OK;
    }
    PsPop(ps, 3);
    return MoveTo(ps, false, false);
}
int OpArct(PsState *ps) { return Arct(ps, false); }
int OpArcto(PsState *ps) { return Arct(ps, true); }

int OpNewpath(PsState *ps)
{
    G(ps)->hasPoint = 0;
    return PS_OK;
}

int OpCurrentpoint(PsState *ps)
{
    PsGState *g = G(ps);
    if (!g->hasPoint) return PS_E_UNDEFINED; // nocurrentpoint
    if (int e = PsRoom(ps, 2)) return e;
    double inv[6];
    if (!PsMatrixInvert(g->ctm, inv)) return PS_E_UNDEFINEDRESULT;
    double x = inv[0] * g->pointX + inv[2] * g->pointY + inv[4];
    double y = inv[1] * g->pointX + inv[3] * g->pointY + inv[5];
    ps->os[ps->osCount++] = PsMakeReal(float(x));
    ps->os[ps->osCount++] = PsMakeReal(float(y));
    return PS_OK;
}

// Painting ends the path.
int OpPaint(PsState *ps)
{
    G(ps)->hasPoint = 0;
    return PS_OK;
}

int OpNothing(PsState *) { return PS_OK; }

// x y w h rectfill (and rectclip), or an array or string of numbers;
// rectstroke may take a matrix after either.
int Rect(PsState *ps, bool matrix)
{
    PS_NEED(1);
    uint32_t extra = 0;
    if (matrix && PsIsArray(PsTop(ps, 0)) && PsTop(ps, 0).length == 6 && ps->osCount >= 2 &&
        (PsIsArray(PsTop(ps, 1)) || PsIsNumber(PsTop(ps, 1)))) {
        double m[6];
        if (PsGetMatrix(PsTop(ps, 0), m) == PS_OK) extra = 1;
    }
    PS_NEED(extra + 1);
    const PsObject &r = PsTop(ps, extra);
    if (PsIsArray(r) || r.type == PT_STRING) {
        PsPop(ps, extra + 1);
        return PS_OK;
    }
    PS_NEED(extra + 4);
    for (uint32_t i = 0; i < 4; ++i) {
        if (!PsIsNumber(PsTop(ps, extra + i))) return PS_E_TYPECHECK;
    }
    PsPop(ps, extra + 4);
    return PS_OK;
}
int OpRectfill(PsState *ps) { return Rect(ps, false); }
int OpRectstroke(PsState *ps) { return Rect(ps, true); }

int OpPathbbox(PsState *ps)
{
    PsGState *g = G(ps);
    if (!g->hasPoint) return PS_E_UNDEFINED; // nocurrentpoint
    if (int e = PsRoom(ps, 4)) return e;
    if (int e = OpCurrentpoint(ps)) return e;
    ps->os[ps->osCount] = ps->os[ps->osCount - 2];
    ps->os[ps->osCount + 1] = ps->os[ps->osCount - 1];
    ps->osCount += 2;
    return PS_OK;
}

// move line curve close pathforall: the path as it is kept, its current
// point alone, given to move as a moveto in user space; an empty path
// calls nothing. Imposition prologs read the path so, to rebuild it.
int OpPathforall(PsState *ps)
{
    PS_NEED(4);
    for (uint32_t i = 0; i < 4; ++i) {
        const PsObject &proc = PsTop(ps, i);
        if (!PsIsArray(proc) || !PsIsExec(proc)) return PS_E_TYPECHECK;
    }
    PsGState *g = G(ps);
    if (!g->hasPoint) {
        PsPop(ps, 4);
        return PS_OK;
    }
    double inv[6];
    if (!PsMatrixInvert(g->ctm, inv)) return PS_E_UNDEFINEDRESULT;
    if (PsTempsFull(ps)) return PS_E_LIMITCHECK;
    const PsObject move = PsTop(ps, 3);
    const double x = inv[0] * g->pointX + inv[2] * g->pointY + inv[4];
    const double y = inv[1] * g->pointX + inv[3] * g->pointY + inv[5];
    PsPop(ps, 4);
    ps->os[ps->osCount++] = PsMakeReal(float(x));
    ps->os[ps->osCount++] = PsMakeReal(float(y));
    ps->temps[ps->tempCount++] = move;
    int r = PsCallProc(ps, move);
    PsPopTemp(ps);
    return r;
}

const PsSignature kIgnored[] = {
    {"ufill", "a"},
    {"ueofill", "a"},
    {nullptr, nullptr},
};

int OpIgnored(PsState *ps) { return PsTakeOperands(ps, kIgnored); }

// userpath ustroke, or userpath matrix ustroke
int OpUstroke(PsState *ps)
{
    PS_NEED(1);
    double m[6];
    bool matrix = ps->osCount >= 2 && PsIsArray(PsTop(ps, 1)) && PsGetMatrix(PsTop(ps, 0), m) == PS_OK;
    PsPop(ps, matrix ? 2 : 1);
    return PS_OK;
}

} // namespace

const PsOperator psPathOperators[] = {
    {"newpath", OpNewpath},
    {"moveto", OpMoveto},
    {"rmoveto", OpRmoveto},
    {"lineto", OpLineto},
    {"rlineto", OpRlineto},
    {"curveto", OpCurveto},
    {"rcurveto", OpRcurveto},
    {"arc", OpArc},
    {"arcn", OpArc},
    {"arct", OpArct},
    {"arcto", OpArcto},
    {"closepath", OpNothing},
    {"currentpoint", OpCurrentpoint},
    {"pathbbox", OpPathbbox},
    {"fill", OpPaint},
    {"eofill", OpPaint},
    {"stroke", OpPaint},
    {"clip", OpNothing},
    {"eoclip", OpNothing},
    {"initclip", OpNothing},
    {"clippath", OpNothing},
    {"flattenpath", OpNothing},
    {"reversepath", OpNothing},
    {"strokepath", OpNothing},
    {"clipsave", OpNothing},
    {"cliprestore", OpNothing},
    {"pathforall", OpPathforall},
    {"rectfill", OpRectfill},
    {"rectstroke", OpRectstroke},
    {"rectclip", OpRectfill},
    {"ufill", OpIgnored},
    {"ueofill", OpIgnored},
    {"ustroke", OpUstroke},
    {nullptr, nullptr},
};
