// The PNG writer (png_writer.h): chunks written here, the image data
// deflated by zlib on worker threads.
#include "png_writer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include <zlib.h>

#include "processors.h"

namespace {

constexpr size_t kWindow = 32768;               // deflate's window: a band's dictionary
constexpr size_t kPieceBytes = size_t(1) << 30; // the most data in one IDAT chunk, and one Adler-32 piece

void Put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Adler-32 over any length (zlib's takes an unsigned int).
uLong Adler(uLong adler, const uint8_t *p, size_t n)
{
    while (n) {
        const size_t k = std::min<size_t>(n, kPieceBytes);
        adler = adler32(adler, p, uInt(k));
        p += k;
        n -= k;
    }
    return adler;
}

struct Band {
    std::vector<uint8_t> history; // the rows before the band, for its dictionary and its first row's prior
    size_t historyRows = 0;
    bool historyFromTop = false; // history's first row is the image's first
    std::vector<uint8_t> raw;    // the band's rows
    size_t rows = 0;
    bool last = false;
    // Made by the worker:
    std::vector<uint8_t> out;
    std::vector<std::pair<uLong, size_t>> adler; // Adler-32 of each piece of at most kPieceBytes filtered bytes
    bool done = false;
    const char *failure = nullptr;
};

// Filter type per row as libpng chooses it: the least sum of the filtered
// bytes' magnitudes (taken as signed), the first of the five on a tie.
// `prior` is the row above (zeros above the first).
void FilterRow(const uint8_t *row, const uint8_t *prior, size_t n, size_t bpp, bool adaptive, uint8_t *out)
{
    if (!adaptive) {
        out[0] = 0;
        std::memcpy(out + 1, row, n);
        return;
    }
    auto cost = [](uint8_t v) { return uint32_t(v < 128 ? v : 256 - v); };
    auto paeth = [](int a, int b, int c) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    uint64_t sum[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        const uint8_t a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0, x = row[i];
        sum[0] += cost(x);
        sum[1] += cost(uint8_t(x - a));
        sum[2] += cost(uint8_t(x - b));
        sum[3] += cost(uint8_t(x - ((unsigned(a) + b) >> 1)));
        sum[4] += cost(uint8_t(x - paeth(a, b, c)));
    }
    int best = 0;
    for (int k = 1; k < 5; ++k)
        if (sum[k] < sum[best]) best = k;
    out[0] = uint8_t(best);
    uint8_t *f = out + 1;
    switch (best) {
    case 0: std::memcpy(f, row, n); break;
    case 1:
        for (size_t i = 0; i < n; ++i) f[i] = uint8_t(row[i] - (i >= bpp ? row[i - bpp] : 0));
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) f[i] = uint8_t(row[i] - prior[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; ++i)
            f[i] = uint8_t(row[i] - ((unsigned(i >= bpp ? row[i - bpp] : 0) + prior[i]) >> 1));
        break;
    default:
        for (size_t i = 0; i < n; ++i)
            f[i] = uint8_t(row[i] - paeth(i >= bpp ? row[i - bpp] : 0, prior[i], i >= bpp ? prior[i - bpp] : 0));
        break;
    }
}

struct Coding {
    size_t rowBytes = 0, pixelBytes = 1;
    bool adaptive = false;
    int level = kDefaultPngLevel;
};

// Deflates all of `in` into `band.out` with `flush` at its end.
bool DeflateAll(z_stream &z, const uint8_t *in, size_t n, int flush, std::vector<uint8_t> &out)
{
    size_t written = out.size();
    for (;;) {
        const size_t take = std::min<size_t>(n, kPieceBytes);
        z.next_in = const_cast<uint8_t *>(in);
        z.avail_in = uInt(take);
        const int mode = take == n ? flush : Z_NO_FLUSH;
        for (;;) {
            if (out.size() - written < 65536)
                out.resize(std::max<size_t>(written + 65536, out.size() + out.size() / 2));
            z.next_out = out.data() + written;
            z.avail_out = uInt(std::min<size_t>(out.size() - written, kPieceBytes));
            const uInt room = z.avail_out;
            const int r = deflate(&z, mode);
            written += room - z.avail_out;
            if (r == Z_STREAM_END) break;
            if (r != Z_OK && r != Z_BUF_ERROR) return false;
            // Done when the input is taken and deflate had room to spare
            // (so that the flush is complete too).
            if (z.avail_in == 0 && z.avail_out != 0) break;
        }
        in += take;
        n -= take;
        if (n == 0) break;
    }
    out.resize(written);
    return true;
}

// Filters and deflates one band, on any thread. Nothing is thrown: a
// failure is recorded in the band.
void Deflate(Band &band, const Coding &c)
{
    z_stream z{};
    bool open = false;
    try {
        const size_t stride = c.rowBytes + 1;
        std::vector<uint8_t> filtered(band.rows * stride);
        const uint8_t *prior = nullptr;
        std::vector<uint8_t> zeros;
        // The dictionary: the filtered rows of the history (each but the
        // first, whose prior is not known, unless it is the image's first).
        std::vector<uint8_t> dictionary;
        if (band.historyRows) {
            const size_t from = band.historyFromTop ? 0 : 1;
            dictionary.resize((band.historyRows - from) * stride);
            if (from == 0) zeros.assign(c.rowBytes, 0);
            for (size_t y = from; y < band.historyRows; ++y) {
                const uint8_t *above = y ? band.history.data() + (y - 1) * c.rowBytes : zeros.data();
                FilterRow(band.history.data() + y * c.rowBytes, above, c.rowBytes, c.pixelBytes, c.adaptive,
                          dictionary.data() + (y - from) * stride);
            }
            prior = band.history.data() + (band.historyRows - 1) * c.rowBytes;
        } else {
            zeros.assign(c.rowBytes, 0);
            prior = zeros.data();
        }
        for (size_t y = 0; y < band.rows; ++y) {
            const uint8_t *row = band.raw.data() + y * c.rowBytes;
            FilterRow(row, prior, c.rowBytes, c.pixelBytes, c.adaptive, filtered.data() + y * stride);
            prior = row;
        }
        for (size_t at = 0; at < filtered.size(); at += kPieceBytes) {
            const size_t k = std::min(kPieceBytes, filtered.size() - at);
            band.adler.push_back({Adler(1, filtered.data() + at, k), k});
        }
        // libpng's strategy: Z_FILTERED where rows are filtered.
        if (deflateInit2(&z, c.level, Z_DEFLATED, -15, 8, c.adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
            band.failure = "zlib cannot start deflating (out of memory)";
            return;
        }
        open = true;
        if (!dictionary.empty()) {
            const size_t k = std::min(dictionary.size(), kWindow);
            if (deflateSetDictionary(&z, dictionary.data() + dictionary.size() - k, uInt(k)) != Z_OK) {
                band.failure = "zlib refused the band's dictionary";
                deflateEnd(&z);
                return;
            }
        }
        std::vector<uint8_t>().swap(band.history);
        std::vector<uint8_t>().swap(band.raw);
        band.out.reserve(filtered.size() / 2 + 1024);
        if (!DeflateAll(z, filtered.data(), filtered.size(), band.last ? Z_FINISH : Z_SYNC_FLUSH, band.out))
            band.failure = "zlib failed to deflate the image";
    } catch (const std::bad_alloc &) {
        band.failure = "out of memory";
    } catch (const std::length_error &) {
        band.failure = "out of memory";
    }
    if (open) deflateEnd(&z);
}

} // namespace

struct PngWriter::State {
    FILE *file = nullptr;
    Coding coding;
    unsigned threads = 1;
    size_t bandRows = 1, historyRows = 1, inFlight = 1;
    uint32_t rowsLeft = 0, rowsDone = 0;
    bool writeFailed = false, wroteHeader = false, begun = false;
    int writeErrno = 0;
    uint8_t header[2] = {};
    uLong adler = 1;
    std::vector<uint8_t> history; // the last rows written, at most historyRows
    size_t historyCount = 0;
    std::unique_ptr<Band> current;
    std::deque<std::unique_ptr<Band>> pending; // submitted, in file order
    std::deque<Band *> queue;                  // submitted, not begun
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake, doneSignal;
    bool stopping = false;

    bool Write(const void *p, size_t n)
    {
        if (n && std::fwrite(p, 1, n, file) != n) {
            writeErrno = errno ? errno : EIO;
            writeFailed = true;
        }
        return !writeFailed;
    }

    // One chunk: length, type, `prefix` and `data`, and the CRC of all but
    // the length.
    bool Chunk(const char *type, const uint8_t *data, size_t n, const uint8_t *prefix = nullptr, size_t prefixBytes = 0)
    {
        uint8_t head[8];
        Put32(head, uint32_t(n + prefixBytes));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (prefixBytes) crc = crc32(crc, prefix, uInt(prefixBytes));
        if (n) crc = crc32_z(crc, data, n);
        uint8_t tail[4];
        Put32(tail, uint32_t(crc));
        return Write(head, 8) && Write(prefix, prefixBytes) && Write(data, n) && Write(tail, 4);
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            queue.clear();
        }
        wake.notify_all();
        for (std::thread &t : workers) t.join();
        workers.clear();
        pending.clear();
        current.reset();
        stopping = false;
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) return;
            Band *band = queue.front();
            queue.pop_front();
            lock.unlock();
            Deflate(*band, coding);
            lock.lock();
            band->done = true;
            doneSignal.notify_all();
        }
    }

    bool IsDone(const Band &band)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return band.done;
    }

    // Writes the finished bands at the front, in order, waiting for them
    // while more than `keep` are in flight.
    bool Drain(size_t keep, std::string &error)
    {
        while (!pending.empty() && (pending.size() > keep || IsDone(*pending.front()))) {
            Band &band = *pending.front();
            {
                std::unique_lock<std::mutex> lock(mutex);
                doneSignal.wait(lock, [&band] { return band.done; });
            }
            if (band.failure) {
                error = band.failure;
                return false;
            }
            for (const auto &piece : band.adler) adler = adler32_combine(adler, piece.first, z_off_t(piece.second));
            if (band.last) {
                // The stream's Adler-32 ends the last band's data.
                uint8_t tail[4];
                Put32(tail, uint32_t(adler));
                band.out.insert(band.out.end(), tail, tail + 4);
            }
            for (size_t at = 0; at < band.out.size() || (at == 0 && !wroteHeader); at += kPieceBytes) {
                const size_t k = std::min(kPieceBytes, band.out.size() - at);
                const bool ok = wroteHeader ? Chunk("IDAT", band.out.data() + at, k)
                                            : Chunk("IDAT", band.out.data() + at, k, header, 2);
                wroteHeader = true;
                if (!ok) {
                    error = std::strerror(writeErrno);
                    return false;
                }
            }
            pending.pop_front();
        }
        return true;
    }

    // Hands the band to the workers, or deflates it here when there is one
    // thread or it is the image's only band.
    bool Submit(std::unique_ptr<Band> band, std::string &error)
    {
        if (threads > 1 && workers.empty() && !(band->last && pending.empty())) {
            try {
                while (workers.size() < threads) workers.emplace_back([this] { Work(); });
            } catch (const std::exception &) {
                // Fewer threads than asked for (none, even): they do the rest.
            }
        }
        if (workers.empty()) {
            Deflate(*band, coding);
            band->done = true;
            pending.push_back(std::move(band));
            return Drain(0, error);
        }
        Band *queued = band.get();
        pending.push_back(std::move(band));
        try {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(queued);
        } catch (const std::bad_alloc &) {
            queued->failure = "out of memory";
            queued->done = true;
        }
        wake.notify_one();
        return Drain(inFlight, error);
    }
};

