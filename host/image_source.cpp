// Gray conversion, and the choice of reader by the file's magic.
#include "image_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "words.h"

GrayConverter::GrayConverter(Model model, int samplesPerPixel, uint32_t maxval, int sampleBytes)
    : model_(model), stride_(samplesPerPixel), sampleBytes_(sampleBytes    ? sampleBytes
                                                            : maxval > 255 ? 2
                                                                           : 1),
      maxval_(maxval)
{
    if (model_ == GRAY) {
        grayTable_.resize(size_t(maxval_) + 1);
        for (uint32_t v = 0; v <= maxval_; ++v)
            grayTable_[v] = uint8_t((uint64_t(v) * 510 + maxval_) / (uint64_t(maxval_) * 2));
    }
}

uint8_t GrayConverter::Luma(uint32_t r, uint32_t g, uint32_t b) const
{
    uint64_t weighted = uint64_t(299) * r + uint64_t(587) * g + uint64_t(114) * b;
    if (maxval_ == 255) return uint8_t((weighted + 500) / 1000);
    // weighted / 1000 / maxval * 255, rounded: halves up.
    uint64_t den = uint64_t(1000) * maxval_;
    return uint8_t((weighted * 510 + den) / (den * 2));
}

void GrayConverter::Convert(const uint8_t *in, uint8_t *gray, size_t width) const
{
    const size_t step = size_t(stride_) * size_t(sampleBytes_);
    const size_t sb = size_t(sampleBytes_);
    switch (model_) {
    case GRAY:
        if (sampleBytes_ == 1 && stride_ == 1 && maxval_ == 255) {
            if (in != gray) std::memcpy(gray, in, width);
            return;
        }
        for (size_t x = 0; x < width; ++x, in += step) gray[x] = grayTable_[Sample(in)];
        return;
    case RGB:
        for (size_t x = 0; x < width; ++x, in += step) gray[x] = Luma(Sample(in), Sample(in + sb), Sample(in + 2 * sb));
        return;
    case CMYK:
        // CMYK to RGB by the plain complement: R = max - min(max, C + K), and
        // likewise G from M and B from Y; then the luma of that.
        for (size_t x = 0; x < width; ++x, in += step) {
            uint32_t k = Sample(in + 3 * sb);
            auto channel = [&](uint32_t c) { return c + k >= maxval_ ? 0 : maxval_ - (c + k); };
            gray[x] = Luma(channel(Sample(in)), channel(Sample(in + sb)), channel(Sample(in + 2 * sb)));
        }
        return;
    }
}

std::string ImageBounds::Refusal(const std::string &name, uint64_t width, uint64_t height, uint64_t rowBytes) const
{
    // A product beyond 64 bits is beyond any limit.
    uint64_t pixels = 0;
    const bool overflow = __builtin_mul_overflow(width, height, &pixels);
    if (maxPixels != 0 && (overflow || pixels > maxPixels))
        return name + ": the image is " + std::to_string(width) + " x " + std::to_string(height) +
               ", more than the limit of " + std::to_string(maxPixels) + " pixels (--max-pixels)";
    if (rowBytes > MAX_INPUT_ROW_BYTES)
        return name + ": the image is " + std::to_string(width) + " x " + std::to_string(height) +
               ", and a row of it takes " + std::to_string(rowBytes) + " bytes, more than the " +
               std::to_string(MAX_INPUT_ROW_BYTES >> 20) + " MiB a row may take: the rows are too long";
    return {};
}

NativeConverter::NativeConverter(int components, int samplesPerPixel, uint32_t maxval, int sampleBytes, int sampleBits)
    : components_(components), stride_(samplesPerPixel), sampleBytes_(sampleBytes    ? sampleBytes
                                                                      : maxval > 255 ? 2
                                                                                     : 1),
      sampleBits_(sampleBits), maxval_(maxval)
{}

