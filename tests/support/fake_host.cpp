#include "fake_host.h"

#include "host/identify.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#ifdef _WIN32
#include <direct.h>
#include <windows.h>

#include <atomic>
#else
#include <unistd.h>
#endif

namespace {

// The host functions carry no pointer of the host's, only the bitmap: find
// the host object through it.
std::mutex registryLock;
std::map<const BitmapRecord *, void *> registry;

void Register(const BitmapRecord *b, void *host)
{
    std::lock_guard<std::mutex> g(registryLock);
    registry[b] = host;
}
void Unregister(const BitmapRecord *b)
{
    std::lock_guard<std::mutex> g(registryLock);
    registry.erase(b);
}
template <class T>
T *Find(const BitmapRecord *b)
{
    std::lock_guard<std::mutex> g(registryLock);
    auto it = registry.find(b);
    return it == registry.end() ? nullptr : static_cast<T *>(it->second);
}

intptr_t P(const void *p) { return reinterpret_cast<intptr_t>(p); }

int32_t VX_CALL IdentifyThunk(const char *name, ImageInfo *info, int32_t a3, int32_t a4);

int32_t VX_CALL RowThunk(int32_t userData, BitmapRecord *bitmap, const uint8_t *row, int32_t flags, int32_t index,
                         int32_t count, int32_t arg)
{
    LoadHost *h = Find<LoadHost>(bitmap);
    if (!h) return -1000;
    LoadHost::Row r{userData, flags, index, count, arg, bitmap, {}};
    size_t n = h->rowBytes ? h->rowBytes : RowBytes(bitmap->width, bitmap->bitsPerPixel);
    r.bytes.assign(row, row + n);
    h->rows.push_back(std::move(r));
    return h->onRow ? h->onRow(h->rows.back()) : 1;
}

thread_local LoadHost *identifyingHost = nullptr;

int32_t VX_CALL IdentifyThunk(const char *name, ImageInfo *info, int32_t a3, int32_t a4)
{
    LoadHost *h = identifyingHost;
    h->identifyCalls++;
    int32_t r = h->identify(name, info, a3, a4);
    h->identified = *info;
    return r;
}

int32_t VX_CALL StartThunk(BitmapRecord *bitmap, ConvertedImage **image, int32_t bpp, uint32_t *flags, uint8_t **row,
                           int32_t one, int32_t a1, int32_t a2, int32_t *ctx)
{
    SaveHost *h = Find<SaveHost>(bitmap);
    h->calls.push_back({"startConvert", {P(bitmap), P(image), bpp, P(flags), P(row), one, a1, a2, P(ctx)}});
    h->startCalls++;
    if (h->onStartConvert) h->onStartConvert();
    if (h->startResult >= 1) {
        *image = &h->converted;
        // A row at the depth asked for (8 for the EPS filter), one byte over.
        h->rowBuffer.assign(RowBytes(h->converted.width, bpp) + 1, 0xEE);
        *row = h->rowBuffer.data();
        *ctx = h->contextValue;
    }
    return h->startResult;
}

int32_t VX_CALL GetRowThunk(BitmapRecord *bitmap, ConvertedImage *image, uint8_t *row, int32_t index, int32_t count,
                            uint32_t flags, int32_t a1, int32_t a2, int32_t ctx)
{
    SaveHost *h = Find<SaveHost>(bitmap);
    h->calls.push_back({"getConvertedRow", {P(bitmap), P(image), P(row), index, count, intptr_t(flags), a1, a2, ctx}});
    int callNumber = int(h->rowsAsked.size());
    h->rowsAsked.push_back(index);
    int32_t r = h->rowResult ? h->rowResult(callNumber, index) : 1;
    if (r == 1 && index >= 0 && size_t(index) < h->image.size()) {
        const auto &src = h->image[size_t(index)];
        std::copy(src.begin(), src.end(), row);
    }
    return r;
}

int32_t VX_CALL EndThunk(BitmapRecord *bitmap, ConvertedImage **image, uint32_t *flags, uint8_t **row, int32_t *ctx)
{
    SaveHost *h = Find<SaveHost>(bitmap);
    h->calls.push_back({"endConvert", {P(bitmap), P(image), P(flags), P(row), P(ctx)}});
    h->endCalls++;
    if (h->onEndConvert) h->onEndConvert();
    return 1;
}

} // namespace

KernelSnapshot KernelSnapshot::Take() { return {kernLiveBlocks(), kernOpenHandles(), kernLivePalettes()}; }

std::string ToString(const KernelSnapshot &s)
{
    return "blocks " + std::to_string(s.blocks) + ", handles " + std::to_string(s.handles) + ", palettes " +
           std::to_string(s.palettes);
}

HookSet HooksInForce()
{
    HookSet h{nullptr, nullptr, nullptr};
    // Nulls put the kernel's own in force and give back what was; the second
    // exchange puts that back.
    kernExchangeIoHooks(&h.open, nullptr, nullptr, &h.seek, &h.close, 0);
    HookSet previous = h;
    kernExchangeIoHooks(&h.open, nullptr, nullptr, &h.seek, &h.close, 0);
    return previous;
}

HookSet KernelOwnHooks()
{
    static const HookSet own = HooksInForce(); // first asked before any delegation
    return own;
}

size_t RowBytes(int32_t width, int32_t bitsPerPixel)
{
    if (width <= 0) return 0;
    return (size_t(width) * size_t(bitsPerPixel > 0 ? bitsPerPixel : 0) + 7) / 8;
}

LoadHost::LoadHost()
{
    Register(&bitmap, this);
    identify = [](const char *name, ImageInfo *info, int32_t, int32_t) { return IdentifyByName(fltInfo, name, info); };
}
LoadHost::~LoadHost() { Unregister(&bitmap); }

int32_t LoadHost::Run(const std::string &name, uint32_t readBufferSize)
{
    fileName = name;
    request.fileName = fileName.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = RowThunk;
    request.rowCallbackArg = 0x1234;
    request.identify = IdentifyThunk;
    request.readBufferSize = readBufferSize;
    request.userData = 0x4321;
    identifyingHost = this;
    int32_t r = fltLoad(&request);
    identifyingHost = nullptr;
    return r;
}

SaveHost::SaveHost() { Register(&bitmap, this); }
SaveHost::~SaveHost() { Unregister(&bitmap); }

void SaveHost::SetImage(int32_t width, int32_t height, std::vector<std::vector<uint8_t>> rows)
{
    bitmap.width = converted.width = width;
    bitmap.height = converted.height = height;
    bitmap.bitsPerPixel = 8;
    image = std::move(rows);
}

int32_t SaveHost::Run(const std::string &name)
{
    request.fileName = name.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = request.bitsPerPixel ? request.bitsPerPixel : 8;
    request.convertArg1 = 0x111;
    request.convertArg2 = 0x222;
    request.startConvert = StartThunk;
    request.getConvertedRow = GetRowThunk;
    request.endConvert = EndThunk;
    return entry ? entry(&request) : fltSave(&request);
}
