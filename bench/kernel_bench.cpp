// The kernel's buffered reads and writes: one-byte kernRead (the statement
// reader's pattern) against a one-byte copy from memory, and one-line
// kernWrite (the writer's pattern) against the same copy.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "vxkernel.h"

namespace {
constexpr size_t kFileSize = 8 << 20;

// One file for the reading benchmarks, removed at exit.
struct BenchFile {
    std::string path;
    BenchFile()
    {
        char name[] = "/tmp/epsf-kernel-bench-XXXXXX";
        int fd = mkstemp(name);
        std::vector<char> data(kFileSize);
        for (size_t i = 0; i < data.size(); ++i) data[i] = char('0' + i % 64);
        if (fd < 0 || write(fd, data.data(), data.size()) != ssize_t(data.size())) std::abort();
        close(fd);
        path = name;
    }
    ~BenchFile() { unlink(path.c_str()); }
};

const std::string &MakeFile()
{
    static BenchFile file;
    return file.path;
}

void OneByteKernRead(benchmark::State &state)
{
    int32_t h = kernOpen(MakeFile().c_str(), KERN_O_BINARY, KERN_PERM_READ);
    if (h < 0) {
        state.SkipWithError("open failed");
        return;
    }
    uint8_t c = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        if (kernRead(h, &c, 1) != 1) kernSeek(h, 0, KERN_SEEK_SET);
        benchmark::DoNotOptimize(c);
        ++bytes;
    }
    kernClose(h);
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(OneByteKernRead);

void OneByteMemcpy(benchmark::State &state)
{
    std::vector<uint8_t> data(kFileSize, '7');
    size_t at = 0;
    uint8_t c = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.data());
        std::memcpy(&c, data.data() + at, 1);
        benchmark::DoNotOptimize(c);
        if (++at == data.size()) at = 0;
    }
    state.SetBytesProcessed(int64_t(state.iterations()));
}
BENCHMARK(OneByteMemcpy);

// 64-byte lines, as the writer emits its hexadecimal samples.
void LineKernWrite(benchmark::State &state)
{
    char name[] = "/tmp/epsf-kernel-bench-w-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    int32_t h = kernOpen(name, KERN_O_BINARY | KERN_O_TRUNCATE | KERN_O_CREATE | KERN_O_READWRITE, KERN_PERM_WRITE);
    char line[64];
    std::memset(line, 'A', sizeof line);
    size_t written = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernWrite(h, line, sizeof line));
        written += sizeof line;
        if (written >= kFileSize) { // keep the file small
            state.PauseTiming();
            kernSeek(h, 0, KERN_SEEK_SET);
            written = 0;
            state.ResumeTiming();
        }
    }
    kernClose(h);
    unlink(name);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof line));
}
BENCHMARK(LineKernWrite);
} // namespace

BENCHMARK_MAIN();
