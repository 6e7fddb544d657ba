// op_stack.cpp - operand stack operators.
#include <string.h>

#include "state.h"

namespace {

int OpPop(PsState *ps)
{
    PS_NEED(1);
    PsPop(ps, 1);
    return PS_OK;
}

int OpExch(PsState *ps)
{
    PS_NEED(2);
    PsObject t = PsTop(ps, 0);
    PsTop(ps, 0) = PsTop(ps, 1);
    PsTop(ps, 1) = t;
    return PS_OK;
}

int OpDup(PsState *ps)
{
    PS_NEED(1);
    return PsPush(ps, PsTop(ps, 0));
}

int OpIndex(PsState *ps)
{
    PS_NEED(1);
    const PsObject &n = PsTop(ps, 0);
    if (n.type != PT_INTEGER) return PS_E_TYPECHECK;
    if (n.u.integer < 0 || uint32_t(n.u.integer) >= ps->osCount - 1) return PS_E_RANGECHECK;
    PsTop(ps, 0) = PsTop(ps, uint32_t(n.u.integer) + 1);
    return PS_OK;
}

int OpRoll(PsState *ps)
{
    PS_NEED(2);
    const PsObject &n = PsTop(ps, 1), &j = PsTop(ps, 0);
    if (n.type != PT_INTEGER || j.type != PT_INTEGER) return PS_E_TYPECHECK;
    if (n.u.integer < 0) return PS_E_RANGECHECK;
    uint32_t count = uint32_t(n.u.integer);
    if (count > ps->osCount - 2) return PS_E_STACKUNDERFLOW;
    int32_t shift = j.u.integer;
    PsPop(ps, 2);
    if (count < 2) return PS_OK;
    uint32_t k = uint32_t(((int64_t(shift) % count) + count) % count);
    if (k == 0) return PS_OK;
    if (int e = PsChargeBytes(ps, uint64_t(count) * sizeof(PsObject))) return e;
    // Rotate the top count objects up by k: three reversals, in place.
    PsObject *base = ps->os + ps->osCount - count;
    auto reverse = [](PsObject *a, uint32_t m) {
        for (uint32_t i = 0; i < m / 2; ++i) {
            PsObject t = a[i];
            a[i] = a[m - 1 - i];
            a[m - 1 - i] = t;
        }
    };
    reverse(base, count);
    reverse(base, k);
    reverse(base + k, count - k);
    return PS_OK;
}

int OpClear(PsState *ps)
{
    ps->osCount = 0;
    return PS_OK;
}

int OpCount(PsState *ps) { return PsPush(ps, PsMakeInt(int32_t(ps->osCount))); }

int OpMark(PsState *ps) { return PsPush(ps, PsMakeMark()); }

// Objects above the topmost mark; -1 with no mark. The search is charged
// by the objects it passes.
int32_t ToMark(PsState *ps)
{
    int32_t n = -1;
    uint32_t i = ps->osCount;
    while (i-- > 0) {
        if (ps->os[i].type == PT_MARK) {
            n = int32_t(ps->osCount - 1 - i);
            break;
        }
    }
    PsChargeLater(ps, (ps->osCount - i) / 16);
    return n;
}

int OpCleartomark(PsState *ps)
{
    int32_t n = ToMark(ps);
    if (n < 0) return PS_E_UNMATCHEDMARK;
    PsPop(ps, uint32_t(n) + 1);
    return PS_OK;
}

int OpCounttomark(PsState *ps)
{
    int32_t n = ToMark(ps);
    if (n < 0) return PS_E_UNMATCHEDMARK;
    return PsPush(ps, PsMakeInt(n));
}

int OpNull(PsState *ps) { return PsPush(ps, PsMakeNull()); }

} // namespace

// n copy, for the copy operator (op_array.cpp) when its operand is an
// integer.
int PsCopyTop(PsState *ps)
{
    const PsObject &n = PsTop(ps, 0);
    if (n.u.integer < 0) return PS_E_RANGECHECK;
    uint32_t count = uint32_t(n.u.integer);
    if (count > ps->osCount - 1) return PS_E_STACKUNDERFLOW;
    if (int e = PsRoom(ps, count ? count - 1 : 0)) return e; // count more, the integer gone
    PsPop(ps, 1);
    memmove(ps->os + ps->osCount, ps->os + ps->osCount - count, count * sizeof(PsObject));
    ps->osCount += count;
    return PsChargeBytes(ps, uint64_t(count) * sizeof(PsObject));
}

int PsCountToMark(PsState *ps) { return ToMark(ps); }

const PsOperator psStackOperators[] = {
    {"pop", OpPop},
    {"exch", OpExch},
    {"dup", OpDup},
    {"index", OpIndex},
    {"roll", OpRoll},
    {"clear", OpClear},
    {"count", OpCount},
    {"mark", OpMark},
    {"cleartomark", OpCleartomark},
    {"counttomark", OpCounttomark},
    {"null", OpNull},
    {nullptr, nullptr},
};
