// state.h - the interpreter's records: objects, the blocks the collector
// owns, the stacks, and the functions the files of the interpreter share.
//
// An object is a small value record (PsObject) copied freely: simple
// objects hold their value, composite ones point at a block that the
// collector owns (PsGc: strings, arrays, dictionaries, files). A string or
// array object sees a window (offset, length) of its block, so
// getinterval shares storage with the original. Names are interned once and
// live as long as the interpreter.
//
// Convention of every internal function: 0 (PS_OK) or a negative PsResult.
// An operator checks all its operands before it pops any, so that after an
// error the operand stack is as the operator found it.
//
// Rooting rule: any allocation may run the collector, which keeps what the
// stacks, the dictionary stack, the scanner's stack, the well-known
// dictionaries and ps->temps reach. A block just made must be on one of
// them before the next allocation.
#ifndef PSCRIPT_STATE_H
#define PSCRIPT_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "image.h"
#include "limits.h"
#include "pscript.h"

enum PsType : uint8_t {
    PT_NULL,
    PT_INTEGER,
    PT_REAL,
    PT_BOOLEAN,
    PT_NAME,
    PT_STRING,
    PT_ARRAY,
    PT_PACKED,
    PT_DICT,
    PT_OPERATOR,
    PT_MARK,
    PT_FILE,
    PT_SAVE,
    PT_GSTATE
};

// flags: the executable bit and, for strings, arrays and files, the access.
enum : uint8_t { PF_EXEC = 1 };
enum : uint8_t { PA_UNLIMITED = 0, PA_READONLY = 1, PA_EXECUTEONLY = 2, PA_NONE = 3 };

struct PsState;
struct PsGc;
struct PsDict;
struct PsFile;

struct PsName {
    PsName *next; // in its bucket of the name table
    uint32_t hash;
    uint32_t length;
    char text[1]; // length bytes, then a zero
};

typedef int (*PsOperatorFn)(PsState *ps);
struct PsOperator {
    const char *name;
    PsOperatorFn fn;
};

struct PsObject {
    uint8_t type;
    uint8_t flags; // PF_EXEC | access << 1
    uint16_t spare;
    uint32_t length; // strings, arrays: the window's length
    uint32_t offset; // strings, arrays: where the window begins in its block
    union {
        int32_t integer;
        float real;
        int32_t boolean;
        PsName *name;
        PsGc *block; // strings, arrays, packed arrays, dictionaries, files, gstates
        const PsOperator *op;
        uint32_t save;
    } u;
};

// 24 bytes with 4 of padding where pointers take 8 (16 where they take 4).
// Sixteen would need a 16-bit length and offset (a block holds 65535 bytes
// or objects at most), but measured through the benchmark's programs it
// made procedure calls through names about a third slower, and an empty
// loop two thirds, for a tenth gained on array and dictionary work.
static_assert(sizeof(PsObject) == (sizeof(void *) == 8 ? 24 : 16), "PsObject's size");

// A block the collector owns; its contents follow the header.
enum : uint8_t { GC_STRING = 1, GC_ARRAY, GC_DICT, GC_FILE, GC_GSTATE };
struct alignas(8) PsGc {
    PsGc *next;     // every block, newest first
    PsGc *gray;     // blocks marked but not yet scanned
    uint32_t count; // bytes of a string, objects of an array
    uint8_t kind;
    uint8_t marked;
    uint8_t global; // made in global VM: save and restore leave it alone
    uint8_t spare;
    // save and restore (vm.cpp): the serial of the innermost save in force
    // when the block was made (0: none), and of the save whose undo log
    // holds its contents as they were (0: none)
    uint32_t born, logged;
};

struct PsDictEntry {
    PsObject key; // PT_NULL: an empty slot
    PsObject value;
};
struct PsDict {
    PsDictEntry *slots; // capacity slots, a power of two, from PsMemAlloc
    uint32_t capacity;
    uint32_t count;
    uint32_t maxLength;
    uint8_t access;
};

