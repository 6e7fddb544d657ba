// fltInfo's buffer, shared by the branches it hands the file to.
#ifndef EPS_READ_INFO_BUFFER_H
#define EPS_READ_INFO_BUFFER_H

// First the file's first HEADER_SIZE bytes (as many as the DOS EPS binary
// header has), then the statement buffer of the PostScript analysis. A
// statement is refused only once it holds more than 4997 bytes, and the step
// that passes that test may append three bytes and the terminator, so the
// buffer has 5001 bytes (STATEMENT_BUFFER_SIZE in read/statement.h).
enum { INFO_BUFFER_SIZE = 5001, HEADER_SIZE = 30 };

#endif
