// The host's view of the files it is given: "-" for standard input and
// output, what identifies a file whatever name reaches it, inputs that cannot
// be opened by name again (pipes), and scratch files.
#ifndef EPSF_HOST_FILES_H
#define EPSF_HOST_FILES_H

#include <cstdint>
#include <memory>
#include <string>

// The characters that end a folder in a path.
#if defined(_WIN32)
#define HOST_SEPARATORS "\\/"
#else
#define HOST_SEPARATORS "/"
#endif

// The operand that stands for standard input or output.
inline bool IsStandardStream(const std::string &operand) { return operand == "-"; }

// The name messages give a file: "standard input" or "standard output" for
// "-", else the operand as QuotedName shows it.
std::string ShownInputName(const std::string &operand);
std::string ShownOutputName(const std::string &operand);

// A file name as text shows it: as it stands, unless it holds a byte that
// a terminal or a reader of lines could take for something else (a control
// byte, C0, DEL or C1, a byte that is not part of valid UTF-8) or a single
// quote; such a name is quoted as ls quotes it for a shell: each run of
// those bytes as $'...' with C escapes (\n, \t, \033), the rest between
// single quotes ('a'$'\n''b' for a, a newline and b).
std::string QuotedName(const std::string &name);

// Whether a file descriptor is a terminal (on Windows, a console).
bool IsTerminal(int fd);

// Opens /dev/null on standard input, output or error where the process was
// started with one closed, so that no file the host opens takes its number;
// once, before anything else is opened. StreamWasClosed() tells which.
void GuardStandardStreams();
bool StreamWasClosed(int fd);

// What makes a file the same file whatever name or link leads to it: device
// and inode, on Windows the volume serial number and the file index.
struct FileIdentity {
    bool known = false;                       // false: absent, or nothing to tell it by
    bool device = false;                      // a character device (a terminal, /dev/null): not compared
    uint64_t volume = 0, index = 0, high = 0; // high: a 128-bit Windows file ID's upper half
    bool operator==(const FileIdentity &o) const
    {
        // A volume of 0 is one not known: Wine gives it for a handle that it
        // inherited from a Unix descriptor (standard input or output), whose
        // file ID is still the file's.
        return known && o.known && !device && !o.device && index == o.index && high == o.high &&
               (volume == o.volume || volume == 0 || o.volume == 0);
    }
};

// The identity of an operand: "-" is standard input (input) or standard
// output (output); a name is followed through its links.
FileIdentity IdentityOf(const std::string &operand, bool output);

// A temporary file of this process that the module and the sibling filters
// can open by Path() while it exists: on Linux a file without a name, reached
// through /proc/self/fd (so that it is gone however the process ends),
// elsewhere a named file in the temporary folder, listed for removal on an
// interrupt and removed when the object goes.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    [[nodiscard]] bool Create(std::string &error);
    int Fd() const { return fd_; }
    const std::string &Path() const { return path_; }
    // The folder it is in, with a trailing separator.
    const std::string &Folder() const { return folder_; }

private:
    int fd_ = -1;
    std::string path_, folder_;
    bool named_ = false; // path_ is a listed file to remove
};

// Bytes of a pipe that an input may spool, by default.
constexpr uint64_t DEFAULT_SPOOL_LIMIT = uint64_t(1) << 30;

// An input as the module and the siblings need it: a file that they can open
// by name and seek in. A regular file (or a missing one, whose reason the
// command reports) is used by its name; standard input and any other input
// that cannot be read twice (a pipe, a FIFO, a device) is copied, as it comes,
// into a scratch file of at most `spoolLimit` bytes (0: no limit).
class InputFile {
public:
    // Whether Open() will copy `operand` to a scratch file: standard input
    // or a name that is not a regular file, a folder or a disk.
    static bool Spools(const std::string &operand);
    // False with the reason, which does not name the file (Name() does).
    [[nodiscard]] bool Open(const std::string &operand, uint64_t spoolLimit, std::string &error);
    // The name to open.
    const std::string &Path() const { return path_; }
    // The name messages give.
    const std::string &Name() const { return name_; }

private:
    [[nodiscard]] bool Spool(int fd, uint64_t limit, std::string &error);
    std::string path_, name_;
    std::unique_ptr<ScratchFile> scratch_;
};

// The permission bits of an input, which its outputs are made with no more
// than (OutputFile::LimitPermissions): a named file's, standard input's when
// it is a regular file; all bits where there are none to take (a pipe).
unsigned InputPermissions(const std::string &operand);

// A name of its own for each call, beside `path`: ".NAME.epsf-PID-N.tmp",
// hidden from a plain listing.
std::string TemporaryName(const std::string &path);

// Writes all of `size` bytes to `fd`; false with errno.
[[nodiscard]] bool WriteAll(int fd, const void *bytes, size_t size);

#endif
