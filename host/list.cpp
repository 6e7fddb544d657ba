// `epsf list`: every raster of each file's PostScript program, through the
// PostScript raster filter's psrList, after a DOS EPS file's preview,
// through the EPS filter's fltInfo.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "dsc.h"
#include "files.h"
#include "host.h"
#include "identify.h"
#include "interrupt.h"
#include "vxkernel.h"
#include "vxresult.h"
#include "words.h"

namespace {

const char *SpaceName(int32_t space)
{
    switch (space) {
    case PSR_SPACE_GRAY: return "gray";
    case PSR_SPACE_RGB: return "rgb";
    case PSR_SPACE_CMYK: return "cmyk";
    case PSR_SPACE_INDEXED: return "indexed";
    default: return "other";
    }
}

// A number as list prints it: at most 6 significant digits, which keeps a
// point's 1/1000 on a page and a resolution's 1/1000 ppi; valid JSON too.
std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v == 0 ? 0.0 : v); // no "-0"
    return text;
}

int32_t VX_CALL Collect(void *user, const PsrRaster *raster)
{
    try {
        static_cast<std::vector<PsrRaster> *>(user)->push_back(*raster);
    } catch (...) {
        return 1; // out of memory: the listing ends, and says so
    }
    return 0;
}

std::string TextRow(const std::string &name, const PsrRaster &r)
{
    const std::string filters = r.filters[0] ? std::string(r.filters, strnlen(r.filters, sizeof r.filters)) : "-";
    char row[512];
    std::snprintf(row, sizeof row,
                  "%s: raster %u, page %u, %u x %u, %s, %u x %u bits, filters %s%s, place %s %s %s %s pt, %s x %s ppi",
                  name.c_str(), unsigned(r.index), unsigned(r.page), unsigned(r.width), unsigned(r.height),
                  SpaceName(r.space), unsigned(r.components), unsigned(r.bits), filters.c_str(),
                  (r.flags & PSR_RASTER_MASK)     ? ", mask"
                  : (r.flags & PSR_RASTER_MASKED) ? ", masked"
                                                  : "",
                  Number(r.place[0]).c_str(), Number(r.place[1]).c_str(), Number(r.place[2]).c_str(),
                  Number(r.place[3]).c_str(), Number(r.xResolution).c_str(), Number(r.yResolution).c_str());
    return row;
}

std::string JsonRow(const std::string &file, const PsrRaster &r, const DscBoxes &boxes)
{
    const std::string filters(r.filters, strnlen(r.filters, sizeof r.filters));
    return "{\"file\": " + JsonString(file) + ", \"index\": " + std::to_string(r.index) +
           ", \"kind\": \"program\", \"page\": " + std::to_string(r.page) + ", \"width\": " + std::to_string(r.width) +
           ", \"height\": " + std::to_string(r.height) + ", \"colorSpace\": " + JsonString(SpaceName(r.space)) +
           ", \"components\": " + std::to_string(r.components) + ", \"bitsPerComponent\": " + std::to_string(r.bits) +
           ", \"filters\": " + JsonString(filters) + ", \"mask\": " + ((r.flags & PSR_RASTER_MASK) ? "true" : "false") +
           ", \"masked\": " + ((r.flags & PSR_RASTER_MASKED) ? "true" : "false") + ", \"place\": [" +
           Number(r.place[0]) + ", " + Number(r.place[1]) + ", " + Number(r.place[2]) + ", " + Number(r.place[3]) +
           "], \"xResolution\": " + Number(r.xResolution) + ", \"yResolution\": " + Number(r.yResolution) +
           ", \"boundingBox\": " + JsonBox(boxes.haveBox, boxes.box) +
           ", \"hiResBoundingBox\": " + JsonBox(boxes.haveHiRes, boxes.hiRes) + "}";
}

// A DOS EPS file's preview, as the EPS filter describes it: raster 0.
struct Preview {
    ImageInfo info{};
    bool placed = false; // place and resolutions known (PreviewPlace)
    double place[4] = {}, xResolution = 0, yResolution = 0;

    const char *Format() const { return info.format == FORMAT_EPS_WITH_WMF ? "WMF" : "TIFF"; }
    std::string Compression() const
    {
        return std::string(info.compression, strnlen(info.compression, sizeof info.compression));
    }
    // The samples as the EPS filter delivers them, told from the bits per
    // pixel alone (fltInfo says no more): 24 RGB, 32 CMYK, and 1, 4 and 8
    // indices into a palette, a gray ramp included.
    const char *Space() const { return info.bitsPerPixel == 24 ? "rgb" : info.bitsPerPixel == 32 ? "cmyk" : "indexed"; }
    int Components() const { return info.bitsPerPixel == 24 ? 3 : info.bitsPerPixel == 32 ? 4 : 1; }
    int Bits() const { return info.bitsPerPixel >= 24 ? 8 : info.bitsPerPixel; }
};

std::string PreviewTextRow(const std::string &name, const Preview &p)
{
    std::string row = name + ": raster 0, preview, " + std::to_string(p.info.width) + " x " +
                      std::to_string(p.info.height) + ", " + p.Space() + ", " + std::to_string(p.Components()) + " x " +
                      std::to_string(p.Bits()) + " bits, " + p.Format() + " (compression " + p.Compression() + ")";
    if (!p.placed) return row + ", place unknown (no bounding box)";
    return row + ", place " + Number(p.place[0]) + " " + Number(p.place[1]) + " " + Number(p.place[2]) + " " +
           Number(p.place[3]) + " pt, " + Number(p.xResolution) + " x " + Number(p.yResolution) + " ppi";
}

