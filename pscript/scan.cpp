// scan.cpp - the scanner.
//
// Tokens: numbers (integers, which turn real when they leave 32 bits,
// reals with or without exponents, radix numbers base#digits), names
// (literal /x, immediate //x looked up as they are read, executable x),
// strings ( ) with their escapes and balanced parentheses, hexadecimal
// strings < >, ASCII base-85 strings <~ ~>, procedures { }, and the
// self-delimiting names [ ] << >>. Comments are skipped; the DSC comments
// that count the data behind them go to the hook.
//
// Procedures nest without C recursion: their elements wait on the
// scanner's stack (ps->ss, a root of the collector), and a table of where
// each open procedure begins bounds the nesting.
#include "scan.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum : uint8_t { CH_REGULAR = 0, CH_SPACE = 1, CH_DELIM = 2 };

inline uint8_t Class(int c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\f':
    case 0: return CH_SPACE;
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%': return CH_DELIM;
    default: return CH_REGULAR;
    }
}

inline int HexValue(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The scanner's end or error: the budget spent while scanning, an error of
// the source, or the end of it.
inline int EndCode(const PsState *ps, const PsSource *s, int atEnd)
{
    if (ps->budgetGone) return PS_E_BUDGET;
    return s->status < 0 ? s->status : atEnd;
}

// The next byte of the source, as PsSourceGet gives it. Where a window
// ends, the bytes scanned so far are charged, so that white space without
// end (from a filter, say) stops at the budget within the token: -1 then,
// and EndCode says why.
int GetSlow(PsState *ps, PsSource *src)
{
    uint64_t at = PsSourcePosition(src);
    if (at - ps->scanFrom >= PS_SCANNED_BYTES_PER_OPERATION) {
        uint64_t units = (at - ps->scanFrom) / PS_SCANNED_BYTES_PER_OPERATION;
        ps->scanFrom += units * PS_SCANNED_BYTES_PER_OPERATION;
        if (PsCharge(ps, units)) return -1;
    }
    return PsSourceRefillGet(src);
}
inline int Get(PsState *ps, PsSource *src)
{
    if (src->cur < src->end) return *src->cur++;
    return GetSlow(ps, src);
}

// Room for n bytes of token text.
int Reserve(PsState *ps, uint32_t n)
{
    if (n <= ps->scratchCapacity) return PS_OK;
    uint32_t capacity = ps->scratchCapacity ? ps->scratchCapacity : 256;
    while (capacity < n) capacity *= 2;
    if (capacity > PS_MAX_TOKEN) capacity = PS_MAX_TOKEN; // PutByte asks no more
    uint8_t *b = static_cast<uint8_t *>(PsMemAlloc(ps, capacity));
    if (!b) return PS_E_VMERROR;
    if (ps->scratchCapacity) memcpy(b, ps->scratch, ps->scratchCapacity);
    PsMemFree(ps, ps->scratch);
    ps->scratch = b;
    ps->scratchCapacity = capacity;
    return PS_OK;
}

inline int PutByte(PsState *ps, uint32_t *n, int c)
{
    if (*n >= PS_MAX_TOKEN) return PS_E_LIMITCHECK;
    if (*n >= ps->scratchCapacity) {
        if (int e = Reserve(ps, *n + 1)) return e;
    }
    ps->scratch[(*n)++] = uint8_t(c);
    return PS_OK;
}

// After a token ended by white space: consume it, CR LF as one.
void ConsumeSpace(PsState *ps, PsSource *src, int c)
{
    if (c == '\r') {
        int d = Get(ps, src);
        if (d >= 0 && d != '\n') PsSourceUnget(src);
    }
}

// ( ... ): the bytes of a string, its escapes resolved.
int ScanString(PsState *ps, PsSource *src, uint32_t *length)
{
    uint32_t n = 0;
    uint32_t depth = 1;
    for (;;) {
        int c = Get(ps, src);
        if (c < 0) return EndCode(ps, src, PS_E_SYNTAXERROR);
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (--depth == 0) break;
        } else if (c == '\r') {
            // An end of line in a string is a newline, whatever its form.
            int d = Get(ps, src);
            if (d >= 0 && d != '\n') PsSourceUnget(src);
            c = '\n';
        } else if (c == '\\') {
            c = Get(ps, src);
            if (c < 0) return EndCode(ps, src, PS_E_SYNTAXERROR);
            switch (c) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case '\r': { // a line continued: no byte
                int d = Get(ps, src);
                if (d >= 0 && d != '\n') PsSourceUnget(src);
                continue;
            }
            case '\n': continue;
            default:
                if (c >= '0' && c <= '7') {
                    int v = c - '0';
                    for (int k = 0; k < 2; ++k) {
                        int d = Get(ps, src);
                        if (d < 0) break;
                        if (d < '0' || d > '7') {
                            PsSourceUnget(src);
                            break;
                        }
                        v = v * 8 + (d - '0');
                    }
                    c = v & 0xFF;
                }
                // Any other character stands for itself.
                break;
            }
        }
        if (int e = PutByte(ps, &n, c)) return e;
    }
    *length = n;
    return PS_OK;
}

