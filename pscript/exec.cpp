// exec.cpp - the execution loop and the control operators.
//
// The loop runs frames off an explicit execution stack (ps->es): a
// procedure frame hands out its elements one per step, a file frame its
// tokens, and loop frames push their body again while they last. Nothing
// here recurses in C, so a program's recursion is bounded by
// PS_MAX_EXEC_STACK alone, and every step is counted against the budget of
// operations. The last element of a procedure is run after its frame is
// popped, so that a procedure that ends by calling itself runs in constant
// depth.
//
// Errors: an operator returns an error code with its operands untouched;
// the loop records the error in $error and runs the handler that errordict
// names for it. The default handlers stop: the execution stack unwinds to
// the innermost stopped, which pushes true; with none, the run ends with the
// error's code. Running out of operations is not a PostScript error: it
// ends the run at once, whatever stopped contexts are open.
#include <string.h>

#include "scan.h"
#include "source.h"
#include "state.h"

namespace {

// An operator's internal answer: the stacks were unwound and the run ends
// with ps->lastError. Positive, so never mistaken for a PsResult.
constexpr int kUnwound = 2;

bool IsProcedure(const PsObject &o) { return PsIsArray(o) && PsIsExec(o); }

int PushProc(PsState *ps, const PsObject &proc)
{
    if (proc.length == 0) return PS_OK;
    PsFrame *f;
    if (int e = PsPushFrame(ps, FR_PROC, &f)) return e;
    f->body = proc;
    return PS_OK;
}

// stop: to the innermost stopped context within this run, which then
// pushes true; with none, the run ends.
int Stop(PsState *ps)
{
    for (uint32_t i = ps->esCount; i-- > ps->esFloor;) {
        if (ps->es[i].kind != FR_STOPPED) continue;
        PsChargeLater(ps, (ps->esCount - i) / 16);
        ps->esCount = i;
        ps->stopCode = 0;
        if (PsRoom(ps, 1)) ps->osCount = 0; // a stack overflow's stack
        ps->os[ps->osCount++] = PsMakeBool(true);
        return PS_OK;
    }
    ps->esCount = ps->esFloor;
    ps->lastError = ps->stopCode ? ps->stopCode : PS_E_STOP;
    ps->stopCode = 0;
    return kUnwound;
}

int ErrorNameObject(PsState *ps, int code, PsObject *out) { return PsNameObject(ps, PsResultName(code), false, out); }

int DefaultHandler(PsState *ps);

// Records the error in $error and runs its handler.
int HandleError(PsState *ps, int code)
{
    if (ps->halt) return ps->halt; // the client ended the run: no handler runs
    // Work charged behind an operator (an allocation, a collection) may have
    // spent the budget before the error it then met: the run ends on the
    // budget, not in a handler that would run on past it.
    if (ps->ops > ps->opLimit) ps->budgetGone = 1;
    if (code == PS_E_BUDGET || ps->budgetGone) return PS_E_BUDGET;
    if (code == kUnwound) return code;
    PsChargeLater(ps, PS_ERROR_OPERATIONS);
    PsObject name, key;
    if (int e = ErrorNameObject(ps, code, &name)) return e;
    PsDict *err = PsDictOf(ps->dollarError);
    PsObject command = ps->current;
    int e = PsNameObject(ps, "newerror", false, &key);
    if (!e) e = PsDictPut(ps, err, key, PsMakeBool(true));
    if (!e) e = PsNameObject(ps, "errorname", false, &key);
    if (!e) e = PsDictPut(ps, err, key, name);
    if (!e) e = PsNameObject(ps, "command", false, &key);
    if (!e) e = PsDictPut(ps, err, key, command);
    if (e) { // no room even to record it: end the run with it
        ps->esCount = ps->esFloor;
        ps->lastError = code;
        return kUnwound;
    }
    ps->stopCode = code;
    PsObject handler;
    if (PsDictGet(ps, PsDictOf(ps->errordict), name, &handler) != 1 ||
        (handler.type == PT_OPERATOR && handler.u.op->fn == DefaultHandler)) {
        return Stop(ps);
    }
    // A handler of the program's own: it finds the command on the stack.
    if (PsRoom(ps, 1)) ps->osCount = 0;
    ps->os[ps->osCount++] = command;
    if (int e2 = PsExecObject(ps, handler)) {
        ps->esCount = ps->esFloor;
        ps->lastError = e2;
        return kUnwound;
    }
    return PS_OK;
}

// errordict's entries: command -> (records it and stops).
int DefaultHandler(PsState *ps)
{
    PS_NEED(1);
    int code = PsResultFromName(ps->current.u.op->name);
    ps->current = PsTop(ps, 0);
    PsPop(ps, 1);
    return HandleError(ps, code);
}

// One step of a forall: pushes the next element (or key and value) and the
// body; 0 when the collection is done.
int ForallStep(PsState *ps, PsFrame *f, bool *done)
{
    const PsObject &c = f->object;
    *done = false;
    if (c.type == PT_DICT) {
        PsDict *d = PsDictOf(c);
        while (f->index < d->capacity && d->slots[f->index].key.type == PT_NULL) f->index++;
        if (f->index >= d->capacity) {
            *done = true;
            return PS_OK;
        }
        if (int e = PsRoom(ps, 2)) return e;
        ps->os[ps->osCount++] = d->slots[f->index].key;
        ps->os[ps->osCount++] = d->slots[f->index].value;
        f->index++;
    } else {
        if (f->index >= c.length) {
            *done = true;
            return PS_OK;
        }
        PsObject el = c.type == PT_STRING ? PsMakeInt(PsStringBytes(c)[f->index]) : PsArrayElems(c)[f->index];
        if (int e = PsPush(ps, el)) return e;
        f->index++;
    }
    return PS_OK;
}

} // namespace

