// op_eexec.cpp - eexec: the encrypted part of a Type 1 font program, run
// as it is decrypted.
//
// file eexec (or string eexec) makes a file whose bytes are the decryption
// of its operand's (the cipher of the Type 1 format: key 55665, the first
// four bytes of plain text dropped), binary or, when the first four bytes
// are hexadecimal digits, in hexadecimal with white space between; white
// space before the first byte is skipped. It runs that file with systemdict
// on the dictionary stack, and takes systemdict off once the file has ended
// (the font program closes it with currentfile closefile). The file decrypts
// one byte at a time as the scanner and readstring take them, reading no
// byte of its operand beyond the last one used: the text behind the
// encrypted part (the zeros and cleartomark) stays where it is.
#include <string.h>

#include "source.h"
#include "state.h"

namespace {

constexpr uint16_t kEexecKey = 55665;
constexpr uint16_t kC1 = 52845, kC2 = 22719;

struct EexecSource {
    PsSource s; // first: the record is freed as a PsSource
    PsSource *below;
    PsSource *ownedBelow; // a string's source, freed with the file
    uint16_t r;
    int32_t hex;     // -1 until the first four bytes are seen
    uint8_t head[4]; // those bytes, read again as cipher
    uint32_t headCount, headAt;
    uint32_t dropped; // plain bytes dropped so far, of four
    uint8_t byte;     // the window
    uint32_t unpaid;  // operand bytes read and not yet charged
};

bool IsWhite(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

int HexValue(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The next byte of the operand: the first four again, then the source's;
// -1 at its end, -2 after its error.
int Raw(EexecSource *e)
{
    if (e->headAt < e->headCount) return e->head[e->headAt++];
    int c = PsSourceGet(e->below);
    if (c < 0) return e->below->status < 0 ? -2 : -1;
    e->unpaid++;
    return c;
}

// The operand's bytes a refill read, white space skipped included, are
// charged (limits.h): the refill's answer r, or the budget's end.
int Charged(EexecSource *e, int r)
{
    uint32_t units = e->unpaid / PS_EEXEC_BYTES_PER_OPERATION;
    if (units == 0) return r;
    e->unpaid -= units * PS_EEXEC_BYTES_PER_OPERATION;
    int spent = PsCharge(e->s.ps, units);
    return spent ? spent : r;
}

// The next byte of cipher text: -1 at the end of the data (or a byte that
// is not a hexadecimal digit), -2 after the source's error.
int Cipher(EexecSource *e)
{
    if (!e->hex) return Raw(e);
    int high = -1;
    for (;;) {
        int c = Raw(e);
        if (c < 0) return c;
        if (IsWhite(c)) continue;
        int v = HexValue(c);
        if (v < 0) return -1;
        if (high < 0) {
            high = v;
        } else {
            return high << 4 | v;
        }
    }
}

int RefillEexec(PsSource *s)
{
    EexecSource *e = reinterpret_cast<EexecSource *>(s);
    s->baseOffset += uint64_t(s->end - s->base);
    s->base = s->cur = s->end = &e->byte;
    if (e->hex < 0) {
        int c;
        do {
            c = Raw(e);
        } while (c >= 0 && IsWhite(c));
        while (c >= 0) {
            e->head[e->headCount++] = uint8_t(c);
            if (e->headCount == 4) break;
            c = Raw(e);
        }
        if (c == -2) return Charged(e, e->below->status);
        e->hex = 1;
        for (uint32_t i = 0; i < 4; ++i) {
            if (i >= e->headCount || HexValue(e->head[i]) < 0) e->hex = 0;
        }
    }
    for (;;) {
        int c = Cipher(e);
        if (c == -2) return Charged(e, e->below->status);
        if (c < 0) return Charged(e, 0);
        uint8_t plain = uint8_t(c ^ (e->r >> 8));
        e->r = uint16_t((uint32_t(uint8_t(c)) + e->r) * kC1 + kC2);
        if (e->dropped < 4) {
            e->dropped++;
            continue;
        }
        e->byte = plain;
        s->end = s->cur + 1;
        return Charged(e, 1);
    }
}

void ReleaseEexec(PsState *ps, PsSource *s)
{
    EexecSource *e = reinterpret_cast<EexecSource *>(s);
    PsSourceFree(ps, e->ownedBelow);
    e->ownedBelow = nullptr;
}

// An operator of systemdict, by name.
int SystemOperator(PsState *ps, const char *name, PsObject *out)
{
    PsObject key;
    if (int e = PsNameObject(ps, name, false, &key)) return e;
    if (PsDictGet(ps, PsDictOf(ps->systemdict), key, out) != 1 || out->type != PT_OPERATOR) return PS_E_UNDEFINED;
    return PS_OK;
}

int OpEexec(PsState *ps)
{
    PS_NEED(1);
    const PsObject src = PsTop(ps, 0);
    if (src.type != PT_FILE && src.type != PT_STRING) return PS_E_TYPECHECK;
    if (!PsCanRead(src)) return PS_E_INVALIDACCESS;
    if (ps->dsCount >= PS_MAX_DICT_STACK) return PS_E_DICTSTACKOVERFLOW;
    PsObject begin, end;
    if (int e = SystemOperator(ps, "begin", &begin)) return e;
    if (int e = SystemOperator(ps, "end", &end)) return e;

    EexecSource *e = static_cast<EexecSource *>(PsMemAlloc(ps, sizeof(EexecSource)));
    if (!e) return PS_E_VMERROR;
    memset(e, 0, sizeof *e);
    e->s.ps = ps;
    e->s.cur = e->s.end = e->s.base = &e->byte;
    e->s.handle = -1;
    e->s.refill = RefillEexec;
    e->s.release = ReleaseEexec;
    e->r = kEexecKey;
    e->hex = -1;
    int r = PS_OK;
    if (src.type == PT_FILE) {
        e->below = PsFileOf(src)->source;
        if (!e->below) r = PsSourceOpenMemory(ps, nullptr, 0, &e->ownedBelow);
    } else {
        r = PsSourceOpenMemory(ps, PsStringBytes(src), src.length, &e->ownedBelow);
    }
    if (e->ownedBelow) e->below = e->ownedBelow;
    PsObject file;
    if (r == PS_OK) r = PsNewFile(ps, &e->s, true, &file);
    if (r != PS_OK) {
        PsSourceFree(ps, e->ownedBelow);
        PsMemFree(ps, e);
        return r;
    }
    // The file keeps its operand; it is a root in the operand's place.
    PsFileOf(file)->keep = src;
    file.flags |= PF_EXEC;
    PsTop(ps, 0) = file;

    // {systemdict begin FILE end}, run in the operator's place.
    PsObject proc;
    if (int err = PsNewArray(ps, 4, &proc)) {
        PsTop(ps, 0) = src;
        return err;
    }
    PsObject *el = PsArrayElems(proc);
    el[0] = ps->systemdict;
    el[1] = begin;
    el[2] = file;
    el[3] = end;
    proc.flags |= PF_EXEC;
    PsPop(ps, 1);
    int err = PsExecObject(ps, proc);
    if (err) ps->os[ps->osCount++] = src; // as it was
    return err;
}

} // namespace

const PsOperator psEexecOperators[] = {
    {"eexec", OpEexec},
    {nullptr, nullptr},
};
