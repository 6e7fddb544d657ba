// `epsf info` and `epsf load`: the host side of fltInfo and fltLoad.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "arguments.h"
#include "batch.h"
#include "dsc.h"
#include "host.h"
#include "identify.h"
#include "image_sink.h"
#include "image_source.h"
#include "interrupt.h"
#include "png_writer.h"
#include "vxkernel.h"
#include "vxresult.h"
#include "processors.h"
#include "words.h"

namespace {

// A format code in words, from vxresult.h; a code outside the table (a
// sibling's that the module passed on) as "image", the code following.
std::string FormatName(int32_t format)
{
    const char *text = vxFormatText(format);
    return text ? text : "image";
}

// The compression text of an ImageInfo, read no further than its capacity
// even when a filter left it unterminated.
std::string CompressionOf(const ImageInfo &info)
{
    return std::string(info.compression, strnlen(info.compression, sizeof info.compression));
}

} // namespace

// A JSON string. Valid UTF-8 passes as it stands; a byte that is not part of
// a valid UTF-8 sequence (file names are bytes) is written as \uDCXX, XX its
// value: a lone low surrogate, which no character's UTF-8 gives, so that a
// name that is not UTF-8 is told apart from every name that is (as Python's
// surrogateescape reads it), and the line is always JSON.
std::string JsonString(const std::string &s)
{
    std::string out = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    char esc[8];
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: std::snprintf(esc, sizeof esc, "\\u%04x", c); out += esc;
            }
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            // Length and validity of a UTF-8 sequence (no overlongs, no
            // surrogates, nothing beyond U+10FFFF).
            size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            bool ok = len && i + len <= n;
            for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
            if (ok && len == 3) ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] > 0x9F);
            if (ok && len == 4) ok = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] > 0x8F);
            if (ok) {
                out.append(s, i, len);
                i += len;
            } else {
                std::snprintf(esc, sizeof esc, "\\u%04x", 0xDC00 | c);
                out += esc;
                ++i;
            }
        }
    }
    return out + "\"";
}

namespace {

// ---- load ------------------------------------------------------------------

struct LoadContext {
    BitmapHolder<LoadContext> holder;
    ImageSink *sink = nullptr;
    RowFormat format;
    bool begun = false;
    int32_t nextRow = 0;
    std::string error;                       // the host's own reason for stopping the load
    ImageBounds bounds{0};                   // what the delivered image may be
    std::string name;                        // the input, as messages name it
    double xResolution = 0, yResolution = 0; // what the output carries

    LoadContext() { holder.owner = this; }
    LoadContext(const LoadContext &) = delete;
    LoadContext &operator=(const LoadContext &) = delete;

    bool Begin(BitmapRecord *bitmap);
};

// A host failure returned from the row callback; fltLoad hands it back.
const int32_t HOST_WRITE_FAILED = RESULT_WRITE_FAILED;

bool LoadContext::Begin(BitmapRecord *bitmap)
{
    format.width = bitmap->width;
    format.height = bitmap->height;
    format.bitsPerPixel = bitmap->bitsPerPixel;
    format.xResolution = xResolution;
    format.yResolution = yResolution;
    const int bpp = format.bitsPerPixel;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) {
        error = "the filter delivered rows of " + std::to_string(bpp) + " bits per pixel";
        return false;
    }
    if (format.width <= 0 || format.height <= 0) {
        error = "the filter delivered an image of " + std::to_string(format.width) + " x " +
                std::to_string(format.height) + " pixels";
        return false;
    }
    // fltInfo's size was checked before the load; a module that delivers
    // another is held to the same bound.
    error = bounds.Refusal(name, uint64_t(format.width), uint64_t(format.height));
    if (!error.empty()) return false;
    TakePalette(format, bitmap->palette);
    if (!sink->Begin(format, error)) return false;
    begun = true;
    return true;
}

int32_t VX_CALL RowCallback(int32_t, BitmapRecord *bitmap, const uint8_t *row, int32_t, int32_t rowIndex,
                            int32_t rowCount, int32_t)
{
    LoadContext *ctx = BitmapHolder<LoadContext>::OwnerOf(bitmap);
    if (Interrupted()) {
        ctx->error = "interrupted";
        return HOST_WRITE_FAILED;
    }
    try {
        if (!ctx->begun && !ctx->Begin(bitmap)) return HOST_WRITE_FAILED;
        // The output is written as the rows come, so they must come in order.
        if (rowIndex != ctx->nextRow || rowCount != 1 || rowIndex >= ctx->format.height) {
            ctx->error = "the filter delivered row " + std::to_string(rowIndex) + " (count " +
                         std::to_string(rowCount) + ") where row " + std::to_string(ctx->nextRow) + " was due";
            return HOST_WRITE_FAILED;
        }
        if (!ctx->sink->WriteRow(row, ctx->error)) return HOST_WRITE_FAILED;
    } catch (const std::bad_alloc &) {
        ctx->error = "out of memory";
        return RESULT_NO_MEMORY;
    }
    ++ctx->nextRow;
    ProgressRows(uint64_t(ctx->nextRow), uint64_t(ctx->format.height));
    return RESULT_OK;
}

// What the writers of the output types are told: JPEG's quality, zlib's
// level for PNG.
struct WriteOptions {
    int quality = 90;
    int pngLevel = kDefaultPngLevel;
    unsigned pngThreads = 0; // 0: the writer's own choice
};

