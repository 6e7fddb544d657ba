// Rows in the PNM formats, written with stdio: PBM, PGM, PPM (raw forms), and
// PAM; and the conversions of the module's rows that every output shares.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "image_sink.h"
#include "vxkernel.h"

namespace {

uint8_t Luma(uint32_t r, uint32_t g, uint32_t b) { return uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000); }

// The four components of colorimage are C, M, Y, K. RGB by the plain
// complement: R = 255 - min(255, C + K), G = 255 - min(255, M + K),
// B = 255 - min(255, Y + K).
inline void CmykToRgb(const uint8_t *cmyk, uint8_t *rgb)
{
    const unsigned k = cmyk[3];
    for (int c = 0; c < 3; ++c) {
        unsigned sum = cmyk[c] + k;
        rgb[c] = uint8_t(sum >= 255 ? 0 : 255 - sum);
    }
}

} // namespace

void ClassifyPalette(RowFormat &f)
{
    if (f.bitsPerPixel > 8) return;
    const int n = f.Entries();
    f.grayRamp = f.grayPalette = true;
    for (int i = 0; i < n; ++i) {
        const uint8_t *e = f.palette[i];
        if (e[0] != e[1] || e[1] != e[2]) f.grayPalette = false;
        if (e[0] != i * 255 / (n - 1) || !f.grayPalette) f.grayRamp = false;
    }
    for (int i = 0; i < n; ++i) f.grayOf[i] = Luma(f.palette[i][0], f.palette[i][1], f.palette[i][2]);
    f.blackWhite = f.bitsPerPixel == 1 && f.grayPalette && (f.palette[0][0] == 0 || f.palette[0][0] == 255) &&
                   (f.palette[1][0] == 0 || f.palette[1][0] == 255);
}

void TakePalette(RowFormat &f, uint32_t palette)
{
    if (f.bitsPerPixel > 8) return;
    const int n = f.Entries();
    uint8_t entries[256 * 4] = {};
    int32_t count = palette ? kernPaletteEntries(palette, entries, 256) : -1;
    if (count < 0) {
        for (int i = 0; i < n; ++i) f.palette[i][0] = f.palette[i][1] = f.palette[i][2] = uint8_t(i * 255 / (n - 1));
    } else {
        // Entries are blue, green, red, 0.
        for (int i = 0; i < n && i < count; ++i) {
            f.palette[i][0] = entries[4 * i + 2];
            f.palette[i][1] = entries[4 * i + 1];
            f.palette[i][2] = entries[4 * i];
        }
    }
    ClassifyPalette(f);
}

void RowFormat::ToGray(const uint8_t *row, uint8_t *gray) const
{
    const size_t w = size_t(width);
    if (bitsPerPixel == 8) {
        if (grayRamp)
            std::memcpy(gray, row, w); // the module's 8-bit palette
        else
            for (size_t x = 0; x < w; ++x) gray[x] = grayOf[row[x]];
        return;
    }
    if (bitsPerPixel < 8) {
        for (size_t x = 0; x < w; ++x) gray[x] = grayOf[Index(row, x)];
        return;
    }
    if (bitsPerPixel == 24) {
        for (size_t x = 0; x < w; ++x, row += 3) gray[x] = Luma(row[0], row[1], row[2]);
        return;
    }
    for (size_t x = 0; x < w; ++x, row += 4) {
        uint8_t rgb[3];
        CmykToRgb(row, rgb);
        gray[x] = Luma(rgb[0], rgb[1], rgb[2]);
    }
}

void RowFormat::ToRgb(const uint8_t *row, uint8_t *rgb) const
{
    const size_t w = size_t(width);
    switch (bitsPerPixel) {
    case 24: std::memcpy(rgb, row, w * 3); return;
    case 32:
        for (size_t x = 0; x < w; ++x, row += 4, rgb += 3) CmykToRgb(row, rgb);
        return;
    default:
        for (size_t x = 0; x < w; ++x, rgb += 3) std::memcpy(rgb, palette[Index(row, x)], 3);
        return;
    }
}

bool OutputKindOf(const std::string &path, OutputKind &kind)
{
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char *ext;
        OutputKind kind;
    } KINDS[] = {
        {"png", OutputKind::PNG},  {"pbm", OutputKind::PBM},   {"pgm", OutputKind::PGM},  {"ppm", OutputKind::PPM},
        {"pnm", OutputKind::PNM},  {"pam", OutputKind::PAM},   {"tif", OutputKind::TIFF}, {"tiff", OutputKind::TIFF},
        {"jpg", OutputKind::JPEG}, {"jpeg", OutputKind::JPEG},
    };
    for (const auto &k : KINDS)
        if (ext == k.ext) {
            kind = k.kind;
            return true;
        }
    return false;
}

