// fltLoad of a PostScript raster under the kernel's fault control: every
// allocation and every read of a load made to fail, each releasing all it took.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raster_fixtures.h"

namespace {

using namespace raster_test;

struct Outcome {
    int32_t result;
    Rows rows;
    bool operator==(const Outcome &) const = default;
};

std::string Describe(const Outcome &o)
{
    return "result " + std::to_string(o.result) + ", " + std::to_string(o.rows.size()) + " rows";
}

// One load with the given identify and read buffer size, checked for leaks.
Outcome LoadOnce(const std::string &path, uint32_t readBufferSize, bool claimFormat,
                 BitmapRecord *bitmapAfter = nullptr)
{
    LoadHost host;
    if (claimFormat) host.identify = ClaimPsImage;
    host.bitmap.rowOrder = 2;
    KernelSnapshot before = KernelSnapshot::Take();
    int32_t r = host.Run(path, readBufferSize);
    if (host.bitmap.palette) kernFreePalette(host.bitmap.palette);
    KernelSnapshot after = KernelSnapshot::Take();
    EXPECT_EQ(after, before) << ToString(before) << " -> " << ToString(after);
    if (bitmapAfter) *bitmapAfter = host.bitmap;
    return {r, RowsOf(host)};
}

Rows SomeRows(int32_t width, int32_t height)
{
    Rows rows;
    for (int32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row;
        for (int32_t x = 0; x < width; ++x) row.push_back(uint8_t(x * 37 + y * 101 + 5));
        rows.push_back(row);
    }
    return rows;
}

class RasterFaults : public testing::Test {
protected:
    void TearDown() override { kernFaultReset(); }
};

TEST_F(RasterFaults, EveryAllocation)
{
    const Rows rows = SomeRows(3, 4);
    TempFile f(WriterFile(3, 4, rows));

    // How many blocks identify takes, and how many the whole load takes.
    LoadHost probe;
    ImageInfo scratch{};
    kernFaultReset();
    ASSERT_EQ(probe.identify(f.path.c_str(), &scratch, 0, 0), RESULT_OK);
    const int32_t identifyAllocs = kernFaultCalls(KERN_FAULT_ALLOC);
    kernFaultReset();
    ASSERT_EQ(LoadOnce(f.path, 7, false), (Outcome{RESULT_OK, rows}));
    const int32_t loadAllocs = kernFaultCalls(KERN_FAULT_ALLOC);
    // identify's buffer and definitions, then the loader's: the same again for
    // its own analysis, the read buffer and the row buffer.
    ASSERT_GT(identifyAllocs, 0);
    ASSERT_EQ(loadAllocs, 2 * identifyAllocs + 2);

    for (int32_t n = 1; n <= loadAllocs; ++n) {
        kernFaultReset();
        kernFaultArm(KERN_FAULT_ALLOC, n);
        BitmapRecord after{};
        Outcome o = LoadOnce(f.path, 7, false, &after);
        // identify's failure is reported as a file of no known format; the
        // loader's own as no memory.
        int32_t expected = n <= identifyAllocs ? RESULT_BAD_FORMAT : RESULT_NO_MEMORY;
        EXPECT_EQ(o.result, expected) << "allocation " << n;
        EXPECT_TRUE(o.rows.empty()) << "allocation " << n;
        // Only the read and row buffers come after the bitmap is prepared.
        bool prepared = n > loadAllocs - 2;
        EXPECT_EQ(after.rowOrder, prepared ? 0 : 2) << "allocation " << n;
        EXPECT_EQ(after.width, prepared ? 3 : 0) << "allocation " << n;
    }
}

// A read fault makes the file seem to end where it strikes, so each faulted
// load must give what an unfaulted load gives on the file cut at some point,
// and those points never go back as the fault moves later.
void CheckReadFaults(int32_t kind, const std::string &text, const Rows &rows, uint32_t readBufferSize)
{
    const std::string dir = TempDir();
    std::vector<Outcome> cut(text.size() + 1);
    for (size_t k = 0; k <= text.size(); ++k) {
        std::string path = dir + "/cut" + std::to_string(k) + ".eps";
        WriteWholeFile(path, text.substr(0, k));
        cut[k] = LoadOnce(path, readBufferSize, true);
    }
    ASSERT_EQ(cut.back(), (Outcome{RESULT_OK, rows}));

    std::string path = dir + "/whole.eps";
    WriteWholeFile(path, text);
    kernFaultReset();
    ASSERT_EQ(LoadOnce(path, readBufferSize, true), (Outcome{RESULT_OK, rows}));
    const int32_t reads = kernFaultCalls(KERN_FAULT_READ_FAIL);
    ASSERT_GT(reads, 2);

    size_t lastCut = 0;
    for (int32_t n = 1; n <= reads; ++n) {
        kernFaultReset();
        kernFaultArm(kind, n);
        Outcome o = LoadOnce(path, readBufferSize, true);
        if (o.result == RESULT_OK) {
            EXPECT_EQ(o.rows, rows) << "read " << n;
        }
        size_t k = lastCut;
        while (k < cut.size() && !(cut[k] == o)) ++k;
        ASSERT_LT(k, cut.size()) << "read " << n << ": " << Describe(o) << " matches no cut from " << lastCut;
        lastCut = k;
    }
}

TEST_F(RasterFaults, EveryReadFailing)
{
    const Rows rows = SomeRows(5, 3);
    for (uint32_t size : {1u, 7u, 4096u}) {
        SCOPED_TRACE("read buffer " + std::to_string(size));
        CheckReadFaults(KERN_FAULT_READ_FAIL, WriterFile(5, 3, rows), rows, size);
    }
}

TEST_F(RasterFaults, EveryReadShort)
{
    const Rows rows = SomeRows(5, 3);
    for (uint32_t size : {1u, 7u, 4096u}) {
        SCOPED_TRACE("read buffer " + std::to_string(size));
        CheckReadFaults(KERN_FAULT_READ_SHORT, WriterFile(5, 3, rows), rows, size);
    }
}

TEST_F(RasterFaults, ReadFaultsWithTheHostsOwnIdentify)
{
    // identify reads the file through its own handle first; a fault there or
    // in the loader never yields a complete load with other rows.
    const Rows rows = SomeRows(4, 3);
    TempFile f(WriterFile(4, 3, rows));
    kernFaultReset();
    ASSERT_EQ(LoadOnce(f.path, 5, false), (Outcome{RESULT_OK, rows}));
    const int32_t reads = kernFaultCalls(KERN_FAULT_READ_FAIL);
    for (int32_t kind : {KERN_FAULT_READ_FAIL, KERN_FAULT_READ_SHORT}) {
        for (int32_t n = 1; n <= reads; ++n) {
            kernFaultReset();
            kernFaultArm(kind, n);
            Outcome o = LoadOnce(f.path, 5, false);
            if (o.result == RESULT_OK) {
                EXPECT_EQ(o.rows, rows) << "read " << n;
            } else {
                EXPECT_TRUE(o.result == RESULT_READ_FAILED || o.result == RESULT_BAD_FORMAT)
                    << "read " << n << ": " << o.result;
                ASSERT_LT(o.rows.size(), rows.size());
                EXPECT_EQ(o.rows, Rows(rows.begin(), rows.begin() + long(o.rows.size()))) << "read " << n;
            }
        }
    }
}

} // namespace
