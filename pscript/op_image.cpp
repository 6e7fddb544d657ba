// op_image.cpp - image, colorimage and imagemask: each describes its
// raster to the client (image.h) and lets it pull the rows.
//
// The operator checks every operand, moves the data sources into
// ps->imageRoots (where the collector finds them while procedures run) and
// pops the operands, as the language does before the first data procedure
// runs. An Indexed palette is resolved to bytes before the client hears of
// the image; a lookup procedure is called once an entry.
//
// A masked image (ImageType 3) is the image of its DataDict; its mask is
// delivered a row of 1-bit samples with each of the image's rows. From a
// source of its own (InterleaveType 3), it is read so when it has the
// image's width and height, and is left unread otherwise. Interleaved with
// the samples in the DataDict's source, it is taken out of them: a mask
// sample before each pixel's components, of their bits (InterleaveType 1;
// 0 is a mask sample of 0, any other value one of 1), or rows of the mask
// before the image's rows they go with (InterleaveType 2; the mask as tall
// as the image, or a whole multiple or fraction of it, and as wide).
//
// An imagemask run by a glyph's procedure (one that called setcachedevice
// or setcharwidth: a Type 3 font's BuildChar or BuildGlyph) paints a glyph:
// its data is read and dropped, and the client does not hear of it.
//
// An image in a CIEBasedDEF or CIEBasedDEFG space is delivered through the
// space's Table (op_color.cpp says what is applied): the client is told of
// an 8-bit RGB image of the ABC components, its Decode the space's
// RangeABC, and each row it pulls is read as the program declared it and
// looked up. What the lookup needs is made before the client hears of the
// image: the table's entries copied, and for each input a table index for
// each sample value (4096 of them for 16-bit samples, each sample taking
// the nearest), its DecodeDEF(G) procedure called once a value. The copy
// and the indices come from the interpreter's memory, within its budget,
// as the table itself did.
//
// Reading: each source is a stream of bytes. A string gives its bytes, and
// again from its start when they are used up; a procedure is run when the
// bytes it last gave are used up, and what it leaves on top must be a
// string; a file is read where it stands. An empty string from either, or
// the end of the file, ends the data: the rows from there on are short.
// Each source gives only the bytes its rows need, so that the work a
// program can make an image do is the rows it declared, charged byte by
// byte and call by call against the budget.
#include <math.h>
#include <string.h>

#include "source.h"
#include "state.h"

struct PsCieLookup;

struct PsImageReader {
    PsState *ps;
    const PsImageInfo *info; // the samples as the program declared them
    uint32_t row;
    uint32_t pos[5]; // in the chunk of each source, the mask's last
    int32_t ended[5];
    int32_t error;
    uint8_t *mask; // a masked image's mask row
    // A mask interleaved with the samples: InterleaveType 1 or 2, and for
    // 1 the row of samples and mask read together (joinedBytes); for 2,
    // the mask's rows for each image row, or image rows for each of the
    // mask's (one of them 1).
    int32_t interleave;
    uint8_t *joined;
    uint32_t joinedBytes;
    uint32_t maskRowsPer, rowsPerMask;
    // A CIEBasedDEF(G) image: its lookup, and a row as read before it.
    const PsCieLookup *cie;
    uint8_t *raw;
};

// A CIEBasedDEF(G) space's table made ready for an image's samples: its
// entries, 3 bytes each, the last input's neighbours next to each other,
// and for each input the table index of each sample level.
struct PsCieLookup {
    uint32_t inputs;
    uint32_t size[4];
    uint32_t stride[4]; // entries from one index of an input to the next
    uint32_t levels;    // of each input's indices
    uint8_t *entries;
    float *index; // inputs x levels
};

