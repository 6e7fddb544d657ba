// The TIFF filter's reading of a TIFF (see tiff_rows.h).
#include "tiff_rows.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "vxfilter.h"
#include "vxkernel.h"

namespace tiff_rows {

namespace {

// ---- libtiff client procedures over a kernel handle -----------------------

int32_t HandleOf(thandle_t h) { return static_cast<Client *>(h)->handle; }

tmsize_t ReadProc(thandle_t h, void *buffer, tmsize_t size)
{
    if (size < 0) return -1;
    auto *out = static_cast<uint8_t *>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        int32_t chunk = int32_t(std::min<tmsize_t>(size - done, 1 << 30));
        int32_t got = kernRead(HandleOf(h), out + done, chunk);
        // A failed read is reported as the end of the data, never as -1:
        // libtiff 4.5's strip reader adds the result to its byte count
        // unchecked and then clears the rest of its buffer from there, one
        // byte before the buffer for a -1.
        if (got <= 0) break;
        done += got;
    }
    return done;
}

tmsize_t WriteProc(thandle_t, void *, tmsize_t) { return -1; } // read-only

toff_t SeekProc(thandle_t h, toff_t offset, int whence)
{
    // The kernel seeks with 32-bit signed offsets: anything beyond is an
    // error for libtiff, never a wrapped position.
    int64_t off = int64_t(offset);
    if (whence == SEEK_SET && offset > uint64_t(std::numeric_limits<int32_t>::max())) return toff_t(-1);
    if (off < std::numeric_limits<int32_t>::min() || off > std::numeric_limits<int32_t>::max()) return toff_t(-1);
    int32_t origin = whence == SEEK_SET ? KERN_SEEK_SET : whence == SEEK_CUR ? KERN_SEEK_CUR : KERN_SEEK_END;
    int32_t pos = kernSeek(HandleOf(h), int32_t(off), origin);
    return pos < 0 ? toff_t(-1) : toff_t(pos);
}

// The handle belongs to the caller (fltInfo) or is closed by fltLoad itself.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t h)
{
    int32_t here = kernSeek(HandleOf(h), 0, KERN_SEEK_CUR);
    int32_t end = kernSeek(HandleOf(h), 0, KERN_SEEK_END);
    if (here >= 0) kernSeek(HandleOf(h), here, KERN_SEEK_SET);
    return end < 0 ? 0 : toff_t(end);
}

int MapProc(thandle_t, void **, toff_t *) { return 0; }
void UnmapProc(thandle_t, void *, toff_t) {}

int QuietHandler(TIFF *, void *, const char *, const char *, va_list) { return 1; }

} // namespace

TIFF *OpenTiff(Client *client)
{
    // libtiff reads its 8-byte header at the current position before any
    // seek of its own.
    if (kernSeek(client->handle, 0, KERN_SEEK_SET) != 0) return nullptr;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, QuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, QuietHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxBuffer));
    TIFF *tif = TIFFClientOpenExt("VFTIF11N", "rm", client, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                  UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

bool Analyze(TIFF *tif, Layout &l)
{
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
        return false;
    if (l.width == 0 || l.height == 0 || l.width > uint32_t(std::numeric_limits<int32_t>::max()) ||
        l.height > uint32_t(std::numeric_limits<int32_t>::max()))
        return false;
    // Defaulted tags: a TIFF 4 preview has no BitsPerSample (1 bit).
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) {
        // Missing photometric: guess as libtiff's own readers do.
        l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    }
    if (l.spp == 0 || l.bps == 0) return false;
    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tileLength);
        if (l.tileWidth == 0 || l.tileLength == 0) return false;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
    }

    const bool direct = orientation == ORIENTATION_TOPLEFT && sampleFormat == SAMPLEFORMAT_UINT &&
                        (l.planar == PLANARCONFIG_CONTIG || l.spp == 1);
    const bool grayBits = l.bps == 1 || l.bps == 2 || l.bps == 4 || l.bps == 8 || l.bps == 16;
    if (direct && (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE) && grayBits &&
        (l.spp == 1 || l.bps >= 8)) {
        l.kind = Kind::Gray;
        l.outBpp = l.bps == 1 ? 1 : l.bps == 4 ? 4 : 8; // 2 and 16 bits widen/narrow to 8
    } else if (direct && l.photometric == PHOTOMETRIC_PALETTE && l.spp == 1 && l.bps <= 8 && l.bps != 16 &&
               (l.bps == 1 || l.bps == 2 || l.bps == 4 || l.bps == 8)) {
        uint16_t *r, *g, *b;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return false;
        l.kind = Kind::Palette;
        l.outBpp = l.bps == 1 ? 1 : l.bps == 4 ? 4 : 8;
    } else if (direct && l.photometric == PHOTOMETRIC_RGB && l.spp >= 3 && (l.bps == 8 || l.bps == 16)) {
        l.kind = Kind::Rgb;
        l.outBpp = 24;
    } else {
        char message[1024];
        if (!TIFFRGBAImageOK(tif, message)) return false;
        l.kind = Kind::General;
        l.outBpp = 24;
    }
    // The delivered row, and the widest intermediate row (RGBA words), must
    // stay within the buffer limit.
    if (uint64_t(l.width) * 4 > kMaxBuffer) return false;
    return true;
}

