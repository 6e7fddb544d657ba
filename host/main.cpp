// epsf: the toolkit's file layer as a command-line program, around the EPS
// filter module and the PostScript raster filter module.
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "files.h"
#include "host.h"
#include "interrupt.h"
#include "manual.h"
#include "words.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// For a usage error: the synopsis, on standard error.
void Usage() { std::fputs(UsageText().c_str(), stderr); }

// The module could not be loaded when a command asked for it.
class ModuleMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    int (*run)(const ModuleFn &, int, char **) = command == "save"   ? SaveCommand
                                                     : command == "info" ? InfoCommand
                                                     : command == "load" ? LoadCommand
                                                                         : nullptr;
    void (*help)(FILE *) = command == "save" ? SaveHelp : command == "info" ? InfoHelp : LoadHelp;
    if (!run) {
        std::fprintf(stderr, "epsf: unknown command %s\n", command.c_str());
        Usage();
        return EXIT_USAGE;
    }
    // Help needs no module: where it is asked for, the module is loaded only
    // if the command gets past its arguments.
    bool helpAsked = false;
    for (int i = 2; i < argc && !helpAsked; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        helpAsked = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
    }
#if defined(_WIN32)
    // Images come and go through "-" byte for byte; results printed on
    // standard output end their lines with LF, as on every other system.
    if (!helpAsked) {
        _setmode(0, _O_BINARY);
        _setmode(1, _O_BINARY);
    }
#endif
    // The EPS filter is loaded before the command runs; the PostScript raster
    // filter when a command asks for it.
    std::optional<FilterModule> module, raster;
    try {
        if (!helpAsked) module.emplace(FilterModule::Load(argv[0]));
    } catch (const HostError &e) {
        std::fprintf(stderr, "epsf: %s\n", e.what());
        return EXIT_FAILED;
    }
    // Interrupts are handled once the module is loaded.
    bool handling = false;
    const ModuleFn loaded = [&](ModuleId id) -> const FilterModule & {
        std::optional<FilterModule> &wanted = id == ModuleId::Eps ? module : raster;
        if (!wanted) {
            try {
                wanted.emplace(FilterModule::Load(argv[0], id));
            } catch (const HostError &e) {
                throw ModuleMissing(e.what());
            }
        }
        if (!handling) InstallInterruptHandlers();
        handling = true;
        return *wanted;
    };
    if (module) loaded(ModuleId::Eps);
    int status;
    try {
        status = run(loaded, argc - 2, argv + 2);
    } catch (const ModuleMissing &e) {
        std::fprintf(stderr, "epsf: %s\n", e.what());
        status = EXIT_FAILED;
    } catch (const UsageError &e) {
        for (const std::string &line : e.Lines()) std::fprintf(stderr, "epsf %s: %s\n", command.c_str(), line.c_str());
        if (e.Help()) help(stderr);
        status = EXIT_USAGE;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "epsf %s: %s\n", command.c_str(), e.what());
        status = EXIT_FAILED;
    }
    std::fflush(stdout);
    // An interrupt ends the process by itself, with the interrupt's status.
    if (handling) EndInterruptHandling();
    return status;
}
