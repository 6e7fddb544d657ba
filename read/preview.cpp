// Placeholder until preview delegation lands: no preview is read.
#include "frame/module.h"

int32_t InfoFromPreview(InfoRequest *, uint8_t *buffer)
{
    kernFree(buffer);
    return RESULT_NOT_RECOGNIZED;
}
int32_t LoadFromPreview(LoadRequest *, int32_t) { return RESULT_BAD_FORMAT; }
