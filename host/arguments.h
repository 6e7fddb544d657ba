// The command line of a command: its options and its file names.
#ifndef EPSF_HOST_ARGUMENTS_H
#define EPSF_HOST_ARGUMENTS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "image_source.h"

// One parser for every command. Each command declares its options, then
// Parse() splits the arguments into options and file names. "--" ends the
// options; --help or -h prints the command's help (its part of the manual)
// on standard output, and nothing else of the command runs. Every
// other argument that starts with '-' (but "-" alone, a file name) must be a
// declared option. An option that takes a value is given it as the next
// argument or, for a long one, as "--name=VALUE", for a short one as "-nVALUE".
// A problem throws UsageError: an unknown option (with the help), a missing
// value (the option's own words), or whatever an option's function throws
// for its value.
class Arguments {
public:
    using TakeFn = std::function<void(const std::string &value)>;

    // `command` names the command's part of the manual, which --help prints.
    explicit Arguments(const char *command) : command_(command) {}

    const char *Command() const { return command_; }

    // An option without a value: `set` becomes true.
    void Flag(const std::string &name, bool &set);
    // An option with a value, which `take` checks and keeps; `missing` is
    // the line for an option given last without its value. `attached`
    // false: the value only ever comes as the next argument.
    void Value(const std::string &name, const std::string &missing, TakeFn take, bool attached = true);

    // False when the help was printed and the command is done (status 0).
    bool Parse(int argc, char **argv, std::vector<std::string> &files) const;

private:
    struct Option {
        std::string name, missing;
        bool *flag;
        TakeFn take;
        bool attached;
    };
    const char *command_;
    std::vector<Option> options_;
};

// A number of bytes or of anything else, in decimal: at most `max`; with
// `units`, K, M or G after the digits multiplies it by 2^10, 2^20 or 2^30.
// False for anything else (a sign, a space, a number beyond `max`).
bool ParseNumber(const std::string &text, uint64_t max, bool units, uint64_t &number);

// The options every command takes for its inputs.
struct InputOptions {
    uint64_t spoolLimit = DEFAULT_SPOOL_LIMIT; // --spool-limit N: bytes of a pipe an input may spool
    ImageBounds bounds;                        // --max-pixels N, for the commands that write an image

    // Declares --spool-limit N (N in bytes, or with K, M or G for KiB, MiB,
    // GiB; 0 for no limit).
    void Declare(Arguments &arguments);
    // Declares --max-pixels N (a number of pixels; 0 for no limit).
    void DeclareBounds(Arguments &arguments);
};

#endif
