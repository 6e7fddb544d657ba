// op_math.cpp - arithmetic. Integers are 32-bit and turn real where a
// result leaves that range; reals are single precision, and a result
// beyond their range is an undefinedresult.
#include <float.h>
#include <math.h>

#include "state.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int Real(double v, PsObject *out)
{
    if (!(fabs(v) <= double(FLT_MAX))) return PS_E_UNDEFINEDRESULT;
    *out = PsMakeReal(float(v));
    return PS_OK;
}

// An integer result if it fits, else the real of it.
PsObject Widen(int64_t v)
{
    if (v >= INT32_MIN && v <= INT32_MAX) return PsMakeInt(int32_t(v));
    return PsMakeReal(float(v));
}

int TwoNumbers(PsState *ps)
{
    PS_NEED(2);
    if (!PsIsNumber(PsTop(ps, 0)) || !PsIsNumber(PsTop(ps, 1))) return PS_E_TYPECHECK;
    return PS_OK;
}

// Replaces the two operands by r.
int Result2(PsState *ps, const PsObject &r)
{
    PsPop(ps, 1);
    PsTop(ps, 0) = r;
    return PS_OK;
}

// add, sub, mul: the result is written over the first operand's value,
// field by field (the hottest operators: a whole new object would be
// built in memory and copied).
int Binary(PsState *ps, char op)
{
    if (int e = TwoNumbers(ps)) return e;
    PsObject &a = PsTop(ps, 1);
    const PsObject &b = PsTop(ps, 0);
    if (a.type == PT_INTEGER && b.type == PT_INTEGER) {
        int64_t x = a.u.integer, y = b.u.integer;
        int64_t v = op == '+' ? x + y : op == '-' ? x - y : x * y;
        a.flags = 0;
        if (v >= INT32_MIN && v <= INT32_MAX) {
            a.u.integer = int32_t(v);
        } else {
            a.type = PT_REAL;
            a.u.real = float(v);
        }
    } else {
        double x = PsNumber(a), y = PsNumber(b);
        double v = op == '+' ? x + y : op == '-' ? x - y : x * y;
        if (!(fabs(v) <= double(FLT_MAX))) return PS_E_UNDEFINEDRESULT;
        a.type = PT_REAL;
        a.flags = 0;
        a.u.real = float(v);
    }
    PsPop(ps, 1);
    return PS_OK;
}

int OpAdd(PsState *ps) { return Binary(ps, '+'); }
int OpSub(PsState *ps) { return Binary(ps, '-'); }
int OpMul(PsState *ps) { return Binary(ps, '*'); }

int OpDiv(PsState *ps)
{
    if (int e = TwoNumbers(ps)) return e;
    double y = PsNumber(PsTop(ps, 0));
    if (y == 0) return PS_E_UNDEFINEDRESULT;
    PsObject r;
    if (int e = Real(PsNumber(PsTop(ps, 1)) / y, &r)) return e;
    return Result2(ps, r);
}

int TwoIntegers(PsState *ps)
{
    PS_NEED(2);
    if (PsTop(ps, 0).type != PT_INTEGER || PsTop(ps, 1).type != PT_INTEGER) return PS_E_TYPECHECK;
    if (PsTop(ps, 0).u.integer == 0) return PS_E_UNDEFINEDRESULT;
    return PS_OK;
}

int OpIdiv(PsState *ps)
{
    if (int e = TwoIntegers(ps)) return e;
    int64_t q = int64_t(PsTop(ps, 1).u.integer) / PsTop(ps, 0).u.integer;
    if (q > INT32_MAX) return PS_E_UNDEFINEDRESULT; // the one quotient that does not fit
    return Result2(ps, PsMakeInt(int32_t(q)));
}

int OpMod(PsState *ps)
{
    if (int e = TwoIntegers(ps)) return e;
    int64_t m = int64_t(PsTop(ps, 1).u.integer) % PsTop(ps, 0).u.integer;
    return Result2(ps, PsMakeInt(int32_t(m)));
}

int OneNumber(PsState *ps)
{
    PS_NEED(1);
    return PsIsNumber(PsTop(ps, 0)) ? PS_OK : PS_E_TYPECHECK;
}

int OpNeg(PsState *ps)
{
    if (int e = OneNumber(ps)) return e;
    PsObject &a = PsTop(ps, 0);
    if (a.type == PT_INTEGER)
        a = Widen(-int64_t(a.u.integer));
    else
        a.u.real = -a.u.real;
    return PS_OK;
}