namespace {

class PnmSink final : public ImageSink {
public:
    explicit PnmSink(OutputKind kind) : asked_(kind), kind_(kind) {}

    bool Open(const std::string &path, std::string &error) override { return file_.Open(path, error); }

    bool Begin(const RowFormat &format, std::string &error) override
    {
        format_ = format;
        const int bpp = format.bitsPerPixel;
        if (kind_ == OutputKind::PNM)
            kind_ = format.blackWhite                ? OutputKind::PBM
                    : bpp <= 8 && format.grayPalette ? OutputKind::PGM
                                                     : OutputKind::PPM;
        FILE *f = file_.Stream();
        switch (kind_) {
        case OutputKind::PBM: {
            if (bpp != 1) {
                error = "a PBM file holds 1-bit images only, and this one has " + std::to_string(bpp) +
                        " bits per pixel (write .pgm, .ppm or .pnm)";
                return false;
            }
            // PBM's 1 is black: a palette entry darker than middle gray is black.
            uint8_t ink[2];
            for (int i = 0; i < 2; ++i)
                ink[i] = Luma(format.palette[i][0], format.palette[i][1], format.palette[i][2]) < 128;
            // Each bit through its entry, a byte at a time and word-wide as
            // the compiler makes it: kept and flipped, or all one ink.
            bitKeep_ = ink[0] == ink[1] ? 0x00 : 0xFF;
            bitFlip_ = ink[0] ? 0xFF : 0x00;
            std::fprintf(f, "P4\n%d %d\n", format.width, format.height);
            out_.resize(format.RowBytes());
            break;
        }
        case OutputKind::PGM:
            std::fprintf(f, "P5\n%d %d\n255\n", format.width, format.height);
            out_.resize(size_t(format.width));
            break;
        case OutputKind::PPM:
            std::fprintf(f, "P6\n%d %d\n255\n", format.width, format.height);
            out_.resize(size_t(format.width) * 3);
            break;
        default: { // PAM
            const char *type = "RGB";
            int depth = 3;
            if (bpp <= 8 && format.grayPalette) {
                type = "GRAYSCALE";
                depth = 1;
            } else if (bpp == 32) {
                type = "CMYK";
                depth = 4;
            }
            std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", format.width,
                         format.height, depth, type);
            pamDepth_ = depth;
            out_.resize(size_t(format.width) * size_t(depth));
            break;
        }
        }
        return CheckStream(error);
    }

    bool WriteRow(const uint8_t *row, std::string &error) override
    {
        switch (kind_) {
        case OutputKind::PBM: {
            const size_t n = out_.size();
            const uint8_t keep = bitKeep_, flip = bitFlip_;
            uint8_t *out = out_.data();
            for (size_t i = 0; i < n; ++i) out[i] = uint8_t((row[i] & keep) ^ flip);
            if (format_.width % 8) out_[n - 1] &= uint8_t(0xFF << (8 - format_.width % 8));
            break;
        }
        case OutputKind::PGM: format_.ToGray(row, out_.data()); break;
        case OutputKind::PPM: format_.ToRgb(row, out_.data()); break;
        default:
            if (pamDepth_ == 1)
                format_.ToGray(row, out_.data());
            else if (pamDepth_ == 4)
                std::memcpy(out_.data(), row, out_.size());
            else
                format_.ToRgb(row, out_.data());
            break;
        }
        std::fwrite(out_.data(), 1, out_.size(), file_.Stream());
        return CheckStream(error);
    }

    bool Finish(std::string &error) override { return file_.Commit(error); }
    void Discard() override { file_.Discard(); }

    bool Restart(std::string &error) override
    {
        kind_ = asked_;
        format_ = RowFormat();
        out_.clear();
        pamDepth_ = 0;
        return file_.Restart(error);
    }

private:
    bool CheckStream(std::string &error)
    {
        if (!std::ferror(file_.Stream())) return true;
        error = file_.WriteFailure(errno);
        return false;
    }

    const OutputKind asked_; // PNM: the kind Begin() chooses as kind_
    OutputKind kind_;
    RowFormat format_;
    std::vector<uint8_t> out_;
    uint8_t bitKeep_ = 0xFF, bitFlip_ = 0x00; // a PBM byte from a row's: (byte & keep) ^ flip
    int pamDepth_ = 0;
};

} // namespace

std::unique_ptr<ImageSink> MakePnmSink(OutputKind kind) { return std::make_unique<PnmSink>(kind); }
