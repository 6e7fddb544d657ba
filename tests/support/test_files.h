// Files for tests: a fresh folder of a test's own, removed with everything in
// it afterwards, and whole files read and written. Header-only, so that the
// kernel's and the interpreter's tests, which link neither the module nor the
// fake host, use the same ones.
#ifndef TESTS_TEST_FILES_H
#define TESTS_TEST_FILES_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <windows.h>

#include <atomic>
#else
#include <stdlib.h>
#endif

// A fresh, empty folder for a test's files.
#ifdef _WIN32
// No mkdtemp on Windows: a name from the process id and a counter in the
// system's temporary folder, created with _mkdir, which fails for a name taken.
inline std::string TempDir()
{
    char base[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) std::abort();
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string t = std::string(base, n) + "epsf-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(counter++);
        // Written with slashes, which every Windows call takes, so that a
        // test joins names to it as it does elsewhere.
        for (char &c : t)
            if (c == '\\') c = '/';
        if (_mkdir(t.c_str()) == 0) return t;
    }
    std::abort();
}
#else
inline std::string TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/epsf-test-XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t;
}
#endif

// Removes a file or a folder with everything in it; nothing there is no
// error. Links are removed, not followed.
inline void RemoveTree(const std::string &path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Removes what a folder holds and keeps the folder.
inline void EmptyFolder(const std::string &folder)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// The whole content of a file, or an empty vector when it cannot be read.
inline std::vector<uint8_t> ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool WriteWholeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

#endif
