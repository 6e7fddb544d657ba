// VFPSR11N.DLL: the toolkit's filter for the rasters that PostScript
// programs paint, read by running the program in a bounded interpreter.
//
// fltInfo runs the file's program from its start up to its first image,
// colorimage or imagemask and stops there, before a sample is decoded;
// fltLoad runs it again, pulls that raster's rows through the interpreter as
// it delivers them, and stops behind the raster's last row. The rest of the
// page is never run. A picture painted as images of its pieces, bands of
// rows, rows or tiles (tiff2ps paints a TIFF's strips and tiles so, Tk's
// canvas a photo's rows, split at its transparent pixels), is one raster:
// fltInfo then runs on through the pieces, reading their data, to know
// that they all come (or, split rows, that they come in order up to the
// picture's end; the gaps are white), and describes the first piece alone
// when they do not; fltLoad delivers the pieces' rows as one raster. A glyph's bitmap
// (an imagemask of a Type 3 font's BuildChar) is no raster. A program that
// runs to its end without painting a raster (a vector drawing) is not
// recognised (VX_UNRECOGNIZED_NO_RASTER in vxresult.h has the words for
// it), as is a file that does not begin with "%!" (after a ^D or a PJL
// prefix, which is stepped over; a ^D or a PJL exit met as a name ends the
// program as it ends a printer's job); one
// that ends before its raster because it used up a budget or stopped at an
// error ends with RESULT_PS_OPERATIONS, RESULT_PS_MEMORY or
// RESULT_PS_ERROR (vxfilter.h), in fltInfo and fltLoad alike. A DOS EPS
// file is read the same way: its PostScript section alone is the program.
//
// Rows are delivered top first as the page shows the raster: the image
// matrix and the CTM decide whether the rows run across or up and down the
// page and in which directions. A raster that the page turns by 90 or 270
// degrees comes with its width and height swapped; a mirrored one comes
// mirrored back to the page's view. A raster that the page turns by any
// other angle, or skews, is delivered in sample order: each sample row as a
// bitmap row, the first on top, the first sample of each on the left.
//
// Depths: masks and 1-bit gray as 1 bit per pixel with a 2-entry palette
// (0 black, 1 white; a mask's painted samples black), other gray depths as
// 8 bits with a gray ramp, Indexed spaces as 8-bit indices into their
// lookup (converted to RGB; a CMYK lookup as a device without black ink
// shows it), RGB as 24 bits (red, green, blue), CMYK as 32 bits (cyan,
// magenta, yellow, black). The Decode array is applied, and 2-, 4-, 12-
// and 16-bit components (16 bits, which pdftops passes on from a PDF file,
// in the device spaces only) are scaled to 8 bits, each value rounded to
// the nearest of the 256 levels: Ghostscript's levels for 1, 2, 4 and 8
// bits under the default Decode; its rendering of 12- and 16-bit samples
// and of other Decode arrays, which passes through its colour management,
// is one level off on a few values.
//
// A masked image (ImageType 3, the mask of the image's size from a source of
// its own) comes with the pixels its mask hides as the bare page shows
// them: white (no ink for CMYK; for an Indexed space its white entry, one
// added to a palette that lacks it and has room, else its lightest).
//
// Memory: a raster shown with its first sample row on top and not turned is
// converted row by row as it is delivered; one that is turned or shown
// bottom row first is held once, converted, in a block of at most
// PSR_MAX_HELD bytes, and refused with RESULT_NO_MEMORY above it. A picture
// of rows split at transparent pixels is refused so above that size too,
// held or not: its gaps are pixels that no data of the file pays for.
//
// A raster whose data passes through a filter the build lacks (DCTDecode in
// the 32-bit Windows build, which has no libjpeg) is described by fltInfo,
// its compression naming the chain, and refused by fltLoad with
// RESULT_FILTER_UNAVAILABLE before a row is delivered.
//
// psrInfo is fltInfo that also tells what the ImageInfo cannot (vxpsraster.h):
// whether the samples pass through a decode filter, which a host that reads
// with the EPS filter too needs to know.
//
// The module's writer, fltSave and psrSave, is save.cpp (vxpsraster.h).
// Every byte comes through the kernel (the host's handle in fltInfo, the
// file opened by name in fltLoad), every block from kernAlloc.
#include <math.h>
#include <string.h>

#include "pscript/image.h"
#include "pscript/pscript.h"
#include "filters/psraster/layout.h"
#include "filters/psraster/program_start.h"
#include "filters/common/filter_side.h"
#include "filters/psraster/kernel_config.h"
#include "vxfilter.h"
#include "vxpsraster.h"
#include "vxkernel.h"

