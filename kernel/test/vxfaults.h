// vxfaults.h - the fault control of the test kernel: per-thread call
// counters and armed failures of the kernel's allocations and file calls.
//
// Only the test kernel has it (the kernel built with VX_TEST_BUILD, in the
// build's bin/test/ folder, which the tests and fuzz targets link); the
// kernel that is installed, and its header vxkernel.h, have none of it, and
// filter modules never call it.
#ifndef VXFAULTS_H
#define VXFAULTS_H

#include "vxkernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Counting is per thread: kernFaultArm(kind, n) zeroes the calling thread's
// counter of that kind and makes the n-th call of that kind from then on
// (n >= 1) fail, once. A failed or short read leaves the handle at its end
// for good: later reads deliver 0 bytes.
enum KernFaultKind {
    KERN_FAULT_ALLOC = 1,       // kernAlloc / kernAllocRecord returns null
    KERN_FAULT_OPEN = 2,        // kernOpen returns -1
    KERN_FAULT_READ_SHORT = 3,  // kernRead delivers count / 2 bytes
    KERN_FAULT_READ_FAIL = 4,   // kernRead returns -1
    KERN_FAULT_WRITE_SHORT = 5, // kernWrite writes count / 2 bytes
    KERN_FAULT_WRITE_FAIL = 6,  // kernWrite returns -1
    KERN_FAULT_CLOSE = 7        // kernClose fails its flush and returns -1
};
VX_KERNEL_API int32_t VX_CALL kernFaultArm(int32_t kind, int32_t n);
// Disarms every fault and zeroes the calling thread's call counters.
VX_KERNEL_API int32_t VX_CALL kernFaultReset(void);
// Calls of a kind counted on the calling thread since the last reset. So
// that a test process that never uses the fault control runs the kernel's
// fast paths, reads, writes and allocations are counted only from the first
// kernFaultArm or kernFaultReset in the process on
// (READ_SHORT and READ_FAIL count the same kernRead calls; likewise writes).
VX_KERNEL_API int32_t VX_CALL kernFaultCalls(int32_t kind);
// Makes every allocation of more than maxBytes fail (null, counted as an
// allocation call) in the whole process, on every thread, until another
// call changes the limit; 0 removes it. kernFaultReset leaves it alone. The
// fuzz targets set it so that a hostile size ends as a failed allocation
// that the module must handle, not as the fuzzer's own memory limit.
VX_KERNEL_API int32_t VX_CALL kernFaultAllocLimit(uint32_t maxBytes);
// Where the latest read fault on the calling thread struck: the file
// position just behind the last byte it let through (for a short read,
// behind the half it delivered). The file then reads as if it ended there.
// -1 when no read fault has struck since the last reset.
VX_KERNEL_API int32_t VX_CALL kernFaultReadStruckAt(void);

#ifdef __cplusplus
}
#endif

#endif // VXFAULTS_H
