// TIFF input for `epsf save`, read with the TIFF filter's own code
// (filters/tiff/tiff_rows.h) linked into epsf: the same files are taken, and
// their rows come in the same layouts, as through VFTIF11N.DLL. The writer's
// getConvertedRow pulls each row from libtiff as it asks for it, so memory
// stays at one row and libtiff's strip whatever the image size.
//
// libtiff reads the file through a kernel handle, as in the filter: fltSave
// redirects none of this thread's kernel I/O.
#include <cstring>

#include "image_sink.h"
#include "image_source.h"
#include "filters/tiff/tiff_rows.h"
#include "vxkernel.h"
#include "words.h"

namespace {

using namespace tiff_rows;

class TiffSource : public ImageSource {
public:
    ~TiffSource() override { Close(); }

    bool Open(const std::string &path, const std::string &name, const ImageBounds &bounds, std::string &error)
    {
        path_ = path;
        name_ = name;
        if (!Start(error)) return false;
        // Before the first row, when the reader makes its buffers: a row as
        // the widest layout (RGBA) holds it.
        error = bounds.Refusal(name, layout_.width, layout_.height, uint64_t(layout_.width) * 4);
        if (!error.empty()) return false;
        width_ = int32_t(layout_.width);
        height_ = int32_t(layout_.height);
        bits_ = layout_.outBpp;
        // The gray of the delivered rows, from their palette.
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
        // What the image is: CMYK of 8-bit samples read as stored, past the
        // filter's RGB; a black and white palette as one bit; a gray palette
        // as gray; the rest as RGB.
        cmyk_ = layout_.photometric == PHOTOMETRIC_SEPARATED && layout_.spp >= 4 && layout_.bps == 8 &&
                layout_.planar == PLANARCONFIG_CONTIG && !layout_.tiled;
        uint16_t inks = INKSET_CMYK;
        TIFFGetField(tif_.get(), TIFFTAG_INKSET, &inks);
        if (inks != INKSET_CMYK) cmyk_ = false;
        if (cmyk_) {
            native_.components = 4;
        } else if (bits_ == 1 && format_.blackWhite) {
            native_.sampleBits = 1;
        } else if (!(bits_ <= 8 && format_.grayPalette)) {
            native_.components = 3;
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
    bool ReadRow(int32_t index, uint8_t *gray, std::string &error) override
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
        if (useNative_ && cmyk_) return ReadCmyk(index, gray, error);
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
            if (nextRow_ == index) Deliver(row, gray);
        }
        return true;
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

    // CMYK rows straight from libtiff, in order, extra samples dropped.
    bool ReadCmyk(int32_t index, uint8_t *out, std::string &error)
    {
        const size_t spp = layout_.spp;
        scan_.resize(size_t(TIFFScanlineSize64(tif_.get())));
        if (scan_.size() < size_t(width_) * spp) {
            error = name_ + ": the TIFF's CMYK rows are shorter than its width";
            return false;
        }
        for (; nextRow_ <= index; ++nextRow_) {
            if (TIFFReadScanline(tif_.get(), scan_.data(), uint32_t(nextRow_), 0) < 0) {
                error = name_ + ": cannot decode row " + std::to_string(nextRow_ + 1) + " of the CMYK TIFF";
                return false;
            }
        }
        NativeConverter(4, int(spp), 255, 1, 8).Convert(scan_.data(), out, size_t(width_));
        return true;
    }

private:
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

    // The reader, then libtiff, then the handle.
    void Close()
    {
        rows_.reset();
        tif_.reset();
        if (client_.handle >= 0) kernClose(client_.handle);
        client_.handle = -1;
    }

    std::string path_, name_; // opened, and named in messages
    Client client_{-1};
    std::unique_ptr<TIFF, TiffCloser> tif_;
    Layout layout_;
    std::unique_ptr<RowReader> rows_;
    bool started_ = false;
    int32_t nextRow_ = 0; // the row rows_ delivers next
    RowFormat format_;
    bool cmyk_ = false;
    std::vector<uint8_t> scan_;
};

} // namespace

std::unique_ptr<ImageSource> OpenTiffSource(const std::string &path, const std::string &name, const ImageBounds &bounds,
                                            std::string &error)
{
    auto source = std::make_unique<TiffSource>();
    if (!source->Open(path, name, bounds, error)) return nullptr;
    return source;
}