std::string PreviewJsonRow(const std::string &file, const Preview &p, const DscBoxes &boxes)
{
    return "{\"file\": " + JsonString(file) + ", \"index\": 0, \"kind\": \"preview\", \"page\": null" +
           ", \"width\": " + std::to_string(p.info.width) + ", \"height\": " + std::to_string(p.info.height) +
           ", \"colorSpace\": " + JsonString(p.Space()) + ", \"components\": " + std::to_string(p.Components()) +
           ", \"bitsPerComponent\": " + std::to_string(p.Bits()) +
           ", \"filters\": \"\", \"preview\": " + JsonString(p.Format()) +
           ", \"compression\": " + JsonString(p.Compression()) +
           ", \"mask\": false, \"masked\": false, \"place\": " + JsonBox(p.placed, p.place) +
           ", \"xResolution\": " + (p.placed ? Number(p.xResolution) : "null") +
           ", \"yResolution\": " + (p.placed ? Number(p.yResolution) : "null") +
           ", \"boundingBox\": " + JsonBox(boxes.haveBox, boxes.box) +
           ", \"hiResBoundingBox\": " + JsonBox(boxes.haveHiRes, boxes.hiRes) + "}";
}

// The preview of the DOS EPS file at `path` through the EPS filter; false
// with the reason when it has none that the filter reads.
bool ReadPreview(const ModuleFn &loaded, const std::string &path, Preview &preview, std::string &why)
{
    const FilterModule *eps = nullptr;
    try {
        eps = &loaded(ModuleId::Eps);
    } catch (const std::exception &e) {
        why = e.what();
        return false;
    }
    IdentifyThrough through(*eps);
    const int32_t result = IdentifyByName([eps](InfoRequest *r) { return eps->Info(r); }, path.c_str(), &preview.info);
    if (result != RESULT_OK ||
        (preview.info.format != FORMAT_EPS_WITH_TIFF && preview.info.format != FORMAT_EPS_WITH_WMF)) {
        why = result == RESULT_OK               ? std::string("the EPS filter reads no preview in it")
              : result == RESULT_NOT_RECOGNIZED ? NotRecognisedText(path, eps->Folder()) + " (result 0)"
                                                : ResultWords(result);
        return false;
    }
    preview.placed = PreviewPlace(ReadDscBoxes(path), preview.info.width, preview.info.height, preview.place,
                                  preview.xResolution, preview.yResolution);
    return true;
}

} // namespace

int ListCommand(const ModuleFn &loaded, int argc, char **argv)
{
    bool json = false;
    InputOptions input;
    std::vector<std::string> files;
    Arguments arguments("list");
    input.Declare(arguments);
    arguments.Flag("--json", json);
    if (!arguments.Parse(argc, argv, files)) return EXIT_OK;
    if (files.empty()) throw UsageError("no FILE given", true);
    if (std::count_if(files.begin(), files.end(), IsStandardStream) > 1)
        throw UsageError("- (standard input) is read once: give it once");
    const FilterModule &raster = loaded(ModuleId::Raster);
    int status = EXIT_OK;
    for (const std::string &file : files) {
        if (Interrupted()) break;
        InputFile in;
        std::string why;
        if (!in.Open(file, input.spoolLimit, why) && why.empty()) why = "cannot read it";
        if (why.empty()) why = UnreadableReason(in.Path());
        // A DOS EPS file's preview is raster 0, listed first; what keeps it
        // from being read is told, and the section is listed all the same.
        Preview preview;
        std::string previewWhy;
        const bool dos = why.empty() && IsDosEps(in.Path());
        const bool previewed = dos && ReadPreview(loaded, in.Path(), preview, previewWhy);
        std::vector<PsrRaster> rasters;
        int32_t complete = 0, result = RESULT_OPEN_FAILED;
        if (why.empty()) {
            const int32_t handle = kernOpen(in.Path().c_str(), KERN_O_BINARY, KERN_PERM_READ);
            if (handle >= 0) {
                result = raster.List(handle, Collect, &rasters, &complete);
                kernClose(handle);
            } else {
                why = "cannot open it";
            }
        }
        if (why.empty() && result < 0) why = (dos ? "its PostScript section: " : "") + ResultWords(result);
        if (why.empty() && !complete)
            why = "the program stopped before its end (an error, or a budget of the interpreter): " +
                  std::string(rasters.empty() ? "no raster was painted before that"
                                              : "rasters painted after raster " + std::to_string(rasters.size()) +
                                                    " are not listed");
        else if (why.empty() && rasters.empty() && !previewed)
            why = "a PostScript program that paints no raster image";
        if (dos && !previewed) why = "its preview (raster 0): " + previewWhy + (why.empty() ? "" : "; " + why);
        const std::string name = in.Name().empty() ? file : in.Name();
        const DscBoxes boxes = json && (previewed || !rasters.empty()) ? ReadDscBoxes(in.Path()) : DscBoxes{};
        if (previewed)
            std::printf("%s\n", (json ? PreviewJsonRow(file, preview, boxes) : PreviewTextRow(name, preview)).c_str());
        for (const PsrRaster &r : rasters)
            std::printf("%s\n", (json ? JsonRow(file, r, boxes) : TextRow(name, r)).c_str());
        if (!why.empty()) {
            status = EXIT_FAILED;
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
        }
    }
    return status;
}
