// The EPS writer: WriteEps, the whole of fltSave, and its row encoder, which
// a benchmark drives on its own. The samples of an EPS file written here are upper-case
// hexadecimal digits, 60 bytes (120 digits) to a line, every line ending in
// CR LF, every row starting on a new line.
#ifndef EPS_WRITE_WRITE_EPS_H
#define EPS_WRITE_WRITE_EPS_H

#include <stdint.h>

#include "vxfilter.h"

enum {
    // The writer's one output line: 120 digits, CR, LF, and room to spare.
    EPS_LINE_BUFFER_SIZE = 130,
    EPS_BYTES_PER_LINE = 60
};

// Puts the two digits of each of count bytes (0 <= count <= 60) into line,
// then CR LF. Returns the number of bytes put: 2 * count + 2.
int32_t EncodeHexLine(const uint8_t *bytes, int32_t count, char *line);

// Writes the sample lines of one row of width bytes to the kernel file
// handle, one kernWrite per line, building each line in line (at least
// EPS_LINE_BUFFER_SIZE bytes). A width of 0 or less writes one empty line.
// Every write is checked: returns 1, or RESULT_WRITE_FAILED after the first
// short or failed write, having written nothing after it.
int32_t WriteHexRow(int32_t file, const uint8_t *row, int32_t width, char *line);

// The whole of fltSave.
int32_t WriteEps(SaveRequest *request);

#endif
