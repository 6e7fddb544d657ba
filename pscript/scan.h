// scan.h - the scanner: PostScript text to objects, one token at a time.
#ifndef PSCRIPT_SCAN_H
#define PSCRIPT_SCAN_H

#include "source.h"
#include "state.h"

// Reads the next token from src into *out: 1 with a token, 0 at the end of
// the source, or a negative PsResult (syntaxerror, limitcheck, VMerror,
// undefined for an immediate name, ioerror). A procedure comes whole, as an
// executable array. A token ended by white space consumes that character
// (CR LF counting as one); one ended by a delimiter leaves it. dsc: report
// the DSC comments that count data to ps->dscHook, and remember a section
// counted in bytes (ps->dataSource, dataEnd) for the image operators. The token is not rooted:
// the caller roots it before allocating.
int PsScanToken(PsState *ps, PsSource *src, bool dsc, PsObject *out);

// The number that the whole of text spells, in any of the language's forms
// (1, -2, 3.5, .5e-3, 16#FF): 1 with it in *out, 0 if it is no number, or
// PS_E_LIMITCHECK for a number out of range.
int PsParseNumber(const uint8_t *text, uint32_t length, PsObject *out);

#endif