namespace {

// The slots of ps->imageRoots: imageRoots[i] is source i of at most
// kSources, imageRoots[kChunk + i] its bytes now; then the lookup, a
// CIEBasedDEF(G) space whose DecodeDEF(G) procedures run, and the mask's
// source and bytes now.
constexpr uint32_t kSources = 4;
constexpr uint32_t kChunk = kSources;
constexpr uint32_t kLookup = kChunk + kSources;
constexpr uint32_t kSpace = kLookup + 1;
constexpr uint32_t kMask = kSources; // the mask's source, after the image's
constexpr uint32_t kMaskSource = kSpace + 1;
constexpr uint32_t kMaskChunk = kMaskSource + 1;
static_assert(kMaskChunk + 1 == PS_IMAGE_ROOTS, "every slot of ps->imageRoots is numbered, and no more");

enum { FORM_IMAGE, FORM_COLORIMAGE, FORM_MASK };

// Up to n bytes of source i into out (null: dropped): 1 when all came, 0
// when the data ended first (the rest of out zeroed), or an error.
int Pull(PsImageReader *r, uint32_t i, uint8_t *out, uint32_t n)
{
    PsState *ps = r->ps;
    const PsObject &src = ps->imageRoots[i == kMask ? kMaskSource : i];
    PsObject &chunk = ps->imageRoots[i == kMask ? kMaskChunk : kChunk + i];
    uint32_t done = 0;
    while (done < n && !r->ended[i]) {
        if (src.type == PT_FILE) {
            PsSource *s = PsFileOf(src)->source;
            uint32_t got = 0;
            if (s) {
                if (int e = PsSourceRead(s, out ? out + done : nullptr, n - done, &got)) return e;
            }
            if (int e = PsChargeBytes(ps, got)) return e;
            done += got;
            if (done < n) r->ended[i] = 1;
            break;
        }
        if (r->pos[i] >= chunk.length || chunk.type != PT_STRING) {
            if (int e = PsCharge(ps, 1)) return e;
            if (src.type == PT_STRING) {
                chunk = src;
            } else {
                if (int e = PsCallProc(ps, src)) return e;
                if (ps->osCount < 1) return PS_E_STACKUNDERFLOW;
                const PsObject &res = PsTop(ps, 0);
                if (res.type != PT_STRING) return PS_E_TYPECHECK;
                if (!PsCanRead(res)) return PS_E_INVALIDACCESS;
                chunk = res;
                PsPop(ps, 1);
            }
            r->pos[i] = 0;
            if (chunk.length == 0) {
                r->ended[i] = 1;
                break;
            }
        }
        uint32_t k = chunk.length - r->pos[i];
        if (k > n - done) k = n - done;
        if (out) memcpy(out + done, PsStringBytes(chunk) + r->pos[i], k);
        r->pos[i] += k;
        done += k;
        if (int e = PsChargeBytes(ps, k)) return e;
    }
    if (done < n) {
        if (out) memset(out + done, 0, n - done);
        return 0;
    }
    return 1;
}

// Sample i of n bits in a row.
uint32_t GetSample(const uint8_t *row, uint64_t i, uint32_t bits)
{
    if (bits == 8) return row[i];
    if (bits == 16) return uint32_t(row[2 * i]) << 8 | row[2 * i + 1];
    uint64_t at = i * bits;
    uint32_t v = 0;
    for (uint32_t k = 0; k < bits; ++k, ++at) v = v << 1 | ((row[at >> 3] >> (7 - (at & 7))) & 1);
    return v;
}

void PutSample(uint8_t *row, uint64_t i, uint32_t bits, uint32_t v)
{
    if (bits == 8) {
        row[i] = uint8_t(v);
        return;
    }
    uint64_t at = i * bits;
    for (uint32_t k = bits; k-- > 0; ++at) {
        const uint8_t bit = uint8_t(0x80 >> (at & 7));
        if ((v >> k) & 1)
            row[at >> 3] |= bit;
        else
            row[at >> 3] &= uint8_t(~bit);
    }
}

// InterleaveType 1: the joined row's samples into out, its mask samples
// into the mask row.
void SplitRow(PsImageReader *r, uint8_t *out)
{
    const PsImageInfo *info = r->info;
    const uint32_t n = info->components, bits = info->bits;
    memset(r->mask, 0, info->maskBytes);
    if (out) memset(out, 0, info->rowBytes);
    for (uint32_t x = 0; x < info->width; ++x) {
        const uint64_t first = uint64_t(x) * (n + 1);
        if (GetSample(r->joined, first, bits)) r->mask[x >> 3] |= uint8_t(0x80 >> (x & 7));
        if (!out) continue;
        for (uint32_t k = 0; k < n; ++k)
            PutSample(out, uint64_t(x) * n + k, bits, GetSample(r->joined, first + 1 + k, bits));
    }
}

// InterleaveType 2: before image row r->row, the mask rows that go with
// it (maskRowsPer of them, the first kept), or none when it shares the mask
// row read before it (a mask of fewer rows: one for rowsPerMask rows).
int PullMaskRows(PsImageReader *r)
{
    const PsImageInfo *info = r->info;
    if (r->row % r->rowsPerMask != 0) return 1;
    int result = 1;
    for (uint32_t k = 0; k < r->maskRowsPer; ++k) {
        int e = Pull(r, 0, k == 0 ? r->mask : nullptr, info->maskBytes);
        if (e <= 0) result = e;
        if (e < 0) return e;
    }
    return result;
}

int ReadInterleaved(PsImageReader *r, uint8_t *out)
{
    const PsImageInfo *info = r->info;
    int e;
    if (r->interleave == 1) {
        e = Pull(r, 0, r->joined, r->joinedBytes);
        if (e >= 0) SplitRow(r, out);
    } else {
        e = PullMaskRows(r);
        if (e >= 0) {
            int rows = Pull(r, 0, out, info->rowBytes);
            e = rows < 0 ? rows : e && rows;
        }
    }
    if (e < 0) {
        r->error = e;
        return e;
    }
    r->row++;
    return e;
}

int ReadRow(PsImageReader *r, uint8_t *out)
{
    const PsImageInfo *info = r->info;
    if (r->error) return r->error;
    if (r->row >= info->height) return PS_E_RANGECHECK;
    if (r->interleave) return ReadInterleaved(r, out);
    int result = 1;
    for (uint32_t i = 0; i < info->sources; ++i) {
        int e = Pull(r, i, out ? out + i * info->planeBytes : nullptr, info->planeBytes);
        if (e < 0) {
            r->error = e;
            return e;
        }
        if (e == 0) result = 0;
    }
    if (info->maskBytes) {
        int e = Pull(r, kMask, r->mask, info->maskBytes);
        if (e < 0) {
            r->error = e;
            return e;
        }
    }
    r->row++;
    return result;
}

bool IsDataSource(const PsObject &o)
{
    if (o.type == PT_STRING || o.type == PT_FILE) return PsCanRead(o);
    return PsIsArray(o) && PsIsExec(o);
}

int CheckSource(const PsObject &o)
{
    if (o.type != PT_STRING && o.type != PT_FILE && !(PsIsArray(o) && PsIsExec(o))) return PS_E_TYPECHECK;
    return IsDataSource(o) ? PS_OK : PS_E_INVALIDACCESS;
}

uint8_t ToByte(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return uint8_t(floor(v * 255 + 0.5));
}

// The palette of an Indexed space: a string's bytes, or a procedure's
// answers, one call an entry (index -> components in 0..1).
int ResolvePalette(PsState *ps, const PsSpace &sp, PsImageInfo *info)
{
    const PsObject &lookup = ps->imageRoots[kLookup];
    uint32_t entries = uint32_t(sp.hival + 1), n = uint32_t(sp.base);
    info->baseSpace = sp.base;
    info->paletteEntries = entries;
    if (lookup.type == PT_STRING) {
        memcpy(info->palette, PsStringBytes(lookup), entries * n);
        return PsChargeBytes(ps, entries * n);
    }
    for (uint32_t i = 0; i < entries; ++i) {
        if (int e = PsPush(ps, PsMakeInt(int32_t(i)))) return e;
        if (int e = PsCallProc(ps, lookup)) return e;
        PS_NEED(n);
        for (uint32_t k = 0; k < n; ++k) {
            const PsObject &o = PsTop(ps, n - 1 - k);
            if (!PsIsNumber(o)) return PS_E_TYPECHECK;
            info->palette[i * n + k] = ToByte(PsNumber(o));
        }
        PsPop(ps, n);
    }
    return PS_OK;
}

// An image that read its data from inside a counted section of the
// program's file, and stopped short of the section's end: the rest of the
// section is data too (padding, a last row's tail), and is stepped over
// rather than scanned as program text.
int SkipSection(PsState *ps, PsSource *section, uint64_t before)
{
    uint64_t now = PsSourcePosition(section);
    if (now <= before || now >= ps->dataEnd) return PS_OK;
    uint64_t left = ps->dataEnd - now;
    ps->dataSource = nullptr;
    while (left > 0) {
        uint32_t n = left > 0x40000000u ? 0x40000000u : uint32_t(left), got = 0;
        if (int e = PsSourceRead(section, nullptr, n, &got)) return e;
        if (int e = PsChargeBytes(ps, got)) return e;
        if (got < n) break;
        left -= got;
    }
    return PS_OK;
}

// The level of sample value s in a lookup's indices.
inline uint32_t CieLevel(const PsCieLookup *lk, uint32_t bits, uint32_t s)
{
    return bits == 16 ? uint32_t((uint64_t(s) * (lk->levels - 1) + 32767) / 65535) : s;
}

// A row of samples as the program declared them (info) into 8-bit ABC
// samples, three a pixel: the table's entries around each sample's
// indices, weighed by how near they are.
void CieRow(const PsCieLookup *lk, const PsImageInfo *info, const uint8_t *raw, uint8_t *out)
{
    const uint32_t n = lk->inputs, corners = 1u << n;
    for (uint32_t x = 0; x < info->width; ++x) {
        uint32_t base = 0;
        float frac[4];
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t s = info->sources > 1 ? GetSample(raw + size_t(k) * info->planeBytes, x, info->bits)
                                                 : GetSample(raw, uint64_t(x) * n + k, info->bits);
            const float f = lk->index[k * lk->levels + CieLevel(lk, info->bits, s)];
            uint32_t i0 = uint32_t(f);
            if (i0 > lk->size[k] - 2) i0 = lk->size[k] - 2;
            frac[k] = f - float(i0);
            base += i0 * lk->stride[k];
        }
        float acc[3] = {0, 0, 0};
        for (uint32_t corner = 0; corner < corners; ++corner) {
            float w = 1;
            uint32_t at = base;
            for (uint32_t k = 0; k < n; ++k) {
                const bool up = (corner >> k) & 1;
                w *= up ? frac[k] : 1 - frac[k];
                if (up) at += lk->stride[k];
            }
            if (w == 0) continue;
            const uint8_t *e = lk->entries + 3 * size_t(at);
            for (int c = 0; c < 3; ++c) acc[c] += w * float(e[c]);
        }
        for (int c = 0; c < 3; ++c) out[3 * size_t(x) + c] = uint8_t(acc[c] >= 255 ? 255 : acc[c] + 0.5f);
    }
}

