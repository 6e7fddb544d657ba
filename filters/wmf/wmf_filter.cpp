// VFWMF11N.DLL: the toolkit's Windows Metafile filter.
//
// The metafile is read through the kernel's open, seek and read only, so a
// caller that redirects those (a DOS EPS preview section seen as a whole
// file) is served without the filter knowing. Nothing is written to disk.
//
// libwmf never runs in this process. The filter walks the records itself
// (wmf_walk.h), a first and cheap refusal of a metafile whose sizes do not
// hold, and then starts its player process, vxwmfplay, found next to this
// file, for the call: the metafile's bytes go to the player's standard
// input, and its size, or its size and rows, come back on the player's
// standard output (wmf_protocol.h). The player limits itself before it
// reads the metafile (wmf_sandbox.h); the filter ends it when the call
// takes longer than its bound (wmf_protocol.h). A player that crashes, is
// ended, or answers too little or too much makes the call fail
// (RESULT_WMF_NOT_PLAYED for a load) with nothing left behind: the player
// is always waited for, and every descriptor and buffer of the call is
// released.
//
// Rows are 24-bit red, green, blue, top first.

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
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "filters/common/filter_side.h"
#include "filters/wmf/wmf_protocol.h"
#include "filters/wmf/wmf_walk.h"
#include "vxfilter.h"
#include "vxkernel.h"

namespace {

using filter_side::KernelFile;
using Clock = std::chrono::steady_clock;

// Format code this filter reports for a metafile (a caller may overwrite it).
constexpr int32_t kFormatWmf = 12;

// ---- buffered reading over a kernel handle --------------------------------

class Reader : public wmf::ByteSource {
public:
    explicit Reader(int32_t handle) : handle_(handle) {}

    bool Seek(uint32_t pos) override
    {
        if (pos > 0x7FFFFFFFu) return false;
        if (pos >= start_ && pos <= start_ + length_) {
            at_ = pos - start_;
            return true;
        }
        int32_t got = kernSeek(handle_, int32_t(pos), KERN_SEEK_SET);
        if (got < 0 || uint32_t(got) != pos) return false;
        start_ = pos;
        length_ = at_ = 0;
        return true;
    }
    bool Read(void *out, uint32_t n) override { return ReadSome(out, n) == n; }
    // Up to n bytes, as many as are there: 0 at the end of the file.
    uint32_t ReadSome(void *out, uint32_t n)
    {
        uint32_t got = 0;
        auto *p = static_cast<uint8_t *>(out);
        while (got < n) {
            if (at_ == length_) {
                start_ += length_;
                at_ = length_ = 0;
                int32_t r = kernRead(handle_, buffer_, int32_t(sizeof buffer_));
                if (r <= 0) break;
                length_ = uint32_t(r);
            }
            uint32_t take = std::min(n - got, length_ - at_);
            std::memcpy(p + got, buffer_ + at_, take);
            at_ += take;
            got += take;
        }
        return got;
    }
    int64_t Length() override
    {
        int32_t end = kernSeek(handle_, 0, KERN_SEEK_END);
        start_ = 0xFFFFFFFFu; // the buffer no longer matches the position
        length_ = at_ = 0;
        return end;
    }

private:
    int32_t handle_;
    uint8_t buffer_[4096];
    uint32_t start_ = 0xFFFFFFFFu, length_ = 0, at_ = 0;
};

// ---- the player process ---------------------------------------------------------

// The folder of this file, with its final slash: the player lies next to it,
// as the siblings lie next to the module.
std::string OwnFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&OwnFolder), &info) || !info.dli_fname) return "";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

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
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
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

// One run of the player: started, fed, read, and always waited for.
class Player {
public:
    Player() = default;
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;
    ~Player() { End(); }

    // Starts the player on the metafile of `length` bytes behind `in` and
    // hands it what `in` holds from position 0.
    bool Start(const char *mode, Reader &in, uint32_t length)
    {
        deadline_ = Clock::now() + std::chrono::seconds(wmf::kPlaySeconds);
        if (length > wmf::kMaxMetafileBytes) return false;
        const std::string lengthWord = std::to_string(length);
        const std::string path = OwnFolder() + wmf::kPlayerName;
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
        char *argv[] = {const_cast<char *>(wmf::kPlayerName), const_cast<char *>(mode),
                        const_cast<char *>(lengthWord.c_str()), nullptr};
        char *envp[] = {nullptr}; // nothing of the host's environment
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp);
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

    // Reads exactly n bytes of the answer.
    bool Receive(uint8_t *out, size_t n)
    {
        while (n > 0) {
            if (have_ == used_) {
                used_ = have_ = 0;
                ssize_t got = ReadSome(buffer_, sizeof buffer_);
                if (got <= 0) return false;
                have_ = size_t(got);
            }
            size_t take = std::min(n, have_ - used_);
            std::memcpy(out, buffer_ + used_, take);
            used_ += take;
            out += take;
            n -= take;
        }
        return true;
    }

    // The answer must end here and the player exit with status 0.
    bool Finish()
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

    // More time: for a large picture, and for the host's row callbacks,
    // whose time is not the player's.
    void Extend(Clock::duration d) { deadline_ += d; }

    // Ends the player if it still runs, waits for it and closes the pipes.
    void End()
    {
        if (input_ >= 0) close(input_);
        if (output_ >= 0) close(output_);
        input_ = output_ = -1;
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    // Milliseconds left before the deadline, at least 0.
    int Left() const
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        return left <= 0 ? 0 : left > 60000 ? 60000 : int(left);
    }

