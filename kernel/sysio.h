// The platform's file calls, kept in one place so that the Windows build can
// use the C runtime's _open/_read/... with O_BINARY and POSIX uses open(2).
#ifndef VXKERNEL_SYSIO_H
#define VXKERNEL_SYSIO_H

#include <cstddef>
#include <cstdint>

namespace vxk {

struct SysOpenMode {
    bool readWrite = false;
    bool create = false;
    bool truncate = false;
    bool binary = false;
    // Mode of a file the open creates: 0666 when true, 0444 otherwise (the
    // platform applies the umask).
    bool writableFile = false;
};

// Descriptor >= 0, or -1.
int SysOpen(const char *fileName, const SysOpenMode &mode);
// Bytes transferred (0 at the end of the file for a read), or -1.
int64_t SysRead(int fd, void *buffer, size_t count);
int64_t SysWrite(int fd, const void *buffer, size_t count);
// whence: 0 start, 1 current, 2 end. New position, or -1.
int64_t SysSeek(int fd, int64_t offset, int whence);
// 0, or -1 when the platform reports a failure (the descriptor is gone either way).
int SysClose(int fd);

} // namespace vxk

#endif
