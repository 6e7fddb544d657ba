// object.cpp - names, strings, arrays and dictionaries.
#include <string.h>

#include "state.h"

bool PsCanRead(const PsObject &o)
{
    if (o.type == PT_DICT) return PsDictOf(o)->access <= PA_READONLY;
    return PsAccessOf(o) <= PA_READONLY;
}

bool PsCanWrite(const PsObject &o)
{
    if (o.type == PT_DICT) return PsDictOf(o)->access == PA_UNLIMITED;
    return PsAccessOf(o) == PA_UNLIMITED;
}

// ---- names -------------------------------------------------------------

namespace {

uint32_t HashBytes(const char *text, uint32_t length)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (uint32_t i = 0; i < length; ++i) {
        h ^= uint8_t(text[i]);
        h *= 16777619u;
    }
    return h;
}

// The steps along a bucket are charged: names made to share one cost
// their maker operations, not time.
PsName *FindName(PsState *ps, const char *text, uint32_t length, uint32_t hash)
{
    if (!ps->nameBuckets) return nullptr;
    uint32_t steps = 0;
    PsName *n = ps->names[hash & (ps->nameBuckets - 1)];
    for (; n; n = n->next, ++steps) {
        if (n->hash == hash && n->length == length && (length == 0 || memcmp(n->text, text, length) == 0)) {
            break;
        }
    }
    PsChargeLater(ps, steps / 8);
    return n;
}

int GrowNames(PsState *ps)
{
    uint32_t buckets = ps->nameBuckets ? ps->nameBuckets * 2 : 512;
    PsName **table = static_cast<PsName **>(PsMemAlloc(ps, buckets * uint32_t(sizeof(PsName *))));
    if (!table) return PS_E_VMERROR;
    memset(table, 0, buckets * sizeof(PsName *));
    for (uint32_t i = 0; i < ps->nameBuckets; ++i) {
        while (PsName *n = ps->names[i]) {
            ps->names[i] = n->next;
            n->next = table[n->hash & (buckets - 1)];
            table[n->hash & (buckets - 1)] = n;
        }
    }
    PsMemFree(ps, ps->names);
    ps->names = table;
    ps->nameBuckets = buckets;
    return PS_OK;
}

} // namespace

int PsIntern(PsState *ps, const char *text, uint32_t length, PsName **out)
{
    if (length > PS_MAX_NAME) return PS_E_LIMITCHECK;
    uint32_t hash = HashBytes(text, length);
    if (PsName *n = FindName(ps, text, length, hash)) {
        *out = n;
        return PS_OK;
    }
    if (ps->nameCount >= ps->nameBuckets) {
        if (int e = GrowNames(ps)) return e;
    }
    PsName *n = static_cast<PsName *>(PsMemAlloc(ps, uint32_t(offsetof(PsName, text)) + length + 1));
    if (!n) return PS_E_VMERROR;
    n->hash = hash;
    n->length = length;
    if (length) memcpy(n->text, text, length); // the empty name's text may be null
    n->text[length] = 0;
    PsName **bucket = &ps->names[hash & (ps->nameBuckets - 1)];
    n->next = *bucket;
    *bucket = n;
    ps->nameCount++;
    *out = n;
    return PS_OK;
}

int PsNameObject(PsState *ps, const char *text, bool exec, PsObject *out)
{
    PsName *n = nullptr;
    if (int e = PsIntern(ps, text, uint32_t(strlen(text)), &n)) return e;
    *out = PsMakeName(n, exec);
    return PS_OK;
}

void PsFreeNames(PsState *ps)
{
    for (uint32_t i = 0; i < ps->nameBuckets; ++i) {
        while (PsName *n = ps->names[i]) {
            ps->names[i] = n->next;
            PsMemFree(ps, n);
        }
    }
    PsMemFree(ps, ps->names);
    ps->names = nullptr;
    ps->nameBuckets = ps->nameCount = 0;
}

// ---- strings and arrays ------------------------------------------------