namespace {

// The format code that fltInfo reports.
constexpr int32_t kFormat = FORMAT_PS_PROGRAM;

// Budgets of one run: the interpreter's operations, which grow with the
// size of the program (pscript/limits.h: about 0.1 s of a hostile program,
// plus about as much again for each 64 KiB of it, and never more than the
// file's own data can justify, whatever size of raster it declares), and less
// memory than its default: a prolog holds little, and the rows are read as
// they are delivered.
constexpr uint32_t kMemory = 8u * 1024u * 1024u;

// The interpreter of one run: those budgets, the kernel's memory and files,
// and the entry's image client.
PsConfig RunConfig(const PsImageClient *client)
{
    PsConfig config = PsKernelConfig();
    config.memory = kMemory;
    config.imageClient = client;
    return config;
}

// The most a turned or bottom-up raster may hold in memory.
constexpr uint64_t PSR_MAX_HELD = 256u * 1024u * 1024u;

// A client code that ends the run when fltLoad has its own result.
constexpr int kClientFailed = -1000;

// A DOS EPS file's header: the magic C5 D0 D3 C6, then where the
// PostScript section begins and its length (little-endian), then the WMF and
// TIFF previews' places and a checksum, 30 bytes in all.
constexpr int32_t kDosHeader = 30;

uint32_t Le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Where the program is: the whole file, or a DOS EPS file's PostScript
// section (cut at the file's end), which must begin as PostScript: "%!",
// after an optional ^D or a printer's PJL prefix (program_start.h), which
// is stepped over as a printer steps over it. Leaves the handle at the
// program's "%!", and its length from there in *length.
bool FindProgram(int32_t handle, uint64_t *length)
{
    int32_t end = kernSeek(handle, 0, KERN_SEEK_END);
    if (end < 0 || kernSeek(handle, 0, KERN_SEEK_SET) != 0) return false;
    uint8_t head[kDosHeader] = {};
    int32_t n = kernRead(handle, head, kDosHeader);
    int32_t start = 0;
    uint64_t size = uint64_t(end);
    if (n == kDosHeader && head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 && head[3] == 0xC6) {
        uint32_t at = Le32(head + 4), bytes = Le32(head + 8);
        if (at < uint32_t(kDosHeader) || at >= uint32_t(end)) return false;
        start = int32_t(at);
        size = bytes < uint32_t(end) - at ? bytes : uint32_t(end) - at;
    }
    uint8_t prefix[PSR_PROGRAM_SEARCH];
    if (kernSeek(handle, start, KERN_SEEK_SET) != start) return false;
    n = kernRead(handle, prefix, size < sizeof prefix ? int32_t(size) : int32_t(sizeof prefix));
    const int32_t at = n > 0 ? PsrProgramStart(prefix, uint32_t(n)) : -1;
    if (at < 0) return false;
    start += at;
    *length = size - uint32_t(at);
    return kernSeek(handle, start, KERN_SEEK_SET) == start;
}

// ---- rasters painted in pieces ---------------------------------------------

// A picture a program paints as images of its pieces: bands of rows, or
// tiles in rows of tiles (tiff2ps writes a TIFF's strips and tiles so). The
// first piece's image matrix, [W 0 0 -H 0 H], maps the whole W x H picture
// to the unit square, top row first, while the piece is smaller; each next
// piece is an image like it whose matrix is moved by the columns and rows
// before it ([W 0 0 -H -x H-y]), left to right, then the next row of them.
// Tiles are all of the first's size, those at the right and bottom edges
// cut by the picture's; bands are the whole width, of any height. The
// matrices may as well map the picture bottom row first, [W 0 0 H 0 0] and
// [W 0 0 H -x -y].
//
// Pieces one sample row high lie on the picture's grid of pixels: Tk's
// canvas paints a photo so, an image for each run of opaque pixels in a
// row ([W 0 0 H -x -y], the CTM turning the rows upright), and leaves out
// the transparent ones, so that a row may come as several pieces with gaps
// between them, or not at all. Such pieces are one picture when there are
// at least two, each on the first's grid (the same matrix but for whole
// pixel offsets, the same CTM and page, of one row within the picture) and
// each after the one before it (a later row, or further along the same row
// without overlapping it), up to the picture's last pixel or to its end:
// an image off the grid, or the program's end. The gaps come as the bare
// page shows them, white (as a masked image's unpainted pixels do). A
// piece on the grid that comes out of that order (an earlier row, or
// painted over another) undoes the join, and so does a run that stops at
// an error or a budget before the picture's end: the first piece stands
// alone, as any pieces that do not come whole do.
struct Pieces {
    PsImageInfo first;
    uint32_t width, height; // of the picture
    uint32_t x, y;          // where the next piece goes
    // Pieces on a grid of pixels: the first's place on it, the end of the
    // last one met (its row, and the column behind it), how many were met,
    // and whether the picture ended (off the grid or with the program) or
    // a piece came out of order.
    bool grid;
    uint32_t firstX, firstY;
    uint32_t lastX, lastY;
    uint32_t count;
    bool ended, broken;
};

// The most pixels a side of a picture in pieces may have.
constexpr double kMaxSide = double(1u << 20);

bool WholeNumber(double v, double most) { return v >= 0 && v <= most && v == double(uint32_t(v)); }

// Where image lies on a grid of W x H pixels whose matrix is [W 0 0 d 0 ty]
// (d = H or -H, ty = 0 or H): its first sample's column and row, when it is
// one row high and lies within the picture on whole pixels.
bool PlaceOnGrid(const PsImageInfo *image, double w, double d, uint32_t *x, uint32_t *y)
{
    const double *m = image->imageMatrix;
    if (image->height != 1 || m[0] != w || m[1] != 0 || m[2] != 0 || m[3] != d) return false;
    const double h = d < 0 ? -d : d;
    const double u = -m[4], v = (d < 0 ? h : 0) - m[5];
    if (!WholeNumber(u, w) || !WholeNumber(v, h - 1) || u + double(image->width) > w) return false;
    *x = uint32_t(u);
    *y = uint32_t(v);
    return true;
}

// The picture first begins: its size, or the piece's own when it is none.
void StartPieces(const PsImageInfo *first, Pieces *p)
{
    *p = Pieces{};
    p->first = *first;
    p->width = first->width;
    p->height = first->height;
    const double *m = first->imageMatrix;
    if (first->op == PS_IMAGE_MASK || m[1] != 0 || m[2] != 0 || !(m[0] > 0) || !(m[3] != 0)) return;
    const double w = m[0], h = m[3] < 0 ? -m[3] : m[3];
    if (!WholeNumber(w, kMaxSide) || !WholeNumber(h, kMaxSide)) return;
    if (first->height == 1 && (w != double(first->width) || h != 1)) {
        if (!PlaceOnGrid(first, w, m[3], &p->firstX, &p->firstY)) return;
        p->grid = true;
        p->width = uint32_t(w);
        p->height = uint32_t(h);
        return;
    }
    if (m[5] != (m[3] < 0 ? h : 0)) return;
    // Bands add rows; tiles add columns, and may be taller than the picture.
    if (w < double(first->width) || (w == double(first->width) && !(h > double(first->height)))) return;
    if (w > double(first->width) && m[4] != 0) return;
    p->width = uint32_t(w);
    p->height = uint32_t(h);
}

bool InPieces(const Pieces *p) { return p->width != p->first.width || p->height != p->first.height; }
bool Tiled(const Pieces *p) { return !p->grid && p->width != p->first.width; }

// A grid's pieces have come up to the picture's last pixel.
bool Filled(const Pieces *p) { return p->lastY == p->height - 1 && p->lastX == p->width; }

// Whether the pieces make the picture: every one came (bands, tiles), or
// (a grid) they reached its last pixel or its end in order.
bool Done(const Pieces *p)
{
    if (!p->grid) return p->y >= p->height;
    return p->count >= 2 && !p->broken && (p->ended || Filled(p));
}

// Whether image is like the first piece but for its place: the same kind
// of samples, space and Decode, under the same CTM, on the same page.
bool LikeFirst(const Pieces *p, const PsImageInfo *image)
{
    const PsImageInfo *first = &p->first;
    bool same = image->op == first->op && image->components == first->components && image->bits == first->bits &&
                image->space == first->space && image->sources == first->sources &&
                image->baseSpace == first->baseSpace && image->paletteEntries == first->paletteEntries &&
                image->decodeCount == first->decodeCount && (image->maskBytes != 0) == (first->maskBytes != 0) &&
                image->maskHidesOnes == first->maskHidesOnes && image->page == first->page;
    for (int i = 0; same && i < 6; ++i) same = image->ctm[i] == first->ctm[i];
    for (uint32_t i = 0; same && i < first->decodeCount && i < 8; ++i) same = image->decode[i] == first->decode[i];
    return same && memcmp(image->palette, first->palette, sizeof first->palette) == 0;
}

// Where image lies on the grid of the pieces p, when it lies on it.
bool OnGrid(const Pieces *p, const PsImageInfo *image, uint32_t *x, uint32_t *y)
{
    const double *a = p->first.imageMatrix;
    return p->grid && LikeFirst(p, image) && PlaceOnGrid(image, a[0], a[3], x, y);
}

// Whether image is the piece that goes next.
bool NextPiece(const Pieces *p, const PsImageInfo *image)
{
    if (p->grid) {
        uint32_t x, y;
        if (p->ended || p->broken || Filled(p) || !OnGrid(p, image, &x, &y)) return false;
        return y > p->lastY || (y == p->lastY && x >= p->lastX);
    }
    const PsImageInfo *first = &p->first;
    const double *a = first->imageMatrix, *b = image->imageMatrix;
    if (p->y >= p->height) return false;
    bool same = LikeFirst(p, image) && image->width == first->width && image->maskBytes == first->maskBytes &&
                image->height > 0 && (Tiled(p) ? image->height == first->height : image->height <= p->height - p->y);
    for (int i = 0; same && i < 4; ++i) same = b[i] == a[i];
    return same && b[4] == a[4] - double(p->x) && b[5] == a[5] - double(p->y);
}

// Past a piece: the next column, or the next row of pieces; on a grid,
// the piece's end.
void Advance(Pieces *p, const PsImageInfo *image)
{
    if (p->grid) {
        uint32_t x = p->firstX, y = p->firstY;
        if (p->count) OnGrid(p, image, &x, &y);
        p->lastX = x + image->width;
        p->lastY = y;
        p->count++;
        return;
    }
    p->x += image->width;
    if (p->x < p->width) return;
    p->x = 0;
    p->y += image->height;
}

// The pieces p end: at image, which is not the next of them, or (image
// null) with the program. A grid's piece out of order undoes the join.
void EndPieces(Pieces *p, const PsImageInfo *image)
{
    if (!p->grid || p->ended || p->broken || Filled(p)) return;
    uint32_t x, y;
    if (image && OnGrid(p, image, &x, &y))
        p->broken = true;
    else
        p->ended = true;
}

// The picture as one image.
PsImageInfo Whole(const Pieces *p)
{
    PsImageInfo whole = p->first;
    whole.width = p->width;
    whole.height = p->height;
    if (p->grid) {
        // Its matrix from the grid's origin, and rows of its full width.
        whole.imageMatrix[4] = 0;
        whole.imageMatrix[5] = whole.imageMatrix[3] < 0 ? double(p->height) : 0;
        const uint64_t perPlane = whole.sources > 1 ? 1 : whole.components;
        whole.planeBytes = uint32_t((uint64_t(p->width) * perPlane * whole.bits + 7) / 8);
        whole.rowBytes = whole.planeBytes * (whole.sources ? whole.sources : 1);
        if (whole.maskBytes) whole.maskBytes = (p->width + 7) / 8;
    }
    return whole;
}

// ---- how a run ended ---------------------------------------------------------

// Whether the program stopped at a printer's end of job: a ^D, or the ESC
// of the Universal Exit Language command that a PJL job ends with, run as
// a name that nothing defines. A printer ends the program there.
bool AtJobEnd(PsState *ps)
{
    static const char undefined[] = "undefined in ";
    char words[sizeof undefined + 1];
    if (PsFormatLastError(ps, words, sizeof words) < 0) return false;
    const size_t n = sizeof undefined - 1;
    return memcmp(words, undefined, n) == 0 && (words[n] == '\x04' || words[n] == '\x1b');
}

// The toolkit's code for a run that ended, with code, before its raster was
// complete: the budgets and PostScript's errors have codes of their own. A
// program that ran to its end, or ended itself with `stop`, painted no
// raster: `ended`. A VMerror is the budget's when the interpreter refused
// the memory for it, and the kernel's (RESULT_NO_MEMORY) otherwise.
int32_t Ending(PsState *ps, int code, int32_t ended)
{
    if (code == PS_E_UNDEFINED && AtJobEnd(ps)) return ended;
    switch (code) {
    case PS_E_BUDGET: return RESULT_PS_OPERATIONS;
    case PS_E_VMERROR: return PsMemoryBudgetReached(ps) ? int32_t(RESULT_PS_MEMORY) : int32_t(RESULT_NO_MEMORY);
    case PS_OK:
    case PS_E_STOP:
    case PS_E_NO_RASTER:
    case PS_IMAGE_STOP: return ended;
    default: return code < 0 ? RESULT_PS_ERROR : ended;
    }
}

// Whether a run that ended with code ran the program to its end (or to a
// `stop` of its own, or a printer's end of job) rather than stopping at an
// error, a budget or the client.
bool RanToEnd(PsState *ps, int code)
{
    return code == PS_OK || code == PS_E_NO_RASTER || code == PS_E_STOP || (code == PS_E_UNDEFINED && AtJobEnd(ps));
}

// Which raster each image of a program belongs to, in paint order: an image
// that is the next piece of the picture before it joins that raster, any
// other begins the next one. psrList and psrLoad count alike through it.
struct Rasters {
    uint32_t count; // rasters begun
    Pieces current; // the last one's pieces
};

// true when image begins raster r->count (counted by the call), false when
// it is a piece of the raster before.
bool CountImage(Rasters *r, const PsImageInfo *image)
{
    if (r->count && NextPiece(&r->current, image)) {
        Advance(&r->current, image);
        return false;
    }
    if (r->count) EndPieces(&r->current, image);
    ++r->count;
    StartPieces(image, &r->current);
    Advance(&r->current, image);
    return true;
}

// The raster that pieces p make: the picture whole when its pieces came,
// else the first piece alone (as fltInfo describes it).
PsImageInfo RasterOf(const Pieces *p) { return InPieces(p) && Done(p) ? Whole(p) : p->first; }

// ---- fltInfo -------------------------------------------------------------

struct InfoClient {
    ImageInfo *info;
    uint32_t flags; // PSR_INFO_ bits of the raster described
    int found;
    // A first image that may be the first piece of a picture.
    Pieces pieces;
};

void Describe(InfoClient *c, const PsImageInfo *image)
{
    PsrLayout layout;
    PsrPlan(image, &layout);
    ImageInfo *info = c->info;
    info->format = kFormat;
    info->width = int32_t(layout.width);
    info->height = int32_t(layout.height);
    info->bitsPerPixel = layout.bitsPerPixel;
    info->imageSize = filter_side::ImageSize(layout.width, layout.height, uint32_t(layout.bitsPerPixel));
    // The chain's name, cut to fit.
    const char *name = image->filters[0] ? image->filters : "None";
    size_t n = strnlen(name, sizeof image->filters);
    if (n >= sizeof info->compression) n = sizeof info->compression - 1;
    memcpy(info->compression, name, n);
    info->compression[n] = 0;
    // The interpreter names ASCIIHexDecode "ASCIIHex"; a chain of more than
    // that one filter joins its names with '+'.
    c->flags = image->filters[0] && strcmp(image->filters, "ASCIIHex") != 0 ? PSR_INFO_SAMPLES_ENCODED : 0;
    if (!layout.sampleOrder && (layout.turned || layout.flipU || layout.flipV)) c->flags |= PSR_INFO_PAGE_TURNED;
    c->found = 1;
}

// The first raster stops the run, unless it is the first piece of a
// picture: then the run goes on through the pieces (their data read and
// dropped), and the picture is the whole when they come, else the first
// piece.
int InfoImage(void *user, const PsImageInfo *image, PsImageReader *)
{
    InfoClient *c = static_cast<InfoClient *>(user);
    Pieces *p = &c->pieces;
    if (!c->found) {
        StartPieces(image, p);
        Describe(c, image);
        if (!InPieces(p)) return PS_IMAGE_STOP;
    } else if (!NextPiece(p, image)) {
        EndPieces(p, image);
        if (!Done(p)) return PS_IMAGE_STOP;
        PsImageInfo whole = Whole(p);
        Describe(c, &whole);
        return PS_IMAGE_STOP;
    }
    Advance(p, image);
    if (!Done(p)) return PS_IMAGE_CONTINUE;
    PsImageInfo whole = Whole(p);
    Describe(c, &whole);
    return PS_IMAGE_STOP;
}

int32_t Info(InfoRequest *request, uint32_t *flags)
{
    if (flags) *flags = 0;
    if (!request || !request->info) return RESULT_NOT_RECOGNIZED;
    uint64_t length = 0;
    if (!FindProgram(request->fileHandle, &length)) return RESULT_NOT_RECOGNIZED;
    InfoClient client{};
    client.info = request->info;
    PsImageClient imageClient{&client, InfoImage};
    const PsConfig config = RunConfig(&imageClient);
    PsState *ps = nullptr;
    if (PsOpen(&config, &ps) != PS_OK) return RESULT_NO_MEMORY;
    int code = PsRunFilePart(ps, request->fileHandle, length);
    if (client.found && InPieces(&client.pieces) && !Done(&client.pieces)) {
        // Pieces on a grid end with the program; else those that stopped
        // short leave the first, described, standing alone.
        if (RanToEnd(ps, code)) EndPieces(&client.pieces, nullptr);
        if (Done(&client.pieces)) {
            PsImageInfo whole = Whole(&client.pieces);
            Describe(&client, &whole);
        }
        code = PS_IMAGE_STOP;
    }
    int32_t result =
        code == PS_IMAGE_STOP && client.found ? int32_t(RESULT_OK) : Ending(ps, code, RESULT_NOT_RECOGNIZED);
    if (result == RESULT_PS_ERROR) {
        // The error and what was being run, in the record's one field of
        // text: the host has no other way to be told them.
        ImageInfo *info = request->info;
        memset(info->compression, 0, sizeof info->compression);
        if (PsFormatLastError(ps, info->compression, sizeof info->compression) < 0) info->compression[0] = 0;
    }
    PsClose(ps);
    if (result == RESULT_OK && flags) *flags = client.flags;
    return result;
}

// ---- fltLoad -------------------------------------------------------------

int32_t FromRead(PsState *ps, int r)
{
    if (r == 0) return RESULT_READ_FAILED; // the data ended before the row
    return Ending(ps, r, RESULT_BAD_FORMAT);
}

struct Buffers {
    filter_side::KernelBlock<> samples, out, held;
    // A tiled picture's row of tiles, or a grid's row; a piece's row.
    filter_side::KernelBlock<> band, piece;
    filter_side::KernelBlock<> turn; // eight rows of a turned 1-bit raster
    filter_side::KernelBlock<PsrConvert> convert;
};

uint32_t PixelAt(const uint8_t *row, uint32_t x, int32_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 8: return row[x];
    case 24: return uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2];
    default: {
        const uint8_t *p = row + 4 * size_t(x);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    }
}

