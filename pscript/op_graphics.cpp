/*
 * op_graphics.cpp - the graphics state as far as it places and colours a
 * raster: the CTM and the matrix operators, the colour operators and
 * colour spaces, gsave and grestore; and the painting, font and device
 * operators, which take their operands, keep the current point and paint
 * nothing.
 *
 * Matrices are [a b c d tx ty], mapping (x, y) to (a x + c y + tx,
 * b x + d y + ty); they are kept in doubles and written back as reals. The
 * default matrix is the identity: user space is the page's space in points,
 * which is what the client places a raster in.
 */
#include <math.h>
#include <string.h>

#include "state.h"

namespace {

constexpr double kIdentity[6] = {1, 0, 0, 1, 0, 0};
constexpr double kPi = 3.14159265358979323846;

/* r = a x b: a applied first. r may be a or b. */
void Multiply(const double a[6], const double b[6], double r[6]) {
    double t[6] = {a[0] * b[0] + a[1] * b[2],         a[0] * b[1] + a[1] * b[3],
                   a[2] * b[0] + a[3] * b[2],         a[2] * b[1] + a[3] * b[3],
                   a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
    memcpy(r, t, sizeof t);
}

bool Invert(const double m[6], double r[6]) {
    double det = m[0] * m[3] - m[1] * m[2];
    if (det == 0 || !isfinite(det)) return false;
    double t[6] = {m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, 0, 0};
    t[4] = -(m[4] * t[0] + m[5] * t[2]);
    t[5] = -(m[4] * t[1] + m[5] * t[3]);
    memcpy(r, t, sizeof t);
    return true;
}

/* The numbers on top of the stack, deepest first: typecheck unless every
 * one of the n is a number. */
int Numbers(PsState *ps, uint32_t n, double *out) {
    PS_NEED(n);
    for (uint32_t i = 0; i < n; ++i) {
        const PsObject &o = PsTop(ps, n - 1 - i);
        if (!PsIsNumber(o)) return PS_E_TYPECHECK;
        if (out) out[i] = PsNumber(o);
    }
    return PS_OK;
}

bool IsMatrixArray(const PsObject &o) { return PsIsArray(o) && !PsIsExec(o); }

/* Writes m into the array o (a matrix operand that receives a result). */
int PutMatrix(const PsObject &o, const double m[6]) {
    if (!PsIsArray(o)) return PS_E_TYPECHECK;
    if (o.length != 6) return PS_E_RANGECHECK;
    if (o.type == PT_PACKED || !PsCanWrite(o)) return PS_E_INVALIDACCESS;
    PsObject *e = PsArrayElems(o);
    for (int i = 0; i < 6; ++i) e[i] = PsMakeReal(float(m[i] + 0.0)); /* no -0.0 */
    return PS_OK;
}

/* The operand that receives a matrix: checked before anything is popped. */
int CheckMatrixOut(const PsObject &o) {
    if (!PsIsArray(o)) return PS_E_TYPECHECK;
    if (o.length != 6) return PS_E_RANGECHECK;
    if (o.type == PT_PACKED || !PsCanWrite(o)) return PS_E_INVALIDACCESS;
    return PS_OK;
}

PsGState *G(PsState *ps) { return PsCurrentGState(ps); }

/* ---- the CTM ------------------------------------------------------------- */

/* Applies t to the CTM, or, with a matrix on top, writes t into it and
 * leaves it there: the form of translate, scale and rotate. */
int TransformOp(PsState *ps, uint32_t n, void (*make)(const double *args, double t[6])) {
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
        PutMatrix(m, t);
        PsPop(ps, n + 1);
        ps->os[ps->osCount++] = m;
        return PS_OK;
    }
    if (int e = Numbers(ps, n, args)) return e;
    make(args, t);
    Multiply(t, G(ps)->ctm, G(ps)->ctm);
    PsPop(ps, n);
    return PS_OK;
}

void MakeTranslate(const double *a, double t[6]) {
    double r[6] = {1, 0, 0, 1, a[0], a[1]};
    memcpy(t, r, sizeof r);
}
void MakeScale(const double *a, double t[6]) {
    double r[6] = {a[0], 0, 0, a[1], 0, 0};
    memcpy(t, r, sizeof r);
}
void MakeRotate(const double *a, double t[6]) {
    /* Exact quarter turns, so that a rotated picture stays exactly turned. */
    double deg = fmod(a[0], 360.0);
    if (deg < 0) deg += 360.0;
    double c, s;
    if (deg == 0) c = 1, s = 0;
    else if (deg == 90) c = 0, s = 1;
    else if (deg == 180) c = -1, s = 0;
    else if (deg == 270) c = 0, s = -1;
    else c = cos(deg * kPi / 180.0), s = sin(deg * kPi / 180.0);
    double r[6] = {c, s, -s, c, 0, 0};
    memcpy(t, r, sizeof r);
}

int OpTranslate(PsState *ps) { return TransformOp(ps, 2, MakeTranslate); }
int OpScale(PsState *ps) { return TransformOp(ps, 2, MakeScale); }
int OpRotate(PsState *ps) { return TransformOp(ps, 1, MakeRotate); }

int OpConcat(PsState *ps) {
    PS_NEED(1);
    double m[6];
    if (int e = PsGetMatrix(PsTop(ps, 0), m)) return e;
    Multiply(m, G(ps)->ctm, G(ps)->ctm);
    PsPop(ps, 1);
    return PS_OK;
}

int OpSetmatrix(PsState *ps) {
    PS_NEED(1);
    double m[6];
    if (int e = PsGetMatrix(PsTop(ps, 0), m)) return e;
    memcpy(G(ps)->ctm, m, sizeof m);
    PsPop(ps, 1);
    return PS_OK;
}

/* matrix currentmatrix / defaultmatrix / identmatrix -> matrix */
int FillMatrix(PsState *ps, const double m[6]) {
    PS_NEED(1);
    return PutMatrix(PsTop(ps, 0), m);
}
int OpCurrentmatrix(PsState *ps) { return FillMatrix(ps, G(ps)->ctm); }
int OpDefaultmatrix(PsState *ps) { return FillMatrix(ps, kIdentity); }
int OpIdentmatrix(PsState *ps) { return FillMatrix(ps, kIdentity); }

int OpInitmatrix(PsState *ps) {
    memcpy(G(ps)->ctm, kIdentity, sizeof kIdentity);
    return PS_OK;
}

int OpMatrix(PsState *ps) {
    if (int e = PsRoom(ps, 1)) return e;
    PsObject a;
    if (int e = PsNewArray(ps, 6, &a)) return e;
    PutMatrix(a, kIdentity);
    return PsPush(ps, a);
}

/* m1 m2 m3 concatmatrix -> m3 = m1 x m2 */
int OpConcatmatrix(PsState *ps) {
    PS_NEED(3);
    double a[6], b[6], r[6];
    if (int e = PsGetMatrix(PsTop(ps, 2), a)) return e;
    if (int e = PsGetMatrix(PsTop(ps, 1), b)) return e;
    if (int e = CheckMatrixOut(PsTop(ps, 0))) return e;
    Multiply(a, b, r);
    PutMatrix(PsTop(ps, 0), r);
    PsTop(ps, 2) = PsTop(ps, 0);
    PsPop(ps, 2);
    return PS_OK;
}

int OpInvertmatrix(PsState *ps) {
    PS_NEED(2);
    double a[6], r[6];
    if (int e = PsGetMatrix(PsTop(ps, 1), a)) return e;
    if (int e = CheckMatrixOut(PsTop(ps, 0))) return e;
    if (!Invert(a, r)) return PS_E_UNDEFINEDRESULT;
    PutMatrix(PsTop(ps, 0), r);
    PsTop(ps, 1) = PsTop(ps, 0);
    PsPop(ps, 1);
    return PS_OK;
}

/* x y [matrix] transform and its kin: distance forms leave out the
 * translation, inverse forms invert the matrix first. */
int PointOp(PsState *ps, bool distance, bool inverse) {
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
    if (inverse && !Invert(m, m)) return PS_E_UNDEFINEDRESULT;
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

/* ---- gsave and grestore ------------------------------------------------ */

int OpGsave(PsState *ps) {
    if (ps->gsCount > PS_MAX_GSAVE) return PS_E_LIMITCHECK;
    ps->gs[ps->gsCount] = ps->gs[ps->gsCount - 1];
    ps->gsCount++;
    return PS_OK;
}

int OpGrestore(PsState *ps) {
    if (ps->gsCount > 1) ps->gsCount--;
    return PS_OK;
}

/* gstate objects: a copy of a graphics state, in a block of its own. */
PsGState *GStateOf(const PsObject &o) { return reinterpret_cast<PsGState *>(o.u.block + 1); }

int OpGstate(PsState *ps) {
    if (int e = PsRoom(ps, 1)) return e;
    if (int e = PsChargeBytes(ps, sizeof(PsGState))) return e;
    PsGc *g = PsGcNew(ps, GC_GSTATE, 1, uint32_t(sizeof(PsGState)));
    if (!g) return PS_E_VMERROR;
    PsObject o{};
    o.type = PT_GSTATE;
    o.u.block = g;
    *GStateOf(o) = *G(ps);
    return PsPush(ps, o);
}

/* gstate currentgstate -> gstate: the current state copied into it. */
int OpCurrentgstate(PsState *ps) {
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_GSTATE) return PS_E_TYPECHECK;
    *GStateOf(PsTop(ps, 0)) = *G(ps);
    return PS_OK;
}

int OpSetgstate(PsState *ps) {
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_GSTATE) return PS_E_TYPECHECK;
    *G(ps) = *GStateOf(PsTop(ps, 0));
    PsPop(ps, 1);
    return PS_OK;
}

