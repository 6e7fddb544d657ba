// Where a PostScript program begins in what a printer driver writes: the
// program itself ("%!"), a ^D before it (the end-of-job mark that Windows
// printer drivers send first), or a PJL prefix: the Universal Exit Language
// command ESC "%-12345X", then "@PJL" command lines, up to the line that
// begins with "%!". A printer runs the program from its "%!"; so does the
// raster filter (fltInfo and fltLoad), and epsf words a file the filter
// does not take from the same place. Header-only, no dependencies.
#ifndef PSRASTER_PROGRAM_START_H
#define PSRASTER_PROGRAM_START_H

#include <stdint.h>
#include <string.h>

// The most bytes at the head of a file (or of a DOS EPS file's PostScript
// section) looked through for the program's start: a PJL prefix longer
// than this is not taken. Drivers write a few hundred bytes of it.
enum { PSR_PROGRAM_SEARCH = 4096 };

// The offset of the program's "%!" in the n bytes at head, or -1 when they
// do not begin with a program, a ^D and one, or a PJL prefix and one.
inline int32_t PsrProgramStart(const uint8_t *head, uint32_t n)
{
    static const char uel[] = "\x1b%-12345X";
    const uint32_t uelLength = sizeof uel - 1;
    auto at = [&](uint32_t i, const char *text, uint32_t length) {
        return n - i >= length && memcmp(head + i, text, length) == 0;
    };
    uint32_t i = 0;
    if (at(i, "\x04", 1)) ++i;
    if (at(i, "%!", 2)) return int32_t(i);
    if (!at(i, uel, uelLength)) return -1;
    i += uelLength;
    while (i < n) {
        if (at(i, "%!", 2)) return int32_t(i);
        if (at(i, "\x04%!", 3)) return int32_t(i + 1);
        if (at(i, uel, uelLength)) {
            i += uelLength;
        } else if (at(i, "@PJL", 4)) {
            // The command line, to its end.
            while (i < n && head[i] != '\n') ++i;
            if (i == n) return -1;
            ++i;
        } else if (head[i] == '\r' || head[i] == '\n' || head[i] == ' ' || head[i] == '\t') {
            ++i;
        } else {
            return -1;
        }
    }
    return -1;
}

#endif