// Execution stack frames.
enum : uint8_t {
    FR_PROC,     // body: the procedure, index: the next element
    FR_FILE,     // object: the file whose tokens are run
    FR_STOPPED,  // a stopped context
    FR_LOOP,     // body
    FR_REPEAT,   // body, count left in n.count
    FR_FOR_INT,  // body, n.i
    FR_FOR_REAL, // body, n.r
    FR_FORALL    // body, object: the array, string or dictionary; index
};
struct PsFrame {
    uint8_t kind;
    uint8_t glyph; // a procedure that set a glyph's width (setcachedevice)
    uint32_t index;
    union {
        int32_t count;
        struct {
            int32_t current, step, limit;
        } i;
        struct {
            float current, step, limit;
        } r;
    } n;
    PsObject body;
    PsObject object;
};

struct PsSource;

// A save in force (vm.cpp): its serial, which no other save has, the
// graphics states below the one it pushed, and the undo log of the blocks
// changed since, newest first.
struct PsUndo;
struct PsSaveLevel {
    uint32_t serial;
    uint32_t gsCount;
    PsUndo *undo;
};

// A colour space as the image operators need it: its family (PS_CS_* of
// image.h), for Indexed its base family, hival and lookup (a string or a
// procedure), and how many components a colour in it has.
// A Pattern space (family), over a base space or none (base 0).
enum { PS_CS_PATTERN = 0x200 };
struct PsSpace {
    int32_t family;
    int32_t base;
    int32_t hival;
    uint32_t components;
    PsObject lookup;
    // A CIE-based space's range of each component (RangeA, RangeABC, ...),
    // which is an image's default Decode; ranged is 0 for other spaces.
    int32_t ranged;
    float range[8];
    // A CIEBasedDEF or CIEBasedDEFG space, whose Table (checked when the
    // space was set) an image's samples go through (PsCieTableOf).
    int32_t cieTable;
};

// A CIEBasedDEF or CIEBasedDEFG space's lookup to ABC: the Table's
// dimensions and its entries (for DEF an array of NH strings of
// 3 x NI x NJ bytes, for DEFG an array of NH arrays of NI strings of
// 3 x NJ x NK bytes), DecodeDEF or DecodeDEFG (an array of a procedure an
// input, or null), RangeHIJ or RangeHIJK, and RangeABC.
struct PsCieTable {
    uint32_t inputs; // 3 or 4
    uint32_t size[4];
    PsObject entries;
    PsObject decode;
    float rangeHIJ[8];
    float rangeABC[6];
};

// The graphics state, as far as it orients and colours a picture. The
// current point is kept in device space, as the CTM placed it.
struct PsGState {
    double ctm[6];
    PsObject space; // as the program gave it: a name, an array, or null for DeviceGray
    PsSpace resolved;
    float color[4];
    double pointX, pointY;
    int32_t hasPoint;
    PsObject font;
    float lineWidth, miterLimit, flat;
    int32_t lineCap, lineJoin;
};

// The fixed roots of PsState: an operator's temporaries at once, and an
// image operator's sources, their bytes now, the lookup of its colour space
// and its mask's source and bytes.
constexpr uint32_t PS_TEMP_ROOTS = 4;
constexpr uint32_t PS_IMAGE_ROOTS = 12;