int PsCharge(PsState *ps, uint64_t units)
{
    ps->ops += units;
    if (ps->ops > ps->opLimit || ps->budgetGone) {
        ps->budgetGone = 1;
        return PS_E_BUDGET;
    }
    return PS_OK;
}

void PsGrowBudget(PsState *ps, uint64_t bytes)
{
    if (ps->budgetGrows) ps->opLimit += bytes * PS_OPERATIONS_PER_PROGRAM_BYTE;
}

int PsPush(PsState *ps, const PsObject &o)
{
    if (int e = PsRoom(ps, 1)) return e;
    ps->os[ps->osCount++] = o;
    return PS_OK;
}

int PsPushFrame(PsState *ps, uint8_t kind, PsFrame **out)
{
    if (ps->esCount >= PS_MAX_EXEC_STACK) return PS_E_EXECSTACKOVERFLOW;
    PsFrame *f = &ps->es[ps->esCount++];
    memset(f, 0, sizeof *f);
    f->kind = kind;
    *out = f;
    return PS_OK;
}

int PsExecObject(PsState *ps, const PsObject &o)
{
    PsObject x = o;
    for (;;) {
        if (!PsIsExec(x)) return PsPush(ps, x);
        switch (x.type) {
        case PT_NAME: {
            PsObject value;
            if (!PsLookup(ps, x.u.name, &value, nullptr)) return PS_E_UNDEFINED;
            if (int e = PsCharge(ps, 1)) return e; // names may name names
            x = value;
            if (IsProcedure(x)) {
                if (PsAccessOf(x) == PA_NONE) return PS_E_INVALIDACCESS;
                return PushProc(ps, x);
            }
            continue;
        }
        case PT_OPERATOR: ps->current = x; return x.u.op->fn(ps);
        case PT_ARRAY:
        case PT_PACKED:
            if (PsAccessOf(x) == PA_NONE) return PS_E_INVALIDACCESS;
            return PushProc(ps, x);
        case PT_STRING: {
            if (PsAccessOf(x) == PA_NONE) return PS_E_INVALIDACCESS;
            // Scanned like a file: a file over the string's bytes.
            ps->current = x;
            PsSource *src = nullptr;
            if (int e = PsSourceOpenMemory(ps, PsStringBytes(x), x.length, &src)) return e;
            PsObject file;
            if (int e = PsNewFile(ps, src, true, &file)) {
                PsSourceFree(ps, src);
                return e;
            }
            PsFileOf(file)->keep = x;
            PsFrame *f;
            if (int e = PsPushFrame(ps, FR_FILE, &f)) return e;
            f->object = file;
            return PS_OK;
        }
        case PT_FILE: {
            if (PsAccessOf(x) == PA_NONE) return PS_E_INVALIDACCESS;
            PsFrame *f;
            if (int e = PsPushFrame(ps, FR_FILE, &f)) return e;
            f->object = x;
            return PS_OK;
        }
        default: // null, and executable simple objects: nothing to run
            if (x.type == PT_NULL) return PS_OK;
            return PsPush(ps, x);
        }
    }
}

