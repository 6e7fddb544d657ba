// The hexadecimal raster loader: the scanner's throughput on text in memory,
// and fltLoad of a 4096 x 4096 file written by fltSave, with a row callback
// that keeps nothing, next to a plain read of the same file through the
// kernel. The load reports its time as a multiple of the plain read's
// ("x_read"), measured in the same run.
#include <benchmark/benchmark.h>

#include "bench/cat_peer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/identify.h"
#include "filters/eps/read/raster.h"
#include "vxfilter.h"
#include "vxkernel.h"

namespace {

const int32_t SIDE = 4096;
const uint32_t READ_BUFFER = 65536;

// ---- a file in the writer's format, made once by fltSave --------------------

struct SaveState {
    BitmapRecord bitmap{};
    ConvertedImage converted{};
    std::vector<uint8_t> row;
};
SaveState *saving = nullptr;

int32_t VX_CALL StartConvert(BitmapRecord *, ConvertedImage **image, int32_t, uint32_t *, uint8_t **row, int32_t,
                             int32_t, int32_t, int32_t *context)
{
    *image = &saving->converted;
    *row = saving->row.data();
    *context = 0;
    return 1;
}
int32_t VX_CALL GetConvertedRow(BitmapRecord *, ConvertedImage *, uint8_t *row, int32_t index, int32_t, uint32_t,
                                int32_t, int32_t, int32_t)
{
    for (int32_t x = 0; x < saving->converted.width; ++x) row[x] = uint8_t(x * 7 + index * 13);
    return 1;
}
int32_t VX_CALL EndConvert(BitmapRecord *, ConvertedImage **, uint32_t *, uint8_t **, int32_t *) { return 1; }

struct BenchFile {
    std::string path;
    long size = 0;
    BenchFile()
    {
        const char *base = std::getenv("TMPDIR");
        std::string dir = std::string(base && *base ? base : "/tmp") + "/epsf-bench-XXXXXX";
        if (!mkdtemp(dir.data())) std::abort();
        path = dir + "/gray4096.eps";
        SaveState s;
        s.bitmap.width = s.converted.width = SIDE;
        s.bitmap.height = s.converted.height = SIDE;
        s.row.resize(SIDE);
        saving = &s;
        SaveRequest request{};
        request.fileName = path.c_str();
        request.bitmap = &s.bitmap;
        request.bitsPerPixel = 8;
        request.startConvert = StartConvert;
        request.getConvertedRow = GetConvertedRow;
        request.endConvert = EndConvert;
        if (fltSave(&request) != RESULT_OK) std::abort();
        saving = nullptr;
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            size = std::ftell(f);
            std::fclose(f);
        }
    }
    ~BenchFile()
    {
        std::remove(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
};
BenchFile &File()
{
    static BenchFile file;
    return file;
}

// ---- the scanner alone --------------------------------------------------------

void BM_HexScanner(benchmark::State &state)
{
    // Rows of 4096 bytes as the writer lays them out: lines of 120 digits.
    const int32_t rowBytes = 4096, rows = 256;
    std::string text;
    static const char digits[] = "0123456789ABCDEF";
    for (int32_t y = 0; y < rows; ++y) {
        int column = 0;
        for (int32_t x = 0; x < rowBytes; ++x) {
            uint8_t b = uint8_t(x * 7 + y);
            text += digits[b >> 4];
            text += digits[b & 15];
            if ((column += 2) == 120) {
                text += "\r\n";
                column = 0;
            }
        }
        text += "\r\n";
    }
    std::vector<uint8_t> row(rowBytes);
    for (auto _ : state) {
        HexSource source;
        HexSourceInit(&source, -1, reinterpret_cast<uint8_t *>(text.data()), int32_t(text.size()));
        source.end = int32_t(text.size());
        source.ended = 1; // all the text is in the buffer: no reads
        for (int32_t y = 0; y < rows; ++y)
            if (!DecodeHexRow(&source, row.data(), rowBytes)) state.SkipWithError("data ended");
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_HexScanner);

// ---- the whole load against a plain read ------------------------------------

double readSecondsPerPass = 0;

void BM_KernelRead(benchmark::State &state)
{
    BenchFile &file = File();
    std::vector<uint8_t> buffer(READ_BUFFER);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int32_t h = kernOpen(file.path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
        if (h < 0) state.SkipWithError("open failed");
        long total = 0;
        for (int32_t n; (n = kernRead(h, buffer.data(), int32_t(buffer.size()))) > 0;) total += n;
        kernClose(h);
        if (total != file.size) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    readSecondsPerPass = spent.count() / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * file.size);
}
BENCHMARK(BM_KernelRead)->Unit(benchmark::kMillisecond);

// The peer: the whole load should stay within 6 times this.
void BM_Cat(benchmark::State &state) { CatPeer(state, File().path); }
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();

int32_t VX_CALL Identify(const char *name, ImageInfo *info, int32_t, int32_t)
{
    return IdentifyByName(fltInfo, name, info);
}
int32_t VX_CALL KeepNothing(int32_t, BitmapRecord *, const uint8_t *row, int32_t, int32_t, int32_t, int32_t)
{
    benchmark::DoNotOptimize(row);
    return 1;
}

void BM_LoadHexRaster(benchmark::State &state)
{
    BenchFile &file = File();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        BitmapRecord bitmap{};
        LoadRequest request{};
        request.fileName = file.path.c_str();
        request.bitmap = &bitmap;
        request.rowCallback = KeepNothing;
        request.identify = Identify;
        request.readBufferSize = READ_BUFFER;
        if (fltLoad(&request) != RESULT_OK) state.SkipWithError("load failed");
        if (bitmap.palette) kernFreePalette(bitmap.palette);
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (readSecondsPerPass > 0)
        state.counters["x_read"] = spent.count() / double(state.iterations()) / readSecondsPerPass;
    state.SetBytesProcessed(int64_t(state.iterations()) * file.size);
}
BENCHMARK(BM_LoadHexRaster)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
