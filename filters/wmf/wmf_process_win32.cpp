// Starting the WMF filter's player on Windows (wmf_process.h).
//
// The player, vxwmfplay.exe, starts suspended and runs only once it is in a
// Job object of its own, whose limits are:
//  - its memory: kPlayerMemoryBytes of committed memory;
//  - its CPU time: kPlayerCpuSeconds;
//  - one active process: it starts no other;
//  - no user interface: no desktops, windows of other processes, clipboard,
//    global atoms, system parameters, display settings or logging off;
//  - an exception it does not handle ends it, with no error box;
//  - it is killed when the job's handle closes, so that no way out of a
//    call leaves it running.
// It talks to the filter through two named pipes of this process, each of
// one instance, local only, and opened by this process itself before the
// player starts, overlapped on this side, so that every write and read
// waits no longer than the call's bound. The player inherits its two pipe
// ends and NUL for its standard error, and nothing else (a list of the
// handles to inherit, where the system takes one), and gets an
// environment of SystemRoot alone.
#include "filters/wmf/wmf_process.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <mutex>

#include "filters/wmf/wmf_protocol.h"

namespace wmf {

namespace {

// Closes a handle that may be null or invalid, and clears it.
void Close(void *&h)
{
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

std::wstring Wide(const std::string &s)
{
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

// One argument of a command line, quoted as the C runtime splits it.
std::wstring Quoted(const std::wstring &arg)
{
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// A pipe between this process (`mine`, overlapped) and the player
// (`theirs`, inheritable, synchronous): `outbound` from this process.
bool MakePipe(bool outbound, HANDLE &mine, HANDLE &theirs)
{
    static std::atomic<unsigned> counter{0};
    wchar_t name[96];
    swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\vxwmfplay-%lu-%lu-%u", GetCurrentProcessId(),
             GetCurrentThreadId(), counter.fetch_add(1));
    const DWORD open =
        (outbound ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    mine = CreateNamedPipeW(name, open, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                            65536, 65536, 0, nullptr);
    if (mine == INVALID_HANDLE_VALUE) {
        mine = nullptr;
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    theirs = CreateFileW(name, outbound ? GENERIC_READ : GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (theirs == INVALID_HANDLE_VALUE) {
        theirs = nullptr;
        return false;
    }
    // One instance, and it is ours: the client end above is this process's.
    OVERLAPPED o{};
    o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BOOL connected = ConnectNamedPipe(mine, &o);
    DWORD error = GetLastError();
    CloseHandle(o.hEvent);
    return connected || error == ERROR_PIPE_CONNECTED;
}

// The job of one player run; null when it cannot be made as it must.
HANDLE MakeJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    JOBOBJECT_BASIC_LIMIT_INFORMATION &basic = limits.BasicLimitInformation;
    basic.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                       JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                       JOB_OBJECT_LIMIT_PROCESS_TIME;
    basic.ActiveProcessLimit = 1;
    basic.PerProcessUserTimeLimit.QuadPart = LONGLONG(kPlayerCpuSeconds) * 10000000;
    limits.ProcessMemoryLimit = SIZE_T(kPlayerMemoryBytes);
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                             JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !SetInformationJobObject(job, JobObjectBasicUIRestrictions, &ui, sizeof ui)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Player starts of this process one at a time: the handles one player
// inherits are never open, inheritable, while another starts.
std::mutex starting;

} // namespace

std::string OwnFolder()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnFolder), &self))
        return "";
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(self, path, DWORD(sizeof path / sizeof path[0]));
    if (n == 0 || n >= sizeof path / sizeof path[0]) return "";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, path, int(n), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, int(n), &out[0], bytes, nullptr, nullptr);
    size_t slash = out.find_last_of("\\/");
    return slash == std::string::npos ? ".\\" : out.substr(0, slash + 1);
}

bool Player::Start(const std::string &path, const std::vector<std::string> &args, FeedSource &in)
{
    deadline_ = Clock::now() + std::chrono::seconds(kPlaySeconds);
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    job_ = MakeJob();
    if (!event_ || !job_) return false;

    std::wstring line;
    for (const std::string &a : args) line += (line.empty() ? L"" : L" ") + Quoted(Wide(a));
    wchar_t root[MAX_PATH] = L"";
    DWORD rootLength = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
    std::wstring environment;
    if (rootLength > 0 && rootLength < MAX_PATH) environment = L"SystemRoot=" + std::wstring(root, rootLength);
    environment.append(2, L'\0');

    // Held until the inherited handles are closed again, not while the
    // player is fed.
    std::unique_lock<std::mutex> one(starting);
    HANDLE theirIn = nullptr, theirOut = nullptr;
    HANDLE input = nullptr, output = nullptr;
    const bool piped = MakePipe(true, input, theirIn) && MakePipe(false, output, theirOut);
    input_ = input;
    output_ = output;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    bool started = false;
    PROCESS_INFORMATION pi{};
    if (piped && nul != INVALID_HANDLE_VALUE) {
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = theirIn;
        si.StartupInfo.hStdOutput = theirOut;
        si.StartupInfo.hStdError = nul;
        HANDLE handles[3] = {theirIn, theirOut, nul};
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<uint8_t> list(size ? size : 1);
        auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
        const bool listed = size > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                            UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                      sizeof handles, nullptr, nullptr);
        if (listed) si.lpAttributeList = attributes;
        const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                            (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
        std::wstring program = Wide(path);
        started = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, flags, &environment[0], nullptr,
                                 &si.StartupInfo, &pi) != 0;
        if (listed) DeleteProcThreadAttributeList(attributes);
    }
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (theirIn) CloseHandle(theirIn);
    if (theirOut) CloseHandle(theirOut);
    one.unlock();
    if (!started) return false;
    process_ = pi.hProcess;
    // It runs only inside its job.
    if (!AssignProcessToJobObject(job_, pi.hProcess)) {
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        return false;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return Feed(in);
}

// One overlapped transfer on `pipe`, waited for until the deadline: false
// when it failed, the pipe broke or the time ran out (the transfer is then
// cancelled and waited for, so that `data` is free again).
bool Player::Transfer(void *pipe, void *data, uint32_t n, bool write, uint32_t &done)
{
    done = 0;
    OVERLAPPED o{};
    o.hEvent = event_;
    ResetEvent(event_);
    DWORD got = 0;
    BOOL ok = write ? WriteFile(pipe, data, n, nullptr, &o) : ReadFile(pipe, data, n, nullptr, &o);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
    if (!ok && WaitForSingleObject(event_, DWORD(Left())) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &o, &got, TRUE);
        return false;
    }
    if (!GetOverlappedResult(pipe, &o, &got, TRUE)) return false;
    done = got;
    return true;
}

