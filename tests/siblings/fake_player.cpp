// A stand-in for the WMF filter's player on Windows, vxwmfplay.exe, for the
// tests of how the filter takes a player that fails: it does what the file
// fake-player.txt beside it says, and appends its process id, and those of
// processes it starts, to pids.txt there.
//   crash     reads its input, then ends as an access violation ends it
//   silent    reads its input and exits 0 without a word
//   short     half a reply
//   other     a reply of another form
//   huge      a reply of a picture beyond the filter's bound
//   few-rows  the reply of a 40 x 30 picture and 1000 bytes of its rows
//   extra     that reply, its rows and a byte more
//   exit1     that reply and its rows, then exit status 1
//   unread    exits 0 without reading its input
//   hang      reads its input, starts a copy of itself that waits, and waits
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filters/wmf/wmf_protocol.h"
#include "vxfilter.h"

namespace {

std::string Folder()
{
    char path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/") + 1);
}

void NotePid()
{
    FILE *f = std::fopen((Folder() + "pids.txt").c_str(), "a");
    if (!f) return;
    std::fprintf(f, "%lu\n", GetCurrentProcessId());
    std::fclose(f);
}

void Put(const void *p, size_t n)
{
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), p, DWORD(n), &put, nullptr);
}

void Reply(int32_t result, uint32_t width, uint32_t height)
{
    wmf::Reply r;
    r.result = result;
    r.measured = 1;
    r.width = width;
    r.height = height;
    uint8_t bytes[wmf::Reply::kBytes];
    r.Encode(bytes);
    Put(bytes, sizeof bytes);
}

} // namespace

int main(int argc, char **argv)
{
    NotePid();
    if (argc == 2 && std::string(argv[1]) == "child") {
        Sleep(INFINITE);
        return 0;
    }
    std::string behaviour;
    if (FILE *f = std::fopen((Folder() + "fake-player.txt").c_str(), "rb")) {
        char word[32] = {};
        behaviour.assign(word, std::fread(word, 1, sizeof word - 1, f));
        std::fclose(f);
    }
    if (behaviour == "unread") return 0;
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &n, nullptr) && n > 0) {}
    const std::vector<uint8_t> rows(40 * 30 * 3, 0);
    if (behaviour == "crash") TerminateProcess(GetCurrentProcess(), DWORD(0xC0000005));
    if (behaviour == "short") Put("VXWP\001", 5);
    if (behaviour == "other") Put("XXXXXXXXXXXXXXXXXXXXXXXX", 24);
    if (behaviour == "huge") Reply(RESULT_OK, 40000, 30);
    if (behaviour == "few-rows" || behaviour == "extra" || behaviour == "exit1") {
        Reply(RESULT_OK, 40, 30);
        Put(rows.data(), behaviour == "few-rows" ? 1000 : rows.size());
        if (behaviour == "extra") Put("x", 1);
        if (behaviour == "exit1") return 1;
    }
    if (behaviour == "hang") {
        char self[MAX_PATH * 2];
        DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
        std::string line(1, '"');
        line.append(self, n).append("\" child");
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessA(self, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        Sleep(INFINITE);
    }
    return 0;
}
