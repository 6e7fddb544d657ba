// Standard streams, file identity, scratch files and spooled inputs (see
// files.h).
#include "files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interrupt.h"
#include "platform.h"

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

// The folder for scratch files, with a trailing separator.
std::string TemporaryFolder()
{
#if defined(_WIN32)
    char buffer[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    if (n > 0 && n < sizeof buffer) return std::string(buffer, n);
    return ".\\";
#else
    const char *dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
#endif
}

int64_t ReadSome(int fd, void *buffer, size_t size)
{
#if defined(_WIN32)
    return _read(fd, buffer, unsigned(size));
#else
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
#endif
}

void CloseFd(int fd)
{
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}

// The bytes of a limit in words: "1073741824 bytes (1 GiB)".
std::string BytesInWords(uint64_t n)
{
    std::string words = std::to_string(n) + " bytes";
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    for (int u = 3; u >= 0; --u) {
        const uint64_t unit = uint64_t(1) << (10 * (u + 1));
        if (n >= unit && n % unit == 0) return words + " (" + std::to_string(n / unit) + " " + units[u] + ")";
    }
    return words;
}

} // namespace

std::string ShownInputName(const std::string &operand)
{
    return IsStandardStream(operand) ? "standard input" : QuotedName(operand);
}

std::string ShownOutputName(const std::string &operand)
{
    return IsStandardStream(operand) ? "standard output" : QuotedName(operand);
}

namespace {

// The bytes of the valid UTF-8 sequence at p[0] (of n), 0 if there is none
// (no overlongs, no surrogates, nothing beyond U+10FFFF), or for U+0080 to
// U+009F, the C1 controls.
size_t PrintableUtf8(const unsigned char *p, size_t n)
{
    const unsigned c = p[0];
    const size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    if (c == 0xC2 && p[1] < 0xA0) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return len;
}

} // namespace

std::string QuotedName(const std::string &name)
{
    const auto *p = reinterpret_cast<const unsigned char *>(name.data());
    const size_t n = name.size();
    // The length of the plain text at i, 0 for a byte to escape.
    auto plain = [&](size_t i) -> size_t {
        if (p[i] < 0x20 || p[i] == 0x7F) return 0;
        return p[i] < 0x80 ? 1 : PrintableUtf8(p + i, n - i);
    };
    bool needed = false;
    for (size_t i = 0, len = 1; i < n && !needed; i += len) {
        len = plain(i);
        needed = len == 0 || p[i] == '\'';
    }
    if (!needed) return name;
    std::string out;
    enum { NONE, QUOTED, ESCAPED } in = NONE;
    for (size_t i = 0; i < n;) {
        const size_t len = plain(i);
        if (len == 0) {
            if (in == QUOTED) out += '\'';
            if (in != ESCAPED) out += "$'";
            in = ESCAPED;
            if (p[i] >= 7 && p[i] <= 13) {
                out += '\\';
                out += "abtnvfr"[p[i] - 7];
            } else {
                char octal[5];
                std::snprintf(octal, sizeof octal, "\\%03o", unsigned(p[i]));
                out += octal;
            }
            ++i;
        } else if (p[i] == '\'') {
            if (in != NONE) out += '\'';
            in = NONE;
            out += "\\'";
            ++i;
        } else {
            if (in == ESCAPED) out += '\'';
            if (in != QUOTED) out += '\'';
            in = QUOTED;
            out.append(name, i, len);
            i += len;
        }
    }
    if (in != NONE) out += '\'';
    return out;
}

bool IsTerminal(int fd)
{
#if defined(_WIN32)
    // _isatty is true of any character device, NUL among them.
    DWORD mode = 0;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
#else
    return isatty(fd) != 0;
#endif
}

namespace {
bool g_closed[3] = {};
}

void GuardStandardStreams()
{
#if !defined(_WIN32)
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            ::close(null);
        }
        g_closed[fd] = true;
    }
#endif
}

bool StreamWasClosed(int fd) { return fd >= 0 && fd < 3 && g_closed[fd]; }

