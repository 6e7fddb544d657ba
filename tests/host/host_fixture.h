// What the tests of the epsf program share: a folder of their own for each
// test, running epsf on files made there, and small images.
#ifndef EPSF_TESTS_HOST_FIXTURE_H
#define EPSF_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_host.h"

extern char **environ;

using Bytes = std::vector<uint8_t>;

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

    static std::string EpsfProgram() { return std::string(EPSF_BIN_DIR) + "/epsf"; }

    Outcome Epsf(const std::vector<std::string> &args) const { return Run(EpsfProgram(), args); }

    // epsf with its standard input from the descriptor `in` and, unless
    // `out` is -1, its standard output to the descriptor `out`.
    Outcome EpsfWith(const std::vector<std::string> &args, int in, int out = -1) const
    {
        return Run(EpsfProgram(), args, in, out);
    }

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
        if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
        else if (out == CLOSED) posix_spawn_file_actions_addclose(&actions, 1);
        else posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
            while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
            }
            o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            if (waitStatus) *waitStatus = ws;
        }
        o.out = ReadText(Path(".stdout"));
        o.err = ReadText(Path(".stderr"));
        return o;
    }

    Outcome Run(const std::string &program, const std::vector<std::string> &args, int in = -1, int out = -1) const
    {
        return Finish(Start(program, args, in, out));
    }

    bool Exists(const std::string &path) const
    {
        struct stat st{};
        return lstat(path.c_str(), &st) == 0;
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
