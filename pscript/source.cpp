// source.cpp - byte sources over memory and over the owner's files.
#include "source.h"

#include <string.h>

#include "decode/decode.h"

int PsSourceRefillGet(PsSource *s)
{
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

// The window holds at least one byte, refilling it if need be: false at
// the end or after an error.
bool Fill(PsSource *s)
{
    if (s->cur < s->end) return true;
    if (PsSourceRefillGet(s) < 0) return false;
    s->cur--;
    return true;
}

int EndStatus(const PsSource *s) { return s->status < 0 ? s->status : PS_OK; }

} // namespace

int PsSourceRead(PsSource *s, uint8_t *out, uint32_t n, uint32_t *got)
{
    uint32_t done = 0;
    while (done < n && Fill(s)) {
        uint32_t k = uint32_t(s->end - s->cur);
        if (k > n - done) k = n - done;
        if (out) memcpy(out + done, s->cur, k);
        s->cur += k;
        done += k;
    }
    *got = done;
    return EndStatus(s);
}

int PsSourceReadHex(PsSource *s, uint8_t *out, uint32_t n, uint32_t *got, uint64_t *used)
{
    uint32_t done = 0;
    uint64_t consumed = 0;
    int high = -1;
    while (done < n && Fill(s)) {
        const uint8_t *p = s->cur, *end = s->end;
        while (p < end && done < n) {
            if (high < 0) {
                // Whole blocks of digits at once, then the byte that ends
                // them (a line end, most often) on its own.
                const uint32_t k = DecodeHexDigits(p, uint32_t(end - p), out + done, n - done);
                p += k;
                done += k / 2;
                if (p == end || done == n) break;
            }
            int v = kDecodeHex.v[*p++];
            if (v < 0) continue;
            if (high < 0) {
                high = v;
            } else {
                out[done++] = uint8_t(high << 4 | v);
                high = -1;
            }
        }
        consumed += uint64_t(p - s->cur);
        s->cur = p;
    }
    if (high >= 0 && done < n) out[done++] = uint8_t(high << 4);
    *got = done;
    *used = consumed;
    return EndStatus(s);
}

int PsSourceReadLine(PsSource *s, uint8_t *out, uint32_t n, uint32_t *got, int *ended)
{
    uint32_t done = 0;
    *ended = 0;
    while (Fill(s)) {
        if (*s->cur == '\n' || *s->cur == '\r') {
            uint8_t c = *s->cur++;
            if (c == '\r' && Fill(s) && *s->cur == '\n') s->cur++;
            *ended = 1;
            break;
        }
        if (done >= n) break;
        const uint8_t *p = s->cur, *end = s->end;
        while (p < end && *p != '\n' && *p != '\r' && done < n) out[done++] = *p++;
        s->cur = p;
    }
    *got = done;
    return EndStatus(s);
}

namespace {

int RefillFile(PsSource *s)
{
    s->baseOffset += uint64_t(s->end - s->base);
    s->base = s->cur = s->end = s->buffer;
    uint32_t want = s->left < s->capacity ? uint32_t(s->left) : s->capacity;
    if (want == 0) return 0;
    PsState *ps = s->ps;
    int32_t n = ps->read(ps->fileUser, s->handle, s->buffer, int32_t(want));
    if (n < 0) return PS_E_IOERROR;
    s->left -= uint32_t(n);
    s->end = s->buffer + n;
    return n > 0 ? 1 : 0;
}

void ReleaseFile(PsState *ps, PsSource *s) { PsMemFree(ps, s->buffer); }

} // namespace

void PsSourceInitMemory(PsSource *s, const uint8_t *bytes, uint32_t length)
{
    memset(s, 0, sizeof *s);
    s->cur = s->base = bytes;
    s->end = bytes + length;
    s->handle = -1;
}

int PsSourceOpenFile(PsState *ps, int32_t handle, uint64_t length, PsSource **out)
{
    PsSource *s = static_cast<PsSource *>(PsMemAlloc(ps, sizeof(PsSource)));
    uint8_t *buffer = static_cast<uint8_t *>(PsMemAlloc(ps, PS_PROGRAM_FILE_BUFFER));
    if (!s || !buffer) {
        PsMemFree(ps, s);
        PsMemFree(ps, buffer);
        return PS_E_VMERROR;
    }
    memset(s, 0, sizeof *s);
    s->ps = ps;
    s->buffer = buffer;
    s->capacity = PS_PROGRAM_FILE_BUFFER;
    s->cur = s->end = s->base = buffer;
    s->handle = handle;
    s->left = length;
    s->refill = RefillFile;
    s->release = ReleaseFile;
    *out = s;
    return PS_OK;
}

int PsSourceOpenMemory(PsState *ps, const uint8_t *bytes, uint32_t length, PsSource **out)
{
    PsSource *s = static_cast<PsSource *>(PsMemAlloc(ps, sizeof(PsSource)));
    if (!s) return PS_E_VMERROR;
    PsSourceInitMemory(s, bytes, length);
    s->ps = ps;
    *out = s;
    return PS_OK;
}

void PsSourceFree(PsState *ps, PsSource *s)
{
    if (!s) return;
    if (s->release) s->release(ps, s);
    PsMemFree(ps, s);
}

int PsNewFile(PsState *ps, PsSource *src, bool owned, PsObject *out)
{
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

void PsFileRelease(PsState *ps, PsFile *f)
{
    if (f->owned) PsSourceFree(ps, f->source);
    f->source = nullptr;
}
