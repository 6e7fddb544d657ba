// epsf: the toolkit's file layer as a command-line program, around the EPS
// filter module.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "host.h"

namespace {

void MainHelp(FILE *out)
{
    std::fputs("usage: epsf COMMAND [ARGS]\n"
               "\n"
               "Commands:\n"
               "  save IN OUT.eps               write a PNG, PNM or TIFF image as an 8-bit gray EPS file\n"
               "  info [--json] FILE...         tell what the EPS filter makes of each file\n"
               "  load [--buffer-size N] IN OUT decode an EPS file to PNG, PNM, PAM or TIFF\n"
               "\n"
               "save and load take many files with -o DIR (and -j N to convert N at once):\n"
               "  epsf load -j 8 -o out --format png *.eps\n"
               "\n"
               "`epsf COMMAND --help` describes each command. Messages go to standard error;\n"
               "the exit status is 0 on success, 1 when a file failed, 2 for a usage error.\n",
               out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        MainHelp(stderr);
        return EXIT_USAGE;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        if (command == "help" && argc > 2) {
            std::string topic = argv[2];
            if (topic == "save") return SaveHelp(stdout), EXIT_OK;
            if (topic == "info") return InfoHelp(stdout), EXIT_OK;
            if (topic == "load") return LoadHelp(stdout), EXIT_OK;
        }
        MainHelp(stdout);
        return EXIT_OK;
    }
    int (*run)(int, char **) = command == "save"   ? SaveCommand
                               : command == "info" ? InfoCommand
                               : command == "load" ? LoadCommand
                                                   : nullptr;
    if (!run) {
        std::fprintf(stderr, "epsf: unknown command %s\n", command.c_str());
        MainHelp(stderr);
        return EXIT_USAGE;
    }
    // Help needs no module.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return run(argc - 2, argv + 2);
    }
    std::string error;
    if (!LoadFilterModule(argv[0], g_module, error)) {
        std::fprintf(stderr, "epsf: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    int status;
    try {
        status = run(argc - 2, argv + 2);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "epsf %s: %s\n", command.c_str(), e.what());
        status = EXIT_FAILED;
    }
    std::fflush(stdout);
    UnloadFilterModule(g_module);
    return status;
}