int PsRun(PsState *ps)
{
    for (;;) {
        if (ps->esCount <= ps->esFloor) return PS_OK;
        if (int e = PsCharge(ps, 1)) return e;
        PsFrame *f = &ps->es[ps->esCount - 1];
        int err = PS_OK;
        PsObject x;
        switch (f->kind) {
        case FR_PROC: {
            // The element is copied once, into ps->current, which keeps it
            // when the frame is gone: the last element runs after its
            // procedure's frame is popped.
            const PsObject &el = PsArrayElems(f->body)[f->index++];
            ps->current = el;
            // A glyph's procedure stays a glyph's in what its last element
            // runs: the frame that element pushes (a procedure it calls,
            // an if's body) takes the mark where the popped one had it.
            const bool last = f->index >= f->body.length;
            const bool glyphTail = last && f->glyph;
            const uint32_t slot = ps->esCount - 1;
            ps->tailGlyph = glyphTail;
            if (last) ps->esCount--;
            const PsObject &cur = ps->current;
            if (cur.type == PT_OPERATOR && PsIsExec(cur))
                err = cur.u.op->fn(ps); // bound: the common case
            else if (IsProcedure(cur) || !PsIsExec(cur))
                err = PsPush(ps, cur);
            else
                err = PsExecObject(ps, PsObject(cur));
            if (glyphTail && ps->esCount > slot) ps->es[slot].glyph = 1;
            ps->tailGlyph = 0;
            break;
        }
        case FR_FILE: {
            PsFile *file = PsFileOf(f->object);
            ps->current = f->object;
            int r = file->source ? PsScanToken(ps, file->source, file->dsc != 0, &x) : 0;
            if (r == 0) {
                ps->esCount--;
                break;
            }
            if (r < 0) {
                err = r;
                break;
            }
            ps->current = x;
            if (IsProcedure(x) || !PsIsExec(x))
                err = PsPush(ps, x);
            else
                err = PsExecObject(ps, x);
            break;
        }
        case FR_STOPPED:
            ps->esCount--;
            err = PsPushSimple(ps, PT_BOOLEAN, 0, 0);
            break;
        case FR_LOOP: err = PushProc(ps, f->body); break;
        case FR_REPEAT:
            if (f->n.count <= 0) {
                ps->esCount--;
            } else {
                f->n.count--;
                err = PushProc(ps, f->body);
            }
            break;
        case FR_FOR_INT: {
            int64_t cur = f->n.i.current;
            if (f->n.i.step >= 0 ? cur > f->n.i.limit : cur < f->n.i.limit) {
                ps->esCount--;
                break;
            }
            if ((err = PsPushSimple(ps, PT_INTEGER, int32_t(cur), 0))) break;
            int64_t next = cur + f->n.i.step;
            if (next > INT32_MAX || next < INT32_MIN) {
                // Past every limit a 32-bit integer can hold: this step is
                // the last.
                f->n.i.limit = f->n.i.step >= 0 ? INT32_MIN : INT32_MAX;
                f->n.i.current = f->n.i.step >= 0 ? INT32_MAX : INT32_MIN;
            } else {
                f->n.i.current = int32_t(next);
            }
            err = PushProc(ps, f->body);
            break;
        }
        case FR_FOR_REAL: {
            float cur = f->n.r.current;
            if (f->n.r.step >= 0 ? cur > f->n.r.limit : cur < f->n.r.limit) {
                ps->esCount--;
                break;
            }
            if ((err = PsPushSimple(ps, PT_REAL, 0, cur))) break;
            f->n.r.current = cur + f->n.r.step;
            err = PushProc(ps, f->body);
            break;
        }
        case FR_FORALL: {
            bool done;
            err = ForallStep(ps, f, &done);
            if (!err && done)
                ps->esCount--;
            else if (!err)
                err = PushProc(ps, f->body);
            break;
        }
        }
        if (err) {
            err = HandleError(ps, err);
            if (err == kUnwound) return ps->lastError;
            if (err) return err;
        }
    }
}

int PsCallProc(PsState *ps, const PsObject &proc)
{
    if (ps->callDepth >= PS_MAX_CALL_DEPTH) return PS_E_LIMITCHECK;
    if (int e = PsCharge(ps, PS_CALL_OPERATIONS)) return e;
    uint32_t floor = ps->esCount;
    uint32_t outerFloor = ps->esFloor;
    PsObject current = ps->current;
    if (int e = PsExecObject(ps, proc)) return e;
    ps->esFloor = floor;
    ps->callDepth++;
    int r = PsRun(ps);
    ps->callDepth--;
    ps->esCount = floor;
    ps->esFloor = outerFloor;
    ps->current = current;
    return r;
}

