// vm.cpp - save and restore of local VM.
//
// A save copies nothing at once. A block made before the innermost save in
// force (an array, a dictionary or a gstate object) has its contents copied
// into that save's undo log the first time it changes after the save, and
// restore copies the logs back, innermost first. A block is logged once for
// each save at most, so a log holds no more than the local VM that was
// alive at its save, however often the program writes; the log's memory
// comes from PsMemAlloc, and its copying is charged as bytes copied, like
// any other copying.
//
// What a restore brings back, as the language has it:
//   - the elements of arrays, the entries and the access of dictionaries,
//     and gstate objects, made in local VM before the save;
//   - not the bytes of strings, which stay as they are (programs pass
//     results out of a save through a string made before it);
//   - not what was made in global VM (`true setglobal`), nor systemdict,
//     globaldict, statusdict and $error, which are global; userdict and
//     errordict are local;
//   - the graphics state: save does a gsave, and restore goes back to the
//     state it saved, whatever gsaves and grestores came between.
// A restore whose save is no longer in force, or while a stack holds a
// local object made after the save, is invalidrestore, and changes
// nothing.
//
// Chosen here: storing a local object into a global one is allowed (an
// interpreter of the language proper refuses it with invalidaccess), as a
// file filter runs what producers wrote rather than judging it; such an
// object simply lives on after the restore of the save it was made under.
#include <string.h>

#include "state.h"

struct PsUndo {
    PsUndo *next;
    PsGc *block;
    uint32_t prevLogged;
    uint32_t bytes; // of the contents that follow, a dictionary's slots apart
};

namespace {

uint32_t ContentBytes(const PsGc *g)
{
    switch (g->kind) {
    case GC_ARRAY: return g->count * uint32_t(sizeof(PsObject));
    case GC_DICT: return uint32_t(sizeof(PsDict));
    case GC_GSTATE: return uint32_t(sizeof(PsGState));
    default: return 0; // strings and files are not restored
    }
}

void *Contents(PsUndo *u) { return u + 1; }

PsObject ObjectOf(PsGc *g)
{
    PsObject o{};
    o.type = g->kind == GC_ARRAY ? PT_ARRAY : g->kind == GC_DICT ? PT_DICT : PT_GSTATE;
    o.length = g->kind == GC_ARRAY ? g->count : 0;
    o.u.block = g;
    return o;
}

// Whether o is a local object made after the save of serial.
bool MadeAfter(const PsObject &o, uint32_t serial)
{
    switch (o.type) {
    case PT_STRING:
    case PT_ARRAY:
    case PT_PACKED:
    case PT_DICT:
    case PT_FILE:
    case PT_GSTATE: return !o.u.block->global && o.u.block->born >= serial;
    default: return false;
    }
}

bool AnyMadeAfter(const PsObject *o, uint32_t n, uint32_t serial)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (MadeAfter(o[i], serial)) return true;
    }
    return false;
}

// The contents of the block as its log has them; the record is freed.
uint64_t Undo(PsState *ps, PsUndo *u)
{
    PsGc *g = u->block;
    if (g->kind == GC_DICT) {
        PsDict *d = reinterpret_cast<PsDict *>(g + 1);
        PsMemFree(ps, d->slots);
        memcpy(d, Contents(u), sizeof(PsDict)); // the log's slots are the dictionary's again
    } else {
        memcpy(g + 1, Contents(u), u->bytes);
    }
    g->logged = u->prevLogged;
    uint64_t bytes = u->bytes;
    PsMemFree(ps, u);
    return bytes;
}

void Discard(PsState *ps, PsUndo *u)
{
    if (u->block->kind == GC_DICT) PsMemFree(ps, static_cast<PsDict *>(Contents(u))->slots);
    PsMemFree(ps, u);
}

} // namespace

int PsVmLog(PsState *ps, PsGc *g)
{
    PsSaveLevel &level = ps->saves[ps->saveLevel - 1];
    if (g->global || g->born >= level.serial || g->logged == level.serial) return PS_OK;
    const uint32_t bytes = ContentBytes(g);
    if (!bytes) return PS_OK; // a string, a file, or an empty array
    PsUndo *u = static_cast<PsUndo *>(PsMemAlloc(ps, uint32_t(sizeof(PsUndo)) + bytes));
    if (!u) return PS_E_VMERROR;
    uint64_t copied = bytes;
    if (g->kind == GC_DICT) {
        const PsDict *d = reinterpret_cast<PsDict *>(g + 1);
        const uint32_t slotBytes = d->capacity * uint32_t(sizeof(PsDictEntry));
        PsDictEntry *slots = static_cast<PsDictEntry *>(PsMemAlloc(ps, slotBytes));
        if (!slots) {
            PsMemFree(ps, u);
            return PS_E_VMERROR;
        }
        memcpy(slots, d->slots, slotBytes);
        PsDict *copy = static_cast<PsDict *>(Contents(u));
        *copy = *d;
        copy->slots = slots;
        copied += slotBytes;
    } else if (bytes) {
        memcpy(Contents(u), g + 1, bytes);
    }
    u->block = g;
    u->prevLogged = g->logged;
    u->bytes = bytes;
    u->next = level.undo;
    level.undo = u;
    g->logged = level.serial;
    return PsChargeBytes(ps, copied);
}

