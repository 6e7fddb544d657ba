// PNG input through libpng. Rows of a non-interlaced PNG are decoded when
// they are asked for. An interlaced PNG delivers no row before its last pass,
// so it is decoded whole into memory, up to MAX_INTERLACED_BYTES of decoded
// samples; a larger one is refused with a message instead of taking memory
// without bound.
#if defined(EPSF_HAVE_PNG)

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "image_source.h"

namespace {

constexpr size_t MAX_INTERLACED_BYTES = size_t(256) << 20;

// The libpng state. The functions that call libpng set their jump point and
// keep nothing with a destructor on their own frame, so that a longjmp from
// the error handler skips no destructor.
struct PngState {
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
};

void OnPngError(png_structp png, png_const_charp text)
{
    auto *state = static_cast<PngState *>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text);
    png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

void ClosePng(PngState &s)
{
    if (s.png) png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
    s.png = nullptr;
    s.info = nullptr;
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

struct PngLayout {
    uint32_t width, height;
    int channels, bitDepth, interlace, passes;
    size_t rowBytes;
    NativeFormat native; // what the image is, its resolution from pHYs
    bool grayPalette;    // a palette of grays only, delivered as gray
};

// Opens the file and reads up to the first row. The samples come out as
// stored (no gamma correction): palette images expanded to RGB, gray below
// 8 bits expanded to 8, 16-bit samples kept big-endian. Any alpha channel,
// also one made from a tRNS chunk, is left in the row and skipped later.
// The header's size is checked against `bounds` once libpng has read it and
// before png_read_update_info, which allocates and clears the row buffers:
// false with `refusal` set for an image beyond them.
bool OpenPng(PngState &s, const char *path, PngLayout &layout, const ImageBounds &bounds, const std::string &name,
             std::string &refusal)
{
    s.file = std::fopen(path, "rb");
    if (!s.file) {
        std::snprintf(s.message, sizeof s.message, "%s", std::strerror(errno));
        return false;
    }
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnPngError, OnPngWarning);
    if (!s.png) return false;
    s.info = png_create_info_struct(s.png);
    if (!s.info) return false;
    if (setjmp(png_jmpbuf(s.png))) return false;
    // Image sizes are checked by the caller; libpng's default cap of 1e6
    // pixels per side is lifted to PNG's own limit.
    png_set_user_limits(s.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_init_io(s.png, s.file);
    png_read_info(s.png, s.info);
    int colorType = png_get_color_type(s.png, s.info);
    int depth = png_get_bit_depth(s.png, s.info);
    {
        // The row as it will be delivered: a palette expands to RGB, or
        // RGBA with tRNS; samples of 8 or 16 bits.
        const uint64_t width = png_get_image_width(s.png, s.info), height = png_get_image_height(s.png, s.info);
        const uint64_t channels = colorType != PNG_COLOR_TYPE_PALETTE           ? png_get_channels(s.png, s.info)
                                  : png_get_valid(s.png, s.info, PNG_INFO_tRNS) ? 4
                                                                                : 3;
        const uint64_t rowBytes = width * channels * (depth == 16 ? 2 : 1);
        refusal = bounds.Refusal(name, width, height, rowBytes);
        if (!refusal.empty()) return false;
    }
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    layout.passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    layout.width = png_get_image_width(s.png, s.info);
    layout.height = png_get_image_height(s.png, s.info);
    layout.channels = png_get_channels(s.png, s.info);
    layout.bitDepth = png_get_bit_depth(s.png, s.info);
    layout.interlace = png_get_interlace_type(s.png, s.info);
    layout.rowBytes = png_get_rowbytes(s.png, s.info);
    // A palette of grays only is gray; 1-bit gray stays one bit.
    layout.grayPalette = false;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(s.png, s.info, &palette, &entries) && entries > 0) {
            layout.grayPalette = true;
            for (int i = 0; i < entries; ++i)
                if (palette[i].red != palette[i].green || palette[i].green != palette[i].blue)
                    layout.grayPalette = false;
        }
    }
    layout.native.components = layout.channels >= 3 && !layout.grayPalette ? 3 : 1;
    layout.native.sampleBits = colorType == PNG_COLOR_TYPE_GRAY && depth == 1 ? 1 : layout.bitDepth == 16 ? 16 : 8;
    png_uint_32 xRes = 0, yRes = 0;
    int unit = 0;
    if (png_get_pHYs(s.png, s.info, &xRes, &yRes, &unit) && unit == PNG_RESOLUTION_METER && xRes > 0 && yRes > 0) {
        layout.native.xDpi = xRes * 0.0254;
        layout.native.yDpi = yRes * 0.0254;
    }
    return true;
}

bool ReadPngRow(PngState &s, uint8_t *row)
{
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_read_row(s.png, row, nullptr);
    return true;
}

bool ReadPngImage(PngState &s, uint8_t **rows)
{
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_read_image(s.png, rows);
    return true;
}

class PngSource final : public ImageSource {
public:
    PngSource(std::string path, std::string name, const PngLayout &layout, int32_t bits)
        : path_(std::move(path)), name_(std::move(name)), layout_(layout),
          converter_(layout.channels >= 3 ? GrayConverter::RGB : GrayConverter::GRAY, layout.channels,
                     layout.bitDepth == 16 ? 65535 : 255),
          nativeConverter_(layout.native.components, layout.channels, layout.bitDepth == 16 ? 65535 : 255, 0,
                           layout.native.sampleBits)
    {
        native_ = layout.native;
        width_ = int32_t(layout.width);
        height_ = int32_t(layout.height);
        bits_ = bits;
    }
    ~PngSource() override { ClosePng(state_); }