float Clip(double v, float lo, float hi) { return !(v >= lo) ? lo : v > hi ? hi : float(v); }

// The lookup of the table of the space in imageRoots[kSpace] (range: its
// RangeDEF(G)) for the image info describes, and shown: the image as the
// client is told of it.
int CieBegin(PsState *ps, const PsSpace &space, const PsImageInfo *info, PsCieLookup *lk, PsImageInfo *shown)
{
    PsCieTable t;
    if (int e = PsCieTableOf(ps, ps->imageRoots[kSpace], &t)) return e;
    if (t.inputs != info->components) return PS_E_RANGECHECK;
    lk->inputs = t.inputs;
    uint64_t count = 1;
    for (uint32_t k = 0; k < t.inputs; ++k) {
        lk->size[k] = t.size[k];
        count *= t.size[k];
        if (count > 0x50000000u) return PS_E_LIMITCHECK; // more than the table's strings could hold
    }
    for (uint32_t k = t.inputs, stride = 1; k-- > 0;) {
        lk->stride[k] = stride;
        stride *= t.size[k];
    }
    lk->entries = static_cast<uint8_t *>(PsMemAlloc(ps, uint32_t(3 * count)));
    if (!lk->entries) return PS_E_VMERROR;
    // Each string as checked: DEF's a plane of NI x NJ entries, DEFG's a
    // row of NJ x NK in one of NH x NI.
    const uint32_t strings = t.inputs == 4 ? t.size[0] * t.size[1] : t.size[0];
    const uint64_t bytes = 3 * count / strings;
    for (uint32_t i = 0; i < strings; ++i) {
        const PsObject *e = PsArrayElems(t.entries) + (t.inputs == 4 ? i / t.size[1] : i);
        const PsObject &str = t.inputs == 4 ? PsArrayElems(*e)[i % t.size[1]] : *e;
        memcpy(lk->entries + i * bytes, PsStringBytes(str), size_t(bytes));
    }
    if (int e = PsChargeBytes(ps, 3 * count)) return e;

    lk->levels = info->bits == 16 ? 4096 : 1u << info->bits;
    lk->index = static_cast<float *>(PsMemAlloc(ps, t.inputs * lk->levels * uint32_t(sizeof(float))));
    if (!lk->index) return PS_E_VMERROR;
    for (uint32_t k = 0; k < t.inputs; ++k) {
        const double d0 = info->decode[2 * k], d1 = info->decode[2 * k + 1];
        const float *hij = t.rangeHIJ + 2 * k;
        for (uint32_t level = 0; level < lk->levels; ++level) {
            double v = Clip(d0 + double(level) * (d1 - d0) / double(lk->levels - 1), space.range[2 * k],
                            space.range[2 * k + 1]);
            if (t.decode.type != PT_NULL) {
                const PsObject proc = PsArrayElems(t.decode)[k];
                if (!(PsIsArray(proc) && PsIsExec(proc))) return PS_E_TYPECHECK;
                if (int e = PsPush(ps, PsMakeReal(float(v)))) return e;
                if (int e = PsCallProc(ps, proc)) return e;
                PS_NEED(1);
                if (!PsIsNumber(PsTop(ps, 0))) return PS_E_TYPECHECK;
                v = PsNumber(PsTop(ps, 0));
                PsPop(ps, 1);
            }
            v = Clip(v, hij[0], hij[1]);
            const double last = double(t.size[k] - 1);
            double index = hij[1] > hij[0] ? (v - hij[0]) / (double(hij[1]) - hij[0]) * last : 0;
            if (!(index >= 0)) index = 0; // NaN too
            if (index > last) index = last;
            lk->index[k * lk->levels + level] = float(index);
        }
    }

    *shown = *info;
    shown->components = 3;
    shown->bits = 8;
    shown->space = PS_CS_RGB;
    shown->sources = 1;
    shown->planeBytes = shown->rowBytes = 3 * info->width;
    shown->decodeCount = 6;
    for (uint32_t i = 0; i < 6; ++i) shown->decode[i] = t.rangeABC[i];
    return PS_OK;
}

