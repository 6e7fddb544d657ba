// The DSC boxes of a PostScript file. Only the program's first and last
// kDscWindow bytes are read: the header holds the comments, and "(atend)"
// sends the reader to the trailer, which ends the program.
#include "dsc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr long kDscWindow = 64 * 1024;

uint32_t Le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Four numbers after the comment's colon; false for "(atend)" or anything
// that is not four finite numbers.
bool ParseBox(const char *p, const char *end, double box[4])
{
    std::string text(p, end);
    const char *s = text.c_str();
    for (int i = 0; i < 4; ++i) {
        char *next = nullptr;
        box[i] = std::strtod(s, &next);
        if (next == s || box[i] - box[i] != 0) return false;
        s = next;
    }
    return true;
}

// The first line of each comment in bytes; a comment seen once is kept.
void Scan(const std::vector<char> &bytes, DscBoxes &out)
{
    const char *p = bytes.data(), *end = p + bytes.size();
    while (p < end) {
        const char *line = p;
        while (p < end && *p != '\n' && *p != '\r') ++p;
        const char *stop = p;
        while (p < end && (*p == '\n' || *p == '\r')) ++p;
        static const char kBox[] = "%%BoundingBox:", kHiRes[] = "%%HiResBoundingBox:";
        const size_t n = size_t(stop - line);
        if (!out.haveBox && n > sizeof kBox - 1 && std::memcmp(line, kBox, sizeof kBox - 1) == 0)
            out.haveBox = ParseBox(line + sizeof kBox - 1, stop, out.box);
        else if (!out.haveHiRes && n > sizeof kHiRes - 1 && std::memcmp(line, kHiRes, sizeof kHiRes - 1) == 0)
            out.haveHiRes = ParseBox(line + sizeof kHiRes - 1, stop, out.hiRes);
    }
}

std::vector<char> ReadAt(std::FILE *f, long at, long count)
{
    std::vector<char> bytes(size_t(count > 0 ? count : 0));
    if (bytes.empty() || std::fseek(f, at, SEEK_SET) != 0) return {};
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    return bytes;
}

} // namespace

bool IsDosEps(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char magic[4] = {};
    const bool dos = std::fread(magic, 1, 4, f) == 4 && Le32(magic) == 0xC6D3D0C5u;
    std::fclose(f);
    return dos;
}

bool PreviewPlace(const DscBoxes &boxes, int32_t width, int32_t height, double place[4], double &xResolution,
                  double &yResolution)
{
    const double *box = boxes.haveHiRes ? boxes.hiRes : boxes.haveBox ? boxes.box : nullptr;
    if (!box || width <= 0 || height <= 0) return false;
    const double across = box[2] - box[0], up = box[3] - box[1];
    if (!(across > 0) || !(up > 0)) return false;
    for (int i = 0; i < 4; ++i) place[i] = box[i];
    xResolution = width * 72.0 / across;
    yResolution = height * 72.0 / up;
    return true;
}

DscBoxes ReadDscBoxes(const std::string &path)
{
    DscBoxes out;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    long start = 0, length = -1;
    unsigned char head[30];
    if (std::fread(head, 1, sizeof head, f) == sizeof head && head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 &&
        head[3] == 0xC6) {
        start = long(Le32(head + 4) & 0x7FFFFFFF);
        length = long(Le32(head + 8) & 0x7FFFFFFF);
    }
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (length < 0 || start + length > size) length = size > start ? size - start : 0;
        Scan(ReadAt(f, start, length < kDscWindow ? length : kDscWindow), out);
        if ((!out.haveBox || !out.haveHiRes) && length > kDscWindow)
            Scan(ReadAt(f, start + length - kDscWindow, kDscWindow), out);
    }
    std::fclose(f);
    return out;
}

std::string JsonNumber(double v)
{
    char n[32];
    std::snprintf(n, sizeof n, "%.6g", v == 0 ? 0.0 : v); // no "-0"
    return n;
}

std::string JsonBox(bool have, const double box[4])
{
    if (!have) return "null";
    std::string s = "[";
    for (int i = 0; i < 4; ++i) s += (i ? ", " : "") + JsonNumber(box[i]);
    return s + "]";
}