void PutPixel(uint8_t *row, uint32_t x, int32_t bitsPerPixel, uint32_t v)
{
    switch (bitsPerPixel) {
    case 1:
        if (v) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
    case 8: row[x] = uint8_t(v); break;
    case 24: row[3 * x] = uint8_t(v >> 16), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v); break;
    default: {
        uint8_t *p = row + 4 * size_t(x);
        p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
        break;
    }
    }
}

// What the page shows where a masked image leaves it unpainted: white, or
// for a palette the white entry, added when the palette lacks one and has
// room, else its lightest.
uint32_t UnpaintedPixel(int32_t bitsPerPixel, uint8_t *palette, int32_t *colors)
{
    switch (bitsPerPixel) {
    case 1: return 1;
    case 24: return 0xFFFFFF;
    case 32: return 0; // no ink
    default: break;
    }
    int32_t lightest = 0, best = -1;
    for (int32_t i = 0; i < *colors; ++i) {
        const uint8_t *e = palette + 4 * i;
        int sum = e[0] + e[1] + e[2];
        if (sum == 3 * 255) return uint32_t(i);
        if (sum > best) best = sum, lightest = i;
    }
    if (*colors < 256) {
        uint8_t *e = palette + 4 * *colors;
        e[0] = e[1] = e[2] = 255;
        e[3] = 0;
        return uint32_t((*colors)++);
    }
    return uint32_t(lightest);
}

