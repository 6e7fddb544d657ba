// The host's output files: written under a temporary name beside the final
// one and renamed when complete (see OutputFile in host.h).
#include "host.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef W_OK
#define W_OK 2
#endif

namespace {

// Numbers the temporary names of this process; threads share it.
std::atomic<unsigned> g_temporaryCount{0};

int ProcessId()
{
#if defined(_WIN32)
    return _getpid();
#else
    return int(getpid());
#endif
}

// A name of its own for each call, beside `path`: ".NAME.epsf-PID-N.tmp",
// hidden from a plain listing. NAME is cut short so that the whole stays
// within a file system's limit of 255 bytes a name.
std::string TemporaryName(const std::string &path)
{
    size_t cut = path.find_last_of(HOST_SEPARATORS);
    std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.size() > 200) name.resize(200);
    return folder + "." + name + ".epsf-" + std::to_string(ProcessId()) + "-" +
           std::to_string(g_temporaryCount.fetch_add(1) + 1) + ".tmp";
}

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

} // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::CreateAt(const std::string &path, bool keepOpen, std::string &error)
{
    path_ = writePath_ = path;
    struct stat st{};
    const bool exists = StatName(path, st) == 0;
    int fd = -1;
    if (!exists || S_ISREG(st.st_mode)) {
        // A file that may not be written is not replaced either: renaming
        // would get round its permissions.
        if (exists && access(path.c_str(), W_OK) != 0) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        // O_EXCL: the temporary file is new, and no other call's.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            std::string name = TemporaryName(path);
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
            if (fd >= 0) writePath_ = name;
            else if (errno != EEXIST) break;
        }
#if !defined(_WIN32)
        // The file it replaces keeps its permissions (a failure leaves the
        // new file's, which the umask gave).
        if (fd >= 0 && exists) fchmod(fd, st.st_mode & 07777);
#endif
        temporary_ = fd >= 0;
    } else {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    }
    if (fd < 0) {
        // The temporary file is in the same folder, so the reason is the
        // name's own (no such folder, permission, a full disk).
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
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
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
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

bool OutputFile::Commit(std::string &error)
{
    if (!Close(error)) {
        Discard();
        return false;
    }
    if (!temporary_) return true;
    std::string why;
    if (!RenameOver(writePath_, path_, why)) {
        error = "cannot rename " + writePath_ + " to " + path_ + ": " + why;
        Discard();
        return false;
    }
    temporary_ = false;
    writePath_ = path_;
    return true;
}

void OutputFile::Discard()
{
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_) return;
    temporary_ = false;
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
}
