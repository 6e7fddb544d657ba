// The one command-line parser of epsf, and the input options.
#include "arguments.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "manual.h"
#include "words.h"

void Arguments::Flag(const std::string &name, bool &set) { options_.push_back({name, {}, &set, nullptr, false}); }

void Arguments::Value(const std::string &name, const std::string &missing, TakeFn take, bool attached)
{
    options_.push_back({name, missing, nullptr, std::move(take), attached});
}

bool Arguments::Parse(int argc, char **argv, std::vector<std::string> &files) const
{
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (!options || a.size() < 2 || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(CommandHelp(command_).c_str(), stdout);
            return false;
        }
        const Option *found = nullptr;
        std::string value;
        bool attached = false;
        for (const Option &o : options_) {
            const size_t n = o.name.size();
            if (a == o.name) {
                found = &o;
                break;
            }
            if (!o.attached || a.compare(0, n, o.name) != 0) continue;
            const bool shortOption = n == 2;
            if (shortOption || a[n] == '=') {
                found = &o;
                value = a.substr(shortOption ? n : n + 1);
                attached = true;
                break;
            }
        }
        if (!found) throw UsageError("unknown option " + a, true);
        if (found->flag) {
            *found->flag = true;
            continue;
        }
        if (!attached) {
            if (i + 1 >= argc) throw UsageError(found->missing);
            value = argv[++i];
        }
        found->take(value);
    }
    return true;
}

bool ParseNumber(const std::string &text, uint64_t max, bool units, uint64_t &number)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno) return false;
    int shift = 0;
    if (units && *end) {
        const char unit = char(std::toupper(static_cast<unsigned char>(*end)));
        shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
        if (shift < 0) return false;
        ++end;
    }
    if (*end || n > (max >> shift)) return false;
    number = uint64_t(n) << shift;
    return true;
}

void InputOptions::Declare(Arguments &arguments)
{
    arguments.Value("--spool-limit", "--spool-limit needs a number of bytes", [this](const std::string &value) {
        if (!ParseNumber(value, UINT64_MAX, true, spoolLimit))
            throw UsageError("--spool-limit takes a number of bytes, with K, M or G for KiB, MiB or GiB "
                             "(0: no limit), not " +
                             value);
    });
}

void InputOptions::DeclareBounds(Arguments &arguments)
{
    arguments.Value("--max-pixels", "--max-pixels needs a number of pixels", [this](const std::string &value) {
        if (!ParseNumber(value, UINT64_MAX, false, bounds.maxPixels))
            throw UsageError("--max-pixels takes a number of pixels, width times height (0: no limit), not " + value);
    });
}
