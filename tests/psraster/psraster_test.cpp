// The PostScript raster filter through the fake host: files written by
// pnmtops, tiff2ps, ImageMagick, Pillow, pdftops, pdftocairo, Ghostscript's
// eps2write and pbmtopsg3, each raster equal sample for sample to its
// source in the orientation the page shows, or to the JPEG or the bitmap
// the producer made of it; PDF images of the kinds netpbm has no file for;
// hand-written programs for the depths, palettes, orientations and Decode
// arrays no producer here writes; vector drawings (a hand-written one,
// gnuplot's, pbmtolps, pdftops of a PDF drawing) that are not recognised;
// hostile programs that end with a code and leave nothing behind.
//
// The producers' files are fixtures (fixtures/README.md), so that these
// tests read the same bytes whatever tools are installed, and under Wine.
// The suites whose names begin with Live run the producers themselves
// (CTest label "producers"): each file made while the test runs, its raster
// checked the same way and compared with Ghostscript's rendering of the
// page; fixtures/regenerate runs them to write the fixtures anew.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decode.h"
#include "fake_host.h"
#include "filters/psraster/kernel_config.h"
#include "host/identify.h"
#include "pscript/image.h"
#include "pscript/pscript.h"
#include "test_files.h"
#include "test_images.h"
#include "tests/support/flate_bomb.h"
#include "tests/support/repeat.h"
#include "vxpsraster.h"
#include "vxresult.h"

namespace {

bool Have(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int Shell(const std::string &command) { return std::system(("(" + command + ") 2>/dev/null").c_str()); }

// Bytes from a fixed seed.
std::string Noise(size_t n, unsigned seed)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s += char(seed >> 16);
    }
    return s;
}

struct Loaded {
    int32_t info = 0, load = 0;
    ImageInfo identified{};
    int32_t bpp = 0, colors = 0;
    Rgb image; // the rows through the palette
    std::vector<std::vector<uint8_t>> rows;
    std::vector<int32_t> flags;
};

// fltInfo, then fltLoad, with every kernel block, handle and palette given
// back (the palette freed here, as the host owns it).
Loaded Load(const std::string &path)
{
    Loaded out;
    KernelSnapshot before = KernelSnapshot::Take();
    out.info = IdentifyByName(fltInfo, path.c_str(), &out.identified);
    {
        LoadHost host;
        out.load = host.Run(path);
        out.bpp = host.bitmap.bitsPerPixel;
        out.colors = host.bitmap.colorCount;
        std::vector<uint8_t> palette(256 * 4, 0);
        if (host.bitmap.palette) {
            EXPECT_EQ(kernPaletteEntries(host.bitmap.palette, palette.data(), 256), host.bitmap.colorCount);
            kernFreePalette(host.bitmap.palette);
        }
        out.image.width = host.bitmap.width;
        out.image.height = int(host.rows.size());
        for (const LoadHost::Row &r : host.rows) {
            out.rows.push_back(r.bytes);
            out.flags.push_back(r.flags);
            for (int x = 0; x < host.bitmap.width; ++x) {
                uint8_t rgb[3];
                if (out.bpp == 24) {
                    for (int c = 0; c < 3; ++c) rgb[c] = r.bytes[size_t(x) * 3 + c];
                } else if (out.bpp <= 8) {
                    int index = out.bpp == 1 ? (r.bytes[size_t(x) / 8] >> (7 - x % 8)) & 1 : r.bytes[size_t(x)];
                    for (int c = 0; c < 3; ++c) rgb[c] = palette[size_t(index) * 4 + 2 - c];
                } else {
                    rgb[0] = rgb[1] = rgb[2] = 0;
                }
                out.image.px.insert(out.image.px.end(), rgb, rgb + 3);
            }
        }
    }
    EXPECT_EQ(ToString(KernelSnapshot::Take()), ToString(before)) << path;
    return out;
}

// ---- Ghostscript's rendering ----------------------------------------------
//
// A second truth for a file a producer wrote: Ghostscript renders the page
// and the decoded raster must equal its rendering at every sample's centre.
// Where the raster lies on the page comes from the image matrix and the CTM
// when the raster was painted (the interpreter run once more, stopped at its
// first raster): its rectangle in default user space, cut into as many
// columns and rows as the raster has as the page shows it. Ghostscript
// renders the page at a resolution that gives every sample at least
// kPixelsPerSample device pixels across and down, so that the device pixel
// that holds a sample's centre lies wholly inside that sample however the
// sample grid falls on the pixel grid; that pixel is the sample's colour.
// -dEPSCrop makes the page the %%HiResBoundingBox (else the %%BoundingBox)
// as Ghostscript reads it, and clips to it; the device is the page rounded
// to whole pixels, with the page's lower left corner at the device's lower
// left, so that a device row is counted down from the device's top and a
// sample row that the box cuts into keeps only what is inside. A file with
// neither box is rendered on a page from the origin to the raster's far
// corner.
//
// Colours: ppmraw renders gray, RGB and Indexed pages as RGB, and the
// raster is compared through its palette (gray expanded to RGB); a CMYK
// raster is compared with tiff32nc's CMYK, as ppmraw's RGB is Ghostscript's
// own conversion through its colour management. pgmraw is never used: it
// renders some grays one level off. A mask is delivered with its painted
// samples black, whatever colour the page paints it in: there the
// comparison is of where the page is painted (not white) and where the
// mask is black.

constexpr int kPixelsPerSample = 4;

struct Placement {
    bool found = false;
    PsImageInfo info{};
};

int StopAtFirstRaster(void *user, const PsImageInfo *info, PsImageReader *)
{
    auto *p = static_cast<Placement *>(user);
    p->found = true;
    p->info = *info;
    return PS_IMAGE_STOP;
}

// The first raster's description, as the interpreter sees the program.
Placement FirstRaster(const std::string &path)
{
    Placement p;
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    PsImageClient client{&p, StopAtFirstRaster};
    PsConfig config = PsKernelConfig();
    config.operations = 20000000 + 64 * uint64_t(bytes.size());
    config.memory = 8u << 20;
    config.imageClient = &client;
    PsState *ps = nullptr;
    if (PsOpen(&config, &ps) != PS_OK) return p;
    PsRunBytes(ps, reinterpret_cast<const char *>(bytes.data()), uint32_t(bytes.size()));
    PsClose(ps);
    return p;
}