// Everything that the operand forms and the dictionary form agree on,
// gathered before the operands go.
struct Request {
    int form;
    int64_t width, height;
    int64_t bits;
    uint32_t components;
    uint32_t sources;
    PsObject source[kSources];
    double matrix[6];
    int haveDecode;
    double decode[8];
    int32_t polarity; // masks: 1 when ones paint
    int32_t interpolate;
    PsSpace space;
    // ImageType 3: the mask's source, and whether its ones hide; with
    // the mask interleaved (1 or 2) in the samples' source, the mask's
    // height for 2
    int haveMask;
    PsObject maskSource;
    int32_t maskHidesOnes;
    int32_t interleave;
    int64_t maskHeight;
    // an imagemask of a glyph
    int glyph;
};

int CheckRequest(Request *q)
{
    if (q->width <= 0 || q->height <= 0) return PS_E_RANGECHECK;
    if (q->width > PS_MAX_IMAGE_SIDE || q->height > PS_MAX_IMAGE_SIDE) return PS_E_LIMITCHECK;
    if (q->form == FORM_MASK) {
        if (q->bits != 1) return PS_E_RANGECHECK;
    } else if (q->bits != 1 && q->bits != 2 && q->bits != 4 && q->bits != 8 && q->bits != 12 && q->bits != 16) {
        return PS_E_RANGECHECK;
    } else if (q->bits == 16 && q->space.family == PS_CS_INDEXED) {
        return PS_E_RANGECHECK; // 16 bits: device spaces only, as pdftops writes them
    }
    for (uint32_t i = 0; i < q->sources; ++i) {
        if (int e = CheckSource(q->source[i])) return e;
    }
    if (q->haveMask && !q->interleave) return CheckSource(q->maskSource);
    return PS_OK;
}

// Whether a glyph's procedure is running: a frame marked so, or the one
// whose last element runs now. The frames looked at are charged, an
// operation for 16, as the exec stack's other walks are.
bool InGlyph(PsState *ps)
{
    if (ps->tailGlyph) return true;
    PsChargeLater(ps, ps->esCount / 16);
    for (uint32_t i = ps->esCount; i-- > 0;) {
        if (ps->es[i].glyph) return true;
    }
    return false;
}

