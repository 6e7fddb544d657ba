// Starting the WMF filter's player on POSIX systems (wmf_process.h).
#include "filters/wmf/wmf_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "filters/wmf/wmf_protocol.h"

namespace wmf {

namespace {

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end a
// host that keeps its default action. While this lives, SIGPIPE is blocked
// on this thread, and one that a write of ours raised is taken back, as if
// the write had only failed with EPIPE.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    }
    ~SigpipeGuard()
    {
        if (raised_ && !wasPending_) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;
    void Raised() { raised_ = true; }

private:
    sigset_t pipe_, saved_;
    bool wasPending_ = false, raised_ = false;
};

} // namespace

std::string OwnFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&OwnFolder), &info) || !info.dli_fname) return "";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

bool Player::Start(const std::string &path, const std::vector<std::string> &args, FeedSource &in)
{
    deadline_ = Clock::now() + std::chrono::seconds(kPlaySeconds);
    int toPlayer[2], fromPlayer[2];
    if (pipe2(toPlayer, O_CLOEXEC) != 0) return false;
    if (pipe2(fromPlayer, O_CLOEXEC) != 0) {
        close(toPlayer[0]);
        close(toPlayer[1]);
        return false;
    }
    input_ = toPlayer[1];
    output_ = fromPlayer[0];

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, toPlayer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromPlayer[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Default signal actions and none blocked, whatever the host's; a
    // process group of its own, so that ending it ends all of it.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char *envp[] = {nullptr}; // nothing of the host's environment
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(toPlayer[0]);
    close(fromPlayer[1]);
    if (spawned != 0) return false;
    pid_ = pid;
    fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    return Feed(in);
}

bool Player::Finish()
{
    uint8_t extra;
    if (used_ != have_ || ReadSome(&extra, 1) != 0) return false;
    for (int pause = 1;; pause = std::min(pause * 2, 20)) {
        int status = 0;
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            pid_ = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (got < 0 && errno != EINTR) { // a host that reaps its children itself
            pid_ = -1;
            return errno == ECHILD;
        }
        if (Clock::now() >= deadline_) return false;
        const timespec nap{0, long(pause) * 1000000};
        nanosleep(&nap, nullptr);
    }
}

void Player::End()
{
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    input_ = output_ = -1;
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }
}

bool Player::Wait(int fd, short events)
{
    for (;;) {
        int left = Left();
        if (left == 0) return false;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, left);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool Player::Feed(FeedSource &in)
{
    if (!in.Rewind()) return false;
    SigpipeGuard guard;
    uint8_t chunk[16384];
    for (uint32_t total = 0; total < kMaxMetafileBytes;) {
        uint32_t n = in.ReadSome(chunk, std::min<uint32_t>(kMaxMetafileBytes - total, sizeof chunk));
        if (n == 0) break;
        total += n;
        for (uint32_t at = 0; at < n;) {
            ssize_t put = write(input_, chunk + at, n - at);
            if (put > 0) {
                at += uint32_t(put);
            } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!Wait(input_, POLLOUT)) return false;
            } else if (put < 0 && errno == EINTR) {
                continue;
            } else {
                if (put < 0 && errno == EPIPE) guard.Raised();
                return false;
            }
        }
    }
    close(input_);
    input_ = -1;
    return true;
}

int64_t Player::ReadSome(uint8_t *out, size_t n)
{
    for (;;) {
        ssize_t got = read(output_, out, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!Wait(output_, POLLIN)) return -1;
    }
}

} // namespace wmf
