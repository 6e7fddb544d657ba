// Placeholder until the PostScript reader lands: nothing is recognised.
#include "frame/module.h"

int32_t AnalyzeImageStatement(InfoRequest *, char *) { return RESULT_NOT_RECOGNIZED; }