// The bounding box Ghostscript crops an EPS file to: %%HiResBoundingBox
// when there is one, else %%BoundingBox; the last of each when the first
// says (atend). False when there is none.
bool EpsCropBox(const std::string &text, double box[4])
{
    for (const char *name : {"%%HiResBoundingBox:", "%%BoundingBox:"}) {
        bool found = false;
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            if (at != 0 && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
            double b[4];
            if (std::sscanf(text.c_str() + at + std::strlen(name), "%lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3]) != 4)
                continue;
            std::copy(b, b + 4, box);
            found = true;
            if (text.find("(atend)", at) != at + std::strlen(name) + 1) break;
        }
        if (found) return true;
    }
    return false;
}

// An image of 8-bit components, `channels` to a pixel.
struct Raster {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> px;
};

// An uncompressed, chunky TIFF of 8-bit samples as tiff32nc writes it; width
// 0 when it is not one.
Raster ReadTiff(const std::vector<uint8_t> &f)
{
    Raster out;
    if (f.size() < 8 || (f[0] != 'I' && f[0] != 'M') || f[0] != f[1]) return out;
    const bool le = f[0] == 'I';
    auto u16 = [&](size_t at) -> uint32_t {
        if (at + 2 > f.size()) return 0;
        return le ? f[at] | f[at + 1] << 8 : f[at] << 8 | f[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        if (at + 4 > f.size()) return 0;
        return le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    size_t ifd = u32(4);
    uint32_t entries = u16(ifd), compression = 1, bits = 8;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t i = 0; i < entries; ++i) {
        size_t e = ifd + 2 + 12 * size_t(i);
        uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
        size_t size = type == 3 ? 2 : 4, at = n * size > 4 ? u32(e + 8) : e + 8;
        auto value = [&](uint32_t k) { return type == 3 ? u16(at + 2 * k) : u32(at + 4 * k); };
        if (tag == 256) out.width = int(value(0));
        if (tag == 257) out.height = int(value(0));
        if (tag == 258) bits = value(0);
        if (tag == 259) compression = value(0);
        if (tag == 277) out.channels = int(value(0));
        for (uint32_t k = 0; k < n && (tag == 273 || tag == 279); ++k)
            (tag == 273 ? offsets : counts).push_back(value(k));
    }
    if (compression != 1 || bits != 8 || out.channels <= 0 || offsets.size() != counts.size()) return Raster{};
    for (size_t s = 0; s < offsets.size(); ++s) {
        if (size_t(offsets[s]) + counts[s] > f.size()) return Raster{};
        out.px.insert(out.px.end(), f.begin() + offsets[s], f.begin() + offsets[s] + counts[s]);
    }
    out.px.resize(size_t(out.width) * size_t(out.height) * size_t(out.channels));
    return out;
}

// What Ghostscript's rendering says of a decoded raster: "" when it equals
// it at every sample's centre (each component within `levels` of it), else
// what differs.
std::string CompareWithGhostscript(const std::string &path, const Loaded &l, const std::string &dir, int levels = 0)
{
    Placement p = FirstRaster(path);
    if (!p.found) return "the interpreter finds no raster to place";
    // Ghostscript renders 12- and 16-bit samples through its colour
    // management, one level above or below the nearest on some values (785
    // of the 65536 16-bit gray values): there the rendering holds within a
    // level, the source exactly.
    if (p.info.bits >= 12) levels = std::max(levels, 1);
    // The rectangle the unit square of samples fills on the page: through
    // the inverse of the image matrix, then the CTM.
    const double *m = p.info.imageMatrix, *c = p.info.ctm;
    const double det = m[0] * m[3] - m[1] * m[2];
    if (det == 0) return "the image matrix has no inverse";
    const double inv[6] = {m[3] / det,
                           -m[1] / det,
                           -m[2] / det,
                           m[0] / det,
                           (m[2] * m[5] - m[3] * m[4]) / det,
                           (m[1] * m[4] - m[0] * m[5]) / det};
    // The combined matrix, from samples to default user space.
    const double t[6] = {inv[0] * c[0] + inv[1] * c[2],        inv[0] * c[1] + inv[1] * c[3],
                         inv[2] * c[0] + inv[3] * c[2],        inv[2] * c[1] + inv[3] * c[3],
                         inv[4] * c[0] + inv[5] * c[2] + c[4], inv[4] * c[1] + inv[5] * c[3] + c[5]};
    const double tiny = 1e-9 * (std::fabs(t[0]) + std::fabs(t[1]) + std::fabs(t[2]) + std::fabs(t[3]));
    if (!(std::fabs(t[1]) <= tiny && std::fabs(t[2]) <= tiny) && !(std::fabs(t[0]) <= tiny && std::fabs(t[3]) <= tiny))
        return "the page neither shows the raster upright nor turned";
    // A picture painted as images of its bands or tiles, one raster as the
    // module delivers it, lies in the first image's sample space from its
    // first sample on: as many samples across and down as were delivered
    // (across and down swapped where the page turns it).
    const int width = l.image.width, height = l.image.height;
    if (width <= 0 || height <= 0) return "nothing was decoded";
    const bool turned = std::fabs(t[0]) <= tiny;
    const double across = turned ? height : width, down = turned ? width : height;
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (double u : {0.0, across})
        for (double v : {0.0, down}) {
            const double x = t[0] * u + t[2] * v + t[4], y = t[1] * u + t[3] * v + t[5];
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    const double sx = (x1 - x0) / width, sy = (y1 - y0) / height;

    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    const std::string text(bytes.begin(), bytes.end());
    double box[4];
    std::string page = "-dEPSCrop";
    if (!EpsCropBox(text, box)) {
        box[0] = box[1] = 0, box[2] = std::ceil(x1), box[3] = std::ceil(y1);
        page = "-dFIXEDMEDIA -dDEVICEWIDTHPOINTS=" + std::to_string(int(box[2])) +
               " -dDEVICEHEIGHTPOINTS=" + std::to_string(int(box[3]));
    }
    const int dpi = int(std::ceil(72.0 * kPixelsPerSample / std::min(sx, sy)));
    const double pixels = (box[2] - box[0]) * (box[3] - box[1]) * dpi / 72 * dpi / 72;
    if (!(pixels < 64e6)) return "a rendering of " + std::to_string(pixels) + " pixels would be too large to compare";
    const bool cmyk = l.bpp == 32, mask = p.info.op == PS_IMAGE_MASK;
    const std::string out = dir + (cmyk ? "/gs.tif" : "/gs.ppm");
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -dNOINTERPOLATE " + page + " -r" +
                                std::to_string(dpi) + " -sDEVICE=" + (cmyk ? "tiff32nc" : "ppmraw") + " -o " + out +
                                " " + path;
    if (Shell(command) != 0) return "Ghostscript failed: " + command;
    Raster gs;
    if (cmyk) {
        gs = ReadTiff(ReadWholeFile(out));
    } else {
        Rgb rgb = ReadPnm(out);
        gs.width = rgb.width, gs.height = rgb.height, gs.channels = 3, gs.px = rgb.px;
    }
    if (gs.width <= 0 || gs.channels != (cmyk ? 4 : 3)) return "Ghostscript's rendering cannot be read: " + command;

    long differences = 0;
    std::string first;
    for (int Y = 0; Y < height; ++Y)
        for (int X = 0; X < width; ++X) {
            const double x = x0 + (X + 0.5) * sx, y = y1 - (Y + 0.5) * sy;
            const int i = int(std::floor((x - box[0]) * dpi / 72));
            const int j = int(std::floor(gs.height - (y - box[1]) * dpi / 72));
            if (i < 0 || j < 0 || i >= gs.width || j >= gs.height)
                return "sample (" + std::to_string(X) + ", " + std::to_string(Y) + ") lies off the rendered page";
            const uint8_t *want = &gs.px[(size_t(j) * gs.width + i) * gs.channels];
            const uint8_t *have = cmyk ? &l.rows[size_t(Y)][size_t(X) * 4] : &l.image.px[(size_t(Y) * width + X) * 3];
            if (mask) {
                const bool painted = !(want[0] == 255 && want[1] == 255 && want[2] == 255);
                if (painted == (have[0] == 0)) continue;
            } else if (std::equal(want, want + gs.channels, have,
                                  [levels](uint8_t a, uint8_t b) { return std::abs(a - b) <= levels; })) {
                continue;
            }
            if (differences++ == 0) {
                first = "(" + std::to_string(X) + ", " + std::to_string(Y) + "): decoded";
                for (int k = 0; k < gs.channels; ++k) first += " " + std::to_string(have[k]);
                first += ", rendered";
                for (int k = 0; k < gs.channels; ++k) first += " " + std::to_string(want[k]);
            }
        }
    if (differences == 0) return "";
    return std::to_string(differences) + " of " + std::to_string(long(width) * height) +
           " samples differ from Ghostscript's rendering, the first at " + first + " (" + command + ")";
}

class PsRasterTest : public ::testing::Test {
protected:
    void SetUp() override { dir = TempDir(); }
    void TearDown() override { RemoveTree(dir); }
    std::string Path(const std::string &name) const { return dir + "/" + name; }
    std::string Write(const std::string &name, const std::string &bytes) const
    {
        std::string p = Path(name);
        EXPECT_TRUE(WriteWholeFile(p, bytes));
        return p;
    }
    std::string dir;
};

// What runs the producers, or Ghostscript, while the test runs.
class LivePsRasterTest : public PsRasterTest {};

// ---- fixtures -------------------------------------------------------------

// A case's file name in its family's folder of fixtures: its words in lower
// case, each run of other characters one '-'.
std::string FixtureName(const std::string &what)
{
    std::string name;
    for (char ch : what) {
        if (std::isalnum(uint8_t(ch)))
            name += char(std::tolower(uint8_t(ch)));
        else if (!name.empty() && name.back() != '-')
            name += '-';
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    return name;
}

std::string FixturePath(const std::string &family, const std::string &what, const std::string &ending)
{
    return std::string(EPSF_PSRASTER_FIXTURES) + "/" + family + "/" + FixtureName(what) + ending;
}

// A case's fixture, which must be there: a case added to a table comes
// with its files, written by fixtures/regenerate.
#define ASSERT_FIXTURE(path)                                                                                           \
    ASSERT_FALSE(ReadWholeFile(path).empty()) << "no fixture " << (path) << ": run tests/psraster/fixtures/regenerate"

// A file a live run made, kept as the case's fixture when
// EPSF_WRITE_FIXTURES names the folder to write the fixtures in; never the
// file of a run that failed.
void KeepAsFixture(const std::string &file, const std::string &family, const std::string &what,
                   const std::string &ending)
{
    const char *folder = std::getenv("EPSF_WRITE_FIXTURES");
    if (!folder || !*folder) return;
    ASSERT_FALSE(::testing::Test::HasFailure()) << "a failed run keeps no fixture: " << what;
    const std::string into = std::string(folder) + "/" + family;
    ASSERT_EQ(Shell("mkdir -p '" + into + "'"), 0) << into;
    const std::vector<uint8_t> bytes = ReadWholeFile(file);
    ASSERT_FALSE(bytes.empty()) << file;
    ASSERT_TRUE(WriteWholeFile(into + "/" + FixtureName(what) + ending, std::string(bytes.begin(), bytes.end())));
}

// ---- producers ------------------------------------------------------------

struct ProducerCase {
    const char *what;
    const char *magic; // of the source: P4, P5, P6, or P7 (CMYK)
    int width, height, maxval;
    // The command: SRC and OUT stand for the source and the PostScript file,
    // TIF for a scratch file, CMYKTIF for the source as a CMYK TIFF,
    // FLATEPDF and RAWPDF for a PDF file that shows the source (its samples
    // Flate-compressed or not), TEXTPDF for one that also has text, hidden
    // under the image (all made here before the command runs). Each program
    // it runs must be installed, else the case is skipped.
    const char *convert;
    const char *shown; // pamflip's options for the page's view, "" for none
    int bpp;
    const char *compression;
    // Where the producer changes the samples (a JPEG, a bitmap made of a
    // gray image, CMYK made RGB or shown inverted): a command that writes
    // them as the page paints them to TRUTH (a PNM or a CMYK PAM), "" when
    // they are the source's own.
    const char *truth = "";
};

void PrintTo(const ProducerCase &c, std::ostream *os) { *os << c.what; }

class ProducerTest : public PsRasterTest, public ::testing::WithParamInterface<ProducerCase> {};
class LiveProducerTest : public ProducerTest {};

std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
    return s;
}

std::string Output(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(("(" + command + ") 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// Why a command's tools cannot run here, or "" when they all can. `convert`
// must be ImageMagick's, not another program of that name; a Python command
// needs Pillow.
std::string Missing(const std::string &command)
{
    // The first word of each command of a list or pipeline, quotes skipped.
    std::vector<std::string> tools(1);
    bool first = true;
    char quote = 0;
    for (char ch : command) {
        if (quote) {
            quote = ch == quote ? 0 : quote;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
            first = false;
        } else if (ch == '|' || ch == '&' || ch == ';' || ch == '(' || ch == ')') {
            if (!tools.back().empty()) tools.emplace_back();
            first = true;
        } else if (ch == ' ') {
            first = first && tools.back().empty();
        } else if (first) {
            tools.back() += ch;
        }
    }
    for (const std::string &tool : tools) {
        if (tool.empty()) continue;
        if (!Have(tool.c_str())) return tool + " is not installed";
        if (tool == "convert" && Output("convert -version").find("ImageMagick") == std::string::npos)
            return "convert is not ImageMagick's";
        if (tool.find("python3") != std::string::npos && Shell(tool + " -c 'import PIL'") != 0)
            return tool + " has no Pillow";
    }
    return "";
}

// A PDF file built from its objects (numbered from 1, the first the
// catalogue), with its cross-reference table.
std::string PdfFile(const std::vector<std::string> &objects)
{
    std::string pdf = "%PDF-1.4\n", xref;
    int n = 0;
    for (const std::string &o : objects) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
        xref += entry;
        pdf += std::to_string(++n) + " 0 obj\n" + o + "\nendobj\n";
    }
    const size_t at = pdf.size();
    pdf += "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f \n" + xref + "trailer\n<< /Size " +
           std::to_string(n + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return pdf;
}

// A one-page PDF file of a drawing: a filled rectangle, a stroked path and
// a line of text in a standard font, and no image.
std::string DrawingPdf()
{
    const std::string content = "0 0 1 rg 10 10 80 60 re f 1 0 0 RG 2 w 5 5 m 95 75 l 50 5 l h S "
                                "BT /F1 12 Tf 20 40 Td (drawn) Tj ET";
    return PdfFile({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 80] /Resources << /Font << /F1 << /Type /Font "
        "/Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    });
}

// How the interpreter's run of a whole file ends, with the module's
// budgets and an image client that takes every raster.
int RunToItsEnd(const std::string &path)
{
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    PsImageClient client{nullptr, [](void *, const PsImageInfo *, PsImageReader *) { return int(PS_IMAGE_CONTINUE); }};
    PsConfig config = PsKernelConfig();
    config.operations = 20000000 + 64 * uint64_t(bytes.size());
    config.memory = 8u << 20;
    config.imageClient = &client;
    PsState *ps = nullptr;
    if (PsOpen(&config, &ps) != PS_OK) return PS_E_VMERROR;
    int r = PsRunBytes(ps, reinterpret_cast<const char *>(bytes.data()), uint32_t(bytes.size()));
    PsClose(ps);
    return r;
}

// A one-page PDF file whose page is an image of width x height points: an
// image XObject of the samples, head giving its colour space and depth,
// Flate-compressed or not; with text, a line in a standard font under the
// image, which hides it.
std::string RasterPdf(int width, int height, const std::string &head, std::string samples, bool flate,
                      bool text = false)
{
    std::string image = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                        std::to_string(height) + " " + head;
    if (flate) {
        uLongf size = compressBound(uLong(samples.size()));
        std::string packed(size, '\0');
        if (compress2(reinterpret_cast<Bytef *>(&packed[0]), &size, reinterpret_cast<const Bytef *>(samples.data()),
                      uLong(samples.size()), 9) != Z_OK)
            return "";
        samples = packed.substr(0, size);
        image += " /Filter /FlateDecode";
    }
    image += " /Length " + std::to_string(samples.size()) + " >>\nstream\n" + samples + "\nendstream";
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    const std::string content = std::string(text ? "BT /F1 8 Tf 1 1 Td (Hidden) Tj ET " : "") + "q " +
                                std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im0 Do Q";
    const std::string font = text ? " /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>" : "";
    return PdfFile({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size + "] /Resources << /XObject << /Im0 4 0 R >>" + font +
            " >> /Contents 5 0 R >>",
        image,
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    });
}

// A one-page PDF file that shows the image of a PBM, or of a PGM or PPM of
// maxval 255, one point to a sample (a PBM's samples as 1-bit gray with
// Decode [1 0]).
std::string ImagePdf(const std::string &pnm, bool flate, bool text)
{
    int width = 0, height = 0, maxval = 1, taken = 0;
    char magic[3] = {};
    if (std::sscanf(pnm.c_str(), "%2s %d %d%n", magic, &width, &height, &taken) != 3) return "";
    int more = 0;
    if (magic[1] != '4' && std::sscanf(pnm.c_str() + taken, "%d%n", &maxval, &more) != 1) return "";
    if (maxval != 1 && maxval != 255) return "";
    std::string samples = pnm.substr(size_t(taken + more) + 1);
    const char *space = magic[1] == '6' ? "/DeviceRGB" : "/DeviceGray";
    const std::string head =
        std::string("/ColorSpace ") + space + " /BitsPerComponent " + (magic[1] == '4' ? "1 /Decode [1 0]" : "8");
    return RasterPdf(width, height, head, samples, flate, text);
}

// ImageMagick runs with a policy of the test's own that lets it read and
// write PNM, TIFF, JPEG and EPS in the test's folder and nowhere else. A
// policy in MAGICK_CONFIGURE_PATH is read before the system's, whose later
// refusal of EPS would win; the user's configuration folder is read after it.
std::string MagickEnvironment(const std::string &dir)
{
    std::string folder = dir + "/ImageMagick";
    std::string policy = "<policymap>\n"
                         "  <policy domain=\"coder\" rights=\"read|write\" "
                         "pattern=\"{PNM,PBM,PGM,PPM,PAM,TIFF,JPEG,GROUP4,FAX,EPS,EPS2,EPS3,PS,PS2,PS3}\" />\n"
                         "  <policy domain=\"path\" rights=\"none\" pattern=\"*\" />\n"
                         "  <policy domain=\"path\" rights=\"read|write\" pattern=\"" +
                         dir + "/*\" />\n</policymap>\n";
    if (Shell("mkdir -p '" + folder + "'") != 0 || !WriteWholeFile(folder + "/policy.xml", policy)) return "false; ";
    return "export MAGICK_CONFIGURE_PATH='" + folder + "' XDG_CONFIG_HOME='" + dir + "' MAGICK_TEMPORARY_PATH='" + dir +
           "'; ";
}

// An uncompressed CMYK TIFF of 8-bit samples, in one strip.
std::string CmykTiff(int width, int height, const std::string &samples)
{
    std::string t = "II*";
    t += '\0';
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) t += char(v >> (8 * i));
    };
    const uint32_t entries = 10, ifd = 8, bits = ifd + 2 + entries * 12 + 4, data = bits + 8;
    le(ifd, 4);
    le(entries, 2);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        le(tag, 2), le(type, 2), le(count, 4), le(value, 4);
    };
    entry(256, 4, 1, uint32_t(width));
    entry(257, 4, 1, uint32_t(height));
    entry(258, 3, 4, bits);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 5); // separated: CMYK
    entry(273, 4, 1, data);
    entry(277, 3, 1, 4);
    entry(278, 4, 1, uint32_t(height));
    entry(279, 4, 1, uint32_t(samples.size()));
    entry(284, 3, 1, 1);
    le(0, 4);
    for (int i = 0; i < 4; ++i) le(8, 2);
    return t + samples;
}

// The samples of a PAM of depth 4 (CMYK), or "" when it is not one.
std::string CmykSamples(const std::string &pam, int *width, int *height)
{
    size_t end = pam.find("ENDHDR\n");
    auto field = [&](const char *name) {
        size_t p = pam.find(std::string("\n") + name + " ");
        return p < end ? std::atoi(pam.c_str() + p + std::strlen(name) + 2) : 0;
    };
    if (pam.compare(0, 3, "P7\n") != 0 || end == std::string::npos || field("DEPTH") != 4 || field("MAXVAL") != 255)
        return "";
    *width = field("WIDTH");
    *height = field("HEIGHT");
    std::string samples = pam.substr(end + 7);
    return samples.size() == size_t(*width) * size_t(*height) * 4 ? samples : "";
}

// A source of noise in the test's folder: a PBM (P4), PGM (P5) or PPM (P6)
// within the maxval, a bitmap's padding bits clear, or a CMYK PAM (P7),
// then also written as source-cmyk.tif. Gives the source's path.
std::string WriteSource(const std::string &dir, const std::string &magic, int width, int height, int maxval)
{
    std::string header = magic + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::string samples;
    if (magic == "P4") {
        size_t rowBytes = size_t(width + 7) / 8;
        samples = Noise(rowBytes * size_t(height), unsigned(width));
        for (int y = 0; y < height; ++y)
            if (width % 8) samples[size_t(y) * rowBytes + rowBytes - 1] &= char(0xFF << (8 - width % 8));
    } else if (magic == "P7") {
        header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                 "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n";
        samples = Noise(size_t(width) * size_t(height) * 4, unsigned(height));
        EXPECT_TRUE(WriteWholeFile(dir + "/source-cmyk.tif", CmykTiff(width, height, samples)));
    } else {
        header += std::to_string(maxval) + "\n";
        const size_t bytes = maxval > 255 ? 2 : 1;
        samples = Noise(size_t(width) * size_t(height) * (magic == "P6" ? 3 : 1) * bytes, unsigned(height));
        for (size_t i = 0; i < samples.size(); i += bytes) {
            unsigned v = uint8_t(samples[i]);
            if (bytes == 2) v = v << 8 | uint8_t(samples[i + 1]);
            v %= unsigned(maxval) + 1;
            if (bytes == 2) samples[i] = char(v >> 8);
            samples[i + bytes - 1] = char(v);
        }
    }
    std::string path = dir + (magic == "P7" ? "/source.pam" : "/source.pnm");
    EXPECT_TRUE(WriteWholeFile(path, header + samples));
    return path;
}

// A producer's file against the raster its page shows (truth: a PNM, or a
// PAM): what fltInfo tells of it, the rows and their flags.
void ExpectTheRasterThePageShows(const ProducerCase &c, const std::string &file, const std::string &truth,
                                 Loaded *loaded)
{
    Loaded &l = *loaded;
    l = Load(file);
    ASSERT_EQ(l.info, RESULT_OK) << c.what;
    EXPECT_EQ(l.identified.format, FORMAT_PS_PROGRAM);
    Rgb want;
    std::string cmyk;
    if (c.bpp == 32) {
        std::vector<uint8_t> bytes = ReadWholeFile(truth);
        cmyk = CmykSamples(std::string(bytes.begin(), bytes.end()), &want.width, &want.height);
        ASSERT_FALSE(cmyk.empty()) << "not a CMYK PAM: " << truth;
    } else {
        want = ReadPnm(truth);
    }
    ASSERT_GT(want.width, 0);
    EXPECT_EQ(l.identified.width, want.width);
    EXPECT_EQ(l.identified.height, want.height);
    EXPECT_EQ(l.identified.bitsPerPixel, c.bpp);
    EXPECT_EQ(l.identified.imageSize, uint32_t(((want.width * c.bpp + 31) / 32) * 4 * want.height));
    EXPECT_STREQ(l.identified.compression, c.compression);
    // A build without libjpeg (the 32-bit Windows build) describes a
    // DCT-compressed raster and refuses to load it, with the code that says
    // so.
    if (std::strstr(c.compression, "DCT") && !DecodeAvailable(DECODE_DCT)) {
        EXPECT_EQ(l.load, RESULT_FILTER_UNAVAILABLE) << c.what;
        EXPECT_TRUE(l.rows.empty()) << c.what;
        return;
    }
    ASSERT_EQ(l.load, RESULT_OK) << c.what;
    EXPECT_EQ(l.bpp, c.bpp);
    if (c.bpp == 32) {
        std::string got;
        for (const std::vector<uint8_t> &r : l.rows)
            got.append(r.begin(), r.begin() + std::min(r.size(), size_t(want.width) * 4));
        ASSERT_EQ(got.size(), cmyk.size());
        size_t first = 0;
        while (first < got.size() && got[first] == cmyk[first]) ++first;
        EXPECT_EQ(first, got.size()) << c.what << ": the first difference at pixel " << first / 4;
    } else {
        EXPECT_EQ(FirstDifference(l.image, want), -1) << c.what;
    }
    ASSERT_EQ(l.flags.size(), size_t(want.height));
    EXPECT_EQ(l.flags.front() & ROW_FLAG_FIRST, ROW_FLAG_FIRST);
    EXPECT_EQ(l.flags.back() & ROW_FLAG_LAST, ROW_FLAG_LAST);
}

// The truth is a fixture of its own where the producer changed the samples
// or the page turns them; else it is the source, which the test makes again.
bool TruthIsAFixture(const ProducerCase &c) { return *c.truth || *c.shown; }

TEST_P(ProducerTest, RasterEqualsItsSourceAsThePageShowsIt)
{
    const ProducerCase &c = GetParam();
    const std::string file = FixturePath("producers", c.what, ".ps");
    ASSERT_FIXTURE(file);
    std::string truth = WriteSource(dir, c.magic, c.width, c.height, c.maxval);
    if (TruthIsAFixture(c)) {
        truth = FixturePath("producers", c.what, ".truth.pam");
        ASSERT_FIXTURE(truth);
    }
    Loaded l;
    ASSERT_NO_FATAL_FAILURE(ExpectTheRasterThePageShows(c, file, truth, &l));
}

TEST_P(LiveProducerTest, RasterEqualsItsSourceAndItsRendering)
{
    const ProducerCase &c = GetParam();
    if (!Have("pamflip")) GTEST_SKIP() << "pamflip is not installed";
    std::string missing = Missing(c.convert);
    if (missing.empty()) missing = Missing(c.truth);
    if (!missing.empty()) GTEST_SKIP() << missing;

    std::string source = WriteSource(dir, c.magic, c.width, c.height, c.maxval);
    auto command = [&](std::string s) {
        s = Replace(s, "CMYKTIF", Path("source-cmyk.tif"));
        s = Replace(Replace(Replace(s, "SRC", source), "OUT", Path("out.ps")), "TIF", Path("scratch.tif"));
        s = Replace(s, "TRUTH", Path("truth.pam"));
        for (const char *pdf : {"FLATEPDF", "RAWPDF", "TEXTPDF"}) s = Replace(s, pdf, Path("source.pdf"));
        return s.find("convert ") != std::string::npos ? MagickEnvironment(dir) + s : s;
    };
    for (const char *pdf : {"FLATEPDF", "RAWPDF", "TEXTPDF"})
        if (std::string(c.convert).find(pdf) != std::string::npos) {
            const std::vector<uint8_t> pnm = ReadWholeFile(source);
            ASSERT_TRUE(WriteWholeFile(Path("source.pdf"),
                                       ImagePdf(std::string(pnm.begin(), pnm.end()), *pdf != 'R', *pdf == 'T')));
        }
    std::string run = command(c.convert);
    ASSERT_EQ(Shell(run), 0) << run;
    std::string truth = source;
    if (*c.truth) {
        std::string made = command(c.truth);
        ASSERT_EQ(Shell(made), 0) << made;
        truth = Path("truth.pam");
    }
    if (*c.shown) {
        ASSERT_EQ(Shell("pamflip " + std::string(c.shown) + " " + truth + " >" + Path("shown.pam")), 0);
        truth = Path("shown.pam");
    }

    Loaded l;
    ASSERT_NO_FATAL_FAILURE(ExpectTheRasterThePageShows(c, Path("out.ps"), truth, &l));
    ASSERT_NO_FATAL_FAILURE(KeepAsFixture(Path("out.ps"), "producers", c.what, ".ps"));
    if (TruthIsAFixture(c)) {
        ASSERT_NO_FATAL_FAILURE(KeepAsFixture(truth, "producers", c.what, ".truth.pam"));
    }

    if (!Have("gs")) GTEST_SKIP() << "gs is not installed: the raster is not compared with its rendering";
    EXPECT_EQ(CompareWithGhostscript(Path("out.ps"), l, dir), "") << c.what;
}

// Truths for ImageMagick's files: the JPEG it embeds, as libjpeg decodes it
// (djpeg, or Pillow for CMYK, which djpeg would make RGB); the bitmap it
// makes of a picture that is not one for CCITT; a CMYK picture's cyan,
// magenta and yellow, which its level 1 writer paints as red, green and
// blue; CMYK shown inverted, as its level 2 writer gives CMYK samples a
// Decode of [1 0 ...] whatever their compression.
const char *const kJpeg = "convert SRC jpeg:TIF && djpeg TIF >TRUTH";
const char *const kCmykJpeg =
    "convert SRC jpeg:TIF && /usr/bin/python3 -c \"from PIL import Image; i = Image.open('TIF'); "
    "open('TRUTH', 'wb').write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\n"
    "TUPLTYPE CMYK\\nENDHDR\\n' % i.size + i.tobytes())\"";
const char *const kBilevel = "convert SRC -type Bilevel pbm:TRUTH";
const char *const kCmyAsRgb = "pamchannel -infile SRC -tupletype RGB 0 1 2 >TRUTH";
const char *const kInverted = "pamfunc -not SRC >TRUTH";
// An alpha channel that hides a pattern of pixels, which ImageMagick's level
// 3 writer makes a mask of: where it hides them the page stays white.
#define MASKED "-alpha set -channel A -fx '(7*i+3*j)%5>1' +channel"

const ProducerCase kProducers[] = {
    {"pnmtops gray", "P5", 37, 23, 255, "pnmtops -noturn SRC >OUT", "", 8, "None"},
    {"pnmtops gray turned", "P5", 37, 23, 255, "pnmtops -turn SRC >OUT", "-ccw", 8, "None"},
    {"pnmtops gray, default (wide: turned)", "P5", 300, 40, 255, "pnmtops SRC >OUT", "-ccw", 8, "None"},
    {"pnmtops -rle gray", "P5", 61, 17, 255, "pnmtops -noturn -rle SRC >OUT", "", 8, "None"},
    {"pnmtops -rle gray, short runs", "P5", 300, 200, 1, "pnmtops -noturn -rle SRC >OUT", "", 1, "None"},
    {"pnmtops -rle colour", "P6", 29, 13, 255, "pnmtops -noturn -rle SRC >OUT", "", 24, "None"},
    {"pnmtops -psfilter -ascii85 -flate", "P5", 40, 30, 255, "pnmtops -noturn -psfilter -ascii85 -flate SRC >OUT", "",
     8, "ASCII85+Flate"},
    {"pnmtops -psfilter -flate colour", "P6", 33, 21, 255, "pnmtops -noturn -psfilter -flate SRC >OUT", "", 24,
     "ASCIIHex+Flate"},
    {"pnmtops -psfilter -rle colour", "P6", 33, 21, 255, "pnmtops -noturn -psfilter -ascii85 -rle SRC >OUT", "", 24,
     "ASCII85+RunLength"},
    {"pnmtops colour", "P6", 19, 31, 255, "pnmtops -noturn SRC >OUT", "", 24, "None"},
    {"pnmtops colour turned", "P6", 19, 31, 255, "pnmtops -turn SRC >OUT", "-ccw", 24, "None"},
    {"pnmtops bitmap", "P4", 45, 20, 1, "pnmtops -noturn SRC >OUT", "", 1, "None"},
    {"pnmtops bitmap turned", "P4", 45, 20, 1, "pnmtops -turn SRC >OUT", "-ccw", 1, "None"},
    {"pnmtops maxval 3", "P5", 27, 9, 3, "pnmtops -noturn SRC >OUT", "", 8, "None"},
    {"pnmtops maxval 15", "P5", 27, 9, 15, "pnmtops -noturn SRC >OUT", "", 8, "None"},
    {"pnmtops 16 bits, written as 12", "P5", 21, 9, 65535,
     "pnmtops -noturn -level=2 -psfilter -bitspersample=12 SRC >OUT", "", 8, "ASCIIHex",
     "pamdepth 4095 SRC | pamdepth 255 >TRUTH"},
    {"pnmtops 16 bits colour, written as 12", "P6", 21, 9, 65535,
     "pnmtops -noturn -level=2 -psfilter -bitspersample=12 SRC >OUT", "", 24, "ASCIIHex",
     "pamdepth 4095 SRC | pamdepth 255 >TRUTH"},
    {"pnmtops 16 bits, written as 8", "P5", 21, 9, 65535, "pnmtops -noturn SRC >OUT", "", 8, "None",
     "pamdepth 255 SRC >TRUTH"},
    {"pnmtops maxval 15 colour", "P6", 13, 9, 15, "pnmtops -noturn SRC >OUT", "", 24, "None"},
    {"tiff2ps -1 gray", "P5", 35, 18, 255, "pnmtotiff SRC >TIF && tiff2ps -1 TIF >OUT", "", 8, "None"},
    {"tiff2ps -2 gray", "P5", 35, 18, 255, "pnmtotiff SRC >TIF && tiff2ps -2 TIF >OUT", "", 8, "ASCII85"},
    {"tiff2ps -3 -e gray", "P5", 35, 18, 255, "pnmtotiff SRC >TIF && tiff2ps -3 -e TIF >OUT", "", 8, "ASCII85"},
    {"tiff2ps -1 RGB", "P6", 22, 15, 255, "pnmtotiff -truecolor SRC >TIF && tiff2ps -1 TIF >OUT", "", 24, "None"},
    {"tiff2ps -2 RGB", "P6", 22, 15, 255, "pnmtotiff -truecolor SRC >TIF && tiff2ps -2 TIF >OUT", "", 24, "ASCII85"},
    {"tiff2ps -3 -e RGB, LZW", "P6", 22, 15, 255, "pnmtotiff -truecolor -lzw SRC >TIF && tiff2ps -3 -e TIF >OUT", "",
     24, "ASCII85+LZW"},
    {"tiff2ps -2 palette", "P6", 21, 14, 3, "pnmtotiff SRC >TIF && tiff2ps -2 TIF >OUT", "", 8, "ASCII85"},
    {"tiff2ps -3 -e palette, PackBits", "P6", 21, 14, 3, "pnmtotiff -packbits SRC >TIF && tiff2ps -3 -e TIF >OUT", "",
     8, "ASCII85+RunLength"},
    {"tiff2ps -1 bitmap", "P4", 50, 12, 1, "pnmtotiff SRC >TIF && tiff2ps -1 TIF >OUT", "", 1, "None"},
    {"tiff2ps -2 bitmap", "P4", 50, 12, 1, "pnmtotiff SRC >TIF && tiff2ps -2 TIF >OUT", "", 1, "ASCII85"},
    {"tiff2ps -3 bitmap", "P4", 50, 12, 1, "pnmtotiff SRC >TIF && tiff2ps -3 TIF >OUT", "", 1, "ASCII85"},
    {"tiff2ps -1 palette", "P6", 21, 14, 3, "pnmtotiff SRC >TIF && tiff2ps -1 TIF >OUT", "", 24, "None"},
    {"tiff2ps -r 90 gray", "P5", 35, 18, 255, "pnmtotiff SRC >TIF && tiff2ps -r 90 TIF >OUT", "-ccw", 8, "None"},
    {"tiff2ps -2 -r 270 RGB", "P6", 22, 15, 255, "pnmtotiff -truecolor SRC >TIF && tiff2ps -2 -r 270 TIF >OUT", "-cw",
     24, "ASCII85"},
    {"tiff2ps -2 -8 RGB (hexadecimal)", "P6", 22, 15, 255, "pnmtotiff -truecolor SRC >TIF && tiff2ps -2 -8 TIF >OUT",
     "", 24, "ASCIIHex"},
    {"tiff2ps -2 bitmap, Group 4", "P4", 50, 12, 1, "pnmtotiff -g4 SRC >TIF && tiff2ps -2 TIF >OUT", "", 1,
     "ASCII85+CCITTFax"},
    {"tiff2ps -3 RGB, Deflate with a predictor", "P6", 22, 15, 255,
     "pnmtotiff -truecolor -flate -predictor 2 SRC >TIF && tiff2ps -3 TIF >OUT", "", 24, "ASCII85+Flate"},
    // Level 2 and 3 paint a TIFF of several strips as an image a strip.
    {"tiff2ps -2 gray, in strips", "P5", 35, 18, 255, "pnmtotiff -rowsperstrip 4 SRC >TIF && tiff2ps -2 TIF >OUT", "",
     8, "ASCII85"},
    {"tiff2ps -3 -e RGB, LZW in strips", "P6", 22, 15, 255,
     "pnmtotiff -truecolor -lzw -rowsperstrip 2 SRC >TIF && tiff2ps -3 -e TIF >OUT", "", 24, "ASCII85+LZW"},
    {"tiff2ps -2 -r 90 bitmap, in strips", "P4", 50, 12, 1,
     "pnmtotiff -rowsperstrip 5 SRC >TIF && tiff2ps -2 -r 90 TIF >OUT", "-ccw", 1, "ASCII85"},
    {"tiff2ps -2 -r 180 palette, PackBits in strips", "P6", 21, 14, 3,
     "pnmtotiff -packbits -rowsperstrip 3 SRC >TIF && tiff2ps -2 -r 180 TIF >OUT", "-r180", 8, "ASCII85+RunLength"},
    {"tiff2ps -3 CMYK, Deflate in strips", "P7", 17, 11, 255, "tiffcp -c zip -r 3 CMYKTIF TIF && tiff2ps -3 TIF >OUT",
     "", 32, "ASCII85+Flate"},
    // And a tiled TIFF as an image a tile, in rows of tiles, cut at the
    // picture's right and bottom edges.
    {"tiff2ps -2 gray, in tiles", "P5", 40, 35, 255,
     "pnmtotiff SRC >TIF.t && tiffcp -t -w 16 -l 16 TIF.t TIF && tiff2ps -2 TIF >OUT", "", 8, "ASCII85"},
    {"tiff2ps -3 RGB, LZW in tiles taller than the picture", "P6", 37, 10, 255,
     "pnmtotiff -truecolor SRC >TIF.t && tiffcp -t -w 16 -l 16 -c lzw TIF.t TIF && tiff2ps -3 TIF >OUT", "", 24,
     "ASCII85+LZW"},
    {"tiff2ps -2 -r 90 bitmap, in tiles", "P4", 50, 20, 1,
     "pnmtotiff SRC >TIF.t && tiffcp -t -w 16 -l 16 TIF.t TIF && tiff2ps -2 -r 90 TIF >OUT", "-ccw", 1, "ASCII85"},
    {"tiff2ps -2 -r 180 CMYK, in tiles", "P7", 35, 20, 255,
     "tiffcp -t -w 16 -l 16 CMYKTIF TIF && tiff2ps -2 -r 180 TIF >OUT", "-r180", 32, "ASCII85"},
    {"tiff2ps -2 palette, PackBits in tiles", "P6", 33, 17, 3,
     "pnmtotiff SRC >TIF.t && tiffcp -t -w 16 -l 16 -c packbits TIF.t TIF && tiff2ps -2 TIF >OUT", "", 8,
     "ASCII85+RunLength"},
    {"tiff2ps -1 CMYK", "P7", 17, 11, 255, "tiff2ps -1 CMYKTIF >OUT", "", 32, "None"},
    {"tiff2ps -2 CMYK", "P7", 17, 11, 255, "tiff2ps -2 CMYKTIF >OUT", "", 32, "ASCII85"},
    {"tiff2ps -3 -e CMYK, LZW", "P7", 17, 11, 255, "tiffcp -c lzw CMYKTIF TIF && tiff2ps -3 -e TIF >OUT", "", 32,
     "ASCII85+LZW"},
    {"tiff2ps -2 CMYK, PackBits", "P7", 17, 11, 255, "tiffcp -c packbits CMYKTIF TIF && tiff2ps -2 TIF >OUT", "", 32,
     "ASCII85+RunLength"},
    {"ImageMagick eps None, gray", "P5", 37, 23, 255, "convert SRC -compress None eps:OUT", "", 8, "None"},
    {"ImageMagick eps None, bitmap", "P4", 45, 20, 1, "convert SRC -compress None eps:OUT", "", 1, "None"},
    {"ImageMagick eps None, RGB", "P6", 29, 13, 255, "convert SRC -compress None eps:OUT", "", 24, "None"},
    {"ImageMagick eps RLE, RGB", "P6", 29, 13, 255, "convert SRC -compress RLE eps:OUT", "", 24, "None"},
    {"ImageMagick eps None, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress None eps:OUT", "", 24,
     "None"},
    {"ImageMagick eps RLE, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress RLE eps:OUT", "", 24,
     "None"},
    {"ImageMagick eps None, CMYK", "P7", 19, 12, 255, "convert SRC -compress None eps:OUT", "", 24, "None", kCmyAsRgb},
    {"ImageMagick eps RLE, CMYK", "P7", 19, 12, 255, "convert SRC -compress RLE eps:OUT", "", 24, "None", kCmyAsRgb},
    {"ImageMagick eps2 None, gray", "P5", 37, 23, 255, "convert SRC -compress None eps2:OUT", "", 8, "ASCII85"},
    {"ImageMagick eps2 RLE, gray", "P5", 37, 23, 255, "convert SRC -compress RLE eps2:OUT", "", 8, "RunLength"},
    {"ImageMagick eps2 LZW, gray", "P5", 37, 23, 255, "convert SRC -compress LZW eps2:OUT", "", 8, "LZW"},
    {"ImageMagick eps2 Fax, gray", "P5", 37, 23, 255, "convert SRC -compress Fax eps2:OUT", "", 1, "CCITTFax",
     kBilevel},
    {"ImageMagick eps2 JPEG, gray", "P5", 37, 23, 255, "convert SRC -compress JPEG eps2:OUT", "", 8, "DCT", kJpeg},
    {"ImageMagick eps2 None, RGB", "P6", 29, 13, 255, "convert SRC -compress None eps2:OUT", "", 24, "ASCII85"},
    {"ImageMagick eps2 RLE, RGB", "P6", 29, 13, 255, "convert SRC -compress RLE eps2:OUT", "", 24, "RunLength"},
    {"ImageMagick eps2 LZW, RGB", "P6", 29, 13, 255, "convert SRC -compress LZW eps2:OUT", "", 24, "LZW"},
    {"ImageMagick eps2 Fax, RGB", "P6", 29, 13, 255, "convert SRC -compress Fax eps2:OUT", "", 1, "CCITTFax", kBilevel},
    {"ImageMagick eps2 JPEG, RGB", "P6", 29, 13, 255, "convert SRC -compress JPEG eps2:OUT", "", 24, "DCT", kJpeg},
    {"ImageMagick eps2 None, bitmap", "P4", 45, 20, 1, "convert SRC -compress None eps2:OUT", "", 8, "ASCII85"},
    {"ImageMagick eps2 RLE, bitmap", "P4", 45, 20, 1, "convert SRC -compress RLE eps2:OUT", "", 8, "RunLength"},
    {"ImageMagick eps2 LZW, bitmap", "P4", 45, 20, 1, "convert SRC -compress LZW eps2:OUT", "", 8, "LZW"},
    {"ImageMagick eps2 Fax, bitmap", "P4", 45, 20, 1, "convert SRC -compress Fax eps2:OUT", "", 1, "CCITTFax"},
    {"ImageMagick eps2 JPEG, bitmap", "P4", 45, 20, 1, "convert SRC -compress JPEG eps2:OUT", "", 8, "DCT", kJpeg},
    {"ImageMagick eps2 None, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress None eps2:OUT", "", 8,
     "ASCII85"},
    {"ImageMagick eps2 RLE, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress RLE eps2:OUT", "", 8,
     "RunLength"},
    {"ImageMagick eps2 LZW, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress LZW eps2:OUT", "", 8,
     "LZW"},
    {"ImageMagick eps2 Fax, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress Fax eps2:OUT", "", 1,
     "CCITTFax", kBilevel},
    {"ImageMagick eps2 JPEG, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress JPEG eps2:OUT", "", 24,
     "DCT", kJpeg},
    {"ImageMagick eps2 None, CMYK", "P7", 19, 12, 255, "convert SRC -compress None eps2:OUT", "", 32, "ASCII85",
     kInverted},
    {"ImageMagick eps2 RLE, CMYK", "P7", 19, 12, 255, "convert SRC -compress RLE eps2:OUT", "", 32, "RunLength",
     kInverted},
    {"ImageMagick eps2 LZW, CMYK", "P7", 19, 12, 255, "convert SRC -compress LZW eps2:OUT", "", 32, "LZW", kInverted},
    {"ImageMagick eps2 Fax, CMYK", "P7", 19, 12, 255, "convert SRC -compress Fax eps2:OUT", "", 1, "CCITTFax",
     kBilevel},
    {"ImageMagick eps2 JPEG, CMYK", "P7", 19, 12, 255, "convert SRC -compress JPEG eps2:OUT", "", 32, "DCT", kCmykJpeg},
    {"ImageMagick eps3 None, gray", "P5", 37, 23, 255, "convert SRC -compress None eps3:OUT", "", 8, "ASCII85"},
    {"ImageMagick eps3 RLE, gray", "P5", 37, 23, 255, "convert SRC -compress RLE eps3:OUT", "", 8, "RunLength"},
    {"ImageMagick eps3 LZW, gray", "P5", 37, 23, 255, "convert SRC -compress LZW eps3:OUT", "", 8, "LZW"},
    {"ImageMagick eps3 Zip, gray", "P5", 37, 23, 255, "convert SRC -compress Zip eps3:OUT", "", 8, "Flate"},
    {"ImageMagick eps3 JPEG, gray", "P5", 37, 23, 255, "convert SRC -compress JPEG eps3:OUT", "", 8, "DCT", kJpeg},
    {"ImageMagick eps3 None, RGB", "P6", 29, 13, 255, "convert SRC -compress None eps3:OUT", "", 24, "ASCII85"},
    {"ImageMagick eps3 RLE, RGB", "P6", 29, 13, 255, "convert SRC -compress RLE eps3:OUT", "", 24, "RunLength"},
    {"ImageMagick eps3 LZW, RGB", "P6", 29, 13, 255, "convert SRC -compress LZW eps3:OUT", "", 24, "LZW"},
    {"ImageMagick eps3 Zip, RGB", "P6", 29, 13, 255, "convert SRC -compress Zip eps3:OUT", "", 24, "Flate"},
    {"ImageMagick eps3 JPEG, RGB", "P6", 29, 13, 255, "convert SRC -compress JPEG eps3:OUT", "", 24, "DCT", kJpeg},
    {"ImageMagick eps3 None, bitmap", "P4", 45, 20, 1, "convert SRC -compress None eps3:OUT", "", 1, "ASCII85"},
    {"ImageMagick eps3 RLE, bitmap", "P4", 45, 20, 1, "convert SRC -compress RLE eps3:OUT", "", 1, "RunLength"},
    {"ImageMagick eps3 LZW, bitmap", "P4", 45, 20, 1, "convert SRC -compress LZW eps3:OUT", "", 1, "LZW"},
    {"ImageMagick eps3 Zip, bitmap", "P4", 45, 20, 1, "convert SRC -compress Zip eps3:OUT", "", 1, "Flate"},
    {"ImageMagick eps3 Fax, bitmap", "P4", 45, 20, 1, "convert SRC -compress Fax eps3:OUT", "", 1, "CCITTFax"},
    // A JPEG of 8-bit gray under an image of 1 bit a sample: the page
    // paints the first bytes the JPEG decodes to as bits, 1 white.
    {"ImageMagick eps3 JPEG, bitmap", "P4", 45, 20, 1, "convert SRC -compress JPEG eps3:OUT", "", 1, "DCT",
     "convert SRC jpeg:TIF && (printf 'P4\\n45 20\\n'; djpeg TIF | tail -c +14 | head -c 120) | pnminvert >TRUTH"},
    {"ImageMagick eps3 None, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress None eps3:OUT", "", 8,
     "ASCII85"},
    {"ImageMagick eps3 RLE, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress RLE eps3:OUT", "", 8,
     "RunLength"},
    {"ImageMagick eps3 LZW, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress LZW eps3:OUT", "", 8,
     "LZW"},
    {"ImageMagick eps3 Zip, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress Zip eps3:OUT", "", 8,
     "Flate"},
    {"ImageMagick eps3 JPEG, palette", "P6", 31, 17, 3, "convert SRC -type Palette -compress JPEG eps3:OUT", "", 24,
     "DCT", kJpeg},
    {"ImageMagick eps3 None, CMYK", "P7", 19, 12, 255, "convert SRC -compress None eps3:OUT", "", 32, "ASCII85"},
    {"ImageMagick eps3 RLE, CMYK", "P7", 19, 12, 255, "convert SRC -compress RLE eps3:OUT", "", 32, "RunLength"},
    {"ImageMagick eps3 LZW, CMYK", "P7", 19, 12, 255, "convert SRC -compress LZW eps3:OUT", "", 32, "LZW"},
    {"ImageMagick eps3 Zip, CMYK", "P7", 19, 12, 255, "convert SRC -compress Zip eps3:OUT", "", 32, "Flate"},
    {"ImageMagick eps3 JPEG, CMYK", "P7", 19, 12, 255, "convert SRC -compress JPEG eps3:OUT", "", 32, "DCT", kCmykJpeg},
    {"ImageMagick eps3 Zip, gray with a mask", "P5", 37, 23, 255, "convert SRC " MASKED " -compress Zip eps3:OUT", "",
     8, "Flate", "convert SRC " MASKED " -background white -flatten ppm:TRUTH"},
    {"ImageMagick eps3 None, RGB with a mask", "P6", 29, 13, 255, "convert SRC " MASKED " -compress None eps3:OUT", "",
     24, "ASCII85", "convert SRC " MASKED " -background white -flatten ppm:TRUTH"},
    {"ImageMagick eps3 LZW, RGB with a mask", "P6", 29, 13, 255, "convert SRC " MASKED " -compress LZW eps3:OUT", "",
     24, "LZW", "convert SRC " MASKED " -background white -flatten ppm:TRUTH"},
    {"ImageMagick eps3 RLE, palette with a mask (written as RGB)", "P6", 31, 17, 3,
     "convert SRC -type PaletteAlpha " MASKED " -compress RLE eps3:OUT", "", 24, "RunLength",
     "convert SRC -type PaletteAlpha " MASKED " -background white -flatten ppm:TRUTH"},
    {"ImageMagick eps3 Zip, bitmap with a mask", "P4", 45, 20, 1, "convert SRC " MASKED " -compress Zip eps3:OUT", "",
     1, "Flate", "convert SRC " MASKED " -background white -flatten ppm:TRUTH"},
    {"Pillow L", "P5", 33, 19, 255,
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('SRC').save('OUT', 'EPS')\"", "", 8, "None"},
    {"Pillow RGB", "P6", 27, 15, 255,
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('SRC').save('OUT', 'EPS')\"", "", 24, "None"},
    {"Pillow CMYK", "P7", 23, 14, 255,
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('CMYKTIF').save('OUT', 'EPS')\"", "", 32, "None"},
    {"pdftops -eps gray, Flate", "P5", 31, 17, 255, "pdftops -eps FLATEPDF OUT", "", 8, "ASCII85+LZW"},
    {"pdftops -eps gray, raw", "P5", 31, 17, 255, "pdftops -eps RAWPDF OUT", "", 8, "ASCII85"},
    {"pdftops -eps RGB, Flate", "P6", 23, 14, 255, "pdftops -eps FLATEPDF OUT", "", 24, "ASCII85+LZW"},
    {"pdftops -eps bitmap", "P4", 43, 11, 1, "pdftops -eps FLATEPDF OUT", "", 1, "ASCII85+LZW"},
    {"pdftops -level3 -eps RGB", "P6", 23, 14, 255, "pdftops -level3 -eps FLATEPDF OUT", "", 24, "ASCII85+Flate"},
    {"pdftops -level3 -eps bitmap", "P4", 43, 11, 1, "pdftops -level3 -eps RAWPDF OUT", "", 1, "ASCII85"},
    // eps2write writes a small image inline in the page's content, a larger
    // one as an XObject, both read by its own PDF interpreter in PostScript;
    // it compresses these noise images losslessly.
    {"gs eps2write of a PDF, gray", "P5", 31, 17, 255,
     "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write -o OUT FLATEPDF", "", 8, "SubFile+ASCII85+LZW"},
    {"gs eps2write of a PDF, RGB", "P6", 23, 14, 255,
     "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write -o OUT FLATEPDF", "", 24, "SubFile+ASCII85+LZW"},
    {"gs eps2write of an EPS, bitmap", "P4", 43, 11, 1,
     "pnmtops -noturn SRC | gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write -o OUT -", "", 1,
     "SubFile+ASCII85+CCITTFax"},
    {"gs eps2write of a PDF, large gray", "P5", 150, 120, 255,
     "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write -o OUT FLATEPDF", "", 8, "SubFile+ASCII85+LZW"},
    {"gs eps2write of a PDF, large RGB", "P6", 110, 130, 255,
     "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write -o OUT FLATEPDF", "", 24, "SubFile+ASCII85+LZW"},
    {"gs eps2write of an EPS, large bitmap", "P4", 300, 200, 1,
     "pnmtops -noturn SRC | gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write -o OUT -", "", 1,
     "SubFile+ASCII85+CCITTFax"},
    {"pdftops -level1 -eps gray", "P5", 31, 17, 255, "pdftops -level1 -eps FLATEPDF OUT", "", 8, "None"},
    // pdftocairo -eps turns a landscape page and clips it to a square box:
    // its pages here are portrait.
    {"pdftocairo -eps gray", "P5", 17, 31, 255, "pdftocairo -eps FLATEPDF OUT", "", 8, "ASCII85+Flate"},
    {"pdftocairo -eps RGB", "P6", 14, 23, 255, "pdftocairo -eps FLATEPDF OUT", "", 24, "ASCII85+Flate"},
    {"pdftocairo -eps gray, a font embedded", "P5", 17, 31, 255, "pdftocairo -eps TEXTPDF OUT", "", 8, "ASCII85+Flate"},
    {"pdftops -eps gray, a font named", "P5", 31, 17, 255, "pdftops -eps TEXTPDF OUT", "", 8, "ASCII85+LZW"},
    {"pdftocairo -eps bitmap", "P4", 11, 43, 1, "pdftocairo -eps FLATEPDF OUT", "", 1, "ASCII85+Flate"},
    {"pbmtopsg3", "P4", 45, 20, 1, "pbmtopsg3 SRC >OUT", "", 1, "ASCII85+CCITTFax"},
};
INSTANTIATE_TEST_SUITE_P(Producers, ProducerTest, ::testing::ValuesIn(kProducers));
INSTANTIATE_TEST_SUITE_P(LiveProducers, LiveProducerTest, ::testing::ValuesIn(kProducers));

// ---- PDF images of other kinds, through the PDF converters ----------------
//
// Images that no netpbm file holds (Indexed, 2- and 4-bit gray, CMYK,
// stencil masks) in a PDF file made here, converted by pdftops, pdftocairo
// and eps2write: each raster equal to its samples (gray levels scaled to 8
// bits, indices through the palette, CMYK as it stands, a mask's painted
// samples black) and to Ghostscript's rendering. Where the converter
// changes the samples itself (pdftocairo's RGB of a CMYK or Indexed image,
// pdftops -level1's gray), Ghostscript's rendering is the truth alone.

struct PdfImageCase {
    const char *what;
    const char *space; // the image's /ColorSpace; "" for a stencil mask
    int components, bits;
    const char *convert; // PDF and OUT standing for the files
    int bpp;
    bool samplesKept; // the converter passes the samples on as they are
};

void PrintTo(const PdfImageCase &c, std::ostream *os) { *os << c.what; }

class PdfImageTest : public PsRasterTest, public ::testing::WithParamInterface<PdfImageCase> {};
class LivePdfImageTest : public PdfImageTest {};

// The palette of the Indexed images here, and the images' size.
const uint8_t kPdfPalette[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
constexpr int kPdfWidth = 19, kPdfHeight = 27;

// The samples of a case's PDF image, made here from a fixed seed, and their
// rows' bytes.
std::string PdfSamples(const PdfImageCase &c, size_t *rowBytes)
{
    *rowBytes = (size_t(kPdfWidth) * c.components * c.bits + 7) / 8;
    std::string samples = Noise(*rowBytes * kPdfHeight, unsigned(c.bits * 7 + c.components));
    const bool indexed = std::string(c.space).find("Indexed") != std::string::npos;
    for (char &s : samples)
        if (indexed) s = char(uint8_t(s) & (c.bits == 8 ? 3 : 0xFF)); // indices 0..3
    return samples;
}

// A converter's file against the PDF image's samples, where it keeps them.
void ExpectThePdfImage(const PdfImageCase &c, const std::string &file, Loaded *loaded)
{
    const int width = kPdfWidth, height = kPdfHeight, n = c.components;
    size_t rowBytes = 0;
    const std::string samples = PdfSamples(c, &rowBytes);
    const bool indexed = std::string(c.space).find("Indexed") != std::string::npos;
    Loaded &l = *loaded;
    l = Load(file);
    ASSERT_EQ(l.info, RESULT_OK) << c.what;
    ASSERT_EQ(l.load, RESULT_OK) << c.what;
    EXPECT_EQ(l.bpp, c.bpp);
    ASSERT_EQ(l.image.width, width);
    ASSERT_EQ(l.image.height, height);
    if (c.samplesKept) {
        long differences = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t want[4] = {}, have[4] = {};
                for (int k = 0; k < n; ++k) {
                    size_t bit = (size_t(x) * n + k) * c.bits;
                    const uint8_t *at = reinterpret_cast<const uint8_t *>(&samples[y * rowBytes + bit / 8]);
                    int v = c.bits == 16 ? at[0] << 8 | at[1] : (at[0] >> (8 - c.bits - bit % 8)) & ((1 << c.bits) - 1);
                    const int most = (1 << c.bits) - 1;
                    want[k] = uint8_t((v * 255 + most / 2) / most); // the nearest level
                    if (indexed) std::copy(kPdfPalette[v], kPdfPalette[v] + 3, want);
                }
                if (!*c.space)
                    want[0] = want[1] = want[2] = want[0] ? 255 : 0; // samples of 0 paint
                else if (n == 1 && !indexed)
                    want[1] = want[2] = want[0];
                const uint8_t *p = c.bpp == 32 ? &l.rows[y][size_t(x) * 4] : &l.image.px[(size_t(y) * width + x) * 3];
                std::copy(p, p + (c.bpp == 32 ? 4 : 3), have);
                differences += !std::equal(want, want + 4, have);
            }
        EXPECT_EQ(differences, 0) << c.what;
    }
}

TEST_P(PdfImageTest, RasterEqualsItsSamples)
{
    const PdfImageCase &c = GetParam();
    const std::string file = FixturePath("pdf", c.what, ".ps");
    ASSERT_FIXTURE(file);
    Loaded l;
    ASSERT_NO_FATAL_FAILURE(ExpectThePdfImage(c, file, &l));
}

TEST_P(LivePdfImageTest, RasterEqualsItsSamplesAndTheRendering)
{
    const PdfImageCase &c = GetParam();
    if (std::string missing = Missing(c.convert); !missing.empty()) GTEST_SKIP() << missing;
    size_t rowBytes = 0;
    const std::string samples = PdfSamples(c, &rowBytes);
    const std::string head =
        *c.space ? "/ColorSpace " + std::string(c.space) + " /BitsPerComponent " + std::to_string(c.bits)
                 : "/ImageMask true /BitsPerComponent 1";
    std::string command = Replace(c.convert, "OUT", Path("out.ps"));
    command = Replace(command, "PDF", Write("source.pdf", RasterPdf(kPdfWidth, kPdfHeight, head, samples, true)));
    ASSERT_EQ(Shell(command), 0) << command;
    Loaded l;
    ASSERT_NO_FATAL_FAILURE(ExpectThePdfImage(c, Path("out.ps"), &l));
    ASSERT_NO_FATAL_FAILURE(KeepAsFixture(Path("out.ps"), "pdf", c.what, ".ps"));
    if (!Have("gs")) GTEST_SKIP() << "gs is not installed: the raster is not compared with its rendering";
    EXPECT_EQ(CompareWithGhostscript(Path("out.ps"), l, dir), "") << c.what;
}

// Each kind through each converter: the depth it is delivered in, and for
// pdftops -level1 and pdftocairo their own.
#define PDF_PRODUCERS(what, space, n, bits, bpp, level1Bpp, cairoBpp, cairoKept)                                       \
    {what ", pdftops -eps", space, n, bits, "pdftops -eps PDF OUT", bpp, true},                                        \
        {what ", pdftops -level3 -eps", space, n, bits, "pdftops -level3 -eps PDF OUT", bpp, true},                    \
        {what ", pdftops -level1 -eps", space, n, bits, "pdftops -level1 -eps PDF OUT", level1Bpp, false},             \
        {what ", pdftocairo -eps", space, n, bits, "pdftocairo -eps PDF OUT", cairoBpp, cairoKept},                    \
    {                                                                                                                  \
        what ", gs eps2write", space, n, bits, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write -o OUT PDF", bpp,   \
            true                                                                                                       \
    }

const PdfImageCase kPdfImages[] = {
    PDF_PRODUCERS("Indexed, 8 bits", "[/Indexed /DeviceRGB 3 <ff000000ff000000ffffff00>]", 1, 8, 8, 8, 24, true),
    PDF_PRODUCERS("Indexed, 2 bits", "[/Indexed /DeviceRGB 3 <ff000000ff000000ffffff00>]", 1, 2, 8, 8, 24, true),
    PDF_PRODUCERS("gray, 4 bits", "/DeviceGray", 1, 4, 8, 8, 8, true),
    PDF_PRODUCERS("gray, 2 bits", "/DeviceGray", 1, 2, 8, 8, 8, true),
    PDF_PRODUCERS("CMYK", "/DeviceCMYK", 4, 8, 32, 8, 24, false),
    // pdftops passes 16-bit samples on; pdftocairo and eps2write make 8 bits
    // of them themselves.
    {"gray, 16 bits, pdftops -eps", "/DeviceGray", 1, 16, "pdftops -eps PDF OUT", 8, true},
    {"gray, 16 bits, pdftops -level3 -eps", "/DeviceGray", 1, 16, "pdftops -level3 -eps PDF OUT", 8, true},
    {"gray, 16 bits, pdftocairo -eps", "/DeviceGray", 1, 16, "pdftocairo -eps PDF OUT", 8, false},
    {"gray, 16 bits, gs eps2write", "/DeviceGray", 1, 16,
     "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=eps2write -o OUT PDF", 8, false},
    {"RGB, 16 bits, pdftops -eps", "/DeviceRGB", 3, 16, "pdftops -eps PDF OUT", 24, true},
    {"CMYK, 16 bits, pdftops -level3 -eps", "/DeviceCMYK", 4, 16, "pdftops -level3 -eps PDF OUT", 32, true},
    PDF_PRODUCERS("a stencil mask", "", 1, 1, 1, 1, 1, true),
};
#undef PDF_PRODUCERS
INSTANTIATE_TEST_SUITE_P(Pdf, PdfImageTest, ::testing::ValuesIn(kPdfImages));
INSTANTIATE_TEST_SUITE_P(LivePdf, LivePdfImageTest, ::testing::ValuesIn(kPdfImages));

// The table holds one row for each ImageMagick file that differs: for each
// source and format, the compressions that give the same file (the date
// and title aside) stand together, in the order they are tried.
TEST_F(LivePsRasterTest, ImageMagickCompressionsThatGiveTheSameFile)
{
    std::string missing = Missing("convert");
    if (!missing.empty()) GTEST_SKIP() << missing;
    const char *const compressions[] = {"None", "RLE", "LZW", "Zip", "Fax", "Group4", "JPEG"};
    const struct {
        const char *source, *format, *same;
    } cases[] = {
        {"gray", "eps", "None=RLE=LZW=Zip=Fax=Group4=JPEG"},
        {"bitmap", "eps", "None=RLE=LZW=Zip=Fax=Group4=JPEG"},
        {"RGB", "eps", "None=LZW=Zip=Fax=Group4=JPEG RLE"},
        {"palette", "eps", "None=LZW=Zip=Fax=Group4=JPEG RLE"},
        {"CMYK", "eps", "None=LZW=Zip=Fax=Group4=JPEG RLE"},
        {"gray", "eps2", "None RLE=Zip LZW Fax=Group4 JPEG"},
        {"bitmap", "eps2", "None RLE=Zip LZW Fax=Group4 JPEG"},
        {"RGB", "eps2", "None RLE=Zip LZW Fax=Group4 JPEG"},
        {"palette", "eps2", "None RLE=Zip LZW Fax=Group4 JPEG"},
        {"CMYK", "eps2", "None RLE=Zip LZW Fax=Group4 JPEG"},
        {"gray", "eps3", "None RLE=Fax=Group4 LZW Zip JPEG"},
        {"bitmap", "eps3", "None RLE LZW Zip Fax=Group4 JPEG"},
        {"RGB", "eps3", "None RLE=Fax=Group4 LZW Zip JPEG"},
        {"palette", "eps3", "None RLE=Fax=Group4 LZW Zip JPEG"},
        {"CMYK", "eps3", "None RLE=Fax=Group4 LZW Zip JPEG"},
    };
    const std::string environment = MagickEnvironment(dir);
    for (const auto &c : cases) {
        std::string kind = c.source;
        std::string source = WriteSource(dir,
                                         kind == "gray"     ? "P5"
                                         : kind == "bitmap" ? "P4"
                                         : kind == "CMYK"   ? "P7"
                                                            : "P6",
                                         23, 11, kind == "palette" ? 3 : 255);
        std::vector<std::string> files;
        for (const char *compression : compressions) {
            std::string out = Path("same.eps");
            ASSERT_EQ(Shell(environment + "convert " + source + (kind == "palette" ? " -type Palette" : "") +
                            " -compress " + compression + " " + c.format + ":" + out),
                      0)
                << c.format << " " << compression << " " << kind;
            std::vector<uint8_t> bytes = ReadWholeFile(out);
            std::string file, line;
            for (size_t at = 0; at < bytes.size();) {
                size_t end = at;
                while (end < bytes.size() && bytes[end] != '\n') ++end;
                line.assign(bytes.begin() + long(at), bytes.begin() + long(end));
                if (line.compare(0, 15, "%%CreationDate:") != 0 && line.compare(0, 8, "%%Title:") != 0)
                    file += line + "\n";
                at = end + 1;
            }
            files.push_back(file);
        }
        std::string same;
        std::vector<bool> placed(files.size(), false);
        for (size_t i = 0; i < files.size(); ++i) {
            if (placed[i]) continue;
            same += same.empty() ? "" : " ";
            same += compressions[i];
            for (size_t j = i + 1; j < files.size(); ++j)
                if (!placed[j] && files[j] == files[i]) {
                    placed[j] = true;
                    same += std::string("=") + compressions[j];
                }
        }
        EXPECT_EQ(same, c.same) << c.format << ", " << kind;
    }
}

// A flat image through pnmtops -rle: its run-length decoder, a procedure,
// spends some 240 operations on each byte of the file (runs of 128 samples
// from 4 hexadecimal digits), and the budget the file's size gives reads it
// all.
constexpr int kFlatSide = 2048;
const char *const kFlat = "flat gray 2048, pnmtops -rle";

void ExpectTheFlatImage(const std::string &file)
{
    Loaded l = Load(file);
    ASSERT_EQ(l.info, RESULT_OK);
    ASSERT_EQ(l.load, RESULT_OK);
    ASSERT_EQ(l.rows.size(), size_t(kFlatSide));
    EXPECT_EQ(l.rows.front(), std::vector<uint8_t>(size_t(kFlatSide), 0x80));
    EXPECT_EQ(l.rows.back(), std::vector<uint8_t>(size_t(kFlatSide), 0x80));
}

TEST_F(PsRasterTest, AFlatImageThroughAPostScriptRunLengthDecoderLoadsInFull)
{
    const std::string file = FixturePath("producers", kFlat, ".ps");
    ASSERT_FIXTURE(file);
    ExpectTheFlatImage(file);
}

TEST_F(LivePsRasterTest, AFlatImageThroughAPostScriptRunLengthDecoderLoadsInFull)
{
    if (!Have("pnmtops")) GTEST_SKIP() << "pnmtops is not installed";
    const std::string side = std::to_string(kFlatSide);
    std::string source = Write("flat.pgm", "P5\n" + side + " " + side + "\n255\n" +
                                               std::string(size_t(kFlatSide) * kFlatSide, char(0x80)));
    ASSERT_EQ(Shell("pnmtops -noturn -rle " + source + " >" + Path("flat.ps")), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectTheFlatImage(Path("flat.ps")));
    KeepAsFixture(Path("flat.ps"), "producers", kFlat, ".ps");
}

} // namespace

namespace {

// ---- hand-written programs ------------------------------------------------

std::string Hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string r;
    for (uint8_t c : bytes) {
        r += digits[c >> 4];
        r += digits[c & 15];
    }
    return r;
}

struct HandCase {
    const char *what;
    const char *program; // behind "%!PS\n"
    int width, height, bpp;
    const char *rows; // the delivered rows in hexadecimal, space between
    int colors;
    const char *palette; // the first entries, red green blue each, or ""
};

void PrintTo(const HandCase &c, std::ostream *os) { *os << c.what; }

class HandTest : public PsRasterTest, public ::testing::WithParamInterface<HandCase> {};

TEST_P(HandTest, Delivers)
{
    const HandCase &c = GetParam();
    std::string path = Write("hand.ps", std::string("%!PS-Adobe-3.0\n") + c.program + "\nshowpage\n");
    KernelSnapshot before = KernelSnapshot::Take();
    ImageInfo info{};
    ASSERT_EQ(IdentifyByName(fltInfo, path.c_str(), &info), RESULT_OK) << c.what;
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.bitsPerPixel, c.bpp);
    std::string rows, palette;
    {
        LoadHost host;
        ASSERT_EQ(host.Run(path), RESULT_OK) << c.what;
        EXPECT_EQ(host.bitmap.width, c.width);
        EXPECT_EQ(host.bitmap.height, c.height);
        EXPECT_EQ(host.bitmap.bitsPerPixel, c.bpp);
        EXPECT_EQ(host.bitmap.colorCount, c.colors);
        for (const LoadHost::Row &r : host.rows) rows += (rows.empty() ? "" : " ") + Hex(r.bytes);
        if (host.bitmap.palette) {
            std::vector<uint8_t> entries(256 * 4);
            kernPaletteEntries(host.bitmap.palette, entries.data(), 256);
            kernFreePalette(host.bitmap.palette);
            for (size_t i = 0; i < std::string(c.palette).size() / 6; ++i)
                palette += Hex({entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]});
        }
    }
    EXPECT_EQ(rows, c.rows) << c.what;
    EXPECT_EQ(palette, c.palette) << c.what;
    EXPECT_EQ(ToString(KernelSnapshot::Take()), ToString(before));
}

const HandCase kHand[] = {
    {"top row first", "3 2 8 [3 0 0 -2 0 2] {<010203040506>} image", 3, 2, 8, "010203 040506", 256, "000000010101"},
    {"bottom row first", "3 2 8 [3 0 0 2 0 0] {<010203040506>} image", 3, 2, 8, "040506 010203", 256, ""},
    {"mirrored", "3 2 8 [-3 0 0 -2 3 2] {<010203040506>} image", 3, 2, 8, "030201 060504", 256, ""},
    {"mirrored by the CTM", "-1 1 scale 3 2 8 [3 0 0 -2 0 2] {<010203040506>} image", 3, 2, 8, "030201 060504", 256,
     ""},
    {"turned by 180 degrees", "180 rotate 3 2 8 [3 0 0 -2 0 2] {<010203040506>} image", 3, 2, 8, "060504 030201", 256,
     ""},
    {"turned clockwise", "-90 rotate 3 2 8 [3 0 0 -2 0 2] {<010203040506>} image", 2, 3, 8, "0401 0502 0603", 256, ""},
    {"turned anticlockwise", "90 rotate 3 2 8 [3 0 0 -2 0 2] {<010203040506>} image", 2, 3, 8, "0306 0205 0104", 256,
     ""},
    {"turned clockwise by the image matrix", "3 2 8 [0 -3 -2 0 2 3] {<010203040506>} image", 2, 3, 8, "0401 0502 0603",
     256, ""},
    {"skewed: in sample order", "30 rotate 3 2 8 [3 0 0 -2 0 2] {<010203040506>} image", 3, 2, 8, "010203 040506", 256,
     ""},
    {"sheared: in sample order", "[1 0 0.5 1 0 0] concat 3 2 8 [3 0 0 2 0 0] {<010203040506>} image", 3, 2, 8,
     "010203 040506", 256, ""},
    {"2 bits", "4 1 2 [4 0 0 -1 0 1] {<1b>} image", 4, 1, 8, "0055aaff", 256, ""},
    {"4 bits", "4 1 4 [4 0 0 -1 0 1] {<0f79>} image", 4, 1, 8, "00ff7799", 256, ""},
    {"12 bits", "4 1 12 [4 0 0 -1 0 1] {<000fff8007ff>} image", 4, 1, 8, "00ff807f", 256, ""},
    {"16 bits", "5 1 16 [5 0 0 -1 0 1] {<0000ffff80007fff0080>} image", 5, 1, 8, "00ff807f00", 256, ""},
    {"16 bits, RGB, Decode [1 0 0 1 0.5 1]",
     "/DeviceRGB setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 16 /Decode [1 0 0 1 0.5 1] "
     "/ImageMatrix [1 0 0 -1 0 1] /DataSource <0101 0202 ffff> >> image",
     1, 1, 24, "fe02ff", 0, ""},
    {"Decode [1 0]",
     "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [1 0] /ImageMatrix [2 0 0 -1 0 1] "
     "/DataSource <00ff> >> image",
     2, 1, 8, "ff00", 256, ""},
    {"Decode [0.2 0.6] on 4 bits",
     "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 4 /Decode [0.2 0.6] /ImageMatrix [2 0 0 -1 0 1] "
     "/DataSource <0f> >> image",
     2, 1, 8, "3399", 256, ""},
    {"1-bit gray", "8 1 1 [8 0 0 -1 0 1] {<a5>} image", 8, 1, 1, "a5", 2, "000000ffffff"},
    {"1-bit gray, Decode [1 0]",
     "<< /ImageType 1 /Width 8 /Height 1 /BitsPerComponent 1 /Decode [1 0] /ImageMatrix [8 0 0 -1 0 1] "
     "/DataSource <a5> >> image",
     8, 1, 1, "5a", 2, ""},
    {"a mask, ones paint", "10 1 true [10 0 0 -1 0 1] {<f0c0>} imagemask", 10, 1, 1, "0f00", 2, "000000ffffff"},
    {"a mask, zeros paint", "10 1 false [10 0 0 -1 0 1] {<f0c0>} imagemask", 10, 1, 1, "f0c0", 2, ""},
    {"a mask turned anticlockwise", "90 rotate 8 2 true [8 0 0 -2 0 2] {<f00f>} imagemask", 2, 8, 1,
     "80 80 80 80 40 40 40 40", 2, ""},
    {"RGB", "2 1 8 [2 0 0 -1 0 1] {<ff0000 00ff00>} false 3 colorimage", 2, 1, 24, "ff000000ff00", 0, ""},
    {"RGB, three sources", "2 1 8 [2 0 0 -1 0 1] {<0102>} {<0304>} {<0506>} true 3 colorimage", 2, 1, 24,
     "010305020406", 0, ""},
    {"RGB turned clockwise", "-90 rotate 1 2 8 [1 0 0 -2 0 2] {<ff0000 0000ff>} false 3 colorimage", 2, 1, 24,
     "0000ffff0000", 0, ""},
    {"CMYK", "1 2 8 [1 0 0 -2 0 2] {<01020304 05060708>} false 4 colorimage", 1, 2, 32, "01020304 05060708", 0, ""},
    {"CMYK bottom row first, Decode [1 0 ...]",
     "/DeviceCMYK setcolorspace << /ImageType 1 /Width 1 /Height 2 /BitsPerComponent 8 "
     "/Decode [1 0 1 0 1 0 1 0] /ImageMatrix [1 0 0 2 0 0] /DataSource <00000000 ff00ff00> >> image",
     1, 2, 32, "00ff00ff ffffffff", 0, ""},
    {"Indexed RGB",
     "[/Indexed /DeviceRGB 2 <ff0000 00ff00 0000ff>] setcolorspace << /ImageType 1 /Width 4 /Height 1 "
     "/BitsPerComponent 2 /ImageMatrix [4 0 0 -1 0 1] /DataSource <1b> >> image",
     4, 1, 8, "00010202", 3, "ff000000ff000000ff"},
    {"Indexed gray, a procedure lookup",
     "[/Indexed /DeviceGray 3 {3 div}] setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 "
     "/ImageMatrix [2 0 0 -1 0 1] /DataSource <0301> >> image",
     2, 1, 8, "0301", 4, "000000555555aaaaaaffffff"},
    {"Indexed CMYK",
     "[/Indexed /DeviceCMYK 1 <ff000000 00000080>] setcolorspace << /ImageType 1 /Width 2 /Height 1 "
     "/BitsPerComponent 8 /ImageMatrix [2 0 0 -1 0 1] /DataSource <0100> >> image",
     2, 1, 8, "0100", 2, "00ffff7f7f7f"},
    {"masked: unpainted white",
     "/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 /Width 4 /Height 1 "
     "/BitsPerComponent 8 /ImageMatrix [4 0 0 -1 0 1] /DataSource <10203040> >> /MaskDict << /ImageType 1 /Width 4 "
     "/Height 1 "
     "/BitsPerComponent 1 /ImageMatrix [4 0 0 -1 0 1] /DataSource <a0> >> >> image",
     4, 1, 8, "ff20ff40", 256, ""},
    {"masked, Decode [1 0]: zeros unpainted",
     "/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 /Width 4 /Height 1 "
     "/BitsPerComponent 8 /ImageMatrix [4 0 0 -1 0 1] /DataSource <10203040> >> /MaskDict << /ImageType 1 /Width 4 "
     "/Height 1 "
     "/BitsPerComponent 1 /Decode [1 0] /ImageMatrix [4 0 0 -1 0 1] /DataSource <a0> >> >> image",
     4, 1, 8, "10ff30ff", 256, ""},
    {"masked 1-bit gray",
     "/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 /Width 8 /Height 1 "
     "/BitsPerComponent 1 /ImageMatrix [8 0 0 -1 0 1] /DataSource <00> >> /MaskDict << /ImageType 1 /Width 8 /Height 1 "
     "/BitsPerComponent 1 /ImageMatrix [8 0 0 -1 0 1] /DataSource <0f> >> >> image",
     8, 1, 1, "0f", 2, ""},
    {"masked Indexed: a white entry added",
     "[/Indexed /DeviceRGB 1 <ff0000 0000ff>] setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType "
     "1 /Width 4 /Height 1 "
     "/BitsPerComponent 8 /ImageMatrix [4 0 0 -1 0 1] /DataSource <00010001> >> /MaskDict << /ImageType 1 /Width 4 "
     "/Height 1 "
     "/BitsPerComponent 1 /ImageMatrix [4 0 0 -1 0 1] /DataSource <a0> >> >> image",
     4, 1, 8, "02010201", 3, "ff00000000ffffffff"},
    {"masked RGB, mirrored by the CTM",
     "-1 1 scale /DeviceRGB setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 /Width 3 /Height "
     "1 "
     "/BitsPerComponent 8 /ImageMatrix [3 0 0 -1 0 1] /DataSource <102030405060708090> >> /MaskDict << /ImageType 1 "
     "/Width 3 /Height 1 "
     "/BitsPerComponent 1 /ImageMatrix [3 0 0 -1 0 1] /DataSource <80> >> >> image",
     3, 1, 24, "708090405060ffffff", 0, ""},
    {"masked CMYK, turned clockwise",
     "-90 rotate /DeviceCMYK setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 /Width 2 "
     "/Height 1 "
     "/BitsPerComponent 8 /ImageMatrix [2 0 0 -1 0 1] /DataSource <0102030405060708> >> /MaskDict << /ImageType 1 "
     "/Width 2 /Height 1 "
     "/BitsPerComponent 1 /ImageMatrix [2 0 0 -1 0 1] /DataSource <40> >> >> image",
     1, 2, 32, "01020304 00000000", 0, ""},
    {"masked by a mask of another size: unmasked",
     "/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 /Width 2 /Height 1 "
     "/BitsPerComponent 8 /ImageMatrix [2 0 0 -1 0 1] /DataSource <1020> >> /MaskDict << /ImageType 1 /Width 4 /Height "
     "1 "
     "/BitsPerComponent 1 /ImageMatrix [2 0 0 -1 0 1] /DataSource <ff> >> >> image",
     2, 1, 8, "1020", 256, ""},
    // A picture painted a band of rows at a time, as tiff2ps paints strips.
    {"in bands",
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 -3 0 3] /DataSource <01020304> >> "
     "image "
     "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 -3 0 1] /DataSource <0506> >> image",
     2, 3, 8, "0102 0304 0506", 256, ""},
    {"in bands, turned clockwise",
     "-90 rotate << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 -3 0 3] /DataSource "
     "<01020304> >> image "
     "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 -3 0 1] /DataSource <0506> >> image",
     3, 2, 8, "050301 060402", 256, ""},
    // In tiles, those at the right and bottom edges cut by the picture's.
    {"in tiles",
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [3 0 0 -3 0 3] /DataSource <01020405> >> "
     "image "
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [3 0 0 -3 -2 3] /DataSource <03ee06ee> >> "
     "image "
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [3 0 0 -3 0 1] /DataSource <0708eeee> >> "
     "image "
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [3 0 0 -3 -2 1] /DataSource <09eeeeee> >> "
     "image",
     3, 3, 8, "010203 040506 070809", 256, ""},
    {"in tiles, mirrored by the CTM",
     "-1 1 scale "
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [3 0 0 -3 0 3] /DataSource <01020405> >> "
     "image "
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [3 0 0 -3 -2 3] /DataSource <03ee06ee> >> "
     "image "
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [3 0 0 -3 0 1] /DataSource <0708eeee> >> "
     "image "
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [3 0 0 -3 -2 1] /DataSource <09eeeeee> >> "
     "image",
     3, 3, 8, "030201 060504 090807", 256, ""},
    {"the first band of bands that stop short",
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 -3 0 3] /DataSource <01020304> >> "
     "image",
     2, 2, 8, "0102 0304", 256, ""},
    {"a band, then another image",
     "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 -3 0 3] /DataSource <01020304> >> "
     "image "
     "<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 -3 0 1] /DataSource <05> >> image",
     2, 2, 8, "0102 0304", 256, ""},
    {"the first raster of two", "1 1 8 [1 0 0 1 0 0] {<42>} image 2 1 8 [2 0 0 1 0 0] {<0102>} image", 1, 1, 8, "42",
     256, ""},
    // Rows painted bottom-up, an image each, with matrices that map the
    // picture bottom row first, as Tk's canvas paints a photo.
    {"an image a row, bottom-up",
     "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 3 0 0] /DataSource <0506> >> image "
     "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 3 0 -1] /DataSource <0304> >> image "
     "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 3 0 -2] /DataSource <0102> >> image",
     2, 3, 8, "0102 0304 0506", 256, ""},
    // Rows split at transparent pixels, as Tk's canvas paints a photo's:
    // pieces one row high on the picture's grid of pixels, in order, with
    // gaps that come white, and rows with no piece at all.
    {"pieces on a grid: a gap at a row's start, a row left out, a gap at the end",
     "2 1 8 [3 0 0 3 -1 0] {<0102>} image 2 1 8 [3 0 0 3 0 -2] {<0708>} image", 3, 3, 8, "0708ff ffffff ff0102", 256,
     ""},
    {"pieces on a grid, top row first, 1 bit, up to the last pixel",
     "3 1 1 [10 0 0 -2 0 2] {<00>} image 2 1 1 [10 0 0 -2 -5 2] {<40>} image "
     "1 1 1 [10 0 0 -2 -9 1] {<00>} image 1 1 8 [1 0 0 1 0 0] {<ee>} image",
     10, 2, 1, "1bc0 ff80", 2, ""},
    {"pieces on a grid, Indexed: a white entry added for the gap",
     "[/Indexed /DeviceRGB 1 <ff0000 0000ff>] setcolorspace "
     "<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [3 0 0 1 0 0] /DataSource <00> >> image "
     "<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [3 0 0 1 -2 0] /DataSource <01> >> image",
     3, 1, 8, "000201", 3, "ff00000000ffffffff"},
    // The first piece stands alone when the pieces come out of order, lie
    // off its grid, or are cut short by an error.
    {"pieces on a grid, an earlier row after a later one",
     "2 1 8 [2 0 0 3 0 -1] {<0304>} image 2 1 8 [2 0 0 3 0 0] {<0102>} image 2 1 8 [2 0 0 3 0 -2] {<0506>} image", 2, 1,
     8, "0304", 256, ""},
    {"pieces on a grid, one painted over another",
     "1 1 8 [2 0 0 3 -1 0] {<02>} image 1 1 8 [2 0 0 3 0 0] {<01>} image 2 1 8 [2 0 0 3 0 -1] {<0304>} image", 1, 1, 8,
     "02", 256, ""},
    {"pieces off the grid: half a pixel along",
     "1 1 8 [2 0 0 3 0 0] {<01>} image 1 1 8 [2 0 0 3 -1.5 0] {<02>} image 2 1 8 [2 0 0 3 0 -1] {<0304>} image", 1, 1,
     8, "01", 256, ""},
    {"pieces off the grid: another scale", "1 1 8 [2 0 0 3 0 0] {<01>} image 1 1 8 [4 0 0 3 -1 0] {<02>} image", 1, 1,
     8, "01", 256, ""},
    {"pieces off the grid: another CTM",
     "1 1 8 [2 0 0 3 0 0] {<01>} image 1 0 translate 1 1 8 [2 0 0 3 -1 0] {<02>} image", 1, 1, 8, "01", 256, ""},
    {"pieces on a grid cut short by an error",
     "1 1 8 [2 0 0 3 0 0] {<01>} image 1 1 8 [2 0 0 3 -1 0] {<02>} image nosuchoperator", 1, 1, 8, "01", 256, ""},
    {"one piece is no picture", "1 1 8 [2 0 0 3 -1 -1] {<01>} image", 1, 1, 8, "01", 256, ""},
    // A glyph's bitmap, a Type 3 font's BuildChar or BuildGlyph run by the
    // prolog, is not the page's raster, whether the imagemask is the last
    // thing the procedure does or not.
    {"a glyph's imagemask before the picture",
     "/F << /FontType 3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 8 1] /Encoding [/a] "
     "/BuildChar {pop pop 8 0 0 0 8 1 setcachedevice 8 1 true [1 0 0 1 0 0] {<81>} imagemask} "
     "/BuildGlyph {pop pop 8 0 setcharwidth 8 1 true [1 0 0 1 0 0] {<81>} imagemask 0 pop} >> def "
     "F 0 F /BuildChar get exec F /a F /BuildGlyph get exec 2 1 8 [2 0 0 1 0 0] {<0102>} image",
     2, 1, 8, "0102", 256, ""},
    // The page set-up of a transparency-aware producer (Asymptote's).
    {"blend mode and alphas set",
     "/Compatible .setblendmode 1 .setopacityalpha 1 .setshapealpha false .settextknockout "
     "2 1 8 [2 0 0 1 0 0] {<0102>} image",
     2, 1, 8, "0102", 256, ""},
    // CIE-based spaces: the components as the Decode maps them, its
    // default the space's range.
    {"CIEBasedA, its RangeA the Decode",
     "[/CIEBasedA << /RangeA [0 2] /DecodeA {1 exch sub} /MatrixA [1 1 1] >>] setcolorspace "
     "<< /ImageType 1 /Width 3 /Height 1 /BitsPerComponent 8 /ImageMatrix [3 0 0 1 0 0] /DataSource <204080> >> "
     "image",
     3, 1, 8, "4080ff", 256, ""},
    // CIEBasedDEF(G): the samples through the Table, the ABC components as RGB.
    {"CIEBasedDEFG through its table, as RGB",
     "[/CIEBasedDEFG << /Table [2 2 2 2 [[<000000 0000ff 000000 0000ff> <00ff00 00ffff 00ff00 00ffff>] "
     "[<ff0000 ff00ff ff0000 ff00ff> <ffff00 ffffff ffff00 ffffff>]]] >>] setcolorspace "
     "<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <10203040> >> "
     "image",
     1, 1, 24, "102040", 0, ""},
    // ImageType 3 with the mask's rows before the image's (InterleaveType
    // 2), the mask twice as tall: the first of each two rows masks.
    {"a mask interleaved by rows",
     "/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 2 /DataDict << /ImageType 1 /Width 4 /Height 2 "
     "/BitsPerComponent 8 /ImageMatrix [4 0 0 -2 0 2] /DataSource <90 00 01020304 50 ff 05060708> >> "
     "/MaskDict << /ImageType 1 /Width 4 /Height 4 /BitsPerComponent 1 /ImageMatrix [4 0 0 -4 0 4] >> >> image",
     4, 2, 8, "ff0203ff 05ff07ff", 256, ""},
    {"a prolog's procedures and filters",
     "/s 2 string def /rd {currentfile s readhexstring pop} bind def\n"
     "gsave 100 100 translate 20 10 scale 2 2 8 [2 0 0 -2 0 2] {rd} image\n0102\n0304\ngrestore",
     2, 2, 8, "0102 0304", 256, ""},
};
INSTANTIATE_TEST_SUITE_P(Programs, HandTest, ::testing::ValuesIn(kHand));

