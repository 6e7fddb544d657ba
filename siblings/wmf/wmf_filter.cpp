// VFWMF11N.DLL: the toolkit's Windows Metafile filter.
//
// The metafile is read through the kernel's open, seek and read only, so a
// caller that redirects those (a DOS EPS preview section seen as a whole
// file) is served without the filter knowing. Nothing is written to disk.
//
// Before libwmf sees a file, the filter walks its records itself: every
// record must lie inside the file, and every device-independent bitmap must
// hold the bytes its header promises, so that a hostile size never reaches
// an allocation.
//
// Rendering: a metafile that holds nothing but 24-bit bitmaps drawn one to
// one onto a window of the picture's own size (the form EPS tools write as a
// preview) is delivered straight from its bitmaps, pixel for pixel. libwmf's
// gd device resamples every bitmap it draws with an interpolation that
// shifts it by half a pixel and blends neighbouring rows, which a preview of
// exact pixels must not suffer. Every other metafile is played by libwmf's gd
// device into a PNG held in memory, which libpng decodes row by row.
//
// Rows are 24-bit red, green, blue, top first. Where no bitmap covers a
// pixel it is white.

#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <png.h>

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "siblings/common/sibling.h"
#include "vxfilter.h"
#include "vxkernel.h"

namespace {

using sibling::Delivery;
using sibling::KernelFile;

// Format code this filter reports for a metafile (a caller may overwrite it).
constexpr int32_t kFormatWmf = 12;

// Largest picture played: about 64 million pixels (libwmf's gd image takes
// four bytes a pixel), at most 32768 on a side.
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;
constexpr uint32_t kMaxSide = 32768;

// libwmf keeps global state of unknown thread safety: one call at a time.
std::mutex wmfLock;

// ---- buffered reading over a kernel handle --------------------------------

class Reader {
public:
    explicit Reader(int32_t handle) : handle_(handle) {}