    bool Start(std::string &error);
    bool ReadRow(int32_t index, uint8_t *gray, std::string &error) override;
    bool Begin(std::string &error) { return started_ || (started_ = Start(error)); }

private:
    void Convert(const uint8_t *samples, uint8_t *out) const
    {
        if (useNative_)
            nativeConverter_.Convert(samples, out, layout_.width);
        else
            converter_.Convert(samples, out, layout_.width);
    }
    bool Reopen(std::string &error);
    bool started_ = false;
    bool Fail(std::string &error, const char *what)
    {
        error = name_ + ": " + what + (state_.message[0] ? std::string(": ") + state_.message : "");
        return false;
    }

    std::string path_, name_;
    PngLayout layout_;
    GrayConverter converter_;
    NativeConverter nativeConverter_;
    PngState state_;
    std::vector<uint8_t> row_;   // one decoded row
    std::vector<uint8_t> whole_; // interlaced: the whole image, as delivered
    size_t outBytes_ = 0;        // bytes of a delivered row
    int32_t next_ = 0;
};

bool PngSource::Reopen(std::string &error)
{
    ClosePng(state_);
    state_.message[0] = 0;
    PngLayout again{};
    std::string refusal; // the bounds were met when the file was first opened
    if (!OpenPng(state_, path_.c_str(), again, ImageBounds{0}, name_, refusal))
        return Fail(error, "cannot read the PNG file");
    next_ = 0;
    return true;
}

bool PngSource::Start(std::string &error)
{
    outBytes_ = useNative_ ? native_.RowBytes(layout_.width) : layout_.width;
    if (!Reopen(error)) return false;
    if (layout_.interlace == PNG_INTERLACE_NONE) {
        row_.resize(layout_.rowBytes);
        return true;
    }
    uint64_t bytes = uint64_t(layout_.rowBytes) * layout_.height;
    if (bytes > MAX_INTERLACED_BYTES) {
        error = name_ + ": an interlaced PNG is decoded whole, and this one needs " + std::to_string(bytes >> 20) +
                " MiB (more than the " + std::to_string(MAX_INTERLACED_BYTES >> 20) +
                " MiB allowed); convert it to a non-interlaced PNG first";
        return false;
    }
    whole_.resize(size_t(bytes));
    std::vector<uint8_t *> rows(layout_.height);
    for (uint32_t y = 0; y < layout_.height; ++y) rows[y] = whole_.data() + size_t(y) * layout_.rowBytes;
    if (!ReadPngImage(state_, rows.data())) return Fail(error, "cannot decode the PNG file");
    ClosePng(state_);
    // Converted in place: row y's bytes land at y * outBytes_, never ahead
    // of the samples of that row still to be read (a delivered row is never
    // longer than the decoded one).
    for (uint32_t y = 0; y < layout_.height; ++y) Convert(rows[y], whole_.data() + size_t(y) * outBytes_);
    whole_.resize(outBytes_ * layout_.height);
    whole_.shrink_to_fit();
    return true;
}

bool PngSource::ReadRow(int32_t index, uint8_t *gray, std::string &error)
{
    if (index < 0 || index >= height_) {
        error = "row " + std::to_string(index) + " is outside the image";
        return false;
    }
    if (!Begin(error)) return false;
    if (!whole_.empty()) {
        std::memcpy(gray, whole_.data() + size_t(index) * outBytes_, outBytes_);
        return true;
    }
    // libpng reads forward only: an earlier row starts the file over.
    if (index < next_ && !Reopen(error)) return false;
    while (next_ <= index) {
        if (!ReadPngRow(state_, row_.data())) return Fail(error, "cannot decode the PNG file");
        ++next_;
    }
    Convert(row_.data(), gray);
    return true;
}

} // namespace

std::unique_ptr<ImageSource> OpenPngSource(const std::string &path, const std::string &name, const ImageBounds &bounds,
                                           std::string &error)
{
    PngState probe;
    PngLayout layout{};
    int32_t bits = 0;
    std::string refusal;
    bool ok = OpenPng(probe, path.c_str(), layout, bounds, name, refusal);
    if (ok) bits = int32_t(png_get_bit_depth(probe.png, probe.info)) * png_get_channels(probe.png, probe.info);
    std::string message = probe.message;
    ClosePng(probe);
    if (!refusal.empty()) {
        error = refusal;
        return nullptr;
    }
    if (!ok) {
        error = name + ": cannot read the PNG file" + (message.empty() ? "" : ": " + message);
        return nullptr;
    }
    if (layout.width > 0x7FFFFFFF || layout.height > 0x7FFFFFFF || layout.width == 0) {
        error = name + ": the image is too large";
        return nullptr;
    }
    if (layout.rowBytes > MAX_INPUT_ROW_BYTES) {
        error = name + ": the rows are too long";
        return nullptr;
    }
    // The rows are begun when the first is asked for, in the layout asked
    // for by then (an interlaced PNG is decoded whole at that point).
    return std::make_unique<PngSource>(path, name, layout, bits);
}

#endif
