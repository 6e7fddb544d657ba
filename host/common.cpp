// Result words (the table of vxresult.h), the argument parser and the host's
// identify function.
#include "host.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "vxkernel.h"
#include "vxresult.h"

FilterModule g_module;

std::string ResultText(int32_t result)
{
    char buffer[VX_RESULT_MESSAGE_SIZE];
    return vxResultMessage(result, buffer, sizeof buffer);
}

std::string ResultWords(int32_t result)
{
    std::string words = ResultText(result);
    // A value outside the table names its code already.
    if (vxResultText(result)) words += " (result " + std::to_string(result) + ")";
    return words;
}

bool ParseArguments(const char *command, void (*help)(FILE *), int argc, char **argv,
                    std::vector<std::string> &files, int &status, const OptionFn &option)
{
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            help(stdout);
            status = EXIT_OK;
            return false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            int taken = option ? option(a, i) : OPTION_UNKNOWN;
            if (taken == OPTION_UNKNOWN) {
                std::fprintf(stderr, "epsf %s: unknown option %s\n", command, a.c_str());
                help(stderr);
                status = EXIT_USAGE;
                return false;
            }
            if (taken != OPTION_TAKEN) {
                status = taken;
                return false;
            }
        } else {
            files.push_back(a);
        }
    }
    return true;
}

int TakeInputOption(const char *command, const std::string &option, int &index, int argc, char **argv,
                    InputOptions &input)
{
    const std::string name = "--spool-limit";
    std::string value;
    if (option == name) {
        if (index + 1 >= argc) {
            std::fprintf(stderr, "epsf %s: --spool-limit needs a number of bytes\n", command);
            return EXIT_USAGE;
        }
        value = argv[++index];
    } else if (option.compare(0, name.size() + 1, name + "=") == 0) {
        value = option.substr(name.size() + 1);
    } else {
        return OPTION_UNKNOWN;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    int shift = 0;
    if (end && *end) {
        const char unit = char(std::toupper(static_cast<unsigned char>(*end)));
        shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
        ++end;
    }
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || errno || shift < 0 || *end ||
        n > (UINT64_MAX >> shift)) {
        std::fprintf(stderr, "epsf %s: --spool-limit takes a number of bytes, with K, M or G for KiB, MiB or GiB "
                             "(0: no limit), not %s\n",
                     command, value.c_str());
        return EXIT_USAGE;
    }
    input.spoolLimit = uint64_t(n) << shift;
    return OPTION_TAKEN;
}

std::string NotRecognisedText(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return ResultText(RESULT_NOT_RECOGNIZED);
    unsigned char h[30];
    size_t n = std::fread(h, 1, sizeof h, f);
    long long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);

    // The cause, from the first 30 bytes: the DOS EPS magic, else "%!PS"
    // (which the filter tests only in a file of 30 bytes or more), else none.
    const bool magic = n >= 4 && h[0] == 0xC5 && h[1] == 0xD0 && h[2] == 0xD3 && h[3] == 0xC6;
    if (!magic) {
        const bool signature = n >= 4 && std::memcmp(h, "%!PS", 4) == 0;
        if (signature && n == sizeof h) return vxUnrecognizedText(VX_UNRECOGNIZED_NO_IMAGE);
        std::string words = vxUnrecognizedText(VX_UNRECOGNIZED_NO_SIGNATURE);
        if (signature) words += ": " + std::to_string(n) + " bytes, too short for one";
        return words;
    }
    // What the header says, after the cause.
    const std::string words = std::string(vxUnrecognizedText(VX_UNRECOGNIZED_NO_PREVIEW)) + ": ";
    if (n < sizeof h) return words + "its header is cut short (" + std::to_string(n) + " of 30 bytes)";
    auto le32 = [&](int at) {
        return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
    };
    // The filter takes the TIFF preview whenever one is named, the WMF
    // preview only when no TIFF preview is.
    const bool tiff = le32(20) != 0;
    const uint32_t offset = tiff ? le32(20) : le32(12), length = tiff ? le32(24) : le32(16);
    if (offset == 0)
        return words + "its header names no preview, and the filter reads such a file through "
                       "its TIFF or WMF preview only, not its PostScript";
    const std::string kind = tiff ? "TIFF" : "WMF";
    const char *sibling = tiff ? "VFTIF11N.DLL" : "VFWMF11N.DLL";
    std::string what = words + "its " + kind + " preview (" + std::to_string(length) + " bytes at offset " +
                       std::to_string(offset) + ")";
    if (size >= 0 && uint64_t(offset) + length > uint64_t(size))
        return what + " runs past the end of the file (" + std::to_string(size) + " bytes)";
    struct stat st{};
    if (!g_module.folder.empty() && stat((g_module.folder + sibling).c_str(), &st) != 0)
        return what + " cannot be read: the " + kind + " filter " + sibling + " is missing from " +
               g_module.folder;
    return what + " is not one the " + kind + " filter " + sibling + " accepts";
}

int32_t VX_CALL HostIdentify(const char *fileName, ImageInfo *info, int32_t, int32_t)
{
    int32_t handle = kernOpen(fileName, KERN_O_BINARY, KERN_PERM_READ);
    if (handle < 0) return RESULT_OPEN_FAILED;
    InfoRequest request{};
    request.fileHandle = handle;
    request.info = info;
    int32_t result = g_module.info(&request);
    kernClose(handle);
    return result;
}

std::string UnreadableReason(const std::string &path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return std::strerror(errno);
    std::fclose(f);
    return {};
}
