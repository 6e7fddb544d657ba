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

// PostScript branch of fltInfo. buffer holds INFO_BUFFER_SIZE bytes and stays
// fltInfo's: fltInfo frees it after the call. *atSamples (when not null)
// becomes 1 when the analysis settled the operands of an image statement that
// the reader read whole, so that the file stands just behind it, where the
// samples begin; 0 otherwise (a statement cut by the end of the data, a read
// failure, a lone CR or the length limit leaves the file inside the text).
int32_t AnalyzeImageStatement(InfoRequest *request, char *buffer, int32_t *atSamples);
// fltInfo, with *atSamples set as AnalyzeImageStatement sets it (0 on every
// other branch). fltInfo itself is this with no atSamples.
int32_t IdentifyFile(InfoRequest *request, int32_t *atSamples);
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
