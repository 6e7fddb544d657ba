// Rows in JPEG through libjpeg(-turbo), written with the host's own stdio
// stream: gray for a gray palette, CMYK for 32 bits (stored inverted behind
// its Adobe marker, as other programs write and read CMYK JPEGs), RGB for
// everything else. JPEG is lossy: --quality (1 to 100) sets the trade.
#if defined(EPSF_HAVE_JPEG)

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "image_sink.h"

namespace {

struct JpegWriteError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo)
{
    auto *e = reinterpret_cast<JpegWriteError *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}
void OnMessage(j_common_ptr) {}

// The libjpeg state; the functions that call libjpeg keep nothing with a
// destructor on their frame.
struct JpegWriteState {
    jpeg_compress_struct cinfo{};
    JpegWriteError error{};
    bool created = false;
};

bool Start(JpegWriteState &s, FILE *file, uint32_t width, uint32_t height, int components, int quality)
{
    s.error.message[0] = 0;
    s.cinfo.err = jpeg_std_error(&s.error.pub);
    s.error.pub.error_exit = OnError;
    s.error.pub.output_message = OnMessage;
    if (setjmp(s.error.jump)) return false;
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    jpeg_stdio_dest(&s.cinfo, file);
    s.cinfo.image_width = width;
    s.cinfo.image_height = height;
    s.cinfo.input_components = components;
    s.cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    jpeg_start_compress(&s.cinfo, TRUE);
    return true;
}

bool WriteScanline(JpegWriteState &s, uint8_t *row)
{
    if (setjmp(s.error.jump)) return false;
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&s.cinfo, rows, 1);
    return true;
}

bool End(JpegWriteState &s)
{
    if (setjmp(s.error.jump)) return false;
    jpeg_finish_compress(&s.cinfo);
    return true;
}

class JpegSink final : public ImageSink {
public:
    explicit JpegSink(int quality) : quality_(quality) {}
    ~JpegSink() override { Destroy(); }

    bool Open(const std::string &path, std::string &error) override { return file_.Open(path, error); }

    bool Begin(const RowFormat &format, std::string &error) override
    {
        format_ = format;
        const int bpp = format.bitsPerPixel;
        components_ = bpp <= 8 && format.grayPalette ? 1 : bpp == 32 ? 4 : 3;
        if (format.width > 65500 || format.height > 65500) {
            error = "cannot write " + file_.Path() + ": JPEG holds at most 65500 x 65500 pixels, not " +
                    std::to_string(format.width) + " x " + std::to_string(format.height);
            return false;
        }
        row_.resize(size_t(format.width) * size_t(components_));
        if (!Start(state_, file_.Stream(), uint32_t(format.width), uint32_t(format.height), components_, quality_))
            return Fail(error);
        return true;
    }

    bool WriteRow(const uint8_t *row, std::string &error) override
    {
        if (components_ == 1) {
            format_.ToGray(row, row_.data());
        } else if (components_ == 4) {
            for (size_t i = 0; i < row_.size(); ++i) row_[i] = uint8_t(255 - row[i]);
        } else {
            format_.ToRgb(row, row_.data());
        }
        return WriteScanline(state_, row_.data()) || Fail(error);
    }

    bool Finish(std::string &error) override
    {
        if (!state_.created) {
            error = "cannot write " + file_.Path() + ": no image was written";
            return false;
        }
        if (!End(state_)) return Fail(error);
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
        row_.clear();
        return file_.Restart(error);
    }

private:
    void Destroy()
    {
        if (state_.created) jpeg_destroy_compress(&state_.cinfo);
        state_.created = false;
    }
    bool Fail(std::string &error)
    {
        int why = errno;
        error =
            "cannot write " + file_.Path() + ": " + (state_.error.message[0] ? state_.error.message : "libjpeg failed");
        if (why == ENOSPC || std::ferror(file_.Stream())) error += std::string(" (") + std::strerror(why) + ")";
        return false;
    }

    int quality_;
    int components_ = 3;
    RowFormat format_;
    JpegWriteState state_;
    std::vector<uint8_t> row_;
};

} // namespace

std::unique_ptr<ImageSink> MakeJpegSink(int quality) { return std::make_unique<JpegSink>(quality); }

#endif
