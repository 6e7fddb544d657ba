// operators.cpp - systemdict, and the other dictionaries every program
// finds: globaldict, userdict, errordict, $error and statusdict.
#include "state.h"

namespace {

const PsOperator *const kGroups[] = {
    psControlOperators, psStackOperators,  psMathOperators,        psRelationalOperators, psTypeOperators,
    psDictOperators,    psArrayOperators,  psEnvironmentOperators, psFileOperators,       psGStateOperators,
    psMatrixOperators,  psColorOperators,  psPathOperators,        psFontOperators,       psDeviceOperators,
    psImageOperators,   psFilterOperators, psResourceOperators,    psEexecOperators,      psExtensionOperators,
};

int PutNamed(PsState *ps, const PsObject &dict, const char *name, const PsObject &value)
{
    PsObject key;
    if (int e = PsNameObject(ps, name, false, &key)) return e;
    return PsDictPut(ps, PsDictOf(dict), key, value);
}

int PutOperators(PsState *ps, const PsObject &dict, const PsOperator *table)
{
    for (const PsOperator *op = table; op->name; ++op) {
        PsObject o{};
        o.type = PT_OPERATOR;
        o.flags = PF_EXEC;
        o.u.op = op;
        if (int e = PutNamed(ps, dict, op->name, o)) return e;
    }
    return PS_OK;
}

} // namespace

int PsInstallOperators(PsState *ps)
{
    // What the interpreter makes is global, which restore leaves alone,
    // but for userdict and errordict, which are local (vm.cpp).
    ps->global = 1;
    // Each dictionary is a root as soon as it exists.
    if (int e = PsNewDict(ps, 400, &ps->systemdict)) return e;
    if (int e = PsNewDict(ps, 200, &ps->globaldict)) return e;
    if (int e = PsNewDict(ps, 200, &ps->userdict)) return e;
    if (int e = PsNewDict(ps, 40, &ps->errordict)) return e;
    if (int e = PsNewDict(ps, 20, &ps->dollarError)) return e;
    if (int e = PsNewDict(ps, 20, &ps->statusdict)) return e;
    for (const PsOperator *group : kGroups) {
        if (int e = PutOperators(ps, ps->systemdict, group)) return e;
    }
    if (int e = PutOperators(ps, ps->errordict, psErrorHandlers)) return e;
    struct {
        const char *name;
        const PsObject *dict;
    } known[] = {{"systemdict", &ps->systemdict}, {"globaldict", &ps->globaldict}, {"userdict", &ps->userdict},
                 {"errordict", &ps->errordict},   {"$error", &ps->dollarError},    {"statusdict", &ps->statusdict}};
    for (const auto &k : known) {
        if (int e = PutNamed(ps, ps->systemdict, k.name, *k.dict)) return e;
    }
    // $error's entries exist from the start, so that recording an error
    // never needs memory.
    if (int e = PutNamed(ps, ps->dollarError, "newerror", PsMakeBool(false))) return e;
    if (int e = PutNamed(ps, ps->dollarError, "errorname", PsMakeNull())) return e;
    if (int e = PutNamed(ps, ps->dollarError, "command", PsMakeNull())) return e;
    PsDictOf(ps->systemdict)->access = PA_READONLY;
    ps->ds[0] = ps->systemdict;
    ps->ds[1] = ps->globaldict;
    ps->ds[2] = ps->userdict;
    ps->dsCount = 3;
    ps->userdict.u.block->global = 0;
    ps->errordict.u.block->global = 0;
    ps->global = 0;
    return PS_OK;
}
