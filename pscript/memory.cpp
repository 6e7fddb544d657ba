// memory.cpp - the interpreter's one allocator, and its collector.
//
// Every byte the interpreter holds comes from PsMemAlloc, which takes it
// from the owner's allocator (PsConfig.alloc) and counts it, with a small
// header, against the budget given at open. Nothing else in the
// interpreter calls that allocator, so the budget is the whole of its
// memory.
//
// Design: a non-moving mark-and-sweep collector over the blocks that hold
// strings, arrays, dictionaries and files. PostScript has no free: a
// program that asks for a `string` per row of a large image leaves each row
// behind as garbage, so a budget without reclamation would refuse a
// legitimate program halfway down its image. save/restore cannot reclaim
// it either, since prologs rarely bracket their loops with them. A collector can, and a simple one suffices:
// the live set of a prolog is small. Reference counting was not chosen
// because arrays and dictionaries can hold themselves (a cycle is one `put`
// away), and a copying collector would move the bytes that string objects
// and sources point into.
//
// When it runs: when the bytes allocated since the last collection exceed
// the bytes it found alive then (and at least PS_GC_MIN_STEP), so that its
// work stays proportional to the allocation that pays for it; and once more
// before an allocation is refused for want of budget. Roots are the operand,
// execution, dictionary and scanner stacks, the well-known dictionaries, the
// object being executed (ps->current), the operators' temporaries
// (ps->temps), the graphics states, what an image operator reads and the
// undo logs of the saves in force (vm.cpp); any allocation may collect, so a block just made must be on
// one of them before the next allocation. Marking uses a list threaded
// through the blocks' headers, never the C stack, so arrays nested a
// million deep mark like a flat one.
//
// Blocks that the collector does not own (stacks, the name table and the
// names, dictionary slots, source buffers) come from PsMemAlloc too and are
// freed by their owners; PsClose frees the rest with PsGcFreeAll.
#include <string.h>

#include "source.h"
#include "state.h"

namespace {

// Each block carries its size in front of it, so that a free knows what it
// gives back to the budget.
struct alignas(8) RawHeader {
    uint32_t size;
    uint32_t spare;
};
constexpr uint32_t kRawOverhead = sizeof(RawHeader);

void MarkObject(PsState *ps, const PsObject &o)
{
    switch (o.type) {
    case PT_STRING:
        o.u.block->marked = 1; // holds no objects: black at once
        break;
    case PT_ARRAY:
    case PT_PACKED:
    case PT_DICT:
    case PT_FILE:
    case PT_GSTATE:
        if (!o.u.block->marked) {
            o.u.block->marked = 1;
            o.u.block->gray = ps->gray;
            ps->gray = o.u.block;
        }
        break;
    default: break;
    }
}

void MarkRange(PsState *ps, const PsObject *o, uint32_t n)
{
    ps->gcMarked += n;
    for (uint32_t i = 0; i < n; ++i) MarkObject(ps, o[i]);
}

void Propagate(PsState *ps)
{
    while (PsGc *g = ps->gray) {
        ps->gray = g->gray;
        g->gray = nullptr;
        switch (g->kind) {
        case GC_ARRAY: MarkRange(ps, reinterpret_cast<PsObject *>(g + 1), g->count); break;
        case GC_DICT: {
            PsDict *d = reinterpret_cast<PsDict *>(g + 1);
            ps->gcMarked += d->capacity;
            for (uint32_t i = 0; i < d->capacity; ++i) {
                if (d->slots[i].key.type == PT_NULL) continue;
                MarkObject(ps, d->slots[i].key);
                MarkObject(ps, d->slots[i].value);
            }
            break;
        }
        case GC_FILE: MarkObject(ps, reinterpret_cast<PsFile *>(g + 1)->keep); break;
        case GC_GSTATE: {
            const PsGState *s = reinterpret_cast<PsGState *>(g + 1);
            MarkObject(ps, s->space);
            MarkObject(ps, s->resolved.lookup);
            MarkObject(ps, s->font);
            break;
        }
        default: break;
        }
    }
}

void MarkRoots(PsState *ps)
{
    MarkRange(ps, ps->os, ps->osCount);
    MarkRange(ps, ps->ds, ps->dsCount);
    MarkRange(ps, ps->ss, ps->ssCount);
    MarkRange(ps, ps->temps, ps->tempCount);
    MarkObject(ps, ps->current);
    MarkRange(ps, ps->imageRoots, ps->imageRootCount);
    for (uint32_t i = 0; i < ps->gsCount; ++i) {
        MarkObject(ps, ps->gs[i].space);
        MarkObject(ps, ps->gs[i].resolved.lookup);
        MarkObject(ps, ps->gs[i].font);
    }
    for (uint32_t i = 0; i < ps->esCount; ++i) {
        MarkObject(ps, ps->es[i].body);
        MarkObject(ps, ps->es[i].object);
    }
    const PsObject *known[] = {&ps->systemdict, &ps->globaldict,  &ps->userdict,
                               &ps->errordict,  &ps->dollarError, &ps->statusdict};
    for (const PsObject *o : known) MarkObject(ps, *o);
    PsVmMarkRoots(ps);
}

// What a block holds besides its own bytes.
void Finalize(PsState *ps, PsGc *g)
{
    if (g->kind == GC_DICT) {
        PsMemFree(ps, reinterpret_cast<PsDict *>(g + 1)->slots);
    } else if (g->kind == GC_FILE) {
        PsFileRelease(ps, reinterpret_cast<PsFile *>(g + 1));
    }
}

} // namespace

