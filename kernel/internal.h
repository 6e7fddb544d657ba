// Kernel-internal state shared between the kernel's source files.
#ifndef VXKERNEL_INTERNAL_H
#define VXKERNEL_INTERNAL_H

#include <cstdint>

#include "vxkernel.h"

namespace vxk {

// Call counters, one per class of call; the two read kinds share one, as do
// the two write kinds.
enum FaultCounter { kCountAlloc, kCountOpen, kCountRead, kCountWrite, kCountClose, kCounters };

struct FaultState {
    int64_t calls[kCounters] = {};
    // armed[kind]: the call number (of the kind's counter) that fails; 0 = not armed.
    int64_t armed[KERN_FAULT_CLOSE + 1] = {};
};

extern thread_local FaultState tFaults;

// Counts one call of the counter's class and reports whether the given kind
// is due on it; a fault that fires is disarmed.
inline bool FaultDue(FaultCounter counter, int kind) {
    FaultState &f = tFaults;
    if (f.armed[kind] != 0 && f.armed[kind] == f.calls[counter]) {
        f.armed[kind] = 0;
        return true;
    }
    return false;
}
inline void FaultCount(FaultCounter counter) { ++tFaults.calls[counter]; }

} // namespace vxk

#endif