// 1-bit rasters as the page shows them, whole bytes at a time: every way a
// page turns or mirrors a picture, for widths that end in the middle of a
// byte and on its boundary, through Decode [0 1] and [1 0] and both kinds of
// stencil, and a picture painted as tiles that do not end on a byte. Each
// pixel is checked against the sample its place on the page says it shows.
TEST_F(PsRasterTest, OneBitRastersAsThePageShowsThem)
{
    struct Turn {
        const char *name, *ctm; // the program's transform before the image
        bool turned;
        // The sample (u, v) at output pixel (x, y), of a w x h raster.
        std::function<void(int x, int y, int w, int h, int *u, int *v)> at;
    } turns[] = {
        {"upright", "", false, [](int x, int y, int, int, int *u, int *v) { *u = x, *v = y; }},
        {"mirrored", "-1 1 scale", false, [](int x, int y, int w, int, int *u, int *v) { *u = w - 1 - x, *v = y; }},
        {"upside down", "1 -1 scale", false, [](int x, int y, int, int h, int *u, int *v) { *u = x, *v = h - 1 - y; }},
        {"turned by 180", "180 rotate", false,
         [](int x, int y, int w, int h, int *u, int *v) { *u = w - 1 - x, *v = h - 1 - y; }},
        {"turned clockwise", "-90 rotate", true,
         [](int x, int y, int, int h, int *u, int *v) { *u = y, *v = h - 1 - x; }},
        {"turned anticlockwise", "90 rotate", true,
         [](int x, int y, int w, int, int *u, int *v) { *u = w - 1 - y, *v = x; }},
        {"turned and mirrored", "90 rotate -1 1 scale", true,
         [](int x, int y, int, int, int *u, int *v) { *u = y, *v = x; }},
        {"turned the other way and mirrored", "-90 rotate -1 1 scale", true,
         [](int x, int y, int w, int h, int *u, int *v) { *u = w - 1 - y, *v = h - 1 - x; }},
    };
    struct Kind {
        const char *name, *paint; // the image statement after the width and height
        bool inverted;            // the pixel is the sample's opposite
    } kinds[] = {
        {"image", "1 [@W 0 0 -@H 0 @H] {<@DATA>} image", false},
        {"image, Decode [1 0]",
         "<< /ImageType 1 /Width @W /Height @H /BitsPerComponent 1 /Decode [1 0] /ImageMatrix [@W 0 0 -@H 0 @H] "
         "/DataSource <@DATA> >> image",
         true},
        {"stencil painting ones", "true [@W 0 0 -@H 0 @H] {<@DATA>} imagemask", true},
        {"stencil painting zeros", "false [@W 0 0 -@H 0 @H] {<@DATA>} imagemask", false},
    };
    const int sizes[][2] = {{13, 11}, {16, 8}, {9, 17}, {1, 3}};
    uint32_t seed = 7;
    for (const Turn &turn : turns) {
        for (const Kind &kind : kinds) {
            for (const auto &size : sizes) {
                const int w = size[0], h = size[1], rowBytes = (w + 7) / 8;
                std::vector<uint8_t> samples(size_t(rowBytes) * h);
                for (uint8_t &b : samples) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
                const std::string what =
                    std::string(turn.name) + ", " + kind.name + ", " + std::to_string(w) + " x " + std::to_string(h);
                std::string paint =
                    Replace(Replace(Replace(kind.paint, "@DATA", Hex(samples)), "@W", std::to_string(w)), "@H",
                            std::to_string(h));
                std::string path =
                    Write("one-bit.ps", std::string("%!PS-Adobe-3.0\n") + turn.ctm + " " + std::to_string(w) + " " +
                                            std::to_string(h) + " " + paint + "\nshowpage\n");
                Loaded l = Load(path);
                ASSERT_EQ(l.load, RESULT_OK) << what;
                ASSERT_EQ(l.bpp, 1) << what;
                const int outW = turn.turned ? h : w, outH = turn.turned ? w : h;
                ASSERT_EQ(l.image.width, outW) << what;
                ASSERT_EQ(l.image.height, outH) << what;
                std::string wrong;
                for (int y = 0; y < outH; ++y) {
                    for (int x = 0; x < outW; ++x) {
                        int u = 0, v = 0;
                        turn.at(x, y, w, h, &u, &v);
                        const bool one = (samples[size_t(v) * rowBytes + u / 8] >> (7 - u % 8)) & 1;
                        const uint8_t want = one != kind.inverted ? 255 : 0;
                        if (l.image.px[(size_t(y) * outW + x) * 3] != want && wrong.empty())
                            wrong = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
                    }
                    // The bits past the width are cleared.
                    if (outW % 8) {
                        EXPECT_EQ(l.rows[size_t(y)][size_t(outW / 8)] & (0xFF >> (outW % 8)), 0) << what;
                    }
                }
                EXPECT_EQ(wrong, "") << what << ": the first pixel that is not its sample";
            }
        }
    }

    // Tiles 11 pixels wide, 3 rows high, of a picture of 30 x 6: each tile
    // lands 11 pixels on, in the middle of a byte, and the last of a row is
    // cut to 8 columns.
    const int W = 30, H = 6, tileW = 11, tileH = 3, pictureRow = (W + 7) / 8, tileRow = (tileW + 7) / 8;
    std::vector<uint8_t> picture(size_t(pictureRow) * H);
    for (uint8_t &b : picture) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    auto pixel = [&](int x, int y) { return (picture[size_t(y) * pictureRow + x / 8] >> (7 - x % 8)) & 1; };
    std::string program = "%!PS-Adobe-3.0\n" + std::to_string(W) + " " + std::to_string(H) + " scale\n";
    for (int ty = 0; ty < H; ty += tileH) {
        for (int tx = 0; tx < W; tx += tileW) {
            std::vector<uint8_t> tile(size_t(tileRow) * tileH);
            for (int r = 0; r < tileH; ++r)
                for (int c = 0; c < tileW && tx + c < W; ++c)
                    if (pixel(tx + c, ty + r)) tile[size_t(r) * tileRow + c / 8] |= uint8_t(0x80 >> (c % 8));
            program += std::to_string(tileW) + " " + std::to_string(tileH) + " 1 [" + std::to_string(W) + " 0 0 -" +
                       std::to_string(H) + " " + std::to_string(-tx) + " " + std::to_string(H - ty) + "] {<" +
                       Hex(tile) + ">} image\n";
        }
    }
    Loaded tiled = Load(Write("tiles.ps", program + "showpage\n"));
    ASSERT_EQ(tiled.load, RESULT_OK);
    ASSERT_EQ(tiled.image.width, W);
    ASSERT_EQ(tiled.image.height, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(tiled.image.px[(size_t(y) * W + x) * 3], pixel(x, y) ? 255 : 0)
                << "tiles: (" << x << ", " << y << ")";
}

// Files that producers wrote (fixtures/features: its README says how),
// each for a feature of the PostScript it uses, delivered as the page shows
// their picture.
struct FixtureCase {
    const char *file;
    int width, height, bpp;
    const char *rows; // in hexadecimal, space between
};

void PrintTo(const FixtureCase &c, std::ostream *os) { *os << c.file; }

class FixtureTest : public PsRasterTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(FixtureTest, Delivers)
{
    const FixtureCase &c = GetParam();
    Loaded l = Load(std::string(EPSF_PSRASTER_FIXTURES) + "/features/" + c.file);
    ASSERT_EQ(l.info, RESULT_OK) << c.file;
    ASSERT_EQ(l.load, RESULT_OK) << c.file;
    EXPECT_EQ(l.identified.width, c.width);
    EXPECT_EQ(l.identified.height, c.height);
    EXPECT_EQ(l.bpp, c.bpp);
    std::string rows;
    for (const std::vector<uint8_t> &r : l.rows) {
        rows += (rows.empty() ? "" : " ") + Hex(std::vector<uint8_t>(r.begin(), r.begin() + (c.width * c.bpp + 7) / 8));
    }
    EXPECT_EQ(rows, c.rows) << c.file;
}

constexpr const char *kPicture = "000080550080aa0080ff0080 007f80557f800a141eff7f80 00ff8055ff80aaff80ffff80";

const FixtureCase kFixtures[] = {
    {"r_postscript_srgb.eps", 4, 3, 24, kPicture},  // CIEBasedABC
    {"gmt_grdimage.eps", 3, 2, 8, "a4c8ed 375b80"}, // clipsave, cliprestore
    {"gs_ps2write.ps", 4, 3, 24, kPicture},         // currentpagedevice
    {"pstops_turned.ps", 3, 4, 24,                  // pathforall
     "ff0080ff7f80ffff80 aa00800a141eaaff80 550080557f8055ff80 000080007f8000ff80"},
    // ImageType 3, InterleaveType 1: the transparent pixel white
    {"pyx_rgba.eps", 4, 3, 24, "000080550080aa0080ff0080 007f80557f80ffffffff7f80 00ff8055ff80aaff80ffff80"},
    // an image a row, bottom-up, joined; rows split at transparent pixels,
    // or left out when they have none opaque, joined with white gaps
    {"tk_canvas_rgb.eps", 4, 3, 24, kPicture},
    {"tk_canvas_rgba.eps", 4, 3, 24, "000080550080aa0080ff0080 007f80557f80ffffffff7f80 00ff8055ff80aaff80ffff80"},
    {"tk_canvas_gaps.eps", 5, 5, 24,
     "ffffffffffffffffffffffffffffff ffffff153799253799353799453799 056799156799ffffff356799456799 "
     "059799159799259799359799ffffff ffffffffffffffffffffffffffffff"},
    {"matplotlib_imshow.eps", 4, 3, 24, kPicture}, // colorimage under a clip
    {"asymptote_image.eps", 4, 3, 24, kPicture},   // .setblendmode, columns turned upright
};
INSTANTIATE_TEST_SUITE_P(Producers, FixtureTest, ::testing::ValuesIn(kFixtures));

int32_t VX_CALL AddSize(void *user, const PsrRaster *r)
{
    std::string &out = *static_cast<std::string *>(user);
    out += (out.empty() ? "" : " ") + std::to_string(r->width) + " x " + std::to_string(r->height);
    return 0;
}

// psrList: the sizes of the rasters it tells, "W x H" each, space between.
std::string ListSizes(const std::string &path, int32_t *told)
{
    int32_t handle = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    if (handle < 0) return "not opened";
    std::string sizes;
    int32_t complete = 0;
    *told = psrList(handle, AddSize, &sizes, &complete);
    kernClose(handle);
    return complete ? sizes : sizes + " (short)";
}

// A photo split at its transparent pixels is one raster of the photo's
// size; the image after it is the next, and its pieces are none; pieces
// that come out of order leave the first standing alone, the one out of
// order beginning a raster of its own.
TEST_F(PsRasterTest, ListTellsAPictureInPiecesOnAGridAsOneRaster)
{
    const struct {
        std::string path;
        const char *sizes;
    } cases[] = {
        {std::string(EPSF_PSRASTER_FIXTURES) + "/features/tk_canvas_gaps.eps", "5 x 5"},
        {Write("then.ps", "%!PS\n2 1 8 [3 0 0 3 -1 0] {<0102>} image 2 1 8 [3 0 0 3 0 -2] {<0708>} image\n"
                          "1 1 8 [1 0 0 1 0 0] {<42>} image showpage\n"),
         "3 x 3 1 x 1"},
        {Write("order.ps", "%!PS\n2 1 8 [2 0 0 3 0 -1] {<0304>} image 2 1 8 [2 0 0 3 0 0] {<0102>} image\n"
                           "2 1 8 [2 0 0 3 0 -1] {<0304>} image showpage\n"),
         "2 x 1 2 x 3"},
    };
    for (const auto &c : cases) {
        int32_t told = -1;
        EXPECT_EQ(ListSizes(c.path, &told), c.sizes) << c.path;
        EXPECT_EQ(told, int32_t(std::count(c.sizes, c.sizes + strlen(c.sizes), 'x'))) << c.path;
    }
}

// The rendering compared in CMYK (tiff32nc) and through a palette: CMYK
// samples as the separations show them, an Indexed raster turned by the
// page, both placed off the origin and cut into by their bounding box.
TEST_F(LivePsRasterTest, RasterEqualsGhostscriptsRenderingInCmykAndThroughAPalette)
{
    if (!Have("gs")) GTEST_SKIP() << "gs is not installed";
    std::string cmyk, indices;
    for (int i = 0; i < 3 * 5 * 4; ++i) cmyk += Hex({uint8_t(i * 37 + 11)});
    for (int i = 0; i < 4 * 3; ++i) indices += Hex({uint8_t(i % 3)});
    const struct {
        const char *what, *box;
        std::string program;
    } cases[] = {
        {"CMYK", "%%BoundingBox: 10 20 25 45\n",
         "gsave 10 20.5 translate 15 25 scale 3 5 8 [3 0 0 -5 0 5] {<" + cmyk + ">} false 4 colorimage grestore"},
        {"Indexed, turned", "%%BoundingBox: 0 0 40 80\n%%HiResBoundingBox: 0.3 0.6 30.3 40.6\n",
         "[/Indexed /DeviceRGB 2 <ff000000ff00204080>] setcolorspace 30.3 0.6 translate 90 rotate "
         "<< /ImageType 1 /Width 4 /Height 3 /BitsPerComponent 8 /ImageMatrix [4 0 0 -3 0 3] /Decode [0 255] "
         "/DataSource <" +
             indices + "> >> 40 30 scale image"},
    };
    for (const auto &c : cases) {
        std::string path =
            Write("drawn.eps", std::string("%!PS-Adobe-3.0 EPSF-3.0\n") + c.box + c.program + "\nshowpage\n");
        Loaded l = Load(path);
        ASSERT_EQ(l.load, RESULT_OK) << c.what;
        EXPECT_EQ(CompareWithGhostscript(path, l, dir), "") << c.what;
    }
}

// ---- what is not recognised, and hostile programs --------------------------

struct RefusedCase {
    const char *what;
    std::string bytes;
    int32_t info; // what fltInfo answers (a budget or an error before the raster has a code of its own)
    // A vector drawing: the interpreter runs the whole program and finds no
    // raster (PS_E_NO_RASTER), which the host words as "paints no raster
    // image: a vector drawing"; 0 for a file that fails otherwise.
    int32_t run = 0;
    // A producer's command that writes the file to OUT in place of bytes
    // (DRAWPDF standing for a PDF file of a drawing, made here): the file
    // is a fixture, and the live run skips the case when a program it runs
    // is not installed.
    const char *command = nullptr;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.what; }

class RefusedTest : public PsRasterTest, public ::testing::WithParamInterface<RefusedCase> {};

void ExpectRefused(const RefusedCase &c, const std::string &path)
{
    if (c.run) {
        EXPECT_EQ(RunToItsEnd(path), c.run) << c.what;
    }
    KernelSnapshot before = KernelSnapshot::Take();
    ImageInfo info{};
    EXPECT_EQ(IdentifyByName(fltInfo, path.c_str(), &info), c.info) << c.what;
    {
        // A host that asks for a load of what fltInfo refused.
        LoadHost host;
        host.identify = [](const char *, ImageInfo *i, int32_t, int32_t) {
            i->format = FORMAT_PS_PROGRAM;
            i->imageSize = 1u << 20;
            return int32_t(RESULT_OK);
        };
        // It ends as fltInfo did, a file not recognised as one of a wrong format.
        EXPECT_EQ(host.Run(path), c.info == RESULT_NOT_RECOGNIZED ? int32_t(RESULT_BAD_FORMAT) : c.info) << c.what;
        if (host.bitmap.palette) kernFreePalette(host.bitmap.palette);
    }
    EXPECT_EQ(ToString(KernelSnapshot::Take()), ToString(before)) << c.what;
}

TEST_P(RefusedTest, EndsWithACodeAndLeavesNothing)
{
    const RefusedCase &c = GetParam();
    std::string path;
    if (c.command) {
        path = FixturePath("drawings", c.what, ".ps");
        ASSERT_FIXTURE(path);
    } else {
        path = Write("refused.ps", c.bytes);
    }
    ExpectRefused(c, path);
}

class LiveRefusedTest : public RefusedTest {};

TEST_P(LiveRefusedTest, EndsWithACodeAndLeavesNothing)
{
    const RefusedCase &c = GetParam();
    if (std::string missing = Missing(c.command); !missing.empty()) GTEST_SKIP() << missing;
    std::string path = Path("refused.ps");
    std::string command = Replace(c.command, "OUT", path);
    if (command.find("DRAWPDF") != std::string::npos)
        command = Replace(command, "DRAWPDF", Write("drawing.pdf", DrawingPdf()));
    ASSERT_EQ(Shell(command), 0) << command;
    ExpectRefused(c, path);
    KeepAsFixture(path, "drawings", c.what, ".ps");
}

const RefusedCase kRefused[] = {
    {"a vector drawing",
     "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\nnewpath 10 10 moveto 90 90 lineto 0.5 setgray stroke\n"
     "/Helvetica findfont 12 scalefont setfont 20 50 moveto (drawn) show\n0 0 1 setrgbcolor 50 50 20 0 360 arc fill\n"
     "showpage\n",
     RESULT_NOT_RECOGNIZED, PS_E_NO_RASTER},
    {"gnuplot's drawing", "", RESULT_NOT_RECOGNIZED, PS_E_NO_RASTER,
     "gnuplot -e 'set terminal postscript eps; set output \"OUT\"; set title \"T\"; plot sin(x), x*x/10 with points'"},
    {"gnuplot's drawing in colour, a surface and patterns", "", RESULT_NOT_RECOGNIZED, PS_E_NO_RASTER,
     "gnuplot -e 'set terminal postscript eps color enhanced; set output \"OUT\"; set style fill pattern 2; "
     "set multiplot layout 1,2; splot x*y with pm3d; plot [0:5] sin(x) with boxes; unset multiplot'"},
    {"pbmtolps", "", RESULT_NOT_RECOGNIZED, PS_E_NO_RASTER,
     "printf 'P1\\n10 4\\n1010101010\\n0000011111\\n1100110011\\n0101010101\\n' | pbmtolps >OUT"},
    {"pdftops -eps of a drawing", "", RESULT_NOT_RECOGNIZED, PS_E_NO_RASTER, "pdftops -eps DRAWPDF OUT"},
    {"pdftops -level3 -eps of a drawing", "", RESULT_NOT_RECOGNIZED, PS_E_NO_RASTER,
     "pdftops -level3 -eps DRAWPDF OUT"},
    {"no PostScript", "GIF89a\x01\x00\x01\x00" + Repeat("x", 40), RESULT_NOT_RECOGNIZED},
    {"empty", "", RESULT_NOT_RECOGNIZED},
    {"an error before the raster", "%!PS\n1 0 div 1 1 8 [1 0 0 1 0 0] {<00>} image\n", RESULT_PS_ERROR},
    {"an endless loop", "%!PS\n{1 pop} loop\n" + Repeat("%", 65000), RESULT_PS_OPERATIONS},
    {"deep recursion", "%!PS\n/p {p 1} def p\n", RESULT_PS_ERROR},
    {"a huge string", "%!PS\n2147483647 string\n", RESULT_PS_ERROR},
    {"strings without end", "%!PS\n/a [] def {/a [a 60000 string] def} loop\n", RESULT_PS_MEMORY},
    {"filters 1000 deep", "%!PS\ncurrentfile " + Repeat("/ASCIIHexDecode filter ", 1000) + "\n", RESULT_PS_ERROR},
    {"a 64 KiB program of loops", "%!PS\n" + Repeat("0 1 100000 {pop} for\n", 3000), RESULT_PS_OPERATIONS},
    {"memory refused and caught again and again", "%!PS\n{{{65535 string} loop} stopped clear} loop\n",
     RESULT_PS_OPERATIONS},
    {"dictionaries refused and caught again and again", "%!PS\n{{{65535 dict} loop} stopped clear} loop\n",
     RESULT_PS_OPERATIONS},
    {"saves without end", "%!PS\n{save} loop\n", RESULT_PS_ERROR},
    {"eexec of white space without end", "%!PS\n/s 65535 string def {{s eexec} stopped pop clear} loop\n",
     RESULT_PS_OPERATIONS},
    {"operators looked up through a deep dictionary stack",
     "%!PS\n1 1 61 {pop 1 dict begin} for /x 1 def {x x x x pop pop pop pop} loop\n", RESULT_PS_OPERATIONS},
    {"graphics states saved without end", "%!PS\n{gsave} loop\n", RESULT_PS_ERROR},
    // Two of its dictionaries at once, 64-bit slots, pass the filter's 8 MiB;
    // 32-bit ones fit, and the operations run out.
    {"a dictionary filled again and again", "%!PS\n{/d 65535 dict def 0 1 65534 {d exch dup put} for} loop\n",
     sizeof(void *) == 8 ? RESULT_PS_MEMORY : RESULT_PS_OPERATIONS},
    {"token over a long string without end", "%!PS\n/s 65535 string def {s token pop} loop\n", RESULT_PS_OPERATIONS},
    {"operands doubled without end", "%!PS\n1 {count copy} loop\n", RESULT_PS_ERROR},
    {"a bind that grows without end",
     "%!PS\n/p {} def 0 1 30 {pop [/p load dup dup dup] cvx /p exch def} for {/p load bind pop} loop\n",
     RESULT_PS_OPERATIONS},
    {"garbage without end", "%!PS\n{[1 2 3] pop 10 dict pop 100 string pop} loop\n", RESULT_PS_OPERATIONS},
    {"garbage made with the memory full",
     "%!PS\n{/l 0 def {{/l [l 0 0 0] def} loop} stopped clear {{[1] pop} stopped pop} loop} exec\n",
     RESULT_PS_OPERATIONS},
    {"errors caught without end", "%!PS\n{{1 0 idiv} stopped pop pop pop} loop\n", RESULT_PS_OPERATIONS},
};
INSTANTIATE_TEST_SUITE_P(Files, RefusedTest, ::testing::ValuesIn(kRefused));

// The cases whose files a producer writes.
std::vector<RefusedCase> ProducersDrawings()
{
    std::vector<RefusedCase> drawings;
    for (const RefusedCase &c : kRefused)
        if (c.command) drawings.push_back(c);
    return drawings;
}
INSTANTIATE_TEST_SUITE_P(LiveFiles, LiveRefusedTest, ::testing::ValuesIn(ProducersDrawings()));

// A program that stops at an error before its raster: fltInfo names the
// error and what was being run in the record's compression field, cut to
// fit; one that catches its errors, or ends itself with stop, and paints
// nothing is a drawing like any other.
TEST_F(PsRasterTest, AnErrorBeforeTheRasterIsNamed)
{
    struct {
        const char *what;
        const char *program;
        int32_t info;
        const char *words;
    } cases[] = {
        {"an operator it lacks", "1 1 8 [1 0 0 1 0 0] {<00>} nosuchoperator image", RESULT_PS_ERROR,
         "undefined in nosuchoperator"},
        {"an operator's error", "1 0 div", RESULT_PS_ERROR, "undefinedresult in --div--"},
        {"too few operands", "1 add", RESULT_PS_ERROR, "stackunderflow in --add--"},
        {"a long name, cut", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnop", RESULT_PS_ERROR,
         "undefined in abcdefghijklmnopqr"},
        {"an error caught", "{nosuchoperator} stopped pop", RESULT_NOT_RECOGNIZED, ""},
        {"stop with no stopped around it", "stop", RESULT_NOT_RECOGNIZED, ""},
    };
    for (const auto &c : cases) {
        std::string path = Write("error.ps", std::string("%!PS\n") + c.program + "\n");
        Loaded got = Load(path);
        EXPECT_EQ(got.info, c.info) << c.what;
        if (c.info == RESULT_PS_ERROR) {
            EXPECT_STREQ(got.identified.compression, c.words) << c.what;
        }
        // A load whose identify failed is refused as the EPS filter refuses one.
        EXPECT_EQ(got.load, RESULT_BAD_FORMAT) << c.what;
        EXPECT_TRUE(got.rows.empty()) << c.what;
    }
}

// ---- the compression's name ------------------------------------------------

// fltInfo names the chain of filters the raster's data comes through, where
// the program tells it before the first sample is read: a filter file as
// the data source, or a data procedure that reads one or makes one; psrInfo
// says whether the samples are encoded beyond hexadecimal digits, and
// whether the page shows them turned or mirrored.
TEST_F(PsRasterTest, CompressionNamesTheChainAProcedureReads)
{
    struct {
        const char *what;
        const char *program;
        const char *compression;
        uint32_t flags;
    } cases[] = {
        {"a filter file as the source", "2 1 8 [2 0 0 -1 0 1] currentfile /ASCIIHexDecode filter image\n0102>",
         "ASCIIHex", 0},
        {"a procedure reading a filter file it names",
         "/f currentfile /ASCII85Decode filter /RunLengthDecode filter def /s 2 string def\n"
         "2 1 8 [2 0 0 -1 0 1] {f s readstring pop} image\n!<E7P~>",
         "ASCII85+RunLength", PSR_INFO_SAMPLES_ENCODED},
        {"a procedure reading through another it names",
         "/f currentfile /ASCIIHexDecode filter def /rd {f 2 string readstring pop} bind def\n"
         "2 1 8 [2 0 0 -1 0 1] {rd} image\n0102>",
         "ASCIIHex", 0},
        {"a procedure making its filters",
         "2 1 8 [2 0 0 -1 0 1] {currentfile /ASCIIHexDecode filter 2 string readstring pop} image\n0102>", "ASCIIHex",
         0},
        {"a bound procedure making its filters",
         "2 1 8 [2 0 0 -1 0 1] {currentfile /ASCIIHexDecode filter 2 string readstring pop} bind image\n0102>",
         "ASCIIHex", 0},
        {"a procedure reading the file itself",
         "/s 2 string def 2 1 8 [2 0 0 -1 0 1] {currentfile s readhexstring pop} image\n0102", "None", 0},
        {"hexadecimal digits behind a run-length filter",
         "2 1 8 [2 0 0 -1 0 1] currentfile /ASCIIHexDecode filter /RunLengthDecode filter image\n010102>",
         "ASCIIHex+RunLength", PSR_INFO_SAMPLES_ENCODED},
        // The page flipped upside down around the image (one row: the
        // same row either way up).
        {"the page flipped around hexadecimal samples",
         "0 1 translate 1 -1 scale /s 2 string def 2 1 8 [2 0 0 -1 0 1] {currentfile s readhexstring pop} image\n0102",
         "None", PSR_INFO_PAGE_TURNED},
        {"the page flipped around a run-length filter",
         "0 1 translate 1 -1 scale 2 1 8 [2 0 0 -1 0 1] currentfile /ASCIIHexDecode filter /RunLengthDecode filter "
         "image\n010102>",
         "ASCIIHex+RunLength", PSR_INFO_SAMPLES_ENCODED | PSR_INFO_PAGE_TURNED},
    };
    for (const auto &c : cases) {
        std::string path = Write("chain.ps", std::string("%!PS\n") + c.program + "\nshowpage\n");
        Loaded got = Load(path);
        EXPECT_EQ(got.info, RESULT_OK) << c.what;
        EXPECT_STREQ(got.identified.compression, c.compression) << c.what;
        ImageInfo again{};
        uint32_t flags = ~0u;
        auto describe = [&](InfoRequest *request) { return psrInfo(request, &flags); };
        EXPECT_EQ(IdentifyByName(describe, path.c_str(), &again), RESULT_OK) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
        EXPECT_EQ(got.load, RESULT_OK) << c.what;
        ASSERT_EQ(got.rows.size(), 1u) << c.what;
        EXPECT_EQ(Hex(got.rows[0]), "0102") << c.what;
    }
}

// A DCT-compressed raster: decoded as libjpeg decodes it where the build has
// libjpeg; in one without (the 32-bit Windows build), described by fltInfo
// with its chain and refused by fltLoad with the code that names DCT, no
// row delivered.
TEST_F(PsRasterTest, DctDataLoadsOrIsRefusedByName)
{
    // cjpeg -quality 90 -optimize of an 8 x 8 gray ramp (x * 32 + y * 4).
    const std::string jpeg = "ffd8ffe000104a46494600010100000100010000ffdb004300030202030202030303030403030405080505040"
                             "4050a070706080c0a0c0c0b0a0b0b0d0e12100d0e110e0b0b1016101113141515150c0f171816141812141514"
                             "ffc0000b080008000801011100ffc40014000100000000000000000000000000000003ffc4001910000105000"
                             "00000000000000000000000000609223552ffda0008010100003f0026db4dd5c327ffd9";
    std::string path = Write("dct.ps", "%!PS\n/DeviceGray setcolorspace << /ImageType 1 /Width 8 /Height 8 "
                                       "/BitsPerComponent 8 /Decode [0 1] /ImageMatrix [8 0 0 -8 0 8] "
                                       "/DataSource currentfile /ASCIIHexDecode filter /DCTDecode filter >> image\n" +
                                           jpeg + ">\nshowpage\n");
    Loaded got = Load(path);
    EXPECT_EQ(got.info, RESULT_OK);
    EXPECT_EQ(got.identified.width, 8);
    EXPECT_EQ(got.identified.height, 8);
    EXPECT_STREQ(got.identified.compression, "ASCIIHex+DCT");
    if (DecodeAvailable(DECODE_DCT)) {
        EXPECT_EQ(got.load, RESULT_OK);
        ASSERT_EQ(got.rows.size(), 8u);
        // djpeg's last row
        EXPECT_EQ(Hex(got.rows[7]), "1c3b5c7b9dbbddfc");
    } else {
        EXPECT_EQ(got.load, RESULT_FILTER_UNAVAILABLE);
        EXPECT_TRUE(got.rows.empty());
        EXPECT_NE(std::string(vxResultText(RESULT_FILTER_UNAVAILABLE)).find("DCT"), std::string::npos);
    }
}

// ---- DOS EPS files ----------------------------------------------------------

// A DOS EPS file: the 30-byte header, the PostScript section at `at`, and a
// preview's bytes behind it.
std::string DosEps(const std::string &postscript, const std::string &preview, uint32_t at = 30, uint32_t length = 0)
{
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    uint32_t psLength = length ? length : uint32_t(postscript.size());
    std::string head = "\xC5\xD0\xD3\xC6" + le32(at) + le32(psLength) + le32(0) + le32(0) +
                       le32(at + uint32_t(postscript.size())) + le32(uint32_t(preview.size())) + "\xFF\xFF";
    head.resize(at, '\0');
    return head + postscript + preview;
}

// The PostScript section of a DOS EPS file is read as a plain file is, and
// only it: what follows it (here, text that would paint a raster of its own)
// is never run.
TEST_F(PsRasterTest, DosEpsFilesAreReadByTheirPostScriptSection)
{
    const std::string program = "%!PS-Adobe-3.0 EPSF-3.0\n3 2 8 [3 0 0 -2 0 2] {<010203040506>} image\nshowpage\n";
    const std::string painting = "\n1 1 8 [1 0 0 1 0 0] {<42>} image\n";
    const std::string plain = Write("plain.eps", program);
    struct {
        const char *what;
        std::string bytes;
        int32_t info;
    } cases[] = {
        {"behind the header", DosEps(program, painting), RESULT_OK},
        {"further on", DosEps(program, painting, 100), RESULT_OK},
        {"its length beyond the file's end", DosEps(program, "", 30, 1000000), RESULT_OK},
        {"a section that paints nothing, a raster behind it", DosEps("%!PS\n1 2 add\n", painting),
         RESULT_NOT_RECOGNIZED},
        {"a section that is not PostScript", DosEps("GIF89a", painting), RESULT_NOT_RECOGNIZED},
        {"a section that begins past the file's end", DosEps(program, painting).replace(4, 4, "\xE8\x03\0\0", 4),
         RESULT_NOT_RECOGNIZED},
    };
    Loaded truth = Load(plain);
    ASSERT_EQ(truth.info, RESULT_OK);
    for (const auto &c : cases) {
        std::string path = Write("dos.eps", c.bytes);
        Loaded got = Load(path);
        EXPECT_EQ(got.info, c.info) << c.what;
        if (c.info != RESULT_OK) continue;
        EXPECT_EQ(got.load, RESULT_OK) << c.what;
        EXPECT_EQ(got.identified.width, truth.identified.width) << c.what;
        EXPECT_EQ(got.identified.height, truth.identified.height) << c.what;
        EXPECT_EQ(got.identified.bitsPerPixel, truth.identified.bitsPerPixel) << c.what;
        EXPECT_STREQ(got.identified.compression, truth.identified.compression) << c.what;
        EXPECT_EQ(got.rows, truth.rows) << c.what;
    }
}

// A raster program as printer drivers send it: behind a ^D, or behind a PJL
// prefix (the Universal Exit Language command, then @PJL lines up to the
// %!), and ended by a ^D or by the UEL of the PJL job's end, is run as a
// printer runs it: from its %!, to that end. A prefix that never reaches a
// %! within the bytes looked through, or another escape, is no program.
TEST_F(PsRasterTest, PrinterJobsRunFromTheirProgram)
{
    const std::string program = "%!PS-Adobe-3.0\n3 2 8 [3 0 0 -2 0 2] {<010203040506>} image\nshowpage\n";
    const std::string drawing = "%!PS-Adobe-3.0\n0 0 moveto 10 10 lineto stroke showpage\n";
    const std::string uel = "\x1b%-12345X";
    const std::string pjl =
        uel + "@PJL JOB NAME=\"t\"\r\n@PJL SET RESOLUTION=600\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n";
    const std::string end = "\x04" + uel + "@PJL EOJ\r\n" + uel;
    struct {
        const char *what;
        std::string bytes;
        int32_t info;
    } cases[] = {
        {"behind a ^D", "\x04" + program + "\x04", RESULT_OK},
        {"behind a PJL prefix", pjl + program + end, RESULT_OK},
        {"behind a PJL prefix and a ^D", pjl + "\x04" + program + end, RESULT_OK},
        {"behind a UEL alone", uel + program, RESULT_OK},
        {"in a DOS EPS section, behind a PJL prefix", DosEps(pjl + program, ""), RESULT_OK},
        {"a drawing ended by a ^D", "\x04" + drawing + "\x04\n", RESULT_NOT_RECOGNIZED},
        {"a drawing ended by a PJL job's end", pjl + drawing + end, RESULT_NOT_RECOGNIZED},
        {"a PJL prefix longer than is looked through",
         uel + Repeat("@PJL COMMENT " + std::string(50, 'x') + "\r\n", 100) + program, RESULT_NOT_RECOGNIZED},
        {"PJL lines and no program", pjl + "@PJL EOJ\r\n", RESULT_NOT_RECOGNIZED},
        {"another escape", "\x1b%-12344X@PJL\r\n" + program, RESULT_NOT_RECOGNIZED},
        {"text between the PJL lines and the program", pjl + "hello\r\n" + program, RESULT_NOT_RECOGNIZED},
    };
    const Loaded truth = Load(Write("plain.ps", program));
    ASSERT_EQ(truth.load, RESULT_OK);
    for (const auto &c : cases) {
        Loaded got = Load(Write("job.prn", c.bytes));
        EXPECT_EQ(got.info, c.info) << c.what;
        if (c.info != RESULT_OK) continue;
        EXPECT_EQ(got.load, RESULT_OK) << c.what;
        EXPECT_EQ(got.rows, truth.rows) << c.what;
    }
}

// Rasters whose samples cannot all be had: each load ends with its code,
// the rows that came delivered (kSome: some, short of the raster's, as far
// as the budget went), nothing left behind.
constexpr size_t kSome = ~size_t(0);
TEST_F(PsRasterTest, RastersWhoseDataFails)
{
    struct {
        const char *what;
        std::string program;
        int32_t load;
        size_t rows;
    } cases[] = {
        {"data that ends early", "2 3 8 [2 0 0 -3 0 3] currentfile image\nabc", RESULT_READ_FAILED, 2},
        {"empty strings forever", "50 50 8 [50 0 0 -50 0 50] {()} image", RESULT_READ_FAILED, 0},
        {"a data procedure that loops", "50 50 8 [50 0 0 -50 0 50] {{} loop} image", RESULT_PS_OPERATIONS, 0},
        {"a data procedure in error", "5 5 8 [5 0 0 -5 0 5] {1 0 div} image", RESULT_PS_ERROR, 0},
        {"held, then the data ends", "2 3 8 [2 0 0 3 0 0] currentfile image\nabc", RESULT_READ_FAILED, 0},
        {"a Flate stream that is not one",
         "4 4 8 [4 0 0 -4 0 4] currentfile /ASCIIHexDecode filter /FlateDecode filter image\n0102030405>",
         RESULT_PS_ERROR, 0},
        {"a huge turned raster", "90 rotate 60000 60000 8 [60000 0 0 -60000 0 60000] {(x)} image", RESULT_NO_MEMORY, 0},
        {"a huge picture of two pieces on a grid, the rest gaps",
         "1 1 8 [60000 0 0 -60000 0 60000] {<01>} image 1 1 8 [60000 0 0 -60000 -1 60000] {<02>} image",
         RESULT_NO_MEMORY, 0},
        {"a data procedure that gives a byte at a time", "60000 60000 8 [60000 0 0 -60000 0 60000] {(x)} image",
         RESULT_PS_OPERATIONS, kSome},
        {"a filter over a procedure that gives a byte at a time",
         "60000 60000 8 [60000 0 0 -60000 0 60000] {(00)} /ASCIIHexDecode filter image", RESULT_PS_OPERATIONS, kSome},
        {"a Flate stream that inflates without end",
         "60000 60000 8 [60000 0 0 -60000 0 60000] currentfile /FlateDecode filter image\n" + FlateBomb(64 << 10),
         RESULT_PS_ERROR, kSome},
        // 1024 bytes of 0xFF, a white row of 65536 pixels for each bit in a
        // Group 4 stage, through a stage that looks for a line end in them
        // all: the search is charged, and ends with the budget.
        {"a CCITT stage looking for a line end through a Group 4 stage's rows",
         "100 100 scale 1024 1024 1 [1024 0 0 -1024 0 1024] currentfile << /K -1 /Columns 65536 >> "
         "/CCITTFaxDecode filter << /K 0 /EndOfLine true /DamagedRowsBeforeError 1 /Columns 1024 >> "
         "/CCITTFaxDecode filter image\n" +
             std::string(1024, '\xFF') + "\nshowpage",
         RESULT_PS_OPERATIONS, 0},
    };
    for (const auto &c : cases) {
        std::string path = Write("data.ps", "%!PS\n" + c.program + "\n");
        KernelSnapshot before = KernelSnapshot::Take();
        {
            LoadHost host;
            EXPECT_EQ(host.Run(path), c.load) << c.what;
            if (c.rows == kSome) {
                EXPECT_GT(host.rows.size(), 0u) << c.what;
                EXPECT_LT(host.rows.size(), 60000u) << c.what;
            } else {
                EXPECT_EQ(host.rows.size(), c.rows) << c.what;
            }
            if (host.bitmap.palette) kernFreePalette(host.bitmap.palette);
        }
        EXPECT_EQ(ToString(KernelSnapshot::Take()), ToString(before)) << c.what;
    }
    // The host stops the load: its value comes back, no further row.
    std::string path = Write("stop.ps", "%!PS\n3 3 8 [3 0 0 -3 0 3] {<010203>} image\n");
    LoadHost host;
    host.onRow = [](const LoadHost::Row &r) { return r.index == 1 ? int32_t(-77) : int32_t(1); };
    EXPECT_EQ(host.Run(path), -77);
    EXPECT_EQ(host.rows.size(), 2u);
    if (host.bitmap.palette) kernFreePalette(host.bitmap.palette);
    // A host told of a picture in pieces that never all come (its last band;
    // a grid's pieces cut short by an error): the rows that came, and the
    // code.
    const struct {
        const char *program;
        int32_t load;
        size_t rows;
    } shortPieces[] = {
        {"<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 -3 0 3] /DataSource <01020304> >> "
         "image",
         RESULT_READ_FAILED, 2},
        {"1 1 8 [2 0 0 -3 0 3] {<01>} image 1 1 8 [2 0 0 -3 -1 3] {<02>} image 1 1 8 [2 0 0 -3 0 2] {<03>} image "
         "nosuchoperator",
         RESULT_PS_ERROR, 1},
    };
    for (const auto &c : shortPieces) {
        std::string pieces = Write("pieces.ps", std::string("%!PS\n") + c.program + "\n");
        LoadHost shortHost;
        shortHost.identify = [](const char *, ImageInfo *i, int32_t, int32_t) {
            i->format = FORMAT_PS_PROGRAM;
            i->width = 2;
            i->height = 3;
            return int32_t(RESULT_OK);
        };
        EXPECT_EQ(shortHost.Run(pieces), c.load) << c.program;
        EXPECT_EQ(shortHost.rows.size(), c.rows) << c.program;
        if (shortHost.bitmap.palette) kernFreePalette(shortHost.bitmap.palette);
    }
    // A file fltInfo did not take is not loaded.
    LoadHost other;
    other.identify = [](const char *, ImageInfo *i, int32_t, int32_t) {
        i->format = FORMAT_PS_IMAGE;
        return int32_t(RESULT_OK);
    };
    EXPECT_EQ(other.Run(path), RESULT_BAD_FORMAT);
    EXPECT_TRUE(other.rows.empty());
}

} // namespace