namespace {

// Delivers the decoded scanlines of a contiguous (or one-sample) image, top
// first, holding one scanline (strips) or one row of tiles (tiled images).
class ScanlineSource {
public:
    ScanlineSource(TIFF *tif, const Layout &l) : tif_(tif), l_(l) {}

    // False when the sizes are out of bounds; the buffers are then empty.
    bool Prepare()
    {
        uint64_t lineBytes = TIFFScanlineSize64(tif_);
        if (lineBytes == 0 || lineBytes > kMaxBuffer) return false;
        if (l_.tiled) {
            uint64_t tileBytes = TIFFTileSize64(tif_);
            uint64_t across = (uint64_t(l_.width) + l_.tileWidth - 1) / l_.tileWidth;
            tileRowBytes_ = TIFFTileRowSize64(tif_);
            if (tileBytes == 0 || tileRowBytes_ == 0 || tileBytes > kMaxBuffer / across) return false;
            tiles_.resize(size_t(tileBytes * across));
            tileBytes_ = tileBytes;
            across_ = uint32_t(across);
            line_.resize(size_t(std::max<uint64_t>(lineBytes, tileRowBytes_ * across)));
        } else {
            line_.resize(size_t(lineBytes));
        }
        return true;
    }

    // The scanline of row y (rows asked in order from 0), or null on a
    // decoding failure.
    const uint8_t *Row(uint32_t y)
    {
        if (!l_.tiled) return TIFFReadScanline(tif_, line_.data(), y, 0) < 0 ? nullptr : line_.data();
        uint32_t inTile = y % l_.tileLength;
        if (inTile == 0) {
            for (uint32_t i = 0; i < across_; ++i) {
                if (TIFFReadTile(tif_, tiles_.data() + size_t(i) * tileBytes_, i * l_.tileWidth, y, 0, 0) < 0)
                    return nullptr;
            }
        }
        // Tile widths are multiples of 16, so every tile's part of the
        // scanline starts on a byte.
        for (uint32_t i = 0; i < across_; ++i)
            std::memcpy(line_.data() + size_t(i) * tileRowBytes_,
                        tiles_.data() + size_t(i) * tileBytes_ + size_t(inTile) * tileRowBytes_, size_t(tileRowBytes_));
        return line_.data();
    }

private:
    TIFF *tif_;
    const Layout &l_;
    std::vector<uint8_t> line_, tiles_;
    uint64_t tileBytes_ = 0, tileRowBytes_ = 0;
    uint32_t across_ = 0;
};

uint16_t Sample16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2); // libtiff hands 16-bit samples over in host order
    return v;
}

// Converts one decoded scanline into the delivered row.
void ConvertRow(const Layout &l, const uint8_t *in, uint8_t *out)
{
    const uint32_t w = l.width;
    const bool invert = l.kind == Kind::Gray && l.photometric == PHOTOMETRIC_MINISWHITE;
    switch (l.kind) {
    case Kind::Gray:
    case Kind::Palette:
        if (l.bps == 1 || l.bps == 4) {
            size_t n = size_t(OutRowBytes(w, l.bps));
            for (size_t i = 0; i < n; ++i) out[i] = invert ? uint8_t(~in[i]) : in[i];
        } else if (l.bps == 2) {
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t v = (in[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                if (invert) v = 3 - v;
                out[x] = l.kind == Kind::Gray ? uint8_t(v * 85) : v;
            }
        } else if (l.bps == 8) {
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t v = in[size_t(x) * l.spp];
                out[x] = invert ? uint8_t(255 - v) : v;
            }
        } else { // 16-bit gray: the high byte of each sample
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t v = uint8_t(Sample16(in + size_t(x) * l.spp * 2) >> 8);
                out[x] = invert ? uint8_t(255 - v) : v;
            }
        }
        break;
    case Kind::Rgb:
        for (uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                out[size_t(x) * 3 + c] =
                    l.bps == 8 ? in[size_t(x) * l.spp + c] : uint8_t(Sample16(in + (size_t(x) * l.spp + c) * 2) >> 8);
            }
        }
        break;
    case Kind::General: break;
    }
}

