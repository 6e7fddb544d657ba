// op_type.cpp - types, attributes and conversions.
#include <math.h>
#include <string.h>

#include "scan.h"
#include "source.h"
#include "state.h"

namespace {

const char *TypeName(const PsObject &o)
{
    switch (o.type) {
    case PT_NULL: return "nulltype";
    case PT_INTEGER: return "integertype";
    case PT_REAL: return "realtype";
    case PT_BOOLEAN: return "booleantype";
    case PT_NAME: return "nametype";
    case PT_STRING: return "stringtype";
    case PT_ARRAY: return "arraytype";
    case PT_PACKED: return "packedarraytype";
    case PT_DICT: return "dicttype";
    case PT_OPERATOR: return "operatortype";
    case PT_MARK: return "marktype";
    case PT_FILE: return "filetype";
    case PT_SAVE: return "savetype";
    case PT_GSTATE: return "gstatetype";
    }
    return "nulltype";
}

int OpType(PsState *ps)
{
    PS_NEED(1);
    PsObject n;
    if (int e = PsNameObject(ps, TypeName(PsTop(ps, 0)), false, &n)) return e;
    PsTop(ps, 0) = n;
    return PS_OK;
}

int OpCvx(PsState *ps)
{
    PS_NEED(1);
    PsTop(ps, 0).flags |= PF_EXEC;
    return PS_OK;
}

int OpCvlit(PsState *ps)
{
    PS_NEED(1);
    PsTop(ps, 0).flags &= uint8_t(~PF_EXEC);
    return PS_OK;
}

int OpXcheck(PsState *ps)
{
    PS_NEED(1);
    PsTop(ps, 0) = PsMakeBool(PsIsExec(PsTop(ps, 0)));
    return PS_OK;
}

bool HasAccess(const PsObject &o)
{
    return o.type == PT_STRING || PsIsArray(o) || o.type == PT_DICT || o.type == PT_FILE;
}

int OpRcheck(PsState *ps)
{
    PS_NEED(1);
    if (!HasAccess(PsTop(ps, 0))) return PS_E_TYPECHECK;
    PsTop(ps, 0) = PsMakeBool(PsCanRead(PsTop(ps, 0)));
    return PS_OK;
}

int OpWcheck(PsState *ps)
{
    PS_NEED(1);
    if (!HasAccess(PsTop(ps, 0))) return PS_E_TYPECHECK;
    PsTop(ps, 0) = PsMakeBool(PsCanWrite(PsTop(ps, 0)));
    return PS_OK;
}

// Access only ever narrows. A dictionary's is in the dictionary itself.
int Restrict(PsState *ps, uint8_t access)
{
    PS_NEED(1);
    PsObject &o = PsTop(ps, 0);
    if (!HasAccess(o)) return PS_E_TYPECHECK;
    if (o.type == PT_DICT) {
        if (access == PA_EXECUTEONLY) return PS_E_TYPECHECK;
        PsDict *d = PsDictOf(o);
        if (d->access < access) {
            if (int e = PsVmWillChange(ps, o)) return e;
            d->access = access;
        }
        return PS_OK;
    }
    if (PsAccessOf(o) < access) PsSetAccess(o, access);
    return PS_OK;
}
int OpReadonly(PsState *ps) { return Restrict(ps, PA_READONLY); }
int OpExecuteonly(PsState *ps) { return Restrict(ps, PA_EXECUTEONLY); }
int OpNoaccess(PsState *ps) { return Restrict(ps, PA_NONE); }

int OpCvn(PsState *ps)
{
    PS_NEED(1);
    PsObject &s = PsTop(ps, 0);
    if (s.type != PT_STRING) return PS_E_TYPECHECK;
    if (!PsCanRead(s)) return PS_E_INVALIDACCESS;
    PsName *n = nullptr;
    if (int e = PsIntern(ps, reinterpret_cast<const char *>(PsStringBytes(s)), s.length, &n)) return e;
    s = PsMakeName(n, PsIsExec(s));
    return PS_OK;
}

// Writes length bytes of text into the string on top and replaces the two
// operands by the substring it fills.
int IntoString(PsState *ps, uint32_t below, const char *text, uint32_t length)
{
    PsObject s = PsTop(ps, 0);
    if (length > s.length) return PS_E_RANGECHECK;
    if (length) memmove(PsStringBytes(s), text, length);
    s.length = length;
    PsPop(ps, below);
    PsTop(ps, 0) = s;
    return PS_OK;
}

int WritableString(const PsObject &s)
{
    if (s.type != PT_STRING) return PS_E_TYPECHECK;
    return PsCanWrite(s) ? PS_OK : PS_E_INVALIDACCESS;
}

int OpCvs(PsState *ps)
{
    PS_NEED(2);
    if (int e = WritableString(PsTop(ps, 0))) return e;
    const PsObject &s = PsTop(ps, 0);
    // The text goes straight into the string: texts of strings and names
    // may be long, and a source string may overlap the target.
    uint32_t n = 0;
    if (int e = PsTextOf(PsTop(ps, 1), reinterpret_cast<char *>(PsStringBytes(s)), s.length, &n)) {
        return e;
    }
    PsObject r = s;
    r.length = n;
    PsPop(ps, 1);
    PsTop(ps, 0) = r;
    return PsChargeBytes(ps, n);
}

int OpCvrs(PsState *ps)
{
    PS_NEED(3);
    const PsObject &num = PsTop(ps, 2), &radix = PsTop(ps, 1);
    if (!PsIsNumber(num) || radix.type != PT_INTEGER) return PS_E_TYPECHECK;
    if (int e = WritableString(PsTop(ps, 0))) return e;
    if (radix.u.integer < 2 || radix.u.integer > 36) return PS_E_RANGECHECK;
    char text[40];
    uint32_t n = 0;
    if (radix.u.integer == 10) {
        if (int e = PsTextOf(num, text, sizeof text, &n)) return e;
    } else {
        double v = PsNumber(num);
        if (!(v >= -2147483648.0 && v < 2147483648.0)) return PS_E_RANGECHECK;
        // Other radixes show the 32-bit pattern, as radix numbers read.
        uint32_t u = uint32_t(int32_t(v));
        char rev[40];
        uint32_t k = 0;
        do {
            uint32_t d = u % uint32_t(radix.u.integer);
            rev[k++] = char(d < 10 ? '0' + d : 'A' + d - 10);
            u /= uint32_t(radix.u.integer);
        } while (u);
        while (k) text[n++] = rev[--k];
    }
    return IntoString(ps, 2, text, n);
}

// The number a string holds, as the scanner reads it.
int NumberOfString(PsState *ps, const PsObject &s, PsObject *out)
{
    if (!PsCanRead(s)) return PS_E_INVALIDACCESS;
    PsSource src;
    PsSourceInitMemory(&src, PsStringBytes(s), s.length);
    PsObject token;
    int r = PsScanToken(ps, &src, false, &token);
    if (r < 0) return r;
    if (r == 0 || !PsIsNumber(token)) return PS_E_TYPECHECK;
    *out = token;
    return PS_OK;
}

// The number cvi and cvr convert: the operand itself, or a string's number.
int NumberOperand(PsState *ps, PsObject *v)
{
    *v = PsTop(ps, 0);
    if (v->type == PT_STRING) return NumberOfString(ps, PsTop(ps, 0), v);
    return PsIsNumber(*v) ? PS_OK : PS_E_TYPECHECK;
}

int OpCvi(PsState *ps)
{
    PS_NEED(1);
    PsObject v;
    if (int e = NumberOperand(ps, &v)) return e;
    if (v.type == PT_REAL) {
        double t = trunc(double(v.u.real));
        if (!(t >= -2147483648.0 && t <= 2147483647.0)) return PS_E_RANGECHECK;
        v = PsMakeInt(int32_t(t));
    }
    PsTop(ps, 0) = v;
    return PS_OK;
}

int OpCvr(PsState *ps)
{
    PS_NEED(1);
    PsObject v;
    if (int e = NumberOperand(ps, &v)) return e;
    PsTop(ps, 0) = PsMakeReal(float(PsNumber(v)));
    return PS_OK;
}

} // namespace

const PsOperator psTypeOperators[] = {
    {"type", OpType},         {"cvx", OpCvx},       {"cvlit", OpCvlit},       {"xcheck", OpXcheck},
    {"rcheck", OpRcheck},     {"wcheck", OpWcheck}, {"readonly", OpReadonly}, {"executeonly", OpExecuteonly},
    {"noaccess", OpNoaccess}, {"cvn", OpCvn},       {"cvs", OpCvs},           {"cvrs", OpCvrs},
    {"cvi", OpCvi},           {"cvr", OpCvr},       {nullptr, nullptr},
};
