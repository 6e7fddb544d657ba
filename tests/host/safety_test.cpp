// epsf keeps its files safe: an output that is an input is refused whatever
// links lead to it, an interrupt leaves no temporary file, and "-" and pipes
// work as inputs and outputs of every command.
#include "host_fixture.h"

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace {

std::string Example(const std::string &name) { return std::string(EPSF_EXAMPLES) + "/" + name; }

// Every name under `folder`, with what stands there: a link's target, a
// file's bytes, a folder's own listing.
std::map<std::string, std::string> Snapshot(const std::string &folder)
{
    std::map<std::string, std::string> all;
    for (const std::string &name : Listing(folder)) {
        if (name == ".stdout" || name == ".stderr") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        lstat(path.c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            char to[4096];
            ssize_t n = readlink(path.c_str(), to, sizeof to);
            all[name] = "-> " + std::string(to, n > 0 ? size_t(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            for (const auto &[inner, what] : Snapshot(path)) all[name + "/" + inner] = what;
        } else if (!S_ISREG(st.st_mode)) {
            all[name] = "not a regular file"; // a FIFO: not to be read
        } else {
            all[name] = ReadText(path);
        }
    }
    return all;
}

bool IsTemporary(const std::string &name)
{
    return name.find(".epsf-") != std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
}

// The temporary files anywhere under `folder`.
std::vector<std::string> Temporaries(const std::string &folder)
{
    std::vector<std::string> found;
    for (const auto &[name, what] : Snapshot(folder)) {
        size_t cut = name.find_last_of('/');
        if (IsTemporary(cut == std::string::npos ? name : name.substr(cut + 1))) found.push_back(name);
    }
    return found;
}

// A pipe whose ends the test's children do not inherit.
struct Pipe {
    int read = -1, write = -1;
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    void CloseRead()
    {
        if (read >= 0) close(read);
        read = -1;
    }
    void CloseWrite()
    {
        if (write >= 0) close(write);
        write = -1;
    }
};

bool WriteAll(int fd, const std::string &bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

// A PostScript raster of w x h gray samples, as the filter writes one.
std::string GrayEps(int w, int h, int seed)
{
    std::string eps = "%!PS\r\n" + std::to_string(w) + " " + std::to_string(h) + " 8 [" + std::to_string(w) + " 0 0 -" +
                      std::to_string(h) + " 0 " + std::to_string(h) + "] {currentfile s readhexstring pop} image\r\n";
    static const char hex[] = "0123456789ABCDEF";
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned v = unsigned(x * (seed + 1) + y * 7 + seed) & 0xFF;
            eps += hex[v >> 4];
            eps += hex[v & 15];
        }
        eps += "\r\n";
    }
    return eps;
}

class SafetyTest : public HostTest {
protected:
    // A pipe to an epsf that has ended (by refusing its input, say) is not to
    // end the test; epsf itself gets SIGPIPE back (Start()).
    void SetUp() override
    {
        HostTest::SetUp();
        signal(SIGPIPE, SIG_IGN);
    }

    // epsf with `input` written to its standard input through a pipe (none:
    // the test's own standard input) and, when `pipeOut`, its standard output
    // read from a pipe into Outcome::out.
    Outcome Piped(const std::vector<std::string> &args, const std::string *input, bool pipeOut = false)
    {
        Pipe in, out;
        pid_t pid = Start(EpsfProgram(), args, input ? in.read : -1, pipeOut ? out.write : -1);
        in.CloseRead();
        out.CloseWrite();
        std::thread writer([&] {
            if (input) WriteAll(in.write, *input);
            in.CloseWrite();
        });
        std::string got;
        if (pipeOut) {
            char buffer[65536];
            for (ssize_t n; (n = ::read(out.read, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
        }
        writer.join();
        Outcome o = Finish(pid);
        if (pipeOut) o.out = got;
        return o;
    }

    // Waits until a temporary file stands somewhere under `folder`.
    // Until `pid` has a temporary file in `folder`: a named one, or a file
    // without a name that it holds open.
    bool AwaitTemporary(pid_t pid, const std::string &folder)
    {
        for (int i = 0; i < 20000; ++i) {
            if (!Temporaries(folder).empty() || HoldsFileIn(pid, folder)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// ---- the same file ------------------------------------------------------------

// An output that is one of the inputs, through a symbolic link, a hard link,
// a linked folder, a chain of links, "-" or a batch's folder, is a usage
// error naming both, and nothing in the folder changes.
TEST_F(SafetyTest, AnOutputThatIsAnInputIsRefusedAndNothingIsTouched)
{
    struct Case {
        const char *name;
        std::function<void()> setUp;
        std::vector<std::string> args;
        std::vector<std::string> named; // the paths the message names
        const char *stdinFile = nullptr, *stdoutFile = nullptr;
    };
    auto symlinkTo = [&](const std::string &target, const std::string &name) {
        ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0) << name;
    };
    auto hardLink = [&](const std::string &target, const std::string &name) {
        ASSERT_EQ(link(Path(target).c_str(), Path(name).c_str()), 0) << name;
    };
    const std::string eps = Path("in.eps"), pgm = Path("in.pgm");
    std::vector<Case> cases = {
        {"load, OUT a symbolic link to IN",
         [&] { symlinkTo("in.eps", "out.pgm"); },
         {"load", eps, Path("out.pgm")},
         {Path("out.pgm"), eps}},
        {"load, OUT a hard link to IN",
         [&] { hardLink("in.eps", "out.pgm"); },
         {"load", eps, Path("out.pgm")},
         {Path("out.pgm"), eps}},
        {"load, IN a symbolic link to OUT",
         [&] { symlinkTo(eps, "link.eps"); },
         {"load", "--type", "pgm", Path("link.eps"), eps},
         {eps, Path("link.eps")}},
        {"load, OUT a chain of two links",
         [&] {
             symlinkTo("in.eps", "one");
             symlinkTo("one", "two.pgm");
         },
         {"load", eps, Path("two.pgm")},
         {Path("two.pgm"), eps}},
        {"load, OUT through a linked folder",
         [&] {
             ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
             symlinkTo("..", "sub/up");
         },
         {"load", "--type", "pgm", eps, Path("sub/up/./in.eps")},
         {Path("sub/up/./in.eps"), eps}},
        {"save, OUT a symbolic link to IN",
         [&] { symlinkTo("in.pgm", "out.eps"); },
         {"save", pgm, Path("out.eps")},
         {Path("out.eps"), pgm}},
        {"save, OUT a hard link to IN",
         [&] { hardLink("in.pgm", "out.eps"); },
         {"save", pgm, Path("out.eps")},
         {Path("out.eps"), pgm}},
        {"save -o, an input in DIR that is its own output",
         [&] {
             ASSERT_EQ(mkdir(Path("pics").c_str(), 0700), 0);
             Make("pics/a.eps", GrayPicture(3, 2, 1));
         },
         {"save", "-o", Path("pics"), Path("pics/a.eps")},
         {Path("pics/a.eps")}},
        {"load -o, an output in DIR a link to an input",
         [&] {
             ASSERT_EQ(mkdir(Path("pics").c_str(), 0700), 0);
             symlinkTo("../in.eps", "pics/in.pgm");
         },
         {"load", "-o", Path("pics"), "--format", "pgm", eps},
         {Path("pics/in.pgm"), eps}},
        {"save - OUT, standard input OUT", nullptr, {"save", "-", pgm}, {pgm, "standard input"}, "in.pgm"},
        {"load IN -, standard output IN",
         nullptr,
         {"load", "--type", "pgm", eps, "-"},
         {"standard output", eps},
         nullptr,
         "in.eps"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EmptyFolder(dir);
        Make("in.eps", GrayEps(5, 3, 2));
        Make("in.pgm", GrayPicture(5, 3, 4));
        if (c.setUp) c.setUp();
        const auto before = Snapshot(dir);
        int in = c.stdinFile ? open(Path(c.stdinFile).c_str(), O_RDONLY | O_CLOEXEC) : -1;
        // Opened for writing without truncation: epsf is to find it is the input.
        int out = c.stdoutFile ? open(Path(c.stdoutFile).c_str(), O_WRONLY | O_CLOEXEC) : -1;
        Outcome o = EpsfWith(c.args, in, out);
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find("is the same file as the input"), std::string::npos) << o.err;
        for (const std::string &n : c.named) EXPECT_NE(o.err.find(n), std::string::npos) << n << " in " << o.err;
        EXPECT_EQ(Snapshot(dir), before);
    }
}

// A batch's usage error tells every problem at once: two inputs for one
// output, an output that is an input, "-", and nothing is converted.
TEST_F(SafetyTest, ABatchTellsEveryProblemAtOnce)
{
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("out").c_str(), 0700), 0);
    const std::string a = Make("a.eps", GrayEps(2, 2, 1)), subA = Make("sub/a.eps", GrayEps(2, 2, 2));
    const std::string b = Make("b.eps", GrayEps(2, 2, 3)), c = Make("c.eps", GrayEps(2, 2, 4));
    ASSERT_EQ(link(b.c_str(), Path("out/b.pgm").c_str()), 0);
    const auto before = Snapshot(dir);
    Outcome o = Epsf({"load", "-o", Path("out"), "--format", "pgm", a, subA, b, "-", c});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(a + " and " + subA + " would both be written to " + Path("out/a.pgm")), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("the output " + Path("out/b.pgm") + " is the same file as the input " + b), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("-o takes files, not - (standard input)"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("epsf load: 3 problems; nothing was converted"), std::string::npos) << o.err;
    EXPECT_EQ(Snapshot(dir), before);
}

// A symbolic link to another file stays a link, and the file it leads to
// is replaced through a temporary file beside it, keeping its permissions;
// a link to no file yet makes that file.
TEST_F(SafetyTest, AnOutputLinkedToAnotherFileReplacesThatFile)
{
    const std::string eps = Make("in.eps", GrayEps(2, 1, 0));
    ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0700), 0);
    const std::string target = Make("elsewhere/picture.pgm", "older");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink("elsewhere/picture.pgm", Path("link.pgm").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere/new.pgm", Path("dangling.pgm").c_str()), 0);
    const std::string expected = Pgm(2, 1, {0, 1});
    for (const char *out : {"link.pgm", "dangling.pgm"}) {
        SCOPED_TRACE(out);
        Outcome o = Epsf({"load", eps, Path(out)});
        ASSERT_EQ(o.status, 0) << o.err;
        struct stat st {};
        ASSERT_EQ(lstat(Path(out).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(ReadText(Path(out)), expected);
    }
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Listing(Path("elsewhere")), (std::vector<std::string>{"new.pgm", "picture.pgm"}));
}

// ---- "-" and pipes ------------------------------------------------------------

// Every command reads every kind of input through "-" from a pipe, from a
// file on standard input and from a FIFO, and writes every kind of output
// to "-", a pipe: the same bytes as from and to files.
TEST_F(SafetyTest, StandardInputAndOutputGiveTheBytesOfFiles)
{
    struct Input {
        std::string name, bytes;
    };
    std::vector<Input> epsInputs = {{"raster", ReadText(Example("ps-gray.eps"))},
                                    {"DOS EPS, TIFF", ReadText(SiblingData("preview-tiff4.eps"))},
                                    {"DOS EPS, WMF", ReadText(SiblingData("preview-wmf.eps"))}};
    std::vector<std::string> loadTypes = {"pgm", "pam"};
#if defined(EPSF_HAVE_PNG)
    loadTypes.push_back("png");
#endif
#if defined(EPSF_HAVE_TIFF)
    loadTypes.push_back("tif");
#endif
    std::vector<Input> imageInputs = {{"PGM", GrayPicture(37, 11, 3)},
                                      {"plain PPM", "P3\n2 1\n255\n255 0 0 0 0 255\n"},
                                      {"TIFF", ReadText(SiblingData("gray8.tif"))}};
#if defined(EPSF_HAVE_PNG)
    {
        Make("for-png.eps", GrayEps(9, 4, 5));
        ASSERT_EQ(Epsf({"load", Path("for-png.eps"), Path("made.png")}).status, 0);
        imageInputs.push_back({"PNG", ReadText(Path("made.png"))});
    }
#endif
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    // Runs `args` (with IN in them) each way the input can come: as a file,
    // as "-" from a pipe and from the file itself on standard input, and
    // through the FIFO, each time to OUT; and to "-" read from a pipe. Each
    // must give what the file to a file gives.
    auto eachWay = [&](const std::string &command, const std::vector<std::string> &options, const Input &input,
                       const std::string &extension) {
        SCOPED_TRACE(command + " " + input.name + " " + extension);
        const std::string file = Make("in.input", input.bytes), out = Path("out." + extension);
        std::vector<std::string> args = {command};
        args.insert(args.end(), options.begin(), options.end());
        auto with = [&](const std::string &in, const std::string &to) {
            std::vector<std::string> all = args;
            all.push_back(in);
            all.push_back(to);
            return all;
        };
        Outcome base = Epsf(with(file, out));
        ASSERT_EQ(base.status, 0) << base.err;
        const std::string expected = ReadText(out);
        ASSERT_FALSE(expected.empty());
        unlink(out.c_str());

        Outcome piped = Piped(with("-", out), &input.bytes);
        EXPECT_EQ(piped.status, 0) << "from a pipe: " << piped.err;
        EXPECT_EQ(ReadText(out), expected) << "from a pipe";
        unlink(out.c_str());

        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        Outcome redirected = EpsfWith(with("-", out), fd);
        close(fd);
        EXPECT_EQ(redirected.status, 0) << "from a file on standard input: " << redirected.err;
        EXPECT_EQ(ReadText(out), expected) << "from a file on standard input";
        unlink(out.c_str());

        std::thread writer([&] {
            int w = open(Path("fifo").c_str(), O_WRONLY | O_CLOEXEC);
            WriteAll(w, input.bytes);
            close(w);
        });
        Outcome fifo = Epsf(with(Path("fifo"), out));
        writer.join();
        EXPECT_EQ(fifo.status, 0) << "from a FIFO: " << fifo.err;
        EXPECT_EQ(ReadText(out), expected) << "from a FIFO";
        unlink(out.c_str());

        std::vector<std::string> toStdout = with(file, "-");
        if (command == "load") toStdout.insert(toStdout.begin() + 1, {"--type", extension});
        Outcome out1 = Piped(toStdout, nullptr, true);
        EXPECT_EQ(out1.status, 0) << "to a pipe: " << out1.err;
        EXPECT_TRUE(out1.out == expected) << "to a pipe";
        toStdout[toStdout.size() - 2] = "-";
        Outcome both = Piped(toStdout, &input.bytes, true);
        EXPECT_EQ(both.status, 0) << "pipe to pipe: " << both.err;
        EXPECT_TRUE(both.out == expected) << "pipe to pipe";
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    };
    for (const Input &input : epsInputs)
        for (const std::string &type : loadTypes) eachWay("load", {}, input, type);
    for (const Input &input : imageInputs) eachWay("save", {}, input, "eps");

    // info: the same description, of standard input.
    for (const Input &input : epsInputs) {
        SCOPED_TRACE("info " + input.name);
        const std::string file = Make("in.eps", input.bytes);
        Outcome named = Epsf({"info", file});
        ASSERT_EQ(named.status, 0) << named.err;
        Outcome piped = Piped({"info", "-"}, &input.bytes);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, "standard input" + named.out.substr(file.size()));
        Outcome json = Piped({"info", "--json", "-"}, &input.bytes);
        EXPECT_EQ(json.out.rfind("{\"file\": \"-\", \"result\": 1, ", 0), 0u) << json.out;
    }
    // A name that is "-" is a file when it is not "-" alone.
    const std::string dash = Make("-", GrayEps(2, 1, 0));
    Outcome dashFile = Epsf({"info", dash});
    EXPECT_EQ(dashFile.status, 0) << dashFile.err;
    EXPECT_EQ(dashFile.out.rfind(dash + ": EPS file", 0), 0u) << dashFile.out;
}

// What "-" and pipes refuse, and how: each with its words and status, and no
// output left.
TEST_F(SafetyTest, StandardStreamsRefuseWhatCannotWork)
{
    const std::string eps = Make("in.eps", GrayEps(40, 30, 1));
    Make("in.pgm", GrayPicture(4, 4, 0));
    const std::string bytes = ReadText(eps);
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *says;
        bool pipeIn = false;
        int in = -1, out = -1;
    };
    const std::string out = Path("out.pgm");
    const std::vector<Case> cases = {
        {"load to - without --type", {"load", eps, "-"}, 2, "needs --type EXT"},
        {"load to a terminal",
         {"load", "--type", "pgm", eps, "-"},
         2,
         "standard output is a terminal",
         false,
         -1,
         terminal},
        {"load from a terminal", {"load", "-", out}, 1, "standard input: it is a terminal", false, terminal},
        {"load from a closed standard input", {"load", "-", out}, 1, "standard input: it is closed", false, CLOSED},
        {"save to a closed standard output",
         {"save", Path("in.pgm"), "-"},
         1,
         "cannot write standard output: it is closed",
         false,
         -1,
         CLOSED},
        {"info of - twice", {"info", "-", "-"}, 2, "is read once", true},
        {"- in a batch", {"save", "-o", dir, "-"}, 2, "-o takes files, not -", true},
        {"a pipe beyond --spool-limit",
         {"load", "--spool-limit", "1K", "-", out},
         1,
         "standard input: more than 1024 bytes (1 KiB) came through the pipe",
         true},
        {"info of a pipe beyond --spool-limit=2000",
         {"info", "--spool-limit=2000", "-"},
         1,
         "standard input: file could not be opened for reading: more than 2000 bytes came through the pipe",
         true},
        {"a bad --spool-limit", {"info", "--spool-limit", "1T", eps}, 2, "--spool-limit takes a number of bytes"},
        {"--spool-limit without a value", {"save", eps, out, "--spool-limit"}, 2, "--spool-limit needs a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = c.pipeIn ? Piped(c.args, &bytes) : EpsfWith(c.args, c.in, c.out);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(Exists(out));
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    }
    close(terminal);
    close(master);
    // Within the limit, the same pipe goes through.
    Outcome within = Piped({"load", "--spool-limit", "1M", "-", out}, &bytes);
    EXPECT_EQ(within.status, 0) << within.err;
}

// ---- interrupts ---------------------------------------------------------------

// Each of SIGINT, SIGTERM, SIGHUP and SIGPIPE, sent while a load, a save and
// a batch have a temporary file open (each is reading the rest of its input
// from a pipe that the test holds open), ends epsf by that signal, and leaves
// no temporary file; an older file of the output's name, and the outputs a
// batch finished, stay whole; a batch says how far it got.
TEST_F(SafetyTest, EachSignalLeavesNoTemporaryFileAndEndsByThatSignal)
{
    // Large enough to be in the middle of it: 600 x 400 samples, ~480 kB.
    const std::string bigEps = GrayEps(600, 400, 3), bigPgm = GrayPicture(900, 700, 2);
    const std::string a = Make("a.eps", GrayEps(30, 20, 1)), b = Make("b.eps", GrayEps(20, 30, 2));
    const std::string c = Make("c.eps", GrayEps(10, 10, 3));
    ASSERT_EQ(mkdir(Path("one").c_str(), 0700), 0);
    ASSERT_EQ(Epsf({"load", a, Path("one/a.pgm")}).status, 0);
    ASSERT_EQ(Epsf({"load", b, Path("one/b.pgm")}).status, 0);
    ASSERT_EQ(mkfifo(Path("piped.eps").c_str(), 0600), 0);
    const struct {
        int number;
        const char *name;
    } signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}};
    for (const auto &sig : signals) {
        for (const std::string mode : {"load", "save", "batch"}) {
            SCOPED_TRACE(std::string(sig.name) + " during a " + mode);
            RemoveTree(Path("out"));
            ASSERT_EQ(mkdir(Path("out").c_str(), 0700), 0);
            // An older file of the output's name; in a batch, of the output
            // of the input that is cut short.
            const std::string older = Make(mode == "save"   ? "out/older.eps"
                                           : mode == "load" ? "out/older.pgm"
                                                            : "out/piped.pgm",
                                           "older");
            Pipe in;
            pid_t pid;
            int writeEnd;
            const std::string &input = mode == "save" ? bigPgm : bigEps;
            if (mode == "batch") {
                // One file at a time: a and b are done, the FIFO is being
                // read, c waits.
                pid = Start(EpsfProgram(),
                            {"load", "-j", "1", "-o", Path("out"), "--format", "pgm", a, b, Path("piped.eps"), c});
                writeEnd = open(Path("piped.eps").c_str(), O_WRONLY | O_CLOEXEC); // once epsf opens it
            } else {
                pid = Start(EpsfProgram(), {mode, "-", older}, in.read);
                in.CloseRead();
                writeEnd = in.write;
            }
            ASSERT_GT(pid, 0);
            ASSERT_GE(writeEnd, 0);
            ASSERT_TRUE(WriteAll(writeEnd, input.substr(0, input.size() / 2)));
            ASSERT_TRUE(AwaitTemporary(pid, Path("out")));
            ASSERT_EQ(kill(pid, sig.number), 0);
            // The signal is to end it with the pipe still open; should it
            // not within a minute, the pipe is closed so that the test ends.
            int ws = 0;
            bool ended = false;
            for (int i = 0; i < 60000 && !ended; ++i) {
                ended = waitpid(pid, &ws, WNOHANG) == pid;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(ended) << "epsf went on after " << sig.name;
            if (!ended) kill(pid, SIGKILL);
            Outcome o = Finish(ended ? -1 : pid);
            if (mode == "batch")
                close(writeEnd);
            else
                in.CloseWrite();
            EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == sig.number) << "status " << ws << ": " << o.err;
            EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
            EXPECT_EQ(ReadText(older), "older");
            if (mode == "batch") {
                EXPECT_EQ(Listing(Path("out")), (std::vector<std::string>{"a.pgm", "b.pgm", "piped.pgm"}));
                EXPECT_EQ(ReadText(Path("out/a.pgm")), ReadText(Path("one/a.pgm")));
                EXPECT_EQ(ReadText(Path("out/b.pgm")), ReadText(Path("one/b.pgm")));
                EXPECT_EQ(o.err,
                          "epsf load: " + std::string(sig.name) +
                              ": 2 of 4 files done, 0 failed; 1 stopped unfinished and removed, 1 not started\n");
            } else {
                EXPECT_EQ(Listing(Path("out")), std::vector<std::string>{older.substr(older.rfind('/') + 1)});
                EXPECT_EQ(o.err, "");
            }
        }
    }
}

// Standard output closed by its reader, as by head: epsf ends by SIGPIPE,
// as other programs in a pipeline do, and says nothing.
TEST_F(SafetyTest, AClosedPipeOnStandardOutputEndsBySigpipe)
{
    const std::string eps = Make("big.eps", GrayEps(600, 400, 1));
    for (const char *type : {"pgm", "tif"}) {
        SCOPED_TRACE(type);
        Pipe out;
        out.CloseRead();
        int ws = 0;
        Outcome o = Finish(Start(EpsfProgram(), {"load", "--type", type, eps, "-"}, -1, out.write), &ws);
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGPIPE) << "status " << ws << ": " << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    }
}

// ---- info -----------------------------------------------------------------------

// The image size is the true one, from width, height and depth in 64 bits,
// with the record's 32-bit value beside it when that differs.
TEST_F(SafetyTest, InfoGivesTheTrueImageSizeBesideTheRecords)
{
    const std::string eps = Make("huge.eps", "%!PS\r\n2000000000 2000000000 8 [2000000000 0 0 -2000000000 0 "
                                             "2000000000] {currentfile s readhexstring pop} image\r\n");
    Outcome json = Epsf({"info", "--json", eps});
    ASSERT_EQ(json.status, 0) << json.err;
    const size_t at = json.out.find("\"imageSize\": ");
    ASSERT_NE(at, std::string::npos) << json.out;
    const std::string record = json.out.substr(at + 13, json.out.find(',', at) - at - 13);
    EXPECT_NE(record, "4000000000000000000");
    EXPECT_NE(json.out.find("\"trueImageSize\": 4000000000000000000,"), std::string::npos) << json.out;
    Outcome text = Epsf({"info", eps});
    EXPECT_NE(
        text.out.find("image size 4000000000000000000 bytes (the record's 32-bit image size is " + record + "), "),
        std::string::npos)
        << text.out;
}

} // namespace
