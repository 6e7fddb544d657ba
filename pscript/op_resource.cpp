// op_resource.cpp - named resources: defineresource, findresource,
// undefineresource and resourcestatus over a dictionary of categories
// (systemdict's .resources, one dictionary of instances for each category
// a program uses); the standard encodings (StandardEncoding and
// ISOLatin1Encoding, also as /Encoding resources); and the procedure set
// that CMaps run (/CIDInit /ProcSet), whose operators check and drop a
// CMap's ranges, as nothing here shows text. No resource is ever looked for
// outside the program: a font that no program defined is findfont's, any
// other is undefined. The program may reach the dictionaries (they are not
// read-only), so each is checked to be one as it is taken.
#include <string.h>

#include "state.h"

namespace {

bool NameIs(const PsObject &o, const char *text)
{
    return o.type == PT_NAME && o.u.name->length == strlen(text) && memcmp(o.u.name->text, text, o.u.name->length) == 0;
}

// A new dictionary, put in dict under key; a root while the put may
// collect.
int PutNew(PsState *ps, const PsObject &dict, const PsObject &key, PsObject *out)
{
    if (PsTempsFull(ps)) return PS_E_LIMITCHECK;
    if (int e = PsNewDict(ps, 8, out)) return e;
    ps->temps[ps->tempCount++] = *out;
    int r = PsDictPut(ps, PsDictOf(dict), key, *out);
    PsPopTemp(ps);
    return r;
}

// The dictionary of a category, made when create is set: 1 with it, 0
// when there is none, or a negative code.
int Category(PsState *ps, const PsObject &category, bool create, PsObject *out)
{
    if (category.type != PT_NAME) return PS_E_TYPECHECK;
    PsObject key, all;
    if (int e = PsNameObject(ps, ".resources", false, &key)) return e;
    int found = PsDictGet(ps, PsDictOf(ps->systemdict), key, &all);
    if (found < 0) return found;
    if (!found) {
        if (!create) return 0;
        if (int e = PutNew(ps, ps->systemdict, key, &all)) return e;
    }
    if (all.type != PT_DICT) return PS_E_TYPECHECK;
    found = PsDictGet(ps, PsDictOf(all), category, out);
    if (found > 0 && out->type != PT_DICT) return PS_E_TYPECHECK;
    if (found != 0 || !create) return found;
    if (int e = PutNew(ps, all, category, out)) return e;
    return 1;
}

// ---- the standard encodings ----------------------------------------------

// Runs of glyph names from a code on, separated by spaces; every other code
// is .notdef.
struct EncodingRun {
    int first;
    const char *names;
};

const EncodingRun kStandardEncoding[] = {
    {32, "space exclam quotedbl numbersign dollar percent ampersand quoteright parenleft parenright "
         "asterisk plus comma hyphen period slash zero one two three four five six seven eight nine "
         "colon semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U "
         "V W X Y Z bracketleft backslash bracketright asciicircum underscore quoteleft a b c d e f "
         "g h i j k l m n o p q r s t u v w x y z braceleft bar braceright asciitilde "},
    {161, "exclamdown cent sterling fraction yen florin section currency quotesingle quotedblleft "
          "guillemotleft guilsinglleft guilsinglright fi fl "},
    {177, "endash dagger daggerdbl periodcentered "},
    {182, "paragraph bullet quotesinglbase quotedblbase quotedblright guillemotright ellipsis "
          "perthousand "},
    {191, "questiondown "},
    {193, "grave acute circumflex tilde macron breve dotaccent dieresis "},
    {202, "ring cedilla "},
    {205, "hungarumlaut ogonek caron emdash "},
    {225, "AE "},
    {227, "ordfeminine "},
    {232, "Lslash Oslash OE ordmasculine "},
    {241, "ae "},
    {245, "dotlessi "},
    {248, "lslash oslash oe germandbls "},
};

const EncodingRun kISOLatin1Encoding[] = {
    {32, "space exclam quotedbl numbersign dollar percent ampersand quoteright parenleft parenright "
         "asterisk plus comma minus period slash zero one two three four five six seven eight nine "
         "colon semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U "
         "V W X Y Z bracketleft backslash bracketright asciicircum underscore quoteleft a b c d e f "
         "g h i j k l m n o p q r s t u v w x y z braceleft bar braceright asciitilde "},
    {144, "dotlessi grave acute circumflex tilde macron breve dotaccent dieresis "},
    {154, "ring cedilla "},
    {157, "hungarumlaut ogonek caron space exclamdown cent sterling currency yen brokenbar section "
          "dieresis copyright ordfeminine guillemotleft logicalnot hyphen registered macron degree "
          "plusminus twosuperior threesuperior acute mu paragraph periodcentered cedilla onesuperior "
          "ordmasculine guillemotright onequarter onehalf threequarters questiondown Agrave Aacute "
          "Acircumflex Atilde Adieresis Aring AE Ccedilla Egrave Eacute Ecircumflex Edieresis Igrave "
          "Iacute Icircumflex Idieresis Eth Ntilde Ograve Oacute Ocircumflex Otilde Odieresis "
          "multiply Oslash Ugrave Uacute Ucircumflex Udieresis Yacute Thorn germandbls agrave aacute "
          "acircumflex atilde adieresis aring ae ccedilla egrave eacute ecircumflex edieresis igrave "
          "iacute icircumflex idieresis eth ntilde ograve oacute ocircumflex otilde odieresis divide "
          "oslash ugrave uacute ucircumflex udieresis yacute thorn ydieresis "},
};

int Fill(PsState *ps, const EncodingRun *runs, size_t count, PsObject *slot);

// The encoding's array of 256 names, read-only.
int MakeEncoding(PsState *ps, const EncodingRun *runs, size_t count, PsObject *out)
{
    PsObject notdef;
    if (int e = PsNameObject(ps, ".notdef", false, &notdef)) return e; // names are not collected
    if (PsTempsFull(ps)) return PS_E_LIMITCHECK;
    if (int e = PsNewArray(ps, 256, out)) return e;
    PsObject *slot = PsArrayElems(*out);
    for (int i = 0; i < 256; ++i) slot[i] = notdef;
    // Names are interned as the array fills, which may collect.
    ps->temps[ps->tempCount++] = *out;
    int r = Fill(ps, runs, count, slot);
    PsPopTemp(ps);
    if (r) return r;
    PsSetAccess(*out, PA_READONLY);
    return PS_OK;
}

int Fill(PsState *ps, const EncodingRun *runs, size_t count, PsObject *slot)
{
    for (size_t r = 0; r < count; ++r) {
        int code = runs[r].first;
        for (const char *p = runs[r].names; *p && code < 256;) {
            const char *end = strchr(p, ' ');
            if (!end) end = p + strlen(p);
            PsName *name;
            if (int e = PsIntern(ps, p, uint32_t(end - p), &name)) return e;
            slot[code].type = PT_NAME;
            slot[code].flags = 0;
            slot[code].u.name = name;
            code++;
            p = *end ? end + 1 : end;
        }
    }
    return PS_OK;
}

// The encoding key names (StandardEncoding or ISOLatin1Encoding): 1 with
// it, 0 when it names neither. Made when first asked for, and then kept in
// systemdict in the place of the operator that made it.
int Encoding(PsState *ps, const PsObject &key, PsObject *out)
{
    const bool standard = NameIs(key, "StandardEncoding");
    if (!standard && !NameIs(key, "ISOLatin1Encoding")) return 0;
    int r = standard
                ? MakeEncoding(ps, kStandardEncoding, sizeof kStandardEncoding / sizeof kStandardEncoding[0], out)
                : MakeEncoding(ps, kISOLatin1Encoding, sizeof kISOLatin1Encoding / sizeof kISOLatin1Encoding[0], out);
    if (r) return r;
    if (PsTempsFull(ps)) return PS_E_LIMITCHECK;
    ps->temps[ps->tempCount++] = *out;
    r = PsDictPut(ps, PsDictOf(ps->systemdict), key, *out);
    PsPopTemp(ps);
    return r < 0 ? r : 1;
}

int OpEncoding(PsState *ps)
{
    if (int e = PsRoom(ps, 1)) return e;
    PsObject key, array;
    if (int e = PsNameObject(ps, ps->current.u.op->name, false, &key)) return e;
    int r = Encoding(ps, key, &array);
    if (r <= 0) return r < 0 ? r : PS_E_UNDEFINED;
    return PsPush(ps, array);
}

// ---- the CIDInit procedure set ------------------------------------------

// n begin...range: the count, replaced by a mark that the end operator
// clears to.
int OpBeginSection(PsState *ps)
{
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_INTEGER) return PS_E_TYPECHECK;
    if (PsTop(ps, 0).u.integer < 0 || PsTop(ps, 0).u.integer > 100) return PS_E_RANGECHECK;
    PsObject mark{};
    mark.type = PT_MARK;
    PsTop(ps, 0) = mark;
    return PS_OK;
}