struct PsState {
    // memory (memory.cpp), from the owner's allocator
    PsAllocFn alloc;
    void *allocUser;
    uint32_t memBudget, memInUse, memPeak;
    int32_t memRefused; // an allocation was refused for the budget, not by the kernel
    uint32_t gcAllocatedSince, gcLiveAfter;
    PsGc *blocks, *gray;
    int32_t gcStress, gcRunning;
    uint32_t gcRuns;
    uint64_t gcMarked; // objects and slots the collection running has looked at
    // operations (exec.cpp)
    uint64_t ops, opLimit;
    int32_t budgetGone;
    int32_t budgetGrows; // no budget was given: each program adds to it
    // stacks
    PsObject *os;
    uint32_t osCount;
    PsObject *ds;
    uint32_t dsCount;
    PsFrame *es;
    uint32_t esCount;
    uint32_t esFloor; // frames below belong to runs further out
    PsObject *ss;     // the scanner's stack of unfinished procedures
    uint32_t ssCount, ssCapacity;
    PsObject temps[PS_TEMP_ROOTS]; // roots for an operator's own temporaries
    uint32_t tempCount;
    PsObject current; // the object being executed, for the error report
    uint8_t *scratch; // the scanner's text of a token, from PsMemAlloc
    uint32_t scratchCapacity;
    // names (object.cpp)
    PsName **names;
    uint32_t nameBuckets, nameCount;
    // the well-known dictionaries
    PsObject systemdict, globaldict, userdict, errordict, dollarError, statusdict;
    // the state of the program
    int32_t packing;
    int32_t global; // setglobal's mode: blocks made in it are global
    // the saves in force, saves[saveLevel - 1] the innermost (vm.cpp)
    PsSaveLevel saves[PS_MAX_SAVE_LEVEL];
    uint32_t saveLevel, saveSerial;
    int32_t stopCode; // the error that a stop now unwinds for, or 0
    int32_t lastError;
    // the owner's files (PsRunFile)
    PsReadFn read;
    PsSeekFn seek;
    void *fileUser;
    PsDscHook dscHook;
    void *dscUser;
    // the graphics states, gs[gsCount - 1] the current one (graphics)
    PsGState *gs;
    uint32_t gsCount;
    // operators running procedures (exec.cpp), and what ends a run for good
    uint32_t callDepth;
    int32_t halt;
    // tokens being scanned (scan.cpp): no procedure may run under the
    // scanner, which holds a token's text in ps->scratch
    uint32_t scanning;
    uint64_t scanFrom; // where the bytes of the token not yet charged begin
    // rasters (op_image.cpp): the objects an image operator reads while
    // it runs, as roots, and what it told the client
    const PsImageClient *imageClient;
    PsObject imageRoots[PS_IMAGE_ROOTS]; // op_image.cpp numbers the slots
    uint32_t imageRootCount;
    int32_t imageActive;
    uint32_t imageCount;
    PsImageInfo firstImage;
    // the element running now was its procedure's last, and that
    // procedure's frame (popped before it ran) was a glyph's (exec.cpp)
    int32_t tailGlyph;
    // the document's %%BoundingBox, where the header gave one (scan.cpp)
    int32_t havePageBox;
    double pageBox[4];
    uint32_t pages; // showpage and copypage runs: the page a raster is on is pages + 1
    // decode filters (op_filter.cpp): bytes they decoded, and may
    uint64_t decodedBytes, decodeAllowance;
    // the last %%BeginData or %%BeginBinary section counted in bytes: the
    // program file it is in and where it ends (scan.cpp, op_image.cpp)
    PsSource *dataSource;
    uint64_t dataEnd;
};

// ---- memory.cpp: the one allocator, and the collector ----------------
void *PsMemAlloc(PsState *ps, uint32_t size); // null: over budget or no memory
void PsMemFree(PsState *ps, void *block);     // null is left alone
PsGc *PsGcNew(PsState *ps, uint8_t kind, uint32_t count, uint32_t bytes);
void PsGcCollect(PsState *ps);
void PsGcFreeAll(PsState *ps);
void PsGcInitCounters(PsState *ps, uint32_t budget, int32_t stress);

// Marks o and what it reaches as alive, from a root outside the stacks.
void PsGcMarkObject(PsState *ps, const PsObject &o);

// ---- vm.cpp: save and restore of local VM ------------------------------
// Before a change to a block's contents (an array's elements, a
// dictionary's entries or access, a gstate object): the block's contents
// go to the innermost save's undo log, if they are not there already and
// the block is local and older than that save. Strings are not logged: a
// restore leaves their contents as they are. PS_E_VMERROR when the log
// has no room.
int PsVmLog(PsState *ps, PsGc *block);
static inline int PsVmWillChange(PsState *ps, PsGc *block) { return ps->saveLevel ? PsVmLog(ps, block) : PS_OK; }
static inline int PsVmWillChange(PsState *ps, const PsObject &o) { return PsVmWillChange(ps, o.u.block); }
// The undo logs as roots of the collector (memory.cpp), and freed at close.
void PsVmMarkRoots(PsState *ps);
void PsVmFreeAll(PsState *ps);
// The save and restore operators.
int PsVmSave(PsState *ps);
int PsVmRestore(PsState *ps);
// grestore and grestoreall stop at the graphics state a save pushed.
uint32_t PsVmGStateFloor(const PsState *ps);