std::unique_ptr<ImageSink> MakeSink(OutputKind kind, const WriteOptions &write = {})
{
    switch (kind) {
    case OutputKind::JPEG:
#if defined(EPSF_HAVE_JPEG)
        return MakeJpegSink(write.quality);
#else
        (void)write;
        return nullptr;
#endif
    case OutputKind::PNG:
#if defined(EPSF_HAVE_PNG)
        return MakePngSink(write.pngLevel, write.pngThreads);
#else
        return nullptr;
#endif
    case OutputKind::TIFF:
#if defined(EPSF_HAVE_TIFF)
        return MakeTiffSink();
#else
        return nullptr;
#endif
    default: return MakePnmSink(kind);
    }
}

// Rows taken and dropped: what info's trial load writes to.
class NullSink final : public ImageSink {
public:
    bool Open(const std::string &, std::string &) override { return true; }
    bool Begin(const RowFormat &, std::string &) override { return true; }
    bool WriteRow(const uint8_t *, std::string &) override { return true; }
    bool Finish(std::string &) override { return true; }
    void Discard() override {}
    bool Restart(std::string &) override { return true; }
};

// ---- which module reads a file ------------------------------------------

// --module: the modules info and load read with.
enum class ModuleChoice { Any, Eps, Raster };

// The modules a command reads with, loaded before its first file.
struct Readers {
    ModuleChoice choice = ModuleChoice::Any;
    const FilterModule *eps = nullptr;    // the EPS filter, but under --module psraster
    const FilterModule *raster = nullptr; // the PostScript raster filter, but under --module eps or when missing
    std::string rasterMissing;            // without --module: why raster is null

    // Both modules, the EPS filter first: what it does not read (or fails
    // on, see FallsThrough) goes to the PostScript raster filter.
    bool Both() const { return choice == ModuleChoice::Any; }
};

void DeclareModuleOption(Arguments &arguments, ModuleChoice &choice)
{
    const std::string takes = "--module takes eps (the EPS filter alone), psraster (the PostScript raster filter "
                              "alone) or any (both, the EPS filter first)";
    arguments.Value("--module", "--module needs a module: eps, psraster or any",
                    [&choice, takes](const std::string &v) {
                        if (v == "any")
                            choice = ModuleChoice::Any;
                        else if (v == ModuleName(ModuleId::Eps))
                            choice = ModuleChoice::Eps;
                        else if (v == ModuleName(ModuleId::Raster))
                            choice = ModuleChoice::Raster;
                        else
                            throw UsageError(takes + ", not " + v);
                    });
}

// Loads what `choice` names. A module that --module names must be there (its
// absence ends the command); without --module a missing PostScript raster
// filter is told only for the files that would need it.
Readers LoadReaders(const ModuleFn &loaded, ModuleChoice choice)
{
    Readers r;
    r.choice = choice;
    if (choice != ModuleChoice::Raster) r.eps = &loaded(ModuleId::Eps);
    if (choice == ModuleChoice::Raster) r.raster = &loaded(ModuleId::Raster);
    if (choice == ModuleChoice::Any) {
        try {
            r.raster = &loaded(ModuleId::Raster);
        } catch (const std::runtime_error &e) {
            r.rasterMissing = e.what();
        }
    }
    return r;
}

// fltInfo of one module on a named file; into *flags, when given, what the
// module tells beside the ImageInfo (FilterModule::Info).
int32_t IdentifyWith(const FilterModule &module, const std::string &path, ImageInfo &info, uint32_t *flags = nullptr)
{
    IdentifyThrough through(module);
    info = ImageInfo{};
    uint32_t told = 0;
    const int32_t result =
        IdentifyByName([&](InfoRequest *request) { return module.Info(request, told); }, path.c_str(), &info);
    if (flags) *flags = told;
    return result;
}

// Why a module's fltInfo did not take a file, in words, with the code; info
// is the record it answered in (the PostScript raster filter names the error
// that stopped a program there).
std::string NotReadWords(const FilterModule &module, int32_t result, const std::string &path, const ImageInfo &info)
{
    if (result == RESULT_PS_ERROR && module.Id() == ModuleId::Raster) return PsErrorWords(info);
    if (result != RESULT_NOT_RECOGNIZED) return ResultWords(result);
    const std::string cause =
        module.Id() == ModuleId::Eps ? NotRecognisedText(path, module.Folder()) : RasterNotRecognisedText(path);
    return cause + " (result 0)";
}

// What the PostScript raster filter adds to the words of the EPS filter's
// failure, when both are used: its own words, or why it is not there.
std::string RasterWords(const Readers &readers, const std::string &words)
{
    if (!readers.raster) return "; " + readers.rasterMissing;
    return std::string("; ") + ModuleWords(ModuleId::Raster) + ": " + words;
}

// Why neither module reads a file: the EPS filter's words `failed`, then the
// raster filter's for its result `rasterResult` (fltInfo's, in the record
// `rasterInfo`). Where the
// raster filter ran the program and found no raster, or the file is a PDF
// file, plain words lead: what epsf does not do and what does it
// (OutOfScopeText).
std::string NeitherReadsWords(const Readers &readers, const std::string &path, const std::string &failed,
                              int32_t rasterResult, const ImageInfo &rasterInfo)
{
    const std::string words =
        failed + RasterWords(readers, NotReadWords(*readers.raster, rasterResult, path, rasterInfo));
    const std::string lead = rasterResult == RESULT_NOT_RECOGNIZED ? OutOfScopeText(path) : std::string();
    return lead.empty() ? words : lead + ". The EPS filter: " + words;
}

// What one module's fltLoad gave.
struct LoadOutcome {
    int32_t result = RESULT_OK;
    std::string hostError; // epsf's own reason to stop the load or to refuse what it delivered
    bool Ok() const { return result == RESULT_OK && hostError.empty(); }
};