int OpAbs(PsState *ps)
{
    if (int e = OneNumber(ps)) return e;
    PsObject &a = PsTop(ps, 0);
    if (a.type == PT_INTEGER)
        a = Widen(a.u.integer < 0 ? -int64_t(a.u.integer) : a.u.integer);
    else
        a.u.real = fabsf(a.u.real);
    return PS_OK;
}

// ceiling, floor, round, truncate: integers stay as they are.
int Rounding(PsState *ps, double (*f)(double))
{
    if (int e = OneNumber(ps)) return e;
    PsObject &a = PsTop(ps, 0);
    if (a.type == PT_REAL) a.u.real = float(f(double(a.u.real)));
    return PS_OK;
}
double RoundHalfUp(double v) { return floor(v + 0.5); }
int OpCeiling(PsState *ps) { return Rounding(ps, ceil); }
int OpFloor(PsState *ps) { return Rounding(ps, floor); }
int OpRound(PsState *ps) { return Rounding(ps, RoundHalfUp); }
int OpTruncate(PsState *ps) { return Rounding(ps, trunc); }

int OpSqrt(PsState *ps)
{
    if (int e = OneNumber(ps)) return e;
    double v = PsNumber(PsTop(ps, 0));
    if (v < 0) return PS_E_RANGECHECK;
    return Real(sqrt(v), &PsTop(ps, 0));
}

int OpAtan(PsState *ps)
{
    if (int e = TwoNumbers(ps)) return e;
    double num = PsNumber(PsTop(ps, 1)), den = PsNumber(PsTop(ps, 0));
    if (num == 0 && den == 0) return PS_E_UNDEFINEDRESULT;
    double deg = atan2(num, den) * 180.0 / kPi;
    if (deg < 0) deg += 360.0;
    PsObject r;
    if (int e = Real(deg, &r)) return e;
    return Result2(ps, r);
}

// cos and sin in degrees, exact at multiples of 90.
int Trig(PsState *ps, bool sine)
{
    if (int e = OneNumber(ps)) return e;
    double deg = fmod(PsNumber(PsTop(ps, 0)), 360.0);
    if (deg < 0) deg += 360.0;
    double v;
    if (deg == 0)
        v = sine ? 0 : 1;
    else if (deg == 90)
        v = sine ? 1 : 0;
    else if (deg == 180)
        v = sine ? 0 : -1;
    else if (deg == 270)
        v = sine ? -1 : 0;
    else
        v = sine ? sin(deg * kPi / 180.0) : cos(deg * kPi / 180.0);
    return Real(v, &PsTop(ps, 0));
}
int OpCos(PsState *ps) { return Trig(ps, false); }
int OpSin(PsState *ps) { return Trig(ps, true); }

int OpExp(PsState *ps)
{
    if (int e = TwoNumbers(ps)) return e;
    double base = PsNumber(PsTop(ps, 1)), exponent = PsNumber(PsTop(ps, 0));
    if (base < 0 && exponent != floor(exponent)) return PS_E_UNDEFINEDRESULT;
    if (base == 0 && exponent < 0) return PS_E_UNDEFINEDRESULT;
    PsObject r;
    if (int e = Real(pow(base, exponent), &r)) return e;
    return Result2(ps, r);
}

int Logarithm(PsState *ps, double (*f)(double))
{
    if (int e = OneNumber(ps)) return e;
    double v = PsNumber(PsTop(ps, 0));
    if (v <= 0) return PS_E_RANGECHECK;
    return Real(f(v), &PsTop(ps, 0));
}
int OpLn(PsState *ps) { return Logarithm(ps, log); }
int OpLog(PsState *ps) { return Logarithm(ps, log10); }

} // namespace

const PsOperator psMathOperators[] = {
    {"add", OpAdd},     {"sub", OpSub},           {"mul", OpMul},   {"div", OpDiv},         {"idiv", OpIdiv},
    {"mod", OpMod},     {"neg", OpNeg},           {"abs", OpAbs},   {"ceiling", OpCeiling}, {"floor", OpFloor},
    {"round", OpRound}, {"truncate", OpTruncate}, {"sqrt", OpSqrt}, {"atan", OpAtan},       {"cos", OpCos},
    {"sin", OpSin},     {"exp", OpExp},           {"ln", OpLn},     {"log", OpLog},         {nullptr, nullptr},
};