// < ... >: pairs of hexadecimal digits, white space between; an odd last
// digit counts as followed by 0.
int ScanHexString(PsState *ps, PsSource *src, uint32_t *length)
{
    uint32_t n = 0;
    int high = -1;
    for (;;) {
        int c = Get(ps, src);
        if (c < 0) return EndCode(ps, src, PS_E_SYNTAXERROR);
        if (c == '>') break;
        if (Class(c) == CH_SPACE) continue;
        int v = HexValue(c);
        if (v < 0) return PS_E_SYNTAXERROR;
        if (high < 0) {
            high = v;
        } else {
            if (int e = PutByte(ps, &n, high * 16 + v)) return e;
            high = -1;
        }
    }
    if (high >= 0) {
        if (int e = PutByte(ps, &n, high * 16)) return e;
    }
    *length = n;
    return PS_OK;
}

// <~ ... ~>: groups of five characters ! to u for four bytes, z for four
// zeros, a last group of two to four characters for one to three bytes.
int ScanAscii85(PsState *ps, PsSource *src, uint32_t *length)
{
    uint32_t n = 0;
    uint32_t group[5];
    int count = 0;
    for (;;) {
        int c = Get(ps, src);
        if (c < 0) return EndCode(ps, src, PS_E_SYNTAXERROR);
        if (Class(c) == CH_SPACE) continue;
        if (c == '~') {
            int d;
            do d = Get(ps, src);
            while (d >= 0 && Class(d) == CH_SPACE);
            if (d != '>') return EndCode(ps, src, PS_E_SYNTAXERROR);
            break;
        }
        if (c == 'z' && count == 0) {
            for (int k = 0; k < 4; ++k) {
                if (int e = PutByte(ps, &n, 0)) return e;
            }
            continue;
        }
        if (c < '!' || c > 'u') return PS_E_SYNTAXERROR;
        group[count++] = uint32_t(c - '!');
        if (count == 5) {
            uint64_t v = 0;
            for (int k = 0; k < 5; ++k) v = v * 85 + group[k];
            if (v > 0xFFFFFFFFu) return PS_E_SYNTAXERROR;
            for (int k = 3; k >= 0; --k) {
                if (int e = PutByte(ps, &n, int((v >> (8 * k)) & 0xFF))) return e;
            }
            count = 0;
        }
    }
    if (count == 1) return PS_E_SYNTAXERROR;
    if (count > 1) {
        uint64_t v = 0;
        for (int k = 0; k < 5; ++k) v = v * 85 + (k < count ? group[k] : 84);
        if (v > 0xFFFFFFFFu) return PS_E_SYNTAXERROR;
        for (int k = 0; k < count - 1; ++k) {
            if (int e = PutByte(ps, &n, int((v >> (8 * (3 - k))) & 0xFF))) return e;
        }
    }
    *length = n;
    return PS_OK;
}