// Whether a load that the EPS filter failed leaves the file to the
// PostScript raster filter. Only the failures the file's content gives:
// RESULT_READ_FAILED and RESULT_BAD_FORMAT, which the EPS filter returns when
// what follows the image statement is not the hexadecimal samples it reads
// (samples behind `filter`, binary data, a procedure that decodes them) and
// which a sibling filter returns for a preview it cannot decode. Nothing
// that stopped the load from epsf's side (the output failed, an interrupt,
// rows delivered out of order: hostError says why), nor RESULT_NO_MEMORY (the
// kernel's, or a raster larger than memory, which the other module would
// have to hold too), nor a file the module could not open, nor the WMF
// player's failure or any other code a sibling filter handed back.
bool FallsThrough(const LoadOutcome &o)
{
    if (!o.hostError.empty() || Interrupted()) return false;
    return o.result == RESULT_READ_FAILED || o.result == RESULT_BAD_FORMAT;
}

// Whether the PostScript raster filter, rather than the EPS filter, loads a
// file that both recognised (`eps`, the EPS filter's description, and
// `rasterFlags`, what the raster filter's psrInfo told). The EPS filter
// takes the text behind the image statement as hexadecimal samples. When the
// program passes that text through a filter other than ASCIIHexDecode
// (pnmtops -psfilter -flate, for one), those digits are the encoded bytes:
// with enough of them the EPS filter delivers an image of the wrong samples
// and calls it a success. The raster filter says so
// (PSR_INFO_SAMPLES_ENCODED), and such a file is taken from the EPS filter.
// The EPS filter also delivers the samples in their own order, first row on
// top, where the program turns or mirrors them on the page (an imposition
// prolog around the image statement, a flipped page): the raster filter,
// which delivers the raster as the page shows it, says so
// (PSR_INFO_PAGE_TURNED), and such a file is taken from the EPS filter too.
// Previews of DOS EPS files stay with the EPS filter, which reads them as
// they are.
bool EpsFilterMisreads(const ImageInfo &eps, uint32_t rasterFlags)
{
    return eps.format == FORMAT_PS_IMAGE && (rasterFlags & (PSR_INFO_SAMPLES_ENCODED | PSR_INFO_PAGE_TURNED)) != 0;
}

// `module` loads `in` (called `name` in messages) into `sink`, which is open
// and empty.
// Raster `index` (from 1) of the raster filter's listing of `path`: true and
// its entry in *out, false when the program paints fewer (or is none).
struct ListedOne {
    uint32_t index;
    PsrRaster *out;
    bool found;
};
int32_t VX_CALL TakeListed(void *user, const PsrRaster *raster)
{
    ListedOne *one = static_cast<ListedOne *>(user);
    if (raster->index != one->index) return 0;
    *one->out = *raster;
    one->found = true;
    return 1; // the listing ends here
}
bool ListedRaster(const FilterModule &raster, const std::string &path, uint32_t index, PsrRaster *out)
{
    ListedOne one{index, out, false};
    const int32_t handle = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    if (handle < 0) return false;
    raster.List(handle, TakeListed, &one, nullptr);
    kernClose(handle);
    return one.found;
}

// The place and resolution of what `module` loads from `path` (described by
// `info`), from the raster filter's listing of the first raster: the
// raster that module delivers, and the one the EPS filter reads from a
// PostScript raster when its size agrees; null for a preview, or without
// the raster filter.
const PsrRaster *FirstListed(const Readers &readers, const FilterModule *module, const ImageInfo &info,
                             const std::string &path, PsrRaster &first)
{
    if (!readers.raster || (module != readers.raster && info.format != FORMAT_PS_IMAGE)) return nullptr;
    if (!ListedRaster(*readers.raster, path, 1, &first)) return nullptr;
    const bool same = (int64_t(first.width) == info.width && int64_t(first.height) == info.height) ||
                      (int64_t(first.width) == info.height && int64_t(first.height) == info.width);
    return module == readers.raster || same ? &first : nullptr;
}

// Whether a DOS EPS file (described by the EPS filter as `info`) has a
// PostScript section whose first raster, listed in *section, has more
// pixels than the preview: a page layout or photo program's file, whose
// preview is a thumbnail of it.
bool SectionOutdoesPreview(const Readers &readers, const ImageInfo &info, const std::string &path, PsrRaster *section,
                           bool *painted = nullptr)
{
    if (painted) *painted = false;
    if (!readers.raster || (info.format != FORMAT_EPS_WITH_TIFF && info.format != FORMAT_EPS_WITH_WMF)) return false;
    if (!ListedRaster(*readers.raster, path, 1, section)) return false;
    if (painted) *painted = true;
    const uint64_t preview = uint64_t(std::max(info.width, 0)) * uint64_t(std::max(info.height, 0));
    return uint64_t(section->width) * section->height > preview;
}

// `index` above 0: raster `index` of the PostScript raster filter's listing
// (psrLoad), which asks no identify. `identified`: what the module's fltInfo
// answered for `in` (RESULT_OK), which the identify fltLoad asks then gives.
LoadOutcome LoadThrough(const FilterModule &module, const std::string &in, const std::string &name, ImageSink &sink,
                        uint32_t bufferSize, const ImageBounds &bounds, uint32_t index = 0,
                        const PsrRaster *listed = nullptr, const ImageInfo *identified = nullptr)
{
    IdentifyThrough identify(module, in.c_str(), identified);
    LoadContext ctx;
    if (listed) {
        ctx.xResolution = listed->xResolution;
        ctx.yResolution = listed->yResolution;
    }
    ctx.sink = &sink;
    ctx.bounds = bounds;
    ctx.name = name;
    LoadRequest request{};
    request.fileName = in.c_str();
    request.bitmap = &ctx.holder.bitmap;
    request.rowCallback = RowCallback;
    request.identify = HostIdentify;
    request.readBufferSize = bufferSize;
    LoadOutcome o;
    o.result = index ? module.LoadRaster(&request, index) : module.Load(&request);
    if (ctx.holder.bitmap.palette) kernFreePalette(ctx.holder.bitmap.palette);
    o.hostError = ctx.error;
    if (o.result == RESULT_OK && o.hostError.empty()) {
        if (!ctx.begun)
            o.hostError = name + ": the filter delivered no rows";
        else if (ctx.nextRow != ctx.format.height)
            o.hostError = name + ": the filter delivered " + std::to_string(ctx.nextRow) + " of " +
                          std::to_string(ctx.format.height) + " rows";
    }
    return o;
}