// ---- object.cpp --------------------------------------------------------
static inline PsObject PsMakeNull()
{
    PsObject o{};
    o.type = PT_NULL;
    return o;
}
static inline PsObject PsMakeInt(int32_t v)
{
    PsObject o{};
    o.type = PT_INTEGER;
    o.u.integer = v;
    return o;
}
static inline PsObject PsMakeReal(float v)
{
    PsObject o{};
    o.type = PT_REAL;
    o.u.real = v;
    return o;
}
static inline PsObject PsMakeBool(bool v)
{
    PsObject o{};
    o.type = PT_BOOLEAN;
    o.u.boolean = v ? 1 : 0;
    return o;
}
static inline PsObject PsMakeMark()
{
    PsObject o{};
    o.type = PT_MARK;
    return o;
}
static inline PsObject PsMakeName(PsName *n, bool exec)
{
    PsObject o{};
    o.type = PT_NAME;
    o.flags = exec ? PF_EXEC : 0;
    o.u.name = n;
    return o;
}
static inline bool PsIsExec(const PsObject &o) { return (o.flags & PF_EXEC) != 0; }
static inline uint8_t PsAccessOf(const PsObject &o) { return uint8_t((o.flags >> 1) & 3); }
static inline void PsSetAccess(PsObject &o, uint8_t a) { o.flags = uint8_t((o.flags & PF_EXEC) | (a << 1)); }
static inline bool PsIsArray(const PsObject &o) { return o.type == PT_ARRAY || o.type == PT_PACKED; }
static inline bool PsIsNumber(const PsObject &o) { return o.type == PT_INTEGER || o.type == PT_REAL; }
static inline double PsNumber(const PsObject &o)
{
    return o.type == PT_INTEGER ? double(o.u.integer) : double(o.u.real);
}
static inline uint8_t *PsStringBytes(const PsObject &o)
{
    return reinterpret_cast<uint8_t *>(o.u.block + 1) + o.offset;
}
static inline PsObject *PsArrayElems(const PsObject &o)
{
    return reinterpret_cast<PsObject *>(o.u.block + 1) + o.offset;
}
static inline PsDict *PsDictOf(const PsObject &o) { return reinterpret_cast<PsDict *>(o.u.block + 1); }
static inline PsFile *PsFileOf(const PsObject &o) { return reinterpret_cast<PsFile *>(o.u.block + 1); }

// An operator's own temporary, rooted in ps->temps while what it does next
// may collect: limitcheck when every root is taken. PsPopTemp lets the
// last one go.
static inline bool PsTempsFull(const PsState *ps) { return ps->tempCount >= sizeof ps->temps / sizeof ps->temps[0]; }
static inline int PsPushTemp(PsState *ps, const PsObject &o)
{
    if (PsTempsFull(ps)) return PS_E_LIMITCHECK;
    ps->temps[ps->tempCount++] = o;
    return PS_OK;
}
static inline void PsPopTemp(PsState *ps) { ps->tempCount--; }
// Readable: neither executeonly nor noaccess. Dictionaries keep their access
// in the dictionary, shared by every object that refers to it.
bool PsCanRead(const PsObject &o);
bool PsCanWrite(const PsObject &o);

