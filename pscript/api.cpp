// api.cpp - opening, running and closing an interpreter.
#include <string.h>

#include "source.h"
#include "state.h"

namespace {

struct ResultName {
    int code;
    const char *name;
};
const ResultName kNames[] = {
    {PS_OK, "ok"},
    {PS_E_DICTFULL, "dictfull"},
    {PS_E_DICTSTACKOVERFLOW, "dictstackoverflow"},
    {PS_E_DICTSTACKUNDERFLOW, "dictstackunderflow"},
    {PS_E_EXECSTACKOVERFLOW, "execstackoverflow"},
    {PS_E_INVALIDACCESS, "invalidaccess"},
    {PS_E_INVALIDEXIT, "invalidexit"},
    {PS_E_INVALIDFILEACCESS, "invalidfileaccess"},
    {PS_E_INVALIDRESTORE, "invalidrestore"},
    {PS_E_IOERROR, "ioerror"},
    {PS_E_LIMITCHECK, "limitcheck"},
    {PS_E_RANGECHECK, "rangecheck"},
    {PS_E_STACKOVERFLOW, "stackoverflow"},
    {PS_E_STACKUNDERFLOW, "stackunderflow"},
    {PS_E_SYNTAXERROR, "syntaxerror"},
    {PS_E_TYPECHECK, "typecheck"},
    {PS_E_UNDEFINED, "undefined"},
    {PS_E_UNDEFINEDRESULT, "undefinedresult"},
    {PS_E_UNMATCHEDMARK, "unmatchedmark"},
    {PS_E_VMERROR, "VMerror"},
    {PS_E_UNREGISTERED, "unregistered"},
    {PS_E_STOP, "stop"},
    {PS_E_BUDGET, "budget exhausted"},
    {PS_E_NO_RASTER, "paints no raster image"},
    {1, "stopped at a raster image"},
};

void FreeState(PsState *ps)
{
    PsGcFreeAll(ps);
    PsFreeNames(ps);
    PsMemFree(ps, ps->os);
    PsMemFree(ps, ps->ds);
    PsMemFree(ps, ps->es);
    PsMemFree(ps, ps->ss);
    PsMemFree(ps, ps->scratch);
    PsMemFree(ps, ps->gs);
    // The record itself was the first block: free it through a copy.
    PsState last = *ps;
    PsMemFree(&last, ps);
}

} // namespace

const char *PsResultName(int code)
{
    for (const ResultName &n : kNames) {
        if (n.code == code) return n.name;
    }
    return "unregistered";
}

int PsResultFromName(const char *name)
{
    for (const ResultName &n : kNames) {
        if (n.code < 0 && n.code >= PS_E_LAST_ERROR_NAME && strcmp(n.name, name) == 0) return n.code;
    }
    return PS_E_UNREGISTERED;
}

int PsOpen(const PsConfig *config, PsState **out)
{
    *out = nullptr;
    if (!config || !config->alloc) return PS_E_VMERROR;
    PsState boot;
    memset(&boot, 0, sizeof boot);
    boot.alloc = config->alloc;
    boot.allocUser = config->allocUser;
    boot.read = config->read;
    boot.seek = config->seek;
    boot.fileUser = config->fileUser;
    PsGcInitCounters(&boot, config->memory ? config->memory : PS_DEFAULT_MEMORY, config->gcStress);
    // What the interpreter does to set itself up is not the program's: the
    // budget counts from the end of the open.
    boot.opLimit = UINT64_MAX;
    boot.budgetGrows = !config->operations;
    boot.dscHook = config->dscHook;
    boot.dscUser = config->dscUser;
    boot.imageClient = config->imageClient;
    PsState *ps = static_cast<PsState *>(PsMemAlloc(&boot, sizeof(PsState)));
    if (!ps) return PS_E_VMERROR;
    *ps = boot;
    ps->decodeAllowance = PS_DECODE_SLACK;
    ps->os = static_cast<PsObject *>(PsMemAlloc(ps, PS_MAX_OPERANDS * uint32_t(sizeof(PsObject))));
    ps->ds = static_cast<PsObject *>(PsMemAlloc(ps, PS_MAX_DICT_STACK * uint32_t(sizeof(PsObject))));
    ps->es = static_cast<PsFrame *>(PsMemAlloc(ps, PS_MAX_EXEC_STACK * uint32_t(sizeof(PsFrame))));
    ps->gs = static_cast<PsGState *>(PsMemAlloc(ps, (PS_MAX_GSAVE + 1) * uint32_t(sizeof(PsGState))));
    if (ps->gs) {
        PsInitGState(&ps->gs[0]);
        ps->gsCount = 1;
    }
    int e = ps->os && ps->ds && ps->es && ps->gs ? PsInstallOperators(ps) : PS_E_VMERROR;
    if (e) {
        FreeState(ps);
        return e;
    }
    ps->ops = 0;
    ps->opLimit = config->operations ? config->operations : PS_DEFAULT_OPERATIONS;
    *out = ps;
    return PS_OK;
}

