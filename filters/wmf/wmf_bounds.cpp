// The size of a metafile's picture as libwmf measures it (wmf_bounds.h).
//
// The arithmetic is libwmf's, type for type: logical coordinates are 32-bit
// integers, device coordinates single-precision floats computed through
// doubles, so that a box edge that falls on a whole pixel falls on the same
// side of it here.
#include "filters/wmf/wmf_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "filters/wmf/wmf_fonts.h"
#include "filters/wmf/wmf_records.h"
#include "filters/wmf/wmf_walk.h"

namespace wmf {

namespace {

enum MapMode : uint16_t {
    kMmText = 1,
    kMmLoMetric = 2,
    kMmHiMetric = 3,
    kMmLoEnglish = 4,
    kMmHiEnglish = 5,
    kMmTwips = 6,
    kMmIsotropic = 7,
    kMmAnisotropic = 8,
    kMmDpi = 9, // libwmf's own: a placeable header's units
};

enum : uint16_t { kTaUpdateCp = 1, kTaRight = 2, kTaCenter = 6, kTaBottom = 8, kTaBaseline = 24 };

// One record's parameters as libwmf reads them: a read past the record's
// end fails the scan.
struct Params {
    const uint8_t *p;
    uint32_t words;
    bool *failed;
    uint16_t U(uint32_t i) const
    {
        if (i >= words) {
            *failed = true;
            return 0;
        }
        return Le16(p + 2 * size_t(i));
    }
    int32_t S(uint32_t i) const { return int16_t(U(i)); }
    // The parameters from word i on; past the end fails.
    Params From(uint32_t i) const
    {
        if (i > words) {
            *failed = true;
            return {p, 0, failed};
        }
        return {p + 2 * size_t(i), words - i, failed};
    }
};

struct Pen {
    double width = 1, height = 1;
};
// libwmf's default font: Times, 12 units high.
struct Font {
    uint16_t height = 12, width = 12;
    int16_t escapement = 0;
    int face = MapFace("Times", 5, 0, 0);
};

// An object slot. libwmf keeps a pen, a brush and a font in one union, and
// a device context points at the slot it selected even after the object
// is deleted: a brush or pen made in that slot then changes the selected
// font's or pen's fields. `bytes` is that union as the 64-bit Linux build
// lays it out (a pen's style at 0 and widths at 8 and 16; a brush's style,
// hatch and colour at 0, 2 and 4 and its bitmap's size and pixels at 8 and
// 16; a font's height, width and escapement at 0, 2 and 4 and the rest of
// its fields up to 17), written as libwmf writes each object.
enum class Kind { None, Pen, Brush, Font, Region, Palette };
struct Object {
    Kind kind = Kind::None;
    uint8_t bytes[24] = {};
    int face = Font{}.face; // the font libwmf loaded for the slot's last font
    bool regionSet = false; // the region's extents, in device units
    float left = 0, top = 0, right = 0, bottom = 0;

    void Put(size_t at, const void *v, size_t n) { std::memcpy(bytes + at, v, n); }
    void Put16(size_t at, uint16_t v) { Put(at, &v, 2); }
    Pen AsPen() const
    {
        Pen p;
        std::memcpy(&p.width, bytes + 8, 8);
        std::memcpy(&p.height, bytes + 16, 8);
        return p;
    }
    Font AsFont() const
    {
        Font f;
        f.height = Le16(bytes);
        f.width = Le16(bytes + 2);
        f.escapement = int16_t(Le16(bytes + 4));
        f.face = face;
        return f;
    }
};

// What libwmf's device context holds of the measure. The pen and font are
// those of an object slot (-1: the defaults), as libwmf points at the slot.
struct Dc {
    int32_t ox = 0, oy = 0, width = 1024, height = 1024;
    double pixelWidth = 1, pixelHeight = 1;
    uint16_t mapMode = kMmText;
    int pen = -1, font = -1;
    uint16_t textAlign = 0;
};

struct Point {
    float x, y;
};

// (x, y) turned by the angle of cosine c and sine s, in libwmf's floats.
Point Rotate(float x, float y, float c, float s) { return {x * c - y * s, x * s + y * c}; }

class Scanner {
public:
    Scanner(bool placeable, uint16_t dpi, uint16_t objects) : placeable_(placeable), dpi_(dpi), objects_(objects)
    {
        for (uint16_t i = 0; i < objects; ++i) free_.insert(free_.end(), i);
    }