    bool Seek(uint32_t pos)
    {
        if (pos > 0x7FFFFFFFu) return false;
        if (pos >= start_ && pos <= start_ + length_) {
            at_ = pos - start_;
            return true;
        }
        int32_t got = kernSeek(handle_, int32_t(pos), KERN_SEEK_SET);
        if (got < 0 || uint32_t(got) != pos) return false;
        start_ = pos;
        length_ = at_ = 0;
        return true;
    }
    uint32_t Tell() const { return start_ + at_; }
    int Byte() // a byte, or -1 at the end
    {
        if (at_ == length_) {
            start_ += length_;
            at_ = length_ = 0;
            int32_t got = kernRead(handle_, buffer_, int32_t(sizeof buffer_));
            if (got <= 0) return -1;
            length_ = uint32_t(got);
        }
        return buffer_[at_++];
    }
    bool Read(void *out, uint32_t n)
    {
        auto *p = static_cast<uint8_t *>(out);
        for (uint32_t i = 0; i < n; ++i) {
            int b = Byte();
            if (b < 0) return false;
            p[i] = uint8_t(b);
        }
        return true;
    }
    // Length of the file. Leaves the position unknown: seek before reading.
    int64_t Length()
    {
        int32_t end = kernSeek(handle_, 0, KERN_SEEK_END);
        start_ = 0xFFFFFFFFu; // the buffer no longer matches the position
        length_ = at_ = 0;
        return end;
    }

private:
    int32_t handle_;
    uint8_t buffer_[4096];
    uint32_t start_ = 0xFFFFFFFFu, length_ = 0, at_ = 0;
};

int ReadProc(void *context) { return static_cast<Reader *>(context)->Byte(); }
int SeekProc(void *context, long pos)
{
    return pos >= 0 && static_cast<Reader *>(context)->Seek(uint32_t(pos)) ? 0 : -1;
}
long TellProc(void *context) { return long(static_cast<Reader *>(context)->Tell()); }

uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
int16_t LeS16(const uint8_t *p) { return int16_t(Le16(p)); }
uint32_t Le32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

// ---- the record walk --------------------------------------------------------

// One bitmap that the direct path copies: its destination in logical units
// and where its rows stand in the file.
struct Band {
    int32_t x, y, width, height; // destination, logical units
    bool bottomUp;
    uint32_t bits;   // file offset of the first stored row
    uint32_t stride; // bytes per stored row
};

struct Scan {
    bool directOnly = true; // only records the direct path understands
    bool windowSet = false;
    int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    std::vector<Band> bands;
    int32_t widestPen = 0;    // logical units, of the pens that draw
    int32_t widestWindow = 0; // the larger side of the largest window set
    // How far the shapes reach: in windows beyond the window in force, or in
    // units where no window is set yet.
    double reachInWindows = 0;
    int32_t reachInUnits = 0;
};


enum : uint16_t {
    kEof = 0x0000,
    kSaveDc = 0x001E,
    kSetBkMode = 0x0102,
    kSetMapMode = 0x0103,
    kSetStretchBltMode = 0x0107,
    kCreatePenIndirect = 0x02FA,
    kLineTo = 0x0213,
    kMoveTo = 0x0214,
    kPolygon = 0x0324,
    kPolyline = 0x0325,
    kEllipse = 0x0418,
    kRectangle = 0x041B,
    kPolyPolygon = 0x0538,
    kRoundRect = 0x061C,
    kArc = 0x0817,
    kPie = 0x081A,
    kChord = 0x0830,
    kRestoreDc = 0x0127,
    kDibCreatePatternBrush = 0x0142,
    kSetWindowOrg = 0x020B,
    kSetWindowExt = 0x020C,
    kDibBitBlt = 0x0940,
    kDibStretchBlt = 0x0B41,
    kSetDibToDev = 0x0D33,
    kStretchDib = 0x0F43,
};
constexpr uint32_t kSrcCopy = 0x00CC0020;
constexpr uint16_t kPenNull = 5;

// The records that draw lines and outlines, whose parameters are
// coordinates: the player strokes all of their length, inside the picture
// or not.
bool DrawsShape(uint16_t function)
{
    switch (function) {
    case kLineTo: case kMoveTo: case kPolygon: case kPolyline: case kEllipse: case kRectangle:
    case kPolyPolygon: case kRoundRect: case kArc: case kPie: case kChord: return true;
    default: return false;
    }
}

// Notes how far the shape of one drawing record reaches. Its parameters
// are 16-bit words: a point count first for polygons and polylines, the
// polygon count and counts for a polypolygon (taken as coordinates too,
// which they do not exceed); then points, x before y for the polygon
// records and y before x for all others.
// Notes how far one coordinate reaches beyond the window in force.
void NoteCoordinate(Scan &scan, int32_t v, bool isX)
{
    int32_t origin = isX ? scan.windowX : scan.windowY, extent = isX ? scan.windowWidth : scan.windowHeight;
    // Without a window, or with an empty one, the player sizes the picture
    // by what is drawn, in units.
    if (!scan.windowSet || extent == 0) {
        scan.reachInUnits = std::max(scan.reachInUnits, v < 0 ? -v : v);
        return;
    }
    double at = (double(v) - origin) / extent; // 0 .. 1 inside the window
    double beyond = at < 0 ? -at : at > 1 ? at - 1 : 0;
    scan.reachInWindows = std::max(scan.reachInWindows, beyond);
}

void NoteReach(Scan &scan, uint16_t function, const std::vector<uint8_t> &params)
{
    size_t words = params.size() / 2, first = 0;
    bool xFirst = function == kPolygon || function == kPolyline || function == kPolyPolygon;
    if (function == kPolygon || function == kPolyline) first = 1;
    if (function == kPolyPolygon && words > 0) first = 1 + Le16(params.data());
    for (size_t i = first; i < words; ++i)
        NoteCoordinate(scan, LeS16(params.data() + 2 * i), ((i - first) % 2 == 0) == xFirst);
}

// Notes how far a blit's destination reaches: the player stretches the
// bitmap over all of it, inside the picture or not.
void NoteBlitReach(Scan &scan, uint16_t function, const uint8_t *p)
{
    int at; // of the destination's height, width, y and x
    switch (function) {
    case kStretchDib: at = 14; break;
    case kDibStretchBlt: at = 12; break;
    case kDibBitBlt: at = 8; break;
    default: return;
    }
    int32_t h = LeS16(p + at), w = LeS16(p + at + 2), y = LeS16(p + at + 4), x = LeS16(p + at + 6);
    NoteCoordinate(scan, x, true);
    NoteCoordinate(scan, x + w, true);
    NoteCoordinate(scan, y, false);
    NoteCoordinate(scan, y + h, false);
}

// Checks a device-independent bitmap of `avail` bytes: its header and its
// pixel bytes must fit. Fills the stride and whether it is a plain 24-bit one.
bool CheckDib(const uint8_t *dib, uint32_t avail, bool &plain24, uint32_t &stride, int32_t &w, int32_t &h)
{
    plain24 = false;
    if (avail < 12) return false;
    uint32_t headerSize = Le32(dib);
    uint64_t width, height, bitCount, compression = 0, colours = 0;
    if (headerSize == 12) { // OS/2 core header
        width = Le16(dib + 4);
        height = Le16(dib + 6);
        bitCount = Le16(dib + 10);
    } else {
        if (headerSize < 40 || headerSize > avail) return false;
        int32_t sw = int32_t(Le32(dib + 4)), sh = int32_t(Le32(dib + 8));
        if (sw <= 0 || sh == 0 || sh == INT32_MIN) return false;
        width = uint64_t(sw);
        height = uint64_t(sh < 0 ? -int64_t(sh) : sh);
        bitCount = Le16(dib + 14);
        compression = Le32(dib + 16);
        colours = Le32(dib + 32);
        h = sh;
    }
    if (headerSize == 12) h = int32_t(height);
    w = int32_t(width);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;
    uint64_t rowBytes = (width * bitCount + 31) / 32 * 4;
    if (bitCount <= 8 && colours == 0) colours = uint64_t(1) << bitCount;
    // Deeper bitmaps may carry a colour table too, and the player reads
    // (and allocates) as many entries as the header counts, whatever the
    // depth: no bitmap has more than 256, and the record must hold them.
    if (colours > 256) return false;
    uint64_t table = colours * (headerSize == 12 ? 3 : 4);
    if (compression == 3) table += 12; // bit-field masks
    uint64_t pixels = uint64_t(headerSize) + table;
    // Uncompressed bitmaps must hold every row; run-length ones are bounded
    // by the size checks above.
    if (compression == 0 || compression == 3) pixels += rowBytes * height;
    if (pixels > avail) return false;
    stride = uint32_t(rowBytes);
    plain24 = headerSize >= 40 && bitCount == 24 && compression == 0;
    return true;
}

// Whether the player can be trusted with a blit of the bitmap: its source
// rectangle must lie inside the bitmap (the player crops to it without
// checking, and an origin of -1 made it ask for 12 GB), and its destination
// must not be mirrored both ways (the player then never finishes drawing it).
bool BlitIsPlayable(uint16_t function, const uint8_t *p, int32_t width, int32_t height)
{
    int32_t x, y, w, h, dstW = 0, dstH = 0;
    switch (function) {
    case kStretchDib: // rop, usage, srcH, srcW, ySrc, xSrc, dstH, dstW, ...
        h = LeS16(p + 6), w = LeS16(p + 8), y = LeS16(p + 10), x = LeS16(p + 12);
        dstH = LeS16(p + 14), dstW = LeS16(p + 16);
        break;
    case kDibStretchBlt: // rop, srcH, srcW, ySrc, xSrc, dstH, dstW, ...
        h = LeS16(p + 4), w = LeS16(p + 6), y = LeS16(p + 8), x = LeS16(p + 10);
        dstH = LeS16(p + 12), dstW = LeS16(p + 14);
        break;
    case kDibBitBlt: // rop, ySrc, xSrc, height, width, ...
        y = LeS16(p + 4), x = LeS16(p + 6), h = LeS16(p + 8), w = LeS16(p + 10);
        dstH = h, dstW = w;
        break;
    default: return true;
    }
    if (dstW < 0 && dstH < 0) return false;
    // A negative size mirrors the picture; its extent is what counts.
    w = w < 0 ? -w : w;
    h = h < 0 ? -h : h;
    return x >= 0 && y >= 0 && x + w <= width && y + h <= height;
}

// Walks every record from the start of the file. False: not a metafile, or
// one whose sizes do not hold.
bool WalkRecords(Reader &in, Scan &scan)
{
    int64_t fileLength = in.Length();
    if (fileLength < 18 || !in.Seek(0)) return false;
    uint8_t head[22];
    if (!in.Read(head, 4)) return false;
    uint32_t pos = 0;
    if (Le32(head) == 0x9AC6CDD7u) { // placeable header
        if (!in.Read(head + 4, 18)) return false;
        pos = 22;
    } else if (!in.Seek(0)) {
        return false;
    }
    uint8_t meta[18];
    if (!in.Read(meta, 18)) return false;
    uint16_t type = Le16(meta), headerWords = Le16(meta + 2), version = Le16(meta + 4);
    if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300)) return false;
    // The largest record, in 16-bit words: the player allocates a buffer of
    // that size before it reads a record, so a hostile value would ask for
    // gigabytes. No record is larger than the file.
    if (uint64_t(Le32(meta + 12)) * 2 > uint64_t(fileLength)) return false;
    pos += 18;

    std::vector<uint8_t> params;
    while (pos + 6 <= uint64_t(fileLength)) {
        uint8_t rec[6];
        if (!in.Seek(pos) || !in.Read(rec, 6)) return false;
        uint64_t bytes = uint64_t(Le32(rec)) * 2;
        uint16_t function = Le16(rec + 4);
        // The player ends at an end record of its own size only; a record
        // of function 0 and another size is walked past like any other.
        if (function == kEof && bytes == 6) return true;
        if (bytes < 6 || pos + bytes > uint64_t(fileLength)) return false;
        uint32_t paramBytes = uint32_t(bytes - 6);
        uint32_t paramsAt = pos + 6;

        // Read the parameters of the records that are looked at; a bitmap's
        // header is enough, its pixels stay in the file.
        uint32_t dibAt = 0;
        switch (function) {
        case kStretchDib: dibAt = 22; break;
        case kDibStretchBlt: dibAt = 20; break;
        case kDibBitBlt: dibAt = 16; break;
        case kSetDibToDev: dibAt = 18; break;
        case kDibCreatePatternBrush: dibAt = 4; break;
        default: break;
        }
        uint32_t want = DrawsShape(function) ? paramBytes : std::min<uint32_t>(paramBytes, dibAt ? dibAt + 40 : 16);
        params.assign(want, 0);
        if (!in.Read(params.data(), want)) return false;

        // A blit carries no bitmap (a raster operation alone) only in the
        // record of the size the player takes for that form, the function's
        // high byte plus 3 words; in any other it reads a bitmap behind the
        // parameters, from beyond the record if the record ends there.
        bool hasDib = dibAt && !((function == kDibStretchBlt || function == kDibBitBlt) &&
                                 bytes == 2 * (uint64_t(function >> 8) + 3));
        if (hasDib) {
            if (paramBytes < dibAt + 12) return false;
            bool plain24 = false;
            uint32_t stride = 0;
            int32_t dw = 0, dh = 0;
            // CheckDib looks at the header only; `avail` is the whole rest of
            // the record.
            std::vector<uint8_t> dibHead(params.begin() + dibAt, params.end());
            dibHead.resize(40, 0);
            if (!CheckDib(dibHead.data(), paramBytes - dibAt, plain24, stride, dw, dh)) return false;
            if (!BlitIsPlayable(function, params.data(), dw, dh < 0 ? -dh : dh)) return false;
            NoteBlitReach(scan, function, params.data());
            if (function == kStretchDib) {
                const uint8_t *p = params.data();
                uint32_t rop = Le32(p);
                uint16_t usage = Le16(p + 4);
                int32_t srcH = LeS16(p + 6), srcW = LeS16(p + 8), srcY = LeS16(p + 10), srcX = LeS16(p + 12);
                int32_t dstH = LeS16(p + 14), dstW = LeS16(p + 16), dstY = LeS16(p + 18), dstX = LeS16(p + 20);
                int32_t absH = dh < 0 ? -dh : dh;
                bool oneToOne = rop == kSrcCopy && usage == 0 && plain24 && srcX == 0 && srcY == 0 &&
                                srcW == dw && srcH == absH && dstW == srcW && dstH == srcH;
                if (oneToOne) {
                    uint32_t headerSize = Le32(params.data() + dibAt);
                    scan.bands.push_back(
                        {dstX, dstY, dstW, dstH, dh > 0, paramsAt + dibAt + headerSize, stride});
                } else {
                    scan.directOnly = false;
                }
            } else {
                scan.directOnly = false;
            }
        } else {
            switch (function) {
            case kSetWindowOrg:
                if (paramBytes < 4) return false;
                scan.windowY = LeS16(params.data());
                scan.windowX = LeS16(params.data() + 2);
                break;
            case kSetWindowExt:
                if (paramBytes < 4) return false;
                scan.windowHeight = LeS16(params.data());
                scan.windowWidth = LeS16(params.data() + 2);
                scan.windowSet = true;
                scan.widestWindow = std::max({scan.widestWindow, std::abs(scan.windowWidth), std::abs(scan.windowHeight)});
                break;
            case kSaveDc:
            case kRestoreDc:
            case kSetBkMode:
            case kSetMapMode:
            case kSetStretchBltMode: break;
            case kLineTo: case kMoveTo: case kPolygon: case kPolyline: case kEllipse: case kRectangle:
            case kPolyPolygon: case kRoundRect: case kArc: case kPie: case kChord:
                NoteReach(scan, function, params);
                scan.directOnly = false;
                break;
            case kCreatePenIndirect: // style, width (x, y), colour
                if (paramBytes >= 4 && (Le16(params.data()) & 0x0F) != kPenNull) {
                    int32_t w = LeS16(params.data() + 2);
                    scan.widestPen = std::max(scan.widestPen, w < 0 ? -w : w);
                }
                scan.directOnly = false;
                break;
            default: scan.directOnly = false; break;
            }
        }
        pos += uint32_t(bytes);
    }
    return true; // no end record: libwmf stops at the end of the file
}

