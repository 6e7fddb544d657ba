// Rows in PNG through libpng, written with the host's own stdio stream.
#if defined(EPSF_HAVE_PNG)

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "image_sink.h"

namespace {

// libpng state; the functions that call libpng keep nothing with a
// destructor on their frame (see the PNG reader).
struct PngWriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
};

void OnError(png_structp png, png_const_charp text)
{
    auto *state = static_cast<PngWriteState *>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text);
    png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

bool WriteHeader(PngWriteState &s, FILE *file, uint32_t width, uint32_t height, int depth, int colorType,
                 const png_color *palette, int entries, double xppi, double yppi)
{
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (!s.png) return false;
    s.info = png_create_info_struct(s.png);
    if (!s.info) return false;
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_user_limits(s.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_init_io(s.png, file);
    png_set_IHDR(s.png, s.info, width, height, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette) png_set_PLTE(s.png, s.info, palette, entries);
    // pHYs counts pixels per metre, in whole numbers.
    if (xppi > 0 && yppi > 0 && xppi < 1e8 && yppi < 1e8)
        png_set_pHYs(s.png, s.info, png_uint_32(xppi / 0.0254 + 0.5), png_uint_32(yppi / 0.0254 + 0.5),
                     PNG_RESOLUTION_METER);
    png_write_info(s.png, s.info);
    return true;
}

bool WriteRowBytes(PngWriteState &s, const uint8_t *row)
{
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_write_row(s.png, row);
    return true;
}

bool WriteEnd(PngWriteState &s)
{
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_write_end(s.png, nullptr);
    return true;
}

class PngSink final : public ImageSink {
public:
    ~PngSink() override { Destroy(); }

    bool Open(const std::string &path, std::string &error) override { return file_.Open(path, error); }

    bool Begin(const RowFormat &format, std::string &error) override
    {
        format_ = format;
        const int bpp = format.bitsPerPixel;
        int depth = 8, colorType = PNG_COLOR_TYPE_RGB;
        png_color palette[256];
        bool withPalette = false;
        if (bpp <= 8) {
            // The module's rows stand as PNG packs them (MSB first, high
            // nibble first): gray when the palette is PNG's own gray scale for
            // the depth, otherwise the module's palette.
            depth = bpp;
            passThrough_ = true;
            if (format.grayRamp) {
                colorType = PNG_COLOR_TYPE_GRAY;
            } else {
                colorType = PNG_COLOR_TYPE_PALETTE;
                withPalette = true;
                for (int i = 0; i < format.Entries(); ++i)
                    palette[i] = {format.palette[i][0], format.palette[i][1], format.palette[i][2]};
            }
        } else {
            passThrough_ = bpp == 24;
            rgb_.resize(size_t(format.width) * 3);
        }
        if (!WriteHeader(state_, file_.Stream(), uint32_t(format.width), uint32_t(format.height), depth, colorType,
                         withPalette ? palette : nullptr, format.Entries(), format.xResolution, format.yResolution))
            return Fail(error);
        return true;
    }

    bool WriteRow(const uint8_t *row, std::string &error) override
    {
        const uint8_t *bytes = row;
        if (!passThrough_) {
            format_.ToRgb(row, rgb_.data());
            bytes = rgb_.data();
        }
        return WriteRowBytes(state_, bytes) || Fail(error);
    }

    bool Finish(std::string &error) override
    {
        if (!state_.png) {
            error = "cannot write " + file_.Path() + ": no image was written";
            return false;
        }
        if (!WriteEnd(state_)) return Fail(error);
        Destroy();
        return file_.Commit(error);
    }

    void Discard() override
    {
        Destroy();
        file_.Discard();
    }

    bool Restart(std::string &error) override
    {
        Destroy();
        state_.message[0] = 0;
        passThrough_ = false;
        rgb_.clear();
        return file_.Restart(error);
    }

private:
    void Destroy()
    {
        if (state_.png) png_destroy_write_struct(&state_.png, state_.info ? &state_.info : nullptr);
        state_.png = nullptr;
        state_.info = nullptr;
    }
    bool Fail(std::string &error)
    {
        int why = errno;
        if (why == ENOSPC || std::ferror(file_.Stream())) {
            error = file_.WriteFailure(why);
            return false;
        }
        error = "cannot write " + file_.Path() + ": " + (state_.message[0] ? state_.message : "libpng failed");
        return false;
    }

    RowFormat format_;
    PngWriteState state_;
    bool passThrough_ = false;
    std::vector<uint8_t> rgb_;
};

} // namespace

std::unique_ptr<ImageSink> MakePngSink() { return std::make_unique<PngSink>(); }

#endif
