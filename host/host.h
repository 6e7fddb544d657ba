// Shared pieces of the epsf host.
#ifndef EPSF_HOST_HOST_H
#define EPSF_HOST_HOST_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "module_loader.h"
#include "vxfilter.h"

// The loaded filter module. Set once in main before any command runs and only
// read afterwards, so every thread may use it.
extern FilterModule g_module;

// The characters that end a folder in a path.
#if defined(_WIN32)
#define HOST_SEPARATORS "\\/"
#else
#define HOST_SEPARATORS "/"
#endif

// Exit statuses.
enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// What a command's option function makes of one option: it took it, it does
// not know it, or any other value, an exit status to end the command with.
enum { OPTION_TAKEN = -1, OPTION_UNKNOWN = -2 };
using OptionFn = std::function<int(const std::string &option, int &index)>;

// Splits a command's arguments into options and file names. "--" ends the
// options; --help or -h prints the command's help on standard output. Every
// other argument that starts with '-' (but "-" alone, a file name) goes to
// `option` (none: every option is unknown) with its index, which it moves
// past a value it consumes. An unknown option is a usage error, reported with
// the help on standard error. False with the exit status when the command is
// to end here.
bool ParseArguments(const char *command, void (*help)(FILE *), int argc, char **argv,
                    std::vector<std::string> &files, int &status, const OptionFn &option = nullptr);

// The options every command takes for its inputs.
struct InputOptions {
    uint64_t spoolLimit = DEFAULT_SPOOL_LIMIT; // --spool-limit N: bytes of a pipe an input may spool
};

// The command's option function's part for --spool-limit N (or
// --spool-limit=N; N in bytes, or with K, M or G for KiB, MiB, GiB; 0 for no
// limit): OPTION_TAKEN, OPTION_UNKNOWN for any other option, or EXIT_USAGE
// after a message for a missing or bad value.
int TakeInputOption(const char *command, const std::string &option, int &index, int argc, char **argv,
                    InputOptions &input);

// A result code of the filter in words, from the table of vxresult.h: its
// sentence ("file ends before the image is complete"), or for a value
// outside the table "stopped by the host or a sibling filter (code N)".
std::string ResultText(int32_t result);

// ResultText with the code behind a sentence of the table:
// "out of memory (result -1)"; a value outside the table names it already.
std::string ResultWords(int32_t result);

// Why the filter did not recognise a file (result 0), in the words of
// vxresult.h for the cause told apart from the file's first 30 bytes: "not an
// EPS file", "DOS EPS file without a usable preview" or "EPS file whose image
// statement could not be resolved". A short file, and for a DOS EPS file what
// its header says (no preview at all, a preview beyond the file's end, a
// sibling filter that is missing, or a preview that filter did not take),
// follow the cause after a colon.
std::string NotRecognisedText(const std::string &path);

// The host's identify function: opens the file through the kernel (binary,
// read-only) and asks the module's fltInfo, then closes it.
int32_t VX_CALL HostIdentify(const char *fileName, ImageInfo *info, int32_t zero1, int32_t zero2);

// Why a named file cannot be read (e.g. "No such file or directory"), or an
// empty string when it can be opened for reading.
std::string UnreadableReason(const std::string &path);

// An output file the host writes. A name that is free or holds a regular file
// is written under a temporary name in the same folder, which Commit() renames
// to the name once the output is complete: no half-written file ever stands
// under the name, and a file that stood there stays whole until it is
// replaced. A symbolic link is followed to the name it leads to, which is
// replaced the same way (the link stays). A failure or an interrupt removes
// the temporary file. A device, a FIFO, a terminal or a descriptor (a link
// into /proc such as /dev/stdout) is written in place and never removed.
// "-" is standard output: written to as it comes, or, for a writer that opens
// its file by name, through a scratch file copied to it by Commit().
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the file and keeps it open as a stdio stream.
    bool Open(const std::string &path, std::string &error);
    // Creates the file and closes it again, for a writer that opens it by
    // WritePath() itself; Commit() and Discard() still apply.
    bool Create(const std::string &path, std::string &error);
    FILE *Stream() const { return stream_; }
    // Flushes and closes the stream, false with a message when bytes were lost.
    bool Close(std::string &error);
    // The output is complete: closes it and renames it to Path(). On failure
    // the output is discarded and the message says why.
    bool Commit(std::string &error);
    // Closes without checking and removes the temporary file.
    void Discard();
    // The name messages give: the name asked for, or "standard output".
    const std::string &Path() const { return path_; }
    // The name the bytes go to until Commit(): the temporary one, the
    // scratch file, or the name asked for.
    const std::string &WritePath() const { return writePath_; }

private:
    bool CreateAt(const std::string &path, bool keepOpen, std::string &error);
    bool OpenStream(int fd, std::string &error);
    bool CopyToStandardOutput(std::string &error);

    static constexpr size_t kBufferSize = size_t(1) << 18;
    std::string path_, writePath_;
    std::string target_; // what Commit() renames to: the name, its links followed
    std::unique_ptr<char[]> buffer_; // stream_'s buffer; outlives it
    FILE *stream_ = nullptr;
    bool temporary_ = false; // writePath_ is a temporary file made by this object
    uint64_t device_ = 0, inode_ = 0;
    std::unique_ptr<ScratchFile> scratch_; // "-" for a writer that opens its file by name
};

// The module hands the host functions nothing of the host's but the
// BitmapRecord. The record is the first member of this standard-layout holder,
// so the holder (and through it the command's context) is found again from
// the record's address. Every command has its own holder, so commands on
// several threads share nothing.
template <class Owner> struct BitmapHolder {
    BitmapRecord bitmap{};
    Owner *owner = nullptr;
    static Owner *OwnerOf(BitmapRecord *record)
    {
        return reinterpret_cast<BitmapHolder *>(record)->owner;
    }
};

int SaveCommand(int argc, char **argv);
int InfoCommand(int argc, char **argv);
int LoadCommand(int argc, char **argv);
void SaveHelp(FILE *out);
void InfoHelp(FILE *out);
void LoadHelp(FILE *out);

#endif
