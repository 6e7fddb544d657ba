// TIFF input for `epsf save`, opened and analysed with the TIFF filter's own
// code (filters/tiff/tiff_rows.h) linked into epsf, so that the same files
// are taken as through VFTIF11N.DLL. Two ways to the rows:
//
// - Gray, RGB and CMYK of 8 or 16 bits a sample, with the samples of a pixel
//   side by side (or one sample a pixel), top row first, unsigned: the
//   samples as libtiff decodes them, strip or tile, kept at their depth and
//   in their colour space. The TIFF filter's own rows narrow 16 bits to 8
//   and turn CMYK into RGB, which its interface asks of it; save keeps what
//   the image is.
// - Everything else (1, 2 and 4 bits, palettes, separate planes, other
//   orientations, YCbCr, Lab) as the TIFF filter delivers it.
//
// The writer's getConvertedRow pulls each row as it asks for it, so memory
// stays at one row and libtiff's strip, or for a tiled image at one tile and
// one band of rows of the image's width, a tile high. A tile is decoded
// whole, so its size counts against --max-pixels like an image's, before
// anything is allocated for it.
//
// libtiff reads the file through a kernel handle, as in the filter: fltSave
// redirects none of this thread's kernel I/O.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "image_sink.h"
#include "image_source.h"
#include "filters/tiff/tiff_rows.h"
#include "vxkernel.h"
#include "words.h"

namespace {

using namespace tiff_rows;

// What the samples of a TIFF are when they can be read as they stand.
struct Samples {
    GrayConverter::Model model = GrayConverter::GRAY;
    int components = 0;      // 0: not read as samples
    bool minIsWhite = false; // gray stored inverted
    uint32_t pixelBytes = 0; // bytes of one pixel as stored, extra samples too
};

Samples SamplesOf(TIFF *tif, const Layout &l)
{
    Samples s;
    uint16_t orientation = ORIENTATION_TOPLEFT, sampleFormat = SAMPLEFORMAT_UINT, inks = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetField(tif, TIFFTAG_INKSET, &inks);
    if (orientation != ORIENTATION_TOPLEFT || sampleFormat != SAMPLEFORMAT_UINT || (l.bps != 8 && l.bps != 16) ||
        (l.planar != PLANARCONFIG_CONTIG && l.spp != 1))
        return s;
    if (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE) {
        s.components = 1;
        s.minIsWhite = l.photometric == PHOTOMETRIC_MINISWHITE;
    } else if (l.photometric == PHOTOMETRIC_RGB && l.spp >= 3) {
        s.model = GrayConverter::RGB;
        s.components = 3;
    } else if (l.photometric == PHOTOMETRIC_SEPARATED && l.spp >= 4 && inks == INKSET_CMYK) {
        s.model = GrayConverter::CMYK;
        s.components = 4;
    }
    s.pixelBytes = uint32_t(l.spp) * (l.bps / 8);
    return s;
}

// The decoded rows of a TIFF read as samples, top first: a strip image's
// scanlines as libtiff decodes them; a tiled image's tiles decoded one at a
// time into a band of rows of the image's width, a tile high.
class SampleRows {
public:
    // Sizes are checked by the caller (TiffSource::Open) before this
    // allocates.
    bool Prepare(TIFF *tif, const Layout &l, uint32_t pixelBytes, std::string &error)
    {
        tif_ = tif;
        l_ = l;
        pixelBytes_ = pixelBytes;
        rowBytes_ = size_t(l.width) * pixelBytes;
        if (!l.tiled) {
            const uint64_t line = TIFFScanlineSize64(tif);
            if (line < rowBytes_) {
                error = "the TIFF's rows are shorter than its width";
                return false;
            }
            line_.resize(size_t(line));
            return true;
        }
        tileBytes_ = TIFFTileSize64(tif);
        tileRowBytes_ = size_t(l.tileWidth) * pixelBytes;
        if (tileBytes_ < uint64_t(tileRowBytes_) * l.tileLength) {
            error = "the TIFF's tiles are shorter than their size";
            return false;
        }
        tile_.resize(size_t(tileBytes_));
        line_.resize(rowBytes_ * std::min(l.tileLength, l.height));
        bandTop_ = 0;
        bandRows_ = 0;
        return true;
    }