// ---- the writer: fltSave and psrSave ------------------------------------

namespace {

// Rows of a picture at a depth of the writer's, smooth enough for DCT; 16-bit
// samples that are not multiples of 257, so that their low byte counts.
std::vector<std::vector<uint8_t>> Picture(int width, int height, int bits)
{
    std::vector<std::vector<uint8_t>> rows;
    const int components = bits == 24 || bits == 48 ? 3 : bits == 32 || bits == 64 ? 4 : 1;
    const bool wide = bits >= 16 && bits != 24 && bits != 32;
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> row((size_t(width) * size_t(bits) + 7) / 8, 0);
        for (int x = 0; x < width; ++x) {
            if (bits == 1) {
                if ((x * x + y * 3) % 5 < 2) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
                continue;
            }
            for (int c = 0; c < components; ++c) {
                const unsigned v = unsigned(x * 150 / std::max(1, width - 1) + y * 5 + c * 20); // under 256
                if (wide) {
                    const unsigned v16 = v * 257 + unsigned(x % 3); // not a multiple of 257
                    row[(size_t(x) * components + c) * 2] = uint8_t(v16 >> 8);
                    row[(size_t(x) * components + c) * 2 + 1] = uint8_t(v16);
                } else {
                    row[size_t(x) * components + c] = uint8_t(v);
                }
            }
        }
        rows.push_back(row);
    }
    return rows;
}

