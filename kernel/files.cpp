// Buffered files in a handle table, and the per-thread open/seek/close hooks.
//
// The table is a fixed array of atomic pointers: open and close take the
// table lock to claim or release a slot, while read, write and seek only load
// the slot's pointer. A handle is used by one thread at a time, so the
// buffer needs no lock and a one-byte read from it is a plain copy.
//
// The test kernel (VX_TEST_BUILD) adds the hooks of its fault control to the
// opens, reads, writes and closes; the kernel that is shipped has none.
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "sysio.h"
#include "vxkernel.h"
#if defined(VX_TEST_BUILD)
#include "test/fault_state.h"
#endif

namespace {

constexpr int32_t kTableSize = 1024;
// Each handle's buffer. Large writes matter here: writing a 34 MB file in
// 256 KiB calls took half the time that 32 KiB calls took.
constexpr size_t kBufferSize = 256 * 1024;
// A read of at least this many bytes past what the buffer holds goes straight
// into the caller's memory: a copy through the buffer would gain nothing.
constexpr size_t kDirectReadSize = 32 * 1024;

struct File {
    enum Mode { Idle, Reading, Writing };

    int fd = -1;
    bool writable = false;
    Mode mode = Idle;
    int64_t base = 0;       // file position of buffer[0]; the position itself when Idle
    size_t length = 0;      // Reading: bytes held; Writing: bytes waiting to be written
    size_t cursor = 0;      // Reading: next byte to hand out
    int64_t osPosition = 0; // where the descriptor stands
#if defined(VX_TEST_BUILD)
    bool readEnded = false; // an injected read fault ended the file here for good
#endif
    bool writeFailed = false; // bytes were lost: close must report it
    uint8_t buffer[kBufferSize];

    int64_t Position() const
    {
        switch (mode) {
        case Reading: return base + int64_t(cursor);
        case Writing: return base + int64_t(length);
        default: return base;
        }
    }

    bool MoveDescriptor(int64_t target)
    {
        if (osPosition == target) return true;
        int64_t r = vxk::SysSeek(fd, target, 0);
        if (r != target) {
            osPosition = -1; // unknown: the next transfer seeks again
            return false;
        }
        osPosition = target;
        return true;
    }

    // Writes all of [data, data + count) at the given position; false when
    // any of it could not be written.
    bool WriteAt(int64_t position, const uint8_t *data, size_t count, size_t *written)
    {
        *written = 0;
        if (!MoveDescriptor(position)) return false;
        while (*written < count) {
            int64_t r = vxk::SysWrite(fd, data + *written, count - *written);
            if (r <= 0) {
                osPosition = -1;
                return false;
            }
            *written += size_t(r);
            osPosition += r;
        }
        return true;
    }

    // Leaves the handle Idle at its position. A failed flush loses the
    // waiting bytes and is remembered for close.
    bool Flush()
    {
        if (mode == Writing && length > 0) {
            int64_t position = base + int64_t(length);
            size_t written;
            bool ok = WriteAt(base, buffer, length, &written);
            if (!ok) writeFailed = true;
            mode = Idle;
            base = position;
            length = 0;
            return ok;
        }
        base = Position();
        mode = Idle;
        length = cursor = 0;
        return true;
    }

    // Drops the bytes read ahead; the position stays.
    void DropReadAhead()
    {
        if (mode == Reading) {
            base += int64_t(cursor);
            mode = Idle;
            length = cursor = 0;
        }
    }

    // Out of line, so that kernRead's copy from the buffer saves few registers.
    [[gnu::noinline]] int32_t Read(uint8_t *out, int32_t count)
    {
#if defined(VX_TEST_BUILD)
        if (readEnded) return 0;
#endif
        size_t want = size_t(count), done = 0;
        if (mode == Writing) Flush();
        if (mode == Reading) {
            size_t n = length - cursor < want ? length - cursor : want;
            std::memcpy(out, buffer + cursor, n);
            cursor += n;
            done = n;
        }
        while (done < want) {
            DropReadAhead();
            if (!MoveDescriptor(base)) return done > 0 ? int32_t(done) : -1;
            const size_t rest = want - done;
            const bool direct = rest >= kDirectReadSize;
            int64_t r = direct ? vxk::SysRead(fd, out + done, rest) : vxk::SysRead(fd, buffer, kBufferSize);
            if (r <= 0) {
                if (r < 0) osPosition = -1;
                if (r < 0 && done == 0) return -1;
                break;
            }
            osPosition += r;
            if (direct) {
                base += r;
                done += size_t(r);
                continue;
            }
            mode = Reading;
            length = size_t(r);
            size_t n = length < rest ? length : rest;
            std::memcpy(out + done, buffer, n);
            cursor = n;
            done += n;
        }
        return int32_t(done);
    }