int OpEndSection(PsState *ps)
{
    int n = PsCountToMark(ps);
    if (n < 0) return PS_E_UNMATCHEDMARK;
    PsPop(ps, uint32_t(n) + 1);
    return PS_OK;
}

int OpNothing(PsState *) { return PS_OK; }

int OpPopOne(PsState *ps)
{
    PS_NEED(1);
    PsPop(ps, 1);
    return PS_OK;
}

const PsOperator kCidInit[] = {
    {"begincmap", OpNothing},
    {"endcmap", OpNothing},
    {"usecmap", OpPopOne},
    {"usefont", OpPopOne},
    {"begincodespacerange", OpBeginSection},
    {"endcodespacerange", OpEndSection},
    {"begincidrange", OpBeginSection},
    {"endcidrange", OpEndSection},
    {"begincidchar", OpBeginSection},
    {"endcidchar", OpEndSection},
    {"beginbfrange", OpBeginSection},
    {"endbfrange", OpEndSection},
    {"beginbfchar", OpBeginSection},
    {"endbfchar", OpEndSection},
    {"beginnotdefrange", OpBeginSection},
    {"endnotdefrange", OpEndSection},
    {"beginnotdefchar", OpBeginSection},
    {"endnotdefchar", OpEndSection},
    {"beginusematrix", OpBeginSection},
    {"endusematrix", OpEndSection},
    {"beginrearrangedfont", OpPopOne},
    {"endrearrangedfont", OpNothing},
    {nullptr, nullptr},
};

