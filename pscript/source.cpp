/*
 * source.cpp - byte sources over memory and over kernel files.
 */
#include "source.h"

#include <string.h>

#include "vxkernel.h"

int PsSourceRefillGet(PsSource *s) {
    if (s->status != 0 || !s->refill) {
        if (s->status == 0) s->status = 1;
        return -1;
    }
    int r = s->refill(s);
    if (r < 0) {
        s->status = r;
        return -1;
    }
    if (r == 0 || s->cur >= s->end) {
        s->status = 1;
        return -1;
    }
    return *s->cur++;
}

namespace {

int RefillKernel(PsSource *s) {
    s->baseOffset += uint64_t(s->end - s->base);
    int32_t n = kernRead(s->handle, s->buffer, int32_t(s->capacity));
    s->base = s->cur = s->end = s->buffer;
    if (n < 0) return PS_E_IOERROR;
    s->end = s->buffer + n;
    return n > 0 ? 1 : 0;
}

void ReleaseKernel(PsState *ps, PsSource *s) { PsMemFree(ps, s->buffer); }

} // namespace

void PsSourceInitMemory(PsSource *s, const uint8_t *bytes, uint32_t length) {
    memset(s, 0, sizeof *s);
    s->cur = s->base = bytes;
    s->end = bytes + length;
    s->handle = -1;
}

int PsSourceOpenKernel(PsState *ps, int32_t handle, PsSource **out) {
    PsSource *s = static_cast<PsSource *>(PsMemAlloc(ps, sizeof(PsSource)));
    uint8_t *buffer = static_cast<uint8_t *>(PsMemAlloc(ps, PS_FILE_BUFFER));
    if (!s || !buffer) {
        PsMemFree(ps, s);
        PsMemFree(ps, buffer);
        return PS_E_VMERROR;
    }
    memset(s, 0, sizeof *s);
    s->ps = ps;
    s->buffer = buffer;
    s->capacity = PS_FILE_BUFFER;
    s->cur = s->end = s->base = buffer;
    s->handle = handle;
    s->refill = RefillKernel;
    s->release = ReleaseKernel;
    *out = s;
    return PS_OK;
}

int PsSourceOpenMemory(PsState *ps, const uint8_t *bytes, uint32_t length, PsSource **out) {
    PsSource *s = static_cast<PsSource *>(PsMemAlloc(ps, sizeof(PsSource)));
    if (!s) return PS_E_VMERROR;
    PsSourceInitMemory(s, bytes, length);
    s->ps = ps;
    *out = s;
    return PS_OK;
}

void PsSourceFree(PsState *ps, PsSource *s) {
    if (!s) return;
    if (s->release) s->release(ps, s);
    PsMemFree(ps, s);
}

int PsNewFile(PsState *ps, PsSource *src, bool owned, PsObject *out) {
    PsGc *g = PsGcNew(ps, GC_FILE, 1, sizeof(PsFile));
    if (!g) return PS_E_VMERROR;
    PsFile *f = reinterpret_cast<PsFile *>(g + 1);
    f->source = src;
    f->keep = PsMakeNull();
    f->owned = owned ? 1 : 0;
    f->dsc = 0;
    PsObject o{};
    o.type = PT_FILE;
    o.u.block = g;
    PsSetAccess(o, PA_READONLY);
    *out = o;
    return PS_OK;
}

void PsFileRelease(PsState *ps, PsFile *f) {
    if (f->owned) PsSourceFree(ps, f->source);
    f->source = nullptr;
}