// Describes the image, lets the client read it, and reads what it left.
int Paint(PsState *ps, Request *q, uint32_t popCount)
{
    if (ps->imageActive) return PS_E_LIMITCHECK; // an image inside an image's data
    if (int e = CheckRequest(q)) return e;
    PsImageInfo *info = static_cast<PsImageInfo *>(PsMemAlloc(ps, sizeof(PsImageInfo)));
    if (!info) return PS_E_VMERROR;
    memset(info, 0, sizeof *info);
    ps->imageActive = 1;
    for (uint32_t i = 0; i < kSources; ++i) {
        ps->imageRoots[i] = i < q->sources ? q->source[i] : PsMakeNull();
        ps->imageRoots[kChunk + i] = PsMakeNull();
    }
    ps->imageRoots[kLookup] = q->space.lookup;
    ps->imageRoots[kSpace] = q->space.cieTable ? PsCurrentGState(ps)->space : PsMakeNull();
    ps->imageRoots[kMaskSource] = q->haveMask && !q->interleave ? q->maskSource : PsMakeNull();
    ps->imageRoots[kMaskChunk] = PsMakeNull();
    ps->imageRootCount = PS_IMAGE_ROOTS;
    PsPop(ps, popCount);

    info->op = q->form == FORM_MASK         ? PS_IMAGE_MASK
               : q->form == FORM_COLORIMAGE ? PS_IMAGE_COLOR
                                            : PS_IMAGE_GRAY_OR_SPACE;
    info->width = uint32_t(q->width);
    info->height = uint32_t(q->height);
    info->components = q->components;
    info->bits = uint32_t(q->bits);
    info->space = q->space.family;
    info->sources = q->sources;
    info->interpolate = q->interpolate;
    uint64_t perPlane = q->sources > 1 ? 1 : q->components;
    info->planeBytes = uint32_t((uint64_t(q->width) * perPlane * uint64_t(q->bits) + 7) / 8);
    info->rowBytes = info->planeBytes * q->sources;
    memcpy(info->imageMatrix, q->matrix, sizeof q->matrix);
    memcpy(info->ctm, PsCurrentGState(ps)->ctm, sizeof info->ctm);
    info->decodeCount = 2 * q->components;
    for (uint32_t i = 0; i < q->components; ++i) {
        if (q->haveDecode) {
            info->decode[2 * i] = q->decode[2 * i];
            info->decode[2 * i + 1] = q->decode[2 * i + 1];
        } else if (q->form == FORM_MASK) {
            info->decode[0] = q->polarity ? 1 : 0;
            info->decode[1] = q->polarity ? 0 : 1;
        } else if (q->space.ranged) {
            info->decode[2 * i] = q->space.range[2 * i];
            info->decode[2 * i + 1] = q->space.range[2 * i + 1];
        } else {
            info->decode[2 * i] = 0;
            info->decode[2 * i + 1] = q->space.family == PS_CS_INDEXED ? double((1 << q->bits) - 1) : 1;
        }
    }
    if (q->source[0].type == PT_FILE)
        PsFilterChain(q->source[0], info->filters, sizeof info->filters);
    else
        PsProcedureFilterChain(ps, q->source[0], info->filters, sizeof info->filters);
    info->unavailable = PsChainUnavailable(info->filters) ? 1 : 0;
    info->page = ps->pages < UINT32_MAX ? ps->pages + 1 : UINT32_MAX;
    if (q->form == FORM_MASK) info->maskPaintsOnes = info->decode[0] > info->decode[1] ? 1 : 0;
    if (q->haveMask) {
        info->maskBytes = uint32_t((uint64_t(q->width) + 7) / 8);
        info->maskHidesOnes = q->maskHidesOnes;
    }

    // Where the program's file stands in a counted data section.
    PsSource *section = ps->dataSource;
    uint64_t before = section ? PsSourcePosition(section) : 0;
    int r = q->space.family == PS_CS_INDEXED ? ResolvePalette(ps, q->space, info) : PS_OK;
    PsImageReader reader{};
    reader.ps = ps;
    reader.info = info;
    // A CIEBasedDEF(G) image: the client is told of the ABC image.
    PsCieLookup cie{};
    PsImageInfo *shown = info;
    if (r == PS_OK && q->space.cieTable && q->form != FORM_MASK) {
        shown = static_cast<PsImageInfo *>(PsMemAlloc(ps, sizeof(PsImageInfo)));
        reader.raw = static_cast<uint8_t *>(PsMemAlloc(ps, info->rowBytes));
        r = shown && reader.raw ? CieBegin(ps, q->space, info, &cie, shown) : PS_E_VMERROR;
        reader.cie = &cie;
    }
    reader.interleave = q->interleave;
    uint64_t maskData = uint64_t(info->maskBytes) * info->height;
    if (q->interleave == 1) {
        reader.joinedBytes = uint32_t((uint64_t(q->width) * (q->components + 1) * uint64_t(q->bits) + 7) / 8);
        maskData = uint64_t(reader.joinedBytes - info->rowBytes) * info->height;
    } else if (q->interleave == 2) {
        reader.maskRowsPer = q->maskHeight >= q->height ? uint32_t(q->maskHeight / q->height) : 1;
        reader.rowsPerMask = q->maskHeight >= q->height ? 1 : uint32_t(q->height / q->maskHeight);
        maskData = uint64_t(info->maskBytes) * uint64_t(q->maskHeight);
    }
    if (r == PS_OK && info->maskBytes) {
        reader.mask = static_cast<uint8_t *>(PsMemAlloc(ps, info->maskBytes));
        if (!reader.mask)
            r = PS_E_VMERROR;
        else
            memset(reader.mask, 0, info->maskBytes);
    }
    if (r == PS_OK && reader.joinedBytes) {
        reader.joined = static_cast<uint8_t *>(PsMemAlloc(ps, reader.joinedBytes));
        if (!reader.joined) r = PS_E_VMERROR;
    }
    if (r == PS_OK) {
        // The filters may now decode twice the samples declared.
        uint64_t samples = uint64_t(info->rowBytes) * info->height + maskData;
        ps->decodeAllowance += samples * 2;
        if (!q->glyph) ps->imageCount++;
        if (!q->glyph && ps->imageCount == 1) ps->firstImage = *shown;
        int answer = PS_IMAGE_CONTINUE;
        if (!q->glyph && ps->imageClient && ps->imageClient->image) {
            answer = ps->imageClient->image(ps->imageClient->user, shown, &reader);
        }
        if (answer == PS_IMAGE_STOP) {
            ps->halt = PS_IMAGE_STOP;
            r = PS_IMAGE_STOP;
        } else if (reader.error) {
            // A data procedure's error, or the budget, is the image's error,
            // whatever the client made of it.
            r = reader.error;
        } else if (answer < 0) {
            ps->halt = answer;
            r = answer;
        } else {
            while (reader.row < info->height) {
                // Once every source has ended, the rows left are zeros that
                // nobody reads: they are skipped, at an operation each, so
                // that an image declaring a million rows of a source that
                // ends at once still spends its rows from the budget.
                bool allEnded = true;
                for (uint32_t i = 0; i < info->sources; ++i) allEnded = allEnded && reader.ended[i];
                if (allEnded) {
                    // Charged no further than just past the budget, where
                    // the run would have ended row by row.
                    uint64_t left = uint64_t(info->height) - reader.row;
                    uint64_t room = ps->ops <= ps->opLimit ? ps->opLimit - ps->ops + 1 : 1;
                    if (int e = PsCharge(ps, left < room ? left : room)) r = e;
                    reader.row = info->height;
                    break;
                }
                int e = ReadRow(&reader, nullptr);
                if (e < 0) {
                    r = e;
                    break;
                }
            }
        }
        if (r == PS_OK) {
            for (uint32_t i = 0; i < info->sources; ++i) PsFilterSettle(ps->imageRoots[i]);
            if (ps->budgetGone) r = PS_E_BUDGET;
        }
        if (r == PS_OK && section && section == ps->dataSource) r = SkipSection(ps, section, before);
    }
    ps->imageRootCount = 0;
    ps->imageActive = 0;
    PsMemFree(ps, reader.mask);
    PsMemFree(ps, reader.joined);
    PsMemFree(ps, reader.raw);
    PsMemFree(ps, cie.entries);
    PsMemFree(ps, cie.index);
    if (shown != info) PsMemFree(ps, shown);
    PsMemFree(ps, info);
    return r;
}