// A resource this interpreter has of its own: the CIDInit procedure set,
// made and defined when first asked for. 1 with it, 0 when key names none.
int Builtin(PsState *ps, const PsObject &key, const PsObject &category, PsObject *out)
{
    if (NameIs(category, "Encoding")) {
        if (!NameIs(key, "StandardEncoding") && !NameIs(key, "ISOLatin1Encoding")) return 0;
        int found = PsDictGet(ps, PsDictOf(ps->systemdict), key, out);
        if (found < 0) return found;
        if (found && PsIsArray(*out)) return 1;
        return Encoding(ps, key, out);
    }
    if (!NameIs(category, "ProcSet") || !NameIs(key, "CIDInit")) return 0;
    PsObject d, name;
    if (int e = PsNewDict(ps, sizeof kCidInit / sizeof kCidInit[0], &d)) return e;
    if (PsTempsFull(ps)) return PS_E_LIMITCHECK;
    ps->temps[ps->tempCount++] = d;
    int r = PS_OK;
    for (const PsOperator *op = kCidInit; op->name && r == PS_OK; ++op) {
        PsObject o{};
        o.type = PT_OPERATOR;
        o.flags = PF_EXEC;
        o.u.op = op;
        r = PsNameObject(ps, op->name, false, &name);
        if (r == PS_OK) r = PsDictPut(ps, PsDictOf(d), name, o);
    }
    PsObject instances;
    if (r == PS_OK) r = Category(ps, category, true, &instances);
    if (r > 0) r = PsDictPut(ps, PsDictOf(instances), key, d);
    PsPopTemp(ps);
    if (r < 0) return r;
    PsDictOf(d)->access = PA_READONLY;
    *out = d;
    return 1;
}

