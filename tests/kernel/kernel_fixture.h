// Shared set-up for the kernel's tests: a scratch folder removed afterwards,
// and a check that each test leaves no block, handle, palette or armed fault.
#ifndef TESTS_KERNEL_FIXTURE_H
#define TESTS_KERNEL_FIXTURE_H

#include <stdlib.h> // mkdtemp
#ifdef _WIN32
#include <process.h> // _getpid
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vxkernel.h"

// The kernel's live counts.
struct KernelSnapshot {
    int32_t blocks, handles, palettes;
    static KernelSnapshot Take() { return {kernLiveBlocks(), kernOpenHandles(), kernLivePalettes()}; }
    bool operator==(const KernelSnapshot &) const = default;
    friend std::ostream &operator<<(std::ostream &os, const KernelSnapshot &s) {
        return os << "blocks " << s.blocks << ", handles " << s.handles << ", palettes " << s.palettes;
    }
};

inline std::vector<uint8_t> ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool WriteWholeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernFaultReset();
        before = KernelSnapshot::Take();
#ifdef _WIN32
        // No mkdtemp: a fresh name in the system's temporary folder.
        static int serial = 0;
        std::error_code ec;
        do {
            dir = (std::filesystem::temp_directory_path() /
                   ("epsf-kernel-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                    "-" + std::to_string(_getpid()) + "-" + std::to_string(serial++)))
                      .string();
        } while (!std::filesystem::create_directory(dir, ec) && serial < 10000);
        ASSERT_FALSE(ec) << ec.message();
#else
        const char *base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/epsf-kernel-XXXXXX";
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
#endif
    }
    void TearDown() override {
        kernFaultReset();
        EXPECT_EQ(KernelSnapshot::Take(), before);
        std::filesystem::remove_all(dir);
    }
    std::string Path(const std::string &name) const { return dir + "/" + name; }
    static std::string Text(const std::vector<uint8_t> &bytes) {
        return std::string(bytes.begin(), bytes.end());
    }

    KernelSnapshot before{};
    std::string dir;
};

// Flags and permissions as the module passes them.
constexpr int32_t kReadFlags = KERN_O_BINARY;
constexpr int32_t kReadPerm = KERN_PERM_READ;
constexpr int32_t kWriteFlags = KERN_O_BINARY | KERN_O_TRUNCATE | KERN_O_CREATE | KERN_O_READWRITE; // 0x8302
constexpr int32_t kWritePerm = KERN_PERM_WRITE;

#endif