PngWriter::PngWriter() : s_(std::make_unique<State>()) {}
PngWriter::~PngWriter() { s_->Stop(); }

size_t PngWriter::RowBytes() const { return s_->coding.rowBytes; }
bool PngWriter::WriteFailed() const { return s_->writeFailed; }
int PngWriter::WriteErrno() const { return s_->writeErrno; }

void PngWriter::Abandon()
{
    s_->Stop();
    s_->begun = false;
}

bool PngWriter::Begin(FILE *file, const PngLayout &layout, const PngSettings &settings, std::string &error)
{
    Abandon();
    State &s = *s_;
    int channels = 0;
    switch (layout.colorType) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: error = "PNG has no colour type " + std::to_string(layout.colorType); return false;
    }
    const int d = layout.depth;
    const bool depthOk = layout.colorType == 0   ? d == 1 || d == 2 || d == 4 || d == 8 || d == 16
                         : layout.colorType == 3 ? d == 1 || d == 2 || d == 4 || d == 8
                                                 : d == 8 || d == 16;
    if (!depthOk) {
        error = "PNG has no " + std::to_string(d) + "-bit samples in colour type " + std::to_string(layout.colorType);
        return false;
    }
    if (layout.width == 0 || layout.height == 0 || layout.width > 0x7FFFFFFFu || layout.height > 0x7FFFFFFFu) {
        error = "a PNG image is 1 to 2147483647 pixels across and down";
        return false;
    }
    const size_t entries = layout.palette.size() / 3;
    if (layout.colorType == 3 && (entries == 0 || entries > (size_t(1) << d) || layout.palette.size() % 3)) {
        error = "the palette must have 1 to 2^depth entries";
        return false;
    }
    if (settings.level < 0 || settings.level > 9) {
        error = "zlib's level is 0 to 9";
        return false;
    }
    s.file = file;
    s.coding.rowBytes = (uint64_t(layout.width) * unsigned(channels * d) + 7) / 8;
    s.coding.pixelBytes = std::max(1, channels * d / 8);
    s.coding.adaptive = layout.colorType != 3 && d >= 8;
    s.coding.level = settings.level;
    s.threads = settings.threads ? settings.threads : std::min(AvailableProcessors(), kMaxPngThreads);
    const size_t rowBytes = s.coding.rowBytes;
    s.bandRows = std::max<size_t>(1, settings.bandBytes / rowBytes);
    // Rows enough that their filtered bytes fill the window, and the one
    // above them.
    s.historyRows = (kWindow + rowBytes) / (rowBytes + 1) + 1;
    // Bands in flight: 2 x threads, or as many as hold 2 x threads x
    // bandBytes when rows are larger than a band, but at least one.
    const size_t bandRaw = s.bandRows * rowBytes;
    s.inFlight = std::clamp<size_t>(2 * s.threads * settings.bandBytes / bandRaw, 1, 2 * s.threads);
    s.rowsLeft = layout.height;
    s.rowsDone = 0;
    s.adler = 1;
    s.writeFailed = false;
    s.writeErrno = 0;
    s.wroteHeader = false;
    s.history.clear();
    s.historyCount = 0;
    // The zlib header: deflate with a 32 KiB window, FLEVEL as zlib sets it
    // for the level (0 fastest, 1 fast, 2 default, 3 best), and the check
    // that makes the two bytes a multiple of 31.
    const int flevel = settings.level < 2 ? 0 : settings.level < 6 ? 1 : settings.level == 6 ? 2 : 3;
    s.header[0] = 0x78;
    s.header[1] = uint8_t(flevel << 6);
    s.header[1] = uint8_t(s.header[1] + 31 - (s.header[0] * 256 + s.header[1]) % 31);

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13];
    Put32(ihdr, layout.width);
    Put32(ihdr + 4, layout.height);
    ihdr[8] = uint8_t(d);
    ihdr[9] = uint8_t(layout.colorType);
    ihdr[10] = ihdr[11] = ihdr[12] = 0; // deflate, adaptive filtering, no interlace
    bool ok = s.Write(kSignature, 8) && s.Chunk("IHDR", ihdr, 13);
    if (ok && layout.colorType == 3) ok = s.Chunk("PLTE", layout.palette.data(), layout.palette.size());
    if (ok && layout.xPerMetre && layout.yPerMetre) {
        uint8_t phys[9];
        Put32(phys, layout.xPerMetre);
        Put32(phys + 4, layout.yPerMetre);
        phys[8] = 1; // the unit is the metre
        ok = s.Chunk("pHYs", phys, 9);
    }
    if (!ok) {
        error = std::strerror(s.writeErrno);
        return false;
    }
    s.begun = true;
    return true;
}

