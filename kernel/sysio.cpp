#include "sysio.h"

#include <cerrno>
#include <climits>
#include <cstdio> // SEEK_SET, SEEK_CUR, SEEK_END

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vxk {

// One call moves at most this many bytes; the callers loop.
constexpr size_t kMaxChunk = size_t(1) << 30;

#if defined(_WIN32)

int SysOpen(const char *fileName, const SysOpenMode &mode)
{
    int flags = mode.readWrite ? _O_RDWR : _O_RDONLY;
    if (mode.create) flags |= _O_CREAT;
    if (mode.truncate) flags |= _O_TRUNC;
    flags |= mode.binary ? _O_BINARY : _O_TEXT;
    flags |= _O_NOINHERIT;
    int pmode = mode.writableFile ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    return _open(fileName, flags, pmode);
}

int64_t SysRead(int fd, void *buffer, size_t count)
{
    unsigned n = unsigned(count < kMaxChunk ? count : kMaxChunk);
    return _read(fd, buffer, n);
}

int64_t SysWrite(int fd, const void *buffer, size_t count)
{
    unsigned n = unsigned(count < kMaxChunk ? count : kMaxChunk);
    return _write(fd, buffer, n);
}

int64_t SysSeek(int fd, int64_t offset, int whence)
{
    static const int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) return -1;
    return _lseeki64(fd, offset, origins[whence]);
}

int SysClose(int fd) { return _close(fd) == 0 ? 0 : -1; }

#else

int SysOpen(const char *fileName, const SysOpenMode &mode)
{
    int flags = (mode.readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (mode.create) flags |= O_CREAT;
    if (mode.truncate) flags |= O_TRUNC;
    // There is no text mode here: binary is the only mode.
    mode_t perm = mode.writableFile ? 0666 : 0444;
    int fd;
    do {
        fd = ::open(fileName, flags, perm);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

int64_t SysRead(int fd, void *buffer, size_t count)
{
    size_t n = count < kMaxChunk ? count : kMaxChunk;
    ssize_t r;
    do {
        r = ::read(fd, buffer, n);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : int64_t(r);
}

int64_t SysWrite(int fd, const void *buffer, size_t count)
{
    size_t n = count < kMaxChunk ? count : kMaxChunk;
    ssize_t r;
    do {
        r = ::write(fd, buffer, n);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : int64_t(r);
}

int64_t SysSeek(int fd, int64_t offset, int whence)
{
    static const int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) return -1;
    off_t r = ::lseek(fd, off_t(offset), origins[whence]);
    return r < 0 ? -1 : int64_t(r);
}

// close(2) is not retried on EINTR: on Linux the descriptor is released
// whatever close reports, and a retry could close another thread's file.
int SysClose(int fd) { return ::close(fd) == 0 ? 0 : -1; }

#endif

} // namespace vxk
