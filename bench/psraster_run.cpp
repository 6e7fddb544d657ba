// psraster_run FILE...: runs the PostScript raster filter's fltInfo and then
// its fltLoad on each file, in this process, with the filter's own budgets,
// and then the interpreter alone over the whole file with its default
// budgets and no image client (rasters read and dropped), and prints for
// each: the three results, the wall time of each and the rows delivered. fltLoad is asked for the raster even where fltInfo found
// none (the host's identify answers for it), so that a hostile program runs
// through both entries. Used by hostile_bench.sh; the objects are the
// module's as it ships, over the shipped kernel.
#include <chrono>
#include <cstdio>

#include "filters/psraster/kernel_config.h"
#include "host/identify.h"
#include "pscript/pscript.h"
#include "vxfilter.h"
#include "vxkernel.h"

extern "C" int32_t VX_CALL fltInfo(InfoRequest *request);
extern "C" int32_t VX_CALL fltLoad(LoadRequest *request);

namespace {

long rows = 0;

int32_t VX_CALL Identify(const char *, ImageInfo *info, int32_t, int32_t)
{
    info->format = FORMAT_PS_PROGRAM;
    info->imageSize = 1u << 20;
    return RESULT_OK;
}

int32_t VX_CALL Row(int32_t, BitmapRecord *, const uint8_t *, int32_t, int32_t, int32_t, int32_t)
{
    ++rows;
    return 1;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: psraster_run FILE...\n");
        return 2;
    }
    std::printf("# file info_result info_s load_result load_s rows compression interpreter_result interpreter_s\n");
    for (int i = 1; i < argc; ++i) {
        ImageInfo info{};
        auto start = std::chrono::steady_clock::now();
        int32_t infoResult = IdentifyByName(fltInfo, argv[i], &info);
        double infoSeconds = Seconds(start);

        BitmapRecord bitmap{};
        LoadRequest request{};
        request.fileName = argv[i];
        request.bitmap = &bitmap;
        request.rowCallback = Row;
        request.identify = Identify;
        rows = 0;
        start = std::chrono::steady_clock::now();
        int32_t loadResult = fltLoad(&request);
        double loadSeconds = Seconds(start);
        if (bitmap.palette) kernFreePalette(bitmap.palette);

        int32_t handle = kernOpen(argv[i], KERN_O_BINARY, KERN_PERM_READ);
        int psResult = PS_E_IOERROR;
        start = std::chrono::steady_clock::now();
        PsConfig config = PsKernelConfig();
        PsState *ps = nullptr;
        if (handle >= 0 && PsOpen(&config, &ps) == PS_OK) {
            psResult = PsRunFile(ps, handle);
            PsClose(ps);
        }
        double psSeconds = Seconds(start);
        if (handle >= 0) kernClose(handle);
        std::printf("%s %d %.5f %d %.5f %ld %s %d %.5f\n", argv[i], int(infoResult), infoSeconds, int(loadResult),
                    loadSeconds, rows, infoResult == RESULT_OK && info.compression[0] ? info.compression : "-",
                    psResult, psSeconds);
    }
    return 0;
}