// ---- libwmf -------------------------------------------------------------------

// Font locations: libwmf needs a font even for a metafile without text.
struct Fonts {
    std::vector<std::string> dirs;
    std::string gsFontmap;
    Fonts()
    {
        struct stat st;
        for (const char *d : {"/usr/share/fonts/type1/urw-base35", "/usr/share/fonts/type1/gsfonts",
                              "/usr/share/fonts/urw-base35", "/usr/share/fonts/truetype"})
            if (stat(d, &st) == 0 && S_ISDIR(st.st_mode)) dirs.emplace_back(d);
        for (const char *pattern : {"/var/lib/ghostscript/fonts/Fontmap", "/usr/share/ghostscript/Resource/Init/Fontmap.GS",
                                    "/usr/share/ghostscript/*/Resource/Init/Fontmap.GS"}) {
            glob_t g{};
            if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) gsFontmap = g.gl_pathv[0];
            globfree(&g);
            if (!gsFontmap.empty()) break;
        }
    }
};

const Fonts &FontLocations()
{
    static const Fonts fonts;
    return fonts;
}

class Api {
public:
    Api() = default;
    Api(const Api &) = delete;
    Api &operator=(const Api &) = delete;
    ~Api()
    {
        if (api_) wmf_api_destroy(api_);
    }

