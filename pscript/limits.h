// limits.h - every bound the PostScript interpreter puts on a program.
//
// A program is hostile until it has finished: each resource it can ask for
// has its bound here, and each bound is checked in one place (named beside
// it). Exceeding a bound is an ordinary PostScript error that `stopped` can
// catch, except for the two budgets, operations and memory for the
// collector's own tables, which end the run for good (PS_E_BUDGET).
#ifndef PSCRIPT_LIMITS_H
#define PSCRIPT_LIMITS_H

#include <stdint.h>

// Operand stack depth (stackoverflow; PsRoom, which PsPush and every
// operator that pushes more than it pops call). Large enough for the
// palette arrays that prologs build between [ and ].
constexpr uint32_t PS_MAX_OPERANDS = 10000;

// Dictionary stack depth, counting systemdict, globaldict and userdict
// (dictstackoverflow; the begin operator).
constexpr uint32_t PS_MAX_DICT_STACK = 64;

// Execution stack depth: procedures being run, loops, stopped contexts and
// files (execstackoverflow; PsPushFrame). Procedures run from a table of
// frames, not from C recursion, so this is the only bound on recursion.
constexpr uint32_t PS_MAX_EXEC_STACK = 1000;

// Procedures and arrays nested in the source text, { { { ... } } }
// (limitcheck; the scanner's ScanProcedure).
constexpr uint32_t PS_MAX_PROC_NESTING = 100;

// Elements of one procedure in the source text, and of the scanner's stack of
// elements not yet gathered into their procedures (limitcheck; the scanner's
// ScanRoom).
constexpr uint32_t PS_MAX_PROC_ELEMENTS = 65535;

// Length of a string or of an array (limitcheck; PsNewString, PsNewArray).
constexpr uint32_t PS_MAX_STRING = 65535;
constexpr uint32_t PS_MAX_ARRAY = 65535;

// Entries of a dictionary, at creation and as it grows (limitcheck;
// DictCheckSize).
constexpr uint32_t PS_MAX_DICT = 65535;

// Length of a name (limitcheck; PsIntern).
constexpr uint32_t PS_MAX_NAME = 127;

// Bytes of one token's text as the scanner gathers it, a string's or a
// name's (limitcheck; the scanner's PutByte): a string in the source can
// be as long as any other.
constexpr uint32_t PS_MAX_TOKEN = PS_MAX_STRING;

// Depth to which bind descends into nested procedures (deeper ones are left
// unbound, as cycles are; BindProcedure).
constexpr uint32_t PS_MAX_BIND_DEPTH = 100;

// Graphics states that gsave can stack up (limitcheck; the gsave
// operator).
constexpr uint32_t PS_MAX_GSAVE = 64;

// Saves in force at once (limitcheck; the save operator). Each save also
// takes one of the PS_MAX_GSAVE graphics states, and its undo log is
// memory like any other (PsMemAlloc), so the log of a program that
// changes much after a save is bounded by the memory budget.
constexpr uint32_t PS_MAX_SAVE_LEVEL = 32;

// Operators that run a procedure and wait for its result (an image's data
// procedure, an Indexed space's lookup) nested in one another: each is a
// run of the loop in C (limitcheck; PsCallProc).
constexpr uint32_t PS_MAX_CALL_DEPTH = 4;

// Width and height of one raster, in samples (limitcheck; the image
// operators). The samples themselves are never held: rows are read as the
// client asks for them.
constexpr uint32_t PS_MAX_IMAGE_SIDE = 1u << 20;

// Filters stacked on one another (limitcheck; the filter operator): a
// read passes down the chain in C calls, one level a filter.
constexpr uint32_t PS_MAX_FILTER_DEPTH = 64;

// How far the search for a data procedure's chain of filters looks into
// the procedures it holds or names (PsProcedureFilterChain, for the image
// client's PsImageInfo.filters): procedures this deep, and elements in all.
// Bounds the work a raster's description costs, however the procedures
// nest or name one another; a chain it does not reach is not named.
constexpr int PS_CHAIN_SEARCH_DEPTH = 4;
constexpr uint32_t PS_CHAIN_SEARCH_ELEMENTS = 4096;

// Bytes the decode filters may make in all, beyond twice the sample bytes
// of the rasters painted so far (limitcheck; the filters' refill): a
// stream that inflates without end is stopped in proportion to what the
// program declared it would paint.
constexpr uint64_t PS_DECODE_SLACK = 64u * 1024u * 1024u;

