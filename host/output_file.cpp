// The host's output files: written to a temporary file beside the final one
// (on Linux without a name) and put under the name when complete (see
// output_file.h).
#include "output_file.h"

#include "files.h"
#include "interrupt.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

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

#if !defined(_WIN32)
// The process's umask, read once before any thread of the host's can create
// a file (umask() sets it as it reads it).
const mode_t g_umask = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}();
mode_t ProcessUmask() { return g_umask; }
#endif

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
// Where a named output goes, as the kernel resolves it.
enum class Resolved {
    Replace, // `target` is a regular file or a free name: replaced through a temporary file
    InPlace, // a device, a FIFO, a descriptor: written where it stands
    Refused, // `error` says why
};

// Whether the folder that holds `path` is sticky and writable by anyone (a
// shared temporary folder), where fs.protected_symlinks keeps the kernel
// from following another user's link.
bool InSharedFolder(const std::string &path)
{
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
}

#if defined(__linux__)
// Whether the kernel reaches `path` through a descriptor's link (/dev/stdout,
// /dev/fd/1, /proc/self/fd/N): openat2 refuses such a link under
// RESOLVE_NO_MAGICLINKS. A kernel without openat2 (before 5.6) tells
// nothing, and the output is resolved like any other.
bool ThroughDescriptor(const std::string &path)
{
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
        ::close(int(fd));
        return false;
    }
    if (errno != ELOOP) return false;
    // ELOOP for a loop of links too: only a path that opens without the
    // restriction went through a descriptor.
    const int plain = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (plain < 0) return false;
    ::close(plain);
    return true;
}
#endif

// The name an output replaces: `path` with its symbolic links followed by
// the kernel, so that a link keeps standing and its target is replaced, and
// epsf follows a link exactly where any other program's open would (the
// kernel applies fs.protected_symlinks and its other rules to the open with
// O_PATH; the name comes back from the descriptor). A link to no file yet is
// read one step at a time, each step again through the kernel, down to the
// missing name, which is made.
Resolved ResolveOutput(const std::string &path, std::string &target, std::string &error)
{
    target = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0) return Resolved::Replace; // free (or its folder is missing)
        if (!S_ISLNK(st.st_mode)) return S_ISREG(st.st_mode) ? Resolved::Replace : Resolved::InPlace;
#if defined(__linux__)
        if (ThroughDescriptor(target)) return Resolved::InPlace;
        const int fd = ::open(target.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            struct stat to {};
            char real[4096];
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n =
                fstat(fd, &to) == 0 && S_ISREG(to.st_mode) ? readlink(proc.c_str(), real, sizeof real - 1) : -1;
            ::close(fd);
            if (n <= 0 || real[0] != '/') return Resolved::InPlace; // not a regular file with a name
            target.assign(real, size_t(n));
            return Resolved::Replace;
        }
        if (errno != ENOENT) {
            const int why = errno;
            error = "cannot create " + QuotedName(path) + ": the symbolic link " + QuotedName(target) +
                    " cannot be followed: " + std::strerror(why);
            if (why == EACCES && InSharedFolder(target))
                error += " (the kernel follows no other user's link in a sticky folder that anyone may write, "
                         "fs.protected_symlinks)";
            return Resolved::Refused;
        }
#endif
        // A link to a name that does not exist yet (the kernel followed it
        // that far): its next step.
        std::vector<char> link(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n <= 0 || size_t(n) >= link.size()) {
            error =
                "cannot create " + QuotedName(path) + ": the symbolic link " + QuotedName(target) + " cannot be read";
            return Resolved::Refused;
        }
        std::string to(link.data(), size_t(n));
        if (to[0] != '/') {
            const size_t cut = target.find_last_of('/');
            to = (cut == std::string::npos ? std::string() : target.substr(0, cut + 1)) + to;
        }
        target = to;
    }
    error = "cannot create " + QuotedName(path) + ": " + std::strerror(ELOOP);
    return Resolved::Refused;
}

