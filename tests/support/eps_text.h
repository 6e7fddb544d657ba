// The text of an EPS file as the writer makes it, built line by line from the
// file format, for tests that need such files or compare against them.
#ifndef TESTS_EPS_TEXT_H
#define TESTS_EPS_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

// Lines 1 to 19: the sizes of the converted image (template), of the bounding
// box and of the page, as they are to stand in the text.
inline std::string ProgramText(const std::string &templW, const std::string &templH, const std::string &boxW,
                               const std::string &boxH, const std::string &pixW, const std::string &pixH)
{
    return "%!PS-Adobe-3.0 EPSF-3.0\r\n"
           "%%TemplateBox:0 0 " +
           templW + " " + templH +
           "\r\n"
           "%%BoundingBox: 0 0 " +
           boxW + " " + boxH +
           "\r\n"
           "%%PageOrigin:0 0\r\n"
           "/width " +
           templW +
           " def\r\n"
           "/height " +
           templH +
           " def\r\n"
           "/pixwidth " +
           pixW +
           " def\r\n"
           "/pixheight " +
           pixH +
           " def\r\n"
           "/picstr width string def\r\n"
           "/dopic {\r\n"
           "gsave\r\n"
           "width height 8\r\n"
           "[width 0 0 height neg 0 height]\r\n"
           "{currentfile picstr readhexstring pop}\r\n"
           "image\r\n"
           "grestore\r\n"
           "} def\r\n"
           "pixwidth pixheight scale\r\n"
           "dopic\r\n";
}

// The same with all four sizes given as numbers (converted image, page):
// the bounding box signed, the other values unsigned, as the writer prints them.
inline std::string ProgramText(int32_t cw, int32_t ch, int32_t pw, int32_t ph)
{
    auto u = [](int32_t v) { return std::to_string(uint32_t(v)); };
    return ProgramText(u(cw), u(ch), std::to_string(pw), std::to_string(ph), u(pw), u(ph));
}

inline const std::string TRAILER_TEXT = "%%Trailer\r\nshowpage\r\n";

// Sample lines of one row: 120 digits to a line, then the rest (perhaps
// nothing), each line with CR LF.
inline std::string RowText(const std::vector<uint8_t> &row)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : row) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    std::string out;
    size_t at = 0;
    for (; hex.size() - at >= 120; at += 120) out += hex.substr(at, 120) + "\r\n";
    return out + hex.substr(at) + "\r\n";
}

// The whole file the writer makes of a width x height image whose source and
// converted sizes agree (page 1.25 points per pixel), rows in file order.
inline std::string WrittenEps(int32_t width, int32_t height, const std::vector<std::vector<uint8_t>> &rows)
{
    auto page = [](int32_t v) { return int32_t(int64_t(v) * 1250 / 1000); };
    std::string s = ProgramText(width, height, page(width), page(height));
    for (const auto &row : rows) s += RowText(row);
    return s + TRAILER_TEXT;
}

// The file that the writer makes for a 2 x 2 image with rows 00 1F and A0 FF.
inline std::string WriterFile2x2()
{
    const char *lines[] = {"%!PS-Adobe-3.0 EPSF-3.0",
                           "%%TemplateBox:0 0 2 2",
                           "%%BoundingBox: 0 0 2 2",
                           "%%PageOrigin:0 0",
                           "/width 2 def",
                           "/height 2 def",
                           "/pixwidth 2 def",
                           "/pixheight 2 def",
                           "/picstr width string def",
                           "/dopic {",
                           "gsave",
                           "width height 8",
                           "[width 0 0 height neg 0 height]",
                           "{currentfile picstr readhexstring pop}",
                           "image",
                           "grestore",
                           "} def",
                           "pixwidth pixheight scale",
                           "dopic",
                           "001F",
                           "A0FF",
                           "%%Trailer",
                           "showpage"};
    std::string text;
    for (const char *line : lines) text += std::string(line) + "\r\n";
    return text;
}

#endif