struct RgbaImage {
    TIFFRGBAImage img{};
    bool begun = false;
    ~RgbaImage()
    {
        if (begun) TIFFRGBAImageEnd(&img);
    }
};

} // namespace

int32_t MakePalette(TIFF *tif, const Layout &l, uint8_t table[256 * 4])
{
    std::memset(table, 0, 256 * 4);
    int32_t count = l.outBpp == 1 ? 2 : l.outBpp == 4 ? 16 : 256;
    if (l.kind == Kind::Gray) {
        for (int32_t i = 0; i < count; ++i) {
            uint8_t v = uint8_t(i * 255 / (count - 1));
            table[i * 4] = table[i * 4 + 1] = table[i * 4 + 2] = v;
        }
        return count;
    }
    uint16_t *r, *g, *b;
    TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b);
    int32_t n = 1 << l.bps;
    // Some writers store 8-bit values in the 16-bit map: if no entry exceeds
    // 255, take the values as they are.
    bool eightBit = true;
    for (int32_t i = 0; i < n; ++i)
        if (r[i] > 255 || g[i] > 255 || b[i] > 255) eightBit = false;
    for (int32_t i = 0; i < n; ++i) {
        table[i * 4] = uint8_t(eightBit ? b[i] : b[i] >> 8);
        table[i * 4 + 1] = uint8_t(eightBit ? g[i] : g[i] >> 8);
        table[i * 4 + 2] = uint8_t(eightBit ? r[i] : r[i] >> 8);
    }
    return count;
}

// ---- rows pulled one at a time ---------------------------------------------

// Direct images decode a scanline (or a row of tiles) and convert it;
// everything else goes through libtiff's RGBA reader, a band of rows at a
// time: a strip's or a tile row's height where that fits the buffer limit.
struct RowReader::State {
    TIFF *tif;
    const Layout &l;
    ScanlineSource source;
    RgbaImage rgba;
    uint64_t band = 0;
    uint32_t bandTop = 0, bandRows = 0;
    std::vector<uint32_t> raster;
    std::vector<uint8_t> row;
    State(TIFF *t, const Layout &layout) : tif(t), l(layout), source(t, layout) {}
};

RowReader::RowReader(TIFF *tif, const Layout &l) : state_(std::make_unique<State>(tif, l)) {}

RowReader::~RowReader() = default;

int32_t RowReader::Start()
{
    State &s = *state_;
    const Layout &l = s.l;
    if (l.kind != Kind::General) {
        if (!s.source.Prepare()) return RESULT_NO_MEMORY;
        s.row.resize(size_t(OutRowBytes(l.width, l.outBpp)) + 16);
        return RESULT_OK;
    }
    char message[1024];
    if (!TIFFRGBAImageBegin(&s.rgba.img, s.tif, 1, message)) return RESULT_BAD_FORMAT;
    s.rgba.begun = true;
    s.rgba.img.req_orientation = ORIENTATION_TOPLEFT;
    uint64_t band = l.tiled ? l.tileLength : std::max<uint32_t>(1, l.rowsPerStrip);
    s.band = std::min<uint64_t>({band, l.height, std::max<uint64_t>(1, kMaxBuffer / (uint64_t(l.width) * 4))});
    s.raster.resize(size_t(s.band) * l.width);
    s.row.resize(size_t(l.width) * 3 + 16);
    return RESULT_OK;
}

const uint8_t *RowReader::Next(uint32_t y)
{
    State &s = *state_;
    const Layout &l = s.l;
    if (l.kind != Kind::General) {
        const uint8_t *line = s.source.Row(y);
        if (!line) return nullptr;
        ConvertRow(l, line, s.row.data());
        return s.row.data();
    }
    if (s.bandRows == 0 || y >= s.bandTop + s.bandRows) {
        const uint32_t top = s.bandRows == 0 ? 0 : s.bandTop + s.bandRows;
        const uint32_t rows = uint32_t(std::min<uint64_t>(s.band, l.height - top));
        s.rgba.img.row_offset = int(top);
        s.rgba.img.col_offset = 0;
        if (!TIFFRGBAImageGet(&s.rgba.img, s.raster.data(), l.width, rows)) return nullptr;
        s.bandTop = top;
        s.bandRows = rows;
    }
    const uint32_t *px = s.raster.data() + size_t(y - s.bandTop) * l.width;
    for (uint32_t x = 0; x < l.width; ++x) {
        s.row[size_t(x) * 3] = uint8_t(TIFFGetR(px[x]));
        s.row[size_t(x) * 3 + 1] = uint8_t(TIFFGetG(px[x]));
        s.row[size_t(x) * 3 + 2] = uint8_t(TIFFGetB(px[x]));
    }
    return s.row.data();
}

} // namespace tiff_rows