    bool Create(Reader &in)
    {
        const Fonts &fonts = FontLocations();
        std::vector<char *> dirs;
        for (const std::string &d : fonts.dirs) dirs.push_back(const_cast<char *>(d.c_str()));
        dirs.push_back(nullptr);
        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (!fonts.dirs.empty()) {
            options.fontdirs = dirs.data();
            flags |= WMF_OPT_FONTDIRS;
        }
        if (!fonts.gsFontmap.empty()) {
            options.gs_fontmap_file = const_cast<char *>(fonts.gsFontmap.c_str());
            flags |= WMF_OPT_GS_FONTMAP;
        }
        if (wmf_api_create(&api_, flags, &options) != wmf_E_None) return false;
        if (!in.Seek(0)) return false;
        return wmf_bbuf_input(api_, ReadProc, SeekProc, TellProc, &in) == wmf_E_None;
    }

    // Scans the metafile and gives its size in pixels at 72 dots per inch.
    bool Measure(wmfD_Rect &box, uint32_t &width, uint32_t &height)
    {
        if (wmf_scan(api_, 0, &box) != wmf_E_None) return false;
        unsigned int w = 0, h = 0;
        if (wmf_display_size(api_, &w, &h, 72, 72) != wmf_E_None) return false;
        if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || uint64_t(w) * h > kMaxPixels) return false;
        width = w;
        height = h;
        return true;
    }

    wmfAPI *get() const { return api_; }

