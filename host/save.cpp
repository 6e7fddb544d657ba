// `epsf save IN OUT.eps`: the host side of fltSave. The module drives the
// conversion through startConvert, getConvertedRow and endConvert; each row
// is read from the input file when the module asks for it.
#include <cctype>
#include <cstddef>
#include <cstring>
#include <new>

#include "arguments.h"
#include "batch.h"
#include "host.h"
#include "image_sink.h"
#include "image_source.h"
#include "interrupt.h"
#include "output_file.h"
#include "words.h"

namespace {

// Everything one save needs, found from the bitmap record (BitmapHolder).
struct SaveContext {
    BitmapHolder<SaveContext> holder;
    ConvertedImage converted{};
    std::unique_ptr<ImageSource> source;
    std::vector<uint8_t> row;
    std::string error; // the host's own reason for a failure, if any
    uint64_t rowsRead = 0;

    SaveContext() { holder.owner = this; }
    SaveContext(const SaveContext &) = delete;
    SaveContext &operator=(const SaveContext &) = delete;
    static SaveContext *From(BitmapRecord *bitmap) { return BitmapHolder<SaveContext>::OwnerOf(bitmap); }
};

// A host function's failure code; fltSave hands it back unchanged.
const int32_t HOST_READ_FAILED = RESULT_READ_FAILED;

int32_t VX_CALL StartConvert(BitmapRecord *bitmap, ConvertedImage **convertedImage,
                             int32_t bitsPerPixel, uint32_t *, uint8_t **convertedRow, int32_t,
                             int32_t, int32_t, int32_t *convertContext)
{
    SaveContext *ctx = SaveContext::From(bitmap);
    if (bitsPerPixel != 8) {
        ctx->error = "the filter asked for " + std::to_string(bitsPerPixel) + " bits per pixel";
        return RESULT_BAD_BITS;
    }
    try {
        ctx->row.assign(size_t(ctx->source->Width()), 0);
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

int32_t VX_CALL GetConvertedRow(BitmapRecord *bitmap, ConvertedImage *convertedImage,
                                uint8_t *convertedRow, int32_t rowIndex, int32_t rowCount,
                                uint32_t, int32_t, int32_t, int32_t)
{
    SaveContext *ctx = SaveContext::From(bitmap);
    if (Interrupted()) {
        ctx->error = "interrupted";
        return HOST_READ_FAILED;
    }
    if (convertedImage != &ctx->converted || convertedRow != ctx->row.data() || rowCount != 1 ||
        !ctx->source) {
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

int32_t VX_CALL EndConvert(BitmapRecord *bitmap, ConvertedImage **convertedImage, uint32_t *,
                           uint8_t **convertedRow, int32_t *)
{
    SaveContext *ctx = SaveContext::From(bitmap);
    if (convertedImage) *convertedImage = nullptr;
    if (convertedRow) *convertedRow = nullptr;
    ctx->source.reset();
    std::vector<uint8_t>().swap(ctx->row);
    return RESULT_OK;
}

} // namespace

static void SaveFile(const FilterModule &module, const std::string &inOperand, const std::string &out,
                     const InputOptions &input)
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
    ctx.holder.bitmap.width = ctx.source->Width();
    ctx.holder.bitmap.height = ctx.source->Height();
    ctx.holder.bitmap.bitsPerPixel = ctx.source->Bits();
    ctx.holder.bitmap.rowOrder = 0; // top row first

    if (!piped && !output.Create(out, error)) throw HostError(error);

    SaveRequest request{};
    request.fileName = output.WritePath().c_str();
    request.bitmap = &ctx.holder.bitmap;
    request.bitsPerPixel = 8;
    request.startConvert = StartConvert;
    request.getConvertedRow = GetConvertedRow;
    request.endConvert = EndConvert;
    int32_t result = module.Save(&request);

    if (result == RESULT_OK && ctx.error.empty()) {
        if (output.Commit(error)) return;
        throw HostError(error);
    }
    output.Discard();
    std::string why = ctx.error.empty() ? ResultWords(result)
                                        : ctx.error + " (result " + std::to_string(result) + ")";
    throw HostError(in + " to " + output.Path() + ": " + why);
}

int SaveCommand(const ModuleFn &loaded, int argc, char **argv)
{
    std::vector<std::string> files;
    BatchOptions batch;
    InputOptions input;
    std::string type;
    Arguments arguments("save");
    batch.Declare(arguments);
    input.Declare(arguments);
    input.DeclareBounds(arguments);
    arguments.Value(
        "--type", "--type needs a file type: eps", [&](const std::string &value) { type = value; }, false);
    if (!arguments.Parse(argc, argv, files)) return EXIT_OK;
    std::string typeLower;
    for (char c : type) typeLower += char(std::tolower(static_cast<unsigned char>(c)));
    if (!type.empty() && typeLower != "eps") throw UsageError("--type " + type + ": save writes EPS files only (--type eps)");
    if (!batch.folder.empty() && !type.empty())
        throw UsageError("--type names the type of one OUT; with -o name it with --format");
    if (!batch.folder.empty()) {
        if (batch.format.empty()) batch.format = "eps";
        std::string lower;
        for (char c : batch.format) lower += char(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "eps") throw UsageError("--format " + batch.format + ": save writes EPS files only (--format eps)");
    }
    const std::vector<Conversion> plan = PlanConversions(batch, files);
    // An OUT named as an image type that load writes (out.png) is a slip
    // more often than a wish: refused unless --type eps says so. Any other
    // name (.eps, .ps, .epsi, none) is taken as it stands.
    OutputKind kind{};
    if (batch.folder.empty() && type.empty() && OutputKindOf(plan[0].out, kind))
        throw UsageError(plan[0].out + ": that extension names an image type, and save writes EPS: name it .eps, "
                                       "or give --type eps to write EPS under that name");
    const FilterModule &module = loaded(ModuleId::Eps);
    auto convert = [&](const Conversion &c) { SaveFile(module, c.in, c.out, input); };
    return RunConversions("save", batch, plan, convert);
}
