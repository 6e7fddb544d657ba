// op_device.cpp - the page and the device: showpage and its kin paint
// nothing, and the page device is a dictionary of the usual keys.
#include <string.h>

#include "graphics.h"

namespace {

int OpNothing(PsState *) { return PS_OK; }

// copypage ends a page too: the rasters after it are on the next.
int OpCopypage(PsState *ps)
{
    if (ps->pages < UINT32_MAX) ps->pages++;
    return PS_OK;
}

// showpage ends its page with initgraphics: the next page starts from the
// device's matrix, whatever the last one left (a page turned or flipped
// without gsave or save around it).
int OpShowpage(PsState *ps)
{
    PsInitGraphics(ps);
    return OpCopypage(ps);
}

int PutNumbers(PsState *ps, const PsObject &dict, const char *key, const double *v, uint32_t n)
{
    PsObject a;
    if (int e = PsNewArray(ps, n, &a)) return e;
    for (uint32_t i = 0; i < n; ++i) PsArrayElems(a)[i] = PsMakeReal(float(v[i]));
    return PsDictPutNamed(ps, dict, key, a);
}

// An executable array of the names in text, separated by spaces.
int PutProc(PsState *ps, const PsObject &dict, const char *key, const char *text)
{
    const char *words[4];
    uint32_t lengths[4], n = 0;
    for (const char *p = text; *p && n < 4;) {
        while (*p == ' ') ++p;
        const char *q = p;
        while (*q && *q != ' ') ++q;
        if (q > p) words[n] = p, lengths[n++] = uint32_t(q - p);
        p = q;
    }
    PsObject elems[4];
    for (uint32_t i = 0; i < n; ++i) {
        PsName *name = nullptr;
        // a digit is a small integer
        if (lengths[i] == 1 && words[i][0] >= '0' && words[i][0] <= '9') {
            elems[i] = PsMakeInt(words[i][0] - '0');
            continue;
        }
        if (int e = PsIntern(ps, words[i], lengths[i], &name)) return e;
        elems[i] = PsMakeName(name, true);
    }
    PsObject a;
    if (int e = PsNewArray(ps, n, &a)) return e;
    for (uint32_t i = 0; i < n; ++i) PsArrayElems(a)[i] = elems[i];
    a.flags |= PF_EXEC;
    return PsDictPutNamed(ps, dict, key, a);
}

// A new dictionary each time, as the page device of a device that paints
// at 72 pixels an inch in default user space. The page is the smallest
// from the origin that holds the document's %%BoundingBox (a page-sized
// box gives the page itself, an EPS file's box a page that holds its
// drawing where it stands, as the CTM is not moved to the box), or US
// Letter without one. Prologs read PageSize to scale their pages to it,
// and the others to decide what to set; nothing is printed.
int OpCurrentpagedevice(PsState *ps)
{
    if (int e = PsRoom(ps, 1)) return e;
    PsObject d, policies, empty;
    if (int e = PsNewDict(ps, 24, &d)) return e;
    if (int e = PsPush(ps, d)) return e; // rooted
    double size[2] = {612, 792};
    if (ps->havePageBox && ps->pageBox[2] > 0 && ps->pageBox[3] > 0) {
        size[0] = ps->pageBox[2];
        size[1] = ps->pageBox[3];
    }
    const double resolution[2] = {72, 72}, zeros[2] = {0, 0};
    if (int e = PutNumbers(ps, d, "PageSize", size, 2)) return e;
    if (int e = PutNumbers(ps, d, "HWResolution", resolution, 2)) return e;
    if (int e = PutNumbers(ps, d, "Margins", zeros, 2)) return e;
    if (int e = PutNumbers(ps, d, "PageOffset", zeros, 2)) return e;
    const struct {
        const char *key;
        PsObject value;
    } simple[] = {
        {"ImagingBBox", PsMakeNull()},     {"Orientation", PsMakeInt(0)},    {"NumCopies", PsMakeNull()},
        {"Duplex", PsMakeBool(false)},     {"Tumble", PsMakeBool(false)},    {"Collate", PsMakeBool(false)},
        {"ManualFeed", PsMakeBool(false)}, {"MediaType", PsMakeNull()},      {"MediaColor", PsMakeNull()},
        {"MediaWeight", PsMakeNull()},     {"MaxSeparations", PsMakeInt(1)}, {"PageCount", PsMakeInt(0)},
    };
    for (const auto &s : simple) {
        if (int e = PsDictPutNamed(ps, d, s.key, s.value)) return e;
    }
    PsObject model;
    if (int e = PsNameObject(ps, "DeviceRGB", false, &model)) return e;
    if (int e = PsDictPutNamed(ps, d, "ProcessColorModel", model)) return e;
    if (int e = PsNewDict(ps, 3, &policies)) return e;
    if (int e = PsDictPutNamed(ps, d, "Policies", policies)) return e; // rooted
    if (int e = PsDictPutNamed(ps, policies, "PolicyNotFound", PsMakeInt(1))) return e;
    if (int e = PsDictPutNamed(ps, policies, "PageSize", PsMakeInt(0))) return e;
    if (int e = PutProc(ps, policies, "PolicyReport", "pop")) return e;
    if (int e = PsNewDict(ps, 1, &empty)) return e;
    if (int e = PsDictPutNamed(ps, d, "InputAttributes", empty)) return e;
    if (int e = PsNewDict(ps, 1, &empty)) return e;
    if (int e = PsDictPutNamed(ps, d, "OutputAttributes", empty)) return e;
    if (int e = PutProc(ps, d, "BeginPage", "pop")) return e;
    if (int e = PutProc(ps, d, "EndPage", "exch pop 2 ne")) return e;
    return PutProc(ps, d, "Install", "");
}

const PsSignature kIgnored[] = {
    {"setpagedevice", "d"},
    {nullptr, nullptr},
};

int OpIgnored(PsState *ps) { return PsTakeOperands(ps, kIgnored); }

} // namespace

const PsOperator psDeviceOperators[] = {
    {"showpage", OpShowpage},     {"copypage", OpCopypage},
    {"erasepage", OpNothing},     {"currentpagedevice", OpCurrentpagedevice},
    {"setpagedevice", OpIgnored}, {nullptr, nullptr},
};
