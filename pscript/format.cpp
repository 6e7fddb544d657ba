// format.cpp - objects as text: the == form (what the operand stack looks
// like, for diagnostics and tests) and the text cvs makes.
#include <stdio.h>
#include <string.h>

#include "state.h"

namespace {

int Append(char *out, uint32_t capacity, uint32_t *used, const char *text, uint32_t length)
{
    if (length >= capacity - *used) return PS_E_RANGECHECK;
    memcpy(out + *used, text, length);
    *used += length;
    out[*used] = 0;
    return PS_OK;
}

int AppendText(char *out, uint32_t capacity, uint32_t *used, const char *text)
{
    return Append(out, capacity, used, text, uint32_t(strlen(text)));
}

int AppendString(const PsObject &o, char *out, uint32_t capacity, uint32_t *used)
{
    if (int e = AppendText(out, capacity, used, "(")) return e;
    const uint8_t *b = PsStringBytes(o);
    for (uint32_t i = 0; i < o.length; ++i) {
        char esc[8];
        uint8_t c = b[i];
        switch (c) {
        case '(':
        case ')':
        case '\\':
            esc[0] = '\\';
            esc[1] = char(c);
            esc[2] = 0;
            break;
        case '\n': strcpy(esc, "\\n"); break;
        case '\r': strcpy(esc, "\\r"); break;
        case '\t': strcpy(esc, "\\t"); break;
        case '\b': strcpy(esc, "\\b"); break;
        case '\f': strcpy(esc, "\\f"); break;
        default:
            if (c < 32 || c >= 127) {
                snprintf(esc, sizeof esc, "\\%03o", c);
            } else {
                esc[0] = char(c);
                esc[1] = 0;
            }
        }
        if (int e = AppendText(out, capacity, used, esc)) return e;
    }
    return AppendText(out, capacity, used, ")");
}

// The decimal text of v; out: at least 12 bytes.
uint32_t FormatInteger(int32_t v, char *out)
{
    char rev[12];
    uint32_t n = 0, k = 0;
    uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    do {
        rev[k++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) out[n++] = '-';
    while (k) out[n++] = rev[--k];
    out[n] = 0;
    return n;
}

} // namespace

uint32_t PsFormatReal(float v, char *out)
{
    char t[32];
    snprintf(t, sizeof t, "%.6g", double(v));
    // Whatever the C locale, the decimal point is a period; a real always
    // shows one, as 1.0 and 1.0e+20 do.
    bool point = false, exponent = false;
    for (char *p = t; *p; ++p) {
        if (*p == ',') *p = '.';
        if (*p == '.') point = true;
        if (*p == 'e') exponent = true;
        if (*p == 'n' || *p == 'i') point = true; // nan, inf: as they are
    }
    uint32_t n = 0;
    for (const char *p = t; *p; ++p) {
        if (*p == 'e' && !point) {
            out[n++] = '.';
            out[n++] = '0';
            point = true;
        }
        out[n++] = *p;
    }
    if (!point && !exponent) {
        out[n++] = '.';
        out[n++] = '0';
    }
    out[n] = 0;
    return n;
}

int PsFormatObject(const PsObject &o, char *out, uint32_t capacity, uint32_t *used, int depth)
{
    char t[64];
    switch (o.type) {
    case PT_NULL: return AppendText(out, capacity, used, "null");
    case PT_INTEGER: return Append(out, capacity, used, t, FormatInteger(o.u.integer, t));
    case PT_REAL: PsFormatReal(o.u.real, t); return AppendText(out, capacity, used, t);
    case PT_BOOLEAN: return AppendText(out, capacity, used, o.u.boolean ? "true" : "false");
    case PT_MARK: return AppendText(out, capacity, used, "-mark-");
    case PT_SAVE: return AppendText(out, capacity, used, "-save-");
    case PT_FILE: return AppendText(out, capacity, used, "-file-");
    case PT_GSTATE: return AppendText(out, capacity, used, "-gstate-");
    case PT_DICT: return AppendText(out, capacity, used, "-dict-");
    case PT_OPERATOR:
        if (int e = AppendText(out, capacity, used, "--")) return e;
        if (int e = AppendText(out, capacity, used, o.u.op->name)) return e;
        return AppendText(out, capacity, used, "--");
    case PT_NAME:
        if (!PsIsExec(o)) {
            if (int e = AppendText(out, capacity, used, "/")) return e;
        }
        return Append(out, capacity, used, o.u.name->text, o.u.name->length);
    case PT_STRING:
        if (!PsCanRead(o)) return AppendText(out, capacity, used, "-string-");
        return AppendString(o, out, capacity, used);
    case PT_ARRAY:
    case PT_PACKED: {
        if (!PsCanRead(o) || depth > 10) {
            return AppendText(out, capacity, used, o.type == PT_ARRAY ? "-array-" : "-packedarray-");
        }
        bool proc = PsIsExec(o);
        if (int e = AppendText(out, capacity, used, proc ? "{" : "[")) return e;
        const PsObject *el = PsArrayElems(o);
        for (uint32_t i = 0; i < o.length; ++i) {
            if (i) {
                if (int e = AppendText(out, capacity, used, " ")) return e;
            }
            if (int e = PsFormatObject(el[i], out, capacity, used, depth + 1)) return e;
        }
        return AppendText(out, capacity, used, proc ? "}" : "]");
    }
    }
    return AppendText(out, capacity, used, "-unknown-");
}

int PsTextOf(const PsObject &o, char *out, uint32_t capacity, uint32_t *length)
{
    char t[64];
    const char *text = t;
    uint32_t n = 0;
    switch (o.type) {
    case PT_INTEGER: n = FormatInteger(o.u.integer, t); break;
    case PT_REAL: n = PsFormatReal(o.u.real, t); break;
    case PT_BOOLEAN:
        text = o.u.boolean ? "true" : "false";
        n = uint32_t(strlen(text));
        break;
    case PT_STRING:
        if (!PsCanRead(o)) return PS_E_INVALIDACCESS;
        text = reinterpret_cast<const char *>(PsStringBytes(o));
        n = o.length;
        break;
    case PT_NAME:
        text = o.u.name->text;
        n = o.u.name->length;
        break;
    case PT_OPERATOR:
        text = o.u.op->name;
        n = uint32_t(strlen(text));
        break;
    default:
        text = "--nostringval--";
        n = uint32_t(strlen(text));
        break;
    }
    if (n > capacity) return PS_E_RANGECHECK;
    if (n) memmove(out, text, n);
    *length = n;
    return PS_OK;
}
