// deflate_floor LEVEL IN.pnm OUT: zlib's deflate at LEVEL, on one thread, of
// the raw samples of the binary PGM or PPM IN (no PNG filter, no rows), into
// the zlib stream OUT, and nothing else: the floor that PNG output is
// measured against (bench/png_bench.sh).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <zlib.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: deflate_floor LEVEL IN.pnm OUT\n");
        return 2;
    }
    const int level = std::atoi(argv[1]);
    FILE *in = std::fopen(argv[2], "rb");
    if (!in) {
        std::fprintf(stderr, "deflate_floor: cannot open %s\n", argv[2]);
        return 1;
    }
    char magic[3] = {};
    unsigned width = 0, height = 0, maxval = 0;
    if (std::fscanf(in, "%2s %u %u %u", magic, &width, &height, &maxval) != 4 || magic[0] != 'P' ||
        (magic[1] != '5' && magic[1] != '6') || maxval != 255 || std::fgetc(in) == EOF) {
        std::fprintf(stderr, "deflate_floor: %s is not an 8-bit binary PGM or PPM\n", argv[2]);
        return 1;
    }
    std::vector<unsigned char> samples(size_t(width) * height * (magic[1] == '6' ? 3 : 1));
    if (std::fread(samples.data(), 1, samples.size(), in) != samples.size()) {
        std::fprintf(stderr, "deflate_floor: %s ends early\n", argv[2]);
        return 1;
    }
    std::fclose(in);
    uLongf size = compressBound(uLong(samples.size()));
    std::vector<unsigned char> out(size);
    if (compress2(out.data(), &size, samples.data(), uLong(samples.size()), level) != Z_OK) {
        std::fprintf(stderr, "deflate_floor: deflate failed\n");
        return 1;
    }
    FILE *o = std::fopen(argv[3], "wb");
    if (!o || std::fwrite(out.data(), 1, size, o) != size || std::fclose(o) != 0) {
        std::fprintf(stderr, "deflate_floor: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