private:
    wmfAPI *api_ = nullptr;
};

// Whether the player can draw the picture's pens in reasonable time. Its gd
// device strokes a line by stamping a square brush of the pen's width at
// every pixel along it, so a line costs the square of the width in pixels:
// a dozen shapes drawn with a pen of 512 units on a 64-unit window took 9 s,
// a few more minutes. The pen's width in pixels is taken at the scale of the
// largest window onto the picture (logical units are pixels where no window
// is set) and must not exceed kMaxPenPixels, a stroke no preview needs.
constexpr double kMaxPenPixels = 64;

// How far beyond the picture a shape may reach, in pictures: the player
// strokes every shape whole with a brush of the pen's width, and an arc of
// an ellipse 400 pictures across kept it for half a minute.
constexpr double kMaxReach = 4;

bool PensFit(const Scan &scan, uint32_t width, uint32_t height)
{
    const uint32_t side = std::max(width, height);
    if (scan.reachInWindows > kMaxReach || scan.reachInUnits > (1 + kMaxReach) * side) return false;
    if (scan.widestPen == 0) return true;
    double pixelsPerUnit = 1;
    if (scan.widestWindow > 0) pixelsPerUnit = double(side) / scan.widestWindow;
    return scan.widestPen * pixelsPerUnit <= kMaxPenPixels;
}

