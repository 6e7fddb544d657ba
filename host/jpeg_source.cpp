// JPEG input through libjpeg(-turbo): rows decoded when they are asked for,
// in order (an earlier row starts the file over). Gray stays gray, YCbCr
// comes as RGB, CMYK and YCCK as CMYK; the CMYK of a file with an Adobe
// marker, which such files store inverted, is inverted back. The density
// of the JFIF header is the resolution.
#if defined(EPSF_HAVE_JPEG)

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "image_source.h"

namespace {

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr cinfo)
{
    JpegError *e = reinterpret_cast<JpegError *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}
void OnJpegMessage(j_common_ptr) {}
// A file that ends inside the image is an error, not rows of gray that
// libjpeg makes up with a warning.
void OnJpegEmit(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) OnJpegError(cinfo);
}

// The libjpeg state. The functions that call libjpeg set their jump point
// and keep nothing with a destructor on their own frame.
struct JpegState {
    FILE *file = nullptr;
    jpeg_decompress_struct cinfo{};
    JpegError error{};
    bool created = false;
};

void CloseJpeg(JpegState &s)
{
    if (s.created) jpeg_destroy_decompress(&s.cinfo);
    s.created = false;
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

// Opens the file and reads its header; with `start`, begins the rows too.
bool OpenJpeg(JpegState &s, const char *path, bool start)
{
    s.error.message[0] = 0;
    s.file = std::fopen(path, "rb");
    if (!s.file) {
        std::snprintf(s.error.message, sizeof s.error.message, "%s", std::strerror(errno));
        return false;
    }
    s.cinfo.err = jpeg_std_error(&s.error.pub);
    s.error.pub.error_exit = OnJpegError;
    s.error.pub.output_message = OnJpegMessage;
    s.error.pub.emit_message = OnJpegEmit;
    if (setjmp(s.error.jump)) return false;
    jpeg_create_decompress(&s.cinfo);
    s.created = true;
    jpeg_stdio_src(&s.cinfo, s.file);
    jpeg_read_header(&s.cinfo, TRUE);
    switch (s.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: s.cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: s.cinfo.out_color_space = JCS_CMYK; break;
    default: s.cinfo.out_color_space = JCS_RGB; break;
    }
    if (start) jpeg_start_decompress(&s.cinfo);
    return true;
}

bool ReadJpegRow(JpegState &s, uint8_t *row)
{
    if (setjmp(s.error.jump)) return false;
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&s.cinfo, rows, 1) == 1) return true;
    std::snprintf(s.error.message, sizeof s.error.message, "no row");
    return false;
}

class JpegSource final : public ImageSource {
public:
    JpegSource(std::string path, std::string name, int components)
        : path_(std::move(path)), name_(std::move(name)), converter_(components == 4   ? GrayConverter::CMYK
                                                                     : components == 3 ? GrayConverter::RGB
                                                                                       : GrayConverter::GRAY,
                                                                     components, 255, 1),
          components_(components)
    {}
    ~JpegSource() override { CloseJpeg(state_); }

    bool Init(const JpegState &probe)
    {
        width_ = int32_t(probe.cinfo.image_width);
        height_ = int32_t(probe.cinfo.image_height);
        bits_ = 8 * components_;
        native_.components = components_;
        native_.sampleBits = 8;
        const double d = probe.cinfo.density_unit == 1 ? 1.0 : probe.cinfo.density_unit == 2 ? 2.54 : 0.0;
        if (d > 0 && probe.cinfo.X_density > 0 && probe.cinfo.Y_density > 0) {
            native_.xDpi = probe.cinfo.X_density * d;
            native_.yDpi = probe.cinfo.Y_density * d;
        }
        inverted_ = components_ == 4 && probe.cinfo.saw_Adobe_marker;
        try {
            row_.resize(size_t(width_) * size_t(components_));
        } catch (const std::bad_alloc &) {
            return false;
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
        if (!state_.created || index < next_) {
            CloseJpeg(state_);
            if (!OpenJpeg(state_, path_.c_str(), true)) return Fail(error);
            next_ = 0;
        }
        for (; next_ <= index; ++next_)
            if (!ReadJpegRow(state_, row_.data())) return Fail(error);
        if (inverted_)
            for (uint8_t &v : row_) v = uint8_t(255 - v);
        if (useNative_)
            std::memcpy(out, row_.data(), row_.size());
        else
            converter_.Convert(row_.data(), out, size_t(width_));
        return true;
    }

private:
    bool Fail(std::string &error)
    {
        error = name_ + ": cannot decode the JPEG file" +
                (state_.error.message[0] ? std::string(": ") + state_.error.message : "");
        return false;
    }

    std::string path_, name_;
    GrayConverter converter_;
    int components_;
    bool inverted_ = false;
    JpegState state_;
    std::vector<uint8_t> row_;
    int32_t next_ = 0;
};

} // namespace

std::unique_ptr<ImageSource> OpenJpegSource(const std::string &path, const std::string &name, const ImageBounds &bounds,
                                            std::string &error)
{
    JpegState probe;
    const bool ok = OpenJpeg(probe, path.c_str(), false);
    int components = 0;
    std::string refusal;
    if (ok) {
        components = probe.cinfo.out_color_space == JCS_GRAYSCALE ? 1 : probe.cinfo.out_color_space == JCS_CMYK ? 4 : 3;
        // The header's claim, before a row is allocated or decoded.
        refusal = bounds.Refusal(name, probe.cinfo.image_width, probe.cinfo.image_height,
                                 uint64_t(probe.cinfo.image_width) * uint64_t(components));
    }
    const std::string message = probe.error.message;
    auto source = ok && refusal.empty() ? std::make_unique<JpegSource>(path, name, components) : nullptr;
    const bool init = source && source->Init(probe);
    CloseJpeg(probe);
    if (!ok) {
        error = name + ": cannot read the JPEG file" + (message.empty() ? "" : ": " + message);
        return nullptr;
    }
    if (!refusal.empty()) {
        error = refusal;
        return nullptr;
    }
    if (!init) {
        error = name + ": out of memory for a row of the JPEG image";
        return nullptr;
    }
    return source;
}

#endif