// The folder of `path` and its last name.
void SplitPath(const std::string &path, std::string &folder, std::string &name)
{
    const size_t cut = path.find_last_of('/');
    folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    name = cut == std::string::npos ? path : path.substr(cut + 1);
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
    const Resolved resolved = ResolveOutput(path, target, error);
    if (resolved == Resolved::Refused) return false;
    const bool follow = resolved == Resolved::Replace;
#endif
    struct stat st {};
    const bool exists = follow && StatName(target, st) == 0;
    int fd = -1;
    if (follow && (!exists || S_ISREG(st.st_mode))) {
        // A file that may not be written is not replaced either: renaming
        // would get round its permissions.
        if (exists && access(target.c_str(), W_OK) != 0) {
            error = "cannot create " + path_ + ": " + std::strerror(errno);
            return false;
        }
#if !defined(_WIN32)
        std::string folder, name;
        SplitPath(target, folder, name);
        // A name the folder cannot hold is told now, not when the finished
        // output is renamed to it.
        const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
        if (nameMax > 0 && name.size() > size_t(nameMax)) {
            error = "cannot create " + path_ + ": " + std::strerror(ENAMETOOLONG) + " (" + std::to_string(name.size()) +
                    " bytes; its folder takes names of at most " + std::to_string(nameMax) + ")";
            return false;
        }
        // The file is its owner's alone while it is written; Commit() gives
        // it its mode (ApplyMode).
        if (exists) {
            replaced_ = true;
            mode_ = st.st_mode & 07777;
            owner_ = st.st_uid;
            group_ = st.st_gid;
        } else {
            mode_ = 0666 & permissionLimit_ & ~ProcessUmask();
        }
#endif
#if defined(__linux__)
        // A file without a name in the target's folder, linked in by
        // Commit(): however the process ends before, nothing is left.
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            unnamedFd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (unnamedFd_ < 0) {
                ::close(fd);
                fd = -1;
            } else {
                writePath_ = "/proc/self/fd/" + std::to_string(unnamedFd_);
            }
        }
#endif
        // Elsewhere, or on a file system without unnamed files, a named one:
        // new (O_EXCL), no other call's, and listed for removal on an
        // interrupt.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            std::string name = TemporaryName(target);
            fd = CreateListedFile(name, O_WRONLY | O_BINARY, 0600);
            if (fd >= 0)
                writePath_ = name;
            else if (errno != EEXIST)
                break;
        }
        temporary_ = fd >= 0;
        target_ = target;
    } else {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    }
    if (fd < 0) {
        // The temporary file is in the same folder, so the reason is the
        // name's own (no such folder, permission, a full disk).
        error = "cannot create " + path_ + ": " + (Interrupted() ? "interrupted" : std::strerror(errno));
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
    if (temporary_ && unnamedFd_ < 0 && fstat(fd, &st) == 0) {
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

bool OutputFile::Open(const std::string &path, std::string &error) { return CreateAt(path, true, error); }

bool OutputFile::Create(const std::string &path, std::string &error) { return CreateAt(path, false, error); }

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
    if (!ok) error = WriteFailure(why);
    return ok;
}

std::string OutputFile::WriteFailure(int why) const
{
    if (scratch_)
        return "cannot write " + path_ + ": the scratch file in " + scratch_->Folder() +
               " that holds it until it is complete cannot be written: " + std::strerror(why) +
               (why == ENOSPC ? " (the folder is full; TMPDIR names another)" : "");
    return "cannot write " + path_ + ": " + std::strerror(why) + (why == ENOSPC ? " (the disk is full)" : "");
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
            error =
                "cannot write " + path_ + ": cannot read back the scratch file: " + std::string(std::strerror(errno));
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
#if !defined(_WIN32)
    if (!ApplyMode(error)) {
        Discard();
        return false;
    }
#endif
#if defined(__linux__)
    if (unnamedFd_ >= 0) {
        if (!LinkUnnamed(error)) {
            Discard();
            return false;
        }
        ::close(unnamedFd_);
        unnamedFd_ = -1;
        temporary_ = false;
        writePath_ = target_;
        return true;
    }
#endif
    std::string why = "interrupted";
    if (!RenameListedFile(writePath_, [&] { return RenameOver(writePath_, target_, why); })) {
        error = "cannot rename " + QuotedName(writePath_) + " to " + QuotedName(target_) + ": " + why;
        Discard();
        return false;
    }
    temporary_ = false;
    writePath_ = target_;
    return true;
}

#if !defined(_WIN32)
bool OutputFile::ApplyMode(std::string &error)
{
    // The old file's owner and group where the process may give them (root,
    // or a group of its own); its mode in any case, after the owner, which
    // clears the set-user-ID bits.
    const int fd = unnamedFd_ >= 0 ? unnamedFd_ : ::open(writePath_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    if (replaced_ && fchown(fd, uid_t(owner_), gid_t(group_)) != 0) {
        // The group alone where the process is in it; else the file stays
        // the process's own, as a new one is.
        const int groupOnly = fchown(fd, uid_t(-1), gid_t(group_));
        (void)groupOnly;
    }
    const bool ok = fchmod(fd, mode_t(mode_)) == 0;
    const int why = errno;
    if (fd != unnamedFd_) ::close(fd);
    if (!ok) error = "cannot set the permissions of " + path_ + ": " + std::strerror(why);
    return ok;
}
#endif

#if defined(__linux__)
bool OutputFile::LinkUnnamed(std::string &error)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(unnamedFd_);
    // A name that was free takes the file at once; one that stands (or came
    // since) is replaced by a temporary name's rename, both steps under the
    // interrupt's lock, so that no interrupt leaves that name behind.
    if (!replaced_) {
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) {
            error = "cannot create " + QuotedName(target_) + ": " + std::strerror(errno);
            return false;
        }
    }
    std::string why = "interrupted";
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        const std::string name = TemporaryName(target_);
        linked = RenameListedFile(name, [&] {
            if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                why = std::strerror(errno);
                return false;
            }
            if (RenameOver(name, target_, why)) return true;
            ::unlink(name.c_str());
            return false;
        });
        if (!linked && why != std::strerror(EEXIST)) break;
    }
    if (!linked) error = "cannot replace " + QuotedName(target_) + ": " + why;
    return linked;
}
#endif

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
#if defined(__linux__)
    if (unnamedFd_ >= 0) {
        // Nothing has its name: closing it removes it.
        ::close(unnamedFd_);
        unnamedFd_ = -1;
        return;
    }
#endif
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
