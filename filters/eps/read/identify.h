// Identification of a file: the whole of fltInfo, and the raster loader's
// own look at the file it is about to decode.
#ifndef EPS_READ_IDENTIFY_H
#define EPS_READ_IDENTIFY_H

#include "filters/eps/read/preview.h"
#include "vxfilter.h"

// fltInfo: reads the file's first HEADER_SIZE bytes and hands a DOS EPS
// binary file to the preview branch (InfoFromPreview, with siblings), a file
// that begins with "%!PS" to the image statement analysis. *place (when not
// null) is set as AnalyzeImageStatement sets it (PLACE_IN_TEXT on every
// other branch). A place asked for makes this the raster loader's own
// analysis, which asks only whether the file is a PostScript raster: a DOS
// EPS file is none, whatever its preview holds, no sibling is asked, and
// siblings is not used (it may be null).
int32_t IdentifyFile(InfoRequest *request, const PreviewSiblings *siblings, int32_t *place);

#endif
