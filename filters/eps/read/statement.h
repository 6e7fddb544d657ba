// The PostScript statement reader: the text of a file as a sequence of
// normalised one-line statements, and the space-separated words of a text.
#ifndef EPS_READ_STATEMENT_H
#define EPS_READ_STATEMENT_H

#include <stdint.h>

// ReadStatement refuses to grow a statement once it holds more than
// STATEMENT_LIMIT bytes, but the step that passes the test may still append a
// space, a '/' and the byte itself, plus the terminator: a statement buffer
// must hold STATEMENT_BUFFER_SIZE bytes.
enum { STATEMENT_LIMIT = 4997, STATEMENT_BUFFER_SIZE = STATEMENT_LIMIT + 3 + 1 };

// Reads one statement from the current position of file into statement
// (STATEMENT_BUFFER_SIZE bytes), zero-terminated. boundProcName is a name that
// closes an open definition besides "def" (may be empty). Returns 1 for a
// statement, -1 when the file ended, a read failed, a CR was not followed by
// LF or the statement grew too long; then the buffer holds the bytes stored by
// this call, terminated, or is unchanged if none was stored.
//
// *dataEnded (when not null) tells the -1 cases apart: 1 when a read
// delivered no byte (the file ended or a read failed, after a CR too), so
// that nothing follows; 0 when a CR was followed by another byte than LF or
// the statement grew too long, so that the file stands inside the text.
// Untouched on a result of 1.
int32_t ReadStatement(int32_t file, char *statement, const char *boundProcName, int32_t *dataEnded = nullptr);

// Copies word number (1 for the first, -1 for the last) of source into
// destination with its terminator. Returns 1, or -1 when source has no such
// word, leaving destination unchanged. destination must hold the word.
int32_t GetWord(const char *source, char *destination, int32_t number);

// Locates the word GetWord would copy, without copying: 1 with *start and
// *length set, -1 when there is no such word, 0 where GetWord returns 1 but
// copies nothing (the last word of an empty text).
int32_t FindWord(const char *source, int32_t number, const char **start, int32_t *length);

#endif