// The pixels of a converted sample row (mirrored in u when mirror is set)
// that the mask row hides, made the unpainted pixel.
void MaskRow(const PsImageInfo *image, const uint8_t *mask, int32_t mirror, int32_t bitsPerPixel, uint32_t unpainted,
             uint8_t *row)
{
    if (!mask) return;
    const uint32_t w = image->width;
    for (uint32_t x = 0; x < w; ++x) {
        const uint32_t u = mirror ? w - 1 - x : x;
        const bool one = (mask[u >> 3] >> (7 - (u & 7))) & 1;
        if (one != (image->maskHidesOnes != 0)) continue;
        if (bitsPerPixel == 1) {
            row[x >> 3] = uint8_t(unpainted ? row[x >> 3] | (0x80 >> (x & 7)) : row[x >> 3] & ~(0x80 >> (x & 7)));
        } else {
            PutPixel(row, x, bitsPerPixel, unpainted);
        }
    }
}

// The raster being loaded, across the images of its pieces.
struct LoadClient {
    LoadRequest *request;
    PsState *ps;
    int32_t result; // the toolkit's code once the raster was met
    int found;
    uint32_t describedWidth, describedHeight; // as the host was told
    Pieces pieces;                            // the picture's, or the image alone
    PsImageInfo whole;
    PsrLayout layout;
    bool held;
    uint32_t sampleRowBytes, unpainted;
    uint32_t gridRow; // a grid's: the sample row in the band
    Buffers b;
    // psrLoad: the raster to load (1 the first), and the count of those
    // before it; 0 loads the first image met.
    uint32_t target;
    Rasters before;
};

