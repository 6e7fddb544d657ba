// op_filter.cpp - the filter operator: a file whose bytes a decode filter
// (decode/decode.h) makes from a source, the current file, a string, a
// procedure or another filter.
//
// A filter file is a source like any other (source.h): its refill asks the
// decoder for a buffer of bytes, and the decoder pulls from the link below
// it, which reads the source's window in place. At its end of data a decoder
// gives back the bytes it read beyond it; the link steps the window back
// over them, so that the program's text after the data is read by the
// scanner as it stands. The file object's keep holds an array of the
// source and, for a procedure, the string it last gave, so the collector
// keeps both while the filter lives.
//
// Bounds: the decoders' memory comes from PsMemAlloc (DCTDecode's libjpeg
// aside, bounded by DecodeParams); every decoded byte is charged; and the
// bytes all filters may decode are PS_DECODE_SLACK plus twice the sample
// bytes of the rasters painted so far, so that a stream that inflates
// without end stops at a limitcheck long before the budget of operations.
//
// ReusableStreamDecode is no decoder: it reads its source, a file or a
// string, to the end at once into a buffer of its own (within the memory
// budget), and resetfile reads it again from its start.
#include <string.h>

#include "decode/decode.h"
#include "source.h"
#include "state.h"

namespace {

struct Link {
    PsState *ps;
    PsSource *below; // a file's or a string's source; null for a procedure
    PsObject keep;   // [source chunk]: the array the file keeps
    uint32_t pos;    // in the procedure's chunk
    int32_t ended;
    int32_t error; // the PsResult behind a DECODE_ERR_SOURCE
};

struct FilterSource {
    PsSource s; // first: the record is freed as a PsSource
    DecodeFilter *filter;
    DecodeStream out;
    Link link;
    PsSource *ownedBelow; // a string's source, freed with the filter
    int32_t busy;
    char name[16];
};

PsObject *KeepSlots(const Link *l) { return PsArrayElems(l->keep); }

int32_t LinkRead(void *context, uint8_t *out, int32_t n)
{
    Link *l = static_cast<Link *>(context);
    if (n <= 0) return DECODE_ERR_ARGUMENT;
    if (l->below) {
        PsSource *s = l->below;
        if (s->cur >= s->end) {
            if (PsSourceRefillGet(s) < 0) {
                if (s->status < 0) {
                    l->error = s->status;
                    return DECODE_ERR_SOURCE;
                }
                return 0;
            }
            s->cur--;
        }
        uint32_t k = uint32_t(s->end - s->cur);
        if (k > uint32_t(n)) k = uint32_t(n);
        memcpy(out, s->cur, k);
        s->cur += k;
        return int32_t(k);
    }
    // A procedure: its strings, one after another, until an empty one. It
    // cannot run while a token is being scanned from the filter, since the
    // scanner holds the token's text where the procedure's own scanning
    // would write.
    PsState *ps = l->ps;
    if (ps->scanning) {
        l->error = PS_E_IOERROR;
        return DECODE_ERR_SOURCE;
    }
    PsObject *slots = KeepSlots(l);
    while (!l->ended && (slots[1].type != PT_STRING || l->pos >= slots[1].length)) {
        int e = PsCharge(ps, 1);
        if (!e) e = PsCallProc(ps, slots[0]);
        if (!e && ps->osCount < 1) e = PS_E_STACKUNDERFLOW;
        if (!e && PsTop(ps, 0).type != PT_STRING) e = PS_E_TYPECHECK;
        if (e) {
            l->error = e;
            return DECODE_ERR_SOURCE;
        }
        slots = KeepSlots(l);
        slots[1] = PsTop(ps, 0);
        PsPop(ps, 1);
        l->pos = 0;
        if (slots[1].length == 0) l->ended = 1;
    }
    if (l->ended) return 0;
    uint32_t k = slots[1].length - l->pos;
    if (k > uint32_t(n)) k = uint32_t(n);
    memcpy(out, PsStringBytes(slots[1]) + l->pos, k);
    l->pos += k;
    return int32_t(k);
}

// The bytes given back are the tail of what was read, so they are still in
// the window (or the procedure's string) just behind where it stands.
int32_t LinkUnread(void *context, const uint8_t *, int32_t n)
{
    Link *l = static_cast<Link *>(context);
    if (n <= 0) return DECODE_OK;
    if (l->below) {
        PsSource *s = l->below;
        uint32_t back = uint32_t(s->cur - s->base);
        if (back > uint32_t(n)) back = uint32_t(n);
        s->cur -= back;
        if (back && s->status == 1 && s->cur < s->end) s->status = 0;
    } else {
        uint32_t back = l->pos < uint32_t(n) ? l->pos : uint32_t(n);
        l->pos -= back;
        if (back) l->ended = 0;
    }
    return DECODE_OK;
}

int FromDecode(int32_t code)
{
    switch (code) {
    case DECODE_ERR_MEMORY: return PS_E_VMERROR;
    case DECODE_ERR_LIMIT: return PS_E_LIMITCHECK;
    case DECODE_ERR_PARAMS: return PS_E_RANGECHECK;
    case DECODE_ERR_UNAVAILABLE: return PS_E_UNDEFINED;
    default: return PS_E_IOERROR;
    }
}

int RefillFilter(PsSource *s)
{
    FilterSource *f = reinterpret_cast<FilterSource *>(s);
    PsState *ps = s->ps;
    s->baseOffset += uint64_t(s->end - s->base);
    s->base = s->cur = s->end = s->buffer;
    if (f->busy) return PS_E_IOERROR;      // read from inside its own source's procedure
    if (!f->filter) return PS_E_UNDEFINED; // a filter this build lacks
    f->busy = 1;
    int32_t n = f->out.read(f->out.context, s->buffer, int32_t(s->capacity));
    f->busy = 0;
    if (n < 0) return f->link.error ? f->link.error : ps->budgetGone ? PS_E_BUDGET : FromDecode(n);
    if (n == 0) return 0;
    ps->decodedBytes += uint32_t(n);
    if (ps->decodedBytes > ps->decodeAllowance) return PS_E_LIMITCHECK;
    if (int e = PsCharge(ps, uint32_t(n) / PS_DECODED_BYTES_PER_OPERATION)) return e;
    s->end = s->buffer + n;
    return 1;
}

void ReleaseFilter(PsState *ps, PsSource *s)
{
    FilterSource *f = reinterpret_cast<FilterSource *>(s);
    DecodeClose(f->filter);
    f->filter = nullptr;
    PsSourceFree(ps, f->ownedBelow);
    f->ownedBelow = nullptr;
    PsMemFree(ps, s->buffer);
}

void *DecodeAlloc(void *context, uint32_t size) { return PsMemAlloc(static_cast<PsState *>(context), size); }
// Input a decoder passes over without making a byte (a CCITT search for a
// line end): charged as the scanner's bytes are.
int32_t DecodeCharge(void *context, uint32_t bytes)
{
    return PsCharge(static_cast<PsState *>(context), bytes / PS_PASSED_BYTES_PER_OPERATION) ? -1 : 0;
}
void DecodeRelease(void *context, void *block) { PsMemFree(static_cast<PsState *>(context), block); }

struct Kind {
    const char *name;
    DecodeKind kind;
    const char *shortName;
};
const Kind kKinds[] = {
    {"ASCIIHexDecode", DECODE_ASCII_HEX, "ASCIIHex"},
    {"ASCII85Decode", DECODE_ASCII85, "ASCII85"},
    {"RunLengthDecode", DECODE_RUN_LENGTH, "RunLength"},
    {"LZWDecode", DECODE_LZW, "LZW"},
    {"FlateDecode", DECODE_FLATE, "Flate"},
    {"DCTDecode", DECODE_DCT, "DCT"},
    {"CCITTFaxDecode", DECODE_CCITT_FAX, "CCITTFax"},
    {"SubFileDecode", DECODE_SUBFILE, "SubFile"},
};

// A reusable stream: the window is the whole of its bytes.
struct ReusableSource {
    PsSource s; // first: the record is freed as a PsSource
    uint8_t *bytes;
};

int RefillReusable(PsSource *) { return 0; }

void ReleaseReusable(PsState *ps, PsSource *s)
{
    PsMemFree(ps, reinterpret_cast<ReusableSource *>(s)->bytes);
    reinterpret_cast<ReusableSource *>(s)->bytes = nullptr;
}

// Every byte of src (a file, read where it stands, or a string) into a
// buffer of the state's memory, doubled as it fills.
int ReadAll(PsState *ps, const PsObject &src, uint8_t **out, uint32_t *length)
{
    *out = nullptr;
    *length = 0;
    if (src.type == PT_STRING) {
        uint32_t n = src.length;
        uint8_t *b = static_cast<uint8_t *>(PsMemAlloc(ps, n ? n : 1));
        if (!b) return PS_E_VMERROR;
        memcpy(b, PsStringBytes(src), n);
        *out = b;
        *length = n;
        return PsChargeBytes(ps, n);
    }
    PsSource *s = PsFileOf(src)->source;
    uint32_t used = 0, capacity = 0;
    uint8_t *b = nullptr;
    while (s) {
        if (used == capacity) {
            if (capacity >= 0x40000000u) {
                PsMemFree(ps, b);
                return PS_E_LIMITCHECK;
            }
            uint32_t grown = capacity ? 2 * capacity : PS_FILE_BUFFER;
            uint8_t *c = static_cast<uint8_t *>(PsMemAlloc(ps, grown));
            if (!c) {
                PsMemFree(ps, b);
                return PS_E_VMERROR;
            }
            if (used) memcpy(c, b, used);
            PsMemFree(ps, b);
            b = c;
            capacity = grown;
        }
        uint32_t got = 0;
        int e = PsSourceRead(s, b + used, capacity - used, &got);
        if (!e) e = PsChargeBytes(ps, got);
        if (e) {
            PsMemFree(ps, b);
            return e;
        }
        used += got;
        if (used < capacity) break; // the end
    }
    *out = b;
    *length = used;
    return PS_OK;
}

// source [dict] /ReusableStreamDecode filter: the dictionary's entries
// (Filter, Intent...) are not used.
int OpenReusable(PsState *ps, uint32_t depth)
{
    const PsObject &src = PsTop(ps, depth);
    if (src.type != PT_FILE && src.type != PT_STRING) return PS_E_TYPECHECK;
    if (!PsCanRead(src)) return PS_E_INVALIDACCESS;
    ReusableSource *r = static_cast<ReusableSource *>(PsMemAlloc(ps, sizeof(ReusableSource)));
    if (!r) return PS_E_VMERROR;
    memset(r, 0, sizeof *r);
    uint32_t length = 0;
    int e = ReadAll(ps, src, &r->bytes, &length);
    PsObject file;
    if (e == PS_OK) {
        PsSourceInitMemory(&r->s, r->bytes, length);
        r->s.ps = ps;
        r->s.refill = RefillReusable;
        r->s.release = ReleaseReusable;
        e = PsNewFile(ps, &r->s, true, &file);
    }
    if (e != PS_OK) {
        ReleaseReusable(ps, &r->s);
        PsMemFree(ps, r);
        return e;
    }
    PsPop(ps, depth + 1);
    ps->os[ps->osCount++] = file;
    return PS_OK;
}

// An integer or boolean entry of the parameter dictionary, if there.
int Param(PsState *ps, const PsObject *dict, const char *name, int32_t *out)
{
    if (!dict) return PS_OK;
    PsObject key, v;
    if (int e = PsNameObject(ps, name, false, &key)) return e;
    if (PsDictGet(ps, PsDictOf(*dict), key, &v) != 1) return PS_OK;
    if (v.type == PT_INTEGER)
        *out = v.u.integer;
    else if (v.type == PT_BOOLEAN)
        *out = v.u.boolean ? 1 : 0;
    else if (v.type != PT_NULL)
        return PS_E_TYPECHECK;
    return PS_OK;
}

int ReadParams(PsState *ps, const PsObject *dict, DecodeKind kind, DecodeParams *p)
{
    DecodeParamsDefault(kind, p);
    struct {
        const char *name;
        int32_t *field;
    } entries[] = {
        {"Predictor", &p->predictor},
        {"Colors", &p->colors},
        {"BitsPerComponent", &p->bitsPerComponent},
        {"Columns", &p->columns},
        {"EarlyChange", &p->earlyChange},
        {"K", &p->k},
        {"EncodedByteAlign", &p->encodedByteAlign},
        {"EndOfLine", &p->endOfLine},
        {"EndOfBlock", &p->endOfBlock},
        {"BlackIs1", &p->blackIs1},
        {"Rows", &p->rows},
        {"DamagedRowsBeforeError", &p->damagedRowsBeforeError},
        {"ColorTransform", &p->colorTransform},
        {"EODCount", &p->eodCount},
    };
    for (const auto &e : entries) {
        if (int r = Param(ps, dict, e.name, e.field)) return r;
    }
    // Columns and frames no wider than a raster may be.
    p->maxColumns = int32_t(PS_MAX_IMAGE_SIDE);
    return PS_OK;
}

// source [dict] /Name filter, or source EODCount EODString /SubFileDecode
// filter (a dictionary may stand below the two).
int OpFilter(PsState *ps)
{
    PS_NEED(2);
    const PsObject &nameObj = PsTop(ps, 0);
    if (nameObj.type != PT_NAME) return PS_E_TYPECHECK;
    static const char reusable[] = "ReusableStreamDecode";
    if (nameObj.u.name->length == sizeof reusable - 1 &&
        memcmp(nameObj.u.name->text, reusable, sizeof reusable - 1) == 0) {
        uint32_t depth = PsTop(ps, 1).type == PT_DICT ? 2 : 1;
        PS_NEED(depth + 1);
        return OpenReusable(ps, depth);
    }
    const Kind *kind = nullptr;
    for (const Kind &k : kKinds) {
        if (nameObj.u.name->length == strlen(k.name) &&
            memcmp(nameObj.u.name->text, k.name, nameObj.u.name->length) == 0) {
            kind = &k;
        }
    }
    if (!kind) return PS_E_UNDEFINED; // encoders among them: nothing is written
    uint32_t depth = 1;
    PsObject eodString = PsMakeNull();
    int32_t eodCount = -1;
    if (kind->kind == DECODE_SUBFILE && ps->osCount >= 3 && PsTop(ps, 1).type == PT_STRING &&
        PsTop(ps, 2).type == PT_INTEGER) {
        eodString = PsTop(ps, 1);
        eodCount = PsTop(ps, 2).u.integer;
        if (eodCount < 0) return PS_E_RANGECHECK;
        depth = 3;
    }
    PS_NEED(depth + 1);
    const PsObject *dict = nullptr;
    if (PsTop(ps, depth).type == PT_DICT) {
        dict = &PsTop(ps, depth);
        if (!PsCanRead(*dict)) return PS_E_INVALIDACCESS;
        depth++;
        PS_NEED(depth + 1);
    }
    const PsObject &src = PsTop(ps, depth);
    bool proc = PsIsArray(src) && PsIsExec(src);
    if (src.type != PT_FILE && src.type != PT_STRING && !proc) return PS_E_TYPECHECK;
    if (!PsCanRead(src)) return PS_E_INVALIDACCESS;

    uint32_t below = 0;
    for (PsSource *s = src.type == PT_FILE ? PsFileOf(src)->source : nullptr; s && s->refill == RefillFilter;
         s = reinterpret_cast<FilterSource *>(s)->link.below) {
        if (++below >= PS_MAX_FILTER_DEPTH) return PS_E_LIMITCHECK;
    }

    DecodeParams params;
    if (int e = ReadParams(ps, dict, kind->kind, &params)) return e;
    if (kind->kind == DECODE_SUBFILE) {
        if (dict && eodCount < 0) {
            PsObject key, v;
            if (int e = PsNameObject(ps, "EODString", false, &key)) return e;
            if (PsDictGet(ps, PsDictOf(*dict), key, &v) == 1) {
                if (v.type != PT_STRING) return PS_E_TYPECHECK;
                eodString = v;
            }
        } else if (eodCount >= 0) {
            params.eodCount = eodCount;
        } else {
            return PS_E_TYPECHECK; // neither form
        }
        if (eodString.type == PT_STRING) {
            params.eodString = PsStringBytes(eodString);
            params.eodLength = int32_t(eodString.length);
        }
    }

    // The file's record first, rooted on the stack in place of the name,
    // then what it holds.
    PsObject keep, file;
    if (int e = PsNewArray(ps, 2, &keep)) return e;
    PsArrayElems(keep)[0] = src;
    if (int e = PsPushTemp(ps, keep)) return e;
    FilterSource *f = static_cast<FilterSource *>(PsMemAlloc(ps, sizeof(FilterSource)));
    if (!f) {
        PsPopTemp(ps);
        return PS_E_VMERROR;
    }
    memset(f, 0, sizeof *f);
    f->s.buffer = static_cast<uint8_t *>(PsMemAlloc(ps, PS_FILE_BUFFER));
    int r = f->s.buffer ? PS_OK : PS_E_VMERROR;
    if (r == PS_OK) {
        f->s.ps = ps;
        f->s.capacity = PS_FILE_BUFFER;
        f->s.cur = f->s.end = f->s.base = f->s.buffer;
        f->s.handle = -1;
        f->s.refill = RefillFilter;
        f->s.release = ReleaseFilter;
        memcpy(f->name, kind->shortName, strlen(kind->shortName) + 1);
        f->link.ps = ps;
        f->link.keep = keep;
        if (src.type == PT_FILE) {
            f->link.below = PsFileOf(src)->source;
            if (!f->link.below) r = PsSourceOpenMemory(ps, nullptr, 0, &f->ownedBelow);
        } else if (src.type == PT_STRING) {
            r = PsSourceOpenMemory(ps, PsStringBytes(src), src.length, &f->ownedBelow);
        }
        if (f->ownedBelow) f->link.below = f->ownedBelow;
    }
    if (r == PS_OK) {
        DecodeAllocator memory{DecodeAlloc, DecodeRelease, ps, DecodeCharge};
        DecodeStream in{LinkRead, &f->link, LinkUnread};
        int32_t d = DecodeOpen(kind->kind, &params, in, &memory, &f->filter, &f->out);
        // A filter this build lacks (DCTDecode without libjpeg) is made
        // all the same, so that an image reading it is described, the
        // chain naming it; it fails when it is read.
        if (d < 0 && !(d == DECODE_ERR_UNAVAILABLE && !DecodeAvailable(kind->kind))) r = FromDecode(d);
    }
    if (r == PS_OK) r = PsNewFile(ps, &f->s, true, &file);
    PsPopTemp(ps);
    if (r != PS_OK) {
        ReleaseFilter(ps, &f->s);
        PsMemFree(ps, f);
        return r;
    }
    PsFileOf(file)->keep = keep;
    PsPop(ps, depth + 1);
    ps->os[ps->osCount++] = file;
    return PS_OK;
}

} // namespace