// ---- delivery -------------------------------------------------------------------

bool DirectApplies(const Scan &scan, uint32_t width, uint32_t height)
{
    return scan.directOnly && scan.windowSet && !scan.bands.empty() && scan.windowWidth == int32_t(width) &&
           scan.windowHeight == int32_t(height);
}

int32_t DeliverDirect(Reader &in, const Scan &scan, uint32_t width, const Delivery &d)
{
    std::vector<uint8_t> row(size_t(width) * 3 + 16), line;
    for (uint32_t y = 0; y < d.height; ++y) {
        std::fill(row.begin(), row.end(), 0xFF);
        // Later bands paint over earlier ones, as a player would.
        for (const Band &b : scan.bands) {
            int64_t top = int64_t(b.y) - scan.windowY, left = int64_t(b.x) - scan.windowX;
            if (int64_t(y) < top || int64_t(y) >= top + b.height) continue;
            int64_t inBand = int64_t(y) - top;
            int64_t stored = b.bottomUp ? b.height - 1 - inBand : inBand;
            line.resize(size_t(b.width) * 3);
            if (!in.Seek(uint32_t(b.bits + uint64_t(stored) * b.stride)) || !in.Read(line.data(), uint32_t(line.size())))
                return RESULT_READ_FAILED;
            for (int64_t i = 0; i < b.width; ++i) {
                int64_t x = left + i;
                if (x < 0 || x >= int64_t(width)) continue;
                row[size_t(x) * 3] = line[size_t(i) * 3 + 2];
                row[size_t(x) * 3 + 1] = line[size_t(i) * 3 + 1];
                row[size_t(x) * 3 + 2] = line[size_t(i) * 3];
            }
        }
        int32_t r = d.Row(row.data(), y);
        if (r != 1) return r;
    }
    return RESULT_OK;
}

int PngSink(void *context, char *buffer, int length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    if (length > 0) {
        try {
            out->insert(out->end(), buffer, buffer + length);
        } catch (...) {
            return 0;
        }
    }
    return length;
}

struct PngInput {
    const uint8_t *data;
    size_t size, at;
};

void PngRead(png_structp png, png_bytep out, png_size_t n)
{
    auto *in = static_cast<PngInput *>(png_get_io_ptr(png));
    if (n > in->size - in->at) png_error(png, "truncated");
    std::memcpy(out, in->data + in->at, n);
    in->at += n;
}
[[noreturn]] void PngError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

