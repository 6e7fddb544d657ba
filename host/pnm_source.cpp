// PNM input: PBM, PGM and PPM in their plain (P1, P2, P3) and raw (P4, P5,
// P6) forms, and PAM (P7). Rows are read when they are asked for.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include "image_source.h"

#if defined(_WIN32)
#define epsf_fseek _fseeki64
#define epsf_ftell _ftelli64
#else
#define epsf_fseek fseeko
#define epsf_ftell ftello
#endif

namespace {

struct PnmHeader {
    int kind = 0; // the digit of the magic, 1 to 7
    uint64_t width = 0, height = 0, depth = 1, maxval = 1;
    std::string tupleType;
};

// Header tokens of P1 to P6: decimal numbers between white space and
// comments that run from '#' to the end of the line.
bool NextNumber(FILE *f, uint64_t &value)
{
    int c = std::fgetc(f);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(f);
        } else if (c != EOF && std::isspace(c)) {
            c = std::fgetc(f);
        } else {
            break;
        }
    }
    if (c == EOF || !std::isdigit(c)) return false;
    value = 0;
    while (c != EOF && std::isdigit(c)) {
        value = value * 10 + uint64_t(c - '0');
        if (value > 0xFFFFFFFFu) return false; // far beyond any limit below
        c = std::fgetc(f);
    }
    // The one white space character after the last header number belongs to
    // the header; anything else is put back for the plain formats' parser.
    if (c != EOF && !std::isspace(c)) std::ungetc(c, f);
    return true;
}

bool ReadPamHeader(FILE *f, PnmHeader &h, std::string &error)
{
    bool seen[4] = {};
    char line[1024];
    for (;;) {
        if (!std::fgets(line, sizeof line, f)) {
            error = "the PAM header has no ENDHDR line";
            return false;
        }
        char *p = line;
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (*p == '#' || *p == 0) continue;
        char key[32] = {};
        int used = 0;
        if (std::sscanf(p, "%31s%n", key, &used) != 1) continue;
        const char *rest = p + used;
        while (*rest && std::isspace(static_cast<unsigned char>(*rest))) ++rest;
        if (std::strcmp(key, "ENDHDR") == 0) break;
        if (std::strcmp(key, "TUPLTYPE") == 0) {
            std::string t(rest);
            while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
            if (!h.tupleType.empty()) h.tupleType += ' ';
            h.tupleType += t;
            continue;
        }
        static const char *const KEYS[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
        uint64_t *fields[4] = {&h.width, &h.height, &h.depth, &h.maxval};
        int which = -1;
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(key, KEYS[i]) == 0) which = i;
        if (which < 0) continue; // unknown header lines are ignored
        char *end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(rest, &end, 10);
        if (end == rest || errno != 0 || v > 0xFFFFFFFFull) {
            error = std::string("the PAM header has a bad ") + key + " line";
            return false;
        }
        *fields[which] = v;
        seen[which] = true;
    }
    if (!seen[0] || !seen[1] || !seen[2] || !seen[3]) {
        error = "the PAM header lacks one of WIDTH, HEIGHT, DEPTH, MAXVAL";
        return false;
    }
    return true;
}

class PnmSource final : public ImageSource {
public:
    PnmSource(FILE *f, std::unique_ptr<char[]> ioBuffer, const PnmHeader &h, int64_t dataOffset,
              GrayConverter converter, NativeConverter native, const NativeFormat &format, size_t rowBytes)
        : ioBuffer_(std::move(ioBuffer)), file_(f), header_(h), dataOffset_(dataOffset),
          converter_(std::move(converter)), nativeConverter_(native), rowBytes_(rowBytes)
    {
        native_ = format;
        width_ = int32_t(h.width);
        height_ = int32_t(h.height);
        samples_.resize(Plain() ? size_t(width_) * Channels() * 2 : rowBytes_);
    }
    ~PnmSource() override
    {
#if !defined(_WIN32)
        if (map_) munmap(const_cast<uint8_t *>(map_), mapSize_);
#endif
        std::fclose(file_); // before ioBuffer_ goes
    }