// A failed load in words: epsf's own reason, or the module's result.
std::string FailureWords(const FilterModule &module, const LoadOutcome &o)
{
    return o.hostError.empty() ? LoadResultWords(o.result, module.Folder()) : o.hostError;
}

} // namespace

// The size of the image in bytes, rows padded to 4, from the width, height
// and bits per pixel in 64 bits; false when they describe no image or the
// size is beyond 64 bits.
static bool TrueImageSize(const ImageInfo &info, uint64_t &size)
{
    if (info.width <= 0 || info.height <= 0 || info.bitsPerPixel <= 0) return false;
    uint64_t bits;
    if (__builtin_mul_overflow(uint64_t(info.width), uint64_t(info.bitsPerPixel), &bits)) return false;
    const uint64_t rowBytes = ((bits + 31) >> 3) & ~uint64_t(3);
    return !__builtin_mul_overflow(rowBytes, uint64_t(info.height), &size);
}

// What info says of a recognised file, after its name.
static std::string Description(const ImageInfo &info)
{
    uint64_t size = 0;
    const bool known = TrueImageSize(info, size);
    std::string bytes = known ? std::to_string(size) + " bytes" : "beyond 64 bits";
    if (!known || size != info.imageSize)
        bytes += " (the record's 32-bit image size is " + std::to_string(info.imageSize) + ")";
    return FormatName(info.format) + " (format " + std::to_string(info.format) + "), " + std::to_string(info.width) +
           " x " + std::to_string(info.height) + ", " + std::to_string(info.bitsPerPixel) +
           (info.bitsPerPixel == 1 ? " bit" : " bits") + " per pixel, image size " + bytes + ", compression " +
           CompressionOf(info);
}

namespace {

// What info found of one file.
struct Reading {
    int32_t result = RESULT_NOT_RECOGNIZED;
    ImageInfo info{};
    const FilterModule *module = nullptr; // the module that load will use
    std::string why;                      // result not 1: why no module reads it
    std::string other;                    // a DOS EPS file: the image load does not use, when there is one
};

// The module that load will use for a readable file, as load chooses it.
// Both modules: a file that both recognise is loaded through the EPS filter
// here, its rows dropped, since load passes it on when that fails.
Reading ReadWith(const Readers &readers, const std::string &path, uint32_t bufferSize)
{
    Reading r;
    const FilterModule &first = readers.eps ? *readers.eps : *readers.raster;
    r.result = IdentifyWith(first, path, r.info);
    if (r.result == RESULT_OK) {
        r.module = &first;
        if (!readers.Both() || !readers.raster) return r;
        ImageInfo other{};
        uint32_t flags = 0;
        if (IdentifyWith(*readers.raster, path, other, &flags) != RESULT_OK) return r;
        // A DOS EPS file: its section's raster when it is the larger image.
        PsrRaster section{};
        bool painted = false;
        const std::string preview = std::to_string(r.info.width) + " x " + std::to_string(r.info.height);
        if (SectionOutdoesPreview(readers, r.info, path, &section, &painted)) {
            r.other = "the preview of " + preview + " (--preview loads it)";
            r.module = readers.raster;
            r.info = other;
            return r;
        }
        if (painted)
            r.other = "the PostScript section's raster of " + std::to_string(section.width) + " x " +
                      std::to_string(section.height) + ", no larger than the preview (--image 1 loads it)";
        if (EpsFilterMisreads(r.info, flags)) {
            r.module = readers.raster;
            r.info = other;
            return r;
        }
        NullSink trial;
        const LoadOutcome o = LoadThrough(first, path, path, trial, bufferSize, ImageBounds{0});
        if (!o.Ok() && FallsThrough(o)) {
            r.module = readers.raster;
            r.info = other;
        }
        return r;
    }
    r.why = NotReadWords(first, r.result, path, r.info);
    if (!readers.Both() || r.result != RESULT_NOT_RECOGNIZED) return r;
    if (!readers.raster) {
        r.why += RasterWords(readers, {});
        return r;
    }
    r.result = IdentifyWith(*readers.raster, path, r.info);
    if (r.result == RESULT_OK)
        r.module = readers.raster;
    else
        r.why = NeitherReadsWords(readers, path, r.why, r.result, r.info);
    return r;
}

} // namespace