// The first word of a DSC comment's rest, and where the next begins.
const uint8_t *Word(const uint8_t *p, const uint8_t *end, uint32_t *length)
{
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const uint8_t *q = p;
    while (q < end && *q != ' ' && *q != '\t') ++q;
    *length = uint32_t(q - p);
    return p;
}

bool WordIs(const uint8_t *w, uint32_t n, const char *text) { return n == strlen(text) && memcmp(w, text, n) == 0; }

// The first %%BoundingBox: llx lly urx ury, kept for the page device;
// "(atend)" and a box that is not four numbers are left.
void NotePageBox(PsState *ps, const uint8_t *line, uint32_t length)
{
    static const char box[] = "%%BoundingBox:";
    if (ps->havePageBox || length < sizeof box - 1 || memcmp(line, box, sizeof box - 1) != 0) return;
    char text[72];
    uint32_t n = length - uint32_t(sizeof box - 1);
    if (n >= sizeof text) n = sizeof text - 1;
    memcpy(text, line + sizeof box - 1, n);
    text[n] = 0;
    double v[4];
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        char *end = nullptr;
        v[i] = strtod(p, &end);
        if (end == p || !(v[i] > -1e6 && v[i] < 1e6)) return;
        p = end;
    }
    memcpy(ps->pageBox, v, sizeof v);
    ps->havePageBox = 1;
}

// %%BeginData: count [type [Bytes|Lines]] or %%BeginBinary: count, already
// read (without its line end) into line; the source stands behind the line
// end.
int ReportDsc(PsState *ps, PsSource *src, const uint8_t *line, uint32_t length)
{
    static const char data[] = "%%BeginData:";
    static const char binary[] = "%%BeginBinary:";
    PsDscNote note{};
    const uint8_t *p;
    NotePageBox(ps, line, length);
    if (length >= sizeof data - 1 && memcmp(line, data, sizeof data - 1) == 0) {
        note.kind = PS_DSC_BEGIN_DATA;
        p = line + sizeof data - 1;
    } else if (length >= sizeof binary - 1 && memcmp(line, binary, sizeof binary - 1) == 0) {
        note.kind = PS_DSC_BEGIN_BINARY;
        note.type = PS_DSC_BINARY;
        p = line + sizeof binary - 1;
    } else {
        return PS_OK;
    }
    const uint8_t *end = line + length;
    uint32_t n;
    const uint8_t *w = Word(p, end, &n);
    if (n == 0 || n > 10) return PS_OK; // not a count: a comment like any other
    uint64_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (w[i] < '0' || w[i] > '9') return PS_OK;
        count = count * 10 + uint32_t(w[i] - '0');
    }
    if (count > UINT32_MAX) return PS_OK;
    note.count = uint32_t(count);
    if (note.kind == PS_DSC_BEGIN_DATA) {
        w = Word(w + n, end, &n);
        if (WordIs(w, n, "Hex"))
            note.type = PS_DSC_HEX;
        else if (WordIs(w, n, "Binary"))
            note.type = PS_DSC_BINARY;
        w = Word(w + n, end, &n);
        if (WordIs(w, n, "Lines")) note.lines = 1;
    }
    note.offset = PsSourcePosition(src);
    int r = ps->dscHook ? ps->dscHook(ps->dscUser, &note) : PS_DSC_CONTINUE;
    if (r < 0) return r;
    if (r != PS_DSC_SKIP) {
        // The program reads the data itself: the image operators step over
        // what their data leaves of a section counted in bytes, whose end
        // is known here. A section counted in lines is not stepped over:
        // its end is the count'th line end from here, which could be found
        // only by counting the line ends in every byte the program's reads
        // take from the file in between (bulk reads, hex and filters that
        // know nothing of the section), and such a section is text (Hex or
        // ASCII data: binary data has no lines to count), which the scanner
        // reads safely; what an image leaves of it is scanned as program
        // text, as by an interpreter that ignores DSC comments. The hook
        // sees the count in either form, and a skip honours lines.
        if (!note.lines) {
            ps->dataSource = src;
            ps->dataEnd = note.offset + note.count;
        }
        return PS_OK;
    }
    // Skip the counted data; charged like bytes copied.
    if (int e = PsChargeBytes(ps, note.count)) return e;
    for (uint32_t left = note.count; left > 0;) {
        int c = Get(ps, src);
        if (c < 0) return EndCode(ps, src, PS_OK);
        if (!note.lines) {
            --left;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r') {
                int d = Get(ps, src);
                if (d >= 0 && d != '\n') PsSourceUnget(src);
            }
            --left;
        }
    }
    return PS_OK;
}

