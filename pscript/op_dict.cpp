// op_dict.cpp - dictionaries and the dictionary stack.
#include "state.h"

namespace {

// The three permanent dictionaries at the stack's bottom.
constexpr uint32_t kPermanent = 3;

int NeedDict(const PsObject &d) { return d.type == PT_DICT ? PS_OK : PS_E_TYPECHECK; }

// key's value in the dictionary stack, top down: the index of its
// dictionary, or -1.
int32_t Find(PsState *ps, const PsObject &key, PsObject *value)
{
    if (key.type == PT_NAME) {
        for (uint32_t i = ps->dsCount; i-- > 0;) {
            if (PsDictGetName(ps, PsDictOf(ps->ds[i]), key.u.name, value)) return int32_t(i);
        }
        return -1;
    }
    for (uint32_t i = ps->dsCount; i-- > 0;) {
        if (PsDictGet(ps, PsDictOf(ps->ds[i]), key, value) == 1) return int32_t(i);
    }
    return -1;
}

int OpDict(PsState *ps)
{
    PS_NEED(1);
    const PsObject &n = PsTop(ps, 0);
    if (n.type != PT_INTEGER) return PS_E_TYPECHECK;
    if (n.u.integer < 0) return PS_E_RANGECHECK;
    PsObject d;
    if (int e = PsNewDict(ps, uint32_t(n.u.integer), &d)) return e;
    PsTop(ps, 0) = d;
    return PS_OK;
}

int OpBegin(PsState *ps)
{
    PS_NEED(1);
    if (int e = NeedDict(PsTop(ps, 0))) return e;
    if (ps->dsCount >= PS_MAX_DICT_STACK) return PS_E_DICTSTACKOVERFLOW;
    ps->ds[ps->dsCount++] = PsTop(ps, 0);
    PsPop(ps, 1);
    return PS_OK;
}

int OpEnd(PsState *ps)
{
    if (ps->dsCount <= kPermanent) return PS_E_DICTSTACKUNDERFLOW;
    ps->dsCount--;
    return PS_OK;
}

int Put(PsState *ps, const PsObject &dict, const PsObject &key, const PsObject &value)
{
    if (!PsCanWrite(dict)) return PS_E_INVALIDACCESS;
    return PsDictPut(ps, PsDictOf(dict), key, value);
}

int OpDef(PsState *ps)
{
    PS_NEED(2);
    if (int e = Put(ps, ps->ds[ps->dsCount - 1], PsTop(ps, 1), PsTop(ps, 0))) return e;
    PsPop(ps, 2);
    return PS_OK;
}

int OpLoad(PsState *ps)
{
    PS_NEED(1);
    PsObject value;
    if (PsTop(ps, 0).type == PT_NULL) return PS_E_TYPECHECK;
    if (Find(ps, PsTop(ps, 0), &value) < 0) return PS_E_UNDEFINED;
    PsTop(ps, 0) = value;
    return PS_OK;
}

int OpStore(PsState *ps)
{
    PS_NEED(2);
    PsObject value;
    if (PsTop(ps, 1).type == PT_NULL) return PS_E_TYPECHECK;
    int32_t i = Find(ps, PsTop(ps, 1), &value);
    const PsObject &dict = i >= 0 ? ps->ds[i] : ps->ds[ps->dsCount - 1];
    if (int e = Put(ps, dict, PsTop(ps, 1), PsTop(ps, 0))) return e;
    PsPop(ps, 2);
    return PS_OK;
}

int OpWhere(PsState *ps)
{
    PS_NEED(1);
    PsObject value;
    if (PsTop(ps, 0).type == PT_NULL) return PS_E_TYPECHECK;
    int32_t i = Find(ps, PsTop(ps, 0), &value);
    if (i < 0) {
        PsTop(ps, 0) = PsMakeBool(false);
        return PS_OK;
    }
    if (int e = PsPush(ps, PsMakeBool(true))) return e;
    PsTop(ps, 1) = ps->ds[i];
    return PS_OK;
}

int OpKnown(PsState *ps)
{
    PS_NEED(2);
    if (int e = NeedDict(PsTop(ps, 1))) return e;
    if (!PsCanRead(PsTop(ps, 1))) return PS_E_INVALIDACCESS;
    int r = PsDictGet(ps, PsDictOf(PsTop(ps, 1)), PsTop(ps, 0), nullptr);
    if (r < 0) return r;
    PsPop(ps, 1);
    PsTop(ps, 0) = PsMakeBool(r == 1);
    return PS_OK;
}

int OpUndef(PsState *ps)
{
    PS_NEED(2);
    if (int e = NeedDict(PsTop(ps, 1))) return e;
    if (!PsCanWrite(PsTop(ps, 1))) return PS_E_INVALIDACCESS;
    if (int e = PsDictUndef(ps, PsDictOf(PsTop(ps, 1)), PsTop(ps, 0))) return e;
    PsPop(ps, 2);
    return PS_OK;
}

int OpMaxlength(PsState *ps)
{
    PS_NEED(1);
    if (int e = NeedDict(PsTop(ps, 0))) return e;
    if (!PsCanRead(PsTop(ps, 0))) return PS_E_INVALIDACCESS;
    PsTop(ps, 0) = PsMakeInt(int32_t(PsDictOf(PsTop(ps, 0))->maxLength));
    return PS_OK;
}

int OpCurrentdict(PsState *ps) { return PsPush(ps, ps->ds[ps->dsCount - 1]); }
int OpCountdictstack(PsState *ps) { return PsPush(ps, PsMakeInt(int32_t(ps->dsCount))); }

int OpCleardictstack(PsState *ps)
{
    ps->dsCount = kPermanent;
    return PS_OK;
}

// << key value ... >>
int OpDictMark(PsState *ps) { return PsPush(ps, PsMakeMark()); }

int OpDictEnd(PsState *ps)
{
    int32_t n = PsCountToMark(ps);
    if (n < 0) return PS_E_UNMATCHEDMARK;
    if (n % 2) return PS_E_RANGECHECK;
    for (int32_t i = 0; i < n; i += 2) {
        if (PsTop(ps, uint32_t(i + 1)).type == PT_NULL) return PS_E_TYPECHECK;
    }
    PsObject d;
    if (int e = PsNewDict(ps, uint32_t(n / 2), &d)) return e;
    // The dictionary takes the mark's place, so the collector sees it.
    PsObject &slot = PsTop(ps, uint32_t(n));
    slot = d;
    for (int32_t i = n; i > 0; i -= 2) {
        if (int e = PsDictPut(ps, PsDictOf(d), PsTop(ps, uint32_t(i - 1)), PsTop(ps, uint32_t(i - 2)))) {
            slot = PsMakeMark();
            return e;
        }
    }
    PsPop(ps, uint32_t(n));
    return PS_OK;
}

// Replaces, in proc and the procedures within it, each executable name
// whose value is an operator by that operator. Procedures within are made
// read-only before they are bound, which is also what ends a cycle; the
// work is charged, which bounds a procedure that holds another many times.
int BindProcedure(PsState *ps, const PsObject &proc, uint32_t depth)
{
    if (depth > PS_MAX_BIND_DEPTH) return PS_OK;
    if (int e = PsCharge(ps, proc.length)) return e;
    PsObject *el = PsArrayElems(proc);
    for (uint32_t i = 0; i < proc.length; ++i) {
        PsObject &x = el[i];
        if (x.type == PT_NAME && PsIsExec(x)) {
            PsObject value;
            if (PsLookup(ps, x.u.name, &value, nullptr) && value.type == PT_OPERATOR) {
                if (int e = PsVmWillChange(ps, proc)) return e;
                x = value;
            }
        } else if (PsIsArray(x) && PsIsExec(x)) {
            // Packed procedures are read-only from the start and hold only
            // what existed before them, so they make no cycle of their own.
            bool packed = x.type == PT_PACKED;
            if (!packed && !PsCanWrite(x)) continue;
            if (!packed) {
                if (int e = PsVmWillChange(ps, proc)) return e;
                PsSetAccess(x, PA_READONLY);
            }
            if (int e = BindProcedure(ps, x, depth + 1)) return e;
        }
    }
    return PS_OK;
}

int OpBind(PsState *ps)
{
    PS_NEED(1);
    const PsObject &p = PsTop(ps, 0);
    if (!PsIsArray(p)) return PS_E_TYPECHECK;
    if (p.type == PT_ARRAY && !PsCanWrite(p)) return PS_OK;
    return BindProcedure(ps, p, 0);
}

} // namespace

const PsOperator psDictOperators[] = {
    {"dict", OpDict},
    {"begin", OpBegin},
    {"end", OpEnd},
    {"def", OpDef},
    {"load", OpLoad},
    {"store", OpStore},
    {"where", OpWhere},
    {"known", OpKnown},
    {"undef", OpUndef},
    {"maxlength", OpMaxlength},
    {"currentdict", OpCurrentdict},
    {"countdictstack", OpCountdictstack},
    {"cleardictstack", OpCleardictstack},
    {"<<", OpDictMark},
    {">>", OpDictEnd},
    {"bind", OpBind},
    {nullptr, nullptr},
};