unsigned InputPermissions(const std::string &operand)
{
#if defined(_WIN32)
    (void)operand;
    return 0777;
#else
    struct stat st {};
    if (IsStandardStream(operand)) return fstat(0, &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 0777 : 0777;
    return stat(operand.c_str(), &st) == 0 ? st.st_mode & 0777 : 0777;
#endif
}

std::string TemporaryName(const std::string &path)
{
    size_t cut = path.find_last_of(HOST_SEPARATORS);
    std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    // Within a file system's limit of 255 bytes a name.
    if (name.size() > 200) name.resize(200);
    return folder + "." + name + ".epsf-" + std::to_string(ProcessId()) + "-" +
           std::to_string(g_temporaryCount.fetch_add(1) + 1) + ".tmp";
}

bool WriteAll(int fd, const void *bytes, size_t size)
{
    const char *p = static_cast<const char *>(bytes);
    while (size > 0) {
        const size_t chunk = size < (size_t(1) << 30) ? size : size_t(1) << 30;
#if defined(_WIN32)
        int n = _write(fd, p, unsigned(chunk));
#else
        ssize_t n = ::write(fd, p, chunk);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// ---- identity ----------------------------------------------------------------

#if defined(_WIN32)

namespace {

FileIdentity IdentityOfHandle(HANDLE h)
{
    FileIdentity id;
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return id;
    if (GetFileType(h) == FILE_TYPE_CHAR) {
        id.known = id.device = true;
        return id;
    }
    // The 128-bit file ID where the system has it (Wine answers only this
    // for a handle it inherited from a Unix descriptor), else the 64-bit
    // file index.
    FILE_ID_INFO full{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full)) {
        std::memcpy(&id.index, full.FileId.Identifier, 8);
        std::memcpy(&id.high, full.FileId.Identifier + 8, 8);
        id.volume = full.VolumeSerialNumber;
    } else if (GetFileInformationByHandle(h, &info)) {
        id.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        id.volume = info.dwVolumeSerialNumber;
    } else {
        return id;
    }
    id.known = true;
    return id;
}

} // namespace

FileIdentity IdentityOf(const std::string &operand, bool output)
{
    if (IsStandardStream(operand)) return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(output ? 1 : 0)));
    HANDLE h =
        CreateFileA(operand.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    FileIdentity id = IdentityOfHandle(h);
    CloseHandle(h);
    return id;
}

#else

FileIdentity IdentityOf(const std::string &operand, bool output)
{
    struct stat st {};
    FileIdentity id;
    const int got = IsStandardStream(operand) ? fstat(output ? 1 : 0, &st) : stat(operand.c_str(), &st);
    if (got != 0) return id;
    id.known = true;
    id.device = S_ISCHR(st.st_mode);
    id.volume = uint64_t(st.st_dev);
    id.index = uint64_t(st.st_ino);
    return id;
}

#endif

// ---- scratch files -------------------------------------------------------------

ScratchFile::~ScratchFile()
{
    if (fd_ >= 0) CloseFd(fd_);
    if (named_) {
        const std::string path = path_;
        UnlistFile(path, [&] { std::remove(path.c_str()); });
    }
}

bool ScratchFile::Create(std::string &error)
{
    const std::string folder = TemporaryFolder();
    folder_ = folder;
#if defined(__linux__)
    // A file without a name, reached by /proc/self/fd: nothing to remove.
    if (access("/proc/self/fd", X_OK) == 0) {
        int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A file system without unnamed files: a named one, removed at once.
            const std::string name = TemporaryName(folder + "scratch");
            fd = CreateListedFile(name, O_RDWR, 0600);
            if (fd >= 0) UnlistFile(name, [&] { ::unlink(name.c_str()); });
        }
        if (fd < 0) {
            error = "cannot make a scratch file in " + folder + ": " + std::strerror(errno);
            return false;
        }
        fd_ = fd;
        path_ = "/proc/self/fd/" + std::to_string(fd);
        return true;
    }
#endif
    const std::string name = TemporaryName(folder + "epsf-scratch");
    int fd = CreateListedFile(name, O_RDWR | O_BINARY, 0600);
    if (fd < 0) {
        error = "cannot make a scratch file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    fd_ = fd;
    path_ = name;
    named_ = true;
    return true;
}

// ---- inputs ------------------------------------------------------------------

bool InputFile::Spool(int fd, uint64_t limit, std::string &error)
{
    scratch_ = std::make_unique<ScratchFile>();
    if (!scratch_->Create(error)) return false;
    std::vector<char> buffer(size_t(1) << 18);
    uint64_t total = 0;
    for (;;) {
        if (Interrupted()) {
            error = "interrupted";
            return false;
        }
        int64_t n = ReadSome(fd, buffer.data(), buffer.size());
        if (n < 0) {
            error = std::string("read error: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        total += uint64_t(n);
        if (limit != 0 && total > limit) {
            error = "more than " + BytesInWords(limit) +
                    " came through the pipe, the limit that --spool-limit sets for an input "
                    "that is copied to a scratch file; give it as a file, or raise the limit";
            return false;
        }
        if (!WriteAll(scratch_->Fd(), buffer.data(), size_t(n))) {
            error = std::string("cannot copy it to a scratch file: ") + std::strerror(errno);
            return false;
        }
    }
    path_ = scratch_->Path();
    return true;
}

bool InputFile::Spools(const std::string &operand)
{
    struct stat st {};
    if (IsStandardStream(operand)) {
#if defined(__linux__)
        return !(fstat(0, &st) == 0 && S_ISREG(st.st_mode) && lseek(0, 0, SEEK_CUR) == 0 &&
                 access("/proc/self/fd/0", R_OK) == 0);
#else
        return true;
#endif
    }
    if (stat(operand.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) return false;
#if defined(S_ISBLK)
    if (S_ISBLK(st.st_mode)) return false;
#endif
    return true;
}

bool InputFile::Open(const std::string &operand, uint64_t spoolLimit, std::string &error)
{
    name_ = ShownInputName(operand);
    path_ = operand;
    if (IsStandardStream(operand)) {
        if (StreamWasClosed(0)) {
            error = "it is closed";
            return false;
        }
        if (IsTerminal(0)) {
            error = "it is a terminal; give a file, or send one in through a pipe or with <";
            return false;
        }
#if defined(__linux__)
        // A regular file from its start is read by the name of the descriptor.
        struct stat st {};
        if (fstat(0, &st) == 0 && S_ISREG(st.st_mode) && lseek(0, 0, SEEK_CUR) == 0 &&
            access("/proc/self/fd/0", R_OK) == 0) {
            path_ = "/proc/self/fd/0";
            return true;
        }
#endif
        return Spool(0, spoolLimit, error);
    }
    struct stat st {};
    // Missing, a folder or a regular file: the command says what it makes of it.
    if (stat(operand.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) return true;
#if defined(S_ISBLK)
    if (S_ISBLK(st.st_mode)) return true; // a disk can be read twice
#endif
#if defined(_WIN32)
    int fd = _open(operand.c_str(), _O_RDONLY | _O_BINARY);
#else
    int fd = ::open(operand.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) return true; // the command reports why it cannot be read
    bool ok = Spool(fd, spoolLimit, error);
    CloseFd(fd);
    return ok;
}
