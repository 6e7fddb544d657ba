// The host's output files: written under a temporary name beside the final
// one and renamed when complete (see output_file.h).
#include "output_file.h"

#include "files.h"
#include "interrupt.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <vector>

#ifndef W_OK
#define W_OK 2
#endif

namespace {

// What stands at `path` itself, a symbolic link not followed (Windows has
// none the host needs to tell apart).
int StatName(const std::string &path, struct stat &st)
{
#if defined(_WIN32)
    return stat(path.c_str(), &st);
#else
    return lstat(path.c_str(), &st);
#endif
}

// Renames `from` to `to`, replacing a file that stands there.
bool RenameOver(const std::string &from, const std::string &to, std::string &why)
{
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    why = "error " + std::to_string(GetLastError());
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    why = std::strerror(errno);
    return false;
#endif
}

#if !defined(_WIN32)
// The name an output replaces: `path` with its symbolic links followed, so
// that a link keeps standing and its target is replaced. False for a link
// that leads into /proc (a descriptor, such as /dev/stdout or /dev/fd/1,
// written in place), a chain of links too long or a link that cannot be read.
bool FollowLinks(const std::string &path, std::string &target)
{
    static const struct Proc {
        bool there = false;
        dev_t device = 0;
        Proc()
        {
            struct stat st{};
            there = lstat("/proc/self", &st) == 0;
            device = st.st_dev;
        }
    } proc;
    target = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st{};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (proc.there && st.st_dev == proc.device) return false;
        std::vector<char> link(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n <= 0 || size_t(n) >= link.size()) return false;
        std::string to(link.data(), size_t(n));
        if (to[0] != '/') {
            size_t cut = target.find_last_of('/');
            to = (cut == std::string::npos ? std::string() : target.substr(0, cut + 1)) + to;
        }
        target = to;
    }
    return false;
}
#endif

} // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::CreateAt(const std::string &path, bool keepOpen, std::string &error)
{
    path_ = ShownOutputName(path);
    writePath_ = target_ = path;
    if (IsStandardStream(path)) {
        if (StreamWasClosed(1)) {
            error = "cannot write standard output: it is closed";
            return false;
        }
        if (!keepOpen || hold_) {
            // The writer opens its file by name and may seek in it, or the
            // output is held: a scratch file, copied to standard output
            // when complete.
            scratch_ = std::make_unique<ScratchFile>();
            if (!scratch_->Create(error)) {
                error = "cannot write standard output: " + error;
                scratch_.reset();
                return false;
            }
            writePath_ = scratch_->Path();
            return keepOpen ? StreamOnScratch(error) : true;
        }
#if defined(_WIN32)
        int fd = _dup(1);
#else
        int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
#endif
        if (fd < 0) {
            error = "cannot write standard output: " + std::string(std::strerror(errno));
            return false;
        }
        return OpenStream(fd, error);
    }
    std::string target = path;
#if defined(_WIN32)
    const bool follow = true;
#else
    const bool follow = FollowLinks(path, target);
#endif
    struct stat st{};
    const bool exists = follow && StatName(target, st) == 0;
    int fd = -1;
    if (follow && (!exists || S_ISREG(st.st_mode))) {
        // A file that may not be written is not replaced either: renaming
        // would get round its permissions.
        if (exists && access(target.c_str(), W_OK) != 0) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        // New (O_EXCL), no other call's, and listed for removal on an interrupt.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            std::string name = TemporaryName(target);
            fd = CreateListedFile(name, O_WRONLY | O_BINARY, 0666);
            if (fd >= 0) writePath_ = name;
            else if (errno != EEXIST) break;
        }
#if !defined(_WIN32)
        // The file it replaces keeps its permissions (a failure leaves the
        // new file's, which the umask gave).
        if (fd >= 0 && exists) fchmod(fd, st.st_mode & 07777);
#endif
        temporary_ = fd >= 0;
        target_ = target;
    } else {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    }
    if (fd < 0) {
        // The temporary file is in the same folder, so the reason is the
        // name's own (no such folder, permission, a full disk).
        error = "cannot create " + path + ": " + (Interrupted() ? "interrupted" : std::strerror(errno));
        return false;
    }
    if (!temporary_ && hold_) {
        // Held: the device or FIFO is opened now, as it would be otherwise,
        // and the bytes wait in a scratch file until Commit().
#if !defined(_WIN32)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
        placeFd_ = fd;
        scratch_ = std::make_unique<ScratchFile>();
        if (!scratch_->Create(error)) {
            error = "cannot write " + path_ + ": " + error;
            Discard();
            return false;
        }
        writePath_ = scratch_->Path();
        return keepOpen ? StreamOnScratch(error) : true;
    }
#if !defined(_WIN32)
    if (temporary_ && fstat(fd, &st) == 0) {
        device_ = uint64_t(st.st_dev);
        inode_ = uint64_t(st.st_ino);
    }
#endif
    if (!keepOpen) {
        ::close(fd);
        return true;
    }
    return OpenStream(fd, error);
}

