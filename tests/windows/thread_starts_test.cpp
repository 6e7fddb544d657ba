// The wait of the test programs' main for threads still starting
// (tests/support/thread_starts.h): a thread created suspended is listed but
// has not started, so the wait must not report it started until it runs.
#include <gtest/gtest.h>

#include <windows.h>

#include "thread_starts.h"

namespace {

struct Parked {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Parked() { CloseHandle(go); }
};

DWORD WINAPI WaitForGo(LPVOID parked)
{
    WaitForSingleObject(static_cast<Parked *>(parked)->go, INFINITE);
    return 0;
}

TEST(ThreadStarts, ASuspendedThreadIsListedButNotStartedUntilResumed)
{
    // GoogleTest's own threads, if any, are running by now.
    ASSERT_TRUE(AwaitThreadStarts(5000));
    const int startedBefore = StartedThreads();
    const int listedBefore = ListedOtherThreads();
    ASSERT_GE(listedBefore, 0);

    Parked parked;
    ASSERT_NE(parked.go, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, WaitForGo, &parked, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(ListedOtherThreads(), listedBefore + 1);
    EXPECT_EQ(StartedThreads(), startedBefore);
    EXPECT_FALSE(AwaitThreadStarts(100));

    ResumeThread(thread);
    EXPECT_TRUE(AwaitThreadStarts(5000));
    EXPECT_EQ(StartedThreads(), startedBefore + 1);

    SetEvent(parked.go);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    // An ended thread is neither listed nor counted any more.
    EXPECT_TRUE(AwaitThreadStarts(5000));
    EXPECT_EQ(StartedThreads(), startedBefore);
    EXPECT_EQ(ListedOtherThreads(), listedBefore);
}

} // namespace
