// The test kernel's fault state, shared by its fault control (faults.cpp)
// and the hooks in the kernel's allocations and file calls. Compiled only
// into the test kernel (VX_TEST_BUILD).
#ifndef VXKERNEL_TEST_FAULT_STATE_H
#define VXKERNEL_TEST_FAULT_STATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vxfaults.h"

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
// test process that never uses the fault control skip the thread-local
// state, whose every access costs a call in a shared library. (Opens and
// closes, rare, are always counted; arming or resetting zeroes the count.)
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
inline bool FaultDue(FaultState &f, FaultCounter counter, int kind)
{
    if (f.armed[kind] != 0 && f.armed[kind] == f.calls[counter]) {
        f.armed[kind] = 0;
        return true;
    }
    return false;
}
// Whether any fault of the two kinds is armed: the fast paths test only this.
inline bool FaultArmed(const FaultState &f, int kindA, int kindB) { return (f.armed[kindA] | f.armed[kindB]) != 0; }

// The hooks of the allocations, opens and closes. Each counts its call and
// tells whether the call is to fail.
inline bool AllocationFails(size_t size)
{
    if (!FaultControlUsed()) return false;
    FaultState &f = Faults();
    FaultCount(f, kCountAlloc);
    if (FaultDue(f, kCountAlloc, KERN_FAULT_ALLOC)) return true;
    uint32_t limit = gAllocLimit.load(std::memory_order_relaxed);
    return limit != 0 && size > limit;
}
// A request refused before any allocation is still an allocation call.
inline void CountRefusedAllocation()
{
    if (FaultControlUsed()) FaultCount(Faults(), kCountAlloc);
}
inline bool OpenFails()
{
    FaultState &f = Faults();
    FaultCount(f, kCountOpen);
    return FaultDue(f, kCountOpen, KERN_FAULT_OPEN);
}
inline bool CloseFails()
{
    FaultState &f = Faults();
    FaultCount(f, kCountClose);
    return FaultDue(f, kCountClose, KERN_FAULT_CLOSE);
}

} // namespace vxk

#endif
