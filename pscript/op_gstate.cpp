// op_gstate.cpp - gsave and grestore, gstate objects, initgraphics, and the
// parameters of the graphics state that only stroking and the device use:
// the line width and its kin are kept, since prologs read them back; the
// halftone, the transfer functions and the rest are taken and dropped, and
// read back as the defaults.
#include <string.h>

#include "graphics.h"

int PsTakeOperands(PsState *ps, const PsSignature *table)
{
    const char *name = ps->current.u.op->name;
    for (const PsSignature *s = table; s->name; ++s) {
        if (strcmp(s->name, name) == 0) return PsCheckOperands(ps, s->operands);
    }
    return PS_OK;
}

int PsCheckOperands(PsState *ps, const char *sig)
{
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

void PsInitGState(PsGState *g)
{
    memset(g, 0, sizeof *g);
    memcpy(g->ctm, kIdentity, sizeof kIdentity);
    PsSetDeviceSpace(g, PS_CS_GRAY);
    g->font = PsMakeNull();
    g->lineWidth = 1;
    g->miterLimit = 10;
    g->flat = 1;
}

namespace {

// ---- gsave and grestore ------------------------------------------------

int OpGsave(PsState *ps)
{
    if (ps->gsCount > PS_MAX_GSAVE) return PS_E_LIMITCHECK;
    ps->gs[ps->gsCount] = ps->gs[ps->gsCount - 1];
    ps->gsCount++;
    return PS_OK;
}

// The state that save pushed stays on the stack: grestore and grestoreall
// take the current state from the one below it and leave it there.
int OpGrestore(PsState *ps)
{
    const uint32_t floor = PsVmGStateFloor(ps);
    if (ps->gsCount > floor)
        ps->gsCount--;
    else if (floor > 1)
        ps->gs[floor - 1] = ps->gs[floor - 2];
    return PS_OK;
}

// gstate objects: a copy of a graphics state, in a block of its own.
PsGState *GStateOf(const PsObject &o) { return reinterpret_cast<PsGState *>(o.u.block + 1); }

int OpGstate(PsState *ps)
{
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

// gstate currentgstate -> gstate: the current state copied into it.
int OpCurrentgstate(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_GSTATE) return PS_E_TYPECHECK;
    if (int e = PsVmWillChange(ps, PsTop(ps, 0))) return e;
    *GStateOf(PsTop(ps, 0)) = *G(ps);
    return PS_OK;
}

int OpSetgstate(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_GSTATE) return PS_E_TYPECHECK;
    *G(ps) = *GStateOf(PsTop(ps, 0));
    PsPop(ps, 1);
    return PS_OK;
}

int OpGrestoreall(PsState *ps)
{
    const uint32_t floor = PsVmGStateFloor(ps);
    ps->gsCount = floor;
    if (floor > 1) ps->gs[floor - 1] = ps->gs[floor - 2];
    return PS_OK;
}

} // namespace

// initgraphics: the device's matrix, no path, DeviceGray black and the
// line parameters' defaults; the font is not the graphics state's to reset.
void PsInitGraphics(PsState *ps)
{
    const PsObject font = G(ps)->font;
    PsInitGState(G(ps));
    G(ps)->font = font;
}

namespace {

int OpInitgraphics(PsState *ps)
{
    PsInitGraphics(ps);
    return PS_OK;
}

int PushReal(PsState *ps, float v) { return PsPush(ps, PsMakeReal(v)); }
int OpCurrentlinewidth(PsState *ps) { return PushReal(ps, G(ps)->lineWidth); }
int OpCurrentflat(PsState *ps) { return PushReal(ps, G(ps)->flat); }
int OpCurrentmiterlimit(PsState *ps) { return PushReal(ps, G(ps)->miterLimit); }
int OpCurrentlinecap(PsState *ps) { return PsPush(ps, PsMakeInt(G(ps)->lineCap)); }
int OpCurrentlinejoin(PsState *ps) { return PsPush(ps, PsMakeInt(G(ps)->lineJoin)); }

// The line width and its kin are kept, since prologs read them back.
int OpSetlinewidth(PsState *ps)
{
    PS_NEED(1);
    if (!PsIsNumber(PsTop(ps, 0))) return PS_E_TYPECHECK;
    G(ps)->lineWidth = float(PsNumber(PsTop(ps, 0)));
    PsPop(ps, 1);
    return PS_OK;
}

int OpEmptyProc(PsState *ps)
{
    if (int e = PsRoom(ps, 1)) return e;
    PsObject a;
    if (int e = PsNewArray(ps, 0, &a)) return e;
    a.flags |= PF_EXEC;
    return PsPush(ps, a);
}

int OpCurrentscreen(PsState *ps)
{
    if (int e = PsRoom(ps, 3)) return e;
    ps->os[ps->osCount++] = PsMakeReal(60);
    ps->os[ps->osCount++] = PsMakeReal(45);
    return OpEmptyProc(ps);
}

int OpCurrentcolortransfer(PsState *ps)
{
    if (int e = PsRoom(ps, 4)) return e;
    for (int i = 0; i < 4; ++i) {
        if (int e = OpEmptyProc(ps)) return e;
    }
    return PS_OK;
}

// A type 1 halftone of the screen currentscreen gives.
int OpCurrenthalftone(PsState *ps)
{
    if (int e = PsRoom(ps, 1)) return e;
    PsObject d;
    if (int e = PsNewDict(ps, 4, &d)) return e;
    if (int e = PsPush(ps, d)) return e; // rooted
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
    if (int e = PsPushTemp(ps, spot)) return e;
    int r = PsDictPut(ps, PsDictOf(d), key, spot);
    PsPopTemp(ps);
    return r;
}

const PsSignature kIgnored[] = {
    {"setlinecap", "i"},
    {"setlinejoin", "i"},
    {"setmiterlimit", "n"},
    {"setdash", "pn"},
    {"setflat", "n"},
    {"setscreen", "nna"},
    {"setcolorscreen", "nnannannanna"},
    {"settransfer", "p"},
    {"setcolortransfer", "pppp"},
    {"setblackgeneration", "p"},
    {"setundercolorremoval", "p"},
    {"sethalftone", "d"},
    {"setoverprint", "b"},
    {"setstrokeadjust", "b"},
    {"setsmoothness", "n"},
    {"sethalftonephase", "nn"},
    {nullptr, nullptr},
};

int OpIgnored(PsState *ps) { return PsTakeOperands(ps, kIgnored); }

} // namespace

const PsOperator psGStateOperators[] = {
    {"gsave", OpGsave},
    {"grestore", OpGrestore},
    {"grestoreall", OpGrestoreall},
    {"gstate", OpGstate},
    {"currentgstate", OpCurrentgstate},
    {"setgstate", OpSetgstate},
    {"initgraphics", OpInitgraphics},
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
    {"sethalftonephase", OpIgnored},
    {nullptr, nullptr},
};
