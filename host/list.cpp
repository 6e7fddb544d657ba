// `epsf list`: every raster of each file's PostScript program, through the
// PostScript raster filter's psrList.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "dsc.h"
#include "files.h"
#include "host.h"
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
           ", \"page\": " + std::to_string(r.page) + ", \"width\": " + std::to_string(r.width) +
           ", \"height\": " + std::to_string(r.height) + ", \"colorSpace\": " + JsonString(SpaceName(r.space)) +
           ", \"components\": " + std::to_string(r.components) + ", \"bitsPerComponent\": " + std::to_string(r.bits) +
           ", \"filters\": " + JsonString(filters) + ", \"mask\": " + ((r.flags & PSR_RASTER_MASK) ? "true" : "false") +
           ", \"masked\": " + ((r.flags & PSR_RASTER_MASKED) ? "true" : "false") + ", \"place\": [" +
           Number(r.place[0]) + ", " + Number(r.place[1]) + ", " + Number(r.place[2]) + ", " + Number(r.place[3]) +
           "], \"xResolution\": " + Number(r.xResolution) + ", \"yResolution\": " + Number(r.yResolution) +
           ", \"boundingBox\": " + JsonBox(boxes.haveBox, boxes.box) +
           ", \"hiResBoundingBox\": " + JsonBox(boxes.haveHiRes, boxes.hiRes) + "}";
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
        if (why.empty() && result < 0) why = ResultWords(result);
        if (why.empty() && !complete)
            why = "the program stopped before its end (an error, or a budget of the interpreter): " +
                  std::string(rasters.empty() ? "no raster was painted before that"
                                              : "rasters painted after raster " + std::to_string(rasters.size()) +
                                                    " are not listed");
        else if (why.empty() && rasters.empty())
            why = "a PostScript program that paints no raster image";
        const DscBoxes boxes = json && !rasters.empty() ? ReadDscBoxes(in.Path()) : DscBoxes{};
        for (const PsrRaster &r : rasters)
            std::printf("%s\n",
                        (json ? JsonRow(file, r, boxes) : TextRow(in.Name().empty() ? file : in.Name(), r)).c_str());
        if (!why.empty()) {
            status = EXIT_FAILED;
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", (in.Name().empty() ? file : in.Name()).c_str(), why.c_str());
        }
    }
    return status;
}
