// vxwmfplay: the WMF sibling filter's player process. It limits itself
// (wmf_sandbox.h), reads a metafile from its standard input and writes its
// answer to its standard output (wmf_protocol.h), with libwmf (on Windows,
// GDI: wmf_play_gdi.cpp) in this process only, so that whatever the player
// does with a hostile metafile, the host that loaded the filter goes on.
//
//   vxwmfplay info|load LENGTH   the size, or the size and rows, of the
//                                metafile of LENGTH bytes at the start of
//                                the input
//   vxwmfplay probe [PATH...]    tries what the limits forbid, and reading
//                                each PATH (wmf_sandbox.h)
//   vxwmfplay sandbox            the limits it sets, in one line
//
// Exit status 0: the answer is complete; 1: it is not; 2: a usage error;
// 3: the limits could not be set.
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filters/wmf/wmf_play.h"
#include "filters/wmf/wmf_protocol.h"
#include "filters/wmf/wmf_sandbox.h"
#include "vxfilter.h"

#if defined(__SANITIZE_ADDRESS__)
#define WMF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WMF_ASAN 1
#endif
#endif

#if defined(WMF_ASAN)
// AddressSanitizer reserves terabytes of address space, so RLIMIT_AS cannot
// bound the player: its runtime's hard RSS limit does, which a thread of
// the runtime checks every 100 ms and which ends the process when it is
// passed; a single allocation larger than the runtime allows returns null,
// as under RLIMIT_AS. A leak check at exit would need ptrace, and
// symbolizing a report a process of its own, which the limits forbid. The
// player is started with an empty environment, so these options stand.
extern "C" const char *__asan_default_options()
{
    return "hard_rss_limit_mb=1024:allocator_may_return_null=1:detect_leaks=0:symbolize=0";
}
#endif

namespace {

// Buffered writes to descriptor 1.
class Output : public wmf::PlayOutput {
public:
    bool Reply(int32_t result, bool measured, uint32_t width, uint32_t height) override
    {
        if (replied_) return false;
        replied_ = true;
        return Send(result, measured, width, height);
    }
    bool Playing(uint32_t width, uint32_t height) override
    {
        // Sent at once: the filter's bound grows with the picture from here.
        return Send(wmf::kPlaying, true, width, height) && Flush();
    }
    bool Row(const uint8_t *rgb, size_t bytes) override { return Put(rgb, bytes); }
    bool Replied() const { return replied_; }
    bool Flush()
    {
        size_t at = 0;
        while (at < used_) {
            ssize_t n = write(1, buffer_ + at, used_ - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += size_t(n);
        }
        used_ = 0;
        return true;
    }

private:
    bool Send(int32_t result, bool measured, uint32_t width, uint32_t height)
    {
        wmf::Reply r;
        r.result = result;
        r.measured = measured ? 1 : 0;
        r.width = width;
        r.height = height;
        uint8_t bytes[wmf::Reply::kBytes];
        r.Encode(bytes);
        return Put(bytes, sizeof bytes);
    }
    bool Put(const uint8_t *p, size_t n)
    {
        while (n > 0) {
            if (used_ == sizeof buffer_ && !Flush()) return false;
            size_t take = std::min(n, sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
        }
        return true;
    }
    uint8_t buffer_[65536];
    size_t used_ = 0;
    bool replied_ = false;
};

// The metafile, from standard input to its end; false when it is larger
// than the filter hands on or cannot be read.
bool ReadInput(std::vector<uint8_t> &data)
{
    size_t used = 0;
    for (;;) {
        if (data.size() - used < 65536) data.resize(data.size() + (data.size() < 65536 ? 65536 : data.size()));
        ssize_t n = read(0, data.data() + used, data.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        used += size_t(n);
        if (used > wmf::kMaxMetafileBytes) return false;
    }
    data.resize(used);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
#if defined(_WIN32)
    // The metafile and the answer pass byte for byte.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    const std::string mode = argc >= 2 ? argv[1] : "";
    char *end = nullptr;
    const unsigned long length = argc == 3 ? std::strtoul(argv[2], &end, 10) : 0;
    const bool play =
        (mode == "info" || mode == "load") && argc == 3 && end && *end == 0 && length <= wmf::kMaxMetafileBytes;
    if (!play && mode != "probe" && !(mode == "sandbox" && argc == 2)) {
        static const char usage[] =
            "usage: vxwmfplay info|load LENGTH | probe [PATH...] | sandbox (the metafile on standard input)\n";
        if (write(2, usage, sizeof usage - 1) < 0) return 2;
        return 2;
    }
    const std::vector<std::string> readable = wmf::FindFonts();
    std::string why;
    if (!wmf::LimitSelf(wmf::kPlayerCpuSeconds, readable, why)) {
        why = "vxwmfplay: " + why + "\n";
        if (write(2, why.data(), why.size()) < 0) _exit(3);
        _exit(3);
    }
    if (mode == "sandbox") {
        const std::string line = wmf::LimitsInForce() + "\n";
        _exit(write(1, line.data(), line.size()) == ssize_t(line.size()) ? 0 : 1);
    }
    if (mode == "probe") {
        wmf::ProbeLimits(readable, std::vector<std::string>(argv + 2, argv + argc));
        _exit(0);
    }
    Output out;
    bool complete = false;
    try {
        std::vector<uint8_t> data;
        if (!ReadInput(data)) {
            complete = out.Reply(RESULT_BAD_FORMAT, false, 0, 0);
        } else {
            complete = wmf::Play(data.data(), data.size(), uint32_t(length),
                                 mode == "info" ? wmf::Mode::Info : wmf::Mode::Load, out);
        }
    } catch (const std::bad_alloc &) {
        complete = !out.Replied() && out.Reply(RESULT_NO_MEMORY, false, 0, 0);
    }
    complete = out.Flush() && complete;
    // _exit: no destructors or exit handlers of the libraries run after the
    // answer.
    _exit(complete ? 0 : 1);
}
