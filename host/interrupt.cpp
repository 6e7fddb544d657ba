// Interrupts and the list of temporary files (see interrupt.h).
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "files.h"
#include "platform.h"

#if defined(_WIN32)
#include <tlhelp32.h>
#else
#include <pthread.h>
#endif

#ifndef ECANCELED
#define ECANCELED EINTR
#endif

namespace {

// The list. Made once and never destroyed, so that an interrupt during the
// process's exit still finds it.
struct Listed {
    std::mutex lock;
    std::set<std::string> files;
    bool closed = false; // interrupted: nothing more is created or renamed
    std::function<std::string(const char *)> report;
};

Listed &List()
{
    static Listed *list = new Listed;
    return *list;
}

// The interrupt that came first: a signal number on POSIX, a console control
// event plus one on Windows; 0 for none yet.
std::atomic<int> g_interrupt{0};

// Writes a whole line to standard error without stdio, whose lock a thread
// blocked on a full pipe could hold.
void WriteError(const std::string &line)
{
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
#if defined(_WIN32)
        int n = _write(2, p, unsigned(left));
#else
        ssize_t n = ::write(2, p, left);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

void Report(const char *interrupt)
{
    Listed &list = List();
    if (list.report) {
        std::string line = list.report(interrupt);
        if (!line.empty()) WriteError(line + "\n");
    }
}

#if defined(_WIN32)

const char *EventName(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    default: return "the closing of the console";
    }
}

// Cancels the synchronous I/O that any other thread of this process is
// waiting in: a read of standard input from a pipe that is still open, a
// write to a pipe that nobody reads. The thread sees the call fail, finds
// Interrupted() and lets its files go.
void CancelOtherThreadsIo()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
        if (HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, entry.th32ThreadID)) {
            CancelSynchronousIo(thread);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

// How long the handler waits for the files that another handle keeps open
// (the kernel's, a library's, which do not share deletion) to be closed by
// the conversions that hold them, before it ends the process anyway. The
// system gives a handler of the closing of the console 5 s in all.
DWORD RemovalWaitMs(DWORD event) { return event == CTRL_CLOSE_EVENT ? 3000 : 5000; }

// Runs on a thread of its own, which the system starts for the event. Like
// the POSIX handler it closes the list at once (nothing more is created or
// renamed into place), removes every listed file and ends the process as
// the event ends it. A file whose every handle is the host's own, opened
// with FILE_SHARE_DELETE (CreateListedFile), is removed at once: its name
// goes when the process ends and the handles close. One that the module's
// kernel or a library has open too cannot be removed until that handle
// closes; the conversions notice Interrupted() at their next row, and a
// thread blocked in a pipe has its I/O cancelled, so they let go within
// moments; the handler tries again until they have.
BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    int expected = 0;
    // A second event while the first is handled: the first ends the process
    // (the default handler would end it before the files are removed).
    if (!g_interrupt.compare_exchange_strong(expected, int(event) + 1)) return TRUE;
    Listed &list = List();
    const ULONGLONG deadline = GetTickCount64() + RemovalWaitMs(event);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(list.lock);
            list.closed = true;
            for (auto f = list.files.begin(); f != list.files.end();) {
                const bool gone = DeleteFileA(f->c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
                                  GetLastError() == ERROR_PATH_NOT_FOUND;
                f = gone ? list.files.erase(f) : std::next(f);
            }
            if (list.files.empty() || GetTickCount64() >= deadline) {
                Report(EventName(event)); // under the lock, as the report is set
                for (const std::string &f : list.files)
                    WriteError(std::string("epsf: ") + EventName(event) + ": cannot remove the temporary file " +
                               QuotedName(f) + ": it is still open\n");
                break;
            }
        }
        CancelOtherThreadsIo();
        Sleep(10);
    }
    // What the default handler does on Windows; under Wine it ends the
    // process with status 0, so the handler ends it itself. TerminateProcess,
    // as the POSIX handler's signal does, runs no more of the process's code:
    // no DLL's detach waits for a lock that a thread in the middle of a call
    // holds.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

#else

int g_wakeFds[2] = {-1, -1};
pid_t g_pid = 0;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
bool g_handled[4] = {}; // which of kSignals have OnSignal
std::thread *g_handler = nullptr;

const char *SignalName(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "SIGPIPE";
    }
}