// A row of width pixels, each the pixel v.
void Blank(uint8_t *row, uint32_t width, int32_t bitsPerPixel, uint32_t v)
{
    if (bitsPerPixel == 1) {
        memset(row, v ? 0xFF : 0x00, PsrRowBytes(width, 1));
        if (width & 7) row[width >> 3] &= uint8_t(0xFF << (8 - (width & 7)));
        return;
    }
    for (uint32_t x = 0; x < width; ++x) PutPixel(row, x, bitsPerPixel, v);
}

// Plans the picture whole, gets the bitmap ready and the buffers.
int32_t Begin(LoadClient *c)
{
    LoadRequest *request = c->request;
    const PsImageInfo *image = &c->whole;
    PsrLayout &layout = c->layout;
    PsrPlan(image, &layout);
    const int32_t bpp = layout.bitsPerPixel;
    c->sampleRowBytes = PsrRowBytes(layout.sampleWidth, bpp);
    c->held = layout.turned || (layout.flipV && !layout.sampleOrder);
    const uint64_t heldBytes = c->held ? uint64_t(c->sampleRowBytes) * layout.sampleHeight : 0;
    const bool grid = c->pieces.grid, tiled = Tiled(&c->pieces) || grid;
    const uint64_t bandBytes = tiled ? uint64_t(c->sampleRowBytes) * (grid ? 1 : c->pieces.first.height) : 0;
    if (heldBytes > PSR_MAX_HELD || bandBytes > PSR_MAX_HELD) return RESULT_NO_MEMORY;
    // A grid's gaps are pixels no data paid for: the picture they make up
    // is held to what a held raster may be.
    if (grid && uint64_t(c->sampleRowBytes) * layout.sampleHeight > PSR_MAX_HELD) return RESULT_NO_MEMORY;

    Buffers &b = c->b;
    b.convert.Allocate(sizeof(PsrConvert));
    b.samples.Allocate(image->rowBytes ? image->rowBytes : 1);
    // The delivered row: room for the wider of the host's bitmap and ours at
    // 4 bytes a pixel, so that a host reading its own width stays inside.
    BitmapRecord *bitmap = request->bitmap;
    uint8_t palette[256 * 4];
    int32_t colors = PsrPalette(image, &layout, palette);
    // A grid's gaps, as a mask's unpainted pixels, are the bare page.
    c->unpainted = image->maskBytes || grid ? UnpaintedPixel(bpp, palette, &colors) : 0;
    filter_side::PrepareBitmap(bitmap, layout.width, layout.height, bpp, palette, colors);
    uint64_t widest = uint64_t(bitmap->width > 0 ? uint32_t(bitmap->width) : 0u);
    if (widest < layout.width) widest = layout.width;
    const uint64_t outBytes = widest * 4 + 16;
    if (outBytes > 0xFFFFFFF0u) return RESULT_NO_MEMORY;
    b.out.Allocate(uint32_t(outBytes));
    if (c->held) b.held.Allocate(uint32_t(heldBytes ? heldBytes : 1));
    const bool turnedBits = layout.turned && bpp == 1;
    if (turnedBits) b.turn.Allocate(8 * PsrRowBytes(layout.width, 1) + 8);
    if (tiled) {
        b.band.Allocate(uint32_t(bandBytes ? bandBytes : 1));
        b.piece.Allocate(PsrRowBytes(grid ? layout.sampleWidth : c->pieces.first.width, 32) + 16);
    }
    if (!b.convert || !b.samples || !b.out || (c->held && !b.held) || (tiled && (!b.band || !b.piece)) ||
        (turnedBits && !b.turn))
        return RESULT_NO_MEMORY;
    memset(b.out, 0, size_t(outBytes));
    PsrMakeConvert(image, &layout, b.convert);
    if (grid) Blank(b.band, layout.sampleWidth, bpp, c->unpainted);
    return RESULT_OK;
}

// Sample row v of the picture, in sample order: into its place when held,
// else delivered, mirrored as the page shows it.
int32_t Emit(LoadClient *c, const uint8_t *row, uint32_t v)
{
    const PsrLayout &layout = c->layout;
    const int32_t bpp = layout.bitsPerPixel;
    const int32_t mirror = c->held ? (layout.turned ? 0 : layout.flipU) : (layout.sampleOrder ? 0 : layout.flipU);
    uint8_t *out = c->held ? c->b.held + size_t(v) * c->sampleRowBytes : c->b.out;
    if (!mirror) {
        memcpy(out, row, c->sampleRowBytes);
    } else if (bpp == 1) {
        PsrMirrorBits(row, layout.sampleWidth, out);
    } else {
        memset(out, 0, c->sampleRowBytes);
        const uint32_t w = layout.sampleWidth;
        for (uint32_t x = 0; x < w; ++x) PutPixel(out, x, bpp, PixelAt(row, w - 1 - x, bpp));
    }
    if (c->held) return RESULT_OK;
    int32_t result = filter_side::DeliverRow(c->request, out, v, layout.height);
    return result == 1 ? RESULT_OK : result;
}

