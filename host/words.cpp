// Result codes and unreadable files in words (the table of vxresult.h).
#include "words.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "filters/psraster/program_start.h"
#include "vxresult.h"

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

std::string PsErrorWords(const ImageInfo &info)
{
    // The field as the filter left it, printable bytes only, to its end.
    std::string detail;
    for (size_t i = 0; i < sizeof info.compression && info.compression[i]; ++i) {
        const unsigned char ch = static_cast<unsigned char>(info.compression[i]);
        detail += ch >= 0x20 && ch < 0x7F ? char(ch) : '?';
    }
    std::string words = ResultText(RESULT_PS_ERROR);
    if (!detail.empty()) words += ": " + detail;
    return words + " (result " + std::to_string(RESULT_PS_ERROR) + ")";
}

namespace {

// The WMF filter's player process, next to the filter in the module folder.
#if defined(_WIN32)
constexpr char kWmfPlayer[] = "vxwmfplay.exe";
#else
constexpr char kWmfPlayer[] = "vxwmfplay";
#endif

bool InFolder(const std::string &folder, const char *name)
{
    struct stat st {};
    return !folder.empty() && stat((folder + name).c_str(), &st) == 0;
}

} // namespace

std::string LoadResultWords(int32_t result, const std::string &moduleFolder)
{
    std::string words = ResultWords(result);
    if (result == RESULT_WMF_NOT_PLAYED && !moduleFolder.empty() && !InFolder(moduleFolder, kWmfPlayer))
        words += ": the WMF filter's player " + std::string(kWmfPlayer) + " is missing from " + moduleFolder;
    return words;
}

std::string NotRecognisedText(const std::string &path, const std::string &moduleFolder)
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
    if (!moduleFolder.empty() && !InFolder(moduleFolder, sibling))
        return what + " cannot be read: the " + kind + " filter " + sibling + " is missing from " + moduleFolder;
    if (!tiff && !moduleFolder.empty() && !InFolder(moduleFolder, kWmfPlayer))
        return what + " cannot be read: the WMF filter's player " + kWmfPlayer + " is missing from " + moduleFolder;
    return what + " is not one the " + kind + " filter " + sibling + " accepts";
}

std::string RasterNotRecognisedText(const std::string &path)
{
    // The program the filter ran: the file, or a DOS EPS file's PostScript
    // section, from its "%!" (after a ^D or a PJL prefix).
    std::vector<uint8_t> head(PSR_PROGRAM_SEARCH);
    size_t n = 0;
    std::string section;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        n = std::fread(head.data(), 1, 30, f);
        uint32_t at = 0, length = UINT32_MAX;
        if (n == 30 && head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 && head[3] == 0xC6) {
            auto le32 = [&](int i) {
                return uint32_t(head[i]) | uint32_t(head[i + 1]) << 8 | uint32_t(head[i + 2]) << 16 |
                       uint32_t(head[i + 3]) << 24;
            };
            at = le32(4);
            length = le32(8);
            section =
                "its PostScript section (" + std::to_string(length) + " bytes at offset " + std::to_string(at) + ")";
            n = 0;
        }
        if (std::fseek(f, long(at), SEEK_SET) == 0)
            n = std::fread(head.data(), 1, length < head.size() ? length : head.size(), f);
        std::fclose(f);
    }
    if (n > 0 && PsrProgramStart(head.data(), uint32_t(n)) >= 0) return vxUnrecognizedText(VX_UNRECOGNIZED_NO_RASTER);
    if (!section.empty()) return "not a PostScript program: " + section + " does not begin with %!";
    return EPSF_NOT_POSTSCRIPT_TEXT;
}

std::string OutOfScopeText(const std::string &path)
{
    unsigned char h[5] = {};
    size_t n = 0;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        n = std::fread(h, 1, sizeof h, f);
        std::fclose(f);
    }
    if (n == sizeof h && std::memcmp(h, "%PDF-", sizeof h) == 0) return EPSF_PDF_TEXT;
    if (RasterNotRecognisedText(path) == vxUnrecognizedText(VX_UNRECOGNIZED_NO_RASTER)) return EPSF_DRAWING_TEXT;
    return {};
}

std::string UnreadableReason(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return std::strerror(errno);
    std::fclose(f);
    return {};
}