int PsIntern(PsState *ps, const char *text, uint32_t length, PsName **out);
int PsNameObject(PsState *ps, const char *text, bool exec, PsObject *out); // zero-terminated text
void PsFreeNames(PsState *ps);
int PsNewString(PsState *ps, uint32_t length, PsObject *out); // zero bytes
int PsNewStringFrom(PsState *ps, const void *bytes, uint32_t length, PsObject *out);
int PsNewArray(PsState *ps, uint32_t length, PsObject *out); // nulls
int PsNewDict(PsState *ps, uint32_t maxLength, PsObject *out);
// Dictionary access by key: a string key stands for the name of its text,
// a real of integral value for that integer. get: 1 found, 0 absent.
int PsDictGet(PsState *ps, PsDict *d, const PsObject &key, PsObject *value);
int PsDictPut(PsState *ps, PsDict *d, const PsObject &key, const PsObject &value);
int PsDictUndef(PsState *ps, PsDict *d, const PsObject &key);
// Puts value under the name key (zero-terminated text) into dict, value a
// root while it goes in.
int PsDictPutNamed(PsState *ps, const PsObject &dict, const char *key, const PsObject &value);
int PsDictGetName(PsState *ps, PsDict *d, PsName *name, PsObject *value); // 1 found, 0 absent
// The value of a name in the dictionary stack, top down: 1 found, 0 absent;
// where receives the dictionary, when not null.
int PsLookup(PsState *ps, PsName *name, PsObject *value, PsObject *where);
// eq: numbers by value, strings and names by text, other composites by
// identity.
bool PsEqual(const PsObject &a, const PsObject &b);

// ---- format.cpp: objects as == writes them, and as cvs makes them ----
// Appends to out[*used..capacity); PS_E_RANGECHECK when it does not fit.
int PsFormatObject(const PsObject &o, char *out, uint32_t capacity, uint32_t *used, int depth);
// cvs: the text of numbers, strings, names, operators and booleans;
// "--nostringval--" for the rest.
int PsTextOf(const PsObject &o, char *out, uint32_t capacity, uint32_t *length);
uint32_t PsFormatReal(float v, char *out); // out: at least 32 bytes

// ---- exec.cpp ----------------------------------------------------------
// Counts units of work against the budget: PS_E_BUDGET when it is spent.
int PsCharge(PsState *ps, uint64_t units);
static inline int PsChargeBytes(PsState *ps, uint64_t bytes) { return PsCharge(ps, bytes / PS_BYTES_PER_OPERATION); }
// What a run of a program of `bytes` bytes adds to a budget that grows.
void PsGrowBudget(PsState *ps, uint64_t bytes);
// Counts work that a function returning no code does (probes of a hash
// table, an allocation, a collection): the next PsCharge, at the latest the
// next step of the loop, ends the run if it spent the budget. Each such
// function's work is bounded by a table's size or by the memory budget, so
// the run overshoots by that much at most.
static inline void PsChargeLater(PsState *ps, uint64_t units) { ps->ops += units; }
// Room for n more operands: the one check of the operand stack's depth.
static inline int PsRoom(const PsState *ps, uint32_t n)
{
    return n > PS_MAX_OPERANDS - ps->osCount ? PS_E_STACKOVERFLOW : PS_OK;
}
int PsPush(PsState *ps, const PsObject &o);
// Pushes a simple object field by field, for the loops' hot paths.
static inline int PsPushSimple(PsState *ps, uint8_t type, int32_t integer, float real)
{
    if (int e = PsRoom(ps, 1)) return e;
    PsObject &o = ps->os[ps->osCount++];
    o.type = type;
    o.flags = 0;
    o.spare = 0;
    o.length = 0;
    o.offset = 0;
    if (type == PT_REAL)
        o.u.real = real;
    else
        o.u.integer = integer;
    return PS_OK;
}
static inline PsObject &PsTop(PsState *ps, uint32_t i) { return ps->os[ps->osCount - 1 - i]; }
static inline void PsPop(PsState *ps, uint32_t n) { ps->osCount -= n; }
int PsPushFrame(PsState *ps, uint8_t kind, PsFrame **out);
// Executes o as the interpreter does a name's value: procedures are called,
// operators run, names looked up, strings and files scanned; other
// objects are pushed.
int PsExecObject(PsState *ps, const PsObject &o);
int PsRun(PsState *ps); // runs the execution stack down to its floor
// Runs a procedure (or executes any object) from inside an operator and
// returns when it has finished, its results on the operand stack: PS_OK,
// or the error that ended it (no stopped below the call catches it), the
// budget, or a halt. Bounded by PS_MAX_CALL_DEPTH.
int PsCallProc(PsState *ps, const PsObject &proc);
// The file being run (the innermost), or an empty file when none is.
int PsCurrentFile(PsState *ps, PsObject *out);
// Runs src as the current file (the file object takes it); unread: bytes
// its buffer holds beyond what the program read.
int PsRunSource(PsState *ps, PsSource *src, uint32_t *unread);

