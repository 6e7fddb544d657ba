// A test program whose one test starts a thread and ends at once, so that
// the process ends while the thread may still be starting: what GoogleTest's
// watcher thread does after a SCOPED_TRACE in a short test. Run many times
// by tests/windows/exit-while-starting, which counts the runs that crash.
#include <gtest/gtest.h>

#include <windows.h>

namespace {

DWORD WINAPI Idle(LPVOID)
{
    Sleep(INFINITE);
    return 0;
}

TEST(ExitWhileStarting, StartsAThreadAndEnds)
{
    HANDLE thread = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    CloseHandle(thread);
}

} // namespace
