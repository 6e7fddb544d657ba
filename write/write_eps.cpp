// Placeholder until the writer lands.
#include "frame/module.h"

int32_t WriteEps(SaveRequest *) { return RESULT_CREATE_FAILED; }