// The instance of key in category: 1 with it, 0 when there is none.
int Find(PsState *ps, const PsObject &key, const PsObject &category, PsObject *out)
{
    PsObject instances;
    int found = Category(ps, category, false, &instances);
    if (found > 0) found = PsDictGet(ps, PsDictOf(instances), key, out);
    if (found != 0) return found;
    return Builtin(ps, key, category, out);
}

// key instance category defineresource -> instance
int OpDefineresource(PsState *ps)
{
    PS_NEED(3);
    PsObject instances;
    int r = Category(ps, PsTop(ps, 0), true, &instances);
    if (r < 0) return r;
    if (PsTop(ps, 2).type == PT_NULL) return PS_E_TYPECHECK;
    if (int e = PsDictPut(ps, PsDictOf(instances), PsTop(ps, 2), PsTop(ps, 1))) return e;
    PsTop(ps, 2) = PsTop(ps, 1);
    PsPop(ps, 2);
    return PS_OK;
}

// key category findresource -> instance; a font that no program defined
// is the one findfont gives.
int OpFindresource(PsState *ps)
{
    PS_NEED(2);
    PsObject instance;
    int found = Find(ps, PsTop(ps, 1), PsTop(ps, 0), &instance);
    if (found < 0) return found;
    if (found) {
        PsTop(ps, 1) = instance;
        PsPop(ps, 1);
        return PS_OK;
    }
    if (!NameIs(PsTop(ps, 0), "Font")) return PS_E_UNDEFINED; // undefinedresource
    PsObject name, findfont;
    if (int e = PsNameObject(ps, "findfont", false, &name)) return e;
    if (PsDictGet(ps, PsDictOf(ps->systemdict), name, &findfont) != 1 || findfont.type != PT_OPERATOR) {
        return PS_E_UNDEFINED;
    }
    PsPop(ps, 1);
    return findfont.u.op->fn(ps);
}

// key category undefineresource
int OpUndefineresource(PsState *ps)
{
    PS_NEED(2);
    PsObject instances;
    int found = Category(ps, PsTop(ps, 0), false, &instances);
    if (found < 0) return found;
    if (found) {
        int r = PsDictUndef(ps, PsDictOf(instances), PsTop(ps, 1));
        if (r < 0 && r != PS_E_UNDEFINED) return r;
    }
    PsPop(ps, 2);
    return PS_OK;
}

// key category resourcestatus -> status size true, or false: a resource
// the program defined (or CIDInit) is in VM (status 1), its size unknown
// (-1).
int OpResourcestatus(PsState *ps)
{
    PS_NEED(2);
    if (int e = PsRoom(ps, 1)) return e;
    PsObject instance;
    int found = Find(ps, PsTop(ps, 1), PsTop(ps, 0), &instance);
    if (found < 0) return found;
    if (!found) {
        PsPop(ps, 1);
        PsTop(ps, 0) = PsMakeBool(false);
        return PS_OK;
    }
    PsTop(ps, 1) = PsMakeInt(1);
    PsTop(ps, 0) = PsMakeInt(-1);
    ps->os[ps->osCount++] = PsMakeBool(true);
    return PS_OK;
}

} // namespace

const PsOperator psResourceOperators[] = {
    {"defineresource", OpDefineresource},
    {"findresource", OpFindresource},
    {"undefineresource", OpUndefineresource},
    {"resourcestatus", OpResourcestatus},
    {"StandardEncoding", OpEncoding},
    {"ISOLatin1Encoding", OpEncoding},
    {nullptr, nullptr},
};
