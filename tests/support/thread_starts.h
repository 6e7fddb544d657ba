// Windows test programs: waiting, before the process ends, until every other
// thread of the process has finished starting.
//
// Wine (8.0, 32-bit) cannot end a thread that is still starting: a thread
// that the process exit (or TerminateThread) stops before it has run any
// Windows code takes the whole process down with a Unix SIGSEGV. GoogleTest
// on Windows starts such a thread itself, a watcher for each thread that
// first touches one of its thread-local values (SCOPED_TRACE does), so a
// test that ends a few milliseconds after that point crashed at exit now and
// then. The test programs' main (win32_test_main.cpp) therefore waits here
// before it returns.
#ifndef TESTS_THREAD_STARTS_H
#define TESTS_THREAD_STARTS_H

#ifdef _WIN32

// Threads of this process, other than the calling one, that the system lists
// (running, starting or ending); -1 when they cannot be listed.
int ListedOtherThreads();
// Threads that have started (their DLL_THREAD_ATTACH has been delivered to
// this program) and not yet ended (DLL_THREAD_DETACH).
int StartedThreads();
// Waits up to timeoutMs until every listed thread has started, that is until
// ListedOtherThreads() <= StartedThreads(). true when it got there in time.
bool AwaitThreadStarts(unsigned timeoutMs);

#endif

#endif