    bool failed = false;
    bool drawn = false;
    float left = 0, top = 0, right = 0, bottom = 0;
    Mapping mapping;

    void Begin() { SetMapMode(placeable_ ? kMmDpi : kMmText); }
    void Record(uint16_t function, const Params &r);

private:
    // The size of a device pixel in logical units along one axis: the
    // window's extent and the viewport's on that axis, and the dc's pixel
    // size there, which the scaled modes work out anew each time.
    double PixelSize(int32_t extent, int32_t viewport, double &pixel)
    {
        switch (dc_.mapMode) {
        case kMmIsotropic:
        case kMmAnisotropic:
            if (extent == 0 || viewport == 0) {
                failed = true;
                return 1;
            }
            pixel = double(viewport) / double(extent);
            return pixel;
        case kMmText:
        case kMmLoMetric:
        case kMmHiMetric:
        case kMmLoEnglish:
        case kMmHiEnglish:
        case kMmTwips:
        case kMmDpi: return extent < 0 ? -pixel : pixel;
        default: failed = true; return 1;
        }
    }
    double PixelWidth() { return PixelSize(dc_.width, viewportWidth_, dc_.pixelWidth); }
    double PixelHeight() { return PixelSize(dc_.height, viewportHeight_, dc_.pixelHeight); }
    void SetMapMode(uint16_t mode)
    {
        auto fixed = [&](double unit) { dc_.pixelWidth = dc_.pixelHeight = unit; };
        switch (mode) {
        case kMmText: fixed(1); break;
        case kMmLoMetric: fixed(0.1 / 25.4 * 72); break;
        case kMmHiMetric: fixed(0.01 / 25.4 * 72); break;
        case kMmLoEnglish: fixed(0.01 * 72); break;
        case kMmHiEnglish: fixed(0.001 * 72); break;
        case kMmTwips: fixed(0.05); break;
        case kMmIsotropic:
        case kMmAnisotropic: break; // the scale is worked out where it is used
        default:
            if (!placeable_) {
                failed = true;
                break;
            }
            fixed(1.0 / double(dpi_) * 72);
            mode = kMmDpi;
            break;
        }
        dc_.mapMode = mode;
    }

    Point Translate(int32_t x, int32_t y)
    {
        x -= dc_.ox;
        y -= dc_.oy;
        Point d{float(double(x) * PixelWidth()), float(double(y) * PixelHeight())};
        d.x -= viewportX_;
        d.y -= viewportY_;
        return d;
    }
    static int32_t Coord(uint16_t v) { return int16_t(v); }
    Point At(uint16_t x, uint16_t y) { return Translate(Coord(x), Coord(y)); }

    void Register(Point d, float scope)
    {
        if (!drawn) {
            left = right = d.x;
            top = bottom = d.y;
            drawn = true;
            mapping.windowX = dc_.ox;
            mapping.windowY = dc_.oy;
            mapping.windowWidth = dc_.width;
            mapping.windowHeight = dc_.height;
            mapping.pixelX = PixelWidth();
            mapping.pixelY = PixelHeight();
            mapping.viewportX = viewportX_;
            mapping.viewportY = viewportY_;
        }
        scope = std::fabs(scope);
        if (left > d.x - scope) left = d.x - scope;
        if (top > d.y - scope) top = d.y - scope;
        if (right < d.x + scope) right = d.x + scope;
        if (bottom < d.y + scope) bottom = d.y + scope;
    }

    Pen CurrentPen() const { return dc_.pen >= 0 ? objects_[size_t(dc_.pen)].AsPen() : Pen{}; }
    Font CurrentFont() const { return dc_.font >= 0 ? objects_[size_t(dc_.font)].AsFont() : Font{}; }
    float PenScope() const
    {
        Pen p = CurrentPen();
        return float(std::max(p.width, p.height)) / 2;
    }
    // A free slot of the object table, or -1 (which fails the scan).
    // libwmf takes the lowest free slot; the set keeps that at hand.
    int NewObject(Kind kind)
    {
        if (free_.empty()) {
            failed = true;
            return -1;
        }
        const uint16_t i = *free_.begin();
        free_.erase(free_.begin());
        objects_[i].kind = kind;
        return int(i);
    }
    void DeleteObject(uint16_t oid)
    {
        if (objects_[oid].kind != Kind::None) free_.insert(oid);
        objects_[oid].kind = Kind::None;
    }
    Object *Existing(uint16_t oid)
    {
        if (oid >= objects_.size()) {
            failed = true;
            return nullptr;
        }
        return &objects_[oid];
    }