int InfoCommand(const ModuleFn &loaded, int argc, char **argv)
{
    bool json = false;
    InputOptions input;
    ModuleChoice choice = ModuleChoice::Any;
    std::vector<std::string> files;
    Arguments arguments("info");
    input.Declare(arguments);
    DeclareModuleOption(arguments, choice);
    arguments.Flag("--json", json);
    if (!arguments.Parse(argc, argv, files)) return EXIT_OK;
    const Readers readers = LoadReaders(loaded, choice);
    if (files.empty()) throw UsageError("no FILE given", true);
    if (std::count_if(files.begin(), files.end(), IsStandardStream) > 1)
        throw UsageError("- (standard input) is read once: give it once");
    int status = EXIT_OK;
    for (const std::string &file : files) {
        if (Interrupted()) break;
        InputFile in;
        std::string unreadable;
        if (!in.Open(file, input.spoolLimit, unreadable) && unreadable.empty()) unreadable = "cannot read it";
        if (unreadable.empty()) unreadable = UnreadableReason(in.Path());
        Reading r;
        if (unreadable.empty())
            r = ReadWith(readers, in.Path(), 65536);
        else
            r.result = RESULT_OPEN_FAILED;
        if (Interrupted()) break;
        const ImageInfo &info = r.info;
        const int32_t result = r.result;
        // The words: the description (with the module load will use when
        // there are two), or why not, in the words of vxresult.h and for a
        // result 0 the cause told apart from the file's first bytes.
        std::string words = result == RESULT_OK   ? Description(info)
                            : !unreadable.empty() ? ResultText(RESULT_OPEN_FAILED) + ": " + unreadable + " (result " +
                                                        std::to_string(result) + ")"
                                                  : r.why;
        if (result == RESULT_OK && readers.Both())
            words += std::string("; module ") + ModuleName(r.module->Id()) + " (" + ModuleFile(r.module->Id()) + ")";
        if (result == RESULT_OK && !r.other.empty()) words += "; the file also holds " + r.other;
        if (result != RESULT_OK) {
            status = EXIT_FAILED;
            std::fflush(stdout); // the lines in order where both go to one place
            std::fprintf(stderr, "%s: %s\n", in.Name().c_str(), words.c_str());
        }
        if (json) {
            std::string line = "{\"file\": " + JsonString(file) + ", \"result\": " + std::to_string(result);
            if (readers.Both())
                line += std::string(", \"module\": ") +
                        (result == RESULT_OK ? JsonString(ModuleName(r.module->Id())) : std::string("null"));
            if (result == RESULT_OK) {
                uint64_t size = 0;
                line += ", \"format\": " + std::to_string(info.format) + ", \"width\": " + std::to_string(info.width) +
                        ", \"height\": " + std::to_string(info.height) +
                        ", \"bitsPerPixel\": " + std::to_string(info.bitsPerPixel) +
                        ", \"imageSize\": " + std::to_string(info.imageSize) +
                        ", \"trueImageSize\": " + (TrueImageSize(info, size) ? std::to_string(size) : "null") +
                        ", \"compression\": " + JsonString(CompressionOf(info));
                const DscBoxes boxes = ReadDscBoxes(in.Path());
                PsrRaster first{};
                const PsrRaster *listed = FirstListed(readers, r.module, info, in.Path(), first);
                line += ", \"boundingBox\": " + JsonBox(boxes.haveBox, boxes.box) +
                        ", \"hiResBoundingBox\": " + JsonBox(boxes.haveHiRes, boxes.hiRes) +
                        ", \"place\": " + JsonBox(listed != nullptr, first.place) +
                        ", \"xResolution\": " + (listed ? JsonNumber(first.xResolution) : "null") +
                        ", \"yResolution\": " + (listed ? JsonNumber(first.yResolution) : "null");
                if (readers.Both())
                    line += ", \"alsoHolds\": " + (r.other.empty() ? std::string("null") : JsonString(r.other));
            }
            line += ", \"message\": " + JsonString(words);
            std::printf("%s}\n", line.c_str());
        } else if (result == RESULT_OK) {
            std::printf("%s: %s\n", in.Name().c_str(), words.c_str());
        }
    }
    return status;
}