// width height bits|polarity matrix: the four operands below the sources.
int OperandHead(PsState *ps, uint32_t depth, Request *q, bool mask)
{
    const PsObject &w = PsTop(ps, depth + 3), &h = PsTop(ps, depth + 2), &b = PsTop(ps, depth + 1);
    if (w.type != PT_INTEGER || h.type != PT_INTEGER) return PS_E_TYPECHECK;
    if (mask ? b.type != PT_BOOLEAN : b.type != PT_INTEGER) return PS_E_TYPECHECK;
    if (int e = PsGetMatrix(PsTop(ps, depth), q->matrix)) return e;
    q->width = w.u.integer;
    q->height = h.u.integer;
    if (mask) {
        q->bits = 1;
        q->polarity = b.u.boolean ? 1 : 0;
    } else {
        q->bits = b.u.integer;
    }
    return PS_OK;
}

int Get(PsState *ps, const PsObject &dict, const char *name, PsObject *out)
{
    PsObject key;
    if (int e = PsNameObject(ps, name, false, &key)) return e;
    return PsDictGet(ps, PsDictOf(dict), key, out) == 1 ? 1 : 0;
}

// The dictionary form, in the current colour space (masks: none).
int DictRequest(PsState *ps, const PsObject &d, Request *q)
{
    if (!PsCanRead(d)) return PS_E_INVALIDACCESS;
    PsObject v;
    int found = Get(ps, d, "ImageType", &v);
    if (found < 0) return found;
    if (!found) return PS_E_UNDEFINED;
    if (v.type != PT_INTEGER) return PS_E_TYPECHECK;
    if (v.u.integer != 1) return PS_E_RANGECHECK;
    struct {
        const char *name;
        int64_t *out;
    } ints[] = {{"Width", &q->width}, {"Height", &q->height}, {"BitsPerComponent", &q->bits}};
    for (const auto &k : ints) {
        found = Get(ps, d, k.name, &v);
        if (found < 0) return found;
        if (!found) return PS_E_UNDEFINED;
        if (v.type != PT_INTEGER) return PS_E_TYPECHECK;
        *k.out = v.u.integer;
    }
    found = Get(ps, d, "ImageMatrix", &v);
    if (found < 0) return found;
    if (!found) return PS_E_UNDEFINED;
    if (int e = PsGetMatrix(v, q->matrix)) return e;
    found = Get(ps, d, "Decode", &v);
    if (found < 0) return found;
    if (found) {
        if (!PsIsArray(v)) return PS_E_TYPECHECK;
        if (v.length < 2 * q->components) return PS_E_RANGECHECK;
        if (!PsCanRead(v)) return PS_E_INVALIDACCESS;
        for (uint32_t i = 0; i < 2 * q->components; ++i) {
            const PsObject &n = PsArrayElems(v)[i];
            if (!PsIsNumber(n)) return PS_E_TYPECHECK;
            q->decode[i] = PsNumber(n);
        }
        q->haveDecode = 1;
    }
    found = Get(ps, d, "Interpolate", &v);
    if (found < 0) return found;
    if (found && v.type == PT_BOOLEAN) q->interpolate = v.u.boolean;
    bool multiple = false;
    found = Get(ps, d, "MultipleDataSources", &v);
    if (found < 0) return found;
    if (found) {
        if (v.type != PT_BOOLEAN) return PS_E_TYPECHECK;
        multiple = v.u.boolean != 0 && q->components > 1;
    }
    found = Get(ps, d, "DataSource", &v);
    if (found < 0) return found;
    if (!found) return PS_E_UNDEFINED;
    if (multiple) {
        if (!PsIsArray(v) || PsIsExec(v)) return PS_E_TYPECHECK;
        if (v.length < q->components) return PS_E_RANGECHECK;
        if (!PsCanRead(v)) return PS_E_INVALIDACCESS;
        q->sources = q->components;
        for (uint32_t i = 0; i < q->sources; ++i) q->source[i] = PsArrayElems(v)[i];
    } else {
        q->sources = 1;
        q->source[0] = v;
    }
    return PS_OK;
}