    int32_t Write(const uint8_t *data, int32_t count)
    {
        if (!writable) return -1;
        size_t n = size_t(count);
        if (n == 0) return 0;
        DropReadAhead();
        if (mode == Writing && length + n > kBufferSize) {
            // The earlier bytes were reported written: their loss is this
            // write's failure (and close's).
            if (!Flush()) return -1;
        }
        if (mode != Writing) {
            mode = Writing;
            length = 0;
        }
        if (n >= kBufferSize) {
            size_t written;
            bool ok = WriteAt(base, data, n, &written);
            base += int64_t(written);
            mode = Idle;
            if (!ok) {
                writeFailed = true;
                return written > 0 ? int32_t(written) : -1;
            }
            return count;
        }
        std::memcpy(buffer + length, data, n);
        length += n;
        if (length == kBufferSize && !Flush()) return -1;
        return count;
    }

    int32_t Seek(int32_t offset, int32_t origin)
    {
        int64_t target;
        switch (origin) {
        case KERN_SEEK_SET: target = offset; break;
        case KERN_SEEK_CUR: target = Position() + offset; break;
        case KERN_SEEK_END: {
            Flush();
            int64_t end = vxk::SysSeek(fd, 0, 2);
            osPosition = end;
            if (end < 0) return -1;
            target = end + offset;
            break;
        }
        default: return -1;
        }
        // The result is the position, so a position it cannot express is refused.
        if (target < 0 || target > INT32_MAX) return -1;
        if (mode == Reading && target >= base && target <= base + int64_t(length)) {
            cursor = size_t(target - base);
            return int32_t(target);
        }
        if (mode == Writing && target == Position()) return int32_t(target);
        Flush();
        base = target;
        return int32_t(target);
    }
};

std::mutex gTableLock;
std::atomic<File *> gTable[kTableSize];
std::atomic<int32_t> gOpenHandles{0};

File *Lookup(int32_t handle)
{
    if (handle < 0 || handle >= kTableSize) return nullptr;
    return gTable[handle].load(std::memory_order_acquire);
}

int32_t VX_CALL KernelOpen(const char *fileName, int32_t flags, int32_t permission, int32_t)
{
#if defined(VX_TEST_BUILD)
    if (vxk::OpenFails()) return -1;
#endif
    if (!fileName) return -1;
    vxk::SysOpenMode mode;
    mode.readWrite = (flags & KERN_O_READWRITE) != 0;
    mode.create = (flags & KERN_O_CREATE) != 0;
    mode.truncate = (flags & KERN_O_TRUNCATE) != 0;
    mode.binary = (flags & KERN_O_BINARY) != 0;
    mode.writableFile = (permission & KERN_PERM_WRITE) != 0;
    // Truncating a file the handle cannot write would only destroy it.
    if (mode.truncate && !mode.readWrite) return -1;

    File *file = new (std::nothrow) File;
    if (!file) return -1;
    file->fd = vxk::SysOpen(fileName, mode);
    if (file->fd < 0) {
        delete file;
        return -1;
    }
    file->writable = mode.readWrite;
    // A fresh descriptor stands at 0.
    file->osPosition = 0;

    std::lock_guard<std::mutex> lock(gTableLock);
    for (int32_t h = 0; h < kTableSize; ++h) {
        if (gTable[h].load(std::memory_order_relaxed) == nullptr) {
            gTable[h].store(file, std::memory_order_release);
            gOpenHandles.fetch_add(1, std::memory_order_relaxed);
            return h;
        }
    }
    vxk::SysClose(file->fd);
    delete file;
    return -1;
}

int32_t VX_CALL KernelSeek(int32_t handle, int32_t offset, int32_t origin, int32_t)
{
    File *file = Lookup(handle);
    return file ? file->Seek(offset, origin) : -1;
}

// 0, or -1 when written bytes were lost or the platform close failed; the
// handle is released either way.
int32_t VX_CALL KernelClose(int32_t handle, int32_t, int32_t, int32_t)
{
    File *file;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        file = Lookup(handle);
        if (!file) return -1;
        gTable[handle].store(nullptr, std::memory_order_release);
        gOpenHandles.fetch_sub(1, std::memory_order_relaxed);
    }
    bool ok;
#if defined(VX_TEST_BUILD)
    if (vxk::CloseFails()) {
        // The injected failure loses the waiting bytes, as a failed flush would.
        file->mode = File::Idle;
        file->length = 0;
        ok = false;
    } else {
        ok = file->Flush();
    }
#else
    ok = file->Flush();
#endif
    ok = vxk::SysClose(file->fd) == 0 && ok && !file->writeFailed;
    delete file;
    return ok ? 0 : -1;
}

