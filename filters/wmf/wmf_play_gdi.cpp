// Playback of a metafile held in memory with the system's own GDI: the
// code of the player process vxwmfplay.exe on Windows (wmf_play.h).
//
// The picture's size, at 72 pixels per inch: a placeable header's bounds at
// its units per inch, as libwmf sizes such a file on other systems. Without
// a placeable header libwmf measures what the records draw, pens and text
// included, which GDI does not tell; the player takes the window the
// metafile sets, in units that libwmf's conversion would give it (72 to the
// inch under a million square units, 1440 above). The two agree for a
// bitmap drawn onto its window, as EPS tools write previews; a drawing that
// reaches past its window, or stops short of it, comes at another size
// than libwmf's. A metafile without a placeable header or a window has no
// size of its own and is refused. The records become an enhanced metafile
// (SetWinMetaFileBits, of that size in 0.01 mm), which PlayEnhMetaFile
// draws into a white 32-bit DIB section of the picture's size; its rows go
// out as red, green, blue. A bitmap drawn one to one onto a window of the
// picture's size is copied pixel for pixel, as GDI copies it.
#include "filters/wmf/wmf_play.h"

#include <windows.h>

#include <cstring>
#include <vector>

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

// The picture's size in pixels and in 0.01 mm, and where its records start.
struct Frame {
    uint32_t width = 0, height = 0;
    LONG himetricX = 0, himetricY = 0;
    size_t recordsAt = 0;
};

bool Measure(const uint8_t *data, size_t size, const Scan &scan, Frame &f)
{
    double unitsX, unitsY, unitsPerInch;
    if (size >= 22 && Le32(data) == 0x9AC6CDD7u) {
        unitsX = std::abs(int(LeS16(data + 10)) - int(LeS16(data + 6)));
        unitsY = std::abs(int(LeS16(data + 12)) - int(LeS16(data + 8)));
        unitsPerInch = Le16(data + 14);
        f.recordsAt = 22;
    } else {
        unitsX = std::abs(double(scan.windowWidth));
        unitsY = std::abs(double(scan.windowHeight));
        unitsPerInch = unitsX * unitsY < 1024.0 * 1024.0 ? 72 : 1440;
    }
    if (unitsX == 0 || unitsY == 0 || unitsPerInch == 0) return false;
    const double w = unitsX * 72 / unitsPerInch, h = unitsY * 72 / unitsPerInch;
    if (!(w >= 1 && h >= 1) || !SizeFits(uint64_t(w), uint64_t(h))) return false;
    f.width = uint32_t(w);
    f.height = uint32_t(h);
    f.himetricX = LONG(unitsX * 2540 / unitsPerInch + 0.5);
    f.himetricY = LONG(unitsY * 2540 / unitsPerInch + 0.5);
    return f.himetricX > 0 && f.himetricY > 0;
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
    Frame f;
    if (!WalkRecords(in, scan) || !Measure(data, std::min<size_t>(size, length), scan, f) ||
        !PensFit(scan, f.width, f.height))
        return out.Reply(RESULT_BAD_FORMAT, false, 0, 0);
    if (mode == Mode::Info) return out.Reply(RESULT_OK, true, f.width, f.height);
    if (!out.Playing(f.width, f.height)) return false;

    // The records: as many bytes as the header counts, or what there is.
    const uint8_t *records = data + f.recordsAt;
    size_t bytes = size - f.recordsAt;
    const uint64_t counted = uint64_t(Le32(records + 6)) * 2;
    if (counted >= 18 && counted <= bytes) bytes = size_t(counted);

    Canvas c;
    c.dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = LONG(f.width);
    bi.bmiHeader.biHeight = -LONG(f.height); // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    if (c.dc) c.dib = CreateDIBSection(c.dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!c.dib || !bits) return out.Reply(RESULT_NO_MEMORY, true, f.width, f.height);
    c.bits = static_cast<uint8_t *>(bits);
    c.previous = SelectObject(c.dc, c.dib);
    std::memset(c.bits, 0xFF, size_t(f.width) * f.height * 4);
    METAFILEPICT mfp{MM_ANISOTROPIC, f.himetricX, f.himetricY, nullptr};
    c.picture = SetWinMetaFileBits(UINT(bytes), records, c.dc, &mfp);
    if (!c.picture) return out.Reply(RESULT_BAD_FORMAT, true, f.width, f.height);
    RECT whole{0, 0, LONG(f.width), LONG(f.height)};
    // A record GDI cannot play makes PlayEnhMetaFile false after it has
    // played the others: the picture is what it drew.
    PlayEnhMetaFile(c.dc, c.picture, &whole);
    GdiFlush();

    if (!out.Reply(RESULT_OK, true, f.width, f.height)) return false;
    std::vector<uint8_t> row(size_t(f.width) * 3);
    for (uint32_t y = 0; y < f.height; ++y) {
        const uint8_t *p = c.bits + size_t(y) * f.width * 4;
        for (uint32_t x = 0; x < f.width; ++x, p += 4) {
            row[size_t(x) * 3] = p[2];
            row[size_t(x) * 3 + 1] = p[1];
            row[size_t(x) * 3 + 2] = p[0];
        }
        if (!out.Row(row.data(), row.size())) return false;
    }
    return true;
}

} // namespace wmf
