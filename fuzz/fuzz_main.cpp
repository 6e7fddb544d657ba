// Runs a fuzz target once over each file named on the command line, or over
// every file of the folders named: the corpus as a regression test, in
// builds without libFuzzer. Each file runs whole and cut at 64 points, since
// cut files are the commonest hostile input.
//
//   fuzz_TARGET [--prefix HEX] FILE|DIR ...
//
// --prefix puts the bytes HEX before every file named after it (until the
// next --prefix; an empty HEX ends it): a target that takes parameters from
// its input's first bytes replays plain files that way. The cuts are cuts
// of the file, behind the whole prefix.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<uint8_t> FromHex(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    int runs = 0;
    std::vector<uint8_t> prefix;
    auto run = [&](const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        std::vector<uint8_t> bytes = prefix;
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), {});
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        const size_t file = bytes.size() - prefix.size();
        for (size_t n = 0; n < file; n += 1 + file / 64) LLVMFuzzerTestOneInput(bytes.data(), prefix.size() + n);
        ++runs;
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--prefix") == 0 && i + 1 < argc) {
            prefix = FromHex(argv[++i]);
            continue;
        }
        fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            for (auto &e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) run(e.path());
        } else {
            run(p);
        }
    }
    std::printf("fuzz_main: %d inputs\n", runs);
    return runs > 0 ? 0 : 1;
}