void NativeConverter::Convert(const uint8_t *in, uint8_t *out, size_t width) const
{
    const size_t step = size_t(stride_) * size_t(sampleBytes_), sb = size_t(sampleBytes_);
    auto sample = [&](const uint8_t *p) {
        uint32_t v = sb == 1 ? p[0] : uint32_t(p[0]) << 8 | p[1];
        return v > maxval_ ? maxval_ : v; // a corrupt sample is clamped
    };
    if (sampleBits_ == 1) {
        std::memset(out, 0, (width + 7) / 8);
        for (size_t x = 0; x < width; ++x, in += step)
            if (2 * sample(in) >= maxval_) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        return;
    }
    const size_t n = size_t(components_);
    if (sampleBits_ == 8 && sb == 1 && maxval_ == 255) {
        if (stride_ == components_) {
            std::memcpy(out, in, width * n);
            return;
        }
        for (size_t x = 0; x < width; ++x, in += step)
            for (size_t c = 0; c < n; ++c) *out++ = in[c];
        return;
    }
    // Scaled to the full range of 8 or 16 bits, rounded to nearest.
    const uint64_t top = sampleBits_ == 8 ? 255 : 65535;
    for (size_t x = 0; x < width; ++x, in += step)
        for (size_t c = 0; c < n; ++c) {
            const uint32_t v = uint32_t((sample(in + c * sb) * top * 2 + maxval_) / (uint64_t(maxval_) * 2));
            if (sampleBits_ == 8) {
                *out++ = uint8_t(v);
            } else {
                *out++ = uint8_t(v >> 8);
                *out++ = uint8_t(v);
            }
        }
}

void ImageSource::ReadGrayRow(int32_t index, uint8_t *gray)
{
    std::string error;
    if (!ReadRow(index, gray, error)) throw HostError(error);
}

namespace {

std::unique_ptr<ImageSource> OpenSource(const std::string &path, const std::string &name, const ImageBounds &bounds,
                                        std::string &error)
{
    std::string why = UnreadableReason(path);
    if (!why.empty()) {
        error = "cannot read " + name + ": " + why;
        return nullptr;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return nullptr;
    }
    unsigned char magic[8] = {};
    size_t n = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);

    if (n >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7')
        return OpenPnmSource(path, name, bounds, error);
    static const unsigned char PNG_MAGIC[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n == 8 && std::memcmp(magic, PNG_MAGIC, 8) == 0) {
#if defined(EPSF_HAVE_PNG)
        return OpenPngSource(path, name, bounds, error);
#else
        error = name + ": PNG input is not supported by this build of epsf";
        return nullptr;
#endif
    }
    if (n >= 4 && (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0)) {
#if defined(EPSF_HAVE_TIFF)
        return OpenTiffSource(path, name, bounds, error);
#else
        error = name + ": TIFF input is not supported by this build of epsf";
        return nullptr;
#endif
    }
    if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
#if defined(EPSF_HAVE_JPEG)
        return OpenJpegSource(path, name, bounds, error);
#else
        error = name + ": JPEG input is not supported by this build of epsf";
        return nullptr;
#endif
    }
    if (n >= 4 && (std::memcmp(magic, "%!PS", 4) == 0 ||
                   (magic[0] == 0xC5 && magic[1] == 0xD0 && magic[2] == 0xD3 && magic[3] == 0xC6))) {
        error = name + ": this is already a PostScript file; give a PNG, PNM, TIFF or JPEG image";
        return nullptr;
    }
    error = name + ": unsupported input: neither PNG, PNM (P1 to P7), TIFF nor JPEG";
    return nullptr;
}

} // namespace

std::unique_ptr<ImageSource> OpenImageSource(const std::string &path, const std::string &name,
                                             const ImageBounds &bounds)
{
    std::string error;
    std::unique_ptr<ImageSource> source = OpenSource(path, name, bounds, error);
    if (!source) throw HostError(error);
    return source;
}
