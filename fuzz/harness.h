// What the fuzz targets share: a host that hands the module a file made of
// the input, identifies it as a host would, records every row it is given,
// and checks what a call must leave behind: no handle, palette or block of
// its own, a result from the set the entry may return, and, for a load that
// reports success, exactly the rows the file was identified with.
//
// Every target is a libFuzzer target when built with clang and
// -fsanitize=fuzzer (the fuzz preset); otherwise fuzz_main.cpp replays a
// corpus through it as a test.
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "vxfaults.h"
#include "vxfilter.h"
#include "vxkernel.h"

#include "host/identify.h"

namespace fuzz {

// The largest block the kernel hands out while fuzzing. A hostile width or
// count then ends as a failed allocation, which the module must handle,
// instead of at libFuzzer's memory limit.
constexpr uint32_t kAllocLimit = uint32_t(64) << 20;

inline void Fail(const char *what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char *what)
{
    if (!ok) Fail(what);
}

// The file the input is written to, one per process, and rewritten for each
// execution. Where the system has them it is an in-memory file (memfd) that
// the kernel opens by its name under /proc/self/fd, like any other file, so
// that no execution writes to a file system: its bytes are replaced in place
// and its size cut to the input's. Elsewhere it is a temporary file, removed
// at exit.
struct InputFile {
    int fd = -1; // the in-memory file, or -1 for a temporary file
    std::string path;
};

inline InputFile MakeInputFile()
{
    InputFile f;
#ifdef __linux__
    f.fd = memfd_create("epsf-fuzz-input", MFD_CLOEXEC);
    if (f.fd >= 0) {
        f.path = "/proc/self/fd/" + std::to_string(f.fd);
        // Without /proc the name opens nothing: fall back to a file.
        int probe = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe >= 0) {
            close(probe);
            return f;
        }
        close(f.fd);
        f.fd = -1;
    }
#endif
    const char *dir = std::getenv("TMPDIR");
    f.path = std::string(dir && *dir ? dir : "/tmp") + "/epsf-fuzz-" + std::to_string(getpid()) + ".eps";
    return f;
}

inline const InputFile &Input()
{
    static const InputFile input = [] {
        InputFile f = MakeInputFile();
        if (f.fd < 0) std::atexit([] { std::remove(Input().path.c_str()); });
        kernFaultAllocLimit(kAllocLimit);
        return f;
    }();
    return input;
}

inline const std::string &InputPath() { return Input().path; }

