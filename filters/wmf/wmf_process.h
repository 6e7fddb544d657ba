// One run of the WMF filter's player process (wmf_protocol.h): started on
// its metafile, fed, read within the call's bound, and always ended and
// waited for, with every descriptor or handle of the run released.
// wmf_process_posix.cpp starts it with posix_spawn in a process group of its
// own; wmf_process_win32.cpp with CreateProcess inside a Job object of its
// own, which limits its memory, allows it no other process and no access to
// the user interface, and kills it when the job's handle closes.
#ifndef SIBLINGS_WMF_WMF_PROCESS_H
#define SIBLINGS_WMF_WMF_PROCESS_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wmf {

// What the player is fed: a file's bytes from position 0.
class FeedSource {
public:
    virtual ~FeedSource() = default;
    virtual bool Rewind() = 0;
    // Up to n bytes, as many as are there: 0 at the end.
    virtual uint32_t ReadSome(void *out, uint32_t n) = 0;
};

// The folder of the module that holds this code, with its final separator:
// the player lies next to it, as the siblings lie next to the module.
std::string OwnFolder();

class Player {
public:
    using Clock = std::chrono::steady_clock;

    Player() = default;
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;
    ~Player() { End(); }

    // Starts the program `path` with `args` (its name comes first) and
    // hands it everything `in` holds, up to kMaxMetafileBytes: the
    // metafile, and for a preview section the rest of the file behind it,
    // which the player reads as libwmf would read it from the file (libwmf
    // does not stop at every end record the walk takes for one). The bound
    // starts here: kPlaySeconds.
    bool Start(const std::string &path, const std::vector<std::string> &args, FeedSource &in);

    // Reads exactly n bytes of the answer.
    bool Receive(uint8_t *out, size_t n)
    {
        while (n > 0) {
            if (have_ == used_) {
                used_ = have_ = 0;
                int64_t got = ReadSome(buffer_, sizeof buffer_);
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
    bool Finish();

    // More time: for a large picture, and for the host's row callbacks,
    // whose time is not the player's.
    void Extend(Clock::duration d) { deadline_ += d; }

    // Ends the player if it still runs, waits for it and closes the pipes.
    void End();

private:
    // Milliseconds left before the deadline, from 0 to 60000.
    int Left() const
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        return left <= 0 ? 0 : left > 60000 ? 60000 : int(left);
    }
    bool Feed(FeedSource &in);
    // Up to n bytes of the answer: 0 at its end, -1 on a failure or at the
    // deadline.
    int64_t ReadSome(uint8_t *out, size_t n);

#if defined(_WIN32)
    bool Transfer(void *pipe, void *data, uint32_t n, bool write, uint32_t &done);
    void *process_ = nullptr, *job_ = nullptr, *input_ = nullptr, *output_ = nullptr, *event_ = nullptr;
#else
    bool Wait(int fd, short events);
    int pid_ = -1;
    int input_ = -1, output_ = -1;
#endif
    Clock::time_point deadline_{};
    uint8_t buffer_[65536];
    size_t used_ = 0, have_ = 0;
};

} // namespace wmf

#endif