    // Row y, asked in order from 0: its samples, the image's width of
    // pixels, valid until the next call; null when libtiff cannot decode it.
    const uint8_t *Row(uint32_t y)
    {
        if (!l_.tiled) return TIFFReadScanline(tif_, line_.data(), y, 0) < 0 ? nullptr : line_.data();
        if (bandRows_ == 0 || y >= bandTop_ + bandRows_) {
            bandTop_ = y - y % l_.tileLength;
            bandRows_ = std::min(l_.tileLength, l_.height - bandTop_);
            for (uint32_t x0 = 0; x0 < l_.width; x0 += l_.tileWidth) {
                if (TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, x0, bandTop_, 0, 0), tile_.data(),
                                        tmsize_t(tileBytes_)) < 0)
                    return nullptr;
                const size_t at = size_t(x0) * pixelBytes_;
                const size_t bytes = std::min(tileRowBytes_, rowBytes_ - at);
                for (uint32_t r = 0; r < bandRows_; ++r)
                    std::memcpy(line_.data() + size_t(r) * rowBytes_ + at, tile_.data() + size_t(r) * tileRowBytes_,
                                bytes);
            }
        }
        return line_.data() + size_t(y - bandTop_) * rowBytes_;
    }

private:
    TIFF *tif_ = nullptr;
    Layout l_;
    size_t pixelBytes_ = 0, rowBytes_ = 0, tileRowBytes_ = 0;
    uint64_t tileBytes_ = 0;
    uint32_t bandTop_ = 0, bandRows_ = 0;
    std::vector<uint8_t> line_, tile_;
};

class TiffSource : public ImageSource {
public:
    ~TiffSource() override { Close(); }