bool FileThere(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

int32_t SaveWith(SaveHost &host, const std::string &path, int32_t width, int32_t height, int32_t bits,
                 const PsrSaveOptions *options)
{
    host.SetImage(width, height, Picture(width, height, bits));
    host.request.bitsPerPixel = bits;
    host.entry = [options](SaveRequest *r) { return psrSave(r, options); };
    return host.Run(path);
}

} // namespace

// Every depth at every level and compression loads back as it was given
// (16-bit samples as their nearest 8-bit level) and renders in Ghostscript
// as the filter loads it; the kernel gets back everything.
TEST_F(PsRasterTest, WriterKeepsEveryDepthThroughEveryCompression)
{
    const int w = 29, h = 7;
    for (int bits : {1, 8, 24, 32, 16, 48, 64})
        for (auto [level, compression] : {std::pair{1, PSR_COMPRESS_NONE},
                                          {2, PSR_COMPRESS_NONE},
                                          {2, PSR_COMPRESS_RLE},
                                          {3, PSR_COMPRESS_FLATE},
                                          {2, PSR_COMPRESS_DCT}}) {
            if (compression == PSR_COMPRESS_DCT && (bits == 1 || !DecodeAvailable(DECODE_DCT))) continue;
            SCOPED_TRACE("bits " + std::to_string(bits) + ", level " + std::to_string(level) + ", compression " +
                         std::to_string(compression));
            PsrSaveOptions o{};
            o.level = level;
            o.compression = compression;
            o.quality = 100;
            const std::string path = Path("out.eps");
            KernelSnapshot before = KernelSnapshot::Take();
            SaveHost host;
            ASSERT_EQ(SaveWith(host, path, w, h, bits, &o), RESULT_OK);
            EXPECT_EQ(host.startCalls, 1);
            EXPECT_EQ(host.endCalls, 1);
            EXPECT_EQ(ToString(KernelSnapshot::Take()), ToString(before));
            Loaded l = Load(path);
            ASSERT_EQ(l.load, RESULT_OK);
            const int wantBpp = bits == 1 ? 1 : bits == 16 || bits == 8 ? 8 : bits == 48 || bits == 24 ? 24 : 32;
            ASSERT_EQ(l.bpp, wantBpp);
            ASSERT_EQ(l.rows.size(), size_t(h));
            const int slack = compression == PSR_COMPRESS_DCT ? 12 : bits >= 16 && bits != 24 && bits != 32 ? 1 : 0;
            for (int y = 0; y < h; ++y) {
                const std::vector<uint8_t> &want = host.image[size_t(y)];
                const std::vector<uint8_t> &got = l.rows[size_t(y)];
                if (slack == 0) {
                    EXPECT_EQ(got, want) << "row " << y;
                    continue;
                }
                const bool wide = bits >= 16 && bits != 24 && bits != 32;
                const size_t n = wide ? want.size() / 2 : want.size();
                ASSERT_EQ(got.size(), n);
                int worst = 0;
                for (size_t i = 0; i < n; ++i)
                    worst = std::max(worst, std::abs(int(got[i]) - (wide ? want[2 * i] : want[i])));
                EXPECT_LE(worst, slack) << "row " << y;
            }
            if (Have("gs")) {
                EXPECT_EQ(CompareWithGhostscript(path, l, dir, 0), "");
            }
        }
}

