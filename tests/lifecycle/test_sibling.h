// A sibling filter built for the lifecycle tests. It reads a tiny preview
// format of its own, entirely through the kernel (so that the module's
// redirection serves it), and records what it was asked on each thread.
//
// Preview section: a 4-byte tag ("TPRV" for the TIFF role, "WPRV" for the
// WMF role), width and height as 32-bit little-endian, then width x height
// bytes of 8-bit pixels, top row first.
#ifndef TESTS_LIFECYCLE_TEST_SIBLING_H
#define TESTS_LIFECYCLE_TEST_SIBLING_H

#include "vxfilter.h"

enum { TEST_SIBLING_NORMAL = 0x7FFFFFFF };

// What the calling thread's last calls saw.
struct TestSiblingCalls {
    int32_t infoCalls, loadCalls;
    InfoRequest *infoRequest;
    int32_t infoStart;   // kernSeek(handle, 0, start) during fltInfo
    int32_t infoEnd;     // kernSeek(handle, 0, end) during fltInfo
    int32_t innerResult; // what the callback below returned
    LoadRequest *loadRequest;
    int32_t openHandle;    // kernOpen of the request's name
    int32_t reopenHandle;  // kernOpen of another name
    char reopenTag[4];     // the first 4 bytes read after the second open
    int32_t closeResult;   // kernClose during fltLoad
    char afterCloseTag[4]; // read after that close, from the section's start
};

typedef TestSiblingCalls *(VX_CALL *TestSiblingCallsFn)(void);
// Process-wide: results fltInfo and fltLoad return instead of their own
// (TEST_SIBLING_NORMAL: their own), and a function fltInfo calls in the
// middle of its work (null: none).
typedef void(VX_CALL *TestSiblingControlFn)(int32_t infoResult, int32_t loadResult,
                                            int32_t(VX_CALL *duringInfo)(void *), void *arg);

#endif