// A comment, the % read: up to the end of its line, which it consumes.
int SkipComment(PsState *ps, PsSource *src, bool dsc)
{
    uint8_t line[64];
    uint32_t n = 0;
    line[n++] = '%';
    for (;;) {
        int c = Get(ps, src);
        if (c < 0) return EndCode(ps, src, PS_OK);
        if (c == '\n' || c == '\r' || c == '\f') {
            if (c == '\r') ConsumeSpace(ps, src, c);
            break;
        }
        if (n < sizeof line) line[n++] = uint8_t(c);
    }
    if (dsc && n >= 2 && line[1] == '%') return ReportDsc(ps, src, line, n);
    return PS_OK;
}

int MakeName(PsState *ps, const uint8_t *text, uint32_t length, bool exec, PsObject *out)
{
    PsName *n = nullptr;
    if (int e = PsIntern(ps, reinterpret_cast<const char *>(text), length, &n)) return e;
    *out = PsMakeName(n, exec);
    return PS_OK;
}

enum { TOKEN_OBJECT = 1, TOKEN_OPEN = 2, TOKEN_CLOSE = 3, TOKEN_END = 0 };

// One token, with procedures left to the caller: TOKEN_OBJECT with *out,
// TOKEN_OPEN for {, TOKEN_CLOSE for }, TOKEN_END, or an error.
int ScanOne(PsState *ps, PsSource *src, bool dsc, PsObject *out)
{
    int c;
    for (;;) {
        c = Get(ps, src);
        if (c < 0) return EndCode(ps, src, TOKEN_END);
        if (Class(c) == CH_SPACE) continue;
        if (c != '%') break;
        if (int e = SkipComment(ps, src, dsc)) return e;
    }
    uint32_t n = 0;
    switch (c) {
    case '{': return TOKEN_OPEN;
    case '}': return TOKEN_CLOSE;
    case ')': return PS_E_SYNTAXERROR;
    case '(':
        if (int e = ScanString(ps, src, &n)) return e;
        if (int e = PsNewStringFrom(ps, ps->scratch, n, out)) return e;
        return TOKEN_OBJECT;
    case '[':
    case ']': {
        uint8_t t = uint8_t(c);
        if (int e = MakeName(ps, &t, 1, true, out)) return e;
        return TOKEN_OBJECT;
    }
    case '<': {
        int d = Get(ps, src);
        if (d == '<') {
            if (int e = MakeName(ps, reinterpret_cast<const uint8_t *>("<<"), 2, true, out)) return e;
            return TOKEN_OBJECT;
        }
        int e;
        if (d == '~') {
            e = ScanAscii85(ps, src, &n);
        } else {
            if (d >= 0) PsSourceUnget(src);
            e = ScanHexString(ps, src, &n);
        }
        if (e) return e;
        if (int e2 = PsNewStringFrom(ps, ps->scratch, n, out)) return e2;
        return TOKEN_OBJECT;
    }
    case '>': {
        int d = Get(ps, src);
        if (d != '>') return EndCode(ps, src, PS_E_SYNTAXERROR);
        if (int e = MakeName(ps, reinterpret_cast<const uint8_t *>(">>"), 2, true, out)) return e;
        return TOKEN_OBJECT;
    }
    default: break;
    }
    // A name or a number: regular characters up to white space or a
    // delimiter.
    int slashes = 0;
    if (c == '/') {
        slashes = 1;
        c = Get(ps, src);
        if (c == '/') {
            slashes = 2;
            c = Get(ps, src);
        }
    }
    for (;;) {
        if (c < 0) {
            if (src->status < 0) return src->status;
            break;
        }
        uint8_t k = Class(c);
        if (k == CH_SPACE) {
            ConsumeSpace(ps, src, c);
            break;
        }
        if (k == CH_DELIM) {
            PsSourceUnget(src);
            break;
        }
        if (int e = PutByte(ps, &n, c)) return e;
        c = Get(ps, src);
    }
    if (slashes == 0) {
        int r = PsParseNumber(ps->scratch, n, out);
        if (r < 0) return r;
        if (r == 1) return TOKEN_OBJECT;
    }
    if (int e = MakeName(ps, ps->scratch, n, slashes == 0, out)) return e;
    if (slashes == 2) {
        PsObject value;
        if (!PsLookup(ps, out->u.name, &value, nullptr)) return PS_E_UNDEFINED;
        *out = value;
    }
    return TOKEN_OBJECT;
}

