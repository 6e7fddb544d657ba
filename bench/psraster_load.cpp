// psraster_load FILE OUT.pgm|.ppm|.pnm: the PostScript raster filter
// VFPSR11N.DLL, loaded from this program's folder, run as `epsf load` runs a
// filter module (fltInfo on the file, then fltLoad with rows written as they
// come through epsf's own PNM writer), for the whole-process benchmarks. It
// stands in for `epsf load` on files that only this module reads.
#include <cstdio>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "host/identify.h"
#include "host/image_sink.h"
#include "host/module.h"
#include "vxfilter.h"
#include "vxkernel.h"

namespace {

struct Context {
    BitmapHolder<Context> holder;
    ImageSink *sink = nullptr;
    RowFormat format;
    bool begun = false;
    int32_t nextRow = 0;
    std::string error;
    Context() { holder.owner = this; }
};

int32_t VX_CALL Row(int32_t, BitmapRecord *bitmap, const uint8_t *row, int32_t, int32_t index, int32_t count,
                    int32_t)
{
    Context *ctx = BitmapHolder<Context>::OwnerOf(bitmap);
    if (!ctx->begun) {
        ctx->format.width = bitmap->width;
        ctx->format.height = bitmap->height;
        ctx->format.bitsPerPixel = bitmap->bitsPerPixel;
        TakePalette(ctx->format, bitmap->palette);
        if (!ctx->sink->Begin(ctx->format, ctx->error)) return RESULT_WRITE_FAILED;
        ctx->begun = true;
    }
    if (index != ctx->nextRow || count != 1 || index >= ctx->format.height) {
        ctx->error = "row " + std::to_string(index) + " came where row " + std::to_string(ctx->nextRow) + " was due";
        return RESULT_WRITE_FAILED;
    }
    if (!ctx->sink->WriteRow(row, ctx->error)) return RESULT_WRITE_FAILED;
    ++ctx->nextRow;
    return RESULT_OK;
}

FilterInfoFn g_info = nullptr;

int32_t VX_CALL Identify(const char *fileName, ImageInfo *info, int32_t, int32_t)
{
    return IdentifyByName(g_info, fileName, info);
}

// This program's folder, with a trailing slash.
std::string OwnFolder()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    std::string s(path, size_t(n));
    return s.substr(0, s.rfind('/') + 1);
}

int Fail(const std::string &why)
{
    std::fprintf(stderr, "psraster_load: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    OutputKind kind;
    if (argc != 3 || !OutputKindOf(argv[2], kind) || kind == OutputKind::PNG || kind == OutputKind::TIFF)
        return Fail("usage: psraster_load FILE OUT.pgm|.ppm|.pnm");
    const std::string module = OwnFolder() + "VFPSR11N.DLL";
    void *lib = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return Fail("cannot load " + module + ": " + dlerror());
    g_info = reinterpret_cast<FilterInfoFn>(dlsym(lib, "fltInfo"));
    auto load = reinterpret_cast<FilterLoadFn>(dlsym(lib, "fltLoad"));
    if (!g_info || !load) return Fail(module + " lacks fltInfo or fltLoad");

    ImageInfo info{};
    int32_t result = Identify(argv[1], &info, 0, 0);
    if (result != RESULT_OK) return Fail(std::string(argv[1]) + ": fltInfo gave " + std::to_string(result));
    std::unique_ptr<ImageSink> sink = MakePnmSink(kind);
    Context ctx;
    ctx.sink = sink.get();
    if (!sink->Open(argv[2], ctx.error)) return Fail(ctx.error);
    LoadRequest request{};
    request.fileName = argv[1];
    request.bitmap = &ctx.holder.bitmap;
    request.rowCallback = Row;
    request.identify = Identify;
    request.readBufferSize = 65536;
    result = load(&request);
    if (ctx.holder.bitmap.palette) kernFreePalette(ctx.holder.bitmap.palette);
    if (result == RESULT_OK && ctx.error.empty() && ctx.begun && ctx.nextRow == ctx.format.height &&
        sink->Finish(ctx.error))
        return 0;
    sink->Discard();
    if (!ctx.error.empty()) return Fail(ctx.error);
    return Fail(std::string(argv[1]) + ": fltLoad gave " + std::to_string(result) + " after " +
                std::to_string(ctx.nextRow) + " rows");
}
