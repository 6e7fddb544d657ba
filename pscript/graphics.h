// graphics.h - what the graphics operators' files share: the matrix
// arithmetic, numeric operands, the device spaces, and the operators that
// take their operands and do nothing.
#ifndef PSCRIPT_GRAPHICS_H
#define PSCRIPT_GRAPHICS_H

#include "state.h"

constexpr double kIdentity[6] = {1, 0, 0, 1, 0, 0};
constexpr double kPi = 3.14159265358979323846;

static inline PsGState *G(PsState *ps) { return PsCurrentGState(ps); }

// ---- op_matrix.cpp ------------------------------------------------------
// r = a x b: a applied first. r may be a or b.
void PsMatrixMultiply(const double a[6], const double b[6], double r[6]);
// false when m has no inverse. r may be m.
bool PsMatrixInvert(const double m[6], double r[6]);
// The numbers on top of the stack, deepest first (out may be null).
int PsNumbers(PsState *ps, uint32_t n, double *out);
// Writes m into the array o, a matrix operand that receives a result.
int PsPutMatrix(PsState *ps, const PsObject &o, const double m[6]);

// ---- op_color.cpp -------------------------------------------------------
// The device space of a family (PS_CS_GRAY, _RGB, _CMYK).
void PsSetDeviceSpace(PsGState *g, int32_t family);

// ---- op_gstate.cpp ------------------------------------------------------
// Operators that take operands of given kinds and do nothing: n: numbers,
// a: any object, s: a string, d: a dictionary, p: a procedure or array,
// b: a boolean, i: an integer.
struct PsSignature {
    const char *name;
    const char *operands;
};
// initgraphics, which showpage also does when its page is done.
void PsInitGraphics(PsState *ps);
// The operands of sig checked, then popped.
int PsCheckOperands(PsState *ps, const char *sig);
// The current operator's signature found in table (ending in a null name),
// its operands checked and popped.
int PsTakeOperands(PsState *ps, const PsSignature *table);

#endif