// Room for one more element on the scanner's stack: the one check of its
// size. Made before the token is read, since the token is not rooted
// until it is on the stack, and growing the stack may collect.
int ScanRoom(PsState *ps)
{
    if (ps->ssCount < ps->ssCapacity) return PS_OK;
    if (ps->ssCapacity >= PS_MAX_PROC_ELEMENTS) return PS_E_LIMITCHECK;
    uint32_t capacity = ps->ssCapacity ? ps->ssCapacity * 2 : 256;
    if (capacity > PS_MAX_PROC_ELEMENTS) capacity = PS_MAX_PROC_ELEMENTS;
    PsObject *s = static_cast<PsObject *>(PsMemAlloc(ps, capacity * uint32_t(sizeof(PsObject))));
    if (!s) return PS_E_VMERROR;
    if (ps->ssCount) memcpy(s, ps->ss, ps->ssCount * sizeof(PsObject));
    PsMemFree(ps, ps->ss);
    ps->ss = s;
    ps->ssCapacity = capacity;
    return PS_OK;
}

// The { read: the procedure, nested ones within it.
int ScanProcedure(PsState *ps, PsSource *src, bool dsc, PsObject *out)
{
    uint32_t starts[PS_MAX_PROC_NESTING];
    uint32_t depth = 0;
    uint32_t floor = ps->ssCount;
    starts[depth++] = ps->ssCount;
    for (;;) {
        PsObject o;
        int r = ScanRoom(ps);
        if (r == PS_OK) r = ScanOne(ps, src, dsc, &o);
        if (r == TOKEN_OPEN) {
            if (depth >= PS_MAX_PROC_NESTING)
                r = PS_E_LIMITCHECK;
            else
                starts[depth++] = ps->ssCount;
        } else if (r == TOKEN_CLOSE) {
            uint32_t base = starts[--depth];
            uint32_t count = ps->ssCount - base;
            PsObject proc;
            r = PsNewArray(ps, count, &proc);
            if (r == PS_OK) {
                if (count) memcpy(PsArrayElems(proc), ps->ss + base, count * sizeof(PsObject));
                ps->ssCount = base;
                proc.flags = PF_EXEC;
                if (ps->packing) {
                    proc.type = PT_PACKED;
                    PsSetAccess(proc, PA_READONLY);
                }
                if (depth == 0) {
                    *out = proc;
                    return PS_OK;
                }
                ps->ss[ps->ssCount++] = proc; // room was made before the } was read
            }
        } else if (r == TOKEN_OBJECT) {
            ps->ss[ps->ssCount++] = o;
        } else if (r == TOKEN_END) {
            r = PS_E_SYNTAXERROR;
        }
        if (r < 0) {
            ps->ssCount = floor;
            return r;
        }
    }
}

} // namespace

