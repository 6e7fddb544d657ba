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
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The commands, by the name that follows "epsf". Each parses its own
// arguments (Arguments answers --help), then asks for the modules it needs.
struct Command {
    const char *name;
    int (*run)(const ModuleFn &loaded, int argc, char **argv);
};
const Command kCommands[] = {
    {"info", InfoCommand},
    {"load", LoadCommand},
    {"list", ListCommand},
    {"save", SaveCommand},
};

const Command *FindCommand(const std::string &name)
{
    for (const Command &c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// For a usage error: the synopsis, on standard error.
void Usage() { std::fputs(UsageText().c_str(), stderr); }

// The module could not be loaded when a command asked for it.
class ModuleMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The work of a command begins when it first asks for a module, its
// arguments parsed: from then on images may pass through the standard
// streams, and an interrupt removes the temporary files.
void BeginWork()
{
#if defined(_WIN32)
    // Images come and go through "-" byte for byte; results printed on
    // standard output end their lines with LF, as on every other system.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    InstallInterruptHandlers();
}

#if !defined(_WIN32)
// --version's details: how the WMF filter's player limits itself, as its
// `sandbox` mode tells it from the module folder.
std::string WmfPlayerLimits(const char *argv0)
{
    std::string folder;
    try {
        folder = FilterModule::Load(argv0).Folder();
    } catch (const HostError &) {
        return "not found (no module folder)";
    }
    const std::string player = folder + "vxwmfplay";
    int out[2];
    if (access(player.c_str(), X_OK) != 0 || pipe(out) != 0) return "not found in " + folder;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *args[] = {const_cast<char *>("vxwmfplay"), const_cast<char *>("sandbox"), nullptr};
    char *env[] = {nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, player.c_str(), &actions, nullptr, args, env);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char chunk[256];
    for (ssize_t n; spawned == 0 && line.size() < 4096 && (n = read(out[0], chunk, sizeof chunk)) > 0;)
        line.append(chunk, size_t(n));
    close(out[0]);
    int status = 1;
    if (spawned == 0) waitpid(pid, &status, 0);
    if (spawned != 0 || status != 0 || line.empty() || line.back() != '\n') return "cannot set its limits";
    line.pop_back();
    // "landlock=abiN seccomp=on", or "landlock=none (WHY) seccomp=on".
    if (line.rfind("landlock=abi", 0) == 0)
        return "Landlock ABI " + line.substr(12, line.find(' ') - 12) +
               " (reads its font folders and font map only), seccomp filter, resource limits";
    if (line.rfind("landlock=none", 0) == 0)
        return "seccomp filter and resource limits; no Landlock " + line.substr(14, line.find(')') - 13) +
               ", so it may open any file for reading";
    return line;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    GuardStandardStreams();
    if (argc < 2) {
        Usage();
        return EXIT_USAGE;
    }
    const std::string name = argv[1];
    if (name == "--version") {
        std::printf("epsf %s\n", EPSF_VERSION);
#if !defined(_WIN32)
        std::printf("WMF player: %s\n", WmfPlayerLimits(argv[0]).c_str());
#endif
        return EXIT_OK;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        if (name == "help" && argc > 2 && std::strcmp(argv[2], "all") == 0) {
            std::fputs(ManualText().c_str(), stdout);
            return EXIT_OK;
        }
        if (name == "help" && argc > 2) {
            std::string part = CommandHelp(argv[2]);
            if (part.empty()) {
                std::fprintf(stderr, "epsf help: no command %s\n", argv[2]);
                Usage();
                return EXIT_USAGE;
            }
            std::fputs(part.c_str(), stdout);
            return EXIT_OK;
        }
        std::fputs(SummaryText().c_str(), stdout);
        return EXIT_OK;
    }
    const Command *command = FindCommand(name);
    if (!command) {
        std::fprintf(stderr, "epsf: unknown command %s\n", name.c_str());
        Usage();
        return EXIT_USAGE;
    }
    // Each module is loaded when the command first asks for it.
    std::optional<FilterModule> eps, raster;
    bool working = false;
    const ModuleFn loaded = [&](ModuleId id) -> const FilterModule & {
        std::optional<FilterModule> &wanted = id == ModuleId::Eps ? eps : raster;
        if (!wanted) {
            try {
                wanted.emplace(FilterModule::Load(argv[0], id));
            } catch (const HostError &e) {
                throw ModuleMissing(e.what());
            }
        }
        if (!working) BeginWork();
        working = true;
        return *wanted;
    };
    int status;
    try {
        status = command->run(loaded, argc - 2, argv + 2);
    } catch (const ModuleMissing &e) {
        std::fprintf(stderr, "epsf: %s\n", e.what());
        status = EXIT_FAILED;
    } catch (const UsageError &e) {
        for (const std::string &line : e.Lines()) std::fprintf(stderr, "epsf %s: %s\n", command->name, line.c_str());
        if (e.Help()) std::fputs(CommandHelp(command->name).c_str(), stderr);
        status = EXIT_USAGE;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "epsf %s: %s\n", command->name, e.what());
        status = EXIT_FAILED;
    }
    std::fflush(stdout);
    // An interrupt ends the process by itself, with the interrupt's status.
    if (working) EndInterruptHandling();
    return status;
}
