// The record walk (wmf_walk.h).
#include "filters/wmf/wmf_walk.h"

#include <algorithm>
#include <cstdlib>

#include "filters/wmf/wmf_records.h"

namespace wmf {

namespace {

constexpr uint32_t kSrcCopy = 0x00CC0020;
constexpr uint16_t kPenNull = 5;

// The records that draw lines and outlines, whose parameters are
// coordinates: the player strokes all of their length, inside the picture
// or not.
bool DrawsShape(uint16_t function)
{
    switch (function) {
    case kLineTo:
    case kMoveTo:
    case kPolygon:
    case kPolyline:
    case kEllipse:
    case kRectangle:
    case kPolyPolygon:
    case kRoundRect:
    case kArc:
    case kPie:
    case kChord: return true;
    default: return false;
    }
}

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

// Notes how far the shape of one drawing record reaches. Its parameters
// are 16-bit words: a point count first for polygons and polylines, the
// polygon count and counts for a polypolygon (taken as coordinates too,
// which they do not exceed); then points, x before y for the polygon
// records and y before x for all others.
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
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) return false;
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
// checking, and allocates for whatever size the crop gives), and its
// destination must not be mirrored both ways (the player then never
// finishes drawing it).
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

// Whether the player can draw the picture's pens in reasonable time. Its gd
// device strokes a line by stamping a square brush of the pen's width at
// every pixel along it, so a line costs the square of the width in pixels.
// The pen's width in pixels is taken at the scale of the largest window onto
// the picture (logical units are pixels where no window is set) and must not
// exceed kMaxPenPixels, a stroke no preview needs.
constexpr double kMaxPenPixels = 64;

// How far beyond the picture a shape may reach, in pictures: the player
// strokes every shape whole with a brush of the pen's width, so its time
// grows with the length of the shape, not with the picture's size.
constexpr double kMaxReach = 4;

} // namespace

// Walks every record from the start of the file. False: not a metafile, or
// one whose sizes do not hold.
bool WalkRecords(ByteSource &in, Scan &scan)
{
    int64_t fileLength = in.Length();
    if (fileLength < 18 || !in.Seek(0)) return false;
    scan.length = uint32_t(fileLength);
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
                bool oneToOne = rop == kSrcCopy && usage == 0 && plain24 && srcX == 0 && srcY == 0 && srcW == dw &&
                                srcH == absH && dstW == srcW && dstH == srcH;
                if (oneToOne) {
                    uint32_t headerSize = Le32(params.data() + dibAt);
                    scan.bands.push_back({dstX, dstY, dstW, dstH, dh > 0, paramsAt + dibAt + headerSize, stride});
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
                scan.widestWindow =
                    std::max({scan.widestWindow, std::abs(scan.windowWidth), std::abs(scan.windowHeight)});
                break;
            case kSaveDc:
            case kRestoreDc:
            case kSetBkMode:
            case kSetMapMode:
            case kSetStretchBltMode: break;
            case kCreatePenIndirect: // style, width (x, y), colour
                if (paramBytes >= 4 && (Le16(params.data()) & 0x0F) != kPenNull) {
                    int32_t w = LeS16(params.data() + 2);
                    scan.widestPen = std::max(scan.widestPen, w < 0 ? -w : w);
                }
                scan.directOnly = false;
                break;
            default:
                if (DrawsShape(function)) NoteReach(scan, function, params);
                scan.directOnly = false;
                break;
            }
        }
        pos += uint32_t(bytes);
    }
    return true; // no end record: libwmf stops at the end of the file
}

bool PensFit(const Scan &scan, uint32_t width, uint32_t height)
{
    const uint32_t side = std::max(width, height);
    if (scan.reachInWindows > kMaxReach || scan.reachInUnits > (1 + kMaxReach) * side) return false;
    if (scan.widestPen == 0) return true;
    double pixelsPerUnit = 1;
    if (scan.widestWindow > 0) pixelsPerUnit = double(side) / scan.widestWindow;
    return scan.widestPen * pixelsPerUnit <= kMaxPenPixels;
}

bool DirectApplies(const Scan &scan, uint32_t width, uint32_t height)
{
    return scan.directOnly && scan.windowSet && !scan.bands.empty() && scan.windowWidth == int32_t(width) &&
           scan.windowHeight == int32_t(height);
}

} // namespace wmf
