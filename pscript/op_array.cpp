// op_array.cpp - strings, arrays and the operators common to them and to
// dictionaries (get, put, length, copy).
#include <string.h>

#include "scan.h"
#include "source.h"
#include "state.h"

namespace {

bool IsSequence(const PsObject &o) { return o.type == PT_STRING || PsIsArray(o); }

int NeedLength(const PsObject &n, uint32_t *out)
{
    if (n.type != PT_INTEGER) return PS_E_TYPECHECK;
    if (n.u.integer < 0) return PS_E_RANGECHECK;
    *out = uint32_t(n.u.integer);
    return PS_OK;
}

int OpArray(PsState *ps)
{
    PS_NEED(1);
    uint32_t n;
    if (int e = NeedLength(PsTop(ps, 0), &n)) return e;
    PsObject a;
    if (int e = PsNewArray(ps, n, &a)) return e;
    PsTop(ps, 0) = a;
    return PS_OK;
}

int OpString(PsState *ps)
{
    PS_NEED(1);
    uint32_t n;
    if (int e = NeedLength(PsTop(ps, 0), &n)) return e;
    PsObject s;
    if (int e = PsNewString(ps, n, &s)) return e;
    PsTop(ps, 0) = s;
    return PS_OK;
}

int OpLength(PsState *ps)
{
    PS_NEED(1);
    const PsObject &o = PsTop(ps, 0);
    uint32_t n;
    if (o.type == PT_NAME) {
        n = o.u.name->length;
    } else if (IsSequence(o) || o.type == PT_DICT) {
        if (!PsCanRead(o)) return PS_E_INVALIDACCESS;
        n = o.type == PT_DICT ? PsDictOf(o)->count : o.length;
    } else {
        return PS_E_TYPECHECK;
    }
    PsTop(ps, 0) = PsMakeInt(int32_t(n));
    return PS_OK;
}

int Index(const PsObject &seq, const PsObject &i, uint32_t *out)
{
    if (i.type != PT_INTEGER) return PS_E_TYPECHECK;
    if (i.u.integer < 0 || uint32_t(i.u.integer) >= seq.length) return PS_E_RANGECHECK;
    *out = uint32_t(i.u.integer);
    return PS_OK;
}

int OpGet(PsState *ps)
{
    PS_NEED(2);
    const PsObject &c = PsTop(ps, 1), &k = PsTop(ps, 0);
    PsObject r;
    if (c.type == PT_DICT) {
        if (!PsCanRead(c)) return PS_E_INVALIDACCESS;
        int f = PsDictGet(ps, PsDictOf(c), k, &r);
        if (f < 0) return f;
        if (f == 0) return PS_E_UNDEFINED;
    } else if (IsSequence(c)) {
        if (!PsCanRead(c)) return PS_E_INVALIDACCESS;
        uint32_t i;
        if (int e = Index(c, k, &i)) return e;
        r = c.type == PT_STRING ? PsMakeInt(PsStringBytes(c)[i]) : PsArrayElems(c)[i];
    } else {
        return PS_E_TYPECHECK;
    }
    PsPop(ps, 1);
    PsTop(ps, 0) = r;
    return PS_OK;
}

int OpPut(PsState *ps)
{
    PS_NEED(3);
    const PsObject &c = PsTop(ps, 2), &k = PsTop(ps, 1), &v = PsTop(ps, 0);
    if (c.type == PT_DICT) {
        if (!PsCanWrite(c)) return PS_E_INVALIDACCESS;
        if (int e = PsDictPut(ps, PsDictOf(c), k, v)) return e;
    } else if (c.type == PT_ARRAY || c.type == PT_STRING) {
        if (!PsCanWrite(c)) return PS_E_INVALIDACCESS;
        uint32_t i;
        if (int e = Index(c, k, &i)) return e;
        if (c.type == PT_STRING) {
            if (v.type != PT_INTEGER) return PS_E_TYPECHECK;
            if (v.u.integer < 0 || v.u.integer > 255) return PS_E_RANGECHECK;
            PsStringBytes(c)[i] = uint8_t(v.u.integer);
        } else {
            if (int e = PsVmWillChange(ps, c)) return e;
            PsArrayElems(c)[i] = v;
        }
    } else if (c.type == PT_PACKED) {
        return PS_E_INVALIDACCESS;
    } else {
        return PS_E_TYPECHECK;
    }
    PsPop(ps, 3);
    return PS_OK;
}

int OpGetinterval(PsState *ps)
{
    PS_NEED(3);
    const PsObject &c = PsTop(ps, 2);
    if (!IsSequence(c)) return PS_E_TYPECHECK;
    if (PsTop(ps, 1).type != PT_INTEGER || PsTop(ps, 0).type != PT_INTEGER) return PS_E_TYPECHECK;
    if (!PsCanRead(c)) return PS_E_INVALIDACCESS;
    int64_t i = PsTop(ps, 1).u.integer, n = PsTop(ps, 0).u.integer;
    if (i < 0 || n < 0 || i + n > int64_t(c.length)) return PS_E_RANGECHECK;
    PsObject r = c; // the same storage, a narrower window
    r.offset += uint32_t(i);
    r.length = uint32_t(n);
    PsPop(ps, 2);
    PsTop(ps, 0) = r;
    return PS_OK;
}

int OpPutinterval(PsState *ps)
{
    PS_NEED(3);
    const PsObject &dst = PsTop(ps, 2), &src = PsTop(ps, 0);
    if (PsTop(ps, 1).type != PT_INTEGER) return PS_E_TYPECHECK;
    bool strings = dst.type == PT_STRING && src.type == PT_STRING;
    bool arrays = dst.type == PT_ARRAY && PsIsArray(src);
    if (!strings && !arrays) {
        return dst.type == PT_PACKED ? PS_E_INVALIDACCESS : PS_E_TYPECHECK;
    }
    if (!PsCanWrite(dst) || !PsCanRead(src)) return PS_E_INVALIDACCESS;
    int64_t i = PsTop(ps, 1).u.integer;
    if (i < 0 || i + int64_t(src.length) > int64_t(dst.length)) return PS_E_RANGECHECK;
    if (strings) {
        if (src.length) memmove(PsStringBytes(dst) + i, PsStringBytes(src), src.length);
        if (int e = PsChargeBytes(ps, src.length)) return e;
    } else {
        if (int e = PsVmWillChange(ps, dst)) return e;
        if (src.length) memmove(PsArrayElems(dst) + i, PsArrayElems(src), src.length * sizeof(PsObject));
        if (int e = PsChargeBytes(ps, uint64_t(src.length) * sizeof(PsObject))) return e;
    }
    PsPop(ps, 3);
    return PS_OK;
}

int OpCopy(PsState *ps)
{
    PS_NEED(1);
    const PsObject &top = PsTop(ps, 0);
    if (top.type == PT_INTEGER) return PsCopyTop(ps);
    PS_NEED(2);
    const PsObject &src = PsTop(ps, 1);
    if (top.type == PT_DICT && src.type == PT_DICT) {
        if (!PsCanRead(src) || !PsCanWrite(top)) return PS_E_INVALIDACCESS;
        PsDict *s = PsDictOf(src), *d = PsDictOf(top);
        if (int e = PsCharge(ps, s->capacity)) return e;
        for (uint32_t i = 0; i < s->capacity; ++i) {
            if (s->slots[i].key.type == PT_NULL) continue;
            PsDictEntry entry = s->slots[i]; // the slots may move as d grows
            if (int e = PsDictPut(ps, d, entry.key, entry.value)) return e;
        }
    } else {
        bool strings = top.type == PT_STRING && src.type == PT_STRING;
        bool arrays = top.type == PT_ARRAY && PsIsArray(src);
        if (!strings && !arrays) {
            return top.type == PT_PACKED ? PS_E_INVALIDACCESS : PS_E_TYPECHECK;
        }
        if (!PsCanRead(src) || !PsCanWrite(top)) return PS_E_INVALIDACCESS;
        if (src.length > top.length) return PS_E_RANGECHECK;
        uint32_t bytes = strings ? src.length : src.length * uint32_t(sizeof(PsObject));
        if (arrays) {
            if (int e = PsVmWillChange(ps, top)) return e;
        }
        if (bytes) {
            memmove(strings ? static_cast<void *>(PsStringBytes(top)) : PsArrayElems(top),
                    strings ? static_cast<const void *>(PsStringBytes(src)) : PsArrayElems(src), bytes);
        }
        if (int e = PsChargeBytes(ps, bytes)) return e;
    }
    PsObject r = top;
    if (r.type != PT_DICT) r.length = src.length;
    PsPop(ps, 1);
    PsTop(ps, 0) = r;
    return PS_OK;
}

int OpAload(PsState *ps)
{
    PS_NEED(1);
    PsObject a = PsTop(ps, 0);
    if (!PsIsArray(a)) return PS_E_TYPECHECK;
    if (!PsCanRead(a)) return PS_E_INVALIDACCESS;
    if (int e = PsRoom(ps, a.length)) return e;
    PsPop(ps, 1);
    if (a.length) memcpy(ps->os + ps->osCount, PsArrayElems(a), a.length * sizeof(PsObject));
    ps->osCount += a.length;
    ps->os[ps->osCount++] = a;
    return PsChargeBytes(ps, uint64_t(a.length) * sizeof(PsObject));
}

int OpAstore(PsState *ps)
{
    PS_NEED(1);
    PsObject a = PsTop(ps, 0);
    if (a.type != PT_ARRAY) return a.type == PT_PACKED ? PS_E_INVALIDACCESS : PS_E_TYPECHECK;
    if (!PsCanWrite(a)) return PS_E_INVALIDACCESS;
    PS_NEED(a.length + 1);
    if (int e = PsVmWillChange(ps, a)) return e;
    PsPop(ps, 1);
    ps->osCount -= a.length;
    if (a.length) memcpy(PsArrayElems(a), ps->os + ps->osCount, a.length * sizeof(PsObject));
    ps->os[ps->osCount++] = a;
    return PsChargeBytes(ps, uint64_t(a.length) * sizeof(PsObject));
}

// The objects down to the mark, in a new array of the given type.
int Gather(PsState *ps, uint32_t n, uint8_t type)
{
    PsObject a;
    if (int e = PsNewArray(ps, n, &a)) return e;
    if (n) memcpy(PsArrayElems(a), ps->os + ps->osCount - n, n * sizeof(PsObject));
    a.type = type;
    if (type == PT_PACKED) PsSetAccess(a, PA_READONLY);
    PsPop(ps, n);
    PsTop(ps, 0) = a;
    return PS_OK;
}

int OpArrayMark(PsState *ps) { return PsPush(ps, PsMakeMark()); }

int OpArrayEnd(PsState *ps)
{
    int32_t n = PsCountToMark(ps);
    if (n < 0) return PS_E_UNMATCHEDMARK;
    return Gather(ps, uint32_t(n), PT_ARRAY);
}

int OpPackedarray(PsState *ps)
{
    PS_NEED(1);
    uint32_t n;
    if (int e = NeedLength(PsTop(ps, 0), &n)) return e;
    if (n > ps->osCount - 1) return PS_E_STACKUNDERFLOW;
    // The elements stay on the stack, where the collector sees them, until
    // the array holds them; then it takes the first one's place.
    PsObject a;
    if (int e = PsNewArray(ps, n, &a)) return e;
    PsObject *first = ps->os + ps->osCount - 1 - n;
    if (n) memcpy(PsArrayElems(a), first, n * sizeof(PsObject));
    a.type = PT_PACKED;
    PsSetAccess(a, PA_READONLY);
    PsPop(ps, n);
    PsTop(ps, 0) = a;
    return PS_OK;
}

int TwoStrings(PsState *ps)
{
    PS_NEED(2);
    const PsObject &s = PsTop(ps, 1), &k = PsTop(ps, 0);
    if (s.type != PT_STRING || k.type != PT_STRING) return PS_E_TYPECHECK;
    if (!PsCanRead(s) || !PsCanRead(k)) return PS_E_INVALIDACCESS;
    return PS_OK;
}

PsObject Slice(const PsObject &s, uint32_t at, uint32_t n)
{
    PsObject r = s;
    r.offset += at;
    r.length = n;
    return r;
}

// string seek search: post match pre true, or string false. The bytes
// compared are charged as the search goes, so that a search of a long
// string for a long, nearly matching one stops when the budget does.
int OpSearch(PsState *ps)
{
    if (int e = TwoStrings(ps)) return e;
    PsObject s = PsTop(ps, 1), k = PsTop(ps, 0);
    const uint8_t *b = PsStringBytes(s), *kb = PsStringBytes(k);
    uint64_t compared = 0;
    for (uint32_t i = 0; k.length <= s.length && i + k.length <= s.length; ++i) {
        compared += 1;
        if (k.length) {
            if (b[i] != kb[0]) continue;
            compared += k.length;
            if (compared >= 65536) {
                if (int e = PsChargeBytes(ps, compared)) return e;
                compared = 0;
            }
            if (memcmp(b + i, kb, k.length) != 0) continue;
        }
        if (int e = PsRoom(ps, 2)) return e;
        PsPop(ps, 2);
        ps->os[ps->osCount++] = Slice(s, i + k.length, s.length - i - k.length);
        ps->os[ps->osCount++] = Slice(s, i, k.length);
        ps->os[ps->osCount++] = Slice(s, 0, i);
        ps->os[ps->osCount++] = PsMakeBool(true);
        return PsChargeBytes(ps, compared);
    }
    if (int e = PsChargeBytes(ps, compared)) return e;
    PsPop(ps, 1);
    PsTop(ps, 0) = s;
    return PsPush(ps, PsMakeBool(false));
}

// string seek anchorsearch: post match true, or string false.
int OpAnchorsearch(PsState *ps)
{
    if (int e = TwoStrings(ps)) return e;
    PsObject s = PsTop(ps, 1), k = PsTop(ps, 0);
    if (k.length <= s.length && (k.length == 0 || memcmp(PsStringBytes(s), PsStringBytes(k), k.length) == 0)) {
        if (int e = PsRoom(ps, 1)) return e;
        PsPop(ps, 2);
        ps->os[ps->osCount++] = Slice(s, k.length, s.length - k.length);
        ps->os[ps->osCount++] = Slice(s, 0, k.length);
        ps->os[ps->osCount++] = PsMakeBool(true);
        return PsChargeBytes(ps, k.length);
    }
    PsPop(ps, 1);
    PsTop(ps, 0) = s;
    return PsPush(ps, PsMakeBool(false));
}

// string token: post any true, or false; file token: any true, or false.
int OpToken(PsState *ps)
{
    PS_NEED(1);
    PsObject src = PsTop(ps, 0);
    if (src.type == PT_FILE) {
        if (!PsCanRead(src)) return PS_E_INVALIDACCESS;
        PsFile *f = PsFileOf(src);
        PsObject t;
        int r = f->source ? PsScanToken(ps, f->source, false, &t) : 0;
        if (r < 0) return r;
        if (r == 0) {
            PsTop(ps, 0) = PsMakeBool(false);
            return PS_OK;
        }
        PsTop(ps, 0) = t;
        return PsPush(ps, PsMakeBool(true));
    }
    if (src.type != PT_STRING) return PS_E_TYPECHECK;
    if (!PsCanRead(src)) return PS_E_INVALIDACCESS;
    PsSource in;
    PsSourceInitMemory(&in, PsStringBytes(src), src.length);
    PsObject t;
    int r = PsScanToken(ps, &in, false, &t);
    if (r < 0) return r;
    if (r == 0) {
        PsTop(ps, 0) = PsMakeBool(false);
        return PS_OK;
    }
    if (int e = PsRoom(ps, 2)) return e;
    uint32_t used = uint32_t(PsSourcePosition(&in));
    // The string stays on the stack while the token was made (the
    // collector keeps it); now its rest takes its place.
    PsTop(ps, 0) = Slice(src, used, src.length - used);
    ps->os[ps->osCount++] = t;
    ps->os[ps->osCount++] = PsMakeBool(true);
    return PS_OK;
}

} // namespace

const PsOperator psArrayOperators[] = {
    {"array", OpArray},
    {"string", OpString},
    {"length", OpLength},
    {"get", OpGet},
    {"put", OpPut},
    {"getinterval", OpGetinterval},
    {"putinterval", OpPutinterval},
    {"copy", OpCopy},
    {"aload", OpAload},
    {"astore", OpAstore},
    {"[", OpArrayMark},
    {"]", OpArrayEnd},
    {"packedarray", OpPackedarray},
    {"search", OpSearch},
    {"anchorsearch", OpAnchorsearch},
    {"token", OpToken},
    {nullptr, nullptr},
};