void PsVmMarkRoots(PsState *ps)
{
    for (uint32_t l = 0; l < ps->saveLevel; ++l) {
        for (PsUndo *u = ps->saves[l].undo; u; u = u->next) {
            PsGcMarkObject(ps, ObjectOf(u->block));
            switch (u->block->kind) {
            case GC_ARRAY: {
                const PsObject *o = static_cast<const PsObject *>(Contents(u));
                for (uint32_t i = 0; i < u->block->count; ++i) PsGcMarkObject(ps, o[i]);
                break;
            }
            case GC_DICT: {
                const PsDict *d = static_cast<const PsDict *>(Contents(u));
                for (uint32_t i = 0; i < d->capacity; ++i) {
                    if (d->slots[i].key.type == PT_NULL) continue;
                    PsGcMarkObject(ps, d->slots[i].key);
                    PsGcMarkObject(ps, d->slots[i].value);
                }
                break;
            }
            case GC_GSTATE: {
                const PsGState *s = static_cast<const PsGState *>(Contents(u));
                PsGcMarkObject(ps, s->space);
                PsGcMarkObject(ps, s->resolved.lookup);
                PsGcMarkObject(ps, s->font);
                break;
            }
            default: break;
            }
        }
    }
}

void PsVmFreeAll(PsState *ps)
{
    for (uint32_t l = 0; l < ps->saveLevel; ++l) {
        while (PsUndo *u = ps->saves[l].undo) {
            ps->saves[l].undo = u->next;
            Discard(ps, u);
        }
    }
    ps->saveLevel = 0;
}

uint32_t PsVmGStateFloor(const PsState *ps) { return ps->saveLevel ? ps->saves[ps->saveLevel - 1].gsCount + 1 : 1; }

int PsVmSave(PsState *ps)
{
    if (ps->saveLevel >= PS_MAX_SAVE_LEVEL || ps->saveSerial == UINT32_MAX) return PS_E_LIMITCHECK;
    if (ps->gsCount > PS_MAX_GSAVE) return PS_E_LIMITCHECK;
    if (int e = PsRoom(ps, 1)) return e;
    PsSaveLevel &level = ps->saves[ps->saveLevel++];
    level.serial = ++ps->saveSerial;
    level.gsCount = ps->gsCount;
    level.undo = nullptr;
    ps->gs[ps->gsCount] = ps->gs[ps->gsCount - 1];
    ps->gsCount++;
    PsObject o{};
    o.type = PT_SAVE;
    o.u.save = level.serial;
    ps->os[ps->osCount++] = o;
    return PS_OK;
}

int PsVmRestore(PsState *ps)
{
    PS_NEED(1);
    const PsObject &o = PsTop(ps, 0);
    if (o.type != PT_SAVE) return PS_E_TYPECHECK;
    uint32_t k = ps->saveLevel;
    while (k > 0 && ps->saves[k - 1].serial != o.u.save) --k;
    if (k == 0) return PS_E_INVALIDRESTORE; // restored already, or never this interpreter's
    --k;
    const uint32_t serial = ps->saves[k].serial;
    // Nothing made after the save may outlive it on a stack.
    uint64_t looked = uint64_t(ps->osCount) + ps->dsCount + ps->ssCount + 2u * ps->esCount;
    if (int e = PsCharge(ps, looked / PS_MARKED_PER_OPERATION)) return e;
    if (AnyMadeAfter(ps->os, ps->osCount, serial) || AnyMadeAfter(ps->ds, ps->dsCount, serial) ||
        AnyMadeAfter(ps->ss, ps->ssCount, serial) || AnyMadeAfter(ps->temps, ps->tempCount, serial) ||
        AnyMadeAfter(ps->imageRoots, ps->imageRootCount, serial)) {
        return PS_E_INVALIDRESTORE;
    }
    for (uint32_t i = 0; i < ps->esCount; ++i) {
        if (MadeAfter(ps->es[i].body, serial) || MadeAfter(ps->es[i].object, serial)) return PS_E_INVALIDRESTORE;
    }
    PsPop(ps, 1);
    uint64_t copied = 0;
    for (uint32_t l = ps->saveLevel; l-- > k;) {
        while (PsUndo *u = ps->saves[l].undo) {
            ps->saves[l].undo = u->next;
            copied += Undo(ps, u);
        }
    }
    ps->gsCount = ps->saves[k].gsCount;
    ps->saveLevel = k;
    // The copying back was paid for as the log was made; this is its
    // second pass.
    PsChargeLater(ps, copied / PS_BYTES_PER_OPERATION);
    return PS_OK;
}
