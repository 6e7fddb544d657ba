// Memory blocks for the modules, with a process-wide count of live blocks.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "vxkernel.h"
#if defined(VX_TEST_BUILD)
#include "test/fault_state.h"
#endif

namespace {
std::atomic<int32_t> gLiveBlocks{0};

void *Allocate(size_t size, bool zeroed)
{
#if defined(VX_TEST_BUILD)
    if (vxk::AllocationFails(size)) return nullptr;
#endif
    // A zero-byte request still gets a distinct block that kernFree accepts.
    if (size == 0) size = 1;
    void *block = zeroed ? std::calloc(1, size) : std::malloc(size);
    if (block) gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}
} // namespace

extern "C" VX_KERNEL_API void *VX_CALL kernAlloc(uint32_t size) { return Allocate(size, false); }

// size x count, refused (null) when count is not positive or the product
// exceeds what a 32-bit size can express. The record comes zeroed.
extern "C" VX_KERNEL_API void *VX_CALL kernAllocRecord(uint32_t size, int32_t count)
{
    if (count < 1 || uint64_t(size) * uint64_t(count) > UINT32_MAX) {
#if defined(VX_TEST_BUILD)
        vxk::CountRefusedAllocation();
#endif
        return nullptr;
    }
    return Allocate(size_t(size) * size_t(count), true);
}

// 1, or -1 for a null block (which is left alone).
extern "C" VX_KERNEL_API int32_t VX_CALL kernFree(void *block)
{
    if (!block) return -1;
    std::free(block);
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    return 1;
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernLiveBlocks(void) { return gLiveBlocks.load(std::memory_order_relaxed); }
