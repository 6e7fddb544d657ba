// op_matrix.cpp - the CTM and the matrix operators.
//
// Matrices are [a b c d tx ty], mapping (x, y) to (a x + c y + tx,
// b x + d y + ty); they are kept in doubles and written back as reals. The
// default matrix is the identity: user space is the page's space in points,
// which is what the client places a raster in.
#include <math.h>
#include <string.h>

#include "graphics.h"

// r = a x b: a applied first. r may be a or b.
void PsMatrixMultiply(const double a[6], const double b[6], double r[6])
{
    double t[6] = {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3],        a[2] * b[0] + a[3] * b[2],
                   a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
    memcpy(r, t, sizeof t);
}

bool PsMatrixInvert(const double m[6], double r[6])
{
    double det = m[0] * m[3] - m[1] * m[2];
    if (det == 0 || !isfinite(det)) return false;
    double t[6] = {m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, 0, 0};
    t[4] = -(m[4] * t[0] + m[5] * t[2]);
    t[5] = -(m[4] * t[1] + m[5] * t[3]);
    memcpy(r, t, sizeof t);
    return true;
}

// The numbers on top of the stack, deepest first: typecheck unless every
// one of the n is a number.
int PsNumbers(PsState *ps, uint32_t n, double *out)
{
    PS_NEED(n);
    for (uint32_t i = 0; i < n; ++i) {
        const PsObject &o = PsTop(ps, n - 1 - i);
        if (!PsIsNumber(o)) return PS_E_TYPECHECK;
        if (out) out[i] = PsNumber(o);
    }
    return PS_OK;
}

// Writes m into the array o (a matrix operand that receives a result).
int PsPutMatrix(PsState *ps, const PsObject &o, const double m[6])
{
    if (!PsIsArray(o)) return PS_E_TYPECHECK;
    if (o.length != 6) return PS_E_RANGECHECK;
    if (o.type == PT_PACKED || !PsCanWrite(o)) return PS_E_INVALIDACCESS;
    if (int err = PsVmWillChange(ps, o)) return err;
    PsObject *e = PsArrayElems(o);
    for (int i = 0; i < 6; ++i) e[i] = PsMakeReal(float(m[i] + 0.0)); // no -0.0
    return PS_OK;
}

int PsGetMatrix(const PsObject &o, double m[6])
{
    if (!PsIsArray(o)) return PS_E_TYPECHECK;
    if (o.length != 6) return PS_E_RANGECHECK;
    if (!PsCanRead(o)) return PS_E_INVALIDACCESS;
    const PsObject *e = PsArrayElems(o);
    for (int i = 0; i < 6; ++i) {
        if (!PsIsNumber(e[i])) return PS_E_TYPECHECK;
        m[i] = PsNumber(e[i]);
    }
    return PS_OK;
}

