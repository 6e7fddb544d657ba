// Fuzz target: the PostScript interpreter on arbitrary bytes, read as the
// current file from a kernel handle, within small budgets of operations and
// memory so that every input ends soon. An image client pulls the rows of
// the first raster the program paints (up to kMaxRasterBytes, or until its
// data ends) and lets the interpreter drop the rows of the others. Checked:
// each raster's description holds together; rows come as PsImageReadRow
// says; the run ends with a result its call may give, within its budgets,
// and counts the rasters the client was shown; the stack and the last error
// can be formatted; the interpreter is still usable for a run after it,
// whatever the first left behind; and closing it gives back every kernel
// block and handle.
#include "harness.h"
#include "filters/psraster/kernel_config.h"

#include "pscript/image.h"
#include "pscript/limits.h"
#include "pscript/pscript.h"

namespace {

constexpr uint64_t kOperations = 100000;
constexpr uint32_t kMemory = 4u << 20;
// Operations an operator may charge behind its work (a copy of a long
// string, the collector's passes): the budget is checked before them. A run
// that used up its budget may have gone further past it in one charge for
// work it then did not do (a counted DSC section skipped is charged its
// count before it is read, and the file may end sooner).
constexpr uint64_t kOperationsSlack = 70000;

// The most bytes of rows the client pulls from the first raster.
constexpr uint64_t kMaxRasterBytes = 8u << 20;

size_t gInputSize = 0;

bool RunResultInSet(int code)
{
    return code == PS_OK || (code < 0 && code >= PS_E_LAST_ERROR_NAME) || code == PS_E_STOP || code == PS_E_BUDGET ||
           code == PS_E_NO_RASTER;
}

// What the image client saw.
struct Rasters {
    uint32_t shown = 0;
    PsImageInfo first;
};

void CheckImageInfo(const PsImageInfo &info)
{
    using fuzz::Check;
    Check(info.op == PS_IMAGE_GRAY_OR_SPACE || info.op == PS_IMAGE_COLOR || info.op == PS_IMAGE_MASK,
          "a raster painted by no image operator");
    Check(info.width >= 1 && info.height >= 1 && info.width <= PS_MAX_IMAGE_SIDE && info.height <= PS_MAX_IMAGE_SIDE,
          "a raster's size is outside its bounds");
    Check(info.components == 1 || info.components == 3 || info.components == 4,
          "a raster of no colour space's components");
    Check(info.bits == 1 || info.bits == 2 || info.bits == 4 || info.bits == 8 || info.bits == 12 || info.bits == 16,
          "a raster of another depth");
    if (info.op == PS_IMAGE_MASK)
        Check(info.bits == 1 && info.components == 1 && info.space == PS_CS_GRAY, "a mask of more than one bit");
    else
        Check(info.maskPaintsOnes == 0, "a mask's polarity on an image");
    if (info.space == PS_CS_INDEXED) {
        Check(info.components == 1, "indexed samples of several components");
        Check(info.bits <= 12, "indexed samples of 16 bits");
        Check(info.baseSpace == PS_CS_GRAY || info.baseSpace == PS_CS_RGB || info.baseSpace == PS_CS_CMYK,
              "a palette in no base space");
        Check(info.paletteEntries >= 1 && info.paletteEntries <= 256, "a palette of no size");
    } else {
        Check(info.space == PS_CS_GRAY || info.space == PS_CS_RGB || info.space == PS_CS_CMYK,
              "a raster in no colour space");
        Check(uint32_t(info.space) == info.components, "a colour space with other components than its samples");
    }
    Check(info.decodeCount <= 8 && info.decodeCount % 2 == 0, "a Decode array of no shape");
    Check(info.sources == 1 || info.sources == info.components, "data sources neither one nor one a component");
    const uint64_t perSource = info.sources == 1 ? info.components : 1;
    Check(info.planeBytes == (uint64_t(info.width) * info.bits * perSource + 7) / 8,
          "a plane's bytes do not follow from its samples");
    Check(info.rowBytes == uint64_t(info.planeBytes) * info.sources, "a row's bytes are not its planes'");
    Check(std::memchr(info.filters, 0, sizeof info.filters) != nullptr, "the filters' names are not terminated");
}

bool SameRaster(const PsImageInfo &a, const PsImageInfo &b)
{
    return a.op == b.op && a.width == b.width && a.height == b.height && a.components == b.components &&
           a.bits == b.bits && a.space == b.space && a.sources == b.sources && a.rowBytes == b.rowBytes &&
           std::strcmp(a.filters, b.filters) == 0;
}

int Image(void *user, const PsImageInfo *info, PsImageReader *reader)
{
    Rasters &rasters = *static_cast<Rasters *>(user);
    CheckImageInfo(*info);
    if (rasters.shown++ > 0) return PS_IMAGE_CONTINUE;
    rasters.first = *info;
    if (info->rowBytes > kMaxRasterBytes) return PS_IMAGE_CONTINUE;
    uint8_t *row = static_cast<uint8_t *>(std::malloc(info->rowBytes));
    fuzz::Check(row != nullptr, "no memory for a row");
    uint64_t pulled = 0;
    uint32_t rows = 0;
    int r = 1;
    while (rows < info->height && pulled + info->rowBytes <= kMaxRasterBytes) {
        r = PsImageReadRow(reader, row);
        fuzz::Check(r == 0 || r == 1 || (r < 0 && RunResultInSet(r) && r != PS_E_NO_RASTER),
                    "a row read gave a result outside its set");
        if (r < 0) break;
        ++rows;
        pulled += info->rowBytes;
        if (r == 0) break; // the data ended: the rows from here on are short
    }
    if (rows == info->height) fuzz::Check(PsImageReadRow(reader, row) == PS_E_RANGECHECK, "a row read past the last");
    std::free(row);
    return PS_IMAGE_CONTINUE;
}

// Counted data is skipped when it is binary, read as program text otherwise.
int Dsc(void *, const PsDscNote *note)
{
    fuzz::Check(note->kind == PS_DSC_BEGIN_DATA || note->kind == PS_DSC_BEGIN_BINARY, "a DSC note of no kind");
    fuzz::Check(note->type >= PS_DSC_ASCII && note->type <= PS_DSC_BINARY, "a DSC note of no type");
    fuzz::Check(note->lines == 0 || note->lines == 1, "a DSC note neither in lines nor in bytes");
    fuzz::Check(note->offset <= gInputSize, "a DSC note behind the end of the file");
    return note->kind == PS_DSC_BEGIN_BINARY || note->type == PS_DSC_BINARY ? PS_DSC_SKIP : PS_DSC_CONTINUE;
}

void CheckFormats(PsState *ps)
{
    static char text[1 << 16];
    int n = PsFormatStack(ps, text, sizeof text);
    // Zero-terminated at its length (a name made by cvn may hold a zero
    // byte, which the text shows as it is).
    fuzz::Check(n == PS_E_RANGECHECK || (n >= 0 && size_t(n) < sizeof text && text[n] == 0),
                "the stack's text does not end at its length");
    n = PsFormatStack(ps, text, 8);
    fuzz::Check(n == PS_E_RANGECHECK || (n >= 0 && n < 8), "the stack's text overran a small buffer");
    n = PsFormatLastError(ps, text, 40);
    fuzz::Check(std::memchr(text, 0, 40) != nullptr, "the last error's text is not terminated");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::WriteInput(data, size)) return 0;
    gInputSize = size;
    fuzz::LiveCounts before;
    PsConfig config = PsKernelConfig();
    config.operations = kOperations;
    config.memory = kMemory;
    config.dscHook = Dsc;
    Rasters rasters;
    const PsImageClient client{&rasters, Image};
    config.imageClient = &client;
    PsState *ps = nullptr;
    int code = PsOpen(&config, &ps);
    fuzz::Check(code == PS_OK && ps != nullptr, "the interpreter did not open");
    int32_t h = kernOpen(fuzz::InputPath().c_str(), KERN_O_BINARY, KERN_PERM_READ);
    fuzz::Check(h >= 0, "the input did not open");

