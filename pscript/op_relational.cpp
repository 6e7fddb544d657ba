// op_relational.cpp - relational, boolean and bitwise operators.
#include <string.h>

#include "state.h"

namespace {

int Replace2(PsState *ps, const PsObject &r)
{
    PsPop(ps, 1);
    PsTop(ps, 0) = r;
    return PS_OK;
}

int OpEq(PsState *ps)
{
    PS_NEED(2);
    const PsObject &a = PsTop(ps, 1), &b = PsTop(ps, 0);
    if ((a.type == PT_STRING && !PsCanRead(a)) || (b.type == PT_STRING && !PsCanRead(b))) {
        return PS_E_INVALIDACCESS;
    }
    if (a.type == PT_STRING && b.type == PT_STRING) {
        if (int e = PsChargeBytes(ps, a.length < b.length ? a.length : b.length)) return e;
    }
    return Replace2(ps, PsMakeBool(PsEqual(a, b)));
}

int OpNe(PsState *ps)
{
    if (int e = OpEq(ps)) return e;
    PsTop(ps, 0).u.boolean = !PsTop(ps, 0).u.boolean;
    return PS_OK;
}

// Numbers by value, strings byte by byte: -1, 0, 1.
int Compare(PsState *ps, int *order)
{
    PS_NEED(2);
    const PsObject &a = PsTop(ps, 1), &b = PsTop(ps, 0);
    if (PsIsNumber(a) && PsIsNumber(b)) {
        if (a.type == PT_INTEGER && b.type == PT_INTEGER) {
            *order = a.u.integer < b.u.integer ? -1 : a.u.integer > b.u.integer;
        } else {
            double x = PsNumber(a), y = PsNumber(b);
            *order = x < y ? -1 : x > y;
        }
        return PS_OK;
    }
    if (a.type == PT_STRING && b.type == PT_STRING) {
        if (!PsCanRead(a) || !PsCanRead(b)) return PS_E_INVALIDACCESS;
        uint32_t n = a.length < b.length ? a.length : b.length;
        int c = n ? memcmp(PsStringBytes(a), PsStringBytes(b), n) : 0;
        if (c == 0) c = a.length < b.length ? -1 : a.length > b.length;
        *order = c < 0 ? -1 : c > 0;
        return PsChargeBytes(ps, n);
    }
    return PS_E_TYPECHECK;
}

int Relation(PsState *ps, bool lt, bool eq, bool gt)
{
    int order;
    if (int e = Compare(ps, &order)) return e;
    return Replace2(ps, PsMakeBool(order < 0 ? lt : order == 0 ? eq : gt));
}
int OpGt(PsState *ps) { return Relation(ps, false, false, true); }
int OpGe(PsState *ps) { return Relation(ps, false, true, true); }
int OpLt(PsState *ps) { return Relation(ps, true, false, false); }
int OpLe(PsState *ps) { return Relation(ps, true, true, false); }

// and, or, xor: of two booleans or of two integers, bit by bit.
int Logical(PsState *ps, char op)
{
    PS_NEED(2);
    const PsObject &a = PsTop(ps, 1), &b = PsTop(ps, 0);
    if (a.type == PT_BOOLEAN && b.type == PT_BOOLEAN) {
        int x = a.u.boolean, y = b.u.boolean;
        return Replace2(ps, PsMakeBool(op == '&' ? (x && y) : op == '|' ? (x || y) : (x != y)));
    }
    if (a.type == PT_INTEGER && b.type == PT_INTEGER) {
        uint32_t x = uint32_t(a.u.integer), y = uint32_t(b.u.integer);
        uint32_t r = op == '&' ? x & y : op == '|' ? x | y : x ^ y;
        return Replace2(ps, PsMakeInt(int32_t(r)));
    }
    return PS_E_TYPECHECK;
}
int OpAnd(PsState *ps) { return Logical(ps, '&'); }
int OpOr(PsState *ps) { return Logical(ps, '|'); }
int OpXor(PsState *ps) { return Logical(ps, '^'); }

int OpNot(PsState *ps)
{
    PS_NEED(1);
    PsObject &a = PsTop(ps, 0);
    if (a.type == PT_BOOLEAN)
        a.u.boolean = !a.u.boolean;
    else if (a.type == PT_INTEGER)
        a.u.integer = int32_t(~uint32_t(a.u.integer));
    else
        return PS_E_TYPECHECK;
    return PS_OK;
}

// int shift bitshift: left for a positive shift, right (logical) for a
// negative one; bits shifted out are lost.
int OpBitshift(PsState *ps)
{
    PS_NEED(2);
    const PsObject &a = PsTop(ps, 1), &s = PsTop(ps, 0);
    if (a.type != PT_INTEGER || s.type != PT_INTEGER) return PS_E_TYPECHECK;
    uint32_t v = uint32_t(a.u.integer);
    int32_t k = s.u.integer;
    uint32_t r = k >= 32 || k <= -32 ? 0 : k >= 0 ? v << k : v >> -k;
    return Replace2(ps, PsMakeInt(int32_t(r)));
}

int OpTrue(PsState *ps) { return PsPush(ps, PsMakeBool(true)); }
int OpFalse(PsState *ps) { return PsPush(ps, PsMakeBool(false)); }

} // namespace

const PsOperator psRelationalOperators[] = {
    {"eq", OpEq},
    {"ne", OpNe},
    {"gt", OpGt},
    {"ge", OpGe},
    {"lt", OpLt},
    {"le", OpLe},
    {"and", OpAnd},
    {"or", OpOr},
    {"xor", OpXor},
    {"not", OpNot},
    {"bitshift", OpBitshift},
    {"true", OpTrue},
    {"false", OpFalse},
    {nullptr, nullptr},
};