int PsNewString(PsState *ps, uint32_t length, PsObject *out)
{
    if (length > PS_MAX_STRING) return PS_E_LIMITCHECK;
    // Its zeroing is charged with its memory (PsMemAlloc).
    PsGc *g = PsGcNew(ps, GC_STRING, length, length);
    if (!g) return PS_E_VMERROR;
    PsObject o{};
    o.type = PT_STRING;
    o.length = length;
    o.u.block = g;
    *out = o;
    return PS_OK;
}

int PsNewStringFrom(PsState *ps, const void *bytes, uint32_t length, PsObject *out)
{
    if (int e = PsNewString(ps, length, out)) return e;
    if (length) memcpy(PsStringBytes(*out), bytes, length);
    return PS_OK;
}

int PsNewArray(PsState *ps, uint32_t length, PsObject *out)
{
    if (length > PS_MAX_ARRAY) return PS_E_LIMITCHECK;
    PsGc *g = PsGcNew(ps, GC_ARRAY, length, length * uint32_t(sizeof(PsObject)));
    if (!g) return PS_E_VMERROR;
    PsObject o{};
    o.type = PT_ARRAY;
    o.length = length;
    o.u.block = g;
    *out = o;
    return PS_OK;
}

// ---- dictionaries ------------------------------------------------------

namespace {

// The block a dictionary's record is in.
PsGc *DictBlock(PsDict *d) { return reinterpret_cast<PsGc *>(d) - 1; }

// The one check of a dictionary's size, at creation and as it grows.
int DictCheckSize(uint32_t entries) { return entries > PS_MAX_DICT ? PS_E_LIMITCHECK : PS_OK; }

uint32_t KeyHash(const PsObject &k)
{
    uint32_t h;
    switch (k.type) {
    case PT_NAME: h = k.u.name->hash; break;
    case PT_INTEGER: h = uint32_t(k.u.integer) * 2654435761u; break;
    case PT_REAL: {
        uint32_t bits;
        memcpy(&bits, &k.u.real, 4);
        h = bits * 2654435761u;
        break;
    }
    case PT_BOOLEAN: h = uint32_t(k.u.boolean) + 7; break;
    case PT_OPERATOR: h = uint32_t(reinterpret_cast<uintptr_t>(k.u.op) >> 3) * 2654435761u; break;
    case PT_MARK: h = 11; break;
    case PT_SAVE: h = k.u.save * 2654435761u; break;
    default: h = uint32_t(reinterpret_cast<uintptr_t>(k.u.block) >> 3) * 2654435761u; break;
    }
    return h ^ (h >> 15);
}

// The slot holding key, or the empty slot where it would go. Probes are
// charged, so that keys made to collide cost operations, not time.
PsDictEntry *FindSlot(PsState *ps, const PsDict *d, const PsObject &key, bool *found)
{
    uint32_t mask = d->capacity - 1;
    for (uint32_t i = KeyHash(key) & mask, probes = 0;; i = (i + 1) & mask, ++probes) {
        PsDictEntry *e = &d->slots[i];
        bool empty = e->key.type == PT_NULL;
        if (empty || (e->key.type == key.type && PsEqual(e->key, key))) {
            PsChargeLater(ps, probes / 8);
            *found = !empty;
            return e;
        }
    }
}

PsDictEntry *FindNameSlot(PsState *ps, const PsDict *d, const PsName *name)
{
    uint32_t h = name->hash ^ (name->hash >> 15);
    uint32_t mask = d->capacity - 1;
    for (uint32_t i = h & mask, probes = 0;; i = (i + 1) & mask, ++probes) {
        PsDictEntry *e = &d->slots[i];
        bool empty = e->key.type == PT_NULL;
        if (empty || (e->key.type == PT_NAME && e->key.u.name == name)) {
            PsChargeLater(ps, probes / 8);
            return empty ? nullptr : e;
        }
    }
}

uint32_t CapacityFor(uint32_t entries)
{
    uint32_t c = 8;
    while (c - c / 4 < entries + 1) c *= 2;
    return c;
}

int Rehash(PsState *ps, PsDict *d, uint32_t capacity)
{
    PsDictEntry *slots = static_cast<PsDictEntry *>(PsMemAlloc(ps, capacity * uint32_t(sizeof(PsDictEntry))));
    if (!slots) return PS_E_VMERROR;
    memset(slots, 0, capacity * sizeof(PsDictEntry));
    PsDictEntry *old = d->slots;
    uint32_t oldCapacity = d->capacity;
    d->slots = slots;
    d->capacity = capacity;
    for (uint32_t i = 0; i < oldCapacity; ++i) {
        if (old[i].key.type == PT_NULL) continue;
        bool found;
        *FindSlot(ps, d, old[i].key, &found) = old[i];
    }
    PsMemFree(ps, old);
    return PsCharge(ps, oldCapacity / 8);
}

// A key as the dictionary stores it: strings as names, integral reals as
// integers. create: intern a string's name (a lookup need not). Returns 1
// when the key can be present, 0 when it cannot (an unknown name).
int NormalizeKey(PsState *ps, const PsObject &key, bool create, PsObject *out)
{
    *out = key;
    switch (key.type) {
    case PT_NULL: return PS_E_TYPECHECK;
    case PT_STRING: {
        if (!PsCanRead(key)) return PS_E_INVALIDACCESS;
        const char *text = reinterpret_cast<const char *>(PsStringBytes(key));
        PsName *n = nullptr;
        if (create) {
            if (int e = PsIntern(ps, text, key.length, &n)) return e;
        } else {
            if (key.length > PS_MAX_NAME) return 0;
            uint32_t hash = HashBytes(text, key.length);
            n = FindName(ps, text, key.length, hash);
            if (!n) return 0;
        }
        *out = PsMakeName(n, false);
        return 1;
    }
    case PT_REAL: {
        float r = key.u.real;
        if (r >= -2147483648.0f && r < 2147483648.0f && float(int32_t(r)) == r) *out = PsMakeInt(int32_t(r));
        return 1;
    }
    default:
        out->flags = 0; // the attributes are not part of the key
        return 1;
    }
}

} // namespace

