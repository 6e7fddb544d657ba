// Metafiles made in the tests of the WMF measure (wmf_measure_test.cpp) and
// in the cross-check of the Windows build's measure against Linux's
// (wmf_measure_dump.cpp): records as 16-bit words, and random drawings of
// every kind of record libwmf's scan reads, the same on every system for
// the same seed.
#ifndef TESTS_SIBLINGS_WMF_DRAWINGS_H
#define TESTS_SIBLINGS_WMF_DRAWINGS_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace wmf_drawings {

using Words = std::vector<int32_t>;

struct Rec {
    uint16_t function;
    Words words;
};

inline void Put16(std::string &s, uint32_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
inline void Put32(std::string &s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A metafile of the records and an end record, whose header counts
// `objects` objects and its largest record.
inline std::string Metafile(const std::vector<Rec> &records, uint16_t objects = 4)
{
    std::string body;
    uint32_t largest = 3;
    for (const Rec &r : records) {
        Put32(body, uint32_t(3 + r.words.size()));
        Put16(body, r.function);
        for (int32_t w : r.words) Put16(body, uint32_t(w));
        largest = std::max(largest, uint32_t(3 + r.words.size()));
    }
    Put32(body, 3);
    Put16(body, 0);
    std::string h;
    Put16(h, 1);
    Put16(h, 9);
    Put16(h, 0x0300);
    Put32(h, uint32_t(18 + body.size()) / 2);
    Put16(h, objects);
    Put32(h, largest);
    Put16(h, 0);
    return h + body;
}

// A placeable header of bounds (0, 0, right, bottom) at `inch` units to the
// inch, before `wmf`.
inline std::string Placeable(const std::string &wmf, int16_t right, int16_t bottom, uint16_t inch)
{
    std::string h;
    Put32(h, 0x9AC6CDD7u);
    Put16(h, 0);
    Put16(h, 0);
    Put16(h, 0);
    Put16(h, uint16_t(right));
    Put16(h, uint16_t(bottom));
    Put16(h, inch);
    Put32(h, 0);
    Put16(h, 0);
    return h + wmf;
}

// A 2 x 2 24-bit bitmap's header and rows, as a blit's words.
inline Words Dib()
{
    Words w = {40, 0, 2, 0, 2, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    w.insert(w.end(), 8, 0x4080);
    return w;
}

inline Words Cat(Words a, const Words &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline const Rec kBox{0x041B, {40, 60, 4, 8}};  // Rectangle: bottom, right, top, left
inline const Rec kAniso{0x0103, {8}};           // SetMapMode(MM_ANISOTROPIC)
inline const Rec kWindow{0x020C, {48, 64}};     // SetWindowExt: height, width
inline const Rec kPen{0x02FA, {0, 6, 0, 0, 0}}; // CreatePenIndirect: solid, 6 units
inline const Rec kFont{0x02FB, {-20, 0, 900, 0, 400, 0, 0, 0, 0, 0x6548, 0x766c, 0}};    // 90 degrees, "Helv"
inline const Rec kRegion{0x06FF, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 5, 10, 4, 30, 2}}; // a band 4..30 x 5..10
inline const Rec kBrush{0x02FC, {0, 0, 0, 0}};

// ExtTextOut at (x, y) of "Hello" with options and advances.
inline Rec TextWithAdvances(int32_t x, int32_t y, bool clipped, Words dx = {7, 9, 11, 5, 30})
{
    Words w = {y, x, 5, clipped ? 4 : 0};
    if (clipped) w = Cat(w, {2, 3, 70, 20});
    return {0x0A32, Cat(Cat(w, {0x6548, 0x6c6c, 0x006f}), dx)};
}

// CreateFontIndirect of a face, 24 units high.
inline Rec Font(const std::string &face, int32_t weight, int32_t italic)
{
    std::string name = face;
    name.resize((name.size() + 2) / 2 * 2, '\0');
    Words w = {-24, 0, 0, 0, weight, italic, 0, 0, 0};
    for (size_t i = 0; i < name.size(); i += 2) w.push_back(uint8_t(name[i]) | uint8_t(name[i + 1]) << 8);
    return {0x02FB, w};
}

// TextOut of "Hello" at (x, y), without advances.
inline Rec Text(int32_t x, int32_t y) { return {0x0521, {5, 0x6548, 0x6c6c, 0x006f, y, x}}; }

// Random drawings: metafiles of random records of every kind the scan
// reads, of random mappings, coordinates, faces and texts. The draws come
// from std::mt19937 through uniform_int_distribution, which libstdc++ gives
// alike on every system, one statement each (never two in one call's
// arguments, whose order is the compiler's).
class RandomDrawings {
public:
    explicit RandomDrawings(uint32_t seed) : random(seed) {}
    std::string Next()
    {
        auto coord = [&] {
            switch (pick(0, 2)) {
            case 0: return pick(-40, 140);
            case 1: return pick(-2000, 3000);
            default: return pick(0, 64);
            }
        };
        auto extent = [&] {
            if (pick(0, 4)) return pick(1, 200);
            const int choice = pick(0, 3);
            return choice == 0 ? pick(-100, -1) : choice == 1 ? pick(200, 5000) : choice == 2 ? 0 : pick(1, 200);
        };
        auto points = [&](int n) {
            Words w;
            for (int i = 0; i < 2 * n; ++i) w.push_back(coord());
            return w;
        };
        const uint16_t objects = uint16_t(std::vector<int>{1, 4, 8}[size_t(pick(0, 2))]);
        std::vector<Rec> records;
        const int count = pick(1, 14);
        for (int i = 0; i < count; ++i) {
            switch (pick(0, 28)) {
            case 0:
                records.push_back({0x0103, {std::vector<int>{1, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8}[size_t(pick(0, 10))]}});
                break;
            case 1: records.push_back({0x020B, points(1)}); break;
            case 2: records.push_back({0x020C, {extent(), extent()}}); break;
            case 3: records.push_back({0x020D, points(1)}); break;
            case 4: records.push_back({0x020E, {extent(), extent()}}); break;
            case 5: records.push_back({uint16_t(pick(0, 1) ? 0x020F : 0x0211), points(1)}); break;
            case 6:
                records.push_back(
                    {uint16_t(pick(0, 1) ? 0x0410 : 0x0412), {pick(1, 5), pick(1, 5), pick(1, 5), pick(1, 5)}});
                break;
            case 7:
                records.push_back(
                    {0x02FA, {pick(0, 5), std::vector<int>{0, 1, 2, 3, 8, 20}[size_t(pick(0, 5))], 0, 0, 0}});
                break;
            case 8: records.push_back({0x012D, {pick(0, objects - 1)}}); break;
            case 9: records.push_back({0x01F0, {pick(0, objects - 1)}}); break;
            case 10: records.push_back({uint16_t(pick(0, 1) ? 0x041B : 0x0418), points(2)}); break;
            case 11: {
                const Words corners = {pick(0, 20), pick(0, 20)};
                records.push_back({0x061C, Cat(corners, points(2))});
                break;
            }
            case 12:
                records.push_back({std::vector<uint16_t>{0x0817, 0x081A, 0x0830}[size_t(pick(0, 2))], points(4)});
                break;
            case 13: records.push_back({uint16_t(pick(0, 1) ? 0x0214 : 0x0213), points(1)}); break;
            case 14: {
                const int n = pick(0, 6);
                records.push_back({uint16_t(pick(0, 1) ? 0x0324 : 0x0325), Cat({n}, points(n))});
                break;
            }
            case 15: {
                const int polygons = pick(1, 3);
                Words w = {polygons};
                int total = 0;
                for (int p = 0; p < polygons; ++p) {
                    w.push_back(pick(1, 5));
                    total += w.back();
                }
                records.push_back({0x0538, Cat(w, points(total))});
                break;
            }
            case 16: records.push_back({0x041F, Cat(points(1), {0, 0})}); break;
            case 17: records.push_back({uint16_t(pick(0, 1) ? 0x0419 : 0x0548), Cat({0, 0, 0}, points(1))}); break;
            case 18: records.push_back({0x001E, {}}); break;
            case 19: records.push_back({0x0127, {-1}}); break;
            case 20:
                records.push_back({0x012E, {std::vector<int>{0, 1, 2, 6, 8, 24, 9, 10, 30}[size_t(pick(0, 8))]}});
                break;
            case 21: {
                Words dx;
                for (int k = 0; k < 5; ++k) dx.push_back(pick(0, 30));
                const int x = coord(), y = coord();
                const bool clipped = pick(0, 2) == 0;
                records.push_back(TextWithAdvances(x, y, clipped, dx));
                break;
            }
            case 22: {
                static const char *const faces[] = {"Times",      "Arial",        "Courier New", "Helvetica", "Symbol",
                                                    "Palatino",   "Bookman Old",  "Tahoma",      "Wingdings", "",
                                                    "AvantGarde", "ZapfDingbats", "Sans Serif",  "System"};
                const char *face = faces[pick(0, 13)];
                const int weight = pick(0, 1) ? 400 : 700;
                const bool italic = pick(0, 2) == 0;
                Rec f = Font(face, weight, italic);
                f.words[0] = std::vector<int>{10, -12, 24, 30}[size_t(pick(0, 3))];
                f.words[1] = pick(0, 1) * 8;
                f.words[2] = std::vector<int>{0, 0, 900, 450}[size_t(pick(0, 3))];
                records.push_back(f);
                break;
            }
            case 23: {
                const Words rop = {0x21, 0xF0, extent(), extent()};
                records.push_back({0x061D, Cat(rop, points(1))});
                break;
            }
            case 24: records.push_back(kBrush); break;
            case 25: {
                const Words stretch = {0x20, 0xCC, 0, 2, 2, 0, 0, extent(), extent()};
                const Words at = points(1);
                records.push_back({0x0F43, Cat(Cat(stretch, at), Dib())});
                break;
            }
            case 26: records.push_back(kRegion); break;
            case 27: {
                // A text of random bytes, without advances.
                const int n = pick(1, 9);
                Words w = {n};
                for (int k = 0; k < (n + 1) / 2; ++k) {
                    const int low = pick(32, 126), high = pick(32, 126);
                    w.push_back(low | high << 8);
                }
                records.push_back({0x0521, Cat(w, points(1))});
                break;
            }
            default: records.push_back({0x0228, {pick(0, objects - 1), pick(0, objects - 1)}}); break;
            }
        }
        return Metafile(records, objects);
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); }
    std::mt19937 random;
};

} // namespace wmf_drawings

#endif