int OpGrestoreall(PsState *ps) {
    ps->gsCount = 1;
    return PS_OK;
}

int OpInitgraphics(PsState *ps) {
    PsInitGState(G(ps));
    return PS_OK;
}

/* ---- colour ------------------------------------------------------------- */

int NameIs(const PsObject &o, const char *text) {
    if (o.type == PT_NAME) return o.u.name->length == strlen(text) && memcmp(o.u.name->text, text, o.u.name->length) == 0;
    return 0;
}

/* A device family by the name of a space that has no parameters, or the
 * family an ICCBased space's N stands for; 0 when it is none of those. */
int DeviceFamily(PsState *ps, const PsObject &name, const PsObject *param) {
    if (NameIs(name, "DeviceGray") || NameIs(name, "CalGray") || NameIs(name, "G")) return PS_CS_GRAY;
    if (NameIs(name, "DeviceRGB") || NameIs(name, "CalRGB") || NameIs(name, "RGB")) return PS_CS_RGB;
    if (NameIs(name, "DeviceCMYK") || NameIs(name, "CMYK")) return PS_CS_CMYK;
    if (NameIs(name, "ICCBased") && param && param->type == PT_DICT) {
        PsObject key, n;
        if (PsNameObject(ps, "N", false, &key)) return 0;
        if (PsDictGet(ps, PsDictOf(*param), key, &n) != 1 || n.type != PT_INTEGER) return 0;
        if (n.u.integer == 1) return PS_CS_GRAY;
        if (n.u.integer == 3) return PS_CS_RGB;
        if (n.u.integer == 4) return PS_CS_CMYK;
    }
    return 0;
}

