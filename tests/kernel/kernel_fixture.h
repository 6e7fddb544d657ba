// Shared set-up for the kernel's tests: a scratch folder removed afterwards,
// and a check that each test leaves no block, handle or palette, and, on the
// test kernel (KERNEL_TESTS_FAULTS), no armed fault.
#ifndef TESTS_KERNEL_FIXTURE_H
#define TESTS_KERNEL_FIXTURE_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"
#if KERNEL_TESTS_FAULTS
#include "vxfaults.h"
#endif
#include "vxkernel.h"

// The kernel's live counts.
struct KernelSnapshot {
    int32_t blocks, handles, palettes;
    static KernelSnapshot Take() { return {kernLiveBlocks(), kernOpenHandles(), kernLivePalettes()}; }
    bool operator==(const KernelSnapshot &) const = default;
    friend std::ostream &operator<<(std::ostream &os, const KernelSnapshot &s)
    {
        return os << "blocks " << s.blocks << ", handles " << s.handles << ", palettes " << s.palettes;
    }
};

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if KERNEL_TESTS_FAULTS
        kernFaultReset();
#endif
        before = KernelSnapshot::Take();
        dir = TempDir();
    }
    void TearDown() override
    {
#if KERNEL_TESTS_FAULTS
        kernFaultReset();
#endif
        EXPECT_EQ(KernelSnapshot::Take(), before);
        RemoveTree(dir);
    }
    std::string Path(const std::string &name) const { return dir + "/" + name; }
    static std::string Text(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

    KernelSnapshot before{};
    std::string dir;
};

// Flags and permissions as the module passes them.
constexpr int32_t kReadFlags = KERN_O_BINARY;
constexpr int32_t kReadPerm = KERN_PERM_READ;
constexpr int32_t kWriteFlags = KERN_O_BINARY | KERN_O_TRUNCATE | KERN_O_CREATE | KERN_O_READWRITE; // 0x8302
constexpr int32_t kWritePerm = KERN_PERM_WRITE;

#endif