inline bool WriteInput(const uint8_t *a, size_t na, const uint8_t *b = nullptr, size_t nb = 0,
                       const uint8_t *c = nullptr, size_t nc = 0)
{
    const InputFile &input = Input();
    if (input.fd >= 0) {
        const struct {
            const uint8_t *bytes;
            size_t size;
        } parts[] = {{a, na}, {b, nb}, {c, nc}};
        off_t at = 0;
        for (const auto &part : parts) {
            for (size_t done = 0; done < part.size;) {
                ssize_t n = pwrite(input.fd, part.bytes + done, part.size - done, at);
                if (n <= 0) return false;
                done += size_t(n);
                at += n;
            }
        }
        return ftruncate(input.fd, at) == 0;
    }
    FILE *f = std::fopen(input.path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(a, 1, na, f) == na && (!nb || std::fwrite(b, 1, nb, f) == nb) &&
              (!nc || std::fwrite(c, 1, nc, f) == nc);
    return std::fclose(f) == 0 && ok;
}

// The image size rule every filter fills ImageInfo.imageSize by: rows padded
// to 4 bytes, times the height, modulo 2^32.
inline uint32_t ImageSizeOf(const ImageInfo &info)
{
    return ((uint32_t(info.width) * uint32_t(info.bitsPerPixel) + 31u) >> 3 & ~3u) * uint32_t(info.height);
}

// What a recognised file must have in its ImageInfo.
inline void CheckInfo(const ImageInfo &info)
{
    Check(info.format == FORMAT_PS_IMAGE || info.format == FORMAT_EPS_WITH_TIFF || info.format == FORMAT_EPS_WITH_WMF,
          "fltInfo recognised a file with an unknown format code");
    Check(std::memchr(info.compression, 0, sizeof info.compression) != nullptr,
          "the compression name is not terminated inside the record");
    Check(info.imageSize == ImageSizeOf(info), "imageSize does not follow from width, height and depth");
    if (info.format != FORMAT_PS_IMAGE)
        Check(info.width > 0 && info.height > 0, "a preview was recognised with no pixels");
}

inline void CheckInfoResult(int32_t result)
{
    Check(result == RESULT_OK || result == RESULT_NOT_RECOGNIZED || result == RESULT_NO_MEMORY,
          "fltInfo gave a result outside its set");
}

// The host's identify function of a LoadRequest.
inline int32_t VX_CALL Identify(const char *name, ImageInfo *info, int32_t, int32_t)
{
    return IdentifyByName(fltInfo, name, info);
}

// The open, seek and close functions in force on this thread, looked at by
// putting others in force and at once back what they replaced.
struct Hooks {
    KernOpenHook open = nullptr;
    KernSeekHook seek = nullptr;
    KernCloseHook close = nullptr;
    static Hooks InForce()
    {
        Hooks h;
        kernExchangeIoHooks(&h.open, nullptr, nullptr, &h.seek, &h.close, 0);
        Hooks back = h;
        kernExchangeIoHooks(&back.open, nullptr, nullptr, &back.seek, &back.close, 0);
        return h;
    }
    bool operator==(const Hooks &) const = default;
};

// The kernel's live counts and hooks before a call, and the check after it.
// A thread's redirect record may be made by its first delegation and then
// lives until the thread ends: one block, once per process.
class LiveCounts {
public:
    LiveCounts()
        : blocks_(kernLiveBlocks()), handles_(kernOpenHandles()), palettes_(kernLivePalettes()),
          hooks_(Hooks::InForce())
    {}
    void CheckNothingLeft() const
    {
        static bool recordMade = false;
        Check(Hooks::InForce() == hooks_, "the kernel's file functions were not restored");
        Check(kernOpenHandles() == handles_, "a handle was left open");
        Check(kernLivePalettes() == palettes_, "a palette was left over");
        int32_t more = kernLiveBlocks() - blocks_;
        if (more == 1 && !recordMade) {
            recordMade = true;
            return;
        }
        Check(more == 0, "memory was left allocated");
    }

private:
    int32_t blocks_, handles_, palettes_;
    Hooks hooks_;
};

// What the host of a load supplies, and how its row callback answers.
struct LoadSetup {
    uint32_t readBufferSize = 4096;
    BitmapRecord bitmap{};  // as the host fills it before the call
    int32_t refuseRow = -1; // the row the callback refuses, or -1
    int32_t refusal = 0;    // the callback's answer then (never 1)
    int32_t faultKind = 0;  // a kernel fault armed for the call, or 0
    int32_t faultCall = 1;
};

// The rows a load delivered, as the row callback saw them.
struct RowLog {
    const BitmapRecord *bitmap = nullptr;
    int64_t rowBytes = -1; // bytes of each row to read, or -1 for unknown
    int32_t refuseRow = -1, refusal = 0;
    int32_t rows = 0;
    bool lastSeen = false;
    uint64_t digest = 14695981039346656037u; // FNV-1a over every row's bytes
};

inline RowLog gRows;

inline int32_t VX_CALL KeepRow(int32_t userData, BitmapRecord *bitmap, const uint8_t *row, int32_t flags, int32_t index,
                               int32_t count, int32_t arg)
{
    RowLog &log = gRows;
    Check(userData == 0x5EED && arg == 0x0A76, "the row callback got another request's values");
    Check(bitmap == log.bitmap, "the row callback got another bitmap");
    Check(row != nullptr && count == 1, "a row call without one row");
    Check(!log.lastSeen, "a row after the last one");
    Check(index == log.rows, "rows out of order");
    Check((flags & ROW_FLAGS_ALWAYS) == ROW_FLAGS_ALWAYS && !(flags & ~0xF), "row flags outside their set");
    Check(((flags & ROW_FLAG_FIRST) != 0) == (index == 0), "the first-row flag on another row");
    log.lastSeen = (flags & ROW_FLAG_LAST) != 0;
    // Every byte of the row must be readable: a row buffer too small for the
    // row shows here under AddressSanitizer.
    uint64_t digest = log.digest;
    for (int64_t i = 0; i < log.rowBytes; ++i) digest = (digest ^ row[i]) * 1099511628211u;
    log.digest = digest;
    ++log.rows;
    if (index == log.refuseRow) return log.refusal;
    return 1;
}

inline bool LoadResultInSet(int32_t result, const LoadSetup &setup)
{
    switch (result) {
    case RESULT_OK:
    case RESULT_NO_MEMORY:
    case RESULT_READ_FAILED:
    case RESULT_BAD_FORMAT:
    case RESULT_OPEN_FAILED:
    case RESULT_WMF_NOT_PLAYED: return true; // the WMF filter's player failed
    default: return setup.refuseRow >= 0 && result == setup.refusal;
    }
}

// One load of the file at InputPath() with the given host set-up, checked
// against what identify made of the file (info); the rows as the callback
// saw them stay in gRows.
inline int32_t LoadAndCheck(const LoadSetup &setup, const ImageInfo &info)
{
    BitmapRecord bitmap = setup.bitmap;
    const bool prepared = bitmap.flags & BITMAP_FLAG_PREPARED;
    const bool faulted = setup.faultKind != 0;
    gRows = RowLog{};
    gRows.bitmap = &bitmap;
    gRows.refuseRow = setup.refuseRow;
    gRows.refusal = setup.refusal;
    // A fault may make the load see another file than identify did: then
    // its rows are checked against nothing but each other.
    if (!faulted) {
        int64_t w = info.width > 0 ? info.width : 0;
        gRows.rowBytes = (w * info.bitsPerPixel + 7) / 8;
    }
    LoadRequest request{};
    request.fileName = InputPath().c_str();
    request.bitmap = &bitmap;
    request.rowCallback = KeepRow;
    request.rowCallbackArg = 0x0A76;
    request.identify = Identify;
    request.readBufferSize = setup.readBufferSize;
    request.userData = 0x5EED;
    if (faulted) kernFaultArm(setup.faultKind, setup.faultCall);
    int32_t result = fltLoad(&request);
    if (faulted) kernFaultReset();

    Check(LoadResultInSet(result, setup), "fltLoad gave a result outside its set");
    if (result == RESULT_OK) {
        Check(gRows.rows == 0 || gRows.lastSeen, "a load succeeded without its last row");
        if (!faulted) {
            Check(gRows.rows == (info.height > 0 ? info.height : 0),
                  "a load succeeded with another number of rows than identified");
            if (!prepared)
                Check(bitmap.width == info.width && bitmap.height == info.height &&
                          bitmap.bitsPerPixel == info.bitsPerPixel,
                      "the bitmap was prepared with another size than identified");
        }
    }
    if (prepared)
        Check(bitmap.width == setup.bitmap.width && bitmap.height == setup.bitmap.height,
              "a bitmap the host prepared was changed");
    if (bitmap.palette != setup.bitmap.palette && bitmap.palette != 0) {
        uint8_t entries[256 * 4];
        int32_t n = kernPaletteEntries(bitmap.palette, entries, 256);
        Check(n >= 0 && n == bitmap.colorCount, "the palette does not have the record's colour count");
        kernFreePalette(bitmap.palette);
    }
    return result;
}

// Identifies the file at InputPath() and, when it is recognised, loads it
// with the given host set-up; checks the results, the rows and what is left.
// A PostScript raster is loaded a second time through a 1-byte read buffer,
// where every byte takes the decoder's slowest path: its result and rows
// must be the same whatever the buffer's size.
inline void IdentifyAndLoad(const LoadSetup &setup)
{
    LiveCounts before;
    ImageInfo info;
    std::memset(&info, 0xA5, sizeof info); // a host's record holds anything
    int32_t identified = IdentifyByName(fltInfo, InputPath().c_str(), &info);
    CheckInfoResult(identified);
    before.CheckNothingLeft();
    if (identified != RESULT_OK) return;
    CheckInfo(info);

    int32_t result = LoadAndCheck(setup, info);
    before.CheckNothingLeft();
    if (info.format != FORMAT_PS_IMAGE || setup.faultKind != 0 || setup.readBufferSize == 1) return;
    const int32_t rows = gRows.rows;
    const uint64_t digest = gRows.digest;
    LoadSetup bytewise = setup;
    bytewise.readBufferSize = 1;
    Check(LoadAndCheck(bytewise, info) == result && gRows.rows == rows && gRows.digest == digest,
          "the rows depend on the read buffer's size");
    before.CheckNothingLeft();
}

inline uint32_t Le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace fuzz

#endif
