/*
 * op_resource.cpp - named resources: defineresource, findresource,
 * undefineresource and resourcestatus over a dictionary of categories
 * (systemdict's .resources, one dictionary of instances for each category
 * a program uses), and the procedure set that CMaps run (/CIDInit
 * /ProcSet), whose operators check and drop a CMap's ranges, as nothing
 * here shows text. No resource is ever looked for outside the program:
 * a font that no program defined is findfont's, any other is undefined.
 */
#include <string.h>

#include "state.h"

namespace {

bool NameIs(const PsObject &o, const char *text) {
    return o.type == PT_NAME && o.u.name->length == strlen(text) && memcmp(o.u.name->text, text, o.u.name->length) == 0;
}

/* A new dictionary, put in dict under key; a root while the put may
 * collect. */
int PutNew(PsState *ps, const PsObject &dict, const PsObject &key, PsObject *out) {
    if (ps->tempCount >= sizeof ps->temps / sizeof ps->temps[0]) return PS_E_LIMITCHECK;
    if (int e = PsNewDict(ps, 8, out)) return e;
    ps->temps[ps->tempCount++] = *out;
    int r = PsDictPut(ps, PsDictOf(dict), key, *out);
    ps->tempCount--;
    return r;
}

/* The dictionary of a category, made when create is set: 1 with it, 0
 * when there is none, or a negative code. */
int Category(PsState *ps, const PsObject &category, bool create, PsObject *out) {
    if (category.type != PT_NAME) return PS_E_TYPECHECK;
    PsObject key, all;
    if (int e = PsNameObject(ps, ".resources", false, &key)) return e;
    int found = PsDictGet(ps, PsDictOf(ps->systemdict), key, &all);
    if (found < 0) return found;
    if (!found) {
        if (!create) return 0;
        if (int e = PutNew(ps, ps->systemdict, key, &all)) return e;
    }
    found = PsDictGet(ps, PsDictOf(all), category, out);
    if (found != 0 || !create) return found;
    if (int e = PutNew(ps, all, category, out)) return e;
    return 1;
}

/* ---- the CIDInit procedure set ------------------------------------------ */

/* n begin...range: the count, replaced by a mark that the end operator
 * clears to. */
int OpBeginSection(PsState *ps) {
    PS_NEED(1);
    if (PsTop(ps, 0).type != PT_INTEGER) return PS_E_TYPECHECK;
    if (PsTop(ps, 0).u.integer < 0 || PsTop(ps, 0).u.integer > 100) return PS_E_RANGECHECK;
    PsObject mark{};
    mark.type = PT_MARK;
    PsTop(ps, 0) = mark;
    return PS_OK;
}

int OpEndSection(PsState *ps) {
    int n = PsCountToMark(ps);
    if (n < 0) return PS_E_UNMATCHEDMARK;
    PsPop(ps, uint32_t(n) + 1);
    return PS_OK;
}

int OpNothing(PsState *) { return PS_OK; }

int OpPopOne(PsState *ps) {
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

/* A resource this interpreter has of its own: the CIDInit procedure set,
 * made and defined when first asked for. 1 with it, 0 when key names none. */
int Builtin(PsState *ps, const PsObject &key, const PsObject &category, PsObject *out) {
    if (!NameIs(category, "ProcSet") || !NameIs(key, "CIDInit")) return 0;
    PsObject d, name;
    if (int e = PsNewDict(ps, sizeof kCidInit / sizeof kCidInit[0], &d)) return e;
    if (ps->tempCount >= sizeof ps->temps / sizeof ps->temps[0]) return PS_E_LIMITCHECK;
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
    ps->tempCount--;
    if (r < 0) return r;
    PsDictOf(d)->access = PA_READONLY;
    *out = d;
    return 1;
}

/* The instance of key in category: 1 with it, 0 when there is none. */
int Find(PsState *ps, const PsObject &key, const PsObject &category, PsObject *out) {
    PsObject instances;
    int found = Category(ps, category, false, &instances);
    if (found > 0) found = PsDictGet(ps, PsDictOf(instances), key, out);
    if (found != 0) return found;
    return Builtin(ps, key, category, out);
}

/* key instance category defineresource -> instance */
int OpDefineresource(PsState *ps) {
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

/* key category findresource -> instance; a font that no program defined
 * is the one findfont gives. */
int OpFindresource(PsState *ps) {
    PS_NEED(2);
    PsObject instance;
    int found = Find(ps, PsTop(ps, 1), PsTop(ps, 0), &instance);
    if (found < 0) return found;
    if (found) {
        PsTop(ps, 1) = instance;
        PsPop(ps, 1);
        return PS_OK;
    }
    if (!NameIs(PsTop(ps, 0), "Font")) return PS_E_UNDEFINED; /* undefinedresource */
    PsObject name, findfont;
    if (int e = PsNameObject(ps, "findfont", false, &name)) return e;
    if (PsDictGet(ps, PsDictOf(ps->systemdict), name, &findfont) != 1 || findfont.type != PT_OPERATOR) {
        return PS_E_UNDEFINED;
    }
    PsPop(ps, 1);
    return findfont.u.op->fn(ps);
}

/* key category undefineresource */
int OpUndefineresource(PsState *ps) {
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

/* key category resourcestatus -> status size true, or false: a resource
 * the program defined (or CIDInit) is in VM (status 1), its size unknown
 * (-1). */
int OpResourcestatus(PsState *ps) {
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
    {nullptr, nullptr},
};