    bool Wait(int fd, short events)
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

    // Everything `in` holds from position 0, up to kMaxMetafileBytes: the
    // metafile, and for a preview section the rest of the file behind it,
    // which the player reads as libwmf would read it from the file (libwmf
    // does not stop at every end record the walk takes for one).
    bool Feed(Reader &in)
    {
        if (!in.Seek(0)) return false;
        SigpipeGuard guard;
        uint8_t chunk[16384];
        for (uint32_t total = 0; total < wmf::kMaxMetafileBytes;) {
            uint32_t n = in.ReadSome(chunk, std::min<uint32_t>(wmf::kMaxMetafileBytes - total, sizeof chunk));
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

    // Up to n bytes of the answer: 0 at its end, -1 on a failure or at the
    // deadline.
    ssize_t ReadSome(uint8_t *out, size_t n)
    {
        for (;;) {
            ssize_t got = read(output_, out, n);
            if (got >= 0) return got;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!Wait(output_, POLLIN)) return -1;
        }
    }

    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    Clock::time_point deadline_{};
    uint8_t buffer_[65536];
    size_t used_ = 0, have_ = 0;
};

// Starts the player on the metafile behind `in` and reads its Reply. False:
// the player could not be started or gave no Reply, or a Reply that does
// not hold.
bool Ask(Player &player, const char *mode, Reader &in, wmf::Reply &reply)
{
    wmf::Scan scan;
    if (!wmf::WalkRecords(in, scan)) {
        reply.result = RESULT_BAD_FORMAT;
        reply.measured = 0;
        return true;
    }
    uint8_t bytes[wmf::Reply::kBytes];
    if (!player.Start(mode, in, scan.length) || !player.Receive(bytes, sizeof bytes) || !reply.Decode(bytes))
        return false;
    if (reply.result == wmf::kPlaying) {
        // Measured: the bound grows with the picture, whose size the
        // answer keeps.
        const uint32_t width = reply.width, height = reply.height;
        if (!reply.measured || !wmf::SizeFits(width, height)) return false;
        player.Extend(std::chrono::milliseconds(wmf::PlayAllowance(width, height)));
        if (!player.Receive(bytes, sizeof bytes) || !reply.Decode(bytes) || !reply.measured ||
            reply.width != width || reply.height != height)
            return false;
    }
    // The results the player gives (a crashed one gives none), and a size the
    // filter plays.
    if (reply.result != RESULT_OK && reply.result != RESULT_BAD_FORMAT && reply.result != RESULT_READ_FAILED &&
        reply.result != RESULT_NO_MEMORY)
        return false;
    if (reply.measured ? !wmf::SizeFits(reply.width, reply.height) : reply.result == RESULT_OK) return false;
    return true;
}

void FillInfo(uint32_t width, uint32_t height, ImageInfo *info)
{
    info->format = kFormatWmf;
    info->width = int32_t(width);
    info->height = int32_t(height);
    info->bitsPerPixel = 24;
    info->imageSize = filter_side::ImageSize(width, height, 24);
    std::memset(info->compression, 0, sizeof info->compression);
    std::memcpy(info->compression, "None", 5);
}

int32_t Info(InfoRequest *request)
{
    if (!request || !request->info) return RESULT_NOT_RECOGNIZED;
    Reader in(request->fileHandle);
    Player player;
    wmf::Reply reply;
    if (!Ask(player, "info", in, reply) || reply.result != RESULT_OK || !player.Finish())
        return RESULT_NOT_RECOGNIZED;
    FillInfo(reply.width, reply.height, request->info);
    return RESULT_OK;
}

int32_t Load(LoadRequest *request)
{
    if (!request || !request->bitmap || !request->rowCallback) return RESULT_BAD_FORMAT;
    KernelFile file(kernOpen(request->fileName, KERN_O_BINARY, KERN_PERM_READ));
    if (!file.open()) return RESULT_OPEN_FAILED;
    Reader in(file.handle());
    Player player;
    wmf::Reply reply;
    if (!Ask(player, "load", in, reply)) return RESULT_WMF_NOT_PLAYED;
    if (!reply.measured) return reply.result;
    const uint32_t width = reply.width, height = reply.height;
    filter_side::PrepareBitmap(request->bitmap, width, height, 24, nullptr, 0);
    if (reply.result != RESULT_OK) return player.Finish() ? reply.result : int32_t(RESULT_WMF_NOT_PLAYED);

    std::vector<uint8_t> row(size_t(width) * 3 + 16);
    for (uint32_t y = 0; y < height; ++y) {
        if (!player.Receive(row.data(), size_t(width) * 3)) return RESULT_WMF_NOT_PLAYED;
        const Clock::time_point before = Clock::now();
        int32_t r = filter_side::DeliverRow(request, row.data(), y, height);
        player.Extend(Clock::now() - before);
        if (r != 1) return r;
    }
    return player.Finish() ? int32_t(RESULT_OK) : int32_t(RESULT_WMF_NOT_PLAYED);
}

} // namespace

extern "C" VX_EXPORT int32_t VX_CALL fltInfo(InfoRequest *request) { return filter_side::Barrier(Info, request); }

extern "C" VX_EXPORT int32_t VX_CALL fltLoad(LoadRequest *request) { return filter_side::Barrier(Load, request); }