bool PngWriter::WriteRow(const uint8_t *row, std::string &error)
{
    State &s = *s_;
    if (!s.begun || s.rowsLeft == 0) {
        error = s.begun ? "more rows than the image has" : "no image was begun";
        return false;
    }
    const size_t n = s.coding.rowBytes;
    try {
        if (!s.current) {
            s.current = std::make_unique<Band>();
            s.current->raw.reserve(std::min<size_t>(s.bandRows, s.rowsLeft) * n);
        }
        Band &band = *s.current;
        band.raw.insert(band.raw.end(), row, row + n);
        ++band.rows;
        --s.rowsLeft;
        ++s.rowsDone;
        if (band.rows < s.bandRows && s.rowsLeft != 0) return true;
        band.last = s.rowsLeft == 0;
        // The history goes with the band; the next band's is the last
        // historyRows rows up to here.
        const size_t before = s.historyCount;
        band.history = s.history;
        band.historyRows = before;
        band.historyFromTop = s.rowsDone - band.rows == before;
        if (!band.last) {
            const size_t keep = std::min<size_t>(s.historyRows, before + band.rows);
            std::vector<uint8_t> next(keep * n);
            const size_t fromBand = std::min(keep, band.rows);
            const size_t fromHistory = keep - fromBand;
            if (fromHistory) std::memcpy(next.data(), s.history.data() + (before - fromHistory) * n, fromHistory * n);
            std::memcpy(next.data() + fromHistory * n, band.raw.data() + (band.rows - fromBand) * n, fromBand * n);
            s.history.swap(next);
            s.historyCount = keep;
        }
        return s.Submit(std::move(s.current), error);
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        return false;
    }
}

bool PngWriter::Finish(std::string &error)
{
    State &s = *s_;
    if (!s.begun || s.rowsLeft != 0 || s.current) {
        error = "the image is not complete";
        return false;
    }
    if (!s.Drain(0, error)) return false;
    s.Stop();
    s.begun = false;
    if (!s.Chunk("IEND", nullptr, 0) || std::fflush(s.file) != 0) {
        if (!s.writeFailed) {
            s.writeFailed = true;
            s.writeErrno = errno ? errno : EIO;
        }
        error = std::strerror(s.writeErrno);
        return false;
    }
    return true;
}
