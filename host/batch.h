// Many files at once: `epsf load` and `epsf save` with -o DIR, on -j N
// threads.
#ifndef EPSF_HOST_BATCH_H
#define EPSF_HOST_BATCH_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "arguments.h"

// The options that choose between IN OUT and -o DIR IN...
struct BatchOptions {
    std::string folder; // -o DIR; empty: the operands are IN OUT
    std::string format; // --format EXT: the outputs' extension with -o
    unsigned jobs = 1;  // -j N: conversions at once; 0 is one per processor
    bool quiet = false; // --quiet, -q: no progress line

    // Declares -o DIR, -j N, --format EXT and --quiet (-q).
    void Declare(Arguments &arguments);
};

struct Conversion {
    std::string in, out;
};

// The conversions that the operands ask for. Without -o they are exactly IN
// OUT. With -o DIR every operand is an input, written to DIR under its own
// name with the extension replaced by --format's (a name without one gets
// it added). DIR must be a folder, "-" is not an operand there, and two
// inputs that would be written to one output are refused. In both forms an
// output that is the same file as an input, or as another output (by
// device and inode, whatever links lead there), is refused. Every problem is
// told, each on a line of the UsageError thrown.
std::vector<Conversion> PlanConversions(const BatchOptions &batch, const std::vector<std::string> &files);

// One conversion: a failure throws HostError, whose message is printed after
// "epsf CMD: ". It is called on several threads at once and must keep its state
// per call.
using ConvertFn = std::function<void(const Conversion &)>;

// Runs the plan and returns the exit status: 0 when every conversion
// succeeded, 1 when any failed. With -o the conversions run on batch.jobs
// threads (no more than there are inputs); a failure does not stop the
// others. Standard error gets each failure's message, a progress line
// redrawn in place when it is a terminal, and at the end a summary: files
// done and failed, bytes written, seconds. A conversion that runs longer
// than about a second (EPSF_PROGRESS_DELAY seconds) shows its rows on that
// line too, and without -o it is the line's one content; batch.quiet draws
// no line.
int RunConversions(const char *command, const BatchOptions &batch, const std::vector<Conversion> &plan,
                   const ConvertFn &convert);

// The conversion running on this thread has `done` of its `total` rows
// (written by load, read by save); cheap enough for every row. Nothing
// outside RunConversions' conversions.
void ProgressRows(uint64_t done, uint64_t total);

#endif
