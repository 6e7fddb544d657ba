// source.h - byte sources: what the scanner and the file operators read.
//
// A source is a window of bytes (cur..end) and a function that refills it.
// Reading a byte is an inline test and an increment; only an empty window
// calls the refill. A source may read from another one below it (a decode
// filter over the current file, say): its refill draws from `below` and
// decodes into its own buffer, so sources chain without the scanner knowing.
#ifndef PSCRIPT_SOURCE_H
#define PSCRIPT_SOURCE_H

#include <stdint.h>

#include "state.h"

struct PsSource {
    const uint8_t *cur, *end; // the bytes not yet read
    const uint8_t *base;      // start of the window, for positions
    uint64_t baseOffset;      // bytes delivered before base
    // Makes new bytes available in cur..end: 1, or 0 at the end, or a
    // negative PsResult; then sets status.
    int (*refill)(PsSource *s);
    // Frees what the source holds beyond its record; may be null.
    void (*release)(PsState *ps, PsSource *s);
    PsState *ps;
    PsSource *below;
    uint8_t *buffer;
    uint32_t capacity;
    int32_t handle;
    int32_t status; // 0 readable, 1 at its end, negative: the error
    uint64_t left;  // an owner's file's bytes that may still be read
};

// The slow path of PsSourceGet: refills the window.
int PsSourceRefillGet(PsSource *s);
// A byte, or -1 at the end or after an error (then status says which).
static inline int PsSourceGet(PsSource *s)
{
    if (s->cur < s->end) return *s->cur++;
    return PsSourceRefillGet(s);
}
// Steps back over the byte just read (only right after a PsSourceGet that
// returned one).
static inline void PsSourceUnget(PsSource *s) { s->cur--; }
static inline uint64_t PsSourcePosition(const PsSource *s) { return s->baseOffset + uint64_t(s->cur - s->base); }

// Bulk reads, straight from the window: up to n bytes into out (null: the
// bytes are skipped), *got of them read; fewer only at the end of the
// source. PS_OK, or the source's error.
int PsSourceRead(PsSource *s, uint8_t *out, uint32_t n, uint32_t *got);
// Up to n bytes from pairs of hexadecimal digits, any other byte skipped; a
// last odd digit at the end of the source counts as followed by 0. *used:
// the source's bytes consumed.
int PsSourceReadHex(PsSource *s, uint8_t *out, uint32_t n, uint32_t *got, uint64_t *used);
// Bytes up to the next line end (LF, CR or CR LF, consumed, not stored)
// into out, at most n: *got stored, *ended 1 when a line end was met.
int PsSourceReadLine(PsSource *s, uint8_t *out, uint32_t n, uint32_t *got, int *ended);

// A source over bytes that the caller keeps in place; no allocation.
void PsSourceInitMemory(PsSource *s, const uint8_t *bytes, uint32_t length);
// A source over at most `length` bytes of an open file of the owner's from
// where it stands, read through the config's reader into a buffer of its
// own.
int PsSourceOpenFile(PsState *ps, int32_t handle, uint64_t length, PsSource **out);
// A source over bytes in memory, as a record of its own.
int PsSourceOpenMemory(PsState *ps, const uint8_t *bytes, uint32_t length, PsSource **out);
void PsSourceFree(PsState *ps, PsSource *s);

// The contents of a file object's block. keep holds what the source reads
// from (the string of an executable string), so the collector keeps it.
struct PsFile {
    PsSource *source;
    PsObject keep;
    int32_t owned; // the source is freed with the file
    int32_t dsc;   // the scanner reports its DSC comments: a program file
};
// A file object over a source; owned: the file frees the source.
int PsNewFile(PsState *ps, PsSource *src, bool owned, PsObject *out);
void PsFileRelease(PsState *ps, PsFile *f);

#endif
