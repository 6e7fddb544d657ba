// op_extension.cpp - operators beyond the language that producers call in
// their page set-up, some guarded by `where`, some not: the blend mode,
// opacity and shape alpha, text knockout and the constant alphas of a
// transparency-aware interpreter. They change how marks combine, which no
// raster's samples depend on: they take their operands and do nothing.
// The rest of that family stays undefined, as in an interpreter without
// it, so that a prolog's `where` finds only what it can use.
#include "graphics.h"

namespace {

const PsSignature kIgnored[] = {
    {".setblendmode", "a"},    {".setopacityalpha", "n"},      {".setshapealpha", "n"},
    {".settextknockout", "b"}, {".setfillconstantalpha", "n"}, {".setstrokeconstantalpha", "n"},
    {".setalphaisshape", "b"}, {".setoverprintmode", "i"},     {nullptr, nullptr},
};

int OpIgnored(PsState *ps) { return PsTakeOperands(ps, kIgnored); }

} // namespace

const PsOperator psExtensionOperators[] = {
    {".setblendmode", OpIgnored},    {".setopacityalpha", OpIgnored},      {".setshapealpha", OpIgnored},
    {".settextknockout", OpIgnored}, {".setfillconstantalpha", OpIgnored}, {".setstrokeconstantalpha", OpIgnored},
    {".setalphaisshape", OpIgnored}, {".setoverprintmode", OpIgnored},     {nullptr, nullptr},
};