// The rows of a tile: into the row of tiles, which goes out once its last
// tile is in; the tile's columns and rows beyond the picture dropped.
int32_t FeedTile(LoadClient *c, const PsImageInfo *image, PsImageReader *reader)
{
    const Pieces &p = c->pieces;
    const int32_t bpp = c->layout.bitsPerPixel;
    Buffers &b = c->b;
    if (p.x == 0) memset(b.band, 0, size_t(c->sampleRowBytes) * image->height);
    const uint32_t columns = image->width < p.width - p.x ? image->width : p.width - p.x;
    const uint32_t rows = image->height < p.height - p.y ? image->height : p.height - p.y;
    for (uint32_t i = 0; i < image->height; ++i) {
        int r = PsImageReadRow(reader, b.samples);
        if (r != 1) return FromRead(c->ps, r);
        if (i >= rows) continue;
        PsrConvertRow(image, &c->layout, b.convert, b.samples, 0, b.piece);
        MaskRow(image, PsImageMaskRow(reader), 0, bpp, c->unpainted, b.piece);
        uint8_t *band = b.band + size_t(i) * c->sampleRowBytes;
        if (bpp >= 8) {
            memcpy(band + size_t(p.x) * uint32_t(bpp / 8), b.piece, size_t(columns) * uint32_t(bpp / 8));
        } else {
            PsrCopyBits(band, p.x, b.piece, columns);
        }
    }
    if (p.x + image->width < p.width) return RESULT_OK;
    for (uint32_t i = 0; i < rows; ++i) {
        int32_t result = Emit(c, b.band + size_t(i) * c->sampleRowBytes, p.y + i);
        if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
}

// A grid's rows up to sample row `to`: the band's row, then blank ones.
int32_t FlushGrid(LoadClient *c, uint32_t to)
{
    const uint32_t w = c->layout.sampleWidth;
    const int32_t bpp = c->layout.bitsPerPixel;
    for (bool first = true; c->gridRow < to; first = false) {
        if (!first) Blank(c->b.band, w, bpp, c->unpainted);
        int32_t result = Emit(c, c->b.band, c->gridRow++);
        if (result != RESULT_OK) return result;
    }
    Blank(c->b.band, w, bpp, c->unpainted);
    return RESULT_OK;
}

// A piece on a grid: its row into the band at its place, the rows before
// it delivered first.
int32_t FeedGrid(LoadClient *c, const PsImageInfo *image, PsImageReader *reader)
{
    const Pieces &p = c->pieces;
    uint32_t x = p.firstX, y = p.firstY;
    if (p.count) OnGrid(&p, image, &x, &y);
    if (y > c->gridRow) {
        int32_t result = FlushGrid(c, y);
        if (result != RESULT_OK) return result;
    }
    Buffers &b = c->b;
    int r = PsImageReadRow(reader, b.samples);
    if (r != 1) return FromRead(c->ps, r);
    const int32_t bpp = c->layout.bitsPerPixel;
    PsrConvertRow(image, &c->layout, b.convert, b.samples, 0, b.piece);
    MaskRow(image, PsImageMaskRow(reader), 0, bpp, c->unpainted, b.piece);
    if (bpp >= 8) {
        memcpy(b.band + size_t(x) * uint32_t(bpp / 8), b.piece, size_t(image->width) * uint32_t(bpp / 8));
    } else {
        PsrCopyBits(b.band, x, b.piece, image->width);
    }
    return RESULT_OK;
}

// The rows of one image (the picture, or a band of it): delivered as they
// come when the page shows them so, else converted into their place.
int32_t Feed(LoadClient *c, const PsImageInfo *image, PsImageReader *reader)
{
    if (c->pieces.grid) return FeedGrid(c, image, reader);
    if (Tiled(&c->pieces)) return FeedTile(c, image, reader);
    const PsrLayout &layout = c->layout;
    const int32_t bpp = layout.bitsPerPixel;
    Buffers &b = c->b;
    const int32_t mirror = c->held ? (layout.turned ? 0 : layout.flipU) : (layout.sampleOrder ? 0 : layout.flipU);
    for (uint32_t i = 0; i < image->height; ++i) {
        const uint32_t v = c->pieces.y + i;
        int r = PsImageReadRow(reader, b.samples);
        if (r != 1) return FromRead(c->ps, r);
        uint8_t *row = c->held ? b.held + size_t(v) * c->sampleRowBytes : b.out;
        PsrConvertRow(image, &layout, b.convert, b.samples, mirror, row);
        MaskRow(image, PsImageMaskRow(reader), mirror, bpp, c->unpainted, row);
        if (c->held) continue;
        // Sample row v is bitmap row v.
        int32_t result = filter_side::DeliverRow(c->request, row, v, layout.height);
        if (result != 1) return result;
    }
    return RESULT_OK;
}

// The 8 x 8 block of bits in x (its rows the bytes, the first the highest,
// each row's first bit its highest) transposed: row j of the result holds
// bit j of every row.
uint64_t Transpose8(uint64_t x)
{
    x = (x & 0xAA55AA55AA55AA55ull) | ((x & 0x00AA00AA00AA00AAull) << 7) | ((x >> 7) & 0x00AA00AA00AA00AAull);
    x = (x & 0xCCCC3333CCCC3333ull) | ((x & 0x0000CCCC0000CCCCull) << 14) | ((x >> 14) & 0x0000CCCC0000CCCCull);
    x = (x & 0xF0F0F0F00F0F0F0Full) | ((x & 0x00000000F0F0F0F0ull) << 28) | ((x >> 28) & 0x00000000F0F0F0F0ull);
    return x;
}

// Pixels lo..lo + 7 of a 1-bit row of rowBytes bytes, the first the highest
// bit; 0 for those outside the row.
uint32_t EightBits(const uint8_t *row, int64_t lo, uint32_t rowBytes)
{
    const int64_t first = lo >> 3;
    const uint32_t shift = uint32_t(lo & 7);
    const uint32_t hi = first >= 0 && first < int64_t(rowBytes) ? row[first] : 0;
    const uint32_t next = first + 1 >= 0 && first + 1 < int64_t(rowBytes) ? row[first + 1] : 0;
    return ((hi << 8 | next) >> (8 - shift)) & 0xFF;
}

// A held 1-bit raster that the page turns: eight of its rows at a time,
// each byte of them an 8 x 8 block of the held rows transposed, where each
// pixel was fetched on its own.
int32_t FinishTurnedBits(LoadClient *c)
{
    const PsrLayout &layout = c->layout;
    Buffers &b = c->b;
    const uint32_t outRowBytes = PsrRowBytes(layout.width, 1), rowBytes = c->sampleRowBytes;
    uint8_t *rows = b.turn;
    for (uint32_t y0 = 0; y0 < layout.height; y0 += 8) {
        // Output rows y0.. show sample columns y0.., or from the last one
        // down when the page mirrors them: the lowest of the eight is lo.
        const int64_t lo = layout.flipU ? int64_t(layout.sampleWidth) - 8 - y0 : int64_t(y0);
        for (uint32_t x0 = 0; x0 < layout.width; x0 += 8) {
            uint64_t block = 0;
            for (uint32_t k = 0; k < 8; ++k) {
                uint32_t eight = 0;
                if (x0 + k < layout.width) {
                    const uint32_t v = layout.flipV ? layout.sampleHeight - 1 - (x0 + k) : x0 + k;
                    eight = EightBits(b.held + size_t(v) * rowBytes, lo, rowBytes);
                    if (layout.flipU) eight = PsrReversedByte(uint8_t(eight));
                }
                block = block << 8 | eight; // row k: output pixel x0 + k of rows y0..
            }
            block = Transpose8(block); // row j: output row y0 + j, pixels x0..
            for (uint32_t j = 0; j < 8; ++j) rows[size_t(j) * outRowBytes + (x0 >> 3)] = uint8_t(block >> (56 - 8 * j));
        }
        for (uint32_t j = 0; j < 8 && y0 + j < layout.height; ++j) {
            uint8_t *row = rows + size_t(j) * outRowBytes;
            if (layout.width & 7) row[outRowBytes - 1] &= uint8_t(0xFF << (8 - (layout.width & 7)));
            memcpy(b.out, row, outRowBytes);
            int32_t result = filter_side::DeliverRow(c->request, b.out, y0 + j, layout.height);
            if (result != 1) return result;
        }
    }
    return RESULT_OK;
}

// A held raster, once every sample row is in: its rows as the page shows
// them.
int32_t Finish(LoadClient *c)
{
    if (!c->held) return RESULT_OK;
    const PsrLayout &layout = c->layout;
    const int32_t bpp = layout.bitsPerPixel;
    if (layout.turned && bpp == 1) return FinishTurnedBits(c);
    Buffers &b = c->b;
    const uint32_t outRowBytes = PsrRowBytes(layout.width, bpp);
    for (uint32_t y = 0; y < layout.height; ++y) {
        if (!layout.turned) {
            memcpy(b.out, b.held + size_t(layout.sampleHeight - 1 - y) * c->sampleRowBytes, c->sampleRowBytes);
        } else {
            memset(b.out, 0, outRowBytes);
            const uint32_t u = layout.flipU ? layout.sampleWidth - 1 - y : y;
            for (uint32_t x = 0; x < layout.width; ++x) {
                const uint32_t v = layout.flipV ? layout.sampleHeight - 1 - x : x;
                PutPixel(b.out, x, bpp, PixelAt(b.held + size_t(v) * c->sampleRowBytes, u, bpp));
            }
        }
        int32_t result = filter_side::DeliverRow(c->request, b.out, y, layout.height);
        if (result != 1) return result;
    }
    return RESULT_OK;
}

// A grid's picture, at its end: the rows left, then the held raster.
int32_t EndGrid(LoadClient *c)
{
    c->pieces.ended = true;
    int32_t result = FlushGrid(c, c->layout.sampleHeight);
    return result == RESULT_OK ? Finish(c) : result;
}

// The first raster, and the pieces that follow it when it is the first
// piece of a picture the host was told of whole: the run goes on from piece
// to piece and stops behind the last.
int LoadImage(void *user, const PsImageInfo *image, PsImageReader *reader)
{
    LoadClient *c = static_cast<LoadClient *>(user);
    Pieces *p = &c->pieces;
    // Images before the raster asked for are read and dropped.
    if (!c->found && c->target && (!CountImage(&c->before, image) || c->before.count < c->target))
        return PS_IMAGE_CONTINUE;
    if (image->unavailable) {
        // Data through a filter this build lacks: no row can be had.
        c->found = 1;
        c->result = RESULT_FILTER_UNAVAILABLE;
        return kClientFailed;
    }
    if (!c->found) {
        c->found = 1;
        StartPieces(image, p);
        if (InPieces(p)) {
            PsImageInfo whole = Whole(p);
            PsrLayout layout;
            PsrPlan(&whole, &layout);
            if (layout.width != c->describedWidth || layout.height != c->describedHeight) {
                p->grid = false;
                p->width = image->width;
                p->height = image->height;
            }
        }
        c->whole = Whole(p);
        c->result = Begin(c);
    } else if (!NextPiece(p, image)) {
        // A grid's picture ends here, its rows left blank; other pieces
        // end short of the picture.
        c->result = p->grid ? EndGrid(c) : RESULT_READ_FAILED;
        return c->result == RESULT_OK ? PS_IMAGE_STOP : kClientFailed;
    }
    if (c->result == RESULT_OK) c->result = Feed(c, image, reader);
    if (c->result != RESULT_OK) return kClientFailed;
    Advance(p, image);
    if (p->grid ? !Filled(p) : p->y < p->height) return PS_IMAGE_CONTINUE;
    c->result = p->grid ? EndGrid(c) : Finish(c);
    return c->result == RESULT_OK ? PS_IMAGE_STOP : kClientFailed;
}

// Loads raster `target` (0: the first image met) of the program in the
// file open on `handle`, described to the host as width x height.
int32_t LoadRaster(LoadRequest *request, int32_t handle, uint32_t target, uint32_t width, uint32_t height)
{
    uint64_t length = 0;
    if (!FindProgram(handle, &length)) return RESULT_BAD_FORMAT;
    LoadClient client{};
    client.request = request;
    client.result = RESULT_BAD_FORMAT;
    client.describedWidth = width;
    client.describedHeight = height;
    client.target = target;
    PsImageClient imageClient{&client, LoadImage};
    const PsConfig config = RunConfig(&imageClient);
    PsState *ps = nullptr;
    if (PsOpen(&config, &ps) != PS_OK) return RESULT_NO_MEMORY;
    client.ps = ps;
    int code = PsRunFilePart(ps, handle, length);
    const int32_t ending = Ending(ps, code, RESULT_BAD_FORMAT);
    Pieces *p = &client.pieces;
    if (client.found && client.result == RESULT_OK && p->grid && !p->ended && !Filled(p)) {
        // A grid's picture that the program's end ends; one that stopped
        // at an error or a budget is short.
        if (!RanToEnd(ps, code)) {
            PsClose(ps);
            return ending == RESULT_BAD_FORMAT ? int32_t(RESULT_READ_FAILED) : ending;
        }
        client.result = EndGrid(&client);
        code = PS_IMAGE_STOP;
    }
    PsClose(ps);
    if (!client.found) return ending;
    if (client.result != RESULT_OK) return client.result;
    if (!p->grid && p->y < p->height) return RESULT_READ_FAILED; // pieces that never came
    return code == PS_IMAGE_STOP ? RESULT_OK : RESULT_BAD_FORMAT;
}

int32_t Load(LoadRequest *request)
{
    if (!request || !request->bitmap || !request->rowCallback || !request->identify) return RESULT_BAD_FORMAT;
    // On the stack, so that nothing can fail before identify is asked.
    ImageInfo info = {};
    if (request->identify(request->fileName, &info, 0, 0) != RESULT_OK) return RESULT_BAD_FORMAT;
    if (info.format != kFormat) return RESULT_BAD_FORMAT;

    filter_side::KernelFile file(kernOpen(request->fileName, KERN_O_BINARY, KERN_PERM_READ));
    if (!file.open()) return RESULT_OPEN_FAILED;
    return LoadRaster(request, file.handle(), 0, info.width > 0 ? uint32_t(info.width) : 0,
                      info.height > 0 ? uint32_t(info.height) : 0);
}

// ---- psrList and psrLoad ---------------------------------------------------

// The rectangle a raster lands on and its resolution. The image matrix maps
// user space to the samples (u, v); its inverse and the CTM map the samples'
// rectangle, 0..width by 0..height, to the device, whose space is default
// user space here (the interpreter's initial CTM is the identity).
void PlaceOf(const PsImageInfo *image, PsrRaster *out)
{
    const double *m = image->imageMatrix, *t = image->ctm;
    const double det = m[0] * m[3] - m[1] * m[2];
    if (!(det != 0) || !(det == det) || det - det != 0) return;
    auto map = [&](double u, double v, double *x, double *y) {
        const double ux = (m[3] * (u - m[4]) - m[2] * (v - m[5])) / det;
        const double uy = (m[0] * (v - m[5]) - m[1] * (u - m[4])) / det;
        *x = t[0] * ux + t[2] * uy + t[4];
        *y = t[1] * ux + t[3] * uy + t[5];
    };
    const double w = image->width, h = image->height;
    double x[4], y[4];
    map(0, 0, &x[0], &y[0]);
    map(w, 0, &x[1], &y[1]);
    map(0, h, &x[2], &y[2]);
    map(w, h, &x[3], &y[3]);
    double box[4] = {x[0], y[0], x[0], y[0]};
    for (int i = 1; i < 4; ++i) {
        if (x[i] < box[0]) box[0] = x[i];
        if (y[i] < box[1]) box[1] = y[i];
        if (x[i] > box[2]) box[2] = x[i];
        if (y[i] > box[3]) box[3] = y[i];
    }
    for (double v : box)
        if (v - v != 0) return; // not finite
    memcpy(out->place, box, sizeof box);
    // Points per sample along the rows (u) and the columns (v).
    const double alongU = hypot(x[1] - x[0], y[1] - y[0]) / (w > 0 ? w : 1);
    const double alongV = hypot(x[2] - x[0], y[2] - y[0]) / (h > 0 ? h : 1);
    double xr = alongU > 0 ? 72.0 / alongU : 0, yr = alongV > 0 ? 72.0 / alongV : 0;
    if (xr - xr != 0) xr = 0;
    if (yr - yr != 0) yr = 0;
    PsrLayout layout;
    PsrPlan(image, &layout);
    // A turned raster's delivered rows run along the samples' columns.
    out->xResolution = layout.turned ? yr : xr;
    out->yResolution = layout.turned ? xr : yr;
}

void DescribeRaster(const PsImageInfo *image, uint32_t index, PsrRaster *out)
{
    memset(out, 0, sizeof *out);
    out->index = index;
    out->page = image->page;
    out->width = image->width;
    out->height = image->height;
    out->components = image->components;
    out->bits = image->bits;
    out->space = image->space;
    if (image->filters[0] && strcmp(image->filters, "ASCIIHex") != 0) out->flags |= PSR_RASTER_SAMPLES_ENCODED;
    if (image->op == PS_IMAGE_MASK) out->flags |= PSR_RASTER_MASK;
    if (image->maskBytes) out->flags |= PSR_RASTER_MASKED;
    size_t n = strnlen(image->filters, sizeof image->filters);
    if (n >= sizeof out->filters) n = sizeof out->filters - 1;
    memcpy(out->filters, image->filters, n);
    PlaceOf(image, out);
}

// The listing run: each raster is told once its pieces are known, that is
// when the next raster begins or the program ends. With `wanted`, the
// listing stops at that raster, kept in *found.
struct ListClient {
    PsrRasterFn each;
    void *user;
    Rasters rasters;
    uint32_t told;
    int stopped; // the callback ended the listing
    uint32_t wanted;
    PsImageInfo *found;
};

// Tells the raster being counted, when there is one.
bool TellPending(ListClient *c)
{
    if (c->rasters.count == 0 || c->told == c->rasters.count) return true;
    const PsImageInfo raster = RasterOf(&c->rasters.current);
    c->told = c->rasters.count;
    if (c->wanted) {
        if (c->told != c->wanted) return true;
        *c->found = raster;
        c->stopped = 1;
        return false;
    }
    PsrRaster entry;
    DescribeRaster(&raster, c->told, &entry);
    if (c->each && c->each(c->user, &entry) != 0) c->stopped = 1;
    return !c->stopped;
}

int ListImage(void *user, const PsImageInfo *image, PsImageReader *)
{
    ListClient *c = static_cast<ListClient *>(user);
    Rasters *r = &c->rasters;
    if (r->count && NextPiece(&r->current, image)) {
        Advance(&r->current, image);
        return PS_IMAGE_CONTINUE;
    }
    // A new raster: the one before it is complete.
    if (r->count) EndPieces(&r->current, image);
    if (!TellPending(c)) return PS_IMAGE_STOP;
    CountImage(r, image);
    return PS_IMAGE_CONTINUE;
}

// Runs the listing over the program in the file open on handle: the count
// told (or found), or a negative result.
int32_t List(int32_t handle, ListClient *client, int32_t *complete)
{
    if (complete) *complete = 0;
    uint64_t length = 0;
    if (!FindProgram(handle, &length)) return RESULT_NOT_RECOGNIZED;
    PsImageClient imageClient{client, ListImage};
    const PsConfig config = RunConfig(&imageClient);
    PsState *ps = nullptr;
    if (PsOpen(&config, &ps) != PS_OK) return RESULT_NO_MEMORY;
    const int code = PsRunFilePart(ps, handle, length);
    // The last raster ends with the program, or where it stopped.
    if (client->rasters.count && RanToEnd(ps, code)) EndPieces(&client->rasters.current, nullptr);
    PsClose(ps);
    if (!client->stopped) TellPending(client);
    const bool ran = code == PS_OK || code == PS_E_NO_RASTER || client->stopped;
    if (complete) *complete = ran ? 1 : 0;
    if (code == PS_E_VMERROR && client->rasters.count == 0) return RESULT_NO_MEMORY;
    return int32_t(client->wanted ? (client->stopped ? 1 : 0) : client->told);
}

int32_t ListEntry(int32_t fileHandle, PsrRasterFn each, void *user, int32_t *complete)
{
    ListClient client{};
    client.each = each;
    client.user = user;
    return List(fileHandle, &client, complete);
}

int32_t LoadEntry(LoadRequest *request, uint32_t index)
{
    if (!request || !request->bitmap || !request->rowCallback || !request->fileName) return RESULT_BAD_FORMAT;
    filter_side::KernelFile file(kernOpen(request->fileName, KERN_O_BINARY, KERN_PERM_READ));
    if (!file.open()) return RESULT_OPEN_FAILED;
    if (index == 0) index = 1;
    // The raster's pieces, and so its size, are known once the listing has
    // run past it.
    PsImageInfo raster;
    ListClient client{};
    client.wanted = index;
    client.found = &raster;
    const int32_t found = List(file.handle(), &client, nullptr);
    if (found < 0) return found == RESULT_NOT_RECOGNIZED ? RESULT_BAD_FORMAT : found;
    if (found == 0) return RESULT_BAD_FORMAT;
    PsrLayout layout;
    PsrPlan(&raster, &layout);
    return LoadRaster(request, file.handle(), index, layout.width, layout.height);
}

} // namespace

extern "C" VX_EXPORT int32_t VX_CALL fltInfo(InfoRequest *request) { return Info(request, nullptr); }

extern "C" VX_EXPORT int32_t VX_CALL psrInfo(InfoRequest *request, uint32_t *flags) { return Info(request, flags); }

extern "C" VX_EXPORT int32_t VX_CALL fltLoad(LoadRequest *request) { return Load(request); }

extern "C" VX_EXPORT int32_t VX_CALL psrList(int32_t fileHandle, PsrRasterFn each, void *user, int32_t *complete)
{
    return ListEntry(fileHandle, each, user, complete);
}

extern "C" VX_EXPORT int32_t VX_CALL psrLoad(LoadRequest *request, uint32_t index) { return LoadEntry(request, index); }