/* A space without an Indexed level: a name or [name param]. */
int SimpleSpace(PsState *ps, const PsObject &space) {
    if (space.type == PT_NAME) return DeviceFamily(ps, space, nullptr);
    if (PsIsArray(space) && space.length >= 1 && PsCanRead(space)) {
        const PsObject *e = PsArrayElems(space);
        return DeviceFamily(ps, e[0], space.length >= 2 ? &e[1] : nullptr);
    }
    return 0;
}

void InitialColor(PsGState *g) {
    memset(g->color, 0, sizeof g->color);
    if (g->resolved.family == PS_CS_CMYK) g->color[3] = 1;
}

void SetDevice(PsGState *g, int32_t family) {
    g->space = PsMakeNull();
    g->resolved = PsSpace{};
    g->resolved.family = family;
    g->resolved.components = uint32_t(family);
    g->resolved.lookup = PsMakeNull();
}

float Clamp01(double v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : float(v); }

/* The operand form of setgray, setrgbcolor and setcmykcolor: the space
 * changes to the device space with the colour. */
int SetDeviceColor(PsState *ps, int32_t family) {
    double v[4];
    if (int e = Numbers(ps, uint32_t(family), v)) return e;
    SetDevice(G(ps), family);
    for (int i = 0; i < family; ++i) G(ps)->color[i] = Clamp01(v[i]);
    PsPop(ps, uint32_t(family));
    return PS_OK;
}
int OpSetgray(PsState *ps) { return SetDeviceColor(ps, PS_CS_GRAY); }
int OpSetrgbcolor(PsState *ps) { return SetDeviceColor(ps, PS_CS_RGB); }
int OpSetcmykcolor(PsState *ps) { return SetDeviceColor(ps, PS_CS_CMYK); }

int OpSethsbcolor(PsState *ps) {
    double v[3];
    if (int e = Numbers(ps, 3, v)) return e;
    double h = Clamp01(v[0]) * 6.0, s = Clamp01(v[1]), b = Clamp01(v[2]);
    int i = int(floor(h));
    double f = h - i, p = b * (1 - s), q = b * (1 - s * f), t = b * (1 - s * (1 - f));
    double r, g, bl;
    switch (i % 6) {
    case 0: r = b, g = t, bl = p; break;
    case 1: r = q, g = b, bl = p; break;
    case 2: r = p, g = b, bl = t; break;
    case 3: r = p, g = q, bl = b; break;
    case 4: r = t, g = p, bl = b; break;
    default: r = b, g = p, bl = q; break;
    }
    SetDevice(G(ps), PS_CS_RGB);
    G(ps)->color[0] = Clamp01(r);
    G(ps)->color[1] = Clamp01(g);
    G(ps)->color[2] = Clamp01(bl);
    PsPop(ps, 3);
    return PS_OK;
}

/* The current colour as gray, RGB or CMYK, by the usual conversions; an
 * Indexed colour is given as black. */