    code = PsRunFile(ps, h);
    fuzz::Check(RunResultInSet(code), "a run gave a result outside its set");
    fuzz::Check(code == PS_E_BUDGET || PsOperationsUsed(ps) <= kOperations + kOperationsSlack,
                "a run went on far past its budget");
    fuzz::Check(PsMemoryPeak(ps) <= kMemory, "a run held more memory than its budget");
    fuzz::Check(PsMemoryInUse(ps) <= PsMemoryPeak(ps), "memory in use above its peak");
    int32_t at = kernSeek(h, 0, KERN_SEEK_CUR);
    fuzz::Check(at >= 0 && uint32_t(at) <= size, "the file stands outside itself after the run");
    kernClose(h);
    CheckFormats(ps);
    fuzz::Check(PsImageCount(ps) == rasters.shown, "the rasters counted are not those the client was shown");
    fuzz::Check(code != PS_OK || rasters.shown > 0, "a run painted no raster and said it did");
    fuzz::Check(code != PS_E_NO_RASTER || rasters.shown == 0, "a run painted a raster and said it did not");
    PsImageInfo first;
    fuzz::Check(PsFirstImage(ps, &first) == (rasters.shown > 0 ? 1 : 0),
                "the first raster is not the one the client saw");
    if (rasters.shown > 0)
        fuzz::Check(SameRaster(first, rasters.first), "the first raster is not the one the client saw");

    // Whatever the run left, the interpreter goes on: count pushes the depth.
    const uint32_t depth = PsStackDepth(ps);
    static const char kCount[] = "count";
    int next = PsRunBytes(ps, kCount, sizeof kCount - 1);
    if (code == PS_E_BUDGET) {
        fuzz::Check(next == PS_E_BUDGET, "a used-up budget came back");
    } else if (next == PS_OK || (next == PS_E_NO_RASTER && rasters.shown == 0)) {
        fuzz::Check(PsStackDepth(ps) == depth + 1, "count did not push one number");
    } else {
        fuzz::Check(next == PS_E_BUDGET || next == PS_E_VMERROR ||
                        (next == PS_E_STACKOVERFLOW && depth >= PS_MAX_OPERANDS),
                    "a run after another failed for no reason of its own");
    }
    PsClose(ps);
    before.CheckNothingLeft();
    return 0;
}