    // A brush's fields in its slot: its bitmap is none while libwmf scans.
    static void Brush(Object &o, uint16_t style, uint16_t hatch, uint16_t rg, uint16_t b)
    {
        o.Put16(0, style);
        o.Put16(2, hatch);
        o.Put16(4, rg);
        o.bytes[6] = uint8_t(b);
        std::memset(o.bytes + 8, 0, 16);
    }

    void Arc(const Params &r);
    void Text(uint16_t function, const Params &r);
    void Region(const Params &r);
    void RegionDraw(uint16_t function, const Params &r);
    void Bitmap(uint16_t function, const Params &r);
    void RopDraw(uint16_t function, const Params &r);

    bool placeable_;
    uint16_t dpi_;
    Dc dc_;
    std::vector<Dc> saved_;
    std::vector<Object> objects_;
    std::set<uint16_t> free_;
    int32_t curX_ = 0, curY_ = 0;
    float viewportX_ = 0, viewportY_ = 0;
    int32_t viewportWidth_ = 1024, viewportHeight_ = 1024;
};

void Scanner::Arc(const Params &r)
{
    Point tl = At(r.U(7), r.U(6)), br = At(r.U(5), r.U(4));
    Point end = At(r.U(3), r.U(2)), start = At(r.U(1), r.U(0));
    if (failed) return;
    const float scope = PenScope();
    Register(end, scope);
    Register(start, scope);
    Point c{(tl.x + br.x) / 2, (tl.y + br.y) / 2};
    start.x -= c.x;
    start.y -= c.y;
    end.x -= c.x;
    end.y -= c.y;
    auto quadrant = [](Point p) {
        if (p.x > 0 && p.y >= 0) return 1;
        if (p.x <= 0 && p.y > 0) return 2;
        if (p.x < 0 && p.y <= 0) return 3;
        return 4;
    };
    // The extreme points of the ellipse the arc passes, quadrant by
    // quadrant from the start's, as libwmf registers them: the right, the
    // bottom, the left and the top one (in y-down device units).
    const Point extreme[4] = {{br.x, c.y}, {c.x, br.y}, {tl.x, c.y}, {c.x, tl.y}};
    const int qs = quadrant(start), qe = quadrant(end);
    // From a start in quadrant q the arc passes, in order, the extreme
    // points q+1 ... reaching the end's quadrant; in the start's own
    // quadrant an end "behind" the start makes it go all the way round.
    // libwmf's cases, written out: each starts at one extreme point and
    // falls through the following ones up to a last one fixed by qs.
    static const int order[4][4] = {{0, 1, 2, 3}, {3, 0, 1, 2}, {2, 3, 0, 1}, {1, 2, 3, 0}};
    int first; // index into order[qs-1] of the first point registered
    if (qe == qs) {
        bool wraps;
        switch (qs) {
        case 1: wraps = !(end.x < start.x || end.y < start.y); break;
        case 2: wraps = !(end.x < start.x || end.y > start.y); break;
        case 3: wraps = !(end.x > start.x || end.y > start.y); break;
        default: wraps = !(end.x > start.x || end.y < start.y); break;
        }
        if (!wraps) return;
        first = 0;
    } else {
        // The case labels of libwmf's inner switch for start quadrant qs,
        // in the order they fall through: qs, then qs-1, qs-2, qs-3 (mod 4),
        // entering at qe's label.
        first = (qs - qe + 4) % 4;
    }
    for (int i = first; i < 4; ++i) Register(extreme[order[qs - 1][i]], scope);
}

void Scanner::Text(uint16_t function, const Params &r)
{
    Point pt{0, 0};
    uint16_t length = 0;
    Params str{nullptr, 0, &failed};
    if (function == kTextOut) {
        length = r.U(0);
        if (failed || length == 0) return;
        if (dc_.textAlign & kTaUpdateCp) {
            if (r.words < uint32_t(1 + (length + 1) / 2)) {
                failed = true;
                return;
            }
            pt = Translate(curX_, curY_);
        } else {
            if (r.words < uint32_t(3 + (length + 1) / 2)) {
                failed = true;
                return;
            }
            pt = At(r.U(r.words - 1), r.U(r.words - 2));
        }
        str = r.From(1);
    } else {
        if (r.words < 4) {
            failed = true;
            return;
        }
        if (dc_.textAlign & kTaUpdateCp) {
            pt = Translate(curX_, curY_);
        } else {
            pt = At(r.U(1), r.U(0));
        }
        length = r.U(2);
        if (failed || length == 0) return;
        if (r.U(3)) { // the options: a rectangle follows
            if (r.words < uint32_t(8 + (length + 1) / 2)) {
                failed = true;
                return;
            }
            Register(At(r.U(4), r.U(5)), 0);
            Register(At(r.U(6), r.U(7)), 0);
            str = r.From(8);
        } else {
            if (r.words < uint32_t(4 + (length + 1) / 2)) {
                failed = true;
                return;
            }
            str = r.From(4);
        }
    }
    if (failed) return;
    const Font font = CurrentFont();
    const double fontHeight = double(font.height) * std::fabs(dc_.pixelHeight);
    const double ratio = double(font.width) / double(font.height);
    std::vector<uint8_t> text(length);
    for (uint16_t i = 0; i < length; ++i) text[i] = uint8_t(str.U(i / 2) >> (i & 1 ? 8 : 0));
    if (failed) return;
    float width = float(double(TextWidthInEms(font.face, text.data(), length)) * fontHeight * ratio);
    const Params dx = str.From(uint32_t(length + 1) / 2);
    if (failed) return;
    if (function == kExtTextOut && dx.words >= length) {
        uint16_t sum = 0;
        for (uint16_t i = 0; i < length; ++i) sum = uint16_t(sum + dx.U(i));
        Point zero = Translate(0, 0), far = Translate(Coord(sum), 0);
        width = far.x - zero.x;
    }
    const double theta = -(double(font.escapement) / 10 * 3.14159265358979323846 / 180); // M_PI, as libwmf has it
    const float cosT = float(std::cos(theta)), sinT = float(std::sin(theta));
    Point d{0, 0}, t{0, 0};
    if (dc_.textAlign & kTaBaseline) {
    } else if (dc_.textAlign & kTaBottom) { // never reached: TA_BASELINE's mask holds it
        d.y = float(-fontHeight / 3);
        t.x = -d.y * sinT;
        t.y = d.y * cosT;
        pt.x += t.x;
        pt.y += t.y;
    } else {
        d.y = float(fontHeight);
        t.x = -d.y * sinT;
        t.y = d.y * cosT;
        pt.x += t.x;
        pt.y += t.y;
    }
    const float up = float(-fontHeight * 0.77), down = float(fontHeight * 0.23);
    if (dc_.textAlign & kTaCenter) { // TA_RIGHT as well: its bit is in the mask
        const Point a = Rotate(width / 2, up, cosT, sinT), b = Rotate(width / 2, down, cosT, sinT);
        Register({pt.x + a.x, pt.y + a.y}, 0);
        Register({pt.x - a.x, pt.y - a.y}, 0);
        Register({pt.x + b.x, pt.y + b.y}, 0);
        Register({pt.x - b.x, pt.y - b.y}, 0);
        return;
    }
    t = {-up * sinT, up * cosT};
    Register({pt.x + t.x, pt.y + t.y}, 0);
    t = {-down * sinT, down * cosT};
    Register({pt.x + t.x, pt.y + t.y}, 0);
    t = Rotate(width, up, cosT, sinT);
    Register({pt.x + t.x, pt.y + t.y}, 0);
    t = Rotate(width, down, cosT, sinT);
    Register({pt.x + t.x, pt.y + t.y}, 0);
    // libwmf moves the current position to the text's reference point, not
    // past the text.
    if (dc_.textAlign & kTaUpdateCp) {
        curX_ = int32_t(float(double(pt.x + viewportX_) / PixelWidth())) + dc_.ox;
        curY_ = int32_t(float(double(pt.y + viewportY_) / PixelHeight())) + dc_.oy;
    }
}

void Scanner::Region(const Params &r)
{
    const int oid = NewObject(Kind::Region);
    if (oid < 0) return;
    Object &o = objects_[size_t(oid)];
    o.regionSet = false;
    o.left = o.top = o.right = o.bottom = 0;
    const uint16_t bands = r.U(5);
    if (failed || bands == 0) return;
    Params end = r.From(10);
    for (uint16_t band = 0; band < bands && !failed; ++band) {
        Params start = end.From(1);
        const uint16_t count = start.U(0);
        if (failed) return;
        if (count & 1) {
            failed = true;
            return;
        }
        end = start.From(uint32_t(count) + 3);
        if (end.U(0) != count || failed) {
            failed = true;
            return;
        }
        const uint16_t y1 = start.U(1), y2 = start.U(2);
        for (uint16_t i = 0; i < count / 2 && !failed; ++i) {
            const uint16_t x1 = start.U(3 + 2 * i), x2 = start.U(4 + 2 * i);
            Point a = At(x1, y1), b = At(x2, y2);
            const float l = std::min(a.x, b.x), rr = std::max(a.x, b.x);
            const float t = std::min(a.y, b.y), bb = std::max(a.y, b.y);
            // An empty rectangle adds nothing to the region.
            if (l >= rr || t >= bb) continue;
            if (!o.regionSet) {
                o.left = l, o.top = t, o.right = rr, o.bottom = bb;
                o.regionSet = true;
            } else {
                o.left = std::min(o.left, l), o.top = std::min(o.top, t);
                o.right = std::max(o.right, rr), o.bottom = std::max(o.bottom, bb);
            }
        }
    }
}

void Scanner::RegionDraw(uint16_t function, const Params &r)
{
    const uint16_t oidRegion = r.U(0);
    if (failed) return;
    float width = 0, height = 0;
    if (function == kFillRegion || function == kFrameRegion) {
        const uint16_t oidBrush = r.U(1);
        if (failed) return;
        Object *region = Existing(oidRegion), *brush = Existing(oidBrush);
        if (!region || !brush) return;
        if (region->kind != Kind::Region || brush->kind != Kind::Brush) {
            failed = true;
            return;
        }
        if (function == kFrameRegion) {
            width = float(double(r.U(3)) * std::fabs(dc_.pixelWidth));
            height = float(double(r.U(2)) * std::fabs(dc_.pixelHeight));
            if (failed) return;
        }
        Register({region->left - width, region->top - height}, 0);
        Register({region->right + width, region->bottom + height}, 0);
        return;
    }
    Object *region = Existing(oidRegion);
    if (!region) return;
    if (region->kind != Kind::Region) {
        failed = true;
        return;
    }
    Register({region->left, region->top}, 0);
    Register({region->right, region->bottom}, 0);
}

void Scanner::Bitmap(uint16_t function, const Params &r)
{
    if (function == kDibBitBlt && r.words == 9) return RopDraw(function, r);
    uint16_t x = 0, y = 0, w = 0, h = 0, cropW = 0, cropH = 0;
    uint32_t bitmapAt = 0;
    switch (function) {
    case kSetDibToDev:
        x = r.U(8), y = r.U(7), w = r.U(6), h = r.U(5);
        cropW = w, cropH = h;
        bitmapAt = 9;
        break;
    case kStretchDib:
        x = r.U(10), y = r.U(9), w = r.U(8), h = r.U(7);
        cropW = r.U(4), cropH = r.U(3);
        bitmapAt = 11;
        break;
    case kDibStretchBlt:
        x = r.U(9), y = r.U(8), w = r.U(7), h = r.U(6);
        cropW = r.U(3), cropH = r.U(2);
        bitmapAt = 10;
        break;
    default: // DIBBITBLT
        x = r.U(7), y = r.U(6), w = r.U(5), h = r.U(4);
        cropW = w, cropH = h;
        bitmapAt = 8;
        break;
    }
    r.From(bitmapAt);
    if (failed || w == 0 || h == 0 || cropW == 0 || cropH == 0) return;
    const int32_t lx = Coord(x), ly = Coord(y);
    const int32_t width = std::abs(Coord(w)), height = std::abs(Coord(h));
    Register(Translate(lx, ly), 0);
    Register(Translate(lx + width, ly + height), 0);
}

void Scanner::RopDraw(uint16_t function, const Params &r)
{
    uint16_t x, y, w, h;
    if (function == kDibBitBlt) {
        x = r.U(8), y = r.U(7), w = r.U(6), h = r.U(5);
    } else {
        x = r.U(5), y = r.U(4), w = r.U(3), h = r.U(2);
    }
    r.U(1);
    if (failed) return;
    const int32_t lx = Coord(x), ly = Coord(y);
    const int32_t width = std::abs(Coord(w)), height = std::abs(Coord(h));
    Point tl = Translate(lx, ly), br = Translate(lx + width, ly + height);
    Register(tl, 0);
    Register(br, 0);
}

void Scanner::Record(uint16_t function, const Params &r)
{
    switch (function) {
    case kSetMapMode: {
        uint16_t mode = r.U(0);
        if (!failed) SetMapMode(mode);
        break;
    }
    case kSetWindowOrg:
    case kSetViewportOrg:
    case kSetViewportExt:
    case kSetWindowExt:
    case kOffsetWindowOrg:
    case kOffsetViewportOrg: {
        const int32_t x = r.S(1), y = r.S(0);
        if (failed) break;
        switch (function) {
        case kSetWindowOrg: dc_.ox = x, dc_.oy = y; break;
        case kSetViewportOrg:
            viewportX_ = float(double(x) * dc_.pixelWidth);
            viewportY_ = float(double(y) * dc_.pixelHeight);
            break;
        case kSetViewportExt:
            viewportWidth_ = x, viewportHeight_ = y;
            PixelWidth();
            PixelHeight();
            break;
        case kSetWindowExt:
            dc_.width = x, dc_.height = y;
            PixelWidth();
            PixelHeight();
            break;
        case kOffsetWindowOrg: dc_.ox += x, dc_.oy += y; break;
        default:
            viewportX_ += float(double(x) * dc_.pixelWidth);
            viewportY_ += float(double(y) * dc_.pixelHeight);
            break;
        }
        break;
    }
    case kScaleWindowExt:
    case kScaleViewportExt: {
        const int32_t x2 = r.S(3), x1 = r.S(2), y2 = r.S(1), y1 = r.S(0);
        if (failed) break;
        if (x1 == 0 || y1 == 0) {
            failed = true;
            break;
        }
        int32_t &w = function == kScaleWindowExt ? dc_.width : viewportWidth_;
        int32_t &h = function == kScaleWindowExt ? dc_.height : viewportHeight_;
        w = int32_t(double(w) * double(x2) / double(x1));
        h = int32_t(double(h) * double(y2) / double(y1));
        PixelWidth();
        PixelHeight();
        break;
    }
    case kMoveTo: {
        const uint16_t x = r.U(1), y = r.U(0);
        if (!failed) curX_ = Coord(x), curY_ = Coord(y);
        break;
    }
    case kFloodFill:
    case kExtFloodFill: {
        Point p = At(r.U(4), r.U(3));
        r.U(0);
        if (!failed) Register(p, 0);
        break;
    }
    case kSetPixel: {
        Point p = At(r.U(3), r.U(2));
        r.U(0);
        if (!failed) Register(p, float(std::max(std::fabs(dc_.pixelWidth), std::fabs(dc_.pixelHeight))));
        break;
    }
    case kArc:
    case kPie:
    case kChord: Arc(r); break;
    case kEllipse:
    case kRectangle: {
        Point a = At(r.U(3), r.U(2)), b = At(r.U(1), r.U(0));
        if (failed) break;
        Register(a, PenScope());
        Register(b, PenScope());
        break;
    }
    case kRoundRect: {
        Point a = At(r.U(5), r.U(4)), b = At(r.U(3), r.U(2));
        if (failed) break;
        Register(a, PenScope());
        Register(b, PenScope());
        break;
    }
    case kLineTo: {
        Point from = Translate(curX_, curY_);
        const uint16_t x = r.U(1), y = r.U(0);
        if (failed) break;
        Point to = At(x, y);
        curX_ = Coord(x), curY_ = Coord(y);
        Register(from, PenScope());
        Register(to, PenScope());
        break;
    }
    case kPolyline:
    case kPolygon: {
        const uint16_t count = r.U(0);
        if (failed) break;
        if (r.words < 1 + 2 * uint32_t(count)) {
            failed = true;
            break;
        }
        for (uint32_t i = 0; i < count; ++i) Register(At(r.U(1 + 2 * i), r.U(2 + 2 * i)), PenScope());
        break;
    }
    case kPolyPolygon: {
        const uint16_t polygons = r.U(0);
        if (failed || polygons == 0) break;
        // libwmf 0.2.12 counts the points in 16 bits: counts that add up
        // past 65535 wrap, and it reads that many.
        uint16_t points = 0;
        bool skip = false;
        for (uint32_t i = 0; i < polygons; ++i) {
            const uint16_t n = r.U(1 + i);
            if (failed) return;
            points = uint16_t(points + n);
            if (n < 3) skip = true;
        }
        if (skip) break; // libwmf leaves out a polypolygon with a polygon of fewer than 3 points
        if (r.words < 1 + uint32_t(polygons) + 2 * uint32_t(points)) {
            failed = true;
            break;
        }
        for (uint32_t i = 0; i < points; ++i)
            Register(At(r.U(1 + polygons + 2 * i), r.U(2 + polygons + 2 * i)), PenScope());
        break;
    }
    case kFrameRegion:
    case kFillRegion:
    case kInvertRegion:
    case kPaintRegion: RegionDraw(function, r); break;
    case kCreateRegion: Region(r); break;
    case kSelectClipRegion: {
        const uint16_t oid = r.U(0);
        if (!failed) Existing(oid); // a region of another kind is ignored
        break;
    }
    case kOffsetClipRgn: r.U(1); break;
    case kExcludeClipRect:
    case kIntersectClipRect: r.U(3); break;
    case kSetDibToDev:
    case kStretchDib:
    case kDibStretchBlt:
    case kDibBitBlt: Bitmap(function, r); break;
    case kDibCreatePatternBrush: {
        const int oid = NewObject(Kind::Brush);
        if (oid < 0) break;
        r.From(2);
        if (!failed)
            Brush(objects_[size_t(oid)], 5, Le16(objects_[size_t(oid)].bytes + 2), 0, 0); // BS_DIBPATTERN, black
        break;
    }
    case kPatBlt: RopDraw(function, r); break;
    case kSetRop2:
    case kSetTextJustification:
    case kSetTextCharExtra:
    case kSetPolyFillMode:
    case kSetBkMode: r.U(0); break;
    case kSetTextAlign: {
        const uint16_t align = r.U(0);
        if (!failed) dc_.textAlign = align;
        break;
    }
    case kSetTextColor:
    case kSetBkColor: r.U(1); break;
    case kSelectObject: {
        const uint16_t oid = r.U(0);
        if (failed) break;
        Object *o = Existing(oid);
        if (!o) break;
        if (o->kind == Kind::Pen) dc_.pen = oid;
        if (o->kind == Kind::Font) dc_.font = oid;
        break;
    }
    case kTextOut:
    case kExtTextOut: Text(function, r); break;
    case kCreateFontIndirect: {
        const int oid = NewObject(Kind::Font);
        if (oid < 0) break;
        const int32_t w = r.S(1), h = r.S(0);
        uint16_t height = uint16_t(std::abs(h)), width = uint16_t(std::abs(w));
        const uint16_t weight = r.U(4);
        const uint16_t words[4] = {r.U(5), r.U(6), r.U(7), r.U(8)}; // italic to pitch, a byte each
        const Params name = r.From(9);
        if (failed) break;
        if (width == 0) width = height;
        Object &o = objects_[size_t(oid)];
        o.Put16(0, height);
        o.Put16(2, width);
        o.Put16(4, r.U(2)); // escapement
        o.Put16(6, r.U(3)); // orientation
        o.Put16(8, weight);
        for (int i = 0; i < 4; ++i) o.Put16(10 + 2 * size_t(i), words[i]);
        o.face = MapFace(reinterpret_cast<const char *>(name.p), size_t(name.words) * 2, weight, uint8_t(words[0]));
        if (o.face < 0) {
            failed = true;
            break;
        }
        dc_.font = oid;
        break;
    }
    case kCreatePalette: NewObject(Kind::Palette); break;
    case kSaveDc: {
        if (saved_.size() >= 1024) {
            failed = true;
            break;
        }
        saved_.push_back(dc_);
        dc_.textAlign = 0; // a new context's alignment: libwmf copies the rest only
        break;
    }
    case kRestoreDc:
        if (saved_.empty()) {
            failed = true;
            break;
        }
        dc_ = saved_.back();
        saved_.pop_back();
        break;
    case kCreatePenIndirect: {
        const int oid = NewObject(Kind::Pen);
        if (oid < 0) break;
        const uint16_t style = r.U(0), width = std::max<uint16_t>(1, r.U(1));
        r.U(4);
        if (failed) break;
        Object &o = objects_[size_t(oid)];
        const double w = double(width) * std::fabs(dc_.pixelWidth), h = double(width) * std::fabs(dc_.pixelHeight);
        o.Put16(0, style);
        o.Put(8, &w, 8);
        o.Put(16, &h, 8);
        dc_.pen = oid;
        break;
    }
    case kCreateBrushIndirect: {
        const int oid = NewObject(Kind::Brush);
        if (oid < 0) break;
        const uint16_t style = r.U(0), rg = r.U(1), b = r.U(2), hatch = r.U(3);
        if (failed) break;
        Brush(objects_[size_t(oid)], style, hatch, rg, b);
        break;
    }
    case kDeleteObject: {
        const uint16_t oid = r.U(0);
        if (failed) break;
        if (Existing(oid)) DeleteObject(oid);
        break;
    }
    default: break; // records that do not draw or map
    }
}

} // namespace

bool MeasureLikeLibwmf(const uint8_t *data, size_t size, Measure &m)
{
    m = Measure{};
    size_t pos = 0;
    bool placeable = false;
    int32_t boxWidth = 0, boxHeight = 0;
    uint16_t dpi = 0;
    if (size >= 22 && Le32(data) == 0x9AC6CDD7u) {
        placeable = true;
        // libwmf subtracts the bounds as 16-bit integers.
        boxWidth = std::abs(int(int16_t(LeS16(data + 10) - LeS16(data + 6))));
        boxHeight = std::abs(int(int16_t(LeS16(data + 12) - LeS16(data + 8))));
        dpi = Le16(data + 14);
        pos = 22;
    }
    if (size - pos < 18) return false;
    const uint8_t *header = data + pos;
    const uint16_t objects = Le16(header + 10);
    const uint32_t maxRecord = Le32(header + 12);
    pos += 18;
    // libwmf refuses a largest record that the bytes behind the headers
    // could not hold.
    if (uint64_t(maxRecord) * 2 > size - pos) return false;

    Scanner scan(placeable, dpi, objects);
    scan.Begin();
    if (scan.failed) return false;
    for (;;) {
        // A record's header cut by the end of the data, or its parameters,
        // fail the scan: libwmf needs its end record.
        if (size - pos < 6) return false;
        const uint32_t words = Le32(data + pos);
        const uint16_t function = Le16(data + pos + 4);
        if (words == 3 && function == 0) {
            pos += 6;
            break;
        }
        if (words < 3 || words - 3 > maxRecord) return false;
        const uint64_t paramBytes = uint64_t(words - 3) * 2;
        if (paramBytes > size - pos - 6) return false;
        bool failed = false;
        Params r{data + pos + 6, words - 3, &failed};
        scan.Record(function, r);
        if (failed || scan.failed) return false;
        pos += 6 + size_t(paramBytes);
    }
    m.end = pos;

    float estWidth, estHeight;
    if (placeable && boxWidth && boxHeight) {
        estWidth = float(boxWidth);
        estHeight = float(boxHeight);
        m.placeable = true;
    } else {
        estWidth = scan.right - scan.left;
        estHeight = scan.bottom - scan.top;
    }
    m.drawn = scan.drawn;
    m.left = scan.left, m.top = scan.top, m.right = scan.right, m.bottom = scan.bottom;
    m.mapping = scan.mapping;
    const unsigned unitsPerInch = placeable ? dpi : estWidth * estHeight < 1024 * 1024 ? 72 : 1440;
    if (unitsPerInch == 0) return false;
    const double w = double(estWidth) * 72 / double(unitsPerInch), h = double(estHeight) * 72 / double(unitsPerInch);
    if (!(w >= 1 && h >= 1) || !SizeFits(uint64_t(w), uint64_t(h))) return false;
    m.width = uint32_t(w);
    m.height = uint32_t(h);
    return true;
}

} // namespace wmf
