// main of the Windows test programs (in place of GoogleTest's own, see
// cmake/gtest-source.cmake): runs the tests, then waits until no thread of
// the process is still starting before the process ends (thread_starts.h).
#ifdef _WIN32

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>

#include <gtest/gtest.h>

#include "thread_starts.h"

namespace {

std::atomic<int> startedThreads{0};

// Every thread but the first passes here once it runs Windows code, before
// its start routine; and again when it ends (if it ends before the process).
void NTAPI CountThreads(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH) startedThreads.fetch_add(1, std::memory_order_acq_rel);
    if (reason == DLL_THREAD_DETACH) startedThreads.fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace

// Gathered with the C runtime's own callbacks between .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK testThreadStartCallback = CountThreads;

int ListedOtherThreads()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) ++count;
    CloseHandle(snapshot);
    return count;
}

int StartedThreads() { return startedThreads.load(std::memory_order_acquire); }

bool AwaitThreadStarts(unsigned timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // Counted after listing: a thread that starts in between is then
        // counted at least as often as it is listed.
        const int listed = ListedOtherThreads();
        if (listed < 0) return false;
        if (listed <= StartedThreads()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(1);
    }
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A thread that will not start in this time is not waited for longer;
    // the process then ends as it would have.
    if (!AwaitThreadStarts(5000)) std::fprintf(stderr, "a thread of the test program did not start in 5 s\n");
    return result;
}

#endif
