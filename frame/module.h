// Internal interface of the EPS filter module: how the entry points in
// frame/ reach the reading and writing code in read/ and write/.
#ifndef EPS_FRAME_MODULE_H
#define EPS_FRAME_MODULE_H

#include "vxfilter.h"
#include "vxkernel.h"

// fltInfo's buffer: first the file's first 30 bytes, then the statement
// buffer of the PostScript analysis. A statement is refused only once it holds
// more than 4997 bytes, and the step that passes that test may append three
// bytes and the terminator, so the buffer has 5001 bytes (STATEMENT_BUFFER_SIZE
// in read/statement.h).
enum { INFO_BUFFER_SIZE = 5001, HEADER_SIZE = 30 };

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
// fltInfo, with *place set as AnalyzeImageStatement sets it (PLACE_IN_TEXT on
// every other branch). A place asked for makes this the raster loader's own
// analysis, which asks only whether the file is a PostScript raster: a DOS
// EPS file is none, whatever its preview holds, and no sibling is asked.
// fltInfo itself is this with no place.
int32_t IdentifyFile(InfoRequest *request, int32_t *place);
// Format-16 branch of fltLoad.
int32_t LoadHexRaster(LoadRequest *request, ImageInfo *info);
// Preview branch of fltInfo; frees buffer (whose first 30 bytes hold the
// DOS EPS header) on every path.
int32_t InfoFromPreview(InfoRequest *request, uint8_t *buffer);
// Format-63/64 branch of fltLoad.
int32_t LoadFromPreview(LoadRequest *request, int32_t format);
// The whole of fltSave.
int32_t WriteEps(SaveRequest *request);

#endif
