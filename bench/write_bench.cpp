// Throughput of the EPS writer's row encoder, in bytes of sample text
// produced per second (the counter "bytes_per_second").
//
//   EncodeRow/W      hexadecimal lines of a W-byte row built in memory
//   WriteRow/W       the same rows written line by line through the kernel's
//                    buffered file to /dev/null, as WriteEps does
#include <benchmark/benchmark.h>

#include <vector>

#include "vxkernel.h"
#include "write/write_eps.h"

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

} // namespace

BENCHMARK(EncodeRow)->Arg(61)->Arg(1024)->Arg(8192);
BENCHMARK(WriteRow)->Arg(61)->Arg(1024)->Arg(8192);

BENCHMARK_MAIN();
