// Throughput of the statement reader over a large file in the writer's
// format (4096 x 4096 samples, about 34 MB of hexadecimal lines), next to the
// kernel's own reading of the same file: in large blocks, and one byte per
// call as the reader does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/cat_peer.h"
#include "filters/eps/read/statement.h"
#include "vxfilter.h"
#include "vxkernel.h"

namespace {

const int kSide = 4096;

// The program lines of the writer for a kSide x kSide image, then its rows.
const std::string &BigFile()
{
    static const BenchTempFile file{[] {
        std::string p = (std::filesystem::temp_directory_path() / "epsf_read_bench_4096.eps").string();
        std::ofstream out(p, std::ios::binary);
        const std::string s = std::to_string(kSide), page = std::to_string(kSide * 1250 / 1000);
        out << "%!PS-Adobe-3.0 EPSF-3.0\r\n%%TemplateBox:0 0 " << s << " " << s << "\r\n%%BoundingBox: 0 0 " << page
            << " " << page << "\r\n%%PageOrigin:0 0\r\n/width " << s << " def\r\n/height " << s << " def\r\n/pixwidth "
            << page << " def\r\n/pixheight " << page
            << " def\r\n/picstr width string def\r\n/dopic {\r\ngsave\r\nwidth height 8\r\n"
               "[width 0 0 height neg 0 height]\r\n{currentfile picstr readhexstring pop}\r\nimage\r\n"
               "grestore\r\n} def\r\npixwidth pixheight scale\r\ndopic\r\n";
        const char digits[] = "0123456789ABCDEF";
        std::string row;
        for (int x = 0; x < kSide; ++x) {
            unsigned v = unsigned(x * 7) & 255;
            row += digits[v >> 4];
            row += digits[v & 15];
            if ((x + 1) % 60 == 0) row += "\r\n";
        }
        row += "\r\n";
        for (int y = 0; y < kSide; ++y) out << row;
        out << "%%Trailer\r\nshowpage\r\n";
        return p;
    }()};
    return file.path;
}

int64_t FileSize() { return int64_t(std::filesystem::file_size(BigFile())); }

void ReadStatementAll(benchmark::State &state)
{
    static char statement[STATEMENT_BUFFER_SIZE];
    int64_t statements = 0;
    for (auto _ : state) {
        int32_t file = kernOpen(BigFile().c_str(), KERN_O_BINARY, KERN_PERM_READ);
        while (ReadStatement(file, statement, "") == 1) ++statements;
        kernClose(file);
    }
    benchmark::DoNotOptimize(statements);
    state.SetBytesProcessed(state.iterations() * FileSize());
    state.counters["statements"] = double(statements) / double(state.iterations());
}
BENCHMARK(ReadStatementAll)->Unit(benchmark::kMillisecond);

void KernReadBlocks(benchmark::State &state)
{
    static char block[65536];
    for (auto _ : state) {
        int32_t file = kernOpen(BigFile().c_str(), KERN_O_BINARY, KERN_PERM_READ);
        int64_t total = 0;
        for (int32_t n; (n = kernRead(file, block, sizeof block)) > 0;) total += n;
        kernClose(file);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * FileSize());
}
BENCHMARK(KernReadBlocks)->Unit(benchmark::kMillisecond);

void KernReadBytes(benchmark::State &state)
{
    for (auto _ : state) {
        int32_t file = kernOpen(BigFile().c_str(), KERN_O_BINARY, KERN_PERM_READ);
        int64_t total = 0;
        uint8_t byte;
        while (kernRead(file, &byte, 1) == 1) total += byte;
        kernClose(file);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * FileSize());
}
BENCHMARK(KernReadBytes)->Unit(benchmark::kMillisecond);

// The whole analysis of the same file: it stops behind "dopic".
void AnalyseBigFile(benchmark::State &state)
{
    ImageInfo info{};
    for (auto _ : state) {
        int32_t file = kernOpen(BigFile().c_str(), KERN_O_BINARY, KERN_PERM_READ);
        InfoRequest request{};
        request.fileHandle = file;
        request.info = &info;
        benchmark::DoNotOptimize(fltInfo(&request));
        kernClose(file);
    }
}
BENCHMARK(AnalyseBigFile)->Unit(benchmark::kMicrosecond);

// The peer: the statement reader should stay within 60 times this.
void CatBigFile(benchmark::State &state) { CatPeer(state, BigFile()); }
BENCHMARK(CatBigFile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
