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

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "filters/common/filter_side.h"
#include "filters/wmf/wmf_process.h"
#include "filters/wmf/wmf_protocol.h"
#include "filters/wmf/wmf_walk.h"
#include "vxfilter.h"
#include "vxkernel.h"

namespace {

using filter_side::KernelFile;
using wmf::Player;
using Clock = Player::Clock;

// Format code this filter reports for a metafile (a caller may overwrite it).
constexpr int32_t kFormatWmf = 12;

// ---- buffered reading over a kernel handle --------------------------------

class Reader : public wmf::ByteSource, public wmf::FeedSource {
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
    bool Rewind() override { return Seek(0); }
    uint32_t ReadSome(void *out, uint32_t n) override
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
    if (scan.length > wmf::kMaxMetafileBytes) return false;
#if defined(_WIN32)
    const std::string program = std::string(wmf::kPlayerName) + ".exe";
#else
    const std::string program = wmf::kPlayerName;
#endif
    uint8_t bytes[wmf::Reply::kBytes];
    if (!player.Start(wmf::OwnFolder() + program, {wmf::kPlayerName, mode, std::to_string(scan.length)}, in) ||
        !player.Receive(bytes, sizeof bytes) || !reply.Decode(bytes))
        return false;
    if (reply.result == wmf::kPlaying) {
        // Measured: the bound grows with the picture, whose size the
        // answer keeps.
        const uint32_t width = reply.width, height = reply.height;
        if (!reply.measured || !wmf::SizeFits(width, height)) return false;
        player.Extend(std::chrono::milliseconds(wmf::PlayAllowance(width, height)));
        if (!player.Receive(bytes, sizeof bytes) || !reply.Decode(bytes) || !reply.measured || reply.width != width ||
            reply.height != height)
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
    if (!Ask(player, "info", in, reply) || reply.result != RESULT_OK || !player.Finish()) return RESULT_NOT_RECOGNIZED;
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