// One load of IN to OUT, of the given kind; HostError with the message.
static void LoadFile(const Readers &readers, const std::string &inOperand, const std::string &out, OutputKind kind,
                     uint32_t bufferSize, const InputOptions &input, bool preview, const WriteOptions &write)
{
    std::unique_ptr<ImageSink> sink = MakeSink(kind, write);
    if (!sink) throw HostError(out + ": this build of epsf cannot write that type");
    // With both modules a second load may follow a failed first one: the
    // output is held until it is complete, wherever it goes, so that nothing
    // of the first reaches it.
    const bool second = readers.Both() && readers.raster;
    if (second) sink->Hold();
    sink->LimitPermissions(InputPermissions(inOperand));

    // The output is opened with the host's own I/O before the module runs:
    // while a preview is delegated, this thread's kernel open, seek and close
    // lead to the EPS file. An input that comes through a pipe is read once
    // the output is open (under its temporary name, to be renamed only when
    // complete); any other input is identified first, so that one the filter
    // does not take leaves a device or a pipe as output untouched too.
    std::string error;
    const bool piped = InputFile::Spools(inOperand);
    if (piped && !sink->Open(out, error)) throw HostError(error);
    InputFile inFile;
    std::string unreadable;
    if (!inFile.Open(inOperand, input.spoolLimit, unreadable)) throw HostError(inFile.Name() + ": " + unreadable);
    const std::string &in = inFile.Path();
    const std::string &name = inFile.Name();
    unreadable = UnreadableReason(in);
    if (!unreadable.empty()) throw HostError("cannot read " + name + ": " + unreadable);

    // The first module that recognises the file loads it.
    const FilterModule *module = readers.eps ? readers.eps : readers.raster;
    ImageInfo info{};
    std::string failed; // why the EPS filter passed the file on, when it did
    int32_t identified = IdentifyWith(*module, in, info);
    ImageInfo rasterInfo{};
    uint32_t rasterFlags = 0;
    if (identified == RESULT_OK && module == readers.eps && readers.Both() && readers.raster &&
        info.format == FORMAT_PS_IMAGE && IdentifyWith(*readers.raster, in, rasterInfo, &rasterFlags) == RESULT_OK &&
        EpsFilterMisreads(info, rasterFlags)) {
        module = readers.raster;
        info = rasterInfo;
    }
    if (identified != RESULT_OK) {
        failed = NotReadWords(*module, identified, in, info);
        if (!readers.Both() || identified != RESULT_NOT_RECOGNIZED) throw HostError(name + ": " + failed);
        if (!readers.raster) throw HostError(name + ": " + failed + RasterWords(readers, {}));
        module = readers.raster;
        identified = IdentifyWith(*module, in, info);
        if (identified != RESULT_OK)
            throw HostError(name + ": " + NeitherReadsWords(readers, in, failed, identified, info));
    }

    // A DOS EPS file whose PostScript section paints a larger raster than
    // its preview gives that raster, unless --preview asks for the preview.
    PsrRaster section{};
    if (!preview && module == readers.eps && readers.Both() && SectionOutdoesPreview(readers, info, in, &section)) {
        ImageInfo sectionInfo{};
        if (IdentifyWith(*readers.raster, in, sectionInfo) == RESULT_OK) {
            module = readers.raster;
            info = sectionInfo;
        }
    }

    // The size fltInfo gives, before anything is written.
    auto refuseBeyondBounds = [&](const ImageInfo &i) {
        const std::string refusal =
            input.bounds.Refusal(name, uint64_t(std::max(i.width, 0)), uint64_t(std::max(i.height, 0)));
        if (refusal.empty()) return;
        sink->Discard();
        throw HostError(refusal);
    };
    refuseBeyondBounds(info);
    PsrRaster first{};
    // The listing runs the whole program once more: only for an output
    // that records the resolution it finds.
    const bool wantsResolution = sink->CarriesResolution();
    const PsrRaster *listed = wantsResolution ? FirstListed(readers, module, info, in, first) : nullptr;
    if (!piped && !sink->Open(out, error)) throw HostError(error);
    LoadOutcome o = LoadThrough(*module, in, name, *sink, bufferSize, input.bounds, 0, listed, &info);
    if (!o.Ok() && module == readers.eps && readers.Both() && FallsThrough(o)) {
        failed = FailureWords(*module, o);
        if (!readers.raster) {
            sink->Discard();
            throw HostError(name + ": " + failed + RasterWords(readers, {}));
        }
        identified = IdentifyWith(*readers.raster, in, info);
        if (identified != RESULT_OK) {
            sink->Discard();
            throw HostError(name + ": " + NeitherReadsWords(readers, in, failed, identified, info));
        }
        refuseBeyondBounds(info);
        // A clean start: nothing the EPS filter delivered stays.
        if (!sink->Restart(error)) throw HostError(error);
        module = readers.raster;
        if (!listed && wantsResolution && ListedRaster(*readers.raster, in, 1, &first)) listed = &first;
        o = LoadThrough(*module, in, name, *sink, bufferSize, input.bounds, 0, listed, &info);
    }
    if (o.Ok()) {
        if (sink->Finish(error)) return;
        o.hostError = error;
    }
    sink->Discard();
    if (!o.hostError.empty()) throw HostError(o.hostError);
    const std::string words = FailureWords(*module, o);
    throw HostError(name + ": " + (failed.empty() ? words : failed + RasterWords(readers, words)));
}

// Raster `index` of the program in the open input `in` to `out`, through
// the PostScript raster filter's psrLoad; HostError with the message.
static void LoadRasterOf(const FilterModule &raster, const InputFile &in, const std::string &inOperand,
                         const std::string &out, OutputKind kind, uint32_t bufferSize, const InputOptions &input,
                         uint32_t index, const WriteOptions &write)
{
    std::unique_ptr<ImageSink> sink = MakeSink(kind, write);
    if (!sink) throw HostError(out + ": this build of epsf cannot write that type");
    sink->LimitPermissions(InputPermissions(inOperand));
    PsrRaster entry{};
    const bool listed = ListedRaster(raster, in.Path(), index, &entry);
    std::string error;
    if (!sink->Open(out, error)) throw HostError(error);
    LoadOutcome o =
        LoadThrough(raster, in.Path(), in.Name(), *sink, bufferSize, input.bounds, index, listed ? &entry : nullptr);
    if (o.Ok()) {
        if (sink->Finish(error)) return;
        o.hostError = error;
    }
    sink->Discard();
    if (!o.hostError.empty()) throw HostError(o.hostError);
    // psrLoad's RESULT_BAD_FORMAT is also "no such raster": the listing
    // tells them apart.
    if (o.result == RESULT_BAD_FORMAT) {
        const int32_t handle = kernOpen(in.Path().c_str(), KERN_O_BINARY, KERN_PERM_READ);
        int32_t complete = 0;
        const int32_t count = handle < 0 ? -1 : raster.List(handle, nullptr, nullptr, &complete);
        if (handle >= 0) kernClose(handle);
        if (count >= 0 && uint32_t(count) < index)
            throw HostError(in.Name() + ": no raster " + std::to_string(index) + ": its program paints " +
                            std::to_string(count) + (complete ? "" : " before it stops") +
                            (count == 1 ? " raster" : " rasters"));
    }
    throw HostError(in.Name() + ": raster " + std::to_string(index) + ": " + FailureWords(raster, o));
}

// Opens the input of a load by raster number; HostError when it cannot be
// read.
static void OpenRasterInput(InputFile &in, const std::string &operand, const InputOptions &input)
{
    std::string unreadable;
    if (!in.Open(operand, input.spoolLimit, unreadable)) throw HostError(in.Name() + ": " + unreadable);
    unreadable = UnreadableReason(in.Path());
    if (!unreadable.empty()) throw HostError("cannot read " + in.Name() + ": " + unreadable);
}

