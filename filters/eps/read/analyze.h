// The image statement analysis, the PostScript branch of fltInfo, and where
// it leaves the file for the raster loader.
#ifndef EPS_READ_ANALYZE_H
#define EPS_READ_ANALYZE_H

#include "filters/eps/read/info_buffer.h"
#include "vxfilter.h"

// Where the PostScript analysis left the file, for the raster loader.
enum AnalysisPlace {
    // Inside the text: the image statement was cut by a lone CR (one not
    // followed by LF) or by the length limit, or the analysis failed.
    PLACE_IN_TEXT = 0,
    // Just behind an image statement read whole, where the samples begin.
    PLACE_AT_SAMPLES = 1,
    // At the end of the data: a read delivered nothing (the file ended, or a
    // read failed) before the statement was complete.
    PLACE_AT_END = 2
};

// PostScript branch of fltInfo. buffer holds INFO_BUFFER_SIZE bytes and stays
// fltInfo's: fltInfo frees it after the call. *place (when not null) becomes
// where the file stands when the operands of an image statement were
// settled, and PLACE_IN_TEXT on every other result.
int32_t AnalyzeImageStatement(InfoRequest *request, char *buffer, int32_t *place);

#endif
