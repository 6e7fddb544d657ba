// Output images for `epsf load`, written one row at a time as the module
// delivers them.
#ifndef EPSF_HOST_IMAGE_SINK_H
#define EPSF_HOST_IMAGE_SINK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

// What the module delivers: its rows and, for 1, 4 and 8 bits, its palette.
struct RowFormat {
    int32_t width = 0, height = 0, bitsPerPixel = 0;
    // bitsPerPixel <= 8: 2^bitsPerPixel entries as red, green, blue.
    uint8_t palette[256][3] = {};
    bool grayRamp = false;    // entry i is the gray i * 255 / (entries - 1)
    bool grayPalette = false; // every entry has red = green = blue
    bool blackWhite = false;  // 1 bit, and each entry is pure black or white
    uint8_t grayOf[256] = {}; // the gray of each entry, made by ClassifyPalette
    // Pixels per inch across and down, as the page shows the image; 0 when
    // not known (the PNG and TIFF outputs then carry none).
    double xResolution = 0, yResolution = 0;

    int Entries() const { return bitsPerPixel <= 8 ? 1 << bitsPerPixel : 0; }
    size_t RowBytes() const { return (size_t(width) * size_t(bitsPerPixel) + 7) / 8; }
    uint32_t Index(const uint8_t *row, size_t x) const
    {
        switch (bitsPerPixel) {
        case 1: return row[x >> 3] >> (7 - (x & 7)) & 1;
        case 4: return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
        default: return row[x];
        }
    }
    // The row as 8-bit gray (palette gray, or the BT.601 luma of colour) and
    // as 8-bit RGB.
    void ToGray(const uint8_t *row, uint8_t *gray) const;
    void ToRgb(const uint8_t *row, uint8_t *rgb) const;
};

// Fills the palette flags from the palette.
void ClassifyPalette(RowFormat &format);

// For 1, 4 and 8 bits: the palette of a filter's bitmap record (a kernel
// palette handle; 0 for none), then its flags. Without a palette the samples
// are gray levels; entries a short palette lacks stay as they were (black in
// a fresh RowFormat).
void TakePalette(RowFormat &format, uint32_t palette);

enum class OutputKind { PNG, PBM, PGM, PPM, PNM, PAM, TIFF, JPEG };

// The kind an output file name asks for by its extension, or false.
bool OutputKindOf(const std::string &path, OutputKind &kind);

class ImageSink {
public:
    virtual ~ImageSink() = default;
    // Before Open(): nothing reaches the output before Finish(), wherever it
    // is (OutputFile::Hold()), so that Restart() can always take back what
    // was written.
    void Hold() { file_.Hold(); }
    // Before Open(): see OutputFile::LimitPermissions.
    void LimitPermissions(unsigned bits) { file_.LimitPermissions(bits); }
    // Opens the output (before the module runs).
    [[nodiscard]] virtual bool Open(const std::string &path, std::string &error) = 0;
    // The first row is coming: writes the header.
    [[nodiscard]] virtual bool Begin(const RowFormat &format, std::string &error) = 0;
    [[nodiscard]] virtual bool WriteRow(const uint8_t *row, std::string &error) = 0;
    // Every row is written: completes and closes the file.
    [[nodiscard]] virtual bool Finish(std::string &error) = 0;
    // Failure: closes the output and removes the file it created.
    virtual void Discard() = 0;
    // Another load is to be written in place of what was begun: the output
    // is empty again, open as Open() left it, and the sink as it was before
    // Begin(). False with a message when it cannot be (then discarded).
    [[nodiscard]] virtual bool Restart(std::string &error) = 0;
    // Whether the file records RowFormat's resolution (PNM and JPEG here do
    // not), so that a load asks the raster filter's listing for it only then.
    virtual bool CarriesResolution() const { return false; }

protected:
    OutputFile file_;
};

std::unique_ptr<ImageSink> MakePnmSink(OutputKind kind);
#if defined(EPSF_HAVE_PNG)
// level: zlib's 0 to 9 (kDefaultPngLevel in png_writer.h unless told);
// threads: at most this many deflate the image data (0: the processors, at
// most kMaxPngThreads).
std::unique_ptr<ImageSink> MakePngSink(int level, unsigned threads);
#endif
#if defined(EPSF_HAVE_TIFF)
std::unique_ptr<ImageSink> MakeTiffSink();
#endif
#if defined(EPSF_HAVE_JPEG)
// quality: libjpeg's 1 to 100.
std::unique_ptr<ImageSink> MakeJpegSink(int quality);
#endif

#endif
