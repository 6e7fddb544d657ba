// op_file.cpp - the file operators, over the one file a program can reach:
// the current file (and the strings run as files).
//
// No operator opens, creates or names a file: file refuses every name with
// invalidaccess and status knows none. The reading operators copy straight
// from the source's window (PsSourceRead and its kin), a whole string at a
// time, since image data procedures call them once a row; the bytes are
// charged like any other copy. A source's error (a read that failed, a
// filter's corrupt data) is the operator's error.
#include <string.h>

#include "source.h"
#include "state.h"

namespace {

PsObject Prefix(const PsObject &s, uint32_t n)
{
    PsObject r = s;
    r.length = n;
    return r;
}

// A readable file at depth i of the operand stack, and its source (null
// once it is closed).
int FileOperand(PsState *ps, uint32_t i, PsSource **src)
{
    const PsObject &f = PsTop(ps, i);
    if (f.type != PT_FILE) return PS_E_TYPECHECK;
    if (!PsCanRead(f)) return PS_E_INVALIDACCESS;
    *src = PsFileOf(f)->source;
    return PS_OK;
}

// file string: the string to be filled, checked.
int FileAndString(PsState *ps, PsSource **src)
{
    PS_NEED(2);
    const PsObject &s = PsTop(ps, 0);
    if (PsTop(ps, 1).type != PT_FILE || s.type != PT_STRING) return PS_E_TYPECHECK;
    if (int e = FileOperand(ps, 1, src)) return e;
    if (!PsCanWrite(s)) return PS_E_INVALIDACCESS;
    if (s.length == 0) return PS_E_RANGECHECK;
    return PS_OK;
}

// file string -> substring bool, in place of the two operands.
void Answer(PsState *ps, uint32_t got, bool full)
{
    PsObject s = Prefix(PsTop(ps, 0), got);
    PsTop(ps, 1) = s;
    PsTop(ps, 0) = PsMakeBool(full);
}

// file read -> byte true | false
int OpRead(PsState *ps)
{
    PS_NEED(1);
    PsSource *src;
    if (int e = FileOperand(ps, 0, &src)) return e;
    if (int e = PsRoom(ps, 1)) return e;
    int c = src ? PsSourceGet(src) : -1;
    if (c < 0 && src && src->status < 0) return src->status;
    if (c < 0) {
        PsTop(ps, 0) = PsMakeBool(false);
        return PS_OK;
    }
    PsTop(ps, 0) = PsMakeInt(c);
    ps->os[ps->osCount++] = PsMakeBool(true);
    return PS_OK;
}

int OpReadstring(PsState *ps)
{
    PsSource *src;
    if (int e = FileAndString(ps, &src)) return e;
    const PsObject &s = PsTop(ps, 0);
    uint32_t got = 0;
    if (src) {
        if (int e = PsSourceRead(src, PsStringBytes(s), s.length, &got)) return e;
    }
    if (int e = PsChargeBytes(ps, got)) return e;
    Answer(ps, got, got == s.length);
    return PS_OK;
}

int OpReadhexstring(PsState *ps)
{
    PsSource *src;
    if (int e = FileAndString(ps, &src)) return e;
    const PsObject &s = PsTop(ps, 0);
    uint32_t got = 0;
    uint64_t used = 0;
    if (src) {
        if (int e = PsSourceReadHex(src, PsStringBytes(s), s.length, &got, &used)) return e;
    }
    if (int e = PsChargeBytes(ps, used)) return e;
    Answer(ps, got, got == s.length);
    return PS_OK;
}

// A line longer than the string is a rangecheck, as it is everywhere:
// the bytes read are gone, the operands stay.
int OpReadline(PsState *ps)
{
    PsSource *src;
    if (int e = FileAndString(ps, &src)) return e;
    const PsObject &s = PsTop(ps, 0);
    uint32_t got = 0;
    int ended = 0;
    if (src) {
        if (int e = PsSourceReadLine(src, PsStringBytes(s), s.length, &got, &ended)) return e;
    }
    if (int e = PsChargeBytes(ps, got)) return e;
    if (!ended && got == s.length && src && src->status == 0) return PS_E_RANGECHECK;
    Answer(ps, got, ended != 0);
    return PS_OK;
}

// The bytes in the window: read without waiting; -1 when nothing is.
int OpBytesavailable(PsState *ps)
{
    PS_NEED(1);
    PsSource *src;
    if (int e = FileOperand(ps, 0, &src)) return e;
    int32_t n = -1;
    if (src && src->cur < src->end) {
        uint64_t k = uint64_t(src->end - src->cur);
        n = k > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(k);
    }
    PsTop(ps, 0) = PsMakeInt(n);
    return PS_OK;
}

// An input file's flushfile reads it to its end.
int OpFlushfile(PsState *ps)
{
    PS_NEED(1);
    PsSource *src;
    if (int e = FileOperand(ps, 0, &src)) return e;
    if (src) {
        for (;;) {
            uint32_t got = 0;
            if (int e = PsSourceRead(src, nullptr, 1u << 20, &got)) return e;
            if (int e = PsChargeBytes(ps, got)) return e;
            if (got < (1u << 20)) break;
        }
    }
    PsPop(ps, 1);
    return PS_OK;
}

// closefile: the file reads as ended from now on. Its source belongs to
// whoever made it (the run, a string being executed) and stays theirs.
int OpClosefile(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_FILE) return PS_E_TYPECHECK;
    if (PsSource *src = PsFileOf(PsTop(ps, 0))->source) {
        src->cur = src->end;
        src->refill = nullptr;
        if (src->status == 0) src->status = 1;
    }
    PsPop(ps, 1);
    return PS_OK;
}

int OpResetfile(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_FILE) return PS_E_TYPECHECK;
    PsFilterRewind(PsTop(ps, 0));
    PsPop(ps, 1);
    return PS_OK;
}

// file status -> bool: whether it is still open (not closed, nor read to
// its end). A file name
// has no status: no file but the current one exists.
int OpStatus(PsState *ps)
{
    PS_NEED(1);
    const PsObject &f = PsTop(ps, 0);
    if (f.type == PT_STRING) return PS_E_INVALIDACCESS;
    if (f.type != PT_FILE) return PS_E_TYPECHECK;
    PsSource *src = PsFileOf(f)->source;
    PsTop(ps, 0) = PsMakeBool(src && src->status == 0);
    return PS_OK;
}

// name access file: refused, whatever the name.
int OpFile(PsState *ps)
{
    PS_NEED(2);
    if (PsTop(ps, 0).type != PT_STRING || PsTop(ps, 1).type != PT_STRING) return PS_E_TYPECHECK;
    return PS_E_INVALIDACCESS;
}

int OpEcho(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_BOOLEAN) return PS_E_TYPECHECK;
    PsPop(ps, 1);
    return PS_OK;
}

} // namespace

const PsOperator psFileOperators[] = {
    {"read", OpRead},
    {"readstring", OpReadstring},
    {"readhexstring", OpReadhexstring},
    {"readline", OpReadline},
    {"bytesavailable", OpBytesavailable},
    {"flushfile", OpFlushfile},
    {"closefile", OpClosefile},
    {"resetfile", OpResetfile},
    {"status", OpStatus},
    {"file", OpFile},
    {"echo", OpEcho},
    {nullptr, nullptr},
};
