// op_color.cpp - the colour operators and colour spaces: the current colour
// is kept in the space it was set in, and read back in the others by the
// usual conversions; patterns are kept, never painted.
//
// The CIE-based spaces stand for the device space of as many components:
// CIEBasedA for DeviceGray, CIEBasedABC and CIEBasedDEF for DeviceRGB,
// CIEBasedDEFG for DeviceCMYK. A colour or an image's samples in one are
// delivered as the components themselves, as the image's Decode maps them
// (its default the space's RangeA, RangeABC, RangeDEF or RangeDEFG, and
// setcolor keeps a component within its range). Nothing of the space's
// transformation to CIE XYZ is applied: not its DecodeA, DecodeABC or
// DecodeLMN procedures, its matrices, nor the WhitePoint. Producers write
// these spaces to give calibrated device components (an sRGB space in
// CIEBasedABC form is RGB that way), which the components already are.
//
// A CIEBasedDEF or CIEBasedDEFG space is a lookup in front of a CIEBasedABC
// one: its Table maps the DEF(G) components to ABC. An image's samples go
// through it (op_image.cpp): each component as the image's Decode maps it,
// clipped to RangeDEF(G), through its DecodeDEF(G) procedure, clipped to
// RangeHIJ(K), then the table, interpolated between its entries, whose
// bytes 0 to 255 stand for RangeABC; the image is delivered as the ABC
// components of a CIEBasedABC image, RGB. The Table is checked when the
// space is set. A colour set in the space (setcolor) is kept and read back
// as its DEF(G) components, without the table; an Indexed space over one
// gives its lookup's components without it too.
#include <math.h>
#include <string.h>

#include "graphics.h"