namespace {

// A descriptor of its own on the file that `fd` is open on, sharing its
// position; close-on-exec, so that no process the filters start holds it.
int DuplicateFd(int fd)
{
#if defined(_WIN32)
    return _dup(fd);
#else
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
#endif
}

// Empties the file open on `fd` and puts its position at the start.
bool Truncate(int fd)
{
#if defined(_WIN32)
    return _chsize_s(fd, 0) == 0 && _lseeki64(fd, 0, SEEK_SET) == 0;
#else
    return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
#endif
}

} // namespace

bool OutputFile::StreamOnScratch(std::string &error)
{
    const int fd = DuplicateFd(scratch_->Fd());
    if (fd < 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    return OpenStream(fd, error);
}

bool OutputFile::OpenStream(int fd, std::string &error)
{
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        ::close(fd);
        Discard();
        return false;
    }
    // Rows are written one by one; a large buffer keeps the calls few. (The
    // buffer is given: glibc ignores the size when it allocates one itself.)
    buffer_ = std::make_unique<char[]>(kBufferSize);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
    return true;
}

bool OutputFile::Open(const std::string &path, std::string &error)
{
    return CreateAt(path, true, error);
}

bool OutputFile::Create(const std::string &path, std::string &error)
{
    return CreateAt(path, false, error);
}

bool OutputFile::Close(std::string &error)
{
    if (!stream_) return true;
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    int why = errno;
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        why = errno;
    }
    stream_ = nullptr;
    if (!ok) {
        error = "cannot write " + path_ + ": " + std::strerror(why);
        if (why == ENOSPC) error += " (the disk is full)";
    }
    return ok;
}

bool OutputFile::CopyScratchTo(int to, std::string &error)
{
    const int fd = scratch_->Fd();
#if defined(_WIN32)
    const bool rewound = _lseeki64(fd, 0, SEEK_SET) == 0;
#else
    const bool rewound = lseek(fd, 0, SEEK_SET) == 0;
#endif
    if (!rewound) {
        error = "cannot write " + path_ + ": cannot read back the scratch file: " + std::string(std::strerror(errno));
        return false;
    }
    std::vector<char> buffer(size_t(1) << 18);
    for (;;) {
        if (Interrupted()) {
            error = "cannot write " + path_ + ": interrupted";
            return false;
        }
#if defined(_WIN32)
        int n = _read(fd, buffer.data(), unsigned(buffer.size()));
#else
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n < 0) {
            error = "cannot write " + path_ + ": cannot read back the scratch file: " + std::string(std::strerror(errno));
            return false;
        }
        if (n == 0) return true;
        if (!WriteAll(to, buffer.data(), size_t(n))) {
            const int why = errno;
            error = "cannot write " + path_ + ": " + std::strerror(why);
            if (why == ENOSPC) error += " (the disk is full)";
            return false;
        }
    }
}

bool OutputFile::Commit(std::string &error)
{
    if (!Close(error)) {
        Discard();
        return false;
    }
    if (scratch_) {
        bool ok = CopyScratchTo(placeFd_ >= 0 ? placeFd_ : 1, error);
        scratch_.reset();
        if (placeFd_ >= 0 && ::close(placeFd_) != 0 && ok) {
            error = "cannot write " + path_ + ": " + std::strerror(errno);
            ok = false;
        }
        placeFd_ = -1;
        writePath_ = target_;
        return ok;
    }
    if (!temporary_) return true;
    std::string why = "interrupted";
    if (!RenameListedFile(writePath_, [&] { return RenameOver(writePath_, target_, why); })) {
        error = "cannot rename " + writePath_ + " to " + target_ + ": " + why;
        Discard();
        return false;
    }
    temporary_ = false;
    writePath_ = target_;
    return true;
}

void OutputFile::Discard()
{
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    scratch_.reset();
    if (placeFd_ >= 0) ::close(placeFd_);
    placeFd_ = -1;
    if (!temporary_) return;
    temporary_ = false;
    UnlistFile(writePath_, [&] {
#if defined(_WIN32)
        // No inode numbers to compare (and fstat's device is not stat's): the
        // name is this process's own.
        std::remove(writePath_.c_str());
#else
        struct stat st{};
        // Removed only if the file at the temporary name is still the one made here.
        if (stat(writePath_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == device_ &&
            uint64_t(st.st_ino) == inode_)
            std::remove(writePath_.c_str());
#endif
    });
}

bool OutputFile::Restart(std::string &error)
{
    if (!temporary_ && !scratch_) {
        error = "cannot take back what was written to " + path_;
        return false;
    }
    if (stream_) {
        // The stream goes with what it holds unwritten; a descriptor of its
        // own on the same file empties it and carries the new stream.
        const int fd = DuplicateFd(fileno(stream_));
        std::fclose(stream_);
        stream_ = nullptr;
        if (fd < 0 || !Truncate(fd)) {
            error = "cannot write " + path_ + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            Discard();
            return false;
        }
        return OpenStream(fd, error);
    }
    // The writer opens the file by name, and has closed it.
    bool ok;
    if (scratch_) {
        ok = Truncate(scratch_->Fd());
    } else {
        const int fd = ::open(writePath_.c_str(), O_WRONLY | O_TRUNC | O_BINARY);
        ok = fd >= 0;
        if (ok) ::close(fd);
    }
    if (!ok) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        Discard();
    }
    return ok;
}