namespace {

bool IsMatrixArray(const PsObject &o) { return PsIsArray(o) && !PsIsExec(o); }

// The operand that receives a matrix: checked before anything is popped.
int CheckMatrixOut(const PsObject &o)
{
    if (!PsIsArray(o)) return PS_E_TYPECHECK;
    if (o.length != 6) return PS_E_RANGECHECK;
    if (o.type == PT_PACKED || !PsCanWrite(o)) return PS_E_INVALIDACCESS;
    return PS_OK;
}

// ---- the CTM -------------------------------------------------------------

// Applies t to the CTM, or, with a matrix on top, writes t into it and
// leaves it there: the form of translate, scale and rotate.
int TransformOp(PsState *ps, uint32_t n, void (*make)(const double *args, double t[6]))
{
    PS_NEED(1);
    double args[2];
    double t[6];
    if (IsMatrixArray(PsTop(ps, 0)) && PsTop(ps, 0).type == PT_ARRAY) {
        PS_NEED(n + 1);
        PsObject m = PsTop(ps, 0);
        if (int e = CheckMatrixOut(m)) return e;
        for (uint32_t i = 0; i < n; ++i) {
            const PsObject &o = PsTop(ps, n - i);
            if (!PsIsNumber(o)) return PS_E_TYPECHECK;
            args[i] = PsNumber(o);
        }
        make(args, t);
        if (int e = PsPutMatrix(ps, m, t)) return e;
        PsPop(ps, n + 1);
        ps->os[ps->osCount++] = m;
        return PS_OK;
    }
    if (int e = PsNumbers(ps, n, args)) return e;
    make(args, t);
    PsMatrixMultiply(t, G(ps)->ctm, G(ps)->ctm);
    PsPop(ps, n);
    return PS_OK;
}

void MakeTranslate(const double *a, double t[6])
{
    double r[6] = {1, 0, 0, 1, a[0], a[1]};
    memcpy(t, r, sizeof r);
}
void MakeScale(const double *a, double t[6])
{
    double r[6] = {a[0], 0, 0, a[1], 0, 0};
    memcpy(t, r, sizeof r);
}
void MakeRotate(const double *a, double t[6])
{
    // Exact quarter turns, so that a rotated picture stays exactly turned.
    double deg = fmod(a[0], 360.0);
    if (deg < 0) deg += 360.0;
    double c, s;
    if (deg == 0)
        c = 1, s = 0;
    else if (deg == 90)
        c = 0, s = 1;
    else if (deg == 180)
        c = -1, s = 0;
    else if (deg == 270)
        c = 0, s = -1;
    else
        c = cos(deg * kPi / 180.0), s = sin(deg * kPi / 180.0);
    double r[6] = {c, s, -s, c, 0, 0};
    memcpy(t, r, sizeof r);
}

int OpTranslate(PsState *ps) { return TransformOp(ps, 2, MakeTranslate); }
int OpScale(PsState *ps) { return TransformOp(ps, 2, MakeScale); }
int OpRotate(PsState *ps) { return TransformOp(ps, 1, MakeRotate); }

int OpConcat(PsState *ps)
{
    PS_NEED(1);
    double m[6];
    if (int e = PsGetMatrix(PsTop(ps, 0), m)) return e;
    PsMatrixMultiply(m, G(ps)->ctm, G(ps)->ctm);
    PsPop(ps, 1);
    return PS_OK;
}

int OpSetmatrix(PsState *ps)
{
    PS_NEED(1);
    double m[6];
    if (int e = PsGetMatrix(PsTop(ps, 0), m)) return e;
    memcpy(G(ps)->ctm, m, sizeof m);
    PsPop(ps, 1);
    return PS_OK;
}

// matrix currentmatrix / defaultmatrix / identmatrix -> matrix
int FillMatrix(PsState *ps, const double m[6])
{
    PS_NEED(1);
    return PsPutMatrix(ps, PsTop(ps, 0), m);
}
int OpCurrentmatrix(PsState *ps) { return FillMatrix(ps, G(ps)->ctm); }
int OpDefaultmatrix(PsState *ps) { return FillMatrix(ps, kIdentity); }
int OpIdentmatrix(PsState *ps) { return FillMatrix(ps, kIdentity); }

int OpInitmatrix(PsState *ps)
{
    memcpy(G(ps)->ctm, kIdentity, sizeof kIdentity);
    return PS_OK;
}

int OpMatrix(PsState *ps)
{
    if (int e = PsRoom(ps, 1)) return e;
    PsObject a;
    if (int e = PsNewArray(ps, 6, &a)) return e;
    if (int e = PsPutMatrix(ps, a, kIdentity)) return e;
    return PsPush(ps, a);
}

// m1 m2 m3 concatmatrix -> m3 = m1 x m2
int OpConcatmatrix(PsState *ps)
{
    PS_NEED(3);
    double a[6], b[6], r[6];
    if (int e = PsGetMatrix(PsTop(ps, 2), a)) return e;
    if (int e = PsGetMatrix(PsTop(ps, 1), b)) return e;
    if (int e = CheckMatrixOut(PsTop(ps, 0))) return e;
    PsMatrixMultiply(a, b, r);
    if (int e = PsPutMatrix(ps, PsTop(ps, 0), r)) return e;
    PsTop(ps, 2) = PsTop(ps, 0);
    PsPop(ps, 2);
    return PS_OK;
}

int OpInvertmatrix(PsState *ps)
{
    PS_NEED(2);
    double a[6], r[6];
    if (int e = PsGetMatrix(PsTop(ps, 1), a)) return e;
    if (int e = CheckMatrixOut(PsTop(ps, 0))) return e;
    if (!PsMatrixInvert(a, r)) return PS_E_UNDEFINEDRESULT;
    if (int e = PsPutMatrix(ps, PsTop(ps, 0), r)) return e;
    PsTop(ps, 1) = PsTop(ps, 0);
    PsPop(ps, 1);
    return PS_OK;
}

// x y [matrix] transform and its kin: distance forms leave out the
// translation, inverse forms invert the matrix first.
int PointOp(PsState *ps, bool distance, bool inverse)
{
    PS_NEED(2);
    double m[6];
    uint32_t take = 2;
    if (PsIsArray(PsTop(ps, 0))) {
        PS_NEED(3);
        if (int e = PsGetMatrix(PsTop(ps, 0), m)) return e;
        take = 3;
    } else {
        memcpy(m, G(ps)->ctm, sizeof m);
    }
    const PsObject &ox = PsTop(ps, take - 1), &oy = PsTop(ps, take - 2);
    if (!PsIsNumber(ox) || !PsIsNumber(oy)) return PS_E_TYPECHECK;
    if (inverse && !PsMatrixInvert(m, m)) return PS_E_UNDEFINEDRESULT;
    double x = PsNumber(ox), y = PsNumber(oy);
    double rx = m[0] * x + m[2] * y + (distance ? 0 : m[4]);
    double ry = m[1] * x + m[3] * y + (distance ? 0 : m[5]);
    PsPop(ps, take);
    ps->os[ps->osCount++] = PsMakeReal(float(rx));
    ps->os[ps->osCount++] = PsMakeReal(float(ry));
    return PS_OK;
}
int OpTransform(PsState *ps) { return PointOp(ps, false, false); }
int OpItransform(PsState *ps) { return PointOp(ps, false, true); }
int OpDtransform(PsState *ps) { return PointOp(ps, true, false); }
int OpIdtransform(PsState *ps) { return PointOp(ps, true, true); }

} // namespace

const PsOperator psMatrixOperators[] = {
    {"translate", OpTranslate},
    {"scale", OpScale},
    {"rotate", OpRotate},
    {"concat", OpConcat},
    {"setmatrix", OpSetmatrix},
    {"currentmatrix", OpCurrentmatrix},
    {"defaultmatrix", OpDefaultmatrix},
    {"initmatrix", OpInitmatrix},
    {"matrix", OpMatrix},
    {"identmatrix", OpIdentmatrix},
    {"concatmatrix", OpConcatmatrix},
    {"invertmatrix", OpInvertmatrix},
    {"transform", OpTransform},
    {"itransform", OpItransform},
    {"dtransform", OpDtransform},
    {"idtransform", OpIdtransform},
    {nullptr, nullptr},
};