// The filters between a file and its first source, innermost first, joined
// by '+' ("ASCII85+Flate"); empty for a file that is no filter.
void PsFilterChain(const PsObject &file, char *out, uint32_t capacity)
{
    const char *names[16];
    uint32_t count = 0;
    PsSource *s = file.type == PT_FILE ? PsFileOf(file)->source : nullptr;
    while (s && s->refill == RefillFilter && count < 16) {
        FilterSource *f = reinterpret_cast<FilterSource *>(s);
        names[count++] = f->name;
        s = f->link.below;
    }
    uint32_t used = 0;
    out[0] = 0;
    for (uint32_t i = count; i-- > 0;) {
        uint32_t n = uint32_t(strlen(names[i]));
        if (used + n + 2 > capacity) break;
        if (used) out[used++] = '+';
        memcpy(out + used, names[i], n);
        used += n;
        out[used] = 0;
    }
}

// A data procedure's chain, as far as its text tells: the filters that it
// makes itself each time it runs (`currentfile /ASCII85Decode filter
// /FlateDecode filter ...`), else those of the first filter file it names or
// holds (`/f currentfile /FlateDecode filter def ... {f s readstring pop}`),
// looking into the procedures it holds or names, PS_CHAIN_SEARCH_DEPTH deep
// and PS_CHAIN_SEARCH_ELEMENTS elements in all (limits.h). A chain that
// only running the procedure would show is not sought.
namespace {

void ProcedureChain(PsState *ps, const PsObject &proc, char *out, uint32_t capacity, int depth, uint32_t *left)
{
    out[0] = 0;
    if (!PsIsArray(proc) || !PsIsExec(proc) || capacity == 0 || depth > PS_CHAIN_SEARCH_DEPTH) return;
    const PsObject *el = PsArrayElems(proc);
    uint32_t used = 0;
    uint32_t length = proc.length < *left ? proc.length : *left;
    *left -= length;
    PsChargeLater(ps, length);
    for (uint32_t i = 0; i + 1 < length; ++i) {
        const PsObject &a = el[i], &b = el[i + 1];
        bool isFilter = (b.type == PT_OPERATOR && b.u.op->fn == OpFilter) ||
                        (b.type == PT_NAME && PsIsExec(b) && strcmp(b.u.name->text, "filter") == 0);
        if (a.type != PT_NAME || PsIsExec(a) || !isFilter) continue;
        for (const Kind &k : kKinds) {
            if (strcmp(a.u.name->text, k.name) != 0) continue;
            uint32_t n = uint32_t(strlen(k.shortName));
            if (used + n + 2 > capacity) return;
            if (used) out[used++] = '+';
            memcpy(out + used, k.shortName, n + 1);
            used += n;
        }
    }
    if (used) return;
    for (uint32_t i = 0; i < length; ++i) {
        PsObject o = el[i];
        if (o.type == PT_NAME && PsIsExec(o) && !PsLookup(ps, o.u.name, &o, nullptr)) continue;
        if (o.type == PT_FILE)
            PsFilterChain(o, out, capacity);
        else
            ProcedureChain(ps, o, out, capacity, depth + 1, left);
        if (out[0]) return;
    }
}

} // namespace