int PsNewDict(PsState *ps, uint32_t maxLength, PsObject *out)
{
    if (int e = DictCheckSize(maxLength)) return e;
    // Room for a few entries at first: a dictionary grows as it fills, so a
    // request for a large one costs nothing until it is used.
    uint32_t capacity = CapacityFor(maxLength < 48 ? maxLength : 48);
    PsDictEntry *slots = static_cast<PsDictEntry *>(PsMemAlloc(ps, capacity * uint32_t(sizeof(PsDictEntry))));
    if (!slots) return PS_E_VMERROR;
    memset(slots, 0, capacity * sizeof(PsDictEntry));
    PsGc *g = PsGcNew(ps, GC_DICT, 0, sizeof(PsDict));
    if (!g) {
        PsMemFree(ps, slots);
        return PS_E_VMERROR;
    }
    PsDict *d = reinterpret_cast<PsDict *>(g + 1);
    d->slots = slots;
    d->capacity = capacity;
    d->maxLength = maxLength;
    PsObject o{};
    o.type = PT_DICT;
    o.u.block = g;
    *out = o;
    return PS_OK;
}

int PsDictGet(PsState *ps, PsDict *d, const PsObject &key, PsObject *value)
{
    PsObject k;
    int r = NormalizeKey(ps, key, false, &k);
    if (r <= 0) return r;
    bool found;
    PsDictEntry *e = FindSlot(ps, d, k, &found);
    if (found && value) *value = e->value;
    return found ? 1 : 0;
}

int PsDictGetName(PsState *ps, PsDict *d, PsName *name, PsObject *value)
{
    PsDictEntry *e = FindNameSlot(ps, d, name);
    if (!e) return 0;
    *value = e->value;
    return 1;
}

int PsDictPut(PsState *ps, PsDict *d, const PsObject &key, const PsObject &value)
{
    PsObject k;
    int r = NormalizeKey(ps, key, true, &k);
    if (r < 0) return r;
    if (int err = PsVmWillChange(ps, DictBlock(d))) return err;
    bool found;
    PsDictEntry *e = FindSlot(ps, d, k, &found);
    if (found) {
        e->value = value;
        return PS_OK;
    }
    if (int err = DictCheckSize(d->count + 1)) return err;
    if (d->count + 1 > d->capacity - d->capacity / 4) {
        if (int err = Rehash(ps, d, d->capacity * 2)) return err;
        e = FindSlot(ps, d, k, &found);
    }
    e->key = k;
    e->value = value;
    d->count++;
    if (d->count > d->maxLength) d->maxLength = d->count;
    return PS_OK;
}

