// The files the host writes, each complete or not there at all.
#ifndef EPSF_HOST_OUTPUT_FILE_H
#define EPSF_HOST_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "files.h"

// An output file the host writes. A name that is free or holds a regular file
// is written to a temporary file in the same folder, which Commit() puts under
// the name once the output is complete: no half-written file ever stands
// under the name, and a file that stood there stays whole until it is
// replaced. On Linux the temporary file has no name (O_TMPFILE) until it is
// linked in, so that no end of the process leaves it; elsewhere it has a
// hidden name of its own (TemporaryName), renamed to the name. A symbolic
// link is followed, where the kernel would follow it, to the name it leads
// to, which is replaced the same way (the link stays); a name longer than
// its folder takes is refused by Open() and Create(). A failure or an interrupt removes
// the temporary file. A device, a FIFO, a terminal or a descriptor (a link
// into /proc such as /dev/stdout) is written in place and never removed.
// "-" is standard output: written to as it comes, or, for a writer that opens
// its file by name, through a scratch file copied to it by Commit().
// Hold() before Open() or Create() sends what would be written in place
// (standard output, a device, a FIFO) through a scratch file too, copied to
// it by Commit(), so that Restart() can take back everything written so far.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Nothing reaches the output's name or destination before Commit().
    void Hold() { hold_ = true; }
    // Before Open() or Create(): a new file gets no permission bit that
    // `bits` lacks (those of the input it is made from, as cp does), besides
    // those the umask takes away. A file that is replaced keeps its mode
    // and, where the process may give them, its owner and group.
    void LimitPermissions(unsigned bits) { permissionLimit_ = bits & 0777; }

    // Creates the file and keeps it open as a stdio stream.
    [[nodiscard]] bool Open(const std::string &path, std::string &error);
    // Creates the file and closes it again, for a writer that opens it by
    // WritePath() itself; Commit() and Discard() still apply.
    [[nodiscard]] bool Create(const std::string &path, std::string &error);
    FILE *Stream() const { return stream_; }
    // Flushes and closes the stream, false with a message when bytes were lost.
    [[nodiscard]] bool Close(std::string &error);
    // The output is complete: closes it and renames it to Path(). On failure
    // the output is discarded and the message says why.
    [[nodiscard]] bool Commit(std::string &error);
    // Closes without checking and removes the temporary file.
    void Discard();
    // Drops every byte written so far, the stream's unwritten ones too: the
    // output is empty and open as before, its stream (for Open()) at its
    // start. For Create(), the writer must have closed the file first. False
    // with a message for an output written in place without Hold().
    [[nodiscard]] bool Restart(std::string &error);
    // The name messages give: the name asked for, or "standard output".
    const std::string &Path() const { return path_; }
    // A write of the output that failed with errno `why`, in words. An
    // output held in a scratch file until it is complete names that file's
    // folder, which is what is full, not the output.
    std::string WriteFailure(int why) const;
    // The name the bytes go to until Commit(): the temporary one, the
    // scratch file, or the name asked for.
    const std::string &WritePath() const { return writePath_; }

private:
    [[nodiscard]] bool CreateAt(const std::string &path, bool keepOpen, std::string &error);
    [[nodiscard]] bool OpenStream(int fd, std::string &error);
    [[nodiscard]] bool CopyScratchTo(int fd, std::string &error);
    [[nodiscard]] bool StreamOnScratch(std::string &error);
    [[nodiscard]] bool ApplyMode(std::string &error);
    [[nodiscard]] bool LinkUnnamed(std::string &error);

    static constexpr size_t kBufferSize = size_t(1) << 18;
    std::string path_, writePath_;
    std::string target_;             // what Commit() renames to: the name, its links followed
    std::unique_ptr<char[]> buffer_; // stream_'s buffer; outlives it
    FILE *stream_ = nullptr;
    bool temporary_ = false; // writePath_ is a temporary file made by this object
    bool hold_ = false;      // Hold(): in-place outputs through the scratch file
    int placeFd_ = -1;       // with Hold(), the device or FIFO Commit() copies to
    uint64_t device_ = 0, inode_ = 0;
    // Linux: the temporary file has no name; this descriptor holds it until
    // Commit() links it in (writePath_ names it through /proc/self/fd).
    int unnamedFd_ = -1;
    unsigned permissionLimit_ = 0777;
    bool replaced_ = false; // a file stood at target_: its mode, owner and group are kept
    unsigned mode_ = 0600;  // what Commit() gives the file
    unsigned owner_ = 0, group_ = 0;
    std::unique_ptr<ScratchFile> scratch_; // "-" for a writer that opens its file by name, or held
};

#endif