void ColorAs(const PsGState *g, int32_t family, double out[4]) {
    double rgb[3] = {0, 0, 0}, k = 1, cmy[3] = {0, 0, 0};
    const float *c = g->color;
    switch (g->resolved.family) {
    case PS_CS_GRAY:
        rgb[0] = rgb[1] = rgb[2] = c[0];
        k = 1 - c[0];
        break;
    case PS_CS_RGB:
        rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
        break;
    case PS_CS_CMYK:
        for (int i = 0; i < 3; ++i) rgb[i] = 1 - (c[i] + c[3] > 1 ? 1 : c[i] + c[3]);
        cmy[0] = c[0], cmy[1] = c[1], cmy[2] = c[2], k = c[3];
        break;
    default:
        break;
    }
    if (g->resolved.family == PS_CS_RGB) {
        double m = 1 - rgb[0];
        for (int i = 1; i < 3; ++i) m = 1 - rgb[i] < m ? 1 - rgb[i] : m;
        k = m;
        for (int i = 0; i < 3; ++i) cmy[i] = 1 - rgb[i] - k;
    }
    if (family == PS_CS_GRAY) {
        if (g->resolved.family == PS_CS_CMYK) {
            double v = 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2] + c[3];
            out[0] = 1 - (v > 1 ? 1 : v);
        } else {
            out[0] = 0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2];
        }
    } else if (family == PS_CS_RGB) {
        for (int i = 0; i < 3; ++i) out[i] = rgb[i];
    } else {
        for (int i = 0; i < 3; ++i) out[i] = cmy[i];
        out[3] = k;
    }
}

int CurrentAs(PsState *ps, int32_t family) {
    if (int e = PsRoom(ps, uint32_t(family))) return e;
    double v[4];
    ColorAs(G(ps), family, v);
    for (int i = 0; i < family; ++i) ps->os[ps->osCount++] = PsMakeReal(float(v[i]));
    return PS_OK;
}
int OpCurrentgray(PsState *ps) { return CurrentAs(ps, PS_CS_GRAY); }
int OpCurrentrgbcolor(PsState *ps) { return CurrentAs(ps, PS_CS_RGB); }
int OpCurrentcmykcolor(PsState *ps) { return CurrentAs(ps, PS_CS_CMYK); }

int OpCurrenthsbcolor(PsState *ps) {
    if (int e = PsRoom(ps, 3)) return e;
    double v[4];
    ColorAs(G(ps), PS_CS_RGB, v);
    double mx = fmax(v[0], fmax(v[1], v[2])), mn = fmin(v[0], fmin(v[1], v[2]));
    double h = 0, s = mx > 0 ? (mx - mn) / mx : 0, d = mx - mn;
    if (d > 0) {
        if (mx == v[0]) h = (v[1] - v[2]) / d;
        else if (mx == v[1]) h = 2 + (v[2] - v[0]) / d;
        else h = 4 + (v[0] - v[1]) / d;
        h /= 6;
        if (h < 0) h += 1;
    }
    ps->os[ps->osCount++] = PsMakeReal(float(h));
    ps->os[ps->osCount++] = PsMakeReal(float(s));
    ps->os[ps->osCount++] = PsMakeReal(float(mx));
    return PS_OK;
}

int OpSetcolorspace(PsState *ps) {
    PS_NEED(1);
    PsSpace sp;
    if (int e = PsResolveSpace(ps, PsTop(ps, 0), &sp)) return e;
    PsGState *g = G(ps);
    g->space = PsTop(ps, 0);
    g->resolved = sp;
    InitialColor(g);
    PsPop(ps, 1);
    return PS_OK;
}

int OpCurrentcolorspace(PsState *ps) {
    if (int e = PsRoom(ps, 1)) return e;
    PsGState *g = G(ps);
    if (g->space.type == PT_ARRAY || g->space.type == PT_PACKED) return PsPush(ps, g->space);
    const char *name = g->resolved.family == PS_CS_RGB       ? "DeviceRGB"
                       : g->resolved.family == PS_CS_CMYK    ? "DeviceCMYK"
                       : g->resolved.family == PS_CS_PATTERN ? "Pattern"
                                                             : "DeviceGray";
    PsObject a, n;
    if (int e = PsNameObject(ps, name, false, &n)) return e; /* names are not collected */
    if (int e = PsNewArray(ps, 1, &a)) return e;
    PsArrayElems(a)[0] = n;
    return PsPush(ps, a);
}

/* pattern setcolor in a Pattern space, with the colour's components below
 * it when the pattern is uncoloured (PaintType 2) and the space has a base:
 * the components are kept, the pattern is not. */
int SetPatternColor(PsState *ps) {
    PsGState *g = G(ps);
    PS_NEED(1);
    const PsObject pattern = PsTop(ps, 0);
    if (pattern.type != PT_DICT) return PS_E_TYPECHECK;
    uint32_t n = g->resolved.components;
    PsObject key, type;
    if (int e = PsNameObject(ps, "PaintType", false, &key)) return e;
    int found = PsDictGet(ps, PsDictOf(pattern), key, &type);
    if (found < 0) return found;
    if (found && type.type == PT_INTEGER && type.u.integer == 1) n = 0;
    PS_NEED(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
        if (!PsIsNumber(PsTop(ps, n - i))) return PS_E_TYPECHECK;
        g->color[i] = Clamp01(PsNumber(PsTop(ps, n - i)));
    }
    PsPop(ps, n + 1);
    return PS_OK;
}