namespace {

int NameIs(const PsObject &o, const char *text)
{
    if (o.type == PT_NAME)
        return o.u.name->length == strlen(text) && memcmp(o.u.name->text, text, o.u.name->length) == 0;
    return 0;
}

// A CIE-based space's family, by its name; 0 for others.
int CieFamily(const PsObject &name)
{
    if (NameIs(name, "CIEBasedA")) return PS_CS_GRAY;
    if (NameIs(name, "CIEBasedABC") || NameIs(name, "CIEBasedDEF")) return PS_CS_RGB;
    if (NameIs(name, "CIEBasedDEFG")) return PS_CS_CMYK;
    return 0;
}

// A device family by the name of a space that has no parameters, or the
// family an ICCBased space's N stands for, or a CIE-based space's (with its
// dictionary); 0 when it is none of those.
int DeviceFamily(PsState *ps, const PsObject &name, const PsObject *param)
{
    if (CieFamily(name)) return param && param->type == PT_DICT ? CieFamily(name) : 0;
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

// A space without an Indexed level: a name or [name param].
int SimpleSpace(PsState *ps, const PsObject &space)
{
    if (space.type == PT_NAME) return DeviceFamily(ps, space, nullptr);
    if (PsIsArray(space) && space.length >= 1 && PsCanRead(space)) {
        const PsObject *e = PsArrayElems(space);
        return DeviceFamily(ps, e[0], space.length >= 2 ? &e[1] : nullptr);
    }
    return 0;
}

// A CIE-based space [name dict]: its components' range into out, from
// the dictionary's RangeA, RangeABC, RangeDEF or RangeDEFG, [0 1 ...]
// where it has none.
int CieRange(PsState *ps, const PsObject &space, PsSpace *out)
{
    const PsObject *e = PsArrayElems(space);
    const char *key = NameIs(e[0], "CIEBasedA")     ? "RangeA"
                      : NameIs(e[0], "CIEBasedABC") ? "RangeABC"
                      : NameIs(e[0], "CIEBasedDEF") ? "RangeDEF"
                                                    : "RangeDEFG";
    const uint32_t n = 2 * out->components;
    for (uint32_t i = 0; i < n; ++i) out->range[i] = float(i & 1);
    out->ranged = 1;
    PsObject name, range;
    if (int e2 = PsNameObject(ps, key, false, &name)) return e2;
    int found = PsDictGet(ps, PsDictOf(e[1]), name, &range);
    if (found <= 0) return found;
    if (!PsIsArray(range)) return PS_E_TYPECHECK;
    if (!PsCanRead(range)) return PS_E_INVALIDACCESS;
    if (range.length < n) return PS_E_RANGECHECK;
    for (uint32_t i = 0; i < n; ++i) {
        const PsObject &v = PsArrayElems(range)[i];
        if (!PsIsNumber(v)) return PS_E_TYPECHECK;
        out->range[i] = float(PsNumber(v));
    }
    for (uint32_t i = 0; i < n; i += 2) {
        if (!(out->range[i] <= out->range[i + 1])) return PS_E_RANGECHECK;
    }
    return PS_OK;
}

// An array of n numbers at key in dict, each pair low to high, into out;
// out left as it is when the key is absent.
int CieNumbers(PsState *ps, const PsObject &dict, const char *key, uint32_t n, float *out)
{
    PsObject name, v;
    if (int e = PsNameObject(ps, key, false, &name)) return e;
    int found = PsDictGet(ps, PsDictOf(dict), name, &v);
    if (found <= 0) return found;
    if (!PsIsArray(v)) return PS_E_TYPECHECK;
    if (!PsCanRead(v)) return PS_E_INVALIDACCESS;
    if (v.length < n) return PS_E_RANGECHECK;
    float got[8];
    for (uint32_t i = 0; i < n; ++i) {
        const PsObject &e = PsArrayElems(v)[i];
        if (!PsIsNumber(e)) return PS_E_TYPECHECK;
        got[i] = float(PsNumber(e));
    }
    for (uint32_t i = 0; i < n; i += 2) {
        if (!(got[i] <= got[i + 1])) return PS_E_RANGECHECK;
    }
    memcpy(out, got, n * sizeof *out);
    return PS_OK;
}

// Whether o is an array of count elements (rangecheck when it is one of
// another length).
int CieArray(const PsObject &o, uint32_t count)
{
    if (!PsIsArray(o)) return PS_E_TYPECHECK;
    if (!PsCanRead(o)) return PS_E_INVALIDACCESS;
    return o.length == count ? PS_OK : PS_E_RANGECHECK;
}

// Whether o is a string of bytes bytes.
int CieString(const PsObject &o, uint64_t bytes)
{
    if (o.type != PT_STRING) return PS_E_TYPECHECK;
    if (!PsCanRead(o)) return PS_E_INVALIDACCESS;
    return o.length == bytes ? PS_OK : PS_E_RANGECHECK;
}

// Black in a device space; in a CIE-based one, each component's value
// nearest 0 within its range.
void InitialColor(PsGState *g)
{
    memset(g->color, 0, sizeof g->color);
    if (g->resolved.ranged) {
        for (uint32_t i = 0; i < g->resolved.components; ++i) {
            const float lo = g->resolved.range[2 * i], hi = g->resolved.range[2 * i + 1];
            g->color[i] = lo > 0 ? lo : hi < 0 ? hi : 0;
        }
    } else if (g->resolved.family == PS_CS_CMYK) {
        g->color[3] = 1;
    }
}

float Clamp01(double v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : float(v); }

// The operand form of setgray, setrgbcolor and setcmykcolor: the space
// changes to the device space with the colour.
int SetDeviceColor(PsState *ps, int32_t family)
{
    double v[4];
    if (int e = PsNumbers(ps, uint32_t(family), v)) return e;
    PsSetDeviceSpace(G(ps), family);
    for (int i = 0; i < family; ++i) G(ps)->color[i] = Clamp01(v[i]);
    PsPop(ps, uint32_t(family));
    return PS_OK;
}
int OpSetgray(PsState *ps) { return SetDeviceColor(ps, PS_CS_GRAY); }
int OpSetrgbcolor(PsState *ps) { return SetDeviceColor(ps, PS_CS_RGB); }
int OpSetcmykcolor(PsState *ps) { return SetDeviceColor(ps, PS_CS_CMYK); }

int OpSethsbcolor(PsState *ps)
{
    double v[3];
    if (int e = PsNumbers(ps, 3, v)) return e;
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
    PsSetDeviceSpace(G(ps), PS_CS_RGB);
    G(ps)->color[0] = Clamp01(r);
    G(ps)->color[1] = Clamp01(g);
    G(ps)->color[2] = Clamp01(bl);
    PsPop(ps, 3);
    return PS_OK;
}

// The current colour as gray, RGB or CMYK, by the usual conversions; an
// Indexed colour is given as black.
void ColorAs(const PsGState *g, int32_t family, double out[4])
{
    double rgb[3] = {0, 0, 0}, k = 1, cmy[3] = {0, 0, 0};
    const float *c = g->color;
    switch (g->resolved.family) {
    case PS_CS_GRAY:
        rgb[0] = rgb[1] = rgb[2] = c[0];
        k = 1 - c[0];
        break;
    case PS_CS_RGB: rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2]; break;
    case PS_CS_CMYK:
        for (int i = 0; i < 3; ++i) rgb[i] = 1 - (c[i] + c[3] > 1 ? 1 : c[i] + c[3]);
        cmy[0] = c[0], cmy[1] = c[1], cmy[2] = c[2], k = c[3];
        break;
    default: break;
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

int CurrentAs(PsState *ps, int32_t family)
{
    if (int e = PsRoom(ps, uint32_t(family))) return e;
    double v[4];
    ColorAs(G(ps), family, v);
    for (int i = 0; i < family; ++i) ps->os[ps->osCount++] = PsMakeReal(float(v[i]));
    return PS_OK;
}
int OpCurrentgray(PsState *ps) { return CurrentAs(ps, PS_CS_GRAY); }
int OpCurrentrgbcolor(PsState *ps) { return CurrentAs(ps, PS_CS_RGB); }
int OpCurrentcmykcolor(PsState *ps) { return CurrentAs(ps, PS_CS_CMYK); }

int OpCurrenthsbcolor(PsState *ps)
{
    if (int e = PsRoom(ps, 3)) return e;
    double v[4];
    ColorAs(G(ps), PS_CS_RGB, v);
    double mx = fmax(v[0], fmax(v[1], v[2])), mn = fmin(v[0], fmin(v[1], v[2]));
    double h = 0, s = mx > 0 ? (mx - mn) / mx : 0, d = mx - mn;
    if (d > 0) {
        if (mx == v[0])
            h = (v[1] - v[2]) / d;
        else if (mx == v[1])
            h = 2 + (v[2] - v[0]) / d;
        else
            h = 4 + (v[0] - v[1]) / d;
        h /= 6;
        if (h < 0) h += 1;
    }
    ps->os[ps->osCount++] = PsMakeReal(float(h));
    ps->os[ps->osCount++] = PsMakeReal(float(s));
    ps->os[ps->osCount++] = PsMakeReal(float(mx));
    return PS_OK;
}

int OpSetcolorspace(PsState *ps)
{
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

int OpCurrentcolorspace(PsState *ps)
{
    if (int e = PsRoom(ps, 1)) return e;
    PsGState *g = G(ps);
    if (g->space.type == PT_ARRAY || g->space.type == PT_PACKED) return PsPush(ps, g->space);
    const char *name = g->resolved.family == PS_CS_RGB       ? "DeviceRGB"
                       : g->resolved.family == PS_CS_CMYK    ? "DeviceCMYK"
                       : g->resolved.family == PS_CS_PATTERN ? "Pattern"
                                                             : "DeviceGray";
    PsObject a, n;
    if (int e = PsNameObject(ps, name, false, &n)) return e; // names are not collected
    if (int e = PsNewArray(ps, 1, &a)) return e;
    PsArrayElems(a)[0] = n;
    return PsPush(ps, a);
}

// pattern setcolor in a Pattern space, with the colour's components below
// it when the pattern is uncoloured (PaintType 2) and the space has a base:
// the components are kept, the pattern is not.
int SetPatternColor(PsState *ps)
{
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

int OpSetcolor(PsState *ps)
{
    PsGState *g = G(ps);
    if (g->resolved.family == PS_CS_PATTERN) return SetPatternColor(ps);
    uint32_t n = g->resolved.components;
    double v[4];
    if (int e = PsNumbers(ps, n, v)) return e;
    for (uint32_t i = 0; i < n; ++i) {
        if (g->resolved.family == PS_CS_INDEXED) {
            double idx = floor(v[i] + 0.5);
            g->color[i] = float(idx < 0 ? 0 : idx > g->resolved.hival ? g->resolved.hival : idx);
        } else if (g->resolved.ranged) {
            const double lo = g->resolved.range[2 * i], hi = g->resolved.range[2 * i + 1];
            g->color[i] = float(v[i] < lo ? lo : v[i] > hi ? hi : v[i]);
        } else {
            g->color[i] = Clamp01(v[i]);
        }
    }
    PsPop(ps, n);
    return PS_OK;
}

int OpCurrentcolor(PsState *ps)
{
    PsGState *g = G(ps);
    uint32_t n = g->resolved.components;
    if (int e = PsRoom(ps, n)) return e;
    for (uint32_t i = 0; i < n; ++i) {
        ps->os[ps->osCount++] =
            g->resolved.family == PS_CS_INDEXED ? PsMakeInt(int32_t(g->color[i])) : PsMakeReal(g->color[i]);
    }
    return PS_OK;
}

// pattern setpattern: setcolor, in a Pattern space over the current space
// when the current space is not one already.
int OpSetpattern(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_DICT) return PS_E_TYPECHECK;
    PsGState *g = G(ps);
    if (g->resolved.family != PS_CS_PATTERN) {
        const char *device = g->resolved.family == PS_CS_RGB    ? "DeviceRGB"
                             : g->resolved.family == PS_CS_CMYK ? "DeviceCMYK"
                                                                : "DeviceGray";
        // An Indexed space cannot be a pattern's base: [/Pattern] then.
        const bool indexed = g->resolved.family == PS_CS_INDEXED;
        PsObject pattern, base = g->space, space;
        if (int e = PsNameObject(ps, "Pattern", false, &pattern)) return e; // names are not collected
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

// dict matrix makepattern -> pattern: a read-only copy of the dictionary;
// its PaintProc is never run, as nothing is painted.
int OpMakepattern(PsState *ps)
{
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

} // namespace

void PsSetDeviceSpace(PsGState *g, int32_t family)
{
    g->space = PsMakeNull();
    g->resolved = PsSpace{};
    g->resolved.family = family;
    g->resolved.components = uint32_t(family);
    g->resolved.lookup = PsMakeNull();
}

// A name, or an array whose first element names the family: the device
// spaces and their calibrated kin, ICCBased by its N, and
// [/Indexed base hival lookup], whose lookup is a string of (hival + 1)
// entries of the base's components or a procedure.
int PsResolveSpace(PsState *ps, const PsObject &space, PsSpace *out)
{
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
    // A Pattern space, alone or over the space of an uncoloured pattern's
    // colour: nothing here paints with a pattern, but prologs set them.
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
        return PS_E_UNDEFINED; // a space this interpreter does not know
    }
    out->family = family;
    out->components = uint32_t(family);
    if (PsIsArray(space) && CieFamily(PsArrayElems(space)[0])) {
        if (int e = CieRange(ps, space, out)) return e;
        const PsObject &name = PsArrayElems(space)[0];
        if (NameIs(name, "CIEBasedDEF") || NameIs(name, "CIEBasedDEFG")) {
            if (int e = PsCieTableOf(ps, space, nullptr)) return e;
            out->cieTable = 1;
        }
    }
    return PS_OK;
}

// The Table is [NH NI NJ entries] or [NH NI NJ NK entries], each dimension
// at least 2, the entries of exactly the bytes it says; the walk over them
// is charged, an operation an element, as the file made them.
int PsCieTableOf(PsState *ps, const PsObject &space, PsCieTable *out)
{
    PsCieTable t{};
    t.decode = PsMakeNull();
    if (!PsIsArray(space) || space.length < 2 || PsArrayElems(space)[1].type != PT_DICT) return PS_E_TYPECHECK;
    const PsObject &dict = PsArrayElems(space)[1];
    const bool four = NameIs(PsArrayElems(space)[0], "CIEBasedDEFG");
    t.inputs = four ? 4 : 3;
    PsObject name, table;
    if (int e = PsNameObject(ps, "Table", false, &name)) return e;
    int found = PsDictGet(ps, PsDictOf(dict), name, &table);
    if (found < 0) return found;
    if (!found) return PS_E_RANGECHECK; // a required key
    if (int e = CieArray(table, t.inputs + 1)) return e;
    for (uint32_t i = 0; i < t.inputs; ++i) {
        const PsObject &n = PsArrayElems(table)[i];
        if (n.type != PT_INTEGER) return PS_E_TYPECHECK;
        if (n.u.integer < 2) return PS_E_RANGECHECK;
        t.size[i] = uint32_t(n.u.integer);
    }
    t.entries = PsArrayElems(table)[t.inputs];
    // The bytes of each string: 3 for each entry of the last two inputs.
    const uint64_t bytes = 3 * uint64_t(t.size[t.inputs - 2]) * t.size[t.inputs - 1];
    if (int e = CieArray(t.entries, t.size[0])) return e;
    if (int e = PsCharge(ps, t.size[0])) return e;
    for (uint32_t h = 0; h < t.size[0]; ++h) {
        const PsObject &plane = PsArrayElems(t.entries)[h];
        if (!four) {
            if (int e = CieString(plane, bytes)) return e;
            continue;
        }
        if (int e = CieArray(plane, t.size[1])) return e;
        if (int e = PsCharge(ps, t.size[1])) return e;
        for (uint32_t i = 0; i < t.size[1]; ++i) {
            if (int e = CieString(PsArrayElems(plane)[i], bytes)) return e;
        }
    }
    PsObject decode;
    if (int e = PsNameObject(ps, four ? "DecodeDEFG" : "DecodeDEF", false, &name)) return e;
    found = PsDictGet(ps, PsDictOf(dict), name, &decode);
    if (found < 0) return found;
    if (found) {
        if (int e = CieArray(decode, t.inputs)) return e;
        for (uint32_t i = 0; i < t.inputs; ++i) {
            const PsObject &proc = PsArrayElems(decode)[i];
            if (!(PsIsArray(proc) && PsIsExec(proc))) return PS_E_TYPECHECK;
        }
        t.decode = decode;
    }
    for (uint32_t i = 0; i < 2 * t.inputs; ++i) t.rangeHIJ[i] = float(i & 1);
    for (uint32_t i = 0; i < 6; ++i) t.rangeABC[i] = float(i & 1);
    if (int e = CieNumbers(ps, dict, four ? "RangeHIJK" : "RangeHIJ", 2 * t.inputs, t.rangeHIJ)) return e;
    if (int e = CieNumbers(ps, dict, "RangeABC", 6, t.rangeABC)) return e;
    if (out) *out = t;
    return PS_OK;
}

const PsOperator psColorOperators[] = {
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
    {nullptr, nullptr},
};
