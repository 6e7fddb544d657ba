// `epsf save IN OUT.eps`: the host side of fltSave. The module drives the
// conversion through startConvert, getConvertedRow and endConvert; each row
// is read from the input file when the module asks for it.
//
// 8-bit gray with no option for the file goes to the EPS filter, whose file
// it has always been; everything else (colour, one bit, 16-bit samples, a
// resolution, a level, a compression) to the PostScript raster filter's
// writer, psrSave, which keeps what the image is.
#include <cctype>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include "arguments.h"
#include "batch.h"
#include "host.h"
#include "image_sink.h"
#include "image_source.h"
#include "interrupt.h"
#include "output_file.h"
#include "vxpsraster.h"
#include "words.h"

namespace {

// Everything one save needs, found from the bitmap record (BitmapHolder).
struct SaveContext {
    BitmapHolder<SaveContext> holder;
    ConvertedImage converted{};
    std::unique_ptr<ImageSource> source;
    std::vector<uint8_t> row;
    int32_t bits = 8;  // the depth the rows are delivered at
    std::string error; // the host's own reason for a failure, if any
    uint64_t rowsRead = 0;

    SaveContext() { holder.owner = this; }
    SaveContext(const SaveContext &) = delete;
    SaveContext &operator=(const SaveContext &) = delete;
    static SaveContext *From(BitmapRecord *bitmap) { return BitmapHolder<SaveContext>::OwnerOf(bitmap); }
};

// A host function's failure code; fltSave hands it back unchanged.
const int32_t HOST_READ_FAILED = RESULT_READ_FAILED;

int32_t VX_CALL StartConvert(BitmapRecord *bitmap, ConvertedImage **convertedImage, int32_t bitsPerPixel, uint32_t *,
                             uint8_t **convertedRow, int32_t, int32_t, int32_t, int32_t *convertContext)
{
    SaveContext *ctx = SaveContext::From(bitmap);
    if (bitsPerPixel != ctx->bits) {
        ctx->error = "the filter asked for " + std::to_string(bitsPerPixel) + " bits per pixel";
        return RESULT_BAD_BITS;
    }
    try {
        const size_t width = size_t(ctx->source->Width());
        ctx->row.assign(ctx->bits == 8 ? width : ctx->source->Native().RowBytes(width), 0);
    } catch (const std::bad_alloc &) {
        ctx->error = "out of memory for a row of the image";
        return RESULT_NO_MEMORY;
    }
    ctx->converted.width = ctx->source->Width();
    ctx->converted.height = ctx->source->Height();
    *convertedImage = &ctx->converted;
    *convertedRow = ctx->row.data();
    *convertContext = 0; // unused: the context is reached through the bitmap
    return RESULT_OK;
}

int32_t VX_CALL GetConvertedRow(BitmapRecord *bitmap, ConvertedImage *convertedImage, uint8_t *convertedRow,
                                int32_t rowIndex, int32_t rowCount, uint32_t, int32_t, int32_t, int32_t)
{
    SaveContext *ctx = SaveContext::From(bitmap);
    if (Interrupted()) {
        ctx->error = "interrupted";
        return HOST_READ_FAILED;
    }
    if (convertedImage != &ctx->converted || convertedRow != ctx->row.data() || rowCount != 1 || !ctx->source) {
        ctx->error = "the filter asked for a row in a way the host did not set up";
        return HOST_READ_FAILED;
    }
    try {
        ctx->source->ReadGrayRow(rowIndex, convertedRow);
        ProgressRows(++ctx->rowsRead, uint64_t(ctx->converted.height));
    } catch (const std::bad_alloc &) {
        ctx->error = "out of memory";
        return RESULT_NO_MEMORY;
    } catch (const std::exception &e) {
        ctx->error = e.what();
        return HOST_READ_FAILED;
    }
    return RESULT_OK;
}

int32_t VX_CALL EndConvert(BitmapRecord *bitmap, ConvertedImage **convertedImage, uint32_t *, uint8_t **convertedRow,
                           int32_t *)
{
    SaveContext *ctx = SaveContext::From(bitmap);
    if (convertedImage) *convertedImage = nullptr;
    if (convertedRow) *convertedRow = nullptr;
    ctx->source.reset();
    std::vector<uint8_t>().swap(ctx->row);
    return RESULT_OK;
}

} // namespace

