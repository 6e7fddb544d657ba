// Ctrl-C in a real console: this test program makes a console of its own
// (AllocConsole: under Wine its console host), starts epsf.exe attached to
// it with its standard input a pipe, and once epsf is in the middle of the
// conversion sends Ctrl-C to the console's processes. epsf.exe removes every
// temporary file it made, leaves the file that stood under the output's name
// whole, says nothing of a single conversion, and ends as Ctrl-C ends a
// console program (STATUS_CONTROL_C_EXIT); the test program handles the
// event itself and goes on.
//
// Ctrl-Break is not sent: Wine's server delivers CTRL_C_EVENT alone (any
// other event in propagate_console_signal, server/console.c, fails with
// STATUS_NOT_IMPLEMENTED, so GenerateConsoleCtrlEvent returns FALSE), and
// Wine's console host never sends CTRL_CLOSE_EVENT. The handler's path is the
// same for all three events.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_files.h"
#include "win_util.h"

namespace {

BOOL WINAPI KeepRunning(DWORD event) { return event == CTRL_C_EVENT; }

std::vector<std::string> Names(const std::string &folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string n = found.cFileName;
        if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

bool HasTemporary(const std::string &folder)
{
    for (const std::string &n : Names(folder))
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) return true;
    return false;
}

// A gray raster program of w x h samples in hexadecimal, a row to a line.
std::string GrayEps(int w, int h)
{
    std::string eps = "%!PS\r\n/s " + std::to_string(w) + " string def\r\n" + std::to_string(w) + " " +
                      std::to_string(h) + " 8 [" + std::to_string(w) + " 0 0 -" + std::to_string(h) + " 0 " +
                      std::to_string(h) + "] {currentfile s readhexstring pop} image\r\n";
    static const char hex[] = "0123456789ABCDEF";
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned v = unsigned(x + 7 * y) & 0xFF;
            eps += hex[v >> 4];
            eps += hex[v & 15];
        }
        eps += "\r\n";
    }
    return eps + "showpage\r\n";
}

std::string GrayPgm(int w, int h)
{
    std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int i = 0; i < w * h; ++i) pgm += char(i * 5 + i / 97);
    return pgm;
}

struct Case {
    const char *what;
    std::vector<std::string> args; // OLDER stands for the file of the output's name
    const char *older;             // its name in the folder
    std::string input;
    bool wholeInput; // all of it, the pipe then closed; else half, the pipe kept open
    bool stdoutPipe; // standard output a pipe that nobody reads
};

struct Interrupted {
    bool started = false, midway = false, ended = false;
    DWORD exitCode = 0;
    std::string err;
};

// Runs epsf.exe as `c` says, its scratch files in `folder` (through TMP,
// which the child inherits), and sends Ctrl-C once it is under way: its
// input being read from the pipe, or its output blocked on a full pipe.
Interrupted InterruptMidway(const Case &c, const std::string &folder)
{
    Interrupted run;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return run;
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    if (c.stdoutPipe) {
        if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return run;
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    } else {
        outWrite =
            CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    }
    const std::string errName = folder + "-err.txt"; // beside the folder, not in it
    HANDLE err = CreateFileA(errName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string line = "\"" + BinFolder() + "epsf.exe\"";
    for (const std::string &a : c.args) line += " \"" + (a == "OLDER" ? folder + "\\" + c.older : a) + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    char savedTmp[MAX_PATH] = "";
    const bool hadTmp = GetEnvironmentVariableA("TMP", savedTmp, sizeof savedTmp) > 0;
    SetEnvironmentVariableA("TMP", folder.c_str());
    run.started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("TMP", hadTmp ? savedTmp : nullptr);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(err);
    if (run.started) {
        // A pipe's write returns once epsf has read it all.
        const size_t sent = c.wholeInput ? c.input.size() : c.input.size() / 2;
        DWORD written = 0;
        const bool wrote = WriteFile(inWrite, c.input.data(), DWORD(sent), &written, nullptr) && written == sent;
        if (c.wholeInput) {
            CloseHandle(inWrite);
            inWrite = nullptr;
        }
        // Under way: its scratch file there (and, to a pipe, its first rows
        // written), within 10 s.
        for (int i = 0; wrote && i < 1000 && !run.midway; ++i) {
            DWORD waiting = 0;
            run.midway = HasTemporary(folder) &&
                         (!c.stdoutPipe || (PeekNamedPipe(outRead, nullptr, 0, nullptr, &waiting, nullptr) && waiting));
            if (!run.midway) Sleep(10);
        }
        if (run.midway) {
            EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
        }
        // It is to end with its pipes still open.
        run.ended = WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
        if (!run.ended) TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &run.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    if (inWrite) CloseHandle(inWrite);
    if (outRead) CloseHandle(outRead);
    std::vector<uint8_t> text = ReadWholeFile(errName);
    run.err.assign(text.begin(), text.end());
    DeleteFileA(errName.c_str());
    return run;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A console of this process's own, whatever it was started with.
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
        ASSERT_TRUE(SetConsoleCtrlHandler(KeepRunning, TRUE));
    }
    void TearDown() override
    {
        SetConsoleCtrlHandler(KeepRunning, FALSE);
        FreeConsole();
    }
};

// Three places a conversion can be in: reading the rest of its input from a
// pipe (load and save; the host alone has the scratch file open), and
// writing rows to a pipe that nobody reads while the module has the scratch
// file open (its kernel's handle does not share deletion, so the file goes
// only once the blocked write is cancelled and the module lets go).
TEST_F(ConsoleTest, CtrlCRemovesEveryTemporaryFileAndEndsAsCtrlCEnds)
{
    const Case cases[] = {
        {"load from a pipe", {"load", "--type", "pgm", "-", "OLDER"}, "older.pgm", GrayEps(600, 400), false, false},
        {"save from a pipe", {"save", "-", "OLDER"}, "older.eps", GrayPgm(900, 700), false, false},
        // One module: the output is not held for a second one, so the rows
        // go to the pipe as they come, 480 kB of them, more than the
        // output's buffer and the pipe's.
        {"load to a pipe nobody reads",
         {"load", "--module", "eps", "--type", "pgm", "-", "-"},
         "older.pgm",
         GrayEps(800, 600),
         true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = TempDir();
        for (char &ch : folder)
            if (ch == '/') ch = '\\';
        ASSERT_TRUE(WriteWholeFile(folder + "\\" + c.older, "older"));
        Interrupted run = InterruptMidway(c, folder);
        ASSERT_TRUE(run.started) << GetLastError();
        EXPECT_TRUE(run.midway) << "epsf.exe was not seen under way in " << folder << ": " << run.err;
        EXPECT_TRUE(run.ended) << "epsf.exe did not end after Ctrl-C";
        EXPECT_EQ(run.exitCode, 0xC000013Au) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Names(folder), std::vector<std::string>{c.older});
        const std::vector<uint8_t> older = ReadWholeFile(folder + "\\" + c.older);
        EXPECT_EQ(std::string(older.begin(), older.end()), "older");
        RemoveTree(folder);
    }
}

} // namespace