void PsGcMarkObject(PsState *ps, const PsObject &o)
{
    ps->gcMarked++;
    MarkObject(ps, o);
}

void PsGcInitCounters(PsState *ps, uint32_t budget, int32_t stress)
{
    ps->memBudget = budget;
    ps->gcStress = stress;
}

void *PsMemAlloc(PsState *ps, uint32_t size)
{
    if (size > UINT32_MAX - kRawOverhead) return nullptr;
    uint32_t want = size + kRawOverhead;
    bool mayCollect = !ps->gcRunning && ps->blocks != nullptr;
    if (mayCollect &&
        (ps->gcStress || (ps->gcAllocatedSince > ps->gcLiveAfter && ps->gcAllocatedSince > PS_GC_MIN_STEP))) {
        PsGcCollect(ps);
    }
    if (want > ps->memBudget - ps->memInUse || ps->memInUse > ps->memBudget) {
        if (mayCollect) PsGcCollect(ps);
        if (want > ps->memBudget - ps->memInUse || ps->memInUse > ps->memBudget) {
            ps->memRefused = 1;
            return nullptr;
        }
    }
    RawHeader *h = static_cast<RawHeader *>(ps->alloc(ps->allocUser, nullptr, want));
    if (!h) return nullptr;
    PsChargeLater(ps, PS_ALLOCATION_OPERATIONS + want / PS_ALLOCATED_BYTES_PER_OPERATION);
    h->size = want;
    ps->memInUse += want;
    ps->gcAllocatedSince += want;
    if (ps->memInUse > ps->memPeak) ps->memPeak = ps->memInUse;
    return h + 1;
}

void PsMemFree(PsState *ps, void *block)
{
    if (!block) return;
    RawHeader *h = static_cast<RawHeader *>(block) - 1;
    ps->memInUse -= h->size;
    ps->alloc(ps->allocUser, h, 0);
}

// A collected block of count elements in bytes bytes after its header, its
// contents zeroed (which makes nulls of objects: PT_NULL is 0).
PsGc *PsGcNew(PsState *ps, uint8_t kind, uint32_t count, uint32_t bytes)
{
    if (bytes > UINT32_MAX - sizeof(PsGc)) return nullptr;
    PsGc *g = static_cast<PsGc *>(PsMemAlloc(ps, uint32_t(sizeof(PsGc)) + bytes));
    if (!g) return nullptr;
    memset(g, 0, sizeof(PsGc) + bytes);
    g->kind = kind;
    g->count = count;
    g->global = ps->global ? 1 : 0;
    g->born = ps->saveLevel ? ps->saves[ps->saveLevel - 1].serial : 0;
    g->next = ps->blocks;
    ps->blocks = g;
    return g;
}

void PsGcCollect(PsState *ps)
{
    if (ps->gcRunning) return;
    ps->gcRunning = 1;
    ps->gcRuns++;
    ps->gray = nullptr;
    ps->gcMarked = 0;
    MarkRoots(ps);
    Propagate(ps);
    uint64_t kept = 0;
    PsGc **link = &ps->blocks;
    while (PsGc *g = *link) {
        if (g->marked) {
            g->marked = 0;
            kept++;
            link = &g->next;
        } else {
            *link = g->next;
            Finalize(ps, g);
            PsMemFree(ps, g);
        }
    }
    // A freed block's sweep was paid for when it was allocated.
    PsChargeLater(ps, ps->gcMarked / PS_MARKED_PER_OPERATION + kept);
    ps->gcLiveAfter = ps->memInUse;
    ps->gcAllocatedSince = 0;
    ps->gcRunning = 0;
}

void PsGcFreeAll(PsState *ps)
{
    PsVmFreeAll(ps);
    ps->gcRunning = 1;
    while (PsGc *g = ps->blocks) {
        ps->blocks = g->next;
        Finalize(ps, g);
        PsMemFree(ps, g);
    }
    ps->gcRunning = 0;
}
