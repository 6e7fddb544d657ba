// Fuzz target for the module's reading entries: the input is written to a
// file, identified with fltInfo through a kernel handle, and, when it is
// recognised, loaded with fltLoad through a host that keeps no row. Every
// call must return, release what it took and leave no handle open.
//
// Built with clang and -fsanitize=fuzzer (the fuzz preset) this is a
// libFuzzer target; otherwise fuzz_main.cpp drives it over a corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "vxfilter.h"
#include "vxkernel.h"

namespace {

int32_t VX_CALL Identify(const char *name, ImageInfo *info, int32_t, int32_t)
{
    int32_t h = kernOpen(name, KERN_O_BINARY, KERN_PERM_READ);
    if (h < 0) return RESULT_OPEN_FAILED;
    InfoRequest request{};
    request.fileHandle = h;
    request.info = info;
    int32_t result = fltInfo(&request);
    kernClose(h);
    return result;
}

int32_t VX_CALL KeepNothing(int32_t, BitmapRecord *, const uint8_t *, int32_t, int32_t, int32_t, int32_t)
{
    return 1;
}

const std::string &InputPath()
{
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/epsf-fuzz-" + std::to_string(getpid()) + ".eps";
    }();
    return path;
}

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_filter: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = InputPath();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    const int32_t blocks = kernLiveBlocks(), handles = kernOpenHandles(), palettes = kernLivePalettes();
    ImageInfo info{};
    int32_t identified = Identify(path.c_str(), &info, 0, 0);
    Check(identified == RESULT_OK || identified == RESULT_NOT_RECOGNIZED || identified == RESULT_NO_MEMORY,
          "fltInfo gave an unknown result");
    if (identified == RESULT_OK) {
        BitmapRecord bitmap{};
        LoadRequest request{};
        request.fileName = path.c_str();
        request.bitmap = &bitmap;
        request.rowCallback = KeepNothing;
        request.identify = Identify;
        // The read buffer size varies with the input, small sizes included.
        request.readBufferSize = size % 2 ? 7 : 4096;
        fltLoad(&request);
        if (bitmap.palette) kernFreePalette(bitmap.palette);
    }
    Check(kernOpenHandles() == handles, "a handle was left open");
    Check(kernLivePalettes() == palettes, "a palette was left over");
    // A thread's redirect record may be made by its first delegation and
    // lives until the thread ends: at most one block more than before.
    Check(kernLiveBlocks() - blocks <= 1, "memory was left allocated");
    return 0;
}
