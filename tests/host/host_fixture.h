// What the tests of the epsf program share: a folder of their own for each
// test, running epsf on files made there, and small images.
#ifndef EPSF_TESTS_HOST_FIXTURE_H
#define EPSF_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_host.h"

#ifndef _WIN32
extern char **environ;
#endif

using Bytes = std::vector<uint8_t>;

// epsf's file name, for a test that copies it.
#ifdef _WIN32
constexpr const char *kEpsfFile = "epsf.exe";
#else
constexpr const char *kEpsfFile = "epsf";
#endif

// Text that epsf writes in text mode (its help and version; on Windows with
// CR LF line ends) with LF line ends.
inline std::string Lines(std::string text)
{
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// A message with the paths that Windows gives (a program's own folder, with
// backslashes) written with slashes, as the tests' paths are; as it is
// elsewhere.
inline std::string Slashes(std::string text)
{
#ifdef _WIN32
    for (char &c : text)
        if (c == '\\') c = '/';
#endif
    return text;
}

// Whether the WMF sibling stands beside epsf. It is built wherever its
// libraries are (always on Linux, where install-deps installs them); a test
// of WMF previews leaves them out without it, as the siblings' tests do.
inline bool WmfSiblingBuilt()
{
    struct stat st {};
    return stat((std::string(EPSF_BIN_DIR) + "/VFWMF11N.DLL").c_str(), &st) == 0;
}

#ifdef _WIN32
// The POSIX mkdir's form; Windows folders have no mode bits.
inline int mkdir(const char *path, int) { return _mkdir(path); }
#endif

struct Outcome {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

inline std::string ReadText(const std::string &path)
{
    Bytes b = ReadWholeFile(path);
    return std::string(b.begin(), b.end());
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { dir = TempDir(); }
    void TearDown() override { RemoveTree(dir); }

    std::string Path(const std::string &name) const { return dir + "/" + name; }
    std::string Make(const std::string &name, const std::string &bytes) const
    {
        EXPECT_TRUE(WriteWholeFile(Path(name), bytes));
        return Path(name);
    }

    static constexpr int CLOSED = -2; // a standard stream Start() closes

    static std::string EpsfProgram() { return std::string(EPSF_BIN_DIR) + "/" + kEpsfFile; }

    Outcome Epsf(const std::vector<std::string> &args) const { return Run(EpsfProgram(), args); }

    // epsf with its standard input from the descriptor `in` and, unless
    // `out` is -1, its standard output to the descriptor `out`.
    Outcome EpsfWith(const std::vector<std::string> &args, int in, int out = -1) const
    {
        return Run(EpsfProgram(), args, in, out);
    }

#ifdef _WIN32
    // One argument of a command line as the C runtime splits it again:
    // quoted when it holds blanks or quotes, backslashes before a quote
    // doubled.
    static std::string QuoteArgument(const std::string &a)
    {
        if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
        std::string q = "\"";
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
            slashes = 0;
            q += c;
        }
        q.append(slashes * 2, '\\');
        return q + "\"";
    }

    // An inheritable handle for a standard stream of the child: the
    // descriptor `fd` (>= 0), none (CLOSED), or the file `path` (or NUL)
    // opened for `access`.
    static HANDLE ChildHandle(int fd, const std::string &path, DWORD access)
    {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        if (fd == CLOSED) return nullptr;
        if (fd >= 0) {
            HANDLE h = nullptr;
            DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(fd)), GetCurrentProcess(), &h,
                            0, TRUE, DUPLICATE_SAME_ACCESS);
            return h;
        }
        return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           access == GENERIC_READ ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // Starts `program` (a path, or a name looked up in PATH) as Start()
    // below does on POSIX: standard input from `in` (-1: NUL, CLOSED: none),
    // standard output to `out` (-1: the file .stdout, CLOSED: none),
    // standard error to the file .stderr. The process handle, or null.
    HANDLE Start(const std::string &program, const std::vector<std::string> &args, int in = -1, int out = -1) const
    {
        std::string line = QuoteArgument(program);
        for (const std::string &a : args) line += " " + QuoteArgument(a);
        HANDLE streams[3] = {ChildHandle(in, "NUL", GENERIC_READ), ChildHandle(out, Path(".stdout"), GENERIC_WRITE),
                             ChildHandle(-1, Path(".stderr"), GENERIC_WRITE)};
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = streams[0];
        si.hStdOutput = streams[1];
        si.hStdError = streams[2];
        PROCESS_INFORMATION pi{};
        BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        for (HANDLE h : streams)
            if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (!started) return nullptr;
        CloseHandle(pi.hThread);
        return pi.hProcess;
    }

    // Waits for a program Start() started and gathers what it wrote; the
    // status is its exit code.
    Outcome Finish(HANDLE process) const
    {
        Outcome o;
        if (process) {
            WaitForSingleObject(process, INFINITE);
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            o.status = int(code);
            CloseHandle(process);
        }
        o.out = ReadText(Path(".stdout"));
        // Standard error is in text mode: its lines end with CR LF.
        o.err = Lines(ReadText(Path(".stderr")));
        return o;
    }
#else
    // Starts `program` (a path, or a name looked up in PATH) with the given
    // arguments: standard input from `in` (-1: the test's own, CLOSED:
    // none), standard output to `out` (-1: the file .stdout, CLOSED: none),
    // standard error to the file .stderr. The signals an interrupt brings have their default action
    // and none is blocked, whatever the test's own are. The test's pipes are
    // made close-on-exec, so that epsf holds no end of them but its own.
    pid_t Start(const std::string &program, const std::vector<std::string> &args, int in = -1, int out = -1) const
    {
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string outPath = Path(".stdout"), errPath = Path(".stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
        if (in == CLOSED) posix_spawn_file_actions_addclose(&actions, 0);
        if (out >= 0)
            posix_spawn_file_actions_adddup2(&actions, out, 1);
        else if (out == CLOSED)
            posix_spawn_file_actions_addclose(&actions, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        if (posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ) != 0) pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Waits for a program Start() started and gathers what it wrote.
    Outcome Finish(pid_t pid, int *waitStatus = nullptr) const
    {
        Outcome o;
        if (pid > 0) {
            int ws = 0;
            while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
            o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            if (waitStatus) *waitStatus = ws;
        }
        o.out = ReadText(Path(".stdout"));
        o.err = ReadText(Path(".stderr"));
        return o;
    }

#endif

    Outcome Run(const std::string &program, const std::vector<std::string> &args, int in = -1, int out = -1) const
    {
        return Finish(Start(program, args, in, out));
    }

    bool Exists(const std::string &path) const
    {
        struct stat st {};
#ifdef _WIN32
        return stat(path.c_str(), &st) == 0;
#else
        return lstat(path.c_str(), &st) == 0;
#endif
    }

    std::string dir;
};

inline std::string Str(const Bytes &b) { return std::string(b.begin(), b.end()); }

// A raw PGM of the given gray rows.
inline std::string Pgm(int w, int h, const Bytes &samples)
{
    return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + Str(samples);
}

// A gray image whose samples differ from one image to the next.
inline std::string GrayPicture(int w, int h, int seed)
{
    Bytes samples(size_t(w) * size_t(h));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * (seed + 3) + i / 61 + seed);
    return Pgm(w, h, samples);
}

// Whether the filter reads back what it writes; if not, the load tests
// cannot run yet.
inline bool ReaderRecognises(const Outcome &info) { return info.out.find("\"result\": 1") != std::string::npos; }

inline std::string SiblingData(const std::string &name) { return std::string(EPSF_TEST_DATA) + "/siblings/" + name; }

// The names in a folder, sorted, "." and ".." left out.
inline std::vector<std::string> Listing(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// Whether process `pid` holds a descriptor on a file in `folder` (on Linux
// an output's temporary file has no name there, only the descriptor).
inline bool HoldsFileIn(pid_t pid, const std::string &folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &fd : Listing(fds)) {
        char to[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), to, sizeof to - 1);
        if (n > 0 && std::string(to, size_t(n)).rfind(folder + "/", 0) == 0) return true;
    }
    return false;
}
#endif

#endif
