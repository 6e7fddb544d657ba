// Helpers of the reading tests: files written to a temporary folder and read
// back through the kernel, as fltInfo sees them.
#ifndef TESTS_READ_UTIL_H
#define TESTS_READ_UTIL_H

#include <cstring>
#include <string>
#include <vector>

#include "eps_text.h"
#include "fake_host.h"
#include "vxfilter.h"
#include "vxkernel.h"

// A file in the writer's format for a width x height image whose bytes are
// all value.
inline std::string WriterFile(uint32_t width, uint32_t height, uint8_t value = 0x7E)
{
    return WrittenEps(int32_t(width), int32_t(height),
                      std::vector<std::vector<uint8_t>>(height, std::vector<uint8_t>(width, value)));
}

// A file in a fresh temporary folder, opened for reading through the kernel.
struct KernelFile {
    std::string path;
    int32_t handle = -1;
    explicit KernelFile(const std::string &content)
    {
        path = TempDir() + "/input.eps";
        WriteWholeFile(path, content);
        handle = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    }
    ~KernelFile()
    {
        if (handle >= 0) kernClose(handle);
    }
    KernelFile(const KernelFile &) = delete;
    KernelFile &operator=(const KernelFile &) = delete;
    int32_t Position() const { return kernSeek(handle, 0, KERN_SEEK_CUR); }
};

// What fltInfo makes of a file, with the ImageInfo prefilled with 0x5A bytes
// so that untouched fields show.
struct InfoOutcome {
    int32_t result = 0;
    ImageInfo info{};
    int32_t position = -1; // the file position after the call
};

inline InfoOutcome InfoOf(const std::string &content)
{
    KernelFile file(content);
    InfoOutcome out;
    std::memset(&out.info, 0x5A, sizeof out.info);
    InfoRequest request{};
    request.fileHandle = file.handle;
    request.info = &out.info;
    out.result = fltInfo(&request);
    out.position = file.Position();
    return out;
}

// The value of an ImageInfo field that the call did not write.
const int32_t UNTOUCHED = 0x5A5A5A5A;

#endif
