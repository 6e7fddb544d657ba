// The player's limits on Windows (wmf_sandbox.h): the filter starts it
// inside a Job object (wmf_process_win32.cpp), which holds its memory, its
// CPU time, its processes and its access to the user interface. The player
// makes sure it runs in such a job before it reads a metafile, and ends at
// once, with no error box, on an exception it does not handle.
#include "filters/wmf/wmf_sandbox.h"

#include <windows.h>

#include <cstdio>

#include "filters/wmf/wmf_protocol.h"

namespace wmf {

namespace {

std::string inForce = "none";

LONG WINAPI EndAtOnce(EXCEPTION_POINTERS *)
{
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

bool LimitSelf(int, const std::vector<std::string> &, std::string &why)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndAtOnce);
    BOOL inJob = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) || !inJob) {
        why = "not started in its job object by the WMF filter";
        return false;
    }
    // The filter set the job's limits, and started nothing where one could
    // not be set. What the job says of them, where the system tells (Wine
    // answers with none):
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    const bool told =
        QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr) &&
        limits.BasicLimitInformation.LimitFlags != 0;
    if (!told) {
        inForce = "job (its limits not told here)";
        return true;
    }
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    const DWORD needed =
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if ((flags & needed) != needed || limits.BasicLimitInformation.ActiveProcessLimit != 1 ||
        limits.ProcessMemoryLimit > SIZE_T(kPlayerMemoryBytes)) {
        why = "its job object does not limit it";
        return false;
    }
    char words[160];
    std::snprintf(words, sizeof words, "job memory=%luMiB processes=%lu kill-on-close=on ui=%s",
                  DWORD(limits.ProcessMemoryLimit >> 20), limits.BasicLimitInformation.ActiveProcessLimit,
                  QueryInformationJobObject(nullptr, JobObjectBasicUIRestrictions, &ui, sizeof ui, nullptr) &&
                          ui.UIRestrictionsClass != 0
                      ? "limited"
                      : "not told");
    inForce = words;
    return true;
}

const std::string &LimitsInForce() { return inForce; }

void ProbeLimits(const std::vector<std::string> &, const std::vector<std::string> &)
{
    // A process of its own: beyond the job's one active process.
    wchar_t self[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    std::wstring line = L"\"" + std::wstring(self, n) + L"\" sandbox";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                                  nullptr, &si, &pi);
    if (started) {
        TerminateProcess(pi.hProcess, 0);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    std::string words = std::string("process=") + (started ? "allowed" : "refused") + " " + inForce + "\n";
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), words.data(), DWORD(words.size()), &put, nullptr);
}

} // namespace wmf