// An interleaved mask's dictionary: its size, bits and Decode.
int MaskShape(PsState *ps, const PsObject &d, Request *q)
{
    if (!PsCanRead(d)) return PS_E_INVALIDACCESS;
    PsObject v;
    struct {
        const char *name;
        int64_t *out;
    } ints[] = {{"Width", &q->width}, {"Height", &q->height}, {"BitsPerComponent", &q->bits}};
    for (const auto &k : ints) {
        int found = Get(ps, d, k.name, &v);
        if (found < 0) return found;
        if (!found) return PS_E_UNDEFINED;
        if (v.type != PT_INTEGER) return PS_E_TYPECHECK;
        *k.out = v.u.integer;
    }
    int found = Get(ps, d, "Decode", &v);
    if (found < 0) return found;
    if (found) {
        if (!PsIsArray(v)) return PS_E_TYPECHECK;
        if (v.length < 2) return PS_E_RANGECHECK;
        if (!PsCanRead(v)) return PS_E_INVALIDACCESS;
        for (uint32_t i = 0; i < 2; ++i) {
            if (!PsIsNumber(PsArrayElems(v)[i])) return PS_E_TYPECHECK;
            q->decode[i] = PsNumber(PsArrayElems(v)[i]);
        }
        q->haveDecode = 1;
    }
    return PS_OK;
}

// ImageType 3: the image of DataDict, masked by MaskDict's samples, from
// a source of their own (InterleaveType 3; a mask of another size than the
// image's is not read, and the image is delivered unmasked) or from the
// DataDict's (1 and 2, see above).
int MaskedRequest(PsState *ps, const PsObject &d, Request *q)
{
    PsObject v, data, mask;
    int found = Get(ps, d, "InterleaveType", &v);
    if (found < 0) return found;
    if (!found) return PS_E_UNDEFINED;
    if (v.type != PT_INTEGER) return PS_E_TYPECHECK;
    const int32_t interleave = v.u.integer;
    if (interleave < 1 || interleave > 3) return PS_E_RANGECHECK;
    PsObject *dicts[2] = {&data, &mask};
    const char *names[2] = {"DataDict", "MaskDict"};
    for (int i = 0; i < 2; ++i) {
        found = Get(ps, d, names[i], dicts[i]);
        if (found < 0) return found;
        if (!found) return PS_E_UNDEFINED;
        if (dicts[i]->type != PT_DICT) return PS_E_TYPECHECK;
    }
    if (int e = DictRequest(ps, data, q)) return e;
    Request m{};
    m.form = FORM_MASK;
    m.components = 1;
    if (interleave == 3) {
        if (int e = DictRequest(ps, mask, &m)) return e;
    } else if (int e = MaskShape(ps, mask, &m)) {
        return e; // no DataSource of its own
    }
    if (m.bits != (interleave == 1 ? q->bits : 1)) return PS_E_RANGECHECK;
    bool inverted = m.haveDecode && m.decode[0] == 1 && m.decode[1] == 0;
    if (m.haveDecode && !inverted && !(m.decode[0] == 0 && m.decode[1] == 1)) return PS_E_RANGECHECK;
    if (interleave != 3) {
        if (q->sources != 1) return PS_E_RANGECHECK; // the mask in each source? none has it so
        if (m.width != q->width) return PS_E_RANGECHECK;
        if (m.height > PS_MAX_IMAGE_SIDE) return PS_E_LIMITCHECK;
        if (interleave == 1 && m.height != q->height) return PS_E_RANGECHECK;
        if (interleave == 2 && (m.height <= 0 || (m.height >= q->height ? m.height % q->height : q->height % m.height)))
            return PS_E_RANGECHECK;
        q->interleave = interleave;
        q->maskHeight = m.height;
    } else if (m.width != q->width || m.height != q->height) {
        return PS_OK;
    } else {
        q->maskSource = m.source[0];
    }
    q->haveMask = 1;
    q->maskHidesOnes = inverted ? 0 : 1;
    return PS_OK;
}

