// The peer of the in-process benchmarks: `cat FILE > /dev/null`, the whole
// process, timed in the same run as the code it is compared with.
#ifndef BENCH_CAT_PEER_H
#define BENCH_CAT_PEER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// A benchmark's big input file, removed when the program ends.
struct BenchTempFile {
    std::string path;
    ~BenchTempFile() { std::remove(path.c_str()); }
};

inline void CatPeer(benchmark::State &state, const std::string &path)
{
    const std::string command = "cat '" + path + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

#endif
