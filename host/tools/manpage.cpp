// Writes the man page epsf.1 from the manual's source text, at build time:
// manpage VERSION OUT
#include <cstdio>

#include "../manual.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: manpage VERSION OUT\n");
        return 2;
    }
    const std::string page = ManualRoff(argv[1]);
    FILE *f = std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 1;
    }
    bool ok = std::fwrite(page.data(), 1, page.size(), f) == page.size();
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "manpage: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