int OpSetcolor(PsState *ps) {
    PsGState *g = G(ps);
    if (g->resolved.family == PS_CS_PATTERN) return SetPatternColor(ps);
    uint32_t n = g->resolved.components;
    double v[4];
    if (int e = Numbers(ps, n, v)) return e;
    for (uint32_t i = 0; i < n; ++i) {
        if (g->resolved.family == PS_CS_INDEXED) {
            double idx = floor(v[i] + 0.5);
            g->color[i] = float(idx < 0 ? 0 : idx > g->resolved.hival ? g->resolved.hival : idx);
        } else {
            g->color[i] = Clamp01(v[i]);
        }
    }
    PsPop(ps, n);
    return PS_OK;
}

int OpCurrentcolor(PsState *ps) {
    PsGState *g = G(ps);
    uint32_t n = g->resolved.components;
    if (int e = PsRoom(ps, n)) return e;
    for (uint32_t i = 0; i < n; ++i) {
        ps->os[ps->osCount++] = g->resolved.family == PS_CS_INDEXED ? PsMakeInt(int32_t(g->color[i]))
                                                                    : PsMakeReal(g->color[i]);
    }
    return PS_OK;
}

/* pattern setpattern: setcolor, in a Pattern space over the current space
 * when the current space is not one already. */
int OpSetpattern(PsState *ps) {
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_DICT) return PS_E_TYPECHECK;
    PsGState *g = G(ps);
    if (g->resolved.family != PS_CS_PATTERN) {
        const char *device = g->resolved.family == PS_CS_RGB    ? "DeviceRGB"
                             : g->resolved.family == PS_CS_CMYK ? "DeviceCMYK"
                                                                : "DeviceGray";
        /* An Indexed space cannot be a pattern's base: [/Pattern] then. */
        const bool indexed = g->resolved.family == PS_CS_INDEXED;
        PsObject pattern, base = g->space, space;
        if (int e = PsNameObject(ps, "Pattern", false, &pattern)) return e; /* names are not collected */
        if (base.type == PT_NULL) {
            if (int e = PsNameObject(ps, device, false, &base)) return e;
        }
        if (int e = PsNewArray(ps, indexed ? 1 : 2, &space)) return e;
        PsArrayElems(space)[0] = pattern;
        if (!indexed) PsArrayElems(space)[1] = base;
        PsSpace sp;
        if (int e = PsResolveSpace(ps, space, &sp)) return e;
        g->space = space;
        g->resolved = sp;
        InitialColor(g);
    }
    return SetPatternColor(ps);
}

/* dict matrix makepattern -> pattern: a read-only copy of the dictionary;
 * its PaintProc is never run, as nothing is painted. */
int OpMakepattern(PsState *ps) {
    PS_NEED(2);
    if (PsTop(ps, 1).type != PT_DICT) return PS_E_TYPECHECK;
    double m[6];
    if (int e = PsGetMatrix(PsTop(ps, 0), m)) return e;
    const PsDict *src = PsDictOf(PsTop(ps, 1));
    PsObject d;
    if (int e = PsNewDict(ps, src->count + 1, &d)) return e;
    if (ps->tempCount >= sizeof ps->temps / sizeof ps->temps[0]) return PS_E_LIMITCHECK;
    ps->temps[ps->tempCount++] = d;
    int r = PS_OK;
    for (uint32_t i = 0; i < src->capacity && r == PS_OK; ++i) {
        if (src->slots[i].key.type != PT_NULL) r = PsDictPut(ps, PsDictOf(d), src->slots[i].key, src->slots[i].value);
    }
    ps->tempCount--;
    if (r) return r;
    PsDictOf(d)->access = PA_READONLY;
    PsTop(ps, 1) = d;
    PsPop(ps, 1);
    return PS_OK;
}

/* ---- paths, painting and the current point -------------------------------- */