int PsCurrentFile(PsState *ps, PsObject *out)
{
    for (uint32_t i = ps->esCount; i-- > 0;) {
        if ((ps->esCount - i) % 16 == 0) PsChargeLater(ps, 1);
        if (ps->es[i].kind == FR_FILE) {
            *out = ps->es[i].object;
            return PS_OK;
        }
    }
    // No file is being run: an empty one.
    PsSource *src = nullptr;
    if (int e = PsSourceOpenMemory(ps, nullptr, 0, &src)) return e;
    if (int e = PsNewFile(ps, src, true, out)) {
        PsSourceFree(ps, src);
        return e;
    }
    return PS_OK;
}

int PsRunSource(PsState *ps, PsSource *src, uint32_t *unread)
{
    *unread = 0;
    ps->halt = 0;
    if (ps->budgetGone) {
        PsSourceFree(ps, src);
        return PS_E_BUDGET;
    }
    PsObject file;
    if (int e = PsNewFile(ps, src, true, &file)) {
        PsSourceFree(ps, src);
        return e;
    }
    PsFileOf(file)->dsc = 1;
    if (int e = PsPushTemp(ps, file)) return e; // kept through the end of the run
    PsFrame *f;
    int r = PsPushFrame(ps, FR_FILE, &f);
    if (r == PS_OK) {
        f->object = file;
        uint32_t floor = ps->esCount - 1;
        uint32_t outerFloor = ps->esFloor;
        ps->esFloor = floor;
        r = PsRun(ps);
        ps->esCount = floor;
        ps->esFloor = outerFloor;
    }
    ps->current = PsMakeNull();
    ps->ssCount = 0;
    if (ps->dataSource == src) ps->dataSource = nullptr;
    if (r < 0) ps->lastError = r;
    if (r == PS_OK && ps->imageClient && ps->imageCount == 0) r = PS_E_NO_RASTER;
    // The file object may outlive the run (a program can leave currentfile
    // on the stack), but what it reads belongs to the caller: from now on it
    // reads as ended.
    *unread = uint32_t(src->end - src->cur);
    src->cur = src->end;
    src->refill = nullptr;
    src->status = 1;
    PsPopTemp(ps);
    return r;
}

// ---- control operators -------------------------------------------------

