/*
 * vxresult.h - the EPS filter's result and format codes in words, for a
 * host's messages.
 *
 * Header-only and C-compatible (C99 or later, or C++): a host compiles the
 * table into itself. No module exports any of it; the EPS filter's exports
 * stay its four entries.
 *
 * Every function returns a sentence that lives as long as the program (or
 * the caller's buffer), never allocates and is safe on any thread:
 *
 *   vxResultText(code)       the table's sentence for a result code, or NULL
 *                            for a value outside the table (a value of the
 *                            host's own or of a sibling filter that stopped
 *                            the operation, which the entry hands back)
 *   vxFormatText(format)     the sentence for a format code, or NULL
 *   vxUnrecognizedText(why)  the sentence for one cause of
 *                            RESULT_NOT_RECOGNIZED (VX_UNRECOGNIZED_...), or
 *                            NULL
 *   vxWordsAt(index, &kind, &code)
 *                            the table's entries one by one, NULL past the
 *                            last
 *   vxResultMessage(code, buffer, size)
 *                            any value in words: the table's sentence, or
 *                            "stopped by the host or a sibling filter
 *                            (code N)" written into buffer (at most size
 *                            bytes, terminator included;
 *                            VX_RESULT_MESSAGE_SIZE is always enough;
 *                            without a buffer, the words without the code)
 *
 * The sentences begin in lower case (but for a name such as DOS or EPS) and
 * carry no final stop, to stand after a file name: "in.eps: file ends before
 * the image is complete".
 */
#ifndef VXRESULT_H
#define VXRESULT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "vxfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The causes of RESULT_NOT_RECOGNIZED that a host tells apart from the
 * first 30 bytes of the file, which it reads itself, and from the filter
 * that answered. */
enum {
    VX_UNRECOGNIZED_NO_SIGNATURE = 0, /* neither the DOS EPS magic C5 D0 D3 C6 nor "%!PS" */
    VX_UNRECOGNIZED_NO_PREVIEW = 1,   /* the DOS EPS magic, but no preview a sibling filter took */
    VX_UNRECOGNIZED_NO_IMAGE = 2,     /* "%!PS", but no image statement that could be resolved */
    VX_UNRECOGNIZED_NO_RASTER = 3     /* "%!", and the PostScript raster filter ran the program
                                         to its end without a raster painted */
};

/* Which column of the table a code belongs to. */
enum { VX_WORDS_RESULT = 0, VX_WORDS_FORMAT = 1, VX_WORDS_UNRECOGNIZED = 2 };

/* Bytes that hold every message of vxResultMessage. */
enum { VX_RESULT_MESSAGE_SIZE = 64 };

#define VX_RESULT_OTHER_TEXT "stopped by the host or a sibling filter"

/* The one table: every result code, format code and cause of
 * RESULT_NOT_RECOGNIZED with its sentence. Entry `index` (from 0) with its
 * column and code, or NULL past the last entry, for a host that lists them. */
static inline const char *vxWordsAt(size_t index, int *kind, int32_t *code)
{
    static const struct {
        int kind;
        int32_t code;
        const char *text;
    } table[] = {
        {VX_WORDS_RESULT, RESULT_OK, "success"},
        {VX_WORDS_RESULT, RESULT_NOT_RECOGNIZED, "not recognised as an EPS file"},
        {VX_WORDS_RESULT, RESULT_NO_MEMORY, "out of memory"},
        {VX_WORDS_RESULT, RESULT_WRITE_FAILED, "file could not be written; the disk may be full"},
        {VX_WORDS_RESULT, RESULT_READ_FAILED, "file ends before the image is complete"},
        {VX_WORDS_RESULT, RESULT_BAD_FORMAT, "image of a format or depth the filter cannot load"},
        {VX_WORDS_RESULT, RESULT_OPEN_FAILED, "file could not be opened for reading"},
        {VX_WORDS_RESULT, RESULT_CREATE_FAILED, "output file could not be created"},
        {VX_WORDS_RESULT, RESULT_BAD_BITS, "only 8 bits per pixel can be saved"},
        {VX_WORDS_RESULT, RESULT_WMF_NOT_PLAYED, "WMF preview could not be played"},
        {VX_WORDS_RESULT, RESULT_FILTER_UNAVAILABLE, "DCT-compressed image: this build has no DCTDecode (no libjpeg)"},
        {VX_WORDS_RESULT, RESULT_PS_OPERATIONS, "PostScript program used up its budget of operations"},
        {VX_WORDS_RESULT, RESULT_PS_MEMORY, "PostScript program used up its budget of memory"},
        {VX_WORDS_RESULT, RESULT_PS_ERROR, "PostScript program stopped at an error"},

        {VX_WORDS_UNRECOGNIZED, VX_UNRECOGNIZED_NO_SIGNATURE, "not an EPS file"},
        {VX_WORDS_UNRECOGNIZED, VX_UNRECOGNIZED_NO_PREVIEW, "DOS EPS file without a usable preview"},
        {VX_WORDS_UNRECOGNIZED, VX_UNRECOGNIZED_NO_IMAGE, "EPS file whose image statement could not be resolved"},
        {VX_WORDS_UNRECOGNIZED, VX_UNRECOGNIZED_NO_RASTER, "paints no raster image: a vector drawing"},

        {VX_WORDS_FORMAT, FORMAT_PS_IMAGE, "EPS file with a PostScript raster"},
        {VX_WORDS_FORMAT, FORMAT_EPS_WITH_TIFF, "DOS EPS file with a TIFF preview"},
        {VX_WORDS_FORMAT, FORMAT_EPS_WITH_WMF, "DOS EPS file with a WMF preview"},
        {VX_WORDS_FORMAT, FORMAT_PS_PROGRAM, "PostScript program that paints a raster"},
    };
    if (index >= sizeof table / sizeof table[0]) return NULL;
    if (kind) *kind = table[index].kind;
    if (code) *code = table[index].code;
    return table[index].text;
}

/* The sentence of a column's code, or NULL when the table has none. */
static inline const char *vxWordsLookup(int kind, int32_t code)
{
    size_t i;
    int k;
    int32_t c;
    const char *text;
    for (i = 0; (text = vxWordsAt(i, &k, &c)) != NULL; ++i)
        if (k == kind && c == code) return text;
    return NULL;
}

static inline const char *vxResultText(int32_t code) { return vxWordsLookup(VX_WORDS_RESULT, code); }

static inline const char *vxFormatText(int32_t format) { return vxWordsLookup(VX_WORDS_FORMAT, format); }

static inline const char *vxUnrecognizedText(int cause) { return vxWordsLookup(VX_WORDS_UNRECOGNIZED, (int32_t)cause); }

static inline const char *vxResultMessage(int32_t code, char *buffer, size_t size)
{
    const char *text = vxResultText(code);
    if (text) return text;
    if (!buffer || size == 0) return VX_RESULT_OTHER_TEXT;
    snprintf(buffer, size, VX_RESULT_OTHER_TEXT " (code %ld)", (long)code);
    return buffer;
}

#ifdef __cplusplus
}
#endif

#endif
