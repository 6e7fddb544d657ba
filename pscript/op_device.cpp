/*
 * op_device.cpp - the page and the device: showpage and its kin paint
 * nothing, and the page device is a dictionary of its own.
 */
#include "graphics.h"

namespace {

int OpNothing(PsState *) { return PS_OK; }

int OpCurrentpagedevice(PsState *ps) {
    if (int e = PsRoom(ps, 1)) return e;
    PsObject d;
    if (int e = PsNewDict(ps, 1, &d)) return e;
    return PsPush(ps, d);
}

const PsSignature kIgnored[] = {
    {"setpagedevice", "d"},
    {nullptr, nullptr},
};

int OpIgnored(PsState *ps) { return PsTakeOperands(ps, kIgnored); }

} // namespace

const PsOperator psDeviceOperators[] = {
    {"showpage", OpNothing},
    {"copypage", OpNothing},
    {"erasepage", OpNothing},
    {"currentpagedevice", OpCurrentpagedevice},
    {"setpagedevice", OpIgnored},
    {nullptr, nullptr},
};