namespace {

int OpExec(PsState *ps)
{
    PS_NEED(1);
    PsObject x = PsTop(ps, 0);
    PsPop(ps, 1);
    int e = PsExecObject(ps, x);
    if (e) ps->os[ps->osCount++] = x; // as it was
    return e;
}

int OpIf(PsState *ps)
{
    PS_NEED(2);
    const PsObject &b = PsTop(ps, 1), &p = PsTop(ps, 0);
    if (b.type != PT_BOOLEAN || !PsIsArray(p)) return PS_E_TYPECHECK;
    PsObject proc = p;
    bool run = b.u.boolean != 0;
    if (run) {
        if (int e = PushProc(ps, proc)) return e;
    }
    PsPop(ps, 2);
    return PS_OK;
}

int OpIfelse(PsState *ps)
{
    PS_NEED(3);
    const PsObject &b = PsTop(ps, 2);
    if (b.type != PT_BOOLEAN || !PsIsArray(PsTop(ps, 1)) || !PsIsArray(PsTop(ps, 0))) {
        return PS_E_TYPECHECK;
    }
    PsObject proc = b.u.boolean ? PsTop(ps, 1) : PsTop(ps, 0);
    if (int e = PushProc(ps, proc)) return e;
    PsPop(ps, 3);
    return PS_OK;
}

int OpFor(PsState *ps)
{
    PS_NEED(4);
    const PsObject &init = PsTop(ps, 3), &step = PsTop(ps, 2), &limit = PsTop(ps, 1);
    if (!PsIsNumber(init) || !PsIsNumber(step) || !PsIsNumber(limit) || !PsIsArray(PsTop(ps, 0))) {
        return PS_E_TYPECHECK;
    }
    bool integral = init.type == PT_INTEGER && step.type == PT_INTEGER && limit.type == PT_INTEGER;
    PsFrame *f;
    if (int e = PsPushFrame(ps, integral ? FR_FOR_INT : FR_FOR_REAL, &f)) return e;
    f->body = PsTop(ps, 0);
    if (integral) {
        f->n.i.current = init.u.integer;
        f->n.i.step = step.u.integer;
        f->n.i.limit = limit.u.integer;
    } else {
        f->n.r.current = float(PsNumber(init));
        f->n.r.step = float(PsNumber(step));
        f->n.r.limit = float(PsNumber(limit));
    }
    PsPop(ps, 4);
    return PS_OK;
}

int OpRepeat(PsState *ps)
{
    PS_NEED(2);
    const PsObject &n = PsTop(ps, 1);
    if (n.type != PT_INTEGER || !PsIsArray(PsTop(ps, 0))) return PS_E_TYPECHECK;
    if (n.u.integer < 0) return PS_E_RANGECHECK;
    PsFrame *f;
    if (int e = PsPushFrame(ps, FR_REPEAT, &f)) return e;
    f->body = PsTop(ps, 0);
    f->n.count = n.u.integer;
    PsPop(ps, 2);
    return PS_OK;
}

int OpLoop(PsState *ps)
{
    PS_NEED(1);
    if (!PsIsArray(PsTop(ps, 0))) return PS_E_TYPECHECK;
    PsFrame *f;
    if (int e = PsPushFrame(ps, FR_LOOP, &f)) return e;
    f->body = PsTop(ps, 0);
    PsPop(ps, 1);
    return PS_OK;
}

int OpForall(PsState *ps)
{
    PS_NEED(2);
    const PsObject &c = PsTop(ps, 1);
    if (!PsIsArray(PsTop(ps, 0))) return PS_E_TYPECHECK;
    if (c.type != PT_DICT && c.type != PT_STRING && !PsIsArray(c)) return PS_E_TYPECHECK;
    if (!PsCanRead(c)) return PS_E_INVALIDACCESS;
    PsFrame *f;
    if (int e = PsPushFrame(ps, FR_FORALL, &f)) return e;
    f->object = c;
    f->body = PsTop(ps, 0);
    PsPop(ps, 2);
    return PS_OK;
}

// The frames searched are charged: a handler that ignores invalidexit
// could otherwise search a deep stack at every step.
int OpExit(PsState *ps)
{
    for (uint32_t i = ps->esCount; i-- > ps->esFloor;) {
        uint8_t k = ps->es[i].kind;
        if ((ps->esCount - i) % 16 == 0) PsChargeLater(ps, 1);
        if (k == FR_STOPPED || k == FR_FILE) return PS_E_INVALIDEXIT;
        if (k == FR_LOOP || k == FR_REPEAT || k == FR_FOR_INT || k == FR_FOR_REAL || k == FR_FORALL) {
            ps->esCount = i;
            return PS_OK;
        }
    }
    return PS_E_INVALIDEXIT;
}

int OpStop(PsState *ps) { return Stop(ps); }

int OpStopped(PsState *ps)
{
    PS_NEED(1);
    PsFrame *f;
    if (int e = PsPushFrame(ps, FR_STOPPED, &f)) return e;
    PsObject x = PsTop(ps, 0);
    PsPop(ps, 1);
    if (int e = PsExecObject(ps, x)) {
        ps->esCount--;
        ps->os[ps->osCount++] = x;
        return e;
    }
    return PS_OK;
}

int OpCountexecstack(PsState *ps) { return PsPush(ps, PsMakeInt(int32_t(ps->esCount))); }

int OpCurrentfile(PsState *ps)
{
    if (int e = PsRoom(ps, 1)) return e;
    PsObject file;
    if (int e = PsCurrentFile(ps, &file)) return e;
    return PsPush(ps, file);
}

} // namespace

const PsOperator psControlOperators[] = {
    {"exec", OpExec},
    {"if", OpIf},
    {"ifelse", OpIfelse},
    {"for", OpFor},
    {"repeat", OpRepeat},
    {"loop", OpLoop},
    {"forall", OpForall},
    {"exit", OpExit},
    {"stop", OpStop},
    {"stopped", OpStopped},
    {"countexecstack", OpCountexecstack},
    {"currentfile", OpCurrentfile},
    {nullptr, nullptr},
};

// One operator object per error name: errordict's default handlers.
const PsOperator psErrorHandlers[] = {
    {"dictfull", DefaultHandler},
    {"dictstackoverflow", DefaultHandler},
    {"dictstackunderflow", DefaultHandler},
    {"execstackoverflow", DefaultHandler},
    {"invalidaccess", DefaultHandler},
    {"invalidexit", DefaultHandler},
    {"invalidfileaccess", DefaultHandler},
    {"invalidrestore", DefaultHandler},
    {"ioerror", DefaultHandler},
    {"limitcheck", DefaultHandler},
    {"rangecheck", DefaultHandler},
    {"stackoverflow", DefaultHandler},
    {"stackunderflow", DefaultHandler},
    {"syntaxerror", DefaultHandler},
    {"typecheck", DefaultHandler},
    {"undefined", DefaultHandler},
    {"undefinedresult", DefaultHandler},
    {"unmatchedmark", DefaultHandler},
    {"VMerror", DefaultHandler},
    {"unregistered", DefaultHandler},
    {nullptr, nullptr},
};