bool PsChainUnavailable(const char *chain)
{
    for (const char *p = chain; *p;) {
        const char *end = strchr(p, '+');
        size_t n = end ? size_t(end - p) : strlen(p);
        for (const Kind &k : kKinds) {
            if (strlen(k.shortName) == n && memcmp(p, k.shortName, n) == 0 && !DecodeAvailable(k.kind)) return true;
        }
        p += end ? n + 1 : n;
    }
    return false;
}

void PsProcedureFilterChain(PsState *ps, const PsObject &proc, char *out, uint32_t capacity)
{
    uint32_t left = PS_CHAIN_SEARCH_ELEMENTS;
    ProcedureChain(ps, proc, out, capacity, 0, &left);
}

// Each filter of the chain whose window is empty decodes once more, and
// keeps what it decodes: one at the end of its data then gives back to its
// source the bytes it read beyond the end (a checksum, the ~> mark), so
// that the file below stands behind the data.
void PsFilterSettle(const PsObject &file)
{
    PsSource *s = file.type == PT_FILE ? PsFileOf(file)->source : nullptr;
    for (uint32_t depth = 0; s && s->refill == RefillFilter && depth < 16; ++depth) {
        if (s->cur >= s->end && s->status == 0 && PsSourceRefillGet(s) >= 0) PsSourceUnget(s);
        s = reinterpret_cast<FilterSource *>(s)->link.below;
    }
}

int PsFilterRewind(const PsObject &file)
{
    PsSource *s = file.type == PT_FILE ? PsFileOf(file)->source : nullptr;
    if (!s || s->refill != RefillReusable) return 0;
    s->cur = s->base;
    s->status = 0;
    return 1;
}

const PsOperator psFilterOperators[] = {
    {"filter", OpFilter},
    {nullptr, nullptr},
};