    bool Open(const std::string &path, const std::string &name, const ImageBounds &bounds, std::string &error)
    {
        path_ = path;
        name_ = name;
        if (!Start(error)) return false;
        samples_ = SamplesOf(tif_.get(), layout_);
        // Before the first row, when the reader makes its buffers: a row as
        // the reader holds it (the filter's widest layout is RGBA).
        const uint64_t rowBytes = uint64_t(layout_.width) * (samples_.components ? samples_.pixelBytes : 4);
        error = bounds.Refusal(name, layout_.width, layout_.height, rowBytes);
        if (error.empty() && samples_.components && layout_.tiled) error = TileRefusal(bounds);
        if (!error.empty()) return false;
        width_ = int32_t(layout_.width);
        height_ = int32_t(layout_.height);
        if (samples_.components) {
            bits_ = int32_t(layout_.bps) * layout_.spp;
            native_.components = samples_.components;
            native_.sampleBits = layout_.bps;
            const uint32_t maxval = layout_.bps == 16 ? 65535 : 255;
            gray_ = std::make_unique<GrayConverter>(samples_.model, layout_.spp, maxval);
            keep_ = std::make_unique<NativeConverter>(samples_.components, layout_.spp, maxval, 0, layout_.bps);
        } else {
            TakeFilterRows();
        }
        float xRes = 0, yRes = 0;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetField(tif_.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
        if (unit != RESUNIT_NONE && TIFFGetField(tif_.get(), TIFFTAG_XRESOLUTION, &xRes) &&
            TIFFGetField(tif_.get(), TIFFTAG_YRESOLUTION, &yRes) && xRes > 0 && yRes > 0 && xRes < 1e6 && yRes < 1e6) {
            const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
            native_.xDpi = xRes * scale;
            native_.yDpi = yRes * scale;
        }
        return true;
    }

protected:
    bool ReadRow(int32_t index, uint8_t *out, std::string &error) override
    {
        if (index < 0 || index >= height_) {
            error = "row " + std::to_string(index) + " is outside the image";
            return false;
        }
        // An earlier row than the next one starts again from the top.
        if (index < nextRow_) {
            Close();
            if (!Start(error)) return false;
        }
        if (samples_.components) return ReadSamples(index, out, error);
        if (!started_) {
            const int32_t result = rows_->Start();
            if (result != RESULT_OK) {
                error = name_ + ": the TIFF filter failed: " + ResultWords(result);
                return false;
            }
            started_ = true;
        }
        for (; nextRow_ <= index; ++nextRow_) {
            const uint8_t *row = rows_->Next(uint32_t(nextRow_));
            if (!row) {
                error = name_ + ": the TIFF filter failed: " + ResultWords(RESULT_READ_FAILED);
                return false;
            }
            if (nextRow_ == index) Deliver(row, out);
        }
        return true;
    }

private:
    // The tiles of an image read as samples, against the bounds of an image:
    // each is decoded whole into a buffer of its own size, however little of
    // it the image covers.
    std::string TileRefusal(const ImageBounds &bounds) const
    {
        const uint64_t w = layout_.tileWidth, h = layout_.tileLength;
        const std::string size = std::to_string(w) + " x " + std::to_string(h);
        if (bounds.maxPixels != 0 && w * h > bounds.maxPixels)
            return name_ + ": its tiles are " + size + ", more than the limit of " + std::to_string(bounds.maxPixels) +
                   " pixels (--max-pixels): a tile is decoded whole";
        const uint64_t rowBytes = w * samples_.pixelBytes;
        if (rowBytes > MAX_INPUT_ROW_BYTES)
            return name_ + ": its tiles are " + size + ", and a row of one takes " + std::to_string(rowBytes) +
                   " bytes, more than the " + std::to_string(MAX_INPUT_ROW_BYTES >> 20) +
                   " MiB a row may take: the rows are too long";
        // With no pixel limit the tile may still be beyond what this build
        // can address; TIFFTileSize64 is 0 when the size overflows.
        const uint64_t tileBytes = TIFFTileSize64(tif_.get());
        uint64_t bandBytes = 0;
        if (tileBytes == 0 || tileBytes > SIZE_MAX / 2 ||
            __builtin_mul_overflow(uint64_t(layout_.width) * samples_.pixelBytes, std::min(h, uint64_t(layout_.height)),
                                   &bandBytes) ||
            bandBytes > SIZE_MAX / 2)
            return name_ + ": its tiles are " + size + ", more than this build of epsf can hold in memory";
        return {};
    }

    // The TIFF filter's rows: their gray from their palette, and what the
    // image is: a black and white palette as one bit, a gray palette as
    // gray, the rest as RGB.
    void TakeFilterRows()
    {
        bits_ = layout_.outBpp;
        format_.width = width_;
        format_.height = height_;
        format_.bitsPerPixel = bits_;
        if (bits_ <= 8) {
            uint8_t table[256 * 4];
            const int32_t count = MakePalette(tif_.get(), layout_, table);
            for (int32_t i = 0; i < format_.Entries() && i < count; ++i) {
                format_.palette[i][0] = table[4 * i + 2];
                format_.palette[i][1] = table[4 * i + 1];
                format_.palette[i][2] = table[4 * i];
            }
            ClassifyPalette(format_);
        }
        if (bits_ == 1 && format_.blackWhite) {
            native_.sampleBits = 1;
        } else if (!(bits_ <= 8 && format_.grayPalette)) {
            native_.components = 3;
        }
    }

    void Deliver(const uint8_t *row, uint8_t *out) const
    {
        if (!useNative_) {
            format_.ToGray(row, out);
        } else if (native_.sampleBits == 1) {
            // One bit, 0 black: as delivered when the palette's entry 0 is black.
            const size_t n = (size_t(width_) + 7) / 8;
            const uint8_t flip = format_.grayOf[0] ? 0xFF : 0;
            for (size_t i = 0; i < n; ++i) out[i] = uint8_t(row[i] ^ flip);
        } else if (native_.components == 1) {
            format_.ToGray(row, out);
        } else {
            format_.ToRgb(row, out);
        }
    }

    // Rows read as samples, in order; 16-bit samples come from libtiff in
    // the machine's order and go to the converters big-endian, min-is-white
    // gray inverted on the way.
    bool ReadSamples(int32_t index, uint8_t *out, std::string &error)
    {
        if (!started_) {
            if (!sampleRows_.Prepare(tif_.get(), layout_, samples_.pixelBytes, error)) {
                error = name_ + ": " + error;
                return false;
            }
            started_ = true;
        }
        const uint8_t *row = nullptr;
        for (; nextRow_ <= index; ++nextRow_) {
            row = sampleRows_.Row(uint32_t(nextRow_));
            if (!row) {
                error = name_ + ": cannot decode row " + std::to_string(nextRow_ + 1) + " of the TIFF";
                return false;
            }
        }
        const size_t count = size_t(width_) * layout_.spp;
        if (layout_.bps == 16 || samples_.minIsWhite) {
            stored_.resize(count * (layout_.bps / 8));
            if (layout_.bps == 8) {
                for (size_t i = 0; i < count; ++i) stored_[i] = uint8_t(255 - row[i]);
            } else {
                for (size_t i = 0; i < count; ++i) {
                    uint16_t v;
                    std::memcpy(&v, row + 2 * i, 2);
                    if (samples_.minIsWhite) v = uint16_t(65535 - v);
                    stored_[2 * i] = uint8_t(v >> 8);
                    stored_[2 * i + 1] = uint8_t(v);
                }
            }
            row = stored_.data();
        }
        if (useNative_)
            keep_->Convert(row, out, size_t(width_));
        else
            gray_->Convert(row, out, size_t(width_));
        return true;
    }

    // Opens the file and reads its layout, from the top.
    bool Start(std::string &error)
    {
        client_.handle = kernOpen(path_.c_str(), KERN_O_BINARY, KERN_PERM_READ);
        if (client_.handle < 0) {
            error = "cannot read " + name_;
            return false;
        }
        tif_.reset(OpenTiff(&client_));
        Layout layout;
        if (!tif_ || !Analyze(tif_.get(), layout)) {
            error = name_ + ": the TIFF filter does not read this TIFF (result " +
                    std::to_string(RESULT_NOT_RECOGNIZED) + ")";
            return false;
        }
        layout_ = layout;
        rows_ = std::make_unique<RowReader>(tif_.get(), layout_);
        started_ = false;
        nextRow_ = 0;
        return true;
    }

    // The readers, then libtiff, then the handle.
    void Close()
    {
        sampleRows_ = SampleRows();
        rows_.reset();
        tif_.reset();
        if (client_.handle >= 0) kernClose(client_.handle);
        client_.handle = -1;
    }

    std::string path_, name_; // opened, and named in messages
    Client client_{-1};
    std::unique_ptr<TIFF, TiffCloser> tif_;
    Layout layout_;
    Samples samples_;
    // The TIFF filter's rows, for what is not read as samples.
    std::unique_ptr<RowReader> rows_;
    RowFormat format_;
    // The samples, and their conversions to gray and to what the image is.
    SampleRows sampleRows_;
    std::unique_ptr<GrayConverter> gray_;
    std::unique_ptr<NativeConverter> keep_;
    std::vector<uint8_t> stored_; // a row of samples, big-endian, min-is-black
    bool started_ = false;
    int32_t nextRow_ = 0; // the row read next
};

} // namespace

std::unique_ptr<ImageSource> OpenTiffSource(const std::string &path, const std::string &name, const ImageBounds &bounds,
                                            std::string &error)
{
    auto source = std::make_unique<TiffSource>();
    if (!source->Open(path, name, bounds, error)) return nullptr;
    return source;
}