// Decodes the PNG row by row into `row` (width * 3 bytes and more) and hands
// each row on. No object with a destructor lives in this function, since
// libpng leaves it by longjmp on an error.
int32_t DeliverPng(const uint8_t *data, size_t size, uint32_t width, uint8_t *row, const Delivery &d)
{
    PngInput input{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return RESULT_NO_MEMORY;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return RESULT_NO_MEMORY;
    }
    volatile int32_t result = RESULT_READ_FAILED;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &input, PngRead);
        png_read_info(png, info);
        if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != d.height ||
            png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
            result = RESULT_BAD_FORMAT;
        } else {
            png_set_expand(png);
            png_set_strip_16(png);
            png_set_strip_alpha(png);
            png_set_gray_to_rgb(png);
            png_read_update_info(png, info);
            if (png_get_rowbytes(png, info) != size_t(width) * 3) {
                result = RESULT_BAD_FORMAT;
            } else {
                result = RESULT_OK;
                for (uint32_t y = 0; y < d.height; ++y) {
                    result = RESULT_READ_FAILED; // should the row's decoding fail
                    png_read_row(png, row, nullptr);
                    int32_t r = d.Row(row, y);
                    result = r;
                    if (r != 1) break;
                }
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

int32_t PlayWithGd(Api &api, const wmfD_Rect &box, uint32_t width, const Delivery &d)
{
    wmf_gd_t *device = WMF_GD_GetData(api.get());
    if (!(device->flags & WMF_GD_SUPPORTS_PNG)) return RESULT_BAD_FORMAT;
    std::vector<uint8_t> png;
    device->type = wmf_gd_png;
    device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
    device->sink.context = &png;
    device->sink.function = PngSink;
    device->bbox = box;
    device->width = width;
    device->height = d.height;
    wmfD_Rect playBox = box;
    if (wmf_play(api.get(), 0, &playBox) != wmf_E_None || png.empty()) return RESULT_READ_FAILED;
    std::vector<uint8_t> row(size_t(width) * 3 + 16);
    return DeliverPng(png.data(), png.size(), width, row.data(), d);
}

void FillInfo(uint32_t width, uint32_t height, ImageInfo *info)
{
    info->format = kFormatWmf;
    info->width = int32_t(width);
    info->height = int32_t(height);
    info->bitsPerPixel = 24;
    info->imageSize = sibling::ImageSize(width, height, 24);
    std::memset(info->compression, 0, sizeof info->compression);
    std::memcpy(info->compression, "None", 5);
}

int32_t Info(InfoRequest *request)
{
    if (!request || !request->info) return RESULT_NOT_RECOGNIZED;
    Reader in(request->fileHandle);
    Scan scan;
    if (!WalkRecords(in, scan)) return RESULT_NOT_RECOGNIZED;
    std::lock_guard<std::mutex> guard(wmfLock);
    Api api;
    wmfD_Rect box;
    uint32_t width, height;
    if (!api.Create(in) || !api.Measure(box, width, height) || !PensFit(scan, width, height))
        return RESULT_NOT_RECOGNIZED;
    FillInfo(width, height, request->info);
    return RESULT_OK;
}

int32_t Load(LoadRequest *request)
{
    if (!request || !request->bitmap || !request->rowCallback) return RESULT_BAD_FORMAT;
    KernelFile file{kernOpen(request->fileName, KERN_O_BINARY, KERN_PERM_READ)};
    if (file.handle < 0) return RESULT_OPEN_FAILED;
    Reader in(file.handle);
    Scan scan;
    if (!WalkRecords(in, scan)) return RESULT_BAD_FORMAT;
    std::lock_guard<std::mutex> guard(wmfLock);
    Api api;
    wmfD_Rect box;
    uint32_t width, height;
    if (!api.Create(in) || !api.Measure(box, width, height) || !PensFit(scan, width, height))
        return RESULT_BAD_FORMAT;

    sibling::PrepareBitmap(request->bitmap, width, height, 24, nullptr, 0);

    Delivery d{request, height};
    if (DirectApplies(scan, width, height)) return DeliverDirect(in, scan, width, d);
    return PlayWithGd(api, box, width, d);
}

} // namespace

extern "C" VX_EXPORT int32_t VX_CALL fltInfo(InfoRequest *request)
{
    try {
        return Info(request);
    } catch (...) {
        return RESULT_NO_MEMORY; // the only exception here is a failed allocation
    }
}

extern "C" VX_EXPORT int32_t VX_CALL fltLoad(LoadRequest *request)
{
    try {
        return Load(request);
    } catch (...) {
        return RESULT_NO_MEMORY;
    }
}
