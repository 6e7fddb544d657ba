// Playback of a metafile held in memory with the system's own GDI: the
// code of the player process vxwmfplay.exe on Windows (wmf_play.h).
//
// The picture has the size that libwmf gives it on other systems, which our
// own scan of the records works out as libwmf does (wmf_bounds.h): a
// placeable header's bounds, or the box of what the records draw. The
// records that libwmf plays (up to its end record, without the records of
// function 0 and another size, which libwmf passes over and GDI would take
// for the end) become an enhanced metafile (SetWinMetaFileBits), which
// PlayEnhMetaFile draws into a white 32-bit DIB section of the picture's
// size; its rows go out as red, green, blue. The drawing is placed as
// libwmf places it: the window in force where the first record draws goes
// to the rectangle that libwmf's mapping gives it, relative to the box. A
// metafile that sets no window gets libwmf's default one, 1024 x 1024 units
// at 0, 0, ahead of its records. Sizes agree with libwmf's; the pixels are
// GDI's. A bitmap drawn one to one onto a window of the picture's size is
// copied pixel for pixel, as GDI copies it.
#include "filters/wmf/wmf_play.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "filters/wmf/wmf_bounds.h"
#include "filters/wmf/wmf_walk.h"
#include "vxfilter.h"

namespace wmf {

namespace {

// The bytes as the walk reads them: the file is `length` bytes long.
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t *data, size_t size, uint32_t length)
        : data_(data), size_(std::min<size_t>(size, length)), length_(length)
    {}
    int64_t Length() override { return int64_t(length_); }
    bool Seek(uint32_t pos) override
    {
        at_ = pos;
        return pos <= 0x7FFFFFFFu;
    }
    bool Read(void *out, uint32_t n) override
    {
        if (at_ > size_ || n > size_ - at_) return false;
        if (n) std::memcpy(out, data_ + at_, n);
        at_ += n;
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_, at_ = 0;
    uint32_t length_;
};

void Put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32At(std::vector<uint8_t> &out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The metafile GDI plays: the standard header of the one at `records`
// (after a placeable header, if any), libwmf's default window, and the
// records libwmf plays, from the header's end to `end`, the offset past
// libwmf's end record. MeasureLikeLibwmf has checked that every record
// lies inside the data.
std::vector<uint8_t> RecordsForGdi(const uint8_t *data, size_t records, size_t end)
{
    std::vector<uint8_t> out(data + records, data + records + 18);
    uint32_t largest = 5;
    auto record = [&](uint16_t function, std::initializer_list<uint16_t> words) {
        const uint32_t n = uint32_t(3 + words.size());
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
        Put16(out, function);
        for (uint16_t w : words) Put16(out, w);
    };
    record(0x020B, {0, 0});       // SetWindowOrg
    record(0x020C, {1024, 1024}); // SetWindowExt
    for (size_t pos = records + 18; pos + 6 <= end;) {
        const uint32_t words = Le32(data + pos);
        const uint16_t function = Le16(data + pos + 4);
        const size_t bytes = size_t(words) * 2;
        if (words == 3 && function == 0) break;
        if (function != 0) {
            out.insert(out.end(), data + pos, data + pos + bytes);
            largest = std::max(largest, words);
        }
        pos += bytes;
    }
    record(0x0000, {});
    Put32At(out, 6, uint32_t(out.size() / 2));
    Put32At(out, 12, largest);
    return out;
}

// Where the window that is in force where the drawing begins lies in the
// picture, in pixels: libwmf puts its box of the drawing onto the picture,
// and the window's corners are at (l - origin) * pixel - viewport origin in
// the box's units.
RECT WindowInPicture(const Measure &m)
{
    RECT whole{0, 0, LONG(m.width), LONG(m.height)};
    const double boxWidth = double(m.right) - m.left, boxHeight = double(m.bottom) - m.top;
    if (!m.drawn || !(boxWidth > 0) || !(boxHeight > 0)) return whole;
    const Mapping &p = m.mapping;
    const double sx = m.width / boxWidth, sy = m.height / boxHeight;
    auto pixel = [](double v) { return LONG(std::lround(std::max(-1e9, std::min(1e9, v)))); };
    const double x0 = -double(p.viewportX) - m.left, y0 = -double(p.viewportY) - m.top;
    return RECT{pixel(x0 * sx), pixel(y0 * sy), pixel((x0 + p.windowWidth * p.pixelX) * sx),
                pixel((y0 + p.windowHeight * p.pixelY) * sy)};
}

// GDI objects of one play, released on every way out.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ previous = nullptr;
    HENHMETAFILE picture = nullptr;
    uint8_t *bits = nullptr;
    ~Canvas()
    {
        if (picture) DeleteEnhMetaFile(picture);
        if (previous) SelectObject(dc, previous);
        if (dib) DeleteObject(dib);
        if (dc) DeleteDC(dc);
    }
};

} // namespace

std::vector<std::string> FindFonts() { return {}; }

bool Play(const uint8_t *data, size_t size, uint32_t length, Mode mode, PlayOutput &out)
{
    MemorySource in(data, size, length);
    Scan scan;
    Measure m;
    // The walk takes the file for `length` bytes long; libwmf's scan reads
    // every byte the player was given, as libwmf reads them on other systems.
    if (!WalkRecords(in, scan) || !MeasureLikeLibwmf(data, size, m) || !PensFit(scan, m.width, m.height))
        return out.Reply(RESULT_BAD_FORMAT, false, 0, 0);
    if (mode == Mode::Info) return out.Reply(RESULT_OK, true, m.width, m.height);
    if (!out.Playing(m.width, m.height)) return false;
    const uint32_t width = m.width, height = m.height;
    const size_t recordsAt = size >= 22 && Le32(data) == 0x9AC6CDD7u ? 22 : 0;
    const std::vector<uint8_t> records = RecordsForGdi(data, recordsAt, m.end);

    Canvas c;
    c.dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = LONG(width);
    bi.bmiHeader.biHeight = -LONG(height); // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    if (c.dc) c.dib = CreateDIBSection(c.dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!c.dib || !bits) return out.Reply(RESULT_NO_MEMORY, true, width, height);
    c.bits = static_cast<uint8_t *>(bits);
    c.previous = SelectObject(c.dc, c.dib);
    std::memset(c.bits, 0xFF, size_t(width) * height * 4);
    // The picture's size in 0.01 mm, at 72 pixels to the inch.
    METAFILEPICT mfp{MM_ANISOTROPIC, LONG(width * 2540.0 / 72 + 0.5), LONG(height * 2540.0 / 72 + 0.5), nullptr};
    c.picture = SetWinMetaFileBits(UINT(records.size()), records.data(), c.dc, &mfp);
    if (!c.picture) return out.Reply(RESULT_BAD_FORMAT, true, width, height);
    const RECT window = WindowInPicture(m);
    // A record GDI cannot play makes PlayEnhMetaFile false after it has
    // played the others: the picture is what it drew.
    PlayEnhMetaFile(c.dc, c.picture, &window);
    GdiFlush();

    if (!out.Reply(RESULT_OK, true, width, height)) return false;
    std::vector<uint8_t> row(size_t(width) * 3);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *p = c.bits + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            row[size_t(x) * 3] = p[2];
            row[size_t(x) * 3 + 1] = p[1];
            row[size_t(x) * 3 + 2] = p[0];
        }
        if (!out.Row(row.data(), row.size())) return false;
    }
    return true;
}

} // namespace wmf
