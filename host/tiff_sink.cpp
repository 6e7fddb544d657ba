// Rows in TIFF through libtiff, one strip of scanlines after another.
#if defined(EPSF_HAVE_TIFF)

#include <cstdarg>
#include <cstring>
#include <mutex>

#include <tiffio.h>

#include "image_sink.h"

namespace {

// libtiff reports through process-wide handlers; the message is kept per
// thread, so that loads on several threads do not mix their messages.
thread_local std::string t_tiffMessage;

void OnTiffError(const char *module, const char *format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    t_tiffMessage = module ? std::string(module) + ": " + text : std::string(text);
}

class TiffSink final : public ImageSink {
public:
    ~TiffSink() override
    {
        if (tiff_) TIFFClose(tiff_);
    }
    bool CarriesResolution() const override { return true; }

    bool Open(const std::string &path, std::string &error) override
    {
        // The handlers are the process's: set once, not by every load.
        static std::once_flag handlers;
        std::call_once(handlers, [] {
            TIFFSetErrorHandler(OnTiffError);
            TIFFSetWarningHandler(nullptr);
        });
        if (!file_.Create(path, error)) return false;
        t_tiffMessage.clear();
        tiff_ = TIFFOpen(file_.WritePath().c_str(), "w");
        if (!tiff_) return Fail(error);
        return true;
    }

    bool Begin(const RowFormat &format, std::string &) override
    {
        const int bpp = format.bitsPerPixel;
        int samples = 1, bits = 8;
        uint16_t photometric = PHOTOMETRIC_RGB;
        if (bpp <= 8) {
            bits = bpp;
            photometric = format.grayRamp ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;
        } else if (bpp == 24) {
            samples = 3;
        } else {
            // colorimage's four components, kept as they stand.
            samples = 4;
            photometric = PHOTOMETRIC_SEPARATED;
        }
        rowBytes_ = format.RowBytes();
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, uint32_t(format.width));
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, uint32_t(format.height));
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff_, TIFFTAG_INKSET, INKSET_CMYK);
        if (photometric == PHOTOMETRIC_PALETTE) {
            const int n = format.Entries();
            std::vector<uint16_t> map(size_t(n) * 3);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c) map[size_t(c * n + i)] = uint16_t(format.palette[i][c] * 257);
            TIFFSetField(tiff_, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
        }
        if (format.xResolution > 0 && format.yResolution > 0) {
            TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, float(format.xResolution));
            TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, float(format.yResolution));
            TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
        }
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
        row_.resize(rowBytes_);
        return true;
    }

    bool WriteRow(const uint8_t *row, std::string &error) override
    {
        // libtiff may change the buffer it is given: hand it a copy.
        std::memcpy(row_.data(), row, rowBytes_);
        if (TIFFWriteScanline(tiff_, row_.data(), next_++, 0) != 1) return Fail(error);
        return true;
    }

    bool Finish(std::string &error) override
    {
        if (!TIFFFlush(tiff_)) return Fail(error);
        TIFF *t = tiff_;
        tiff_ = nullptr;
        TIFFClose(t);
        if (!t_tiffMessage.empty()) return Fail(error);
        return file_.Commit(error);
    }

    void Discard() override
    {
        if (tiff_) TIFFClose(tiff_);
        tiff_ = nullptr;
        file_.Discard();
    }

    bool Restart(std::string &error) override
    {
        // libtiff writes its directory at the close: the file is emptied
        // after it and opened afresh.
        if (tiff_) TIFFClose(tiff_);
        tiff_ = nullptr;
        next_ = 0;
        if (!file_.Restart(error)) return false;
        t_tiffMessage.clear();
        tiff_ = TIFFOpen(file_.WritePath().c_str(), "w");
        if (!tiff_) {
            Fail(error);
            file_.Discard();
            return false;
        }
        return true;
    }

private:
    bool Fail(std::string &error)
    {
        error = "cannot write " + file_.Path() + ": " +
                (t_tiffMessage.empty() ? std::string("libtiff failed") : t_tiffMessage);
        return false;
    }

    TIFF *tiff_ = nullptr;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> row_;
    uint32_t next_ = 0;
};

} // namespace

std::unique_ptr<ImageSink> MakeTiffSink() { return std::make_unique<TiffSink>(); }

#endif
