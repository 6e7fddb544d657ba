// What epsf tells: its exit statuses, the errors that end a command or a
// conversion, and result codes in words.
#ifndef EPSF_HOST_WORDS_H
#define EPSF_HOST_WORDS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Exit statuses.
enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Errors in the host, two layers with one style each. The I/O classes
// (files.h, output_file.h, image_sink.h, image_source.h's readers) return
// false with the reason in a std::string, and are [[nodiscard]]: they run
// under the module's row callbacks and the image libraries' callbacks, C
// frames that no exception may cross (libpng's error path is a longjmp),
// and their callers often go on after a failure (info to its next file,
// load to the other module, a sink that discards). The commands, and the
// command-side wrappers of the readers (ImageSource::ReadGrayRow,
// OpenImageSource), throw UsageError or HostError where a failure ends the
// command, so that the reason is told once, by main or the batch.

// A failure the host reports as it stands and ends with status 1: thrown
// inside the host, caught where a command or one conversion ends, and at
// every function the module calls back.
class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string &message) : std::runtime_error(message) {}
};

// A usage error: each line is told after "epsf CMD: ", then, if `help`, the
// command's help; the status is 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string &line, bool help = false) : UsageError(std::vector<std::string>{line}, help)
    {}
    UsageError(std::vector<std::string> lines, bool help)
        : std::runtime_error(lines.empty() ? std::string() : lines.front()), lines_(std::move(lines)), help_(help)
    {}
    const std::vector<std::string> &Lines() const { return lines_; }
    bool Help() const { return help_; }

private:
    std::vector<std::string> lines_;
    bool help_;
};

// A result code of the filter in words, from the table of vxresult.h: its
// sentence ("file ends before the image is complete"), or for a value
// outside the table "stopped by the host or a sibling filter (code N)".
std::string ResultText(int32_t result);

// ResultText with the code behind a sentence of the table:
// "out of memory (result -1)"; a value outside the table names it already.
std::string ResultWords(int32_t result);

// ResultWords for a load's result; for RESULT_WMF_NOT_PLAYED, when the WMF
// filter's player vxwmfplay is missing from `moduleFolder`, that too.
std::string LoadResultWords(int32_t result, const std::string &moduleFolder);

// Why the filter did not recognise a file (result 0), in the words of
// vxresult.h for the cause told apart from the file's first 30 bytes: "not an
// EPS file", "DOS EPS file without a usable preview" or "EPS file whose image
// statement could not be resolved". A short file, and for a DOS EPS file what
// its header says (no preview at all, a preview beyond the file's end, a
// sibling filter or the WMF filter's player that is missing from
// `moduleFolder`, or a preview that filter did not take), follow the cause
// after a colon.
std::string NotRecognisedText(const std::string &path, const std::string &moduleFolder);

// Why the PostScript raster filter did not recognise a file (result 0), told
// apart from the first bytes of the program it ran, the file's or a DOS EPS
// file's PostScript section's: one that begins as PostScript ("%!", after
// an optional ^D or PJL prefix) ran to its end without painting a raster
// (the words of VX_UNRECOGNIZED_NO_RASTER in vxresult.h); any other is not a
// PostScript program.
std::string RasterNotRecognisedText(const std::string &path);
// The PostScript raster filter's RESULT_PS_ERROR in words, with the error
// and what was being run as its fltInfo left them in info's compression
// field: "PostScript program stopped at an error: undefined in clipsave
// (result -68)".
struct ImageInfo;
std::string PsErrorWords(const ImageInfo &info);
#define EPSF_NOT_POSTSCRIPT_TEXT "not a PostScript program: it does not begin with %!"

// What epsf says first of a file that neither module reads where the file
// is not one epsf is for: a PostScript program that paints no raster (a
// drawing: RasterNotRecognisedText names it so) or a PDF file ("%PDF-").
// The words say that epsf extracts rasters and does not render, and name
// what does what the user wanted; empty for any other file.
std::string OutOfScopeText(const std::string &path);
#define EPSF_DRAWING_TEXT                                                                                              \
    "a PostScript program that paints no raster image: epsf extracts raster images and does not render; "              \
    "Ghostscript renders drawings (gs -dSAFER -dEPSCrop -r300 -sDEVICE=png16m -o OUT.png FILE)"
#define EPSF_PDF_TEXT                                                                                                  \
    "a PDF file: epsf extracts raster images from EPS and PostScript files and does not read PDF; a PDF "              \
    "image extractor such as poppler's pdfimages reads its images (pdfimages -all FILE PREFIX), and "                  \
    "Ghostscript renders its pages"

// Why a named file cannot be read (e.g. "No such file or directory"), or an
// empty string when it can be opened for reading.
std::string UnreadableReason(const std::string &path);

#endif
