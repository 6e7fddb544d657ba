// The fonts libwmf measures text with (wmf_fonts.h).
#include "filters/wmf/wmf_fonts.h"

#include <cstring>
#include <string>

namespace wmf {

namespace {

// Advance widths of the bytes 32 to 126, in pixels at 50 to the em.
struct FontWidths {
    const char *name;
    uint8_t advance[95];
};
// A name of the Fontmap and the font it leads to, an index into kFonts.
struct FontmapEntry {
    const char *name;
    int font;
};

constexpr FontWidths kFonts[] = {
    {"C059-BdIta", {14, 17, 20, 29, 29, 44, 44, 13, 20, 20, 25, 30, 14, 17, 14, 14, 29, 29, 29, 29, 29, 29, 29, 29,
                    29, 29, 14, 14, 30, 30, 30, 24, 37, 37, 38, 38, 42, 37, 35, 41, 44, 22, 33, 39, 35, 47, 43, 42,
                    37, 42, 40, 34, 36, 42, 37, 47, 37, 35, 35, 20, 30, 20, 30, 25, 13, 33, 31, 27, 33, 26, 19, 31,
                    34, 19, 19, 32, 19, 47, 34, 29, 32, 32, 26, 24, 20, 34, 28, 42, 29, 26, 26, 20, 30, 20, 30}},
    {"C059-Bold", {14, 15, 17, 29, 29, 42, 43, 12, 19, 19, 25, 30, 14, 17, 14, 14, 29, 29, 29, 29, 29, 29, 29, 29,
                   29, 29, 14, 14, 30, 30, 30, 25, 37, 38, 39, 39, 42, 38, 36, 42, 44, 22, 32, 41, 36, 49, 42, 42,
                   38, 42, 41, 33, 36, 42, 38, 49, 36, 36, 33, 19, 30, 19, 30, 25, 12, 31, 32, 28, 33, 29, 19, 31,
                   34, 19, 18, 33, 18, 48, 34, 31, 33, 32, 26, 25, 21, 34, 31, 44, 31, 31, 27, 19, 30, 19, 30}},
    {"C059-Italic", {14, 17, 20, 28, 28, 42, 43, 10, 17, 17, 25, 30, 14, 17, 14, 30, 28, 28, 28, 28, 28, 28, 28, 28,
                     28, 28, 14, 14, 30, 30, 30, 22, 37, 35, 36, 36, 39, 36, 33, 39, 42, 20, 31, 37, 33, 47, 41, 39,
                     33, 39, 37, 33, 34, 41, 35, 46, 35, 34, 33, 17, 30, 17, 30, 25, 10, 29, 28, 22, 31, 22, 17, 27,
                     31, 17, 16, 28, 17, 44, 31, 25, 29, 28, 22, 22, 18, 31, 26, 39, 25, 25, 23, 17, 30, 17, 30}},
    {"C059-Roman", {14, 15, 19, 28, 28, 42, 41, 10, 17, 17, 25, 30, 14, 17, 14, 14, 28, 28, 28, 28, 28, 28, 28, 28,
                    28, 28, 14, 14, 30, 30, 30, 22, 37, 36, 36, 36, 39, 36, 33, 39, 42, 20, 28, 39, 33, 47, 41, 39,
                    33, 39, 36, 32, 33, 41, 36, 49, 35, 35, 31, 17, 30, 17, 30, 25, 10, 28, 28, 22, 29, 25, 17, 27,
                    31, 16, 15, 30, 16, 44, 31, 25, 29, 28, 22, 23, 19, 31, 27, 39, 27, 27, 24, 17, 30, 17, 30}},
    {"D050000L", {14, 49, 48, 49, 49, 36, 39, 40, 40, 35, 48, 47, 27, 43, 46, 47, 46, 47, 49, 38, 42, 38, 38, 29,
                  34, 38, 38, 38, 38, 25, 28, 27, 29, 35, 39, 39, 39, 40, 40, 40, 41, 41, 39, 42, 41, 42, 41, 42,
                  46, 37, 36, 37, 40, 40, 35, 39, 38, 40, 38, 35, 35, 34, 35, 41, 41, 39, 39, 35, 34, 35, 34, 39,
                  39, 36, 40, 39, 40, 44, 38, 38, 38, 38, 38, 45, 45, 39, 39, 22, 7,  14, 21, 20, 20, 33, 33}},
    {"NimbusMonoPS-Bold",
     {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}},
    {"NimbusMonoPS-BoldItalic",
     {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}},
    {"NimbusMonoPS-Italic",
     {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}},
    {"NimbusMonoPS-Regular",
     {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
      30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}},
    {"NimbusRoman-Bold",
     {13, 17, 28, 25, 25, 50, 42, 17, 17, 17, 25, 29, 13, 17, 13, 14, 25, 25, 25, 25, 25, 25, 25, 25,
      25, 25, 17, 17, 29, 29, 29, 25, 47, 36, 33, 36, 36, 33, 31, 39, 39, 19, 25, 39, 33, 47, 36, 39,
      31, 39, 36, 28, 33, 36, 36, 50, 36, 36, 33, 17, 14, 17, 29, 25, 17, 25, 28, 22, 28, 22, 17, 25,
      28, 14, 17, 28, 14, 42, 28, 25, 28, 28, 22, 19, 17, 28, 25, 36, 25, 25, 22, 20, 11, 20, 26}},
    {"NimbusRoman-BoldItalic",
     {13, 19, 28, 25, 25, 42, 39, 17, 17, 17, 25, 29, 13, 17, 13, 14, 25, 25, 25, 25, 25, 25, 25, 25,
      25, 25, 17, 17, 29, 29, 29, 25, 42, 33, 33, 33, 36, 33, 33, 36, 39, 19, 25, 33, 31, 44, 36, 36,
      31, 36, 33, 28, 31, 36, 33, 44, 33, 31, 31, 17, 14, 17, 29, 25, 17, 25, 25, 22, 25, 22, 17, 25,
      28, 14, 14, 25, 14, 39, 28, 25, 25, 25, 19, 19, 14, 28, 22, 33, 25, 22, 19, 17, 11, 17, 29}},
    {"NimbusRoman-Italic",
     {13, 17, 21, 25, 25, 42, 39, 17, 17, 17, 25, 34, 13, 17, 13, 14, 25, 25, 25, 25, 25, 25, 25, 25,
      25, 25, 17, 17, 34, 34, 34, 25, 46, 31, 31, 33, 36, 31, 31, 36, 36, 17, 22, 33, 28, 42, 33, 36,
      31, 36, 31, 25, 28, 36, 31, 42, 31, 28, 28, 19, 14, 19, 21, 25, 17, 25, 25, 22, 25, 22, 14, 25,
      25, 14, 14, 22, 14, 36, 25, 25, 25, 25, 19, 19, 14, 25, 22, 33, 22, 22, 19, 20, 14, 20, 27}},
    {"NimbusRoman-Regular",
     {13, 17, 20, 25, 25, 42, 39, 17, 17, 17, 25, 28, 13, 17, 13, 14, 25, 25, 25, 25, 25, 25, 25, 25,
      25, 25, 14, 14, 28, 28, 28, 22, 46, 36, 33, 33, 36, 31, 28, 36, 36, 17, 19, 36, 31, 44, 36, 36,
      28, 36, 33, 28, 31, 36, 36, 47, 36, 36, 31, 17, 14, 17, 23, 25, 17, 22, 25, 22, 25, 22, 17, 25,
      25, 14, 14, 25, 14, 39, 25, 25, 25, 25, 17, 19, 14, 25, 25, 36, 25, 25, 22, 24, 10, 24, 27}},
    {"NimbusSans-Bold", {14, 17, 24, 28, 28, 44, 36, 14, 17, 17, 19, 29, 14, 17, 14, 14, 28, 28, 28, 28, 28, 28, 28, 28,
                         28, 28, 17, 17, 29, 29, 29, 31, 49, 36, 36, 36, 36, 33, 31, 39, 36, 14, 28, 36, 31, 42, 36, 39,
                         33, 39, 36, 33, 31, 36, 33, 47, 33, 33, 31, 17, 14, 17, 29, 28, 14, 28, 31, 28, 31, 28, 17, 31,
                         31, 14, 14, 28, 14, 44, 31, 31, 31, 31, 19, 28, 17, 31, 28, 39, 28, 28, 25, 19, 14, 19, 29}},
    {"NimbusSans-BoldItalic",
     {14, 17, 24, 28, 28, 44, 36, 14, 17, 17, 19, 29, 14, 17, 14, 14, 28, 28, 28, 28, 28, 28, 28, 28,
      28, 28, 17, 17, 29, 29, 29, 31, 49, 36, 36, 36, 36, 33, 31, 39, 36, 14, 28, 36, 31, 42, 36, 39,
      33, 39, 36, 33, 31, 36, 33, 47, 33, 33, 31, 17, 14, 17, 29, 28, 14, 28, 31, 28, 31, 28, 17, 31,
      31, 14, 14, 28, 14, 44, 31, 31, 31, 31, 19, 28, 17, 31, 28, 39, 28, 28, 25, 19, 14, 19, 29}},
    {"NimbusSans-Italic",
     {14, 14, 18, 28, 28, 44, 33, 11, 17, 17, 19, 29, 14, 17, 14, 14, 28, 28, 28, 28, 28, 28, 28, 28,
      28, 28, 14, 14, 29, 29, 29, 28, 51, 33, 33, 36, 36, 33, 31, 39, 36, 14, 25, 33, 28, 42, 36, 39,
      33, 39, 36, 33, 31, 36, 33, 47, 33, 33, 31, 14, 14, 14, 23, 28, 11, 28, 28, 25, 28, 28, 14, 28,
      28, 11, 11, 25, 11, 42, 28, 28, 28, 28, 17, 25, 14, 28, 25, 36, 25, 25, 25, 17, 13, 17, 29}},
    {"NimbusSans-Regular",
     {14, 14, 18, 28, 28, 44, 33, 11, 17, 17, 19, 29, 14, 17, 14, 14, 28, 28, 28, 28, 28, 28, 28, 28,
      28, 28, 14, 14, 29, 29, 29, 28, 51, 33, 33, 36, 36, 33, 31, 39, 36, 14, 25, 33, 28, 42, 36, 39,
      33, 39, 36, 33, 31, 36, 33, 47, 33, 33, 31, 14, 14, 14, 23, 28, 11, 28, 28, 25, 28, 28, 14, 28,
      28, 11, 11, 25, 11, 42, 28, 28, 28, 28, 17, 25, 14, 28, 25, 36, 25, 25, 25, 17, 13, 17, 29}},
    {"NimbusSansNarrow-Bold",
     {11, 14, 19, 23, 23, 36, 30, 11, 14, 14, 16, 24, 11, 14, 11, 11, 23, 23, 23, 23, 23, 23, 23, 23,
      23, 23, 14, 14, 24, 24, 24, 25, 40, 30, 30, 30, 30, 27, 25, 32, 30, 11, 23, 30, 25, 34, 30, 32,
      27, 32, 30, 27, 25, 30, 27, 39, 27, 27, 25, 14, 11, 14, 24, 23, 11, 23, 25, 23, 25, 23, 14, 25,
      25, 11, 11, 23, 11, 36, 25, 25, 25, 25, 16, 23, 14, 25, 23, 32, 23, 23, 21, 16, 12, 16, 24}},
    {"NimbusSansNarrow-BoldOblique",
     {11, 14, 19, 23, 23, 36, 30, 11, 14, 14, 16, 24, 11, 14, 11, 11, 23, 23, 23, 23, 23, 23, 23, 23,
      23, 23, 14, 14, 24, 24, 24, 25, 40, 30, 30, 30, 30, 27, 25, 32, 30, 11, 23, 30, 25, 34, 30, 32,
      27, 32, 30, 27, 25, 30, 27, 39, 27, 27, 25, 14, 11, 14, 24, 23, 11, 23, 25, 23, 25, 23, 14, 25,
      25, 11, 11, 23, 11, 36, 25, 25, 25, 25, 16, 23, 14, 25, 23, 32, 23, 23, 21, 16, 12, 16, 24}},
    {"NimbusSansNarrow-Oblique",
     {11, 11, 15, 23, 23, 36, 27, 9,  14, 14, 16, 24, 11, 14, 11, 11, 23, 23, 23, 23, 23, 23, 23, 23,
      23, 23, 11, 11, 24, 24, 24, 23, 42, 27, 27, 30, 30, 27, 25, 32, 30, 11, 21, 27, 23, 34, 30, 32,
      27, 32, 30, 27, 25, 30, 27, 39, 27, 27, 25, 11, 11, 11, 19, 23, 9,  23, 23, 21, 23, 23, 11, 23,
      23, 9,  9,  21, 9,  34, 23, 23, 23, 23, 14, 21, 11, 23, 21, 30, 21, 21, 21, 14, 11, 14, 24}},
    {"NimbusSansNarrow-Regular",
     {11, 11, 15, 23, 23, 36, 27, 9,  14, 14, 16, 24, 11, 14, 11, 11, 23, 23, 23, 23, 23, 23, 23, 23,
      23, 23, 11, 11, 24, 24, 24, 23, 42, 27, 27, 30, 30, 27, 25, 32, 30, 11, 21, 27, 23, 34, 30, 32,
      27, 32, 30, 27, 25, 30, 27, 39, 27, 27, 25, 11, 11, 11, 19, 23, 9,  23, 23, 21, 23, 23, 11, 23,
      23, 9,  9,  21, 9,  34, 23, 23, 23, 23, 14, 21, 11, 23, 21, 30, 21, 21, 21, 14, 11, 14, 24}},
    {"P052-Bold", {13, 14, 20, 25, 25, 44, 42, 14, 17, 17, 22, 30, 13, 17, 13, 15, 25, 25, 25, 25, 25, 25, 25, 25,
                   25, 25, 13, 13, 30, 30, 30, 22, 37, 39, 33, 36, 42, 31, 28, 42, 42, 19, 19, 39, 31, 50, 42, 42,
                   31, 42, 36, 31, 33, 39, 39, 50, 33, 33, 33, 17, 30, 17, 30, 25, 14, 25, 31, 22, 31, 25, 19, 28,
                   31, 17, 17, 31, 17, 44, 31, 28, 31, 31, 19, 22, 17, 31, 28, 42, 25, 28, 25, 16, 30, 16, 30}},
    {"P052-BoldItalic", {13, 17, 25, 25, 25, 44, 42, 14, 17, 17, 22, 30, 13, 19, 13, 16, 25, 25, 25, 25, 25, 25, 25, 25,
                         25, 25, 13, 13, 30, 30, 30, 22, 42, 36, 33, 34, 39, 31, 28, 39, 39, 19, 19, 36, 31, 47, 39, 42,
                         33, 42, 36, 28, 31, 39, 33, 50, 36, 31, 33, 17, 30, 17, 30, 25, 14, 28, 27, 22, 28, 22, 17, 25,
                         28, 17, 17, 28, 17, 42, 28, 28, 28, 27, 19, 22, 19, 28, 28, 42, 25, 28, 25, 17, 30, 17, 30}},
    {"P052-Italic", {13, 17, 25, 25, 25, 44, 39, 14, 17, 17, 19, 30, 13, 17, 13, 15, 25, 25, 25, 25, 25, 25, 25, 25,
                     25, 25, 13, 13, 30, 30, 30, 25, 37, 36, 31, 33, 39, 31, 28, 36, 39, 17, 17, 33, 28, 47, 39, 39,
                     31, 39, 33, 28, 31, 39, 36, 47, 36, 33, 33, 17, 30, 17, 30, 25, 14, 22, 23, 20, 25, 19, 14, 25,
                     25, 14, 14, 22, 14, 39, 28, 22, 25, 23, 19, 19, 17, 28, 25, 36, 25, 25, 22, 17, 30, 17, 30}},
    {"P052-Roman", {13, 14, 19, 25, 25, 42, 39, 14, 17, 17, 19, 30, 13, 17, 13, 30, 25, 25, 25, 25, 25, 25, 25, 25,
                    25, 25, 13, 13, 30, 30, 30, 22, 37, 39, 31, 35, 39, 31, 28, 38, 42, 17, 17, 36, 31, 47, 42, 39,
                    30, 39, 33, 26, 31, 39, 36, 50, 33, 33, 33, 17, 30, 17, 30, 25, 14, 25, 28, 22, 31, 24, 17, 28,
                    29, 15, 12, 28, 15, 44, 29, 27, 30, 28, 20, 21, 16, 30, 28, 42, 26, 28, 25, 17, 30, 17, 30}},
    {"StandardSymbolsPS",
     {13, 17, 36, 25, 27, 42, 39, 22, 17, 17, 25, 27, 13, 27, 13, 14, 25, 25, 25, 25, 25, 25, 25, 25,
      25, 25, 14, 14, 27, 27, 27, 22, 27, 36, 33, 36, 31, 31, 38, 30, 36, 17, 32, 36, 34, 44, 36, 36,
      38, 37, 28, 30, 31, 35, 22, 38, 32, 40, 31, 17, 43, 17, 33, 25, 25, 32, 27, 27, 25, 22, 26, 21,
      30, 16, 30, 27, 27, 29, 26, 27, 27, 26, 27, 30, 22, 29, 36, 34, 25, 34, 25, 24, 10, 24, 27}},
    {"URWBookman-Demi", {17, 18, 21, 33, 33, 47, 40, 16, 16, 16, 23, 30, 17, 18, 17, 30, 33, 33, 33, 33, 33, 33, 33, 33,
                         33, 33, 17, 17, 30, 30, 30, 33, 41, 36, 36, 37, 39, 36, 34, 39, 41, 20, 32, 40, 32, 47, 37, 40,
                         33, 40, 39, 33, 35, 37, 36, 47, 39, 35, 32, 15, 30, 15, 30, 25, 16, 29, 30, 29, 32, 29, 19, 29,
                         34, 18, 17, 33, 17, 50, 34, 31, 32, 31, 23, 26, 23, 33, 30, 40, 30, 31, 28, 16, 30, 16, 30}},
    {"URWBookman-DemiItalic",
     {17, 16, 19, 34, 34, 44, 49, 16, 13, 13, 23, 30, 17, 14, 17, 18, 34, 34, 34, 34, 34, 34, 34, 34,
      34, 34, 17, 17, 31, 30, 31, 31, 39, 36, 36, 35, 38, 36, 33, 38, 40, 19, 31, 39, 32, 43, 37, 38,
      32, 38, 37, 35, 35, 37, 33, 50, 37, 33, 34, 13, 29, 13, 31, 25, 16, 34, 30, 28, 34, 28, 21, 31,
      35, 19, 16, 35, 19, 48, 34, 30, 33, 31, 25, 27, 22, 34, 27, 43, 31, 30, 28, 15, 31, 15, 31}},
    {"URWBookman-Light",
     {16, 15, 19, 31, 31, 45, 40, 11, 15, 15, 22, 30, 16, 20, 16, 30, 31, 31, 31, 31, 31, 31, 31, 31,
      31, 31, 16, 16, 30, 30, 30, 27, 41, 34, 37, 37, 40, 36, 32, 40, 40, 17, 30, 36, 30, 46, 37, 40,
      31, 41, 36, 33, 31, 39, 35, 48, 36, 32, 32, 15, 30, 15, 30, 25, 11, 29, 31, 26, 31, 26, 16, 27,
      33, 15, 15, 31, 15, 47, 33, 28, 31, 29, 22, 26, 19, 34, 26, 39, 28, 27, 24, 14, 30, 14, 30}},
    {"URWBookman-LightItalic",
     {15, 16, 18, 31, 31, 40, 41, 14, 14, 14, 22, 30, 15, 16, 15, 30, 31, 31, 31, 31, 31, 31, 31, 31,
      31, 31, 15, 15, 30, 30, 30, 27, 39, 35, 36, 36, 37, 34, 31, 38, 40, 16, 28, 36, 29, 43, 36, 38,
      30, 39, 35, 32, 30, 36, 34, 48, 35, 33, 29, 13, 30, 13, 30, 25, 14, 31, 30, 24, 32, 27, 17, 28,
      31, 14, 14, 30, 14, 44, 31, 27, 30, 28, 20, 27, 17, 31, 27, 44, 27, 30, 26, 18, 30, 19, 30}},
    {"URWGothic-Book", {14, 15, 15, 28, 28, 39, 38, 18, 18, 18, 21, 30, 14, 17, 14, 22, 28, 28, 28, 28, 28, 28, 28, 28,
                        28, 28, 14, 14, 30, 30, 30, 30, 43, 37, 29, 41, 37, 27, 24, 44, 34, 11, 24, 30, 23, 46, 37, 43,
                        30, 44, 30, 25, 21, 33, 35, 48, 30, 30, 24, 18, 30, 18, 30, 25, 18, 34, 34, 32, 34, 33, 16, 34,
                        31, 10, 10, 25, 10, 47, 31, 33, 34, 34, 15, 19, 17, 30, 28, 42, 24, 27, 21, 18, 34, 18, 30}},
    {"URWGothic-BookOblique",
     {14, 15, 15, 28, 28, 39, 38, 18, 18, 18, 21, 30, 14, 17, 14, 22, 28, 28, 28, 28, 28, 28, 28, 28,
      28, 28, 14, 14, 30, 30, 30, 30, 43, 37, 29, 41, 37, 27, 24, 44, 34, 11, 24, 30, 23, 46, 37, 43,
      30, 44, 30, 25, 21, 33, 35, 48, 30, 30, 24, 18, 30, 18, 30, 25, 18, 34, 34, 32, 34, 33, 16, 34,
      31, 10, 10, 25, 10, 47, 31, 33, 34, 34, 15, 19, 17, 30, 28, 42, 24, 27, 21, 18, 34, 18, 30}},
    {"URWGothic-Demi", {14, 14, 18, 28, 28, 43, 34, 14, 19, 19, 22, 30, 14, 21, 14, 23, 28, 28, 28, 28, 28, 28, 28, 28,
                        28, 28, 14, 14, 30, 30, 30, 28, 37, 37, 29, 39, 35, 26, 24, 42, 34, 14, 24, 31, 22, 45, 37, 42,
                        28, 42, 29, 26, 21, 32, 35, 45, 34, 31, 25, 16, 32, 16, 30, 25, 14, 33, 33, 32, 33, 32, 14, 33,
                        30, 12, 13, 29, 12, 47, 30, 32, 33, 33, 16, 22, 15, 30, 28, 40, 28, 29, 23, 17, 30, 17, 30}},
    {"URWGothic-DemiOblique",
     {14, 14, 18, 28, 28, 43, 34, 14, 19, 19, 22, 30, 14, 21, 14, 23, 28, 28, 28, 28, 28, 28, 28, 28,
      28, 28, 14, 14, 30, 30, 30, 28, 37, 37, 29, 39, 35, 26, 24, 42, 34, 14, 24, 31, 22, 45, 37, 42,
      28, 42, 29, 26, 21, 32, 35, 45, 34, 31, 25, 16, 32, 16, 30, 25, 14, 33, 33, 32, 33, 32, 14, 33,
      30, 12, 13, 29, 12, 47, 30, 32, 33, 33, 16, 22, 15, 30, 28, 40, 28, 29, 23, 17, 30, 17, 30}},
    {"Z003-MediumItalic",
     {11, 14, 11, 22, 22, 34, 39, 12, 13, 11, 21, 26, 11, 14, 11, 17, 22, 22, 22, 22, 22, 22, 22, 22,
      22, 22, 13, 12, 26, 26, 26, 19, 35, 31, 30, 26, 35, 31, 29, 31, 34, 19, 20, 33, 29, 42, 35, 30,
      27, 30, 30, 23, 25, 37, 32, 44, 28, 28, 31, 12, 24, 16, 26, 25, 12, 21, 21, 17, 22, 17, 16, 20,
      22, 12, 11, 22, 12, 31, 23, 20, 22, 20, 15, 16, 16, 23, 22, 34, 21, 20, 22, 12, 26, 12, 26}},
};
constexpr FontmapEntry kFontmap[] = {
    {"URWGothicL-Book", 30},              // URWGothic-Book
    {"AvantGarde-Book", 30},              // URWGothic-Book
    {"URWGothicL-Demi", 32},              // URWGothic-Demi
    {"AvantGarde-Demi", 32},              // URWGothic-Demi
    {"URWGothicL-BookObli", 31},          // URWGothic-BookOblique
    {"AvantGarde-BookOblique", 31},       // URWGothic-BookOblique
    {"URWGothicL-DemiObli", 33},          // URWGothic-DemiOblique
    {"AvantGarde-DemiOblique", 33},       // URWGothic-DemiOblique
    {"URWBookmanL-Ligh", 28},             // URWBookman-Light
    {"Bookman-Light", 28},                // URWBookman-Light
    {"URWBookmanL-DemiBold", 26},         // URWBookman-Demi
    {"Bookman-Demi", 26},                 // URWBookman-Demi
    {"URWBookmanL-LighItal", 29},         // URWBookman-LightItalic
    {"Bookman-LightItalic", 29},          // URWBookman-LightItalic
    {"URWBookmanL-DemiBoldItal", 27},     // URWBookman-DemiItalic
    {"Bookman-DemiItalic", 27},           // URWBookman-DemiItalic
    {"CenturySchL-Roma", 3},              // C059-Roman
    {"NewCenturySchlbk-Roman", 3},        // C059-Roman
    {"CenturySchL-Bold", 1},              // C059-Bold
    {"NewCenturySchlbk-Bold", 1},         // C059-Bold
    {"CenturySchL-Ital", 2},              // C059-Italic
    {"NewCenturySchlbk-Italic", 2},       // C059-Italic
    {"CenturySchL-BoldItal", 0},          // C059-BdIta
    {"NewCenturySchlbk-BoldItalic", 0},   // C059-BdIta
    {"Dingbats", 4},                      // D050000L
    {"ZapfDingbats", 4},                  // D050000L
    {"NimbusSanL-Regu", 16},              // NimbusSans-Regular
    {"Helvetica", 16},                    // NimbusSans-Regular
    {"NimbusSanL-Bold", 13},              // NimbusSans-Bold
    {"Helvetica-Bold", 13},               // NimbusSans-Bold
    {"NimbusSanL-ReguItal", 15},          // NimbusSans-Italic
    {"Helvetica-Oblique", 15},            // NimbusSans-Italic
    {"NimbusSanL-BoldItal", 14},          // NimbusSans-BoldItalic
    {"Helvetica-BoldOblique", 14},        // NimbusSans-BoldItalic
    {"NimbusSanL-ReguCond", 20},          // NimbusSansNarrow-Regular
    {"Helvetica-Narrow", 20},             // NimbusSansNarrow-Regular
    {"HelveticaNarrow", 20},              // NimbusSansNarrow-Regular
    {"NimbusSanL-BoldCond", 17},          // NimbusSansNarrow-Bold
    {"Helvetica-Narrow-Bold", 17},        // NimbusSansNarrow-Bold
    {"HelveticaNarrow-Bold", 17},         // NimbusSansNarrow-Bold
    {"NimbusSanL-ReguCondItal", 19},      // NimbusSansNarrow-Oblique
    {"Helvetica-Narrow-Oblique", 19},     // NimbusSansNarrow-Oblique
    {"HelveticaNarrow-Oblique", 19},      // NimbusSansNarrow-Oblique
    {"NimbusSanL-BoldCondItal", 18},      // NimbusSansNarrow-BoldOblique
    {"Helvetica-Narrow-BoldOblique", 18}, // NimbusSansNarrow-BoldOblique
    {"HelveticaNarrow-BoldOblique", 18},  // NimbusSansNarrow-BoldOblique
    {"NimbusRomNo9L-Regu", 12},           // NimbusRoman-Regular
    {"Times-Roman", 12},                  // NimbusRoman-Regular
    {"NimbusRomNo9L-Medi", 9},            // NimbusRoman-Bold
    {"Times-Bold", 9},                    // NimbusRoman-Bold
    {"NimbusRomNo9L-ReguItal", 11},       // NimbusRoman-Italic
    {"Times-Italic", 11},                 // NimbusRoman-Italic
    {"NimbusRomNo9L-MediItal", 10},       // NimbusRoman-BoldItalic
    {"Times-BoldItalic", 10},             // NimbusRoman-BoldItalic
    {"NimbusMonL-Regu", 8},               // NimbusMonoPS-Regular
    {"Courier", 8},                       // NimbusMonoPS-Regular
    {"NimbusMonL-Bold", 5},               // NimbusMonoPS-Bold
    {"Courier-Bold", 5},                  // NimbusMonoPS-Bold
    {"NimbusMonL-ReguObli", 7},           // NimbusMonoPS-Italic
    {"Courier-Oblique", 7},               // NimbusMonoPS-Italic
    {"NimbusMonL-BoldObli", 6},           // NimbusMonoPS-BoldItalic
    {"Courier-BoldOblique", 6},           // NimbusMonoPS-BoldItalic
    {"URWPalladioL-Roma", 24},            // P052-Roman
    {"Palatino-Roman", 24},               // P052-Roman
    {"URWPalladioL-Bold", 21},            // P052-Bold
    {"Palatino-Bold", 21},                // P052-Bold
    {"URWPalladioL-Ital", 23},            // P052-Italic
    {"Palatino-Italic", 23},              // P052-Italic
    {"URWPalladioL-BoldItal", 22},        // P052-BoldItalic
    {"Palatino-BoldItalic", 22},          // P052-BoldItalic
    {"StandardSymL", 25},                 // StandardSymbolsPS
    {"Symbol", 25},                       // StandardSymbolsPS
    {"URWChanceryL-MediItal", 34},        // Z003-MediumItalic
    {"ZapfChancery-MediumItalic", 34},    // Z003-MediumItalic
};

// libwmf's own table of faces it knows by name, and the PostScript names of
// their four styles, and the names it finds inside other faces' names.
struct Family {
    const char *face;
    const char *regular, *italic, *bold, *boldItalic;
};
constexpr Family kFamilies[] = {
    {"Courier", "Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique"},
    {"Helvetica", "Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique"},
    {"Modern", "Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique"},
    {"Monotype Corsiva", "Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique"},
    {"News Gothic", "Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique"},
    {"Symbol", "Symbol", "Symbol", "Symbol", "Symbol"},
    {"System", "Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique"},
    {"Times", "Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic"},
};
struct Within {
    const char *part, *family;
};
constexpr Within kWithin[] = {
    {"Arial", "Helvetica"},     {"Courier", "Courier"}, {"Fixed", "Courier"},
    {"Helvetica", "Helvetica"}, {"Sans", "Helvetica"},  {"Sym", "Symbol"},
    {"Terminal", "Courier"},    {"Times", "Times"},     {"Wingdings", "Symbol"},
};

int FontNamed(const char *ps)
{
    // A PostScript name of the standard 13, through the Fontmap.
    for (const FontmapEntry &e : kFontmap)
        if (std::strcmp(e.name, ps) == 0) return e.font;
    return -1;
}

} // namespace

int MapFace(const char *name, size_t length, uint16_t weight, uint8_t italic)
{
    std::string face(name, strnlen(name, length));
    const bool wantItalic = italic == 1, wantBold = weight > 550;
    // First the Fontmap: the first name that begins with the face's first
    // word and has the style asked for (by "Ital" or "Obli", "Bold" or
    // "Demi" in the name).
    const std::string first = face.empty() ? std::string("Times") : face.substr(0, face.find_first_of(" \t\n\v\f\r"));
    if (first.empty()) return -1;
    for (const FontmapEntry &e : kFontmap) {
        if (std::strncmp(first.c_str(), e.name, first.size()) != 0) continue;
        const bool isItalic = std::strstr(e.name, "Ital") || std::strstr(e.name, "Obli");
        const bool isBold = std::strstr(e.name, "Bold") || std::strstr(e.name, "Demi");
        if (isItalic == wantItalic && isBold == wantBold) return e.font;
    }
    // Then libwmf's own families: by the whole name, by a name within it,
    // or Times.
    const char *family = nullptr;
    for (const Family &f : kFamilies)
        if (face == f.face) family = f.face;
    for (const Within &w : kWithin)
        if (!family && face.find(w.part) != std::string::npos) family = w.family;
    if (!family) family = "Times";
    for (const Family &f : kFamilies) {
        if (std::strcmp(f.face, family) != 0) continue;
        return FontNamed(wantBold ? (wantItalic ? f.boldItalic : f.bold) : (wantItalic ? f.italic : f.regular));
    }
    return -1;
}

float TextWidthInEms(int font, const uint8_t *text, size_t length)
{
    if (font < 0 || size_t(font) >= sizeof kFonts / sizeof kFonts[0]) return 0;
    float pixels = 0;
    for (size_t i = 0; i < length && text[i]; ++i)
        if (text[i] >= 32 && text[i] <= 126) pixels += float(kFonts[font].advance[text[i] - 32]);
    return pixels * 72 / (300 * 12);
}

} // namespace wmf
