// Fuzz target: the PostScript raster filter's listing (psrList) and its load
// by number (psrLoad) on arbitrary bytes. Checked: the listing's result is
// in its set; its entries are numbered 1, 2, ... on pages that never go
// back, of sizes and depths an image may have, with a finite place and
// resolution; a callback that ends the listing hears no more; psrLoad of the
// first raster delivers the rows fltLoad delivers, of the last listed raster
// a result in its set with every row, and of one past the last
// RESULT_BAD_FORMAT; and every kernel block and handle comes back.
#include <cmath>

#include "harness.h"
#include "pscript/limits.h"
#include "vxpsraster.h"

namespace {

struct Listing {
    uint32_t told = 0;
    uint32_t page = 0;
    uint32_t stopAt = 0; // end the listing at this entry; 0: never
};

bool Finite(double v) { return std::isfinite(v); }

int32_t VX_CALL Entry(void *user, const PsrRaster *r)
{
    using fuzz::Check;
    Listing *l = static_cast<Listing *>(user);
    Check(l->stopAt == 0 || l->told < l->stopAt, "an entry after the callback ended the listing");
    Check(r->index == l->told + 1, "entries out of order");
    Check(r->page >= 1 && r->page >= l->page, "a raster on a page before the last one's");
    Check(r->width >= 1 && r->height >= 1 && r->width <= PS_MAX_IMAGE_SIDE && r->height <= PS_MAX_IMAGE_SIDE,
          "a raster's size is outside its bounds");
    Check(r->components == 1 || r->components == 3 || r->components == 4, "a raster of no colour space's components");
    Check(r->bits >= 1 && r->bits <= 16, "a raster of another depth");
    Check(std::memchr(r->filters, 0, sizeof r->filters) != nullptr, "the filter chain is not terminated");
    for (double v : r->place) Check(Finite(v), "a place that is not finite");
    Check(r->place[0] <= r->place[2] && r->place[1] <= r->place[3], "a place whose corners are not in order");
    Check(Finite(r->xResolution) && Finite(r->yResolution) && r->xResolution >= 0 && r->yResolution >= 0,
          "a resolution that is not a finite number of pixels");
    l->told = r->index;
    l->page = r->page;
    return l->stopAt != 0 && l->told == l->stopAt ? 1 : 0;
}

int32_t ListFile(Listing *l, int32_t *complete)
{
    const int32_t h = kernOpen(fuzz::InputPath().c_str(), KERN_O_BINARY, KERN_PERM_READ);
    if (h < 0) return RESULT_OPEN_FAILED;
    const int32_t n = psrList(h, Entry, l, complete);
    kernClose(h);
    return n;
}

// psrLoad (index above 0) or fltLoad (0) of the input; the rows in gRows.
int32_t LoadOne(uint32_t index)
{
    BitmapRecord bitmap{};
    fuzz::gRows = fuzz::RowLog{};
    fuzz::gRows.bitmap = &bitmap;
    LoadRequest request{};
    request.fileName = fuzz::InputPath().c_str();
    request.bitmap = &bitmap;
    request.rowCallback = fuzz::KeepRow;
    request.rowCallbackArg = 0x0A76;
    request.identify = fuzz::Identify;
    request.readBufferSize = 4096;
    request.userData = 0x5EED;
    const int32_t result = index ? psrLoad(&request, index) : fltLoad(&request);
    if (result == RESULT_OK)
        fuzz::Check(fuzz::gRows.lastSeen && fuzz::gRows.rows == bitmap.height, "a load succeeded without every row");
    if (bitmap.palette) kernFreePalette(bitmap.palette);
    return result;
}

bool LoadResultInSet(int32_t r)
{
    return r == RESULT_OK || r == RESULT_NO_MEMORY || r == RESULT_READ_FAILED || r == RESULT_BAD_FORMAT ||
           r == RESULT_OPEN_FAILED || r == RESULT_FILTER_UNAVAILABLE || r == RESULT_PS_OPERATIONS ||
           r == RESULT_PS_MEMORY || r == RESULT_PS_ERROR;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using fuzz::Check;
    if (!fuzz::WriteInput(data, size)) return 0;
    fuzz::LiveCounts before;
    Listing all;
    int32_t complete = -1;
    const int32_t n = ListFile(&all, &complete);
    Check(n >= 0 || n == RESULT_NOT_RECOGNIZED || n == RESULT_NO_MEMORY, "psrList gave a result outside its set");
    Check(complete == 0 || complete == 1, "psrList left *complete unset");
    before.CheckNothingLeft();
    if (n <= 0) return 0;
    Check(uint32_t(n) == all.told, "psrList's count is not the entries it told");

    Listing first;
    first.stopAt = 1;
    Check(ListFile(&first, nullptr) == 1 && first.told == 1, "a listing ended by its callback told another count");
    before.CheckNothingLeft();

    // The first raster by number is fltLoad's.
    const int32_t byNumber = LoadOne(1);
    const fuzz::RowLog rows = fuzz::gRows;
    ImageInfo info{};
    if (IdentifyByName(fltInfo, fuzz::InputPath().c_str(), &info) == RESULT_OK) {
        const int32_t loaded = LoadOne(0);
        Check(loaded == byNumber && fuzz::gRows.rows == rows.rows && fuzz::gRows.digest == rows.digest,
              "psrLoad of raster 1 and fltLoad deliver different rows");
    }
    Check(LoadResultInSet(byNumber), "psrLoad gave a result outside its set");
    if (n > 1) Check(LoadResultInSet(LoadOne(uint32_t(n))), "psrLoad gave a result outside its set");
    if (complete == 1) Check(LoadOne(uint32_t(n) + 1) == RESULT_BAD_FORMAT, "psrLoad loaded a raster past the last");
    before.CheckNothingLeft();
    return 0;
}