int PsScanToken(PsState *ps, PsSource *src, bool dsc, PsObject *out)
{
    ps->scanFrom = PsSourcePosition(src);
    ps->scanning++;
    int r = ScanOne(ps, src, dsc, out);
    if (r == TOKEN_OPEN) {
        int e = ScanProcedure(ps, src, dsc, out);
        r = e ? e : TOKEN_OBJECT;
    }
    ps->scanning--;
    // Bytes read are examined one by one: white space and comments cost
    // what they take to skip.
    PsChargeLater(ps, (PsSourcePosition(src) - ps->scanFrom) / PS_SCANNED_BYTES_PER_OPERATION);
    if (r == TOKEN_CLOSE) return PS_E_SYNTAXERROR;
    if (r == TOKEN_OBJECT) return 1;
    return r; // 0 at the end, or an error
}

int PsParseNumber(const uint8_t *t, uint32_t n, PsObject *out)
{
    if (n == 0) return 0;
    // base#digits: an unsigned 32-bit pattern.
    for (uint32_t h = 1; h < n && h <= 2; ++h) {
        if (t[h] != '#') continue;
        uint32_t base = 0;
        for (uint32_t i = 0; i < h; ++i) {
            if (t[i] < '0' || t[i] > '9') return 0;
            base = base * 10 + uint32_t(t[i] - '0');
        }
        if (base < 2 || base > 36 || h + 1 >= n) return 0;
        uint64_t v = 0;
        for (uint32_t i = h + 1; i < n; ++i) {
            int c = t[i];
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = uint32_t(c - '0');
            else if (c >= 'a' && c <= 'z')
                d = uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'Z')
                d = uint32_t(c - 'A' + 10);
            else
                return 0;
            if (d >= base) return 0;
            v = v * base + d;
            if (v > 0xFFFFFFFFu) return PS_E_LIMITCHECK;
        }
        *out = PsMakeInt(int32_t(uint32_t(v)));
        return 1;
    }
    uint32_t i = 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
    double mantissa = 0;
    int exponent = 0;
    uint32_t digits = 0, significant = 0;
    int64_t integer = 0;
    bool integral = true, fits = true;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
        int d = t[i] - '0';
        if (significant < 19) {
            mantissa = mantissa * 10 + d;
            if (mantissa != 0) significant++;
        } else {
            exponent++;
        }
        if (fits) {
            integer = integer * 10 + d;
            if (integer > 2147483648LL) fits = false;
        }
    }
    if (i < n && t[i] == '.') {
        integral = false;
        for (++i; i < n && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
            if (significant < 19) {
                mantissa = mantissa * 10 + (t[i] - '0');
                if (mantissa != 0) significant++;
                exponent--;
            }
        }
    }
    if (digits == 0) return 0;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        integral = false;
        ++i;
        bool expNegative = false;
        if (i < n && (t[i] == '+' || t[i] == '-')) expNegative = t[i++] == '-';
        if (i >= n) return 0;
        int e = 0;
        for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) {
            if (e < 100000) e = e * 10 + (t[i] - '0');
        }
        if (i < n) return 0;
        exponent += expNegative ? -e : e;
    }
    if (i < n) return 0;
    if (integral && fits) {
        int64_t v = negative ? -integer : integer;
        if (v >= -2147483648LL && v <= 2147483647LL) {
            *out = PsMakeInt(int32_t(v));
            return 1;
        }
    }
    double v = mantissa;
    if (v != 0) {
        if (exponent > 400) return PS_E_LIMITCHECK;
        if (exponent < -400)
            v = 0;
        else
            v *= pow(10.0, exponent);
    }
    if (v > 3.4028234663852886e38) return PS_E_LIMITCHECK;
    if (v < 1.1754943508222875e-38) v = 0; // below the smallest real: zero
    *out = PsMakeReal(float(negative ? -v : v));
    return 1;
}
