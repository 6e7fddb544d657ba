// Result words, the host's identify function and the host's output files.
#include "host.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#else
#include <io.h>
#endif

#include "vxkernel.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

FilterModule g_module;

std::string ResultText(int32_t result)
{
    switch (result) {
    case RESULT_OK: return "success";
    case RESULT_NOT_RECOGNIZED: return "not recognised as an EPS file the filter can read";
    case RESULT_NO_MEMORY: return "out of memory";
    case RESULT_WRITE_FAILED: return "writing the file failed: the disk may be full";
    case RESULT_READ_FAILED: return "reading the file failed: it is damaged or ends too early";
    case RESULT_BAD_FORMAT:
        return "not an image the filter can load (unknown format or unsupported bits per pixel)";
    case RESULT_OPEN_FAILED: return "the file could not be opened for reading";
    case RESULT_CREATE_FAILED: return "the output file could not be created";
    case RESULT_BAD_BITS: return "the filter writes only 8 bits per pixel";
    default: return "the filter failed with result " + std::to_string(result);
    }
}

int32_t VX_CALL HostIdentify(const char *fileName, ImageInfo *info, int32_t, int32_t)
{
    int32_t handle = kernOpen(fileName, KERN_O_BINARY, KERN_PERM_READ);
    if (handle < 0) return RESULT_OPEN_FAILED;
    InfoRequest request{};
    request.fileHandle = handle;
    request.info = info;
    int32_t result = g_module.info(&request);
    kernClose(handle);
    return result;
}

std::string UnreadableReason(const std::string &path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return std::strerror(errno);
    std::fclose(f);
    return {};
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::CreateAt(const std::string &path, bool keepOpen, std::string &error)
{
    path_ = path;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // Only a regular file is ever removed again. A regular file that stood
    // here before has just been truncated, so after a failure it would hold
    // nothing but our partial output: it is removed like a new one.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        created_ = true;
        device_ = uint64_t(st.st_dev);
        inode_ = uint64_t(st.st_ino);
    }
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
    // Rows are written one by one; a large buffer keeps the calls few.
    std::setvbuf(stream_, nullptr, _IOFBF, 1 << 16);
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

void OutputFile::Discard()
{
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!created_) return;
    created_ = false;
    struct stat st{};
    // Remove it only if the file at the path is still the one created here.
    if (stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == device_ &&
        uint64_t(st.st_ino) == inode_)
        std::remove(path_.c_str());
}
