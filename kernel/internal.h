// Kernel-internal state shared between the kernel's source files.
#ifndef VXKERNEL_INTERNAL_H
#define VXKERNEL_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "vxkernel.h"

namespace vxk {

// Call counters, one per class of call; the two read kinds share one, as do
// the two write kinds. Counted are the calls that reach a real operation:
// every kernAlloc/kernAllocRecord, every call of the kernel's own open (not
// an open a hook answers), reads and writes with a valid handle and valid
// arguments, and every close of an open handle by the kernel's own close.
enum FaultCounter { kCountAlloc, kCountOpen, kCountRead, kCountWrite, kCountClose, kCounters };

struct FaultState {
    int64_t calls[kCounters] = {};
    // armed[kind]: the call number (of the kind's counter) that fails; 0 = not armed.
    int64_t armed[KERN_FAULT_CLOSE + 1] = {};
    // File position behind the last byte that the latest injected read
    // fault let through; -1 while none has struck.
    int64_t readStruckAt = -1;
};

extern thread_local FaultState tFaults;

// Set for good by the first kernFaultArm or kernFaultReset in the process.
// Until then no allocation, read or write is counted, so the hot paths of a
// process that never uses the fault control skip the thread-local state,
// whose every access costs a call in a shared library. (Opens and closes,
// rare, are always counted; arming or resetting zeroes the count.)
extern std::atomic<bool> gFaultControlUsed;
// The largest block an allocation may have, process-wide; 0 for no limit.
// Looked at only once the fault control is in use (setting it puts it so).
extern std::atomic<uint32_t> gAllocLimit;
inline bool FaultControlUsed() { return gFaultControlUsed.load(std::memory_order_relaxed); }

// The calling thread's state. In a shared library each thread_local access
// may cost a call, so the hot paths take the reference once.
inline FaultState &Faults() { return tFaults; }

// Counts one call of the counter's class.
inline void FaultCount(FaultState &f, FaultCounter counter) { ++f.calls[counter]; }
// Whether the given kind is due on the call just counted; a fault that fires
// is disarmed.
inline bool FaultDue(FaultState &f, FaultCounter counter, int kind) {
    if (f.armed[kind] != 0 && f.armed[kind] == f.calls[counter]) {
        f.armed[kind] = 0;
        return true;
    }
    return false;
}
// Whether any fault of the two kinds is armed: the fast paths test only this.
inline bool FaultArmed(const FaultState &f, int kindA, int kindB) {
    return (f.armed[kindA] | f.armed[kindB]) != 0;
}

} // namespace vxk

#endif
