// op_environment.cpp - what prologs ask of the interpreter around them:
// save and restore, packing, the language level and product, memory
// status, and the output operators, which have no output to write to.
#include <string.h>

#include "state.h"

namespace {

// save and restore of local VM and the graphics state (vm.cpp).
int OpSave(PsState *ps) { return PsVmSave(ps); }
int OpRestore(PsState *ps) { return PsVmRestore(ps); }

int OpSetpacking(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_BOOLEAN) return PS_E_TYPECHECK;
    ps->packing = PsTop(ps, 0).u.boolean;
    PsPop(ps, 1);
    return PS_OK;
}

int OpCurrentpacking(PsState *ps) { return PsPush(ps, PsMakeBool(ps->packing != 0)); }

// setglobal's mode: the composite objects made in it are global, which
// restore leaves alone (vm.cpp).
int OpSetglobal(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_BOOLEAN) return PS_E_TYPECHECK;
    ps->global = PsTop(ps, 0).u.boolean;
    PsPop(ps, 1);
    return PS_OK;
}

int OpCurrentglobal(PsState *ps) { return PsPush(ps, PsMakeBool(ps->global != 0)); }

int OpGcheck(PsState *ps)
{
    PS_NEED(1);
    const PsObject &o = PsTop(ps, 0);
    const uint8_t t = o.type;
    bool composite =
        t == PT_STRING || t == PT_ARRAY || t == PT_PACKED || t == PT_DICT || t == PT_FILE || t == PT_GSTATE;
    PsTop(ps, 0) = PsMakeBool(!composite || o.u.block->global);
    return PS_OK;
}

int OpLanguagelevel(PsState *ps) { return PsPush(ps, PsMakeInt(3)); }

int ReadonlyString(PsState *ps, const char *text)
{
    if (int e = PsRoom(ps, 1)) return e;
    PsObject s;
    if (int e = PsNewStringFrom(ps, text, uint32_t(strlen(text)), &s)) return e;
    PsSetAccess(s, PA_READONLY);
    return PsPush(ps, s);
}

int OpProduct(PsState *ps) { return ReadonlyString(ps, "vxfilter bounded interpreter"); }
int OpVersion(PsState *ps) { return ReadonlyString(ps, "3010"); }
int OpRevision(PsState *ps) { return PsPush(ps, PsMakeInt(1)); }
int OpSerialnumber(PsState *ps) { return PsPush(ps, PsMakeInt(0)); }

// level used maximum: the save level, the bytes held, the budget.
int OpVmstatus(PsState *ps)
{
    if (int e = PsRoom(ps, 3)) return e;
    ps->os[ps->osCount++] = PsMakeInt(int32_t(ps->saveLevel));
    ps->os[ps->osCount++] = PsMakeInt(int32_t(ps->memInUse & 0x7FFFFFFF));
    ps->os[ps->osCount++] = PsMakeInt(int32_t(ps->memBudget & 0x7FFFFFFF));
    return PS_OK;
}

// = and == take any object, print a string: each consumes its operand.
int OpDiscard(PsState *ps)
{
    PS_NEED(1);
    PsPop(ps, 1);
    return PS_OK;
}

int OpPrint(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_STRING) return PS_E_TYPECHECK;
    PsPop(ps, 1);
    return PS_OK;
}

int OpNothing(PsState *) { return PS_OK; }

} // namespace

const PsOperator psEnvironmentOperators[] = {
    {"save", OpSave},
    {"restore", OpRestore},
    {"setpacking", OpSetpacking},
    {"currentpacking", OpCurrentpacking},
    {"setglobal", OpSetglobal},
    {"currentglobal", OpCurrentglobal},
    {"gcheck", OpGcheck},
    {"languagelevel", OpLanguagelevel},
    {"product", OpProduct},
    {"version", OpVersion},
    {"revision", OpRevision},
    {"serialnumber", OpSerialnumber},
    {"vmstatus", OpVmstatus},
    {"=", OpDiscard},
    {"==", OpDiscard},
    {"print", OpPrint},
    {"flush", OpNothing},
    {nullptr, nullptr},
};