namespace {

// What save writes: the options of the file.
struct SaveOptions {
    bool gray = false;    // --gray: 8-bit gray whatever the input
    bool forFile = false; // any of the options below was given
    double dpi = 0;       // --dpi; 0: the input's, else 1.25 points a pixel
    int32_t level = 0;    // --level; 0: the lowest the compression needs
    int32_t compression = PSR_COMPRESS_NONE;
    int32_t quality = 0; // --quality (DCT)

    void Declare(Arguments &arguments);
    void Check() const;
};

void SaveOptions::Declare(Arguments &arguments)
{
    arguments.Flag("--gray", gray);
    arguments.Value("--dpi", "--dpi needs a resolution in pixels an inch", [this](const std::string &value) {
        char *end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        if (value.empty() || *end || !(v >= 1 && v <= 1e6))
            throw UsageError("--dpi takes pixels an inch, a number from 1 to 1000000, not " + value);
        dpi = v;
        forFile = true;
    });
    arguments.Value("--level", "--level needs 1, 2 or 3", [this](const std::string &value) {
        if (value != "1" && value != "2" && value != "3")
            throw UsageError("--level takes the PostScript language level 1, 2 or 3, not " + value);
        level = value[0] - '0';
        forFile = true;
    });
    arguments.Value("--compress", "--compress needs none, rle, flate or dct", [this](const std::string &value) {
        static const struct {
            const char *name;
            int32_t code;
        } kinds[] = {{"none", PSR_COMPRESS_NONE},
                     {"rle", PSR_COMPRESS_RLE},
                     {"flate", PSR_COMPRESS_FLATE},
                     {"dct", PSR_COMPRESS_DCT}};
        for (const auto &k : kinds)
            if (value == k.name) {
                compression = k.code;
                forFile = true;
                return;
            }
        throw UsageError("--compress takes none, rle, flate or dct, not " + value);
    });
    arguments.Value("--quality", "--quality needs a number from 1 to 100", [this](const std::string &value) {
        uint64_t n = 0;
        if (!ParseNumber(value, 100, false, n) || n < 1)
            throw UsageError("--quality takes a number from 1 to 100 (DCT), not " + value);
        quality = int32_t(n);
        forFile = true;
    });
}

void SaveOptions::Check() const
{
    static const char *const names[] = {"none", "rle", "flate", "dct"};
    const int32_t needs = compression == PSR_COMPRESS_NONE ? 1 : compression == PSR_COMPRESS_FLATE ? 3 : 2;
    if (level && level < needs)
        throw UsageError(std::string("--compress ") + names[compression] + " needs --level " + std::to_string(needs) +
                         (needs == 2 ? " or 3" : "") + ", not " + std::to_string(level));
    if (quality && compression != PSR_COMPRESS_DCT) throw UsageError("--quality is for --compress dct");
}

} // namespace

