// Placeholder until the raster loader lands.
#include "frame/module.h"

int32_t LoadHexRaster(LoadRequest *, ImageInfo *) { return RESULT_BAD_FORMAT; }
