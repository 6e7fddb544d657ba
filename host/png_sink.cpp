// Rows in PNG through the host's PNG writer (png_writer.h), written with the
// host's own stdio stream.
//
// The writer is ours rather than libpng's or libspng's: both deflate the
// image data on the calling thread alone, which is where the time of a large
// PNG goes (bench/png_bench.sh); ours deflates bands of rows on several
// threads into the one zlib stream. The PNG reader stays on libpng.
#if defined(EPSF_HAVE_PNG)

#include "image_sink.h"
#include "png_writer.h"

namespace {

class PngSink final : public ImageSink {
public:
    PngSink(int level, unsigned threads) : level_(level), threads_(threads) {}

    bool Open(const std::string &path, std::string &error) override { return file_.Open(path, error); }
    bool CarriesResolution() const override { return true; }

    bool Begin(const RowFormat &format, std::string &error) override
    {
        format_ = format;
        const int bpp = format.bitsPerPixel;
        PngLayout layout;
        layout.width = uint32_t(format.width);
        layout.height = uint32_t(format.height);
        if (bpp <= 8) {
            // The module's rows stand as PNG packs them (MSB first, high
            // nibble first): gray when the palette is PNG's own gray scale for
            // the depth, otherwise the module's palette.
            layout.depth = bpp;
            passThrough_ = true;
            if (format.grayRamp) {
                layout.colorType = 0;
            } else {
                layout.colorType = 3;
                for (int i = 0; i < format.Entries(); ++i)
                    layout.palette.insert(layout.palette.end(),
                                          {format.palette[i][0], format.palette[i][1], format.palette[i][2]});
            }
        } else {
            layout.depth = 8;
            layout.colorType = 2;
            passThrough_ = bpp == 24;
            rgb_.resize(size_t(format.width) * 3);
        }
        // pHYs counts pixels per metre, in whole numbers.
        const double x = format.xResolution, y = format.yResolution;
        if (x > 0 && y > 0 && x < 1e8 && y < 1e8) {
            layout.xPerMetre = uint32_t(x / 0.0254 + 0.5);
            layout.yPerMetre = uint32_t(y / 0.0254 + 0.5);
        }
        PngSettings settings;
        settings.level = level_;
        settings.threads = threads_;
        return writer_.Begin(file_.Stream(), layout, settings, error) || Fail(error);
    }

    bool WriteRow(const uint8_t *row, std::string &error) override
    {
        const uint8_t *bytes = row;
        if (!passThrough_) {
            format_.ToRgb(row, rgb_.data());
            bytes = rgb_.data();
        }
        return writer_.WriteRow(bytes, error) || Fail(error);
    }

    bool Finish(std::string &error) override
    {
        if (!writer_.Finish(error)) return Fail(error);
        return file_.Commit(error);
    }

    void Discard() override
    {
        writer_.Abandon();
        file_.Discard();
    }

    bool Restart(std::string &error) override
    {
        writer_.Abandon();
        passThrough_ = false;
        rgb_.clear();
        return file_.Restart(error);
    }

private:
    // The writer's reason, with the file's name; a failed write of the file
    // in the words of every output.
    bool Fail(std::string &error)
    {
        if (writer_.WriteFailed())
            error = file_.WriteFailure(writer_.WriteErrno());
        else
            error = "cannot write " + file_.Path() + ": " + error;
        return false;
    }

    const int level_;
    const unsigned threads_;
    RowFormat format_;
    PngWriter writer_;
    bool passThrough_ = false;
    std::vector<uint8_t> rgb_;
};

} // namespace

std::unique_ptr<ImageSink> MakePngSink(int level, unsigned threads)
{
    return std::make_unique<PngSink>(level, threads);
}

#endif