// Ends the process by `sig` with the signal's default action.
[[noreturn]] void RaiseAgain(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Async-signal-safe: notes the signal and wakes the thread that handles it.
void OnSignal(int sig)
{
    if (getpid() != g_pid) {
        // A child forked by a library, before its exec: the default action.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    const int saved = errno;
    int expected = 0;
    if (g_interrupt.compare_exchange_strong(expected, sig)) {
        char byte = 1;
        ssize_t n = ::write(g_wakeFds[1], &byte, 1);
        (void)n;
    }
    errno = saved;
}

// The thread that handles an interrupt: woken by a 1 from OnSignal, or by
// a 0 from EndInterruptHandling().
void HandleInterrupts()
{
    char byte = 0;
    for (;;) {
        ssize_t n = ::read(g_wakeFds[0], &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return; // the pipe is gone: nothing to handle
    }
    if (byte == 0) return;
    const int sig = g_interrupt.load();
    Listed &list = List();
    // The lock stays taken: no other thread creates or renames a file from
    // here until the process ends.
    list.lock.lock();
    list.closed = true;
    for (const std::string &f : list.files) ::unlink(f.c_str());
    list.files.clear();
    Report(SignalName(sig));
    RaiseAgain(sig);
}

#endif

#if defined(_WIN32)

// errno for what CreateFileA failed with.
int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
    }
}

// Creates `path` new, as _open(O_CREAT | O_EXCL) would, but sharing
// deletion: the interrupt handler can then remove the file while the host
// still has it open (the name goes when the last handle closes). The CRT's
// _open shares reading and writing only. The handle is not inherited, so no
// process the filters start holds the file.
int CreateSharedFile(const std::string &path, int flags)
{
    const int how = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    const DWORD access = how == O_RDWR ? GENERIC_READ | GENERIC_WRITE : how == O_WRONLY ? GENERIC_WRITE : GENERIC_READ;
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(intptr_t(h), O_BINARY | (flags & O_APPEND));
    if (fd < 0) {
        const int why = errno;
        CloseHandle(h);
        DeleteFileA(path.c_str());
        errno = why;
    }
    return fd;
}

#endif

} // namespace

void InstallInterruptHandlers()
{
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    g_pid = getpid();
    if (::pipe(g_wakeFds) != 0) return;
    for (int fd : g_wakeFds) fcntl(fd, F_SETFD, FD_CLOEXEC);
    try {
        g_handler = new std::thread(HandleInterrupts);
    } catch (const std::exception &) {
        return; // no handling: the signals keep their default action
    }
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        const int sig = kSignals[i];
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        g_handled[i] = true;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // No SA_RESTART: a call that the signal cuts short returns EINTR,
        // which the host's own loops take up again, and a failure it causes
        // elsewhere is not reported once Interrupted(). (A runtime that runs
        // handlers only between calls, as ThreadSanitizer's does, would
        // otherwise never run this one while a read waits on a pipe.)
        sigaction(sig, &sa, nullptr);
    }
#endif
}

void EndInterruptHandling()
{
#if defined(_WIN32)
    // An interrupt that came is handled to the end: the process does not
    // return from main with the command's status while its files go.
    AwaitInterruptEnd();
#else
    if (!g_handler) return;
    // From here a signal has its default action: no temporary file is left.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (!g_handled[i]) continue;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(kSignals[i], &dfl, nullptr);
    }
    AwaitInterruptEnd(); // one that came before is handled to the end
    char quit = 0;
    if (::write(g_wakeFds[1], &quit, 1) == 1)
        g_handler->join();
    else
        g_handler->detach();
    delete g_handler;
    g_handler = nullptr;
#endif
}

bool Interrupted() { return g_interrupt.load(std::memory_order_relaxed) != 0; }

void AwaitInterruptEnd()
{
    if (!Interrupted()) return;
    // The handling ends the process within moments; should it not (a thread
    // stuck in the file system), the exit status still tells of the interrupt.
    for (int i = 0; i < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
#else
    _exit(128 + g_interrupt.load());
#endif
}

int CreateListedFile(const std::string &path, int flags, int permission)
{
    Listed &list = List();
    std::lock_guard<std::mutex> hold(list.lock);
    if (list.closed || Interrupted()) {
        errno = ECANCELED;
        return -1;
    }
    int fd;
    try {
        list.files.insert(path);
    } catch (const std::exception &) {
        errno = ENOMEM;
        return -1;
    }
#if defined(_WIN32)
    (void)permission; // the file is the user's own, as every file is there
    fd = CreateSharedFile(path, flags);
#else
    do {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, permission);
    } while (fd < 0 && errno == EINTR);
#endif
    if (fd < 0) {
        const int why = errno;
        list.files.erase(path);
        errno = why;
    }
    return fd;
}

bool ListFile(const std::string &path)
{
    Listed &list = List();
    std::lock_guard<std::mutex> hold(list.lock);
    if (list.closed) return false;
    try {
        list.files.insert(path);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

bool RenameListedFile(const std::string &path, const std::function<bool()> &rename)
{
    Listed &list = List();
    std::lock_guard<std::mutex> hold(list.lock);
    if (list.closed) return false;
    if (!rename()) return false;
    list.files.erase(path);
    return true;
}

void UnlistFile(const std::string &path, const std::function<void()> &remove)
{
    Listed &list = List();
    std::lock_guard<std::mutex> hold(list.lock);
    if (remove) remove();
    list.files.erase(path);
}

void SetInterruptReport(std::function<std::string(const char *interrupt)> report)
{
    Listed &list = List();
    std::lock_guard<std::mutex> hold(list.lock);
    list.report = std::move(report);
}