void DeviceSpace(Request *q, int32_t family)
{
    q->space = PsSpace{};
    q->space.family = family;
    q->space.components = uint32_t(family);
    q->space.lookup = PsMakeNull();
    q->components = uint32_t(family);
}

int OpImage(PsState *ps)
{
    PS_NEED(1);
    Request q{};
    if (PsTop(ps, 0).type == PT_DICT) {
        q.form = FORM_IMAGE;
        q.space = PsCurrentGState(ps)->resolved;
        if (q.space.family == PS_CS_PATTERN) return PS_E_RANGECHECK; // no samples paint in a pattern
        q.components = q.space.components;
        const PsObject &d = PsTop(ps, 0);
        PsObject type;
        int masked = PsCanRead(d) ? Get(ps, d, "ImageType", &type) : 0;
        if (masked < 0) return masked;
        if (masked && type.type == PT_INTEGER && type.u.integer == 3) {
            if (int e = MaskedRequest(ps, d, &q)) return e;
        } else if (int e = DictRequest(ps, d, &q)) {
            return e;
        }
        return Paint(ps, &q, 1);
    }
    PS_NEED(5);
    q.form = FORM_IMAGE;
    DeviceSpace(&q, PS_CS_GRAY);
    if (int e = OperandHead(ps, 1, &q, false)) return e;
    q.sources = 1;
    q.source[0] = PsTop(ps, 0);
    return Paint(ps, &q, 5);
}

// width height bits matrix source... multi ncomp colorimage
int OpColorimage(PsState *ps)
{
    PS_NEED(7);
    const PsObject &n = PsTop(ps, 0), &multi = PsTop(ps, 1);
    if (n.type != PT_INTEGER || multi.type != PT_BOOLEAN) return PS_E_TYPECHECK;
    if (n.u.integer != 1 && n.u.integer != 3 && n.u.integer != 4) return PS_E_RANGECHECK;
    Request q{};
    q.form = FORM_COLORIMAGE;
    DeviceSpace(&q, n.u.integer);
    q.sources = multi.u.boolean && n.u.integer > 1 ? uint32_t(n.u.integer) : 1;
    PS_NEED(6 + q.sources);
    if (int e = OperandHead(ps, 2 + q.sources, &q, false)) return e;
    for (uint32_t i = 0; i < q.sources; ++i) q.source[i] = PsTop(ps, 2 + q.sources - 1 - i);
    return Paint(ps, &q, 6 + q.sources);
}

int OpImagemask(PsState *ps)
{
    PS_NEED(1);
    Request q{};
    q.form = FORM_MASK;
    q.glyph = InGlyph(ps);
    DeviceSpace(&q, PS_CS_GRAY);
    if (PsTop(ps, 0).type == PT_DICT) {
        if (int e = DictRequest(ps, PsTop(ps, 0), &q)) return e;
        if (q.haveDecode) {
            bool normal = q.decode[0] == 0 && q.decode[1] == 1;
            bool inverted = q.decode[0] == 1 && q.decode[1] == 0;
            if (!normal && !inverted) return PS_E_RANGECHECK;
        }
        return Paint(ps, &q, 1);
    }
    PS_NEED(5);
    if (int e = OperandHead(ps, 1, &q, true)) return e;
    q.sources = 1;
    q.source[0] = PsTop(ps, 0);
    return Paint(ps, &q, 5);
}

} // namespace

int PsImageReadRow(PsImageReader *reader, uint8_t *out)
{
    if (!reader || !out) return PS_E_RANGECHECK;
    if (!reader->cie) return ReadRow(reader, out);
    const int e = ReadRow(reader, reader->raw);
    if (e < 0) return e;
    if (e == 0) {
        memset(out, 0, 3 * size_t(reader->info->width));
        return 0;
    }
    CieRow(reader->cie, reader->info, reader->raw, out);
    return e;
}

const uint8_t *PsImageMaskRow(const PsImageReader *reader)
{
    return reader && reader->info->maskBytes && reader->row > 0 ? reader->mask : nullptr;
}

int PsFirstImage(const PsState *ps, PsImageInfo *out)
{
    if (ps->imageCount == 0) return 0;
    *out = ps->firstImage;
    return 1;
}

uint32_t PsImageCount(const PsState *ps) { return ps->imageCount; }

const PsOperator psImageOperators[] = {
    {"image", OpImage},
    {"colorimage", OpColorimage},
    {"imagemask", OpImagemask},
    {nullptr, nullptr},
};