bool Player::Feed(FeedSource &in)
{
    if (!in.Rewind()) return false;
    uint8_t chunk[16384];
    for (uint32_t total = 0; total < kMaxMetafileBytes;) {
        uint32_t n = in.ReadSome(chunk, std::min<uint32_t>(kMaxMetafileBytes - total, sizeof chunk));
        if (n == 0) break;
        total += n;
        for (uint32_t at = 0; at < n;) {
            uint32_t put = 0;
            if (!Transfer(input_, chunk + at, n - at, true, put) || put == 0) return false;
            at += put;
        }
    }
    Close(input_);
    return true;
}

int64_t Player::ReadSome(uint8_t *out, size_t n)
{
    uint32_t got = 0;
    if (!Transfer(output_, out, uint32_t(std::min<size_t>(n, 1 << 20)), false, got))
        return GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return int64_t(got);
}

bool Player::Finish()
{
    uint8_t extra;
    if (used_ != have_ || ReadSome(&extra, 1) != 0) return false;
    if (WaitForSingleObject(process_, DWORD(Left())) != WAIT_OBJECT_0) return false;
    DWORD status = 1;
    return GetExitCodeProcess(process_, &status) && status == 0;
}

void Player::End()
{
    Close(input_);
    Close(output_);
    if (job_) {
        // Ends the player, and anything it may have started, at once.
        TerminateJobObject(job_, 1);
        if (process_) WaitForSingleObject(process_, INFINITE);
    }
    Close(job_);
    Close(process_);
    Close(event_);
}

} // namespace wmf
