// epsf: the toolkit's file layer as a command-line program, around the EPS
// filter module.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "host.h"
#include "interrupt.h"
#include "manual.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// For a usage error: the synopsis, on standard error.
void Usage() { std::fputs(UsageText().c_str(), stderr); }

} // namespace

int main(int argc, char **argv)
{
    GuardStandardStreams();
    if (argc < 2) {
        Usage();
        return EXIT_USAGE;
    }
    std::string command = argv[1];
    if (command == "--version") {
        std::printf("epsf %s\n", EPSF_VERSION);
        return EXIT_OK;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        if (command == "help" && argc > 2) {
            std::string part = CommandHelp(argv[2]);
            if (part.empty()) {
                std::fprintf(stderr, "epsf help: no command %s\n", argv[2]);
                Usage();
                return EXIT_USAGE;
            }
            std::fputs(part.c_str(), stdout);
            return EXIT_OK;
        }
        std::fputs(ManualText().c_str(), stdout);
        return EXIT_OK;
    }
    int (*run)(int, char **) = command == "save"   ? SaveCommand
                               : command == "info" ? InfoCommand
                               : command == "load" ? LoadCommand
                                                   : nullptr;
    if (!run) {
        std::fprintf(stderr, "epsf: unknown command %s\n", command.c_str());
        Usage();
        return EXIT_USAGE;
    }
    // Help needs no module.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return run(argc - 2, argv + 2);
    }
#if defined(_WIN32)
    // Images come and go through "-" byte for byte; results printed on
    // standard output end their lines with LF, as on every other system.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    std::string error;
    if (!LoadFilterModule(argv[0], g_module, error)) {
        std::fprintf(stderr, "epsf: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    InstallInterruptHandlers();
    int status;
    try {
        status = run(argc - 2, argv + 2);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "epsf %s: %s\n", command.c_str(), e.what());
        status = EXIT_FAILED;
    }
    std::fflush(stdout);
    // An interrupt ends the process by itself, with the interrupt's status.
    EndInterruptHandling();
    UnloadFilterModule(g_module);
    return status;
}
