// A PNG writer over zlib that deflates the image data on several threads.
//
// The file is an ordinary PNG: signature, IHDR, PLTE (palette images),
// pHYs (when a resolution is given), IDAT chunks holding one zlib stream,
// IEND. The rows are gathered in bands of about PngSettings::bandBytes; each
// band is filtered and deflated raw on a worker thread and ended with a sync
// flush, so that it finishes on a byte boundary, the last band with the end
// of the stream. Each band starts with the last 32 KiB of the data before it
// as its dictionary, so that it loses nothing of the window; the bands'
// output follows one another behind the zlib header, one IDAT chunk (or
// more, for one of over 1 GiB) each, and their Adler-32s are combined into
// the stream's. Where the bands fall depends on the row size alone, not on
// the threads: the same image gives the same bytes on any machine with the
// same zlib.
//
// Filters as libpng chooses them: for 8 and 16-bit samples, per row the one
// of the five whose bytes, taken as signed, have the least sum of absolute
// values, with zlib's Z_FILTERED strategy; None for palette images and
// samples of 1, 2 and 4 bits, with zlib's default strategy.
//
// Memory: the band being gathered, and at most 2 x threads bands of input
// and output in flight (fewer when rows are large, but always one).
#ifndef EPSF_HOST_PNG_WRITER_H
#define EPSF_HOST_PNG_WRITER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// zlib's level for PNG output unless told (--png-level): bench/png_bench.sh
// measures the levels.
constexpr int kDefaultPngLevel = 6;
// The most threads a PNG's data is deflated on.
constexpr unsigned kMaxPngThreads = 8;
// Raw bytes in a band: large enough that the bands' flushes cost little,
// small enough that a 4096 x 4096 gray image makes 64 bands.
constexpr size_t kPngBandBytes = size_t(1) << 18;

struct PngLayout {
    uint32_t width = 0, height = 0;
    int depth = 8;                // bits per sample: 1, 2, 4, 8 or 16
    int colorType = 0;            // PNG's: 0 gray, 2 RGB, 3 palette, 4 gray and alpha, 6 RGBA
    std::vector<uint8_t> palette; // colour type 3: red, green, blue for each entry
    // pHYs, pixels per metre, written when both are above 0.
    uint32_t xPerMetre = 0, yPerMetre = 0;
};

struct PngSettings {
    int level = kDefaultPngLevel; // zlib's 0 (stored) to 9
    size_t bandBytes = kPngBandBytes;
    unsigned threads = 0; // 0: the processors this process may run on, at most kMaxPngThreads
};

class PngWriter {
public:
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    // Writes the chunks before the image data to `file`. The calls return
    // false with the reason in `error` (without the file's name); when a
    // write of `file` failed, WriteFailed() is true and WriteErrno() says
    // why.
    [[nodiscard]] bool Begin(FILE *file, const PngLayout &layout, const PngSettings &settings, std::string &error);
    // One row of RowBytes() bytes, packed as PNG packs it (most significant
    // bit first; 16-bit samples most significant byte first).
    [[nodiscard]] bool WriteRow(const uint8_t *row, std::string &error);
    // After the last row: the end of the data and IEND, and `file` flushed.
    [[nodiscard]] bool Finish(std::string &error);
    // Stops the threads and drops what is not written; the writer can Begin
    // again.
    void Abandon();

    size_t RowBytes() const;
    bool WriteFailed() const;
    int WriteErrno() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

#endif