// The rasters the PostScript raster filter lists in an open input (a
// result below 0 when it lists none), and in `complete` whether its
// program ran to its end.
static int32_t RasterCount(const FilterModule &raster, const InputFile &in, int32_t &complete)
{
    complete = 0;
    const int32_t handle = kernOpen(in.Path().c_str(), KERN_O_BINARY, KERN_PERM_READ);
    if (handle < 0) return RESULT_OPEN_FAILED;
    const int32_t count = raster.List(handle, nullptr, nullptr, &complete);
    kernClose(handle);
    return count;
}

// Raster 0, a DOS EPS file's preview, through the EPS filter, to `out`,
// with the resolution that list gives it; HostError with the message.
static void LoadPreviewOf(const FilterModule &eps, const InputFile &in, const std::string &inOperand,
                          const std::string &out, OutputKind kind, uint32_t bufferSize, const InputOptions &input,
                          const WriteOptions &write)
{
    ImageInfo info{};
    const int32_t identified = IdentifyWith(eps, in.Path(), info);
    const bool preview =
        identified == RESULT_OK && (info.format == FORMAT_EPS_WITH_TIFF || info.format == FORMAT_EPS_WITH_WMF);
    if (!preview && identified != RESULT_OK && IsDosEps(in.Path()))
        throw HostError(in.Name() + ": raster 0, the preview: " + NotReadWords(eps, identified, in.Path(), info));
    if (!preview)
        throw HostError(in.Name() + ": no raster 0: raster 0 is a DOS EPS file's preview, and this is no DOS EPS file "
                                    "(the rasters of its program are numbered from 1)");
    const std::string refusal =
        input.bounds.Refusal(in.Name(), uint64_t(std::max(info.width, 0)), uint64_t(std::max(info.height, 0)));
    if (!refusal.empty()) throw HostError(refusal);
    std::unique_ptr<ImageSink> sink = MakeSink(kind, write);
    if (!sink) throw HostError(out + ": this build of epsf cannot write that type");
    sink->LimitPermissions(InputPermissions(inOperand));
    PsrRaster place{};
    const bool placed = PreviewPlace(ReadDscBoxes(in.Path()), info.width, info.height, place.place, place.xResolution,
                                     place.yResolution);
    std::string error;
    if (!sink->Open(out, error)) throw HostError(error);
    LoadOutcome o =
        LoadThrough(eps, in.Path(), in.Name(), *sink, bufferSize, input.bounds, 0, placed ? &place : nullptr);
    if (o.Ok()) {
        if (sink->Finish(error)) return;
        o.hostError = error;
    }
    sink->Discard();
    if (!o.hostError.empty()) throw HostError(o.hostError);
    throw HostError(in.Name() + ": raster 0, the preview: " + FailureWords(eps, o));
}

