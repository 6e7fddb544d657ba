#include <cstring>

#include "kernel_fixture.h"

using MemoryTest = KernelTest;

TEST_F(MemoryTest, BlocksOfBothAllocatorsAreCountedUntilFreed)
{
    int32_t base = kernLiveBlocks();
    void *a = kernAlloc(100);
    void *b = kernAllocRecord(24, 1);
    void *empty = kernAlloc(0); // a real block all the same
    ASSERT_TRUE(a && b && empty);
    EXPECT_EQ(kernLiveBlocks(), base + 3);
    std::memset(a, 0x5A, 100);
    EXPECT_EQ(kernFree(a), 1);
    EXPECT_EQ(kernFree(b), 1);
    EXPECT_EQ(kernFree(empty), 1);
    EXPECT_EQ(kernLiveBlocks(), base);
    EXPECT_EQ(kernFree(nullptr), -1);
    EXPECT_EQ(kernLiveBlocks(), base);
}

TEST_F(MemoryTest, AllocRecordIsZeroedSizeTimesCount)
{
    auto *r = static_cast<uint8_t *>(kernAllocRecord(16, 5));
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 80; ++i) ASSERT_EQ(r[i], 0) << i;
    r[79] = 1; // the last byte of 16 x 5 is ours (ASan checks)
    kernFree(r);
}

TEST_F(MemoryTest, AllocRecordRefusesBadCountsAndOverflow)
{
    struct Case {
        uint32_t size;
        int32_t count;
    } cases[] = {
        {16, 0},
        {16, -1},
        {16, INT32_MIN},
        {0x10000, 0x10000}, // 2^32: wraps to 0 in 32 bits
        {0x80000001u, 2},   // wraps to 2
        {UINT32_MAX, INT32_MAX},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kernAllocRecord(c.size, c.count), nullptr) << c.size << " x " << c.count;
    }
}
