// The test kernel's fault control (vxfaults.h): per-thread call counters
// and armed failures.
#include <climits>

#include "fault_state.h"

namespace vxk {
thread_local FaultState tFaults;
std::atomic<bool> gFaultControlUsed{false};
std::atomic<uint32_t> gAllocLimit{0};

static int CounterOf(int32_t kind)
{
    switch (kind) {
    case KERN_FAULT_ALLOC: return kCountAlloc;
    case KERN_FAULT_OPEN: return kCountOpen;
    case KERN_FAULT_READ_SHORT:
    case KERN_FAULT_READ_FAIL: return kCountRead;
    case KERN_FAULT_WRITE_SHORT:
    case KERN_FAULT_WRITE_FAIL: return kCountWrite;
    case KERN_FAULT_CLOSE: return kCountClose;
    default: return -1;
    }
}
} // namespace vxk

using namespace vxk;

// Arming a read (or write) kind zeroes the counter it shares with its twin,
// so a twin armed earlier then counts from this arm as well.
extern "C" VX_KERNEL_API int32_t VX_CALL kernFaultArm(int32_t kind, int32_t n)
{
    int counter = CounterOf(kind);
    if (counter < 0 || n < 1) return -1;
    gFaultControlUsed.store(true, std::memory_order_relaxed);
    tFaults.calls[counter] = 0;
    tFaults.armed[kind] = n;
    return 1;
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernFaultReset(void)
{
    gFaultControlUsed.store(true, std::memory_order_relaxed);
    tFaults = FaultState{};
    return 1;
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernFaultCalls(int32_t kind)
{
    int counter = CounterOf(kind);
    if (counter < 0) return -1;
    int64_t calls = tFaults.calls[counter];
    return calls > INT32_MAX ? INT32_MAX : int32_t(calls);
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernFaultAllocLimit(uint32_t maxBytes)
{
    gFaultControlUsed.store(true, std::memory_order_relaxed);
    gAllocLimit.store(maxBytes, std::memory_order_relaxed);
    return 1;
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernFaultReadStruckAt(void)
{
    int64_t at = tFaults.readStruckAt;
    return at > INT32_MAX ? INT32_MAX : int32_t(at);
}