// Budgets, the defaults of PsConfig (pscript.h); a caller may lower them.
//
// Operations: the unit is about the work of running one object (a push, a
// loop step, an operator such as add), some 5 ns on the machine these rates
// were measured on (bench/hostile_bench.sh), and every kind of work that is
// not one object's is charged in those units, so that the budget bounds
// the time: one unit for every object executed and every loop step (the
// execution loop, PsRun), plus
//   - one for every PS_BYTES_PER_OPERATION bytes an operator copies, fills
//     or compares in bulk (PsChargeBytes);
//   - one for every PS_SCANNED_BYTES_PER_OPERATION bytes the scanner
//     examines one by one, white space and comments included
//     (PsScanToken);
//   - one for every PS_DECODED_BYTES_PER_OPERATION bytes a decode filter
//     makes (the filters' refill), and one for every
//     PS_PASSED_BYTES_PER_OPERATION bytes of input it passes over without
//     making any (CCITTFaxDecode's fill and its search for a line end
//     after a damaged row, which hostile data makes as long as itself:
//     DecodeAllocator's charge);
//   - one for every PS_EEXEC_BYTES_PER_OPERATION bytes eexec reads of its
//     operand, white space it skips included, each taken and decrypted
//     one at a time (the eexec file's refill);
//   - PS_ALLOCATION_OPERATIONS for every block taken from the kernel, and
//     one for every PS_ALLOCATED_BYTES_PER_OPERATION bytes of it, which
//     pays for its zeroing (and the system's mapping of fresh pages, which
//     costs several times as much for a large block) and, later, for its
//     free and for the collector's sweep over it (PsMemAlloc);
//   - one for every PS_MARKED_PER_OPERATION objects and dictionary slots
//     the collector marks or scans, and for every block that survives a
//     collection (PsGcCollect);
//   - one for every PS_DICTIONARIES_PER_OPERATION dictionaries a name is
//     looked up in past the first (PsLookup);
//   - PS_ERROR_OPERATIONS for every error recorded in $error and handled
//     (the execution loop's HandleError);
//   - PS_CALL_OPERATIONS for every procedure an operator runs and waits for
//     (PsCallProc: an image's data procedure, say).
// With no budget given, a run may use PS_DEFAULT_OPERATIONS and
// PS_OPERATIONS_PER_PROGRAM_BYTE more for each byte of the program it
// runs (PsRunFile, PsRunBytes): about 0.1 s of a hostile program, plus
// about as much again for each 64 KiB of it, while a program that decodes
// its data in PostScript reads a whole raster: pnmtops's run-length
// decoder, a procedure, spends some 240 operations on each byte of a flat
// image's runs (128 samples from 4 hexadecimal digits, a `for` step and a
// `put` for each sample), fewer on busier images.
//
// Memory: every byte of every block the interpreter holds, its stacks and
// tables included (PsMemAlloc).
constexpr uint64_t PS_DEFAULT_OPERATIONS = 20000000u;
constexpr uint64_t PS_OPERATIONS_PER_PROGRAM_BYTE = 256;
constexpr uint32_t PS_DEFAULT_MEMORY = 16u * 1024u * 1024u;
constexpr uint32_t PS_BYTES_PER_OPERATION = 64;
constexpr uint32_t PS_SCANNED_BYTES_PER_OPERATION = 8;
constexpr uint32_t PS_DECODED_BYTES_PER_OPERATION = 16;
constexpr uint32_t PS_PASSED_BYTES_PER_OPERATION = 1;
constexpr uint32_t PS_EEXEC_BYTES_PER_OPERATION = 1;
constexpr uint32_t PS_ALLOCATION_OPERATIONS = 8;
constexpr uint32_t PS_ALLOCATED_BYTES_PER_OPERATION = 16;
constexpr uint32_t PS_MARKED_PER_OPERATION = 8;
constexpr uint32_t PS_DICTIONARIES_PER_OPERATION = 2;
constexpr uint32_t PS_ERROR_OPERATIONS = 32;
constexpr uint32_t PS_CALL_OPERATIONS = 4;

// The collector runs when the bytes allocated since it last ran exceed the
// bytes it found alive then, and at least this many (PsMemAlloc).
constexpr uint32_t PS_GC_MIN_STEP = 256u * 1024u;

// Buffer of a decode filter's source.
constexpr uint32_t PS_FILE_BUFFER = 4096;
// Buffer of the source that reads the program's file: large enough that a
// buffered reader (the kernel's) reads it straight from the file, past its
// own buffer.
constexpr uint32_t PS_PROGRAM_FILE_BUFFER = 64u * 1024u;

#endif
