// Shared pieces of the epsf host.
#ifndef EPSF_HOST_HOST_H
#define EPSF_HOST_HOST_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module_loader.h"
#include "vxfilter.h"

// The loaded filter module. Set once in main before any command runs and only
// read afterwards, so every thread may use it.
extern FilterModule g_module;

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

// A result code of the filter in words, e.g. "not recognised as EPS".
std::string ResultText(int32_t result);

// Why the filter did not recognise a file (result 0) in words. For a DOS EPS
// binary file, which the filter reads through its preview only, this names
// what the header says: no preview at all, a preview beyond the file's end,
// a sibling filter that is missing, or a preview that filter did not take.
std::string NotRecognisedText(const std::string &path);

// The host's identify function: opens the file through the kernel (binary,
// read-only) and asks the module's fltInfo, then closes it.
int32_t VX_CALL HostIdentify(const char *fileName, ImageInfo *info, int32_t zero1, int32_t zero2);

// Why a named file cannot be read (e.g. "No such file or directory"), or an
// empty string when it can be opened for reading.
std::string UnreadableReason(const std::string &path);

// An output file the host writes. It remembers whether it opened a regular
// file, so that a failed command removes what it wrote and nothing else: a
// device such as /dev/full, a FIFO or a terminal is never removed.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates (or truncates) the file and keeps it open as a stdio stream.
    bool Open(const std::string &path, std::string &error);
    // Creates (or truncates) the file and closes it again, for a writer that
    // opens the file itself; Discard() still applies.
    bool Create(const std::string &path, std::string &error);
    FILE *Stream() const { return stream_; }
    // Flushes and closes the stream, false with a message when bytes were lost.
    bool Close(std::string &error);
    // Closes without checking and removes the file if it is the regular file
    // this object created (the same file still stands at the path).
    void Discard();
    // The output is complete: it is kept.
    void Keep() { created_ = false; }
    const std::string &Path() const { return path_; }

private:
    bool CreateAt(const std::string &path, bool keepOpen, std::string &error);

    static constexpr size_t kBufferSize = size_t(1) << 18;
    std::string path_;
    std::unique_ptr<char[]> buffer_; // stream_'s buffer; outlives it
    FILE *stream_ = nullptr;
    bool created_ = false; // a regular file made by this object
    uint64_t device_ = 0, inode_ = 0;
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