TEST_F(PsRasterTest, WriterGivesTheCommentsAPageLayoutProgramReads)
{
    PsrSaveOptions o{};
    o.compression = PSR_COMPRESS_FLATE;
    o.xDpi = o.yDpi = 300;
    o.creator = "epsf test\r\nnext";
    SaveHost host;
    const std::string path = Path("out.eps");
    ASSERT_EQ(SaveWith(host, path, 640, 480, 24, &o), RESULT_OK);
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n%%Creator: epsf test  next\r\n", 0), 0u) << text.substr(0, 80);
    // 640 x 72 / 300 = 153.6, 480 x 72 / 300 = 115.2: the box rounded up.
    for (const char *line : {"\r\n%%BoundingBox: 0 0 154 116\r\n", "\r\n%%HiResBoundingBox: 0 0 153.6 115.2\r\n",
                             "\r\n%%LanguageLevel: 3\r\n", "\r\n%%EndComments\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_LT(text.find("%%EndComments"), text.find("scale"));
    EXPECT_EQ(text.substr(text.size() - 7), "%%EOF\r\n");
    // Without a resolution: the EPS filter's 1.25 points a pixel.
    SaveHost plain;
    ASSERT_EQ(SaveWith(plain, path, 4, 3, 24, nullptr), RESULT_OK);
    const std::vector<uint8_t> b2 = ReadWholeFile(path);
    const std::string t2(b2.begin(), b2.end());
    EXPECT_NE(t2.find("\r\n%%BoundingBox: 0 0 5 4\r\n%%HiResBoundingBox: 0 0 5 3.75\r\n%%LanguageLevel: 1\r\n"),
              std::string::npos);
}

TEST_F(PsRasterTest, WriterRefusesWhatItCannotWriteAndReleasesOnEveryWayOut)
{
    const std::string path = Path("out.eps");
    struct Case {
        const char *name;
        int32_t bits, level, compression;
        int32_t result;
    } cases[] = {
        {"12 bits a pixel", 12, 0, PSR_COMPRESS_NONE, RESULT_BAD_BITS},
        {"flate at level 2", 24, 2, PSR_COMPRESS_FLATE, RESULT_BAD_FORMAT},
        {"rle at level 1", 8, 1, PSR_COMPRESS_RLE, RESULT_BAD_FORMAT},
        {"level 4", 8, 4, PSR_COMPRESS_NONE, RESULT_BAD_FORMAT},
        {"DCT of one bit", 1, 0, PSR_COMPRESS_DCT, RESULT_BAD_FORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        PsrSaveOptions o{};
        o.level = c.level;
        o.compression = c.compression;
        SaveHost host;
        EXPECT_EQ(SaveWith(host, path, 4, 2, c.bits, &o), c.result);
        EXPECT_EQ(host.startCalls, 0);
        EXPECT_FALSE(FileThere(path));
    }
    // The host's failures are handed back, endConvert called once, nothing
    // kept.
    KernelSnapshot before = KernelSnapshot::Take();
    {
        SaveHost host;
        host.startResult = 0;
        std::remove(path.c_str());
        EXPECT_EQ(SaveWith(host, path, 4, 2, 24, nullptr), 0);
        EXPECT_EQ(host.endCalls, 1);
        EXPECT_FALSE(FileThere(path));
    }
    for (int32_t compression : {PSR_COMPRESS_NONE, PSR_COMPRESS_FLATE, PSR_COMPRESS_DCT}) {
        if (compression == PSR_COMPRESS_DCT && !DecodeAvailable(DECODE_DCT)) {
            // A build without libjpeg says so before any host call.
            SaveHost host;
            PsrSaveOptions o{};
            o.compression = compression;
            EXPECT_EQ(SaveWith(host, path, 40, 3, 32, &o), RESULT_FILTER_UNAVAILABLE);
            EXPECT_EQ(host.startCalls, 0);
            continue;
        }
        SaveHost host;
        host.rowResult = [](int call, int32_t) { return call == 1 ? -77 : 1; };
        PsrSaveOptions o{};
        o.compression = compression;
        EXPECT_EQ(SaveWith(host, path, 40, 3, 32, &o), -77);
        EXPECT_EQ(host.endCalls, 1);
        EXPECT_EQ(host.rowsAsked.size(), 2u);
    }
    {
        SaveHost host;
        EXPECT_EQ(SaveWith(host, "/dev/full", 300, 30, 24, nullptr), RESULT_WRITE_FAILED);
        EXPECT_EQ(host.endCalls, 1);
    }
    EXPECT_EQ(ToString(KernelSnapshot::Take()), ToString(before));
}