struct Hooks {
    KernOpenHook open = KernelOpen;
    KernSeekHook seek = KernelSeek;
    KernCloseHook close = KernelClose;
};
thread_local Hooks tHooks;

template <typename Fn>
void Exchange(Fn *variable, Fn &inForce, Fn kernelOwn)
{
    if (!variable) return;
    Fn previous = inForce;
    // A null function in the variable stands for the kernel's own, so that
    // kernOpen/kernSeek/kernClose never call through a null pointer.
    inForce = *variable ? *variable : kernelOwn;
    *variable = previous;
}

} // namespace

extern "C" VX_KERNEL_API int32_t VX_CALL kernOpen(const char *fileName, int32_t flags, int32_t permission)
{
    return tHooks.open(fileName, flags, permission, 0);
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernClose(int32_t handle) { return tHooks.close(handle, 0, 0, 0); }

extern "C" VX_KERNEL_API int32_t VX_CALL kernSeek(int32_t handle, int32_t offset, int32_t origin)
{
    return tHooks.seek(handle, offset, origin, 0);
}

#if defined(VX_TEST_BUILD)
namespace {
// kernRead once the fault control is in use: counted, and failing when due.
[[gnu::noinline]] int32_t ReadUnderFaultControl(File *file, uint8_t *out, int32_t count)
{
    vxk::FaultState &f = vxk::Faults();
    vxk::FaultCount(f, vxk::kCountRead);
    const bool inBuffer =
        !file->readEnded && file->mode == File::Reading && file->length - file->cursor >= size_t(count);
    if (inBuffer && !vxk::FaultArmed(f, KERN_FAULT_READ_FAIL, KERN_FAULT_READ_SHORT)) {
        std::memcpy(out, file->buffer + file->cursor, size_t(count));
        file->cursor += size_t(count);
        return count;
    }
    if (vxk::FaultDue(f, vxk::kCountRead, KERN_FAULT_READ_FAIL)) {
        file->readEnded = true;
        f.readStruckAt = file->Position();
        return -1;
    }
    if (vxk::FaultDue(f, vxk::kCountRead, KERN_FAULT_READ_SHORT)) {
        int32_t r = file->Read(out, count / 2);
        file->readEnded = true;
        f.readStruckAt = file->Position();
        return r;
    }
    return file->Read(out, count);
}

// kernWrite once the fault control is in use.
int32_t WriteUnderFaultControl(File *file, const uint8_t *data, int32_t count)
{
    vxk::FaultState &f = vxk::Faults();
    vxk::FaultCount(f, vxk::kCountWrite);
    if (vxk::FaultDue(f, vxk::kCountWrite, KERN_FAULT_WRITE_FAIL)) return -1;
    if (vxk::FaultDue(f, vxk::kCountWrite, KERN_FAULT_WRITE_SHORT)) return file->Write(data, count / 2);
    return file->Write(data, count);
}
} // namespace
#endif

extern "C" VX_KERNEL_API int32_t VX_CALL kernRead(int32_t handle, void *buffer, int32_t count)
{
    File *file = Lookup(handle);
    if (!file || count < 0 || (!buffer && count > 0)) return -1;
    uint8_t *out = static_cast<uint8_t *>(buffer);
#if defined(VX_TEST_BUILD)
    // A read fault strikes only once the control is in use, so a handle
    // that one ended is always read there.
    if (vxk::FaultControlUsed()) return ReadUnderFaultControl(file, out, count);
#endif
    // The statement reader's one-byte reads end here: a copy from the buffer.
    if (file->mode == File::Reading && file->length - file->cursor >= size_t(count)) {
        if (count == 1)
            *out = file->buffer[file->cursor]; // no call for the common case
        else
            std::memcpy(out, file->buffer + file->cursor, size_t(count));
        file->cursor += size_t(count);
        return count;
    }
    return file->Read(out, count);
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernWrite(int32_t handle, const void *buffer, int32_t count)
{
    File *file = Lookup(handle);
    if (!file || count < 0 || (!buffer && count > 0)) return -1;
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
#if defined(VX_TEST_BUILD)
    if (vxk::FaultControlUsed()) return WriteUnderFaultControl(file, data, count);
#endif
    return file->Write(data, count);
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernExchangeIoHooks(KernOpenHook *openHook, void *, void *,
                                                             KernSeekHook *seekHook, KernCloseHook *closeHook, int32_t)
{
    Hooks &h = tHooks;
    Exchange(openHook, h.open, &KernelOpen);
    Exchange(seekHook, h.seek, &KernelSeek);
    Exchange(closeHook, h.close, &KernelClose);
    return 1;
}

extern "C" VX_KERNEL_API int32_t VX_CALL kernOpenHandles(void) { return gOpenHandles.load(std::memory_order_relaxed); }