static void SaveFile(const FilterModule &eps, const std::function<const FilterModule &()> &raster,
                     const std::string &inOperand, const std::string &out, const InputOptions &input,
                     const SaveOptions &options)
{
    // The host creates the output (under its temporary name) before the
    // module opens it again by that name; for an input that comes through a
    // pipe, before the input is read.
    OutputFile output;
    output.LimitPermissions(InputPermissions(inOperand));
    std::string error;
    const bool piped = InputFile::Spools(inOperand);
    if (piped && !output.Create(out, error)) throw HostError(error);
    SaveContext ctx;
    InputFile inFile;
    if (!inFile.Open(inOperand, input.spoolLimit, error)) throw HostError(inFile.Name() + ": " + error);
    const std::string &in = inFile.Name();
    ctx.source = OpenImageSource(inFile.Path(), in, input.bounds);
    const NativeFormat native = ctx.source->Native();
    const bool gray8 = options.gray || (native.components == 1 && native.sampleBits == 8);
    const bool throughEps = gray8 && !options.forFile;
    if (!options.gray) ctx.bits = native.Bits();
    if (!throughEps && !options.gray) ctx.source->UseNative();
    if (options.compression == PSR_COMPRESS_DCT && ctx.bits == 1)
        throw HostError(in + ": a 1-bit image is not DCT-compressed; give --compress rle or flate");
    ctx.holder.bitmap.width = ctx.source->Width();
    ctx.holder.bitmap.height = ctx.source->Height();
    ctx.holder.bitmap.bitsPerPixel = ctx.source->Bits();
    ctx.holder.bitmap.rowOrder = 0; // top row first

    if (!piped && !output.Create(out, error)) throw HostError(error);

    SaveRequest request{};
    request.fileName = output.WritePath().c_str();
    request.bitmap = &ctx.holder.bitmap;
    request.bitsPerPixel = ctx.bits;
    request.startConvert = StartConvert;
    request.getConvertedRow = GetConvertedRow;
    request.endConvert = EndConvert;
    int32_t result;
    if (throughEps) {
        result = eps.Save(&request);
    } else {
        PsrSaveOptions o{};
        o.level = options.level;
        o.compression = options.compression;
        o.quality = options.quality;
        const double dpi = options.dpi;
        o.xDpi = dpi ? dpi : native.xDpi;
        o.yDpi = dpi ? dpi : native.yDpi;
        if (!o.xDpi || !o.yDpi) o.xDpi = o.yDpi = 0;
        const std::string creator = "epsf " EPSF_VERSION;
        o.creator = creator.c_str();
        result = raster().SaveWith(&request, &o);
    }

    if (result == RESULT_OK && ctx.error.empty()) {
        if (output.Commit(error)) return;
        throw HostError(error);
    }
    output.Discard();
    std::string why = ctx.error.empty() ? ResultWords(result) : ctx.error + " (result " + std::to_string(result) + ")";
    throw HostError(in + " to " + output.Path() + ": " + why);
}

int SaveCommand(const ModuleFn &loaded, int argc, char **argv)
{
    std::vector<std::string> files;
    BatchOptions batch;
    InputOptions input;
    std::string type;
    SaveOptions options;
    Arguments arguments("save");
    batch.Declare(arguments);
    input.Declare(arguments);
    input.DeclareBounds(arguments);
    arguments.Value(
        "--type", "--type needs a file type: eps", [&](const std::string &value) { type = value; }, false);
    options.Declare(arguments);
    if (!arguments.Parse(argc, argv, files)) return EXIT_OK;
    options.Check();
    std::string typeLower;
    for (char c : type) typeLower += char(std::tolower(static_cast<unsigned char>(c)));
    if (!type.empty() && typeLower != "eps")
        throw UsageError("--type " + type + ": save writes EPS files only (--type eps)");
    if (!batch.folder.empty() && !type.empty())
        throw UsageError("--type names the type of one OUT; with -o name it with --format");
    if (!batch.folder.empty()) {
        if (batch.format.empty()) batch.format = "eps";
        std::string lower;
        for (char c : batch.format) lower += char(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "eps")
            throw UsageError("--format " + batch.format + ": save writes EPS files only (--format eps)");
    }
    const std::vector<Conversion> plan = PlanConversions(batch, files);
    // An OUT named as an image type that load writes (out.png) is a slip
    // more often than a wish: refused unless --type eps says so. Any other
    // name (.eps, .ps, .epsi, none) is taken as it stands.
    OutputKind kind{};
    if (batch.folder.empty() && type.empty() && OutputKindOf(plan[0].out, kind))
        throw UsageError(plan[0].out + ": that extension names an image type, and save writes EPS: name it .eps, "
                                       "or give --type eps to write EPS under that name");
    const FilterModule &eps = loaded(ModuleId::Eps);
    // The raster filter is loaded when a file needs it, once, whichever
    // thread of a batch asks first.
    std::mutex loading;
    const std::function<const FilterModule &()> raster = [&]() -> const FilterModule & {
        std::lock_guard<std::mutex> lock(loading);
        return loaded(ModuleId::Raster);
    };
    auto convert = [&](const Conversion &c, uint64_t &written) {
        SaveFile(eps, raster, c.in, c.out, input, options);
        written += WrittenBytes(c.out);
    };
    return RunConversions("save", batch, plan, convert);
}