int LoadCommand(const ModuleFn &loaded, int argc, char **argv)
{
    uint32_t bufferSize = 65536;
    std::string type;
    std::vector<std::string> files;
    BatchOptions batch;
    InputOptions input;
    ModuleChoice choice = ModuleChoice::Any;
    uint32_t image = 0; // --image N: raster N as list numbers them
    bool all = false;   // --all: every raster
    Arguments arguments("load");
    batch.Declare(arguments);
    bool byNumber = false; // --image N given
    arguments.Value("--image", "--image needs a raster's number", [&](const std::string &value) {
        uint64_t n = 0;
        if (!ParseNumber(value, UINT32_MAX, false, n))
            throw UsageError("--image takes a raster's number as epsf list numbers them (0 a DOS EPS file's "
                             "preview, 1 the program's first raster), not " +
                             value);
        image = uint32_t(n);
        byNumber = true;
    });
    arguments.Flag("--all", all);
    bool preview = false; // --preview: a DOS EPS file's preview, whatever its section paints
    arguments.Flag("--preview", preview);
    input.Declare(arguments);
    input.DeclareBounds(arguments);
    DeclareModuleOption(arguments, choice);
    arguments.Value("--buffer-size", "--buffer-size needs a number", [&](const std::string &value) {
        // The request's field is unsigned, but the filter reads into its
        // buffer with a signed 32-bit count and fails a larger one as "out
        // of memory": such a value is refused here, as a usage error.
        uint64_t n = 0;
        if (!ParseNumber(value, INT32_MAX, false, n))
            throw UsageError("--buffer-size takes a number of bytes from 0 to " + std::to_string(INT32_MAX) + ", not " +
                             value);
        bufferSize = uint32_t(n);
    });
    WriteOptions write;
    arguments.Value("--quality", "--quality needs a number from 1 to 100", [&](const std::string &value) {
        uint64_t n = 0;
        if (!ParseNumber(value, 100, false, n) || n < 1)
            throw UsageError("--quality takes a number from 1 to 100 (JPEG), not " + value);
        write.quality = int(n);
    });
    arguments.Value("--png-level", "--png-level needs a number from 0 to 9", [&](const std::string &value) {
        uint64_t n = 0;
        if (!ParseNumber(value, 9, false, n))
            throw UsageError("--png-level takes zlib's level, 0 (fastest, stored) to 9 (smallest), not " + value);
        write.pngLevel = int(n);
    });
    arguments.Value(
        "--type", "--type needs a file type such as png", [&](const std::string &value) { type = value; }, false);
    if (!arguments.Parse(argc, argv, files)) return EXIT_OK;
    if (!batch.folder.empty() && !type.empty())
        throw UsageError("--type names the type of one OUT; with -o name it with --format");
    if (preview && (byNumber || all || choice == ModuleChoice::Raster))
        throw UsageError("--preview loads a DOS EPS file's preview through the EPS filter: not with --image, "
                         "--all or --module psraster");
    if (byNumber && all) throw UsageError("--image N loads one raster and --all every one: give one of them");
    if (all && batch.folder.empty()) throw UsageError("--all writes DIR/NAME-N.EXT: give -o DIR and --format EXT");
    // Rasters from 1 are the PostScript raster filter's; raster 0, a DOS EPS
    // file's preview, is the EPS filter's.
    if ((byNumber || all) && choice == ModuleChoice::Eps)
        throw UsageError(std::string(byNumber ? "--image" : "--all") +
                         " numbers the rasters of the PostScript raster filter, not --module eps");
    if (byNumber && image == 0 && choice == ModuleChoice::Raster)
        throw UsageError("--image 0 is a DOS EPS file's preview, which the EPS filter reads: not with --module "
                         "psraster");
    const std::vector<Conversion> plan = PlanConversions(batch, files, all ? Outputs::Numbered : Outputs::Plain);
    if (batch.folder.empty() && IsStandardStream(plan[0].out)) {
        // Every type load writes is binary.
        if (type.empty()) throw UsageError("writing to - (standard output) needs --type EXT to name the type");
        if (IsTerminal(1))
            throw UsageError("standard output is a terminal, and the image is binary: redirect it to a file or a pipe");
    }
    OutputKind kind{};
    const std::string &named = batch.folder.empty() ? (type.empty() ? plan[0].out : "." + type) : "." + batch.format;
    if (!OutputKindOf(named, kind)) {
        if (batch.folder.empty())
            throw UsageError(plan[0].out + ": unknown output type; name it .png, .pbm, .pgm, .ppm, .pnm, .pam, "
                                           ".tif, .tiff, .jpg or .jpeg");
        throw UsageError("--format " + batch.format +
                         ": unknown output type; give png, pbm, pgm, ppm, pnm, pam, "
                         "tif, tiff, jpg or jpeg");
    }
    if (!MakeSink(kind)) throw HostError(named + ": this build of epsf cannot write that type");
#if defined(EPSF_HAVE_PNG)
    // A PNG's threads share the processors with the other conversions that
    // run at once (-j): the processors over the conversions, at least one.
    size_t atOnce = batch.folder.empty() ? 1 : batch.jobs ? batch.jobs : AvailableProcessors();
    atOnce = std::max<size_t>(1, std::min(atOnce, plan.size()));
    write.pngThreads = unsigned(std::clamp<size_t>(AvailableProcessors() / atOnce, 1, kMaxPngThreads));
#endif
    if (byNumber && image == 0) {
        const FilterModule &eps = loaded(ModuleId::Eps);
        auto convert = [&](const Conversion &c, uint64_t &written) {
            InputFile in;
            OpenRasterInput(in, c.in, input);
            LoadPreviewOf(eps, in, c.in, c.out, kind, bufferSize, input, write);
            written += WrittenBytes(c.out);
        };
        return RunConversions("load", batch, plan, convert);
    }
    if (byNumber || all) {
        const FilterModule &raster = loaded(ModuleId::Raster);
        // --all: a DOS EPS file's preview too, as raster 0, unless --module
        // psraster leaves the EPS filter out. The modules are loaded here,
        // before any conversion starts; a missing EPS filter fails only the
        // DOS EPS files.
        const FilterModule *eps = nullptr;
        std::string epsMissing;
        if (all && choice != ModuleChoice::Raster) {
            try {
                eps = &loaded(ModuleId::Eps);
            } catch (const std::exception &e) {
                epsMissing = e.what();
            }
        }
        auto convert = [&](const Conversion &c, uint64_t &written) {
            InputFile in;
            OpenRasterInput(in, c.in, input);
            if (byNumber) {
                LoadRasterOf(raster, in, c.in, c.out, kind, bufferSize, input, image, write);
                written += WrittenBytes(c.out);
                return;
            }
            // The listing first: a program that is none, or paints nothing
            // (and has no preview), writes nothing.
            int32_t complete = 0;
            const int32_t count = RasterCount(raster, in, complete);
            const bool dos = choice != ModuleChoice::Raster && IsDosEps(in.Path());
            const std::string stopped =
                in.Name() + ": the program stopped before its end (an error, or a budget of the interpreter): " +
                (count > 0 ? "rasters painted after raster " + std::to_string(count) + " are not written"
                           : std::string("it painted no raster before that"));
            if (count < 0 && !dos) throw HostError(in.Name() + ": " + ResultWords(count));
            if (count == 0 && !dos)
                throw HostError(complete ? in.Name() + ": a PostScript program that paints no raster image" : stopped);
            if (dos) {
                if (!eps) throw HostError(in.Name() + ": raster 0, the preview: " + epsMissing);
                const std::string out = NumberedOutput(c.out, 0);
                LoadPreviewOf(*eps, in, c.in, out, kind, bufferSize, input, write);
                written += WrittenBytes(out);
            }
            if (count < 0) throw HostError(in.Name() + ": its PostScript section: " + ResultWords(count));
            for (uint32_t n = 1; n <= uint32_t(count) && !Interrupted(); ++n) {
                const std::string out = NumberedOutput(c.out, n);
                LoadRasterOf(raster, in, c.in, out, kind, bufferSize, input, n, write);
                written += WrittenBytes(out);
            }
            // What the listing did not reach is not written, and the file
            // is not done.
            if (!complete) throw HostError(stopped);
        };
        return RunConversions("load", batch, plan, convert);
    }
    const Readers readers = LoadReaders(loaded, choice);
    auto convert = [&](const Conversion &c, uint64_t &written) {
        LoadFile(readers, c.in, c.out, kind, bufferSize, input, preview, write);
        written += WrittenBytes(c.out);
    };
    return RunConversions("load", batch, plan, convert);
}
