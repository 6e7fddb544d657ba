// `epsf save IN OUT.eps`: the host side of fltSave. The module drives the
// conversion through startConvert, getConvertedRow and endConvert; each row
// is read from the input file when the module asks for it.
#include <cstddef>
#include <cstring>
#include <new>

#include "host.h"
#include "image_source.h"

namespace {

// Everything one save needs, found from the bitmap record (BitmapHolder).
struct SaveContext {
    BitmapHolder<SaveContext> holder;
    ConvertedImage converted{};
    std::unique_ptr<ImageSource> source;
    std::vector<uint8_t> row;
    std::string error; // the host's own reason for a failure, if any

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
    if (convertedImage != &ctx->converted || convertedRow != ctx->row.data() || rowCount != 1 ||
        !ctx->source) {
        ctx->error = "the filter asked for a row in a way the host did not set up";
        return HOST_READ_FAILED;
    }
    try {
        if (!ctx->source->ReadGrayRow(rowIndex, convertedRow, ctx->error)) return HOST_READ_FAILED;
    } catch (const std::bad_alloc &) {
        ctx->error = "out of memory";
        return RESULT_NO_MEMORY;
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

void SaveHelp(FILE *out)
{
    std::fputs("usage: epsf save IN OUT.eps\n"
               "\n"
               "Writes the image IN as an EPS file OUT: 8-bit gray samples in hexadecimal\n"
               "PostScript text. IN is PNG, PNM (PBM, PGM, PPM in plain or raw form, or\n"
               "PAM) or TIFF, told apart by the file's first bytes, not its name. TIFF is\n"
               "read through the TIFF filter VFTIF11N.DLL beside the EPS filter module,\n"
               "which narrows 16-bit samples to their high byte. Samples up to\n"
               "16 bits (maxval up to 65535) are scaled to 8 bits; colour becomes gray by\n"
               "the ITU-R BT.601 luma 0.299 R + 0.587 G + 0.114 B, rounded. An alpha\n"
               "channel is ignored: the colour samples are used as they stand. Interlaced\n"
               "PNG files are decoded whole in memory, up to 256 MiB of samples.\n"
               "\n"
               "OUT is written under a temporary name beside it (.OUT.epsf-*.tmp) and renamed\n"
               "to OUT when complete, so a failure leaves no partial file and an older OUT\n"
               "whole; a device, a pipe or a symbolic link is written in place. On failure\n"
               "the exit status is 1.\n",
               out);
}

int SaveCommand(int argc, char **argv)
{
    std::vector<std::string> files;
    int status;
    if (!ParseArguments("save", SaveHelp, argc, argv, files, status)) return status;
    if (files.size() != 2) {
        std::fprintf(stderr, "epsf save: expected IN and OUT, got %zu file names\n", files.size());
        SaveHelp(stderr);
        return EXIT_USAGE;
    }
    const std::string &in = files[0], &out = files[1];

    SaveContext ctx;
    std::string error;
    ctx.source = OpenImageSource(in, error);
    if (!ctx.source) {
        std::fprintf(stderr, "epsf save: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    ctx.holder.bitmap.width = ctx.source->Width();
    ctx.holder.bitmap.height = ctx.source->Height();
    ctx.holder.bitmap.bitsPerPixel = ctx.source->Bits();
    ctx.holder.bitmap.rowOrder = 0; // top row first

    // The host creates the output (under its temporary name) before the
    // module opens it again by that name.
    OutputFile output;
    if (!output.Create(out, error)) {
        std::fprintf(stderr, "epsf save: %s\n", error.c_str());
        return EXIT_FAILED;
    }

    SaveRequest request{};
    request.fileName = output.WritePath().c_str();
    request.bitmap = &ctx.holder.bitmap;
    request.bitsPerPixel = 8;
    request.startConvert = StartConvert;
    request.getConvertedRow = GetConvertedRow;
    request.endConvert = EndConvert;
    int32_t result = g_module.save(&request);

    if (result == RESULT_OK && ctx.error.empty()) {
        if (output.Commit(error)) return EXIT_OK;
        std::fprintf(stderr, "epsf save: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    output.Discard();
    std::string why = ctx.error.empty() ? ResultText(result) : ctx.error;
    std::fprintf(stderr, "epsf save: %s: %s (result %d)\n", out.c_str(), why.c_str(), int(result));
    return EXIT_FAILED;
}
