// A recording host for the module's tests: it owns the records, supplies the
// host functions, and keeps every call it receives with its arguments.
#ifndef TESTS_FAKE_HOST_H
#define TESTS_FAKE_HOST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_files.h"
#include "vxfaults.h"
#include "vxfilter.h"
#include "vxkernel.h"

// The kernel's live counts, to prove a call released what it took.
struct KernelSnapshot {
    int32_t blocks, handles, palettes;
    static KernelSnapshot Take();
    bool operator==(const KernelSnapshot &) const = default;
};
std::string ToString(const KernelSnapshot &s);

// The kernel open, seek and close in force on the calling thread.
struct HookSet {
    KernOpenHook open;
    KernSeekHook seek;
    KernCloseHook close;
    bool operator==(const HookSet &) const = default;
};
HookSet HooksInForce();
// The kernel's own functions, as in force on a thread that never exchanged
// (the first call must come before any delegation).
HookSet KernelOwnHooks();

// Bytes a row of the given depth holds, unpadded.
size_t RowBytes(int32_t width, int32_t bitsPerPixel);

// One call of a host function: its name and its arguments as integers
// (pointers as their addresses), in parameter order.
struct HostCall {
    std::string function;
    std::vector<intptr_t> args;
};

// Drives fltLoad.
struct LoadHost {
    struct Row {
        int32_t userData, flags, index, count, arg;
        const BitmapRecord *bitmap;
        std::vector<uint8_t> bytes; // rowBytes bytes of the row
    };

    LoadHost();
    ~LoadHost();
    LoadHost(const LoadHost &) = delete;
    LoadHost &operator=(const LoadHost &) = delete;

    BitmapRecord bitmap{};
    LoadRequest request{};
    std::string fileName;

    // identify: by default opens the file through the kernel and asks fltInfo.
    std::function<int32_t(const char *, ImageInfo *, int32_t, int32_t)> identify;
    // The row callback's result for a row; by default 1.
    std::function<int32_t(const Row &)> onRow;
    // Bytes recorded per row; 0 takes RowBytes of the bitmap after kernInitBitmap.
    size_t rowBytes = 0;

    std::vector<Row> rows;
    int identifyCalls = 0;
    ImageInfo identified{}; // what identify left in the module's record

    // Fills the request for fileName with the given read buffer size and calls fltLoad.
    int32_t Run(const std::string &name, uint32_t readBufferSize = 4096);
};

// Drives fltSave with an 8-bit image held in memory.
struct SaveHost {
    SaveHost();
    ~SaveHost();
    SaveHost(const SaveHost &) = delete;
    SaveHost &operator=(const SaveHost &) = delete;

    // The source bitmap and the converted image; by default both width x height.
    void SetImage(int32_t width, int32_t height, std::vector<std::vector<uint8_t>> rows);

    BitmapRecord bitmap{};
    ConvertedImage converted{};
    SaveRequest request{};
    std::vector<std::vector<uint8_t>> image; // converted rows, by source row index
    std::vector<uint8_t> rowBuffer;

    int32_t startResult = 1;
    // Result of the n-th getConvertedRow call (0-based); 1 where not given.
    std::function<int32_t(int callNumber, int32_t rowIndex)> rowResult;

    std::vector<HostCall> calls;
    int startCalls = 0, endCalls = 0;
    std::vector<int32_t> rowsAsked;
    int32_t contextValue = 0x5A5A; // what startConvert stores in convertContext
    // Runs inside startConvert, after the call is recorded (calls.back()).
    std::function<void()> onStartConvert;
    // Runs inside endConvert, after the call is recorded (calls.back()).
    std::function<void()> onEndConvert;

    // The entry Run() calls (null: fltSave).
    std::function<int32_t(SaveRequest *)> entry;

    int32_t Run(const std::string &name);
};

#endif