int PsDictPutNamed(PsState *ps, const PsObject &dict, const char *key, const PsObject &value)
{
    if (int e = PsPushTemp(ps, value)) return e;
    PsObject name;
    int r = PsNameObject(ps, key, false, &name); // names are not collected
    if (r == PS_OK) r = PsDictPut(ps, PsDictOf(dict), name, value);
    PsPopTemp(ps);
    return r;
}

int PsDictUndef(PsState *ps, PsDict *d, const PsObject &key)
{
    PsObject k;
    int r = NormalizeKey(ps, key, false, &k);
    if (r <= 0) return r;
    bool found;
    PsDictEntry *e = FindSlot(ps, d, k, &found);
    if (!found) return PS_OK;
    if (int err = PsVmWillChange(ps, DictBlock(d))) return err;
    // Backward-shift deletion keeps every probe sequence unbroken.
    uint32_t mask = d->capacity - 1;
    uint32_t i = uint32_t(e - d->slots);
    for (uint32_t j = (i + 1) & mask; d->slots[j].key.type != PT_NULL; j = (j + 1) & mask) {
        uint32_t home = KeyHash(d->slots[j].key) & mask;
        bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!between) {
            d->slots[i] = d->slots[j];
            i = j;
        }
    }
    d->slots[i].key = PsMakeNull();
    d->slots[i].value = PsMakeNull();
    d->count--;
    return PS_OK;
}

// The dictionaries searched past the first are charged, so that names
// looked up through a deep dictionary stack cost operations, not time.
int PsLookup(PsState *ps, PsName *name, PsObject *value, PsObject *where)
{
    for (uint32_t i = ps->dsCount; i-- > 0;) {
        if (PsDictGetName(ps, PsDictOf(ps->ds[i]), name, value)) {
            PsChargeLater(ps, (ps->dsCount - 1 - i) / PS_DICTIONARIES_PER_OPERATION);
            if (where) *where = ps->ds[i];
            return 1;
        }
    }
    PsChargeLater(ps, ps->dsCount / PS_DICTIONARIES_PER_OPERATION);
    return 0;
}

bool PsEqual(const PsObject &a, const PsObject &b)
{
    if (PsIsNumber(a) && PsIsNumber(b)) {
        if (a.type == PT_INTEGER && b.type == PT_INTEGER) return a.u.integer == b.u.integer;
        return PsNumber(a) == PsNumber(b);
    }
    bool aText = a.type == PT_STRING || a.type == PT_NAME;
    bool bText = b.type == PT_STRING || b.type == PT_NAME;
    if (aText && bText) {
        if (a.type == PT_NAME && b.type == PT_NAME) return a.u.name == b.u.name;
        const uint8_t *ta = a.type == PT_NAME ? reinterpret_cast<const uint8_t *>(a.u.name->text) : PsStringBytes(a);
        const uint8_t *tb = b.type == PT_NAME ? reinterpret_cast<const uint8_t *>(b.u.name->text) : PsStringBytes(b);
        uint32_t la = a.type == PT_NAME ? a.u.name->length : a.length;
        uint32_t lb = b.type == PT_NAME ? b.u.name->length : b.length;
        return la == lb && (la == 0 || memcmp(ta, tb, la) == 0);
    }
    if (a.type != b.type) return false;
    switch (a.type) {
    case PT_NULL:
    case PT_MARK: return true;
    case PT_BOOLEAN: return a.u.boolean == b.u.boolean;
    case PT_OPERATOR: return a.u.op == b.u.op;
    case PT_SAVE: return a.u.save == b.u.save;
    case PT_ARRAY:
    case PT_PACKED: return a.u.block == b.u.block && a.offset == b.offset && a.length == b.length;
    default: return a.u.block == b.u.block;
    }
}
