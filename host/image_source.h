// Input images for `epsf save`, read row by row, either converted to 8-bit
// gray (the EPS filter's one depth) or as what they are (NativeFormat).
#ifndef EPSF_HOST_IMAGE_SOURCE_H
#define EPSF_HOST_IMAGE_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Turns one row of samples into 8-bit gray. Samples are 1 or 2 bytes wide
// (2: big-endian, as both PNM and PNG store them) and run from 0 to maxval.
// Gray is scaled to 0..255; colour takes the ITU-R BT.601 luma,
// 0.299 R + 0.587 G + 0.114 B, from the full-precision samples; results are
// rounded to nearest, halves up. Samples beyond the colour channels (alpha)
// are skipped.
class GrayConverter {
public:
    enum Model { GRAY, RGB, CMYK };
    // sampleBytes 0: 2 for a maxval above 255, else 1.
    GrayConverter(Model model, int samplesPerPixel, uint32_t maxval, int sampleBytes = 0);
    void Convert(const uint8_t *samples, uint8_t *gray, size_t width) const;
    // Bytes of one row of `width` pixels.
    size_t RowBytes(size_t width) const { return width * size_t(stride_) * size_t(sampleBytes_); }

private:
    uint32_t Sample(const uint8_t *p) const
    {
        uint32_t v = sampleBytes_ == 1 ? p[0] : uint32_t(p[0]) << 8 | p[1];
        return v > maxval_ ? maxval_ : v; // a corrupt sample is clamped
    }
    uint8_t Luma(uint32_t r, uint32_t g, uint32_t b) const;

    Model model_;
    int stride_, sampleBytes_;
    uint32_t maxval_;
    std::vector<uint8_t> grayTable_; // GRAY: 8-bit value of every sample value
};

// What an image is, as a writer that keeps it takes its rows: gray, RGB or
// CMYK, with 1 (gray only: 0 black, 1 white, the first pixel in the high
// bit), 8 or 16 bits a sample (16: big-endian, scaled to 0..65535 from the
// file's maxval); alpha dropped, palettes expanded (to gray when every entry
// is gray). Resolutions in pixels an inch, 0 when the file tells none.
struct NativeFormat {
    int32_t components = 1; // 1, 3 or 4
    int32_t sampleBits = 8; // 1, 8 or 16
    double xDpi = 0, yDpi = 0;
    int32_t Bits() const { return components * sampleBits; }
    size_t RowBytes(size_t width) const { return (width * size_t(Bits()) + 7) / 8; }
};

// Turns one row of samples (as GrayConverter takes them) into NativeFormat
// samples of `sampleBits` (1 only from gray: a sample of half the maxval or
// more is white).
class NativeConverter {
public:
    NativeConverter(int components, int samplesPerPixel, uint32_t maxval, int sampleBytes, int sampleBits);
    void Convert(const uint8_t *samples, uint8_t *out, size_t width) const;

private:
    int components_, stride_, sampleBytes_, sampleBits_;
    uint32_t maxval_;
};

class ImageSource {
public:
    virtual ~ImageSource() = default;
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // Bits per pixel of the file as stored, for the host's bitmap record.
    int32_t Bits() const { return bits_; }
    // Reads row `index` (0 = top) as `Width()` gray bytes; HostError when it
    // cannot. Rows are cheapest in order; an earlier row than the next one
    // rereads the file.
    void ReadGrayRow(int32_t index, uint8_t *gray);
    // What the image is.
    const NativeFormat &Native() const { return native_; }
    // From now on ReadGrayRow delivers rows in the Native() layout
    // (Native().RowBytes(Width()) bytes) in place of gray; before the first
    // row is read.
    void UseNative() { useNative_ = true; }

protected:
    // ReadGrayRow's work: false with the message.
    [[nodiscard]] virtual bool ReadRow(int32_t index, uint8_t *gray, std::string &error) = 0;

    int32_t width_ = 0, height_ = 0, bits_ = 0;
    NativeFormat native_;
    bool useNative_ = false;
};

// Input rows above this many bytes are refused rather than allocated.
constexpr size_t MAX_INPUT_ROW_BYTES = size_t(1) << 30;

// The pixels an image may have unless --max-pixels says otherwise: 2^30, so
// that 32768 x 32768 still passes.
constexpr uint64_t DEFAULT_MAX_PIXELS = uint64_t(1) << 30;

// What an image may cost the host, checked against the size a file claims
// before anything is allocated or written for it. Every reader calls
// Refusal() with its header's width and height, and the bytes of a row as the
// reader will hold it, before it makes its decoder's buffers: an image's
// memory then follows its data, never its header's claim.
struct ImageBounds {
    uint64_t maxPixels = DEFAULT_MAX_PIXELS; // --max-pixels N: width x height; 0, no bound

    // Empty when the image is within the bounds; else the refusal, naming
    // `name`: "IN: the image is W x H, more than the limit of N pixels
    // (--max-pixels)", or rows longer than MAX_INPUT_ROW_BYTES (rowBytes 0:
    // the rows are not checked).
    std::string Refusal(const std::string &name, uint64_t width, uint64_t height, uint64_t rowBytes = 0) const;
};

// Opens PNM (P1 to P7), PNG, TIFF or JPEG by the file's first bytes, not its name;
// HostError when it cannot or when the image is beyond `bounds`. `path` is
// opened; `name` is the one messages give (see InputFile).
std::unique_ptr<ImageSource> OpenImageSource(const std::string &path, const std::string &name,
                                             const ImageBounds &bounds);

// The readers: each refuses an image beyond `bounds` before it allocates.
std::unique_ptr<ImageSource> OpenPnmSource(const std::string &path, const std::string &name, const ImageBounds &bounds,
                                           std::string &error);
#if defined(EPSF_HAVE_TIFF)
// TIFF through libtiff, its rows converted as the TIFF filter converts them.
std::unique_ptr<ImageSource> OpenTiffSource(const std::string &path, const std::string &name, const ImageBounds &bounds,
                                            std::string &error);
#endif
#if defined(EPSF_HAVE_PNG)
std::unique_ptr<ImageSource> OpenPngSource(const std::string &path, const std::string &name, const ImageBounds &bounds,
                                           std::string &error);
#endif
#if defined(EPSF_HAVE_JPEG)
std::unique_ptr<ImageSource> OpenJpegSource(const std::string &path, const std::string &name, const ImageBounds &bounds,
                                            std::string &error);
#endif

#endif