int MoveTo(PsState *ps, bool relative, bool needPoint) {
    double v[2];
    if (int e = Numbers(ps, 2, v)) return e;
    PsGState *g = G(ps);
    if (relative && !g->hasPoint) return needPoint ? PS_E_UNDEFINED : PS_OK; /* nocurrentpoint */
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
int OpLineto(PsState *ps) {
    if (!G(ps)->hasPoint && ps->osCount >= 2) return PS_E_UNDEFINED; /* nocurrentpoint */
    return MoveTo(ps, false, false);
}
int OpRlineto(PsState *ps) { return MoveTo(ps, true, true); }

/* Takes n numbers and moves the current point to the last two. */
int CurveTo(PsState *ps, bool relative) {
    double v[6];
    if (int e = Numbers(ps, 6, v)) return e;
    if (!G(ps)->hasPoint) return PS_E_UNDEFINED;
    PsPop(ps, 4);
    return MoveTo(ps, relative, true);
}
int OpCurveto(PsState *ps) { return CurveTo(ps, false); }
int OpRcurveto(PsState *ps) { return CurveTo(ps, true); }

/* x y r a1 a2 arc: the current point goes to the arc's end. */
int OpArc(PsState *ps) {
    double v[5];
    if (int e = Numbers(ps, 5, v)) return e;
    double a = v[4] * kPi / 180.0;
    double x = v[0] + v[2] * cos(a), y = v[1] + v[2] * sin(a);
    PsPop(ps, 5);
    ps->os[ps->osCount++] = PsMakeReal(float(x));
    ps->os[ps->osCount++] = PsMakeReal(float(y));
    return MoveTo(ps, false, false);
}

/* x1 y1 x2 y2 r arct: the point goes to the tangent's end on the second
 * line, near enough for placing text; arcto leaves four numbers. */
int Arct(PsState *ps, bool results) {
    double v[5];
    if (int e = Numbers(ps, 5, v)) return e;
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

int OpNewpath(PsState *ps) {
    G(ps)->hasPoint = 0;
    return PS_OK;
}

int OpCurrentpoint(PsState *ps) {
    PsGState *g = G(ps);
    if (!g->hasPoint) return PS_E_UNDEFINED; /* nocurrentpoint */
    if (int e = PsRoom(ps, 2)) return e;
    double inv[6];
    if (!Invert(g->ctm, inv)) return PS_E_UNDEFINEDRESULT;
    double x = inv[0] * g->pointX + inv[2] * g->pointY + inv[4];
    double y = inv[1] * g->pointX + inv[3] * g->pointY + inv[5];
    ps->os[ps->osCount++] = PsMakeReal(float(x));
    ps->os[ps->osCount++] = PsMakeReal(float(y));
    return PS_OK;
}

/* Painting ends the path. */
int OpPaint(PsState *ps) {
    G(ps)->hasPoint = 0;
    return PS_OK;
}

int OpNothing(PsState *) { return PS_OK; }

/* x y w h rectfill, or an array or string of numbers; rectstroke may take
 * a matrix after either. */
int Rect(PsState *ps, bool matrix) {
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

int OpPathbbox(PsState *ps) {
    PsGState *g = G(ps);
    if (!g->hasPoint) return PS_E_UNDEFINED; /* nocurrentpoint */
    if (int e = PsRoom(ps, 4)) return e;
    if (int e = OpCurrentpoint(ps)) return e;
    ps->os[ps->osCount] = ps->os[ps->osCount - 2];
    ps->os[ps->osCount + 1] = ps->os[ps->osCount - 1];
    ps->osCount += 2;
    return PS_OK;
}

/* Operators that take operands of given kinds and do nothing: n: numbers,
 * a: any object, s: a string, d: a dictionary, p: a procedure or array,
 * b: a boolean, i: an integer. */
struct Signature {
    const char *name;
    const char *operands;
};
const Signature kIgnored[] = {
    {"setlinecap", "i"},  {"setlinejoin", "i"},   {"setmiterlimit", "n"},
    {"setdash", "pn"},      {"setflat", "n"},     {"setscreen", "nna"},   {"setcolorscreen", "nnannannanna"},
    {"settransfer", "p"},   {"setcolortransfer", "pppp"}, {"setblackgeneration", "p"},
    {"setundercolorremoval", "p"}, {"sethalftone", "d"}, {"setoverprint", "b"}, {"setstrokeadjust", "b"},
    {"setsmoothness", "n"}, {"setpagedevice", "d"}, {"setcharwidth", "nn"},
    {"setcachedevice", "nnnnnn"}, {"setcachedevice2", "nnnnnnnnnn"},
    {"show", "s"},          {"ashow", "nns"},     {"widthshow", "nnas"},  {"awidthshow", "nnannns"},
    {"kshow", "ps"},        {"xshow", "sa"},      {"yshow", "sa"},        {"xyshow", "sa"},
    {"glyphshow", "a"},     {"charpath", "sb"},   {"setfont", "d"},
    {"rectclip", "nnnn"},   {"ufill", "a"},       {"ueofill", "a"},       {"ustroke", "a"},
    {"sethalftonephase", "nn"},
};

int CheckSignature(PsState *ps, const char *sig) {
    uint32_t n = uint32_t(strlen(sig));
    PS_NEED(n);
    for (uint32_t i = 0; i < n; ++i) {
        const PsObject &o = PsTop(ps, n - 1 - i);
        bool ok;
        switch (sig[i]) {
        case 'n': ok = PsIsNumber(o); break;
        case 'i': ok = o.type == PT_INTEGER; break;
        case 's': ok = o.type == PT_STRING; break;
        case 'd': ok = o.type == PT_DICT; break;
        case 'p': ok = PsIsArray(o); break;
        case 'b': ok = o.type == PT_BOOLEAN; break;
        default: ok = true; break;
        }
        if (!ok) return PS_E_TYPECHECK;
    }
    PsPop(ps, n);
    return PS_OK;
}

/* One operator for all of kIgnored: it finds its signature by its name. */
int OpIgnored(PsState *ps) {
    const char *name = ps->current.u.op->name;
    for (const Signature &s : kIgnored) {
        if (strcmp(s.name, name) == 0) {
            if (strcmp(name, "setfont") == 0 && ps->osCount >= 1 && PsTop(ps, 0).type == PT_DICT) {
                G(ps)->font = PsTop(ps, 0);
            }
            return CheckSignature(ps, s.operands);
        }
    }
    return PS_OK;
}

/* ---- fonts: dictionaries with a name and a matrix, and nothing to draw -- */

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
    PutMatrix(m, fm);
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

int PushReal(PsState *ps, float v) { return PsPush(ps, PsMakeReal(v)); }
int OpCurrentlinewidth(PsState *ps) { return PushReal(ps, G(ps)->lineWidth); }
int OpCurrentflat(PsState *ps) { return PushReal(ps, G(ps)->flat); }
int OpCurrentmiterlimit(PsState *ps) { return PushReal(ps, G(ps)->miterLimit); }
int OpCurrentlinecap(PsState *ps) { return PsPush(ps, PsMakeInt(G(ps)->lineCap)); }
int OpCurrentlinejoin(PsState *ps) { return PsPush(ps, PsMakeInt(G(ps)->lineJoin)); }

/* The line width and its kin are kept, since prologs read them back. */
int OpSetlinewidth(PsState *ps) {
    PS_NEED(1);
    if (!PsIsNumber(PsTop(ps, 0))) return PS_E_TYPECHECK;
    G(ps)->lineWidth = float(PsNumber(PsTop(ps, 0)));
    PsPop(ps, 1);
    return PS_OK;
}

int OpEmptyProc(PsState *ps) {
    if (int e = PsRoom(ps, 1)) return e;
    PsObject a;
    if (int e = PsNewArray(ps, 0, &a)) return e;
    a.flags |= PF_EXEC;
    return PsPush(ps, a);
}

int OpCurrentscreen(PsState *ps) {
    if (int e = PsRoom(ps, 3)) return e;
    ps->os[ps->osCount++] = PsMakeReal(60);
    ps->os[ps->osCount++] = PsMakeReal(45);
    return OpEmptyProc(ps);
}

int OpCurrentcolortransfer(PsState *ps) {
    if (int e = PsRoom(ps, 4)) return e;
    for (int i = 0; i < 4; ++i) {
        if (int e = OpEmptyProc(ps)) return e;
    }
    return PS_OK;
}

/* A type 1 halftone of the screen currentscreen gives. */
int OpCurrenthalftone(PsState *ps) {
    if (int e = PsRoom(ps, 1)) return e;
    PsObject d;
    if (int e = PsNewDict(ps, 4, &d)) return e;
    if (int e = PsPush(ps, d)) return e; /* rooted */
    const struct {
        const char *key;
        PsObject value;
    } entries[] = {{"HalftoneType", PsMakeInt(1)}, {"Frequency", PsMakeReal(60)}, {"Angle", PsMakeReal(45)}};
    for (const auto &entry : entries) {
        PsObject key;
        if (int e = PsNameObject(ps, entry.key, false, &key)) return e;
        if (int e = PsDictPut(ps, PsDictOf(d), key, entry.value)) return e;
    }
    PsObject key, spot;
    if (int e = PsNameObject(ps, "SpotFunction", false, &key)) return e;
    if (int e = PsNewArray(ps, 0, &spot)) return e;
    spot.flags |= PF_EXEC;
    if (ps->tempCount >= sizeof ps->temps / sizeof ps->temps[0]) return PS_E_LIMITCHECK;
    ps->temps[ps->tempCount++] = spot;
    int r = PsDictPut(ps, PsDictOf(d), key, spot);
    ps->tempCount--;
    return r;
}

int OpCurrentpagedevice(PsState *ps) {
    if (int e = PsRoom(ps, 1)) return e;
    PsObject d;
    if (int e = PsNewDict(ps, 1, &d)) return e;
    return PsPush(ps, d);
}

} // namespace

void PsInitGState(PsGState *g) {
    memset(g, 0, sizeof *g);
    memcpy(g->ctm, kIdentity, sizeof kIdentity);
    SetDevice(g, PS_CS_GRAY);
    g->font = PsMakeNull();
    g->lineWidth = 1;
    g->miterLimit = 10;
    g->flat = 1;
}

int PsGetMatrix(const PsObject &o, double m[6]) {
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

/* A name, or an array whose first element names the family: the device
 * spaces and their calibrated kin, ICCBased by its N, and
 * [/Indexed base hival lookup], whose lookup is a string of (hival + 1)
 * entries of the base's components or a procedure. */
int PsResolveSpace(PsState *ps, const PsObject &space, PsSpace *out) {
    *out = PsSpace{};
    out->lookup = PsMakeNull();
    if (space.type != PT_NAME && !PsIsArray(space)) return PS_E_TYPECHECK;
    if (PsIsArray(space) && !PsCanRead(space)) return PS_E_INVALIDACCESS;
    if (PsIsArray(space) && space.length == 4 && NameIs(PsArrayElems(space)[0], "Indexed")) {
        const PsObject *e = PsArrayElems(space);
        int base = SimpleSpace(ps, e[1]);
        if (!base) return PS_E_RANGECHECK;
        if (e[2].type != PT_INTEGER) return PS_E_TYPECHECK;
        if (e[2].u.integer < 0 || e[2].u.integer > 255) return PS_E_RANGECHECK;
        const PsObject &lookup = e[3];
        if (lookup.type == PT_STRING) {
            if (!PsCanRead(lookup)) return PS_E_INVALIDACCESS;
            if (lookup.length < uint32_t(e[2].u.integer + 1) * uint32_t(base)) return PS_E_RANGECHECK;
        } else if (!(PsIsArray(lookup) && PsIsExec(lookup))) {
            return PS_E_TYPECHECK;
        }
        out->family = PS_CS_INDEXED;
        out->base = base;
        out->hival = e[2].u.integer;
        out->components = 1;
        out->lookup = lookup;
        return PS_OK;
    }
    /* A Pattern space, alone or over the space of an uncoloured pattern's
     * colour: nothing here paints with a pattern, but prologs set them. */
    const PsObject &head = PsIsArray(space) && space.length >= 1 ? PsArrayElems(space)[0] : space;
    if (NameIs(head, "Pattern")) {
        out->family = PS_CS_PATTERN;
        if (PsIsArray(space) && space.length >= 2) {
            out->base = SimpleSpace(ps, PsArrayElems(space)[1]);
            if (!out->base) return PS_E_RANGECHECK;
        }
        out->components = uint32_t(out->base);
        return PS_OK;
    }
    int family = SimpleSpace(ps, space);
    if (!family) {
        if (PsIsArray(space) && space.length >= 1 && PsArrayElems(space)[0].type != PT_NAME) {
            return PS_E_TYPECHECK;
        }
        return PS_E_UNDEFINED; /* a space this interpreter does not know */
    }
    out->family = family;
    out->components = uint32_t(family);
    return PS_OK;
}

const PsOperator psGraphicsOperators[] = {
    {"gsave", OpGsave},
    {"grestore", OpGrestore},
    {"grestoreall", OpGrestoreall},
    {"gstate", OpGstate},
    {"currentgstate", OpCurrentgstate},
    {"setgstate", OpSetgstate},
    {"initgraphics", OpInitgraphics},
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
    {"setgray", OpSetgray},
    {"setrgbcolor", OpSetrgbcolor},
    {"setcmykcolor", OpSetcmykcolor},
    {"sethsbcolor", OpSethsbcolor},
    {"currentgray", OpCurrentgray},
    {"currentrgbcolor", OpCurrentrgbcolor},
    {"currentcmykcolor", OpCurrentcmykcolor},
    {"currenthsbcolor", OpCurrenthsbcolor},
    {"setcolorspace", OpSetcolorspace},
    {"currentcolorspace", OpCurrentcolorspace},
    {"setcolor", OpSetcolor},
    {"currentcolor", OpCurrentcolor},
    {"setpattern", OpSetpattern},
    {"makepattern", OpMakepattern},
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
    {"rectfill", OpRectfill},
    {"rectstroke", OpRectstroke},
    {"showpage", OpNothing},
    {"copypage", OpNothing},
    {"erasepage", OpNothing},
    {"findfont", OpFindfont},
    {"scalefont", OpScalefont},
    {"makefont", OpScalefont},
    {"definefont", OpDefinefont},
    {"currentfont", OpCurrentfont},
    {"stringwidth", OpStringwidth},
    {"setlinewidth", OpSetlinewidth},
    {"currentlinewidth", OpCurrentlinewidth},
    {"currentlinecap", OpCurrentlinecap},
    {"currentlinejoin", OpCurrentlinejoin},
    {"currentmiterlimit", OpCurrentmiterlimit},
    {"currentflat", OpCurrentflat},
    {"currentscreen", OpCurrentscreen},
    {"currenttransfer", OpEmptyProc},
    {"currentblackgeneration", OpEmptyProc},
    {"currentundercolorremoval", OpEmptyProc},
    {"currentpagedevice", OpCurrentpagedevice},
    {"currentcolortransfer", OpCurrentcolortransfer},
    {"currenthalftone", OpCurrenthalftone},
    {"setlinecap", OpIgnored},
    {"setlinejoin", OpIgnored},
    {"setmiterlimit", OpIgnored},
    {"setdash", OpIgnored},
    {"setflat", OpIgnored},
    {"setscreen", OpIgnored},
    {"setcolorscreen", OpIgnored},
    {"settransfer", OpIgnored},
    {"setcolortransfer", OpIgnored},
    {"setblackgeneration", OpIgnored},
    {"setundercolorremoval", OpIgnored},
    {"sethalftone", OpIgnored},
    {"setoverprint", OpIgnored},
    {"setstrokeadjust", OpIgnored},
    {"setsmoothness", OpIgnored},
    {"setpagedevice", OpIgnored},
    {"setcharwidth", OpIgnored},
    {"setcachedevice", OpIgnored},
    {"setcachedevice2", OpIgnored},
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
    {"selectfont", OpSelectfont},
    {"rectclip", OpIgnored},
    {"ufill", OpIgnored},
    {"ueofill", OpIgnored},
    {"ustroke", OpIgnored},
    {"sethalftonephase", OpIgnored},
    {nullptr, nullptr},
};