// Checks for operators: enough operands, and their types.
#define PS_NEED(n)                                                                                                     \
    do {                                                                                                               \
        if (ps->osCount < (n)) return PS_E_STACKUNDERFLOW;                                                             \
    } while (0)

// ---- op_stack.cpp, shared with other groups -------------------------
int PsCopyTop(PsState *ps);     // n copy; the integer checked as such
int PsCountToMark(PsState *ps); // objects above the topmost mark, or -1

// ---- the graphics operators, shared with the image operators -----------
// op_color.cpp: the colour space an object names: a name or an array.
int PsResolveSpace(PsState *ps, const PsObject &space, PsSpace *out);
// The lookup of [/CIEBasedDEF dict] or [/CIEBasedDEFG dict], checked
// (typecheck, rangecheck or invalidaccess for a malformed one, rangecheck
// for none); out may be null.
int PsCieTableOf(PsState *ps, const PsObject &space, PsCieTable *out);
static inline PsGState *PsCurrentGState(PsState *ps) { return &ps->gs[ps->gsCount - 1]; }
// op_gstate.cpp
void PsInitGState(PsGState *g);
// op_matrix.cpp: a matrix operand, an array of six numbers.
int PsGetMatrix(const PsObject &array, double m[6]);

// ---- op_filter.cpp -----------------------------------------------------
// The decode filters between a file and what it reads, innermost first,
// joined by '+' ("ASCII85+Flate"), zero-terminated; empty for others.
void PsFilterChain(const PsObject &file, char *out, uint32_t capacity);
// The chain that a data procedure reads through, where its elements tell
// it: the filters it makes, or those of a filter file it names.
void PsProcedureFilterChain(PsState *ps, const PsObject &proc, char *out, uint32_t capacity);
// Whether a chain so named holds a filter this build lacks.
bool PsChainUnavailable(const char *chain);
// After a raster's last row: the filters of the chain read on to the end
// of their data where it is at hand, keeping what they decode, so that the
// file below stands behind the data.
void PsFilterSettle(const PsObject &file);
// resetfile on a ReusableStreamDecode file: its bytes read again from the
// first; 1, or 0 for any other file, which stays as it stands.
int PsFilterRewind(const PsObject &file);

// ---- api.cpp -----------------------------------------------------------
// The code of a PostScript error name; PS_E_UNREGISTERED for others.
int PsResultFromName(const char *name);

// ---- the operator groups, each a table ending in a null name ----------
extern const PsOperator psControlOperators[];
extern const PsOperator psStackOperators[];
extern const PsOperator psMathOperators[];
extern const PsOperator psRelationalOperators[];
extern const PsOperator psTypeOperators[];
extern const PsOperator psDictOperators[];
extern const PsOperator psArrayOperators[];
extern const PsOperator psEnvironmentOperators[];
extern const PsOperator psFileOperators[];
extern const PsOperator psMatrixOperators[];
extern const PsOperator psGStateOperators[];
extern const PsOperator psColorOperators[];
extern const PsOperator psPathOperators[];
extern const PsOperator psFontOperators[];
extern const PsOperator psDeviceOperators[];
extern const PsOperator psExtensionOperators[];
extern const PsOperator psImageOperators[];
extern const PsOperator psFilterOperators[];
extern const PsOperator psResourceOperators[];
extern const PsOperator psEexecOperators[];
extern const PsOperator psErrorHandlers[]; // errordict's, by error name
// operators.cpp: systemdict and the other well-known dictionaries.
int PsInstallOperators(PsState *ps);

#endif