void PsClose(PsState *ps)
{
    if (ps) FreeState(ps);
}

int PsRunFile(PsState *ps, int32_t handle)
{
    if (!ps->read || !ps->seek) return PS_E_IOERROR;
    // The program is the rest of the file.
    int32_t at = ps->seek(ps->fileUser, handle, 0, PS_SEEK_CUR);
    uint64_t length = 0;
    if (at >= 0) {
        int32_t end = ps->seek(ps->fileUser, handle, 0, PS_SEEK_END);
        if (ps->seek(ps->fileUser, handle, at, PS_SEEK_SET) != at) return PS_E_IOERROR;
        if (end > at) length = uint64_t(end - at);
    }
    return PsRunFilePart(ps, handle, at >= 0 ? length : UINT64_MAX);
}

int PsRunFilePart(PsState *ps, int32_t handle, uint64_t length)
{
    if (!ps->read || !ps->seek) return PS_E_IOERROR;
    PsGrowBudget(ps, length == UINT64_MAX ? 0 : length);
    PsSource *src = nullptr;
    if (int e = PsSourceOpenFile(ps, handle, length, &src)) return e;
    uint32_t unread = 0;
    int r = PsRunSource(ps, src, &unread);
    // Give back to the file what the buffer read beyond the program's end.
    if (unread) ps->seek(ps->fileUser, handle, -int32_t(unread), PS_SEEK_CUR);
    return r;
}

int PsRunBytes(PsState *ps, const char *bytes, uint32_t length)
{
    PsGrowBudget(ps, length);
    PsSource *src = nullptr;
    if (int e = PsSourceOpenMemory(ps, reinterpret_cast<const uint8_t *>(bytes), length, &src)) return e;
    uint32_t unread = 0;
    return PsRunSource(ps, src, &unread);
}

uint32_t PsStackDepth(const PsState *ps) { return ps->osCount; }

int PsFormatStack(PsState *ps, char *out, uint32_t capacity)
{
    if (capacity == 0) return PS_E_RANGECHECK;
    uint32_t used = 0;
    out[0] = 0;
    for (uint32_t i = 0; i < ps->osCount; ++i) {
        if (i) {
            if (used + 1 >= capacity) return PS_E_RANGECHECK;
            out[used++] = ' ';
            out[used] = 0;
        }
        if (int e = PsFormatObject(ps->os[i], out, capacity, &used, 0)) return e;
    }
    return int(used);
}

int PsFormatLastError(PsState *ps, char *out, uint32_t capacity)
{
    if (capacity == 0) return PS_E_RANGECHECK;
    uint32_t used = 0;
    out[0] = 0;
    const char *name = PsResultName(ps->lastError);
    uint32_t n = uint32_t(strlen(name));
    if (n >= capacity) n = capacity - 1;
    memcpy(out, name, n);
    used = n;
    out[used] = 0;
    PsObject key, command;
    if (ps->lastError < 0 && ps->lastError >= PS_E_LAST_ERROR_NAME &&
        PsNameObject(ps, "command", false, &key) == PS_OK &&
        PsDictGet(ps, PsDictOf(ps->dollarError), key, &command) == 1) {
        static const char in[] = " in ";
        if (used + sizeof in - 1 < capacity) {
            memcpy(out + used, in, sizeof in);
            used += sizeof in - 1;
            // The object as far as it fits: a long name is cut, not dropped.
            char object[160];
            uint32_t length = 0;
            object[0] = 0;
            if (PsFormatObject(command, object, sizeof object, &length, 8) != PS_OK) length = uint32_t(strlen(object));
            if (length > capacity - 1 - used) length = capacity - 1 - used;
            memcpy(out + used, object, length);
            used += length;
            out[used] = 0;
        }
    }
    return int(strlen(out));
}

uint64_t PsOperationsUsed(const PsState *ps) { return ps->ops; }
uint32_t PsMemoryInUse(const PsState *ps) { return ps->memInUse; }
uint32_t PsMemoryPeak(const PsState *ps) { return ps->memPeak; }
int PsMemoryBudgetReached(const PsState *ps) { return ps->memRefused; }
