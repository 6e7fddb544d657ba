// Throughput of the EPS writer's row encoder, in bytes of sample text
// produced per second (the counter "bytes_per_second").
//
//   EncodeRow/W      hexadecimal lines of a W-byte row built in memory
//   WriteRow/W       the same rows written line by line through the kernel's
//                    buffered file to /dev/null, as WriteEps does
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/cat_peer.h"
#include "vxkernel.h"
#include "filters/eps/write/write_eps.h"

namespace {

std::vector<uint8_t> Row(int64_t width)
{
    std::vector<uint8_t> row(static_cast<size_t>(width));
    uint32_t x = 12345;
    for (auto &b : row) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    return row;
}

// Sample text one row of width bytes makes: two digits a byte, CR LF per line.
int64_t TextBytes(int64_t width) { return 2 * width + 2 * (width / EPS_BYTES_PER_LINE + 1); }

void EncodeRow(benchmark::State &state)
{
    const int64_t width = state.range(0);
    const std::vector<uint8_t> row = Row(width);
    char line[EPS_LINE_BUFFER_SIZE];
    for (auto _ : state) {
        const uint8_t *p = row.data();
        int64_t left = width;
        int64_t total = 0;
        do {
            const int32_t count = int32_t(left < int64_t(EPS_BYTES_PER_LINE) ? left : int64_t(EPS_BYTES_PER_LINE));
            total += EncodeHexLine(p, count, line);
            benchmark::DoNotOptimize(line);
            benchmark::ClobberMemory();
            p += count;
            left -= count;
            if (count < EPS_BYTES_PER_LINE) break;
        } while (true);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * TextBytes(width));
}

void WriteRow(benchmark::State &state)
{
    const int64_t width = state.range(0);
    const std::vector<uint8_t> row = Row(width);
    char line[EPS_LINE_BUFFER_SIZE];
    const int32_t file = kernOpen("/dev/null", KERN_O_BINARY | KERN_O_READWRITE, KERN_PERM_WRITE);
    if (file < 0) {
        state.SkipWithError("cannot open /dev/null through the kernel");
        return;
    }
    for (auto _ : state)
        if (WriteHexRow(file, row.data(), int32_t(width), line) != 1) {
            state.SkipWithError("write failed");
            break;
        }
    kernClose(file);
    state.SetBytesProcessed(state.iterations() * TextBytes(width));
}

// A whole 4096 x 4096 image encoded row by row (about 34 MB of text), and
// its peer, cat of a file of that size: the encoding should stay within 6
// times the cat.
const int64_t kSide = 4096;

void EncodeImage4096(benchmark::State &state)
{
    const std::vector<uint8_t> row = Row(kSide);
    char line[EPS_LINE_BUFFER_SIZE];
    for (auto _ : state) {
        int64_t total = 0;
        for (int64_t y = 0; y < kSide; ++y) {
            const uint8_t *p = row.data();
            for (int64_t left = kSide;; left -= EPS_BYTES_PER_LINE, p += EPS_BYTES_PER_LINE) {
                const int32_t count = int32_t(left < int64_t(EPS_BYTES_PER_LINE) ? left : int64_t(EPS_BYTES_PER_LINE));
                total += EncodeHexLine(p, count, line);
                benchmark::DoNotOptimize(line);
                if (count < EPS_BYTES_PER_LINE) break;
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * TextBytes(kSide) * kSide);
}

void CatOutputSize(benchmark::State &state)
{
    static const BenchTempFile file{[] {
        std::string p = (std::filesystem::temp_directory_path() / "epsf_write_bench_cat.txt").string();
        std::vector<char> block(size_t(TextBytes(kSide)), '7');
        if (FILE *f = std::fopen(p.c_str(), "wb")) {
            for (int64_t y = 0; y < kSide; ++y) std::fwrite(block.data(), 1, block.size(), f);
            std::fclose(f);
        }
        return p;
    }()};
    CatPeer(state, file.path);
}

} // namespace

BENCHMARK(EncodeRow)->Arg(61)->Arg(1024)->Arg(8192);
BENCHMARK(WriteRow)->Arg(61)->Arg(1024)->Arg(8192);
BENCHMARK(EncodeImage4096)->Unit(benchmark::kMillisecond);
BENCHMARK(CatOutputSize)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
