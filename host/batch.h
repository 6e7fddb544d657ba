// Many files at once: `epsf load` and `epsf save` with -o DIR, on -j N
// threads.
#ifndef EPSF_HOST_BATCH_H
#define EPSF_HOST_BATCH_H

#include <cstdint>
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

// What the outputs of a conversion are named.
enum class Outputs {
    Plain,   // DIR/NAME.EXT, each input's one output (or OUT)
    Numbered // DIR/NAME-N.EXT for N = 0, 1, 2, ...: load --all, Conversion.out is DIR/NAME.EXT
};

// The conversions that the operands ask for. Without -o they are exactly IN
// OUT. With -o DIR every operand is an input, written to DIR under its own
// name with the extension replaced by --format's (a name without one gets
// it added). DIR must be a folder, "-" is not an operand there, and two
// inputs that would be written to one output are refused. In both forms an
// output that is the same file as an input, or as another output (by
// device and inode, whatever links lead there), is refused. Every problem is
// told, each on a line of the UsageError thrown.
//
// Numbered outputs (with -o only) are checked before anything is written,
// though how many rasters each input holds is known only when it is read:
// DIR is read, and any file there named as an input's numbered output may be
// (whatever N) that is one of the inputs, or the same file as another such
// name, is refused as above.
std::vector<Conversion> PlanConversions(const BatchOptions &batch, const std::vector<std::string> &files,
                                        Outputs outputs = Outputs::Plain);

// DIR/NAME.EXT as DIR/NAME-N.EXT: the number before the extension.
std::string NumberedOutput(const std::string &out, uint32_t n);

// One conversion: a failure throws HostError, whose message is printed after
// "epsf CMD: ". It adds the size of each output to `written` as the output
// is complete (WrittenBytes), before a later failure, so that the summary
// counts what is on disk. It is called on several threads at once and must
// keep its state per call.
using ConvertFn = std::function<void(const Conversion &, uint64_t &written)>;

// The size of a file that was written, 0 for a device or a pipe.
uint64_t WrittenBytes(const std::string &path);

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
