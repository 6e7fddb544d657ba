// pscript.h - a bounded PostScript interpreter: the calls its owner makes.
//
// An interpreter is opened with its budgets, its allocator and its reader,
// runs one or more programs (a file of its owner's or bytes in memory, each
// as the current file), and is closed, which frees every block it took. Every call returns PS_OK (0) or a
// negative code: a PostScript error that no `stopped` caught, PS_E_STOP for
// a `stop` outside any `stopped`, or PS_E_BUDGET when the program used up
// its operations. A run with an image client (image.h) may also end with
// PS_IMAGE_STOP (1), when the client stopped it at a raster, or with
// PS_E_NO_RASTER, when it painted none. Nothing here throws, prints or
// opens a file, and the interpreter reaches memory and files only through
// the functions its owner gives it in PsConfig.
#ifndef PSCRIPT_PSCRIPT_H
#define PSCRIPT_PSCRIPT_H

#include <stdint.h>

enum PsResult {
    PS_OK = 0,
    PS_E_DICTFULL = -1,
    PS_E_DICTSTACKOVERFLOW = -2,
    PS_E_DICTSTACKUNDERFLOW = -3,
    PS_E_EXECSTACKOVERFLOW = -4,
    PS_E_INVALIDACCESS = -5,
    PS_E_INVALIDEXIT = -6,
    PS_E_INVALIDFILEACCESS = -7,
    PS_E_INVALIDRESTORE = -8,
    PS_E_IOERROR = -9,
    PS_E_LIMITCHECK = -10,
    PS_E_RANGECHECK = -11,
    PS_E_STACKOVERFLOW = -12,
    PS_E_STACKUNDERFLOW = -13,
    PS_E_SYNTAXERROR = -14,
    PS_E_TYPECHECK = -15,
    PS_E_UNDEFINED = -16,
    PS_E_UNDEFINEDRESULT = -17,
    PS_E_UNMATCHEDMARK = -18,
    PS_E_VMERROR = -19,
    PS_E_UNREGISTERED = -20,
    PS_E_LAST_ERROR_NAME = -20, // codes down to here are PostScript errors
    PS_E_STOP = -30,            // stop with no stopped around it
    PS_E_BUDGET = -31,          // operations used up: never caught by stopped
    PS_E_NO_RASTER = -32        // the program ended, having painted no raster
};

// The error's PostScript name ("typecheck"), "stop", "budget exhausted" or
// "ok"; never null.
const char *PsResultName(int code);

// A DSC comment that counts the data behind it, as the scanner meets it:
// %%BeginData: count [Hex|Binary|ASCII] [Bytes|Lines], or
// %%BeginBinary: count. offset is where the line behind the comment begins,
// counted in bytes of the current file.
enum { PS_DSC_BEGIN_DATA = 1, PS_DSC_BEGIN_BINARY = 2 };
enum { PS_DSC_ASCII = 0, PS_DSC_HEX = 1, PS_DSC_BINARY = 2 };
struct PsDscNote {
    int32_t kind;  // PS_DSC_BEGIN_DATA or PS_DSC_BEGIN_BINARY
    int32_t type;  // PS_DSC_ASCII, PS_DSC_HEX or PS_DSC_BINARY
    int32_t lines; // 1: count is in lines, 0: in bytes
    uint32_t count;
    uint64_t offset;
};
// What the hook returns: go on scanning, skip the counted bytes or lines
// that follow the comment line, or a negative code that ends the scan with
// that error.
enum { PS_DSC_CONTINUE = 0, PS_DSC_SKIP = 1 };
typedef int (*PsDscHook)(void *user, const PsDscNote *note);

struct PsImageClient;

// The interpreter's memory, as Lua's lua_Alloc gives it: with size above 0
// and block null, a new block of size bytes (null when there is none); with
// size 0, block given back (block may be null), and null returned. Every
// block the interpreter takes goes through this one function, and it
// counts them against its own budget.
typedef void *(*PsAllocFn)(void *user, void *block, uint32_t size);
// The owner's files that PsRunFile reads, by the handle the owner passes:
// read up to count bytes into buffer (the bytes read, 0 at the end, or a
// negative value for an error), and move to offset from whence (the new
// position, or a negative value).
enum { PS_SEEK_SET = 0, PS_SEEK_CUR = 1, PS_SEEK_END = 2 };
typedef int32_t (*PsReadFn)(void *user, int32_t handle, void *buffer, int32_t count);
typedef int32_t (*PsSeekFn)(void *user, int32_t handle, int32_t offset, int32_t whence);

struct PsConfig {
    // 0: PS_DEFAULT_OPERATIONS, and PS_OPERATIONS_PER_PROGRAM_BYTE more for
    // each byte of each program run (limits.h)
    uint64_t operations;
    uint32_t memory;   // bytes; 0: PS_DEFAULT_MEMORY
    PsDscHook dscHook; // may be null
    void *dscUser;
    int32_t gcStress;                 // 1: collect at every allocation (tests)
    const PsImageClient *imageClient; // may be null: rasters are read and dropped
    PsAllocFn alloc;                  // required: PsOpen refuses a config without it
    void *allocUser;
    PsReadFn read; // may be null with seek: PsRunFile is then an ioerror
    PsSeekFn seek;
    void *fileUser;
};

struct PsState;

// Opens an interpreter with systemdict, globaldict and userdict in place;
// PS_E_VMERROR when the config gives no allocator or the budget is too
// small.
int PsOpen(const PsConfig *config, PsState **out);
// Frees everything the interpreter holds; null is left alone.
void PsClose(PsState *ps);

// Runs a program read from an open file through the config's reader (the
// handle stays open and stands where the program stopped reading), or from
// bytes in memory, which must stay in place during the call. The operand and
// dictionary stacks carry over from one run to the next.
int PsRunFile(PsState *ps, int32_t handle);
// The same over at most `length` bytes from where the handle stands: the
// PostScript section of a file that holds other things too.
int PsRunFilePart(PsState *ps, int32_t handle, uint64_t length);
int PsRunBytes(PsState *ps, const char *bytes, uint32_t length);

// The operand stack, bottom to top, in the form the == operator writes, the
// objects separated by single spaces and the text zero-terminated. Returns
// the length, or PS_E_RANGECHECK when it does not fit in capacity bytes.
int PsFormatStack(PsState *ps, char *out, uint32_t capacity);
uint32_t PsStackDepth(const PsState *ps);

// The error behind the last failed run: its name and the object being run
// (in == form), zero-terminated; truncated to capacity.
int PsFormatLastError(PsState *ps, char *out, uint32_t capacity);

// What the interpreter has used: operations executed in all runs, bytes held
// now and the most held at any time.
uint64_t PsOperationsUsed(const PsState *ps);
uint32_t PsMemoryInUse(const PsState *ps);
uint32_t PsMemoryPeak(const PsState *ps);
// Whether an allocation was ever refused because the memory budget had no
// room for it (a VMerror of the program's own making), rather than by the
// kernel.
int PsMemoryBudgetReached(const PsState *ps);

#endif