    // A raw raster read from a mapping of the whole file: each row is copied
    // once, from the page cache into the row, instead of twice through stdio.
    void Map(const uint8_t *map, size_t size)
    {
        map_ = map;
        mapSize_ = size;
    }

    bool ReadRow(int32_t index, uint8_t *gray, std::string &error) override;

    void SetBits(int32_t bits) { bits_ = bits; }

private:
    bool Plain() const { return header_.kind <= 3; }
    size_t Channels() const { return header_.kind == 3 ? 3 : 1; }
    bool ReadPlainRow(uint8_t *samples, std::string &error);
    bool ReadRawRow(uint8_t *gray, std::string &error);
    // Raw samples of a row into the row as asked for (gray or native).
    void Deliver(const uint8_t *samples, uint8_t *out) const
    {
        if (header_.kind == 4) {
            // PBM: 1 is black.
            if (useNative_) {
                for (size_t i = 0; i < rowBytes_; ++i) out[i] = uint8_t(~samples[i]);
            } else {
                for (int32_t x = 0; x < width_; ++x) out[x] = (samples[size_t(x) >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
            }
        } else if (useNative_) {
            nativeConverter_.Convert(samples, out, size_t(width_));
        } else if (header_.depth == 1 && header_.maxval == 255 && header_.kind != 6 && !Plain()) {
            if (samples != out) std::memcpy(out, samples, rowBytes_);
        } else {
            converter_.Convert(samples, out, size_t(width_));
        }
    }

    std::unique_ptr<char[]> ioBuffer_; // the stdio buffer of file_
    FILE *file_;
    PnmHeader header_;
    int64_t dataOffset_;
    GrayConverter converter_;
    NativeConverter nativeConverter_;
    size_t rowBytes_;
    std::vector<uint8_t> samples_;
    int32_t next_ = 0; // the row the file stands at
    const uint8_t *map_ = nullptr;
    size_t mapSize_ = 0;
    size_t released_ = 0; // pages of the mapping below this were given back
};

bool PnmSource::ReadRawRow(uint8_t *gray, std::string &error)
{
#if !defined(_WIN32)
    if (map_) {
        // The size was checked against the file's when it was opened.
        const size_t at = size_t(dataOffset_) + size_t(next_) * rowBytes_;
        const uint8_t *row = map_ + at;
        // Pages behind the row are given back now and then, so that the
        // mapping does not hold the whole file in memory.
        const size_t page = 4096, keep = size_t(1) << 20;
        if (at >= released_ + 2 * keep) {
            size_t upTo = (at - keep) / page * page;
            madvise(const_cast<uint8_t *>(map_) + released_, upTo - released_, MADV_DONTNEED);
            released_ = upTo;
        }
        Deliver(row, gray);
        return true;
    }
#endif
    {
        // Gray with 8-bit samples at full scale reads straight into the row.
        bool direct =
            !useNative_ && header_.depth == 1 && header_.maxval == 255 && header_.kind != 6 && header_.kind != 4;
        uint8_t *into = direct ? gray : samples_.data();
        if (std::fread(into, 1, rowBytes_, file_) != rowBytes_) goto short_read;
        if (!direct) Deliver(into, gray);
        return true;
    }
short_read:
    error = std::ferror(file_) ? std::string("read error: ") + std::strerror(errno)
                               : "the file ends before row " + std::to_string(next_ + 1) + " of " +
                                     std::to_string(height_) + " is complete";
    return false;
}

bool PnmSource::ReadPlainRow(uint8_t *samples, std::string &error)
{
    size_t count = size_t(width_) * Channels();
    for (size_t i = 0; i < count; ++i) {
        int c = std::fgetc(file_);
        while (c != EOF && (std::isspace(c) || c == '#')) {
            if (c == '#')
                while (c != EOF && c != '\n') c = std::fgetc(file_);
            c = std::fgetc(file_);
        }
        if (c == EOF) {
            error = "the file ends before row " + std::to_string(next_ + 1) + " of " + std::to_string(height_) +
                    " is complete";
            return false;
        }
        uint32_t v = 0;
        if (header_.kind == 1) {
            // Plain PBM digits need no separators; 1 is black.
            if (c != '0' && c != '1') goto bad;
            v = c == '1' ? 0 : 1;
        } else {
            if (!std::isdigit(c)) goto bad;
            while (c != EOF && std::isdigit(c)) {
                v = v * 10 + uint32_t(c - '0');
                if (v > 65535) goto bad;
                c = std::fgetc(file_);
            }
            if (c != EOF) std::ungetc(c, file_);
            if (v > header_.maxval) goto bad;
        }
        samples[2 * i] = uint8_t(v >> 8);
        samples[2 * i + 1] = uint8_t(v);
    }
    return true;
bad:
    error = "bad sample in row " + std::to_string(next_ + 1);
    return false;
}

bool PnmSource::ReadRow(int32_t index, uint8_t *gray, std::string &error)
{
    if (index < 0 || index >= height_) {
        error = "row " + std::to_string(index) + " is outside the image";
        return false;
    }
    if (index != next_) {
        if (Plain()) {
            // Text rows have no fixed length: an earlier row starts over.
            if (index < next_) {
                if (epsf_fseek(file_, dataOffset_, SEEK_SET) != 0) goto no_seek;
                next_ = 0;
            }
            std::vector<uint8_t> skip(native_.RowBytes(size_t(width_)) + size_t(width_));
            while (next_ < index) {
                if (!ReadRow(next_, skip.data(), error)) return false;
            }
        } else {
            if (epsf_fseek(file_, dataOffset_ + int64_t(index) * int64_t(rowBytes_), SEEK_SET) != 0) goto no_seek;
            next_ = index;
        }
    }
    if (Plain()) {
        if (!ReadPlainRow(samples_.data(), error)) return false;
        if (useNative_)
            nativeConverter_.Convert(samples_.data(), gray, size_t(width_));
        else
            converter_.Convert(samples_.data(), gray, size_t(width_));
    } else if (!ReadRawRow(gray, error)) {
        return false;
    }
    ++next_;
    return true;
no_seek:
    error = std::string("cannot seek in the input: ") + std::strerror(errno);
    return false;
}

} // namespace

std::unique_ptr<ImageSource> OpenPnmSource(const std::string &path, const std::string &name, const ImageBounds &bounds,
                                           std::string &error)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return nullptr;
    }
    // Rows are read one at a time; a large stdio buffer turns them into a few
    // big reads instead of one system call per row. (The buffer is given:
    // glibc ignores the size when it is to allocate one itself.)
    const size_t ioBufferSize = size_t(1) << 18;
    auto ioBuffer = std::make_unique<char[]>(ioBufferSize);
    std::setvbuf(f, ioBuffer.get(), _IOFBF, ioBufferSize);
    auto fail = [&](const std::string &why) -> std::unique_ptr<ImageSource> {
        error = name + ": " + why;
        std::fclose(f);
        return nullptr;
    };
    PnmHeader h;
    char magic[2] = {};
    if (std::fread(magic, 1, 2, f) != 2) return fail("not a PNM file");
    h.kind = magic[1] - '0';
    if (h.kind == 7) {
        int c = std::fgetc(f);
        if (c != '\n' && c != '\r') return fail("not a PAM file (P7 is not followed by a line end)");
        if (c == '\r' && (c = std::fgetc(f)) != '\n') std::ungetc(c, f);
        if (!ReadPamHeader(f, h, error)) return fail(error);
    } else {
        bool ok = NextNumber(f, h.width) && NextNumber(f, h.height);
        if (ok && h.kind != 1 && h.kind != 4) ok = NextNumber(f, h.maxval);
        if (!ok) return fail("bad PNM header");
        h.depth = h.kind == 3 || h.kind == 6 ? 3 : 1;
    }
    if (h.width == 0 || h.height == 0) return fail("the image has no pixels");
    if (h.width > 0x7FFFFFFF || h.height > 0x7FFFFFFF)
        return fail("the image is too large (width and height must fit in 31 bits)");
    if (h.maxval < 1 || h.maxval > 65535) return fail("maxval must be 1 to 65535");

    GrayConverter::Model model = GrayConverter::GRAY;
    int32_t bits = 0;
    if (h.kind == 7) {
        // Depth 1 and 2 are gray (with alpha), 3 and 4 RGB (with alpha), or
        // 4 is CMYK when the tuple type says so. Alpha is ignored.
        if (h.depth == 4 && h.tupleType == "CMYK")
            model = GrayConverter::CMYK;
        else if (h.depth == 3 || h.depth == 4)
            model = GrayConverter::RGB;
        else if (h.depth != 1 && h.depth != 2)
            return fail("PAM depth " + std::to_string(h.depth) + " is not supported (1 to 4)");
    } else if (h.kind == 3 || h.kind == 6) {
        model = GrayConverter::RGB;
    }
    int sampleBits = h.maxval > 255 ? 16 : 8;
    bits = h.kind == 1 || h.kind == 4 ? 1 : int32_t(h.depth) * sampleBits;

    const bool plain = h.kind <= 3;
    // Plain samples are parsed into 16-bit form, whatever the maxval.
    GrayConverter converter(model, int(h.depth), uint32_t(h.maxval), plain ? 2 : 0);
    NativeFormat format;
    format.components = model == GrayConverter::CMYK ? 4 : model == GrayConverter::RGB ? 3 : 1;
    format.sampleBits = h.kind == 1 || h.kind == 4 ? 1 : sampleBits;
    // Plain PBM's samples are parsed as 1 for white, 0 for black.
    NativeConverter native(format.components, int(h.depth), h.kind == 1 ? 1 : uint32_t(h.maxval), plain ? 2 : 0,
                           format.sampleBits);
    // In 64 bits: 31 bits of width times 4 samples of 2 bytes overflow a
    // 32-bit size_t.
    const uint64_t rowBytes64 = h.kind == 4 ? (h.width + 7) / 8 : h.width * h.depth * uint64_t(sampleBits / 8);
    // Plain rows are parsed into 16-bit samples.
    const uint64_t heldBytes = plain ? h.width * (h.kind == 3 ? 3 : 1) * 2 : rowBytes64;
    const std::string refusal = bounds.Refusal(name, h.width, h.height, std::max(rowBytes64, heldBytes));
    if (!refusal.empty()) {
        error = refusal;
        std::fclose(f);
        return nullptr;
    }
    const size_t rowBytes = size_t(rowBytes64);

    int64_t dataOffset = epsf_ftell(f);
    if (dataOffset < 0) return fail(std::string("cannot tell the position: ") + std::strerror(errno));
    const uint8_t *map = nullptr;
    size_t mapSize = 0;
    if (!plain) {
        // A raw raster has a known size; say so now rather than at the row
        // where it ends.
        struct stat st {};
        uint64_t need = uint64_t(rowBytes) * h.height;
        bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
        if (regular && uint64_t(st.st_size) - uint64_t(dataOffset) < need)
            return fail("the file is truncated: " + std::to_string(need) + " bytes of samples are expected, " +
                        std::to_string(uint64_t(st.st_size) - uint64_t(dataOffset)) + " are there");
#if !defined(_WIN32)
        // A regular file is mapped; anything else (a pipe, a failed map) is
        // read through stdio. (A file cut short by another program while it
        // is being read ends the process with SIGBUS, as with any mapping.)
        if (regular && st.st_size > 0 && uint64_t(st.st_size) <= SIZE_MAX) {
            void *m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fileno(f), 0);
            if (m != MAP_FAILED) {
                madvise(m, size_t(st.st_size), MADV_SEQUENTIAL);
                map = static_cast<const uint8_t *>(m);
                mapSize = size_t(st.st_size);
            }
        }
#endif
    }
    std::unique_ptr<PnmSource> source;
    try {
        source = std::make_unique<PnmSource>(f, std::move(ioBuffer), h, dataOffset, std::move(converter), native,
                                             format, rowBytes);
    } catch (const std::bad_alloc &) {
#if !defined(_WIN32)
        if (map) munmap(const_cast<uint8_t *>(map), mapSize);
#endif
        return fail("out of memory");
    }
    if (map) source->Map(map, mapSize);
    source->SetBits(bits);
    return source;
}
