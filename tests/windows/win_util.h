// Helpers of the Windows tests.
#ifndef TESTS_WINDOWS_WIN_UTIL_H
#define TESTS_WINDOWS_WIN_UTIL_H

#include <windows.h>

#include <string>

// The folder of the running test program, with a trailing backslash: the
// build's bin folder, where the DLLs are.
inline std::string BinFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

#endif
