// Many files at once. Each conversion runs whole on one worker thread: the
// module's entry, the host functions it calls back and the image file being
// read or written. The conversions share only the loaded module and this
// file's reporter, which serialises what goes to standard error.
// The module keeps its preview delegation per thread, and the kernel its
// I/O hooks, so a DOS EPS file read through a sibling filter on one thread
// does not redirect another thread's files.
#include "batch.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "files.h"
#include "words.h"
#include "interrupt.h"
#include "processors.h"

namespace {

// The output name of an input: its file name with the extension (from the
// last dot on, a leading dot not counted) replaced by `extension`.
std::string OutputName(const std::string &in, const std::string &extension)
{
    size_t cut = in.find_last_of(HOST_SEPARATORS);
    std::string name = cut == std::string::npos ? in : in.substr(cut + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name + "." + extension;
}

// The key two outputs clash on: the name, and on Windows, whose file names
// ignore case, the name in lower case.
std::string ClashKey(const std::string &name)
{
#if defined(_WIN32)
    std::string key;
    for (char c : name) key += char(std::tolower(static_cast<unsigned char>(c)));
    return key;
#else
    return name;
#endif
}

// DIR/NAME.EXT as the numbered outputs' names are told: DIR/NAME-N.EXT.
std::string NumberedPattern(const std::string &out)
{
    const std::string one = NumberedOutput(out, 0);
    const size_t at = one.rfind("-0");
    return one.substr(0, at) + "-N" + one.substr(at + 2);
}

using Clock = std::chrono::steady_clock;

// The rows of the conversion that runs on a thread, as its row callbacks
// report them (ProgressRows).
struct Flight {
    std::atomic<uint64_t> done{0}, total{0};
    std::atomic<bool> running{false};
    std::atomic<Clock::rep> start{0}; // Clock ticks; read by the thread that draws
};

class Reporter;
thread_local Flight *t_flight = nullptr;
thread_local Reporter *t_reporter = nullptr;

// How long a conversion runs before its rows are shown: about a second, so
// that a quick one draws nothing. EPSF_PROGRESS_DELAY (seconds) sets it.
Clock::duration ProgressDelay()
{
    const char *set = std::getenv("EPSF_PROGRESS_DELAY");
    double seconds = set && *set ? std::strtod(set, nullptr) : 1.0;
    if (!(seconds >= 0) || seconds > 3600) seconds = 1.0;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// What goes to standard error while conversions run: their messages, whole
// lines one at a time, and on a terminal (unless --quiet) a progress line
// kept below them, as pv and curl keep theirs. A batch's line counts the
// files, and the rows of those in flight once one has run a while; a single
// conversion's line counts its rows, shown once it has run a while.
class Reporter {
public:
    Reporter(const char *command, size_t total, bool batch, bool quiet, std::string name = {})
        : command_(command), name_(std::move(name)), total_(total), batch_(batch), terminal_(!quiet && IsTerminal(2)),
          delay_(ProgressDelay()), start_(Clock::now()), flights_(1)
    {}

    // Conversions run on `threads` threads (before any starts).
    void Threads(size_t threads) { flights_ = std::vector<Flight>(threads); }

    // The conversion on this thread (worker `k`) begins; its rows count.
    void Begin(size_t k)
    {
        Flight &f = flights_[k];
        f.done = 0;
        f.total = 0;
        f.start = Clock::now().time_since_epoch().count();
        f.running = true;
        t_flight = &f;
        t_reporter = this;
    }

    // It ended.
    void End()
    {
        if (t_flight) t_flight->running = false;
        t_flight = nullptr;
        t_reporter = nullptr;
    }

    // A row was reported: the line is redrawn when it is due, unless
    // another thread is drawing.
    void Tick()
    {
        if (!terminal_) return;
        const int64_t now = Clock::now().time_since_epoch().count();
        if (now - lastTick_.load(std::memory_order_relaxed) < kRedraw.count()) return;
        lastTick_.store(now, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (lock.owns_lock()) DrawLine(false);
    }

    // The line cleared, as a conversion's words are to follow it.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ClearLine();
    }

    void Message(const std::string &text)
    {
        // Failures that an interrupt caused are not news.
        if (Interrupted()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        ClearLine();
        std::fprintf(stderr, "%s\n", text.c_str());
        DrawLine(true);
    }

    void Finished(bool ok, uint64_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++(ok ? done_ : failed_);
        bytes_ += bytes;
        DrawLine(done_ + failed_ == total_);
    }

    // The summary, in place of the progress line.
    void Summary()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ClearLine();
        double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        std::fprintf(stderr, "epsf %s: %zu %s: %zu done, %zu failed; %llu bytes written in %.2f s\n", command_, total_,
                     total_ == 1 ? "file" : "files", done_.load(), failed_.load(),
                     static_cast<unsigned long long>(bytes_), seconds);
        std::fflush(stderr);
    }

    size_t Failed() const { return failed_; }

    // How far the conversions got when an interrupt came, `started` of them
    // begun: the progress line cleared, then one line. Reads counters only,
    // no lock (see SetInterruptReport).
    std::string HowFar(const char *interrupt, size_t started) const
    {
        if (!batch_) return HowFarAlone(interrupt);
        const size_t done = done_, failed = failed_;
        if (started > total_) started = total_;
        const size_t stopped = started > done + failed ? started - done - failed : 0;
        const int drawn = width_.load();
        std::string line;
        if (drawn > 0) line.append("\r").append(size_t(drawn), ' ').append("\r");
        line += "epsf " + std::string(command_) + ": " + interrupt + ": " + std::to_string(done) + " of " +
                std::to_string(total_) + (total_ == 1 ? " file" : " files") + " done, " + std::to_string(failed) +
                " failed; " + std::to_string(stopped) + " stopped unfinished and removed, " +
                std::to_string(total_ - started) + " not started";
        return line;
    }

private:
    static constexpr Clock::duration kRedraw = std::chrono::milliseconds(100);

    // A single conversion's interrupt: where its rows stood, if they were
    // shown; else nothing is said, as before.
    std::string HowFarAlone(const char *interrupt) const
    {
        const int drawn = width_.load();
        if (drawn == 0) return {};
        const Flight &f = flights_[0];
        return "\r" + std::string(size_t(drawn), ' ') + "\repsf " + command_ + ": " + name_ + ": " + interrupt +
               ": stopped at row " + std::to_string(f.done.load()) + " of " + std::to_string(f.total.load());
    }

    // "D of T rows, P%", of the flights that have run past the delay (all
    // of them, once one has), or empty.
    std::string Rows(Clock::time_point t) const
    {
        uint64_t done = 0, total = 0;
        size_t running = 0;
        bool due = false;
        for (const Flight &f : flights_) {
            if (!f.running) continue;
            ++running;
            due = due || t - Clock::time_point(Clock::duration(f.start.load())) >= delay_;
            done += f.done;
            total += f.total;
        }
        if (!due || total == 0) return {};
        if (done > total) done = total;
        char text[96];
        const unsigned percent = unsigned(done * 100 / total);
        if (batch_)
            std::snprintf(text, sizeof text, "; %zu in progress, %u%% of their rows", running, percent);
        else
            std::snprintf(text, sizeof text, ": %llu of %llu rows, %u%%", static_cast<unsigned long long>(done),
                          static_cast<unsigned long long>(total), percent);
        return text;
    }

    // The progress line, redrawn at most ten times a second unless `now`.
    // A single conversion draws only its rows, once they are due.
    void DrawLine(bool now)
    {
        if (!terminal_) return;
        Clock::time_point t = Clock::now();
        if (!now && drawn_ && t - lastDrawn_ < kRedraw) return;
        const std::string rows = Rows(t);
        std::string line;
        if (batch_) {
            char files[96];
            std::snprintf(files, sizeof files, "%zu of %zu files, %zu failed", done_ + failed_, total_, failed_.load());
            line = "epsf " + std::string(command_) + ": " + files + rows;
        } else if (!rows.empty()) {
            line = "epsf " + std::string(command_) + ": " + name_ + rows;
        } else {
            return;
        }
        // A shorter line than the last is padded over it. The width is set
        // first: an interrupt that comes as the line is drawn clears it.
        const int n = int(line.size()), before = width_.exchange(n > width_ ? n : width_.load());
        std::fprintf(stderr, "\r%s%*s", line.c_str(), before > n ? before - n : 0, "");
        if (before > n) std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
        width_ = n;
        drawn_ = true;
        lastDrawn_ = t;
    }

    void ClearLine()
    {
        if (!drawn_) return;
        std::fprintf(stderr, "\r%*s\r", width_.load(), "");
        drawn_ = false;
        width_ = 0;
    }

    std::mutex mutex_;
    const char *command_;
    const std::string name_; // a single conversion's input, as messages name it
    const size_t total_;
    std::atomic<size_t> done_{0}, failed_{0};
    uint64_t bytes_ = 0;
    const bool batch_, terminal_;
    bool drawn_ = false;
    std::atomic<int> width_{0}; // of the progress line drawn; 0: none drawn
    const Clock::duration delay_;
    Clock::time_point start_, lastDrawn_;
    std::atomic<int64_t> lastTick_{0};
    std::vector<Flight> flights_; // one for each thread
};

// Adds a problem for each output that is one of the inputs, or the same file
// as another output, whatever names and links lead to them.
void FindSameFiles(const std::vector<Conversion> &plan, std::vector<std::string> &problems)
{
    // By file number first, so that a batch of many files is not compared
    // pair by pair; FileIdentity's == then decides.
    using Key = std::pair<uint64_t, uint64_t>;
    std::multimap<Key, size_t> ins, outs;
    std::vector<FileIdentity> in(plan.size()), out(plan.size());
    for (size_t k = 0; k < plan.size(); ++k) {
        in[k] = IdentityOf(plan[k].in, false);
        out[k] = IdentityOf(plan[k].out, true);
        if (in[k].known) ins.emplace(Key(in[k].index, in[k].high), k);
    }
    for (size_t o = 0; o < plan.size(); ++o) {
        if (!out[o].known) continue;
        const Key key(out[o].index, out[o].high);
        for (auto [i, end] = ins.equal_range(key); i != end; ++i)
            if (out[o] == in[i->second])
                problems.push_back("the output " + ShownOutputName(plan[o].out) + " is the same file as the input " +
                                   ShownInputName(plan[i->second].in) + "; it is not written over");
        for (auto [p, end] = outs.equal_range(key); p != end; ++p)
            if (out[o] == out[p->second])
                problems.push_back("the outputs " + plan[p->second].out + " (of " + plan[p->second].in + ") and " +
                                   plan[o].out + " (of " + plan[o].in + ") are the same file");
        outs.emplace(key, o);
    }
}

// Adds a problem for each file in `folder` named as a numbered output of the
// plan may be (NAME-N.EXT, N any number) that is one of the inputs, or the
// same file as another such name. Which N an input will reach is known only
// once it is read, so every file that one could reach counts.
void FindNumberedClashes(const std::string &folder, const std::string &extension, const std::vector<Conversion> &plan,
                         std::vector<std::string> &problems)
{
    // The inputs by the NAME of their outputs (in the key two names clash on).
    std::map<std::string, size_t> byName;
    for (size_t k = 0; k < plan.size(); ++k) {
        const std::string &out = plan[k].out; // folder + NAME + "." + extension
        byName.emplace(ClashKey(out.substr(folder.size(), out.size() - folder.size() - extension.size() - 1)), k);
    }
    std::vector<FileIdentity> ins(plan.size());
    for (size_t k = 0; k < plan.size(); ++k) ins[k] = IdentityOf(plan[k].in, false);
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        problems.push_back("-o " + folder + ": cannot read the folder (" + std::strerror(errno) +
                           ") to check that no numbered output is an input");
        return;
    }
    const std::string suffix = ClashKey("." + extension);
    struct Found {
        std::string name;
        size_t of;
        FileIdentity id;
    };
    std::vector<Found> found;
    while (const dirent *e = readdir(dir)) {
        const std::string entry = e->d_name, key = ClashKey(entry);
        if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string stem = key.substr(0, key.size() - suffix.size());
        const size_t dash = stem.rfind('-');
        if (dash == std::string::npos || dash + 1 == stem.size() ||
            stem.find_first_not_of("0123456789", dash + 1) != std::string::npos)
            continue;
        const auto of = byName.find(stem.substr(0, dash));
        if (of == byName.end()) continue;
        const FileIdentity id = IdentityOf(folder + entry, true);
        if (id.known) found.push_back({folder + entry, of->second, id});
    }
    closedir(dir);
    for (size_t f = 0; f < found.size(); ++f) {
        for (size_t k = 0; k < plan.size(); ++k)
            if (found[f].id == ins[k])
                problems.push_back("the output " + ShownOutputName(found[f].name) + " that a raster of " +
                                   ShownInputName(plan[found[f].of].in) + " may be written to is the input " +
                                   ShownInputName(plan[k].in) + "; it is not written over");
        for (size_t g = 0; g < f; ++g)
            if (found[f].id == found[g].id)
                problems.push_back("the outputs " + ShownOutputName(found[g].name) + " and " +
                                   ShownOutputName(found[f].name) + " are the same file");
    }
}

// Throws the problems, each on a line, if there are any.
void ThrowProblems(std::vector<std::string> problems)
{
    if (problems.empty()) return;
    if (problems.size() > 1) problems.push_back(std::to_string(problems.size()) + " problems; nothing was converted");
    throw UsageError(std::move(problems), false);
}

} // namespace

void BatchOptions::Declare(Arguments &arguments)
{
    arguments.Value("-o", "-o needs the folder to write to", [this](const std::string &value) {
        if (value.empty()) throw UsageError("-o needs the folder to write to");
        folder = value;
    });
    const std::string type = std::string("--format needs a file type such as ") +
                             (std::strcmp(arguments.Command(), "save") == 0 ? "eps" : "png");
    arguments.Value("--format", type, [this, type](const std::string &value) {
        if (value.empty() || value.find_first_of(HOST_SEPARATORS) != std::string::npos) throw UsageError(type);
        format = value;
    });
    arguments.Flag("--quiet", quiet);
    arguments.Flag("-q", quiet);
    const std::string range = "-j takes a number of conversions at once from 0 (one per processor) to 1024";
    arguments.Value("-j", range, [this, range](const std::string &value) {
        uint64_t n = 0;
        if (!ParseNumber(value, 1024, false, n)) throw UsageError(range + ", not " + value);
        jobs = unsigned(n);
    });
}

std::vector<Conversion> PlanConversions(const BatchOptions &batch, const std::vector<std::string> &files,
                                        Outputs outputs)
{
    std::vector<Conversion> plan;
    std::vector<std::string> problems;
    if (batch.folder.empty()) {
        if (!batch.format.empty()) throw UsageError("--format names the outputs of -o DIR");
        if (files.size() != 2)
            throw UsageError("expected IN and OUT, got " + std::to_string(files.size()) +
                                 " file names (several inputs take -o DIR)",
                             true);
        plan = {{files[0], files[1]}};
        FindSameFiles(plan, problems);
        ThrowProblems(problems);
        return plan;
    }
    if (files.empty()) throw UsageError("-o " + batch.folder + ": no input given", true);
    if (batch.format.empty()) throw UsageError("-o needs --format to name the outputs' type");
    // The folder as stat() takes it on every platform: without a trailing
    // separator (but a root's own).
    std::string folder = batch.folder;
    while (folder.size() > 1 && std::strchr(HOST_SEPARATORS, folder.back()) &&
           !(folder.size() == 3 && folder[1] == ':'))
        folder.pop_back();
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw UsageError("-o " + batch.folder + ": " +
                         (stat(folder.c_str(), &st) != 0 ? "no such folder" : "not a folder"));
    if (!std::strchr(HOST_SEPARATORS, folder.back())) folder += '/';
    // Every problem is told, not only the first.
    std::map<std::string, size_t> taken;
    for (const std::string &in : files) {
        if (IsStandardStream(in)) {
            problems.push_back("-o takes files, not - (standard input): convert it alone, as IN OUT");
            continue;
        }
        std::string name = OutputName(in, batch.format);
        auto clash = taken.emplace(ClashKey(name), plan.size());
        if (!clash.second) {
            const std::string where = folder + name;
            problems.push_back(plan[clash.first->second].in + " and " + in + " would both be written to " +
                               (outputs == Outputs::Numbered ? NumberedPattern(where) : where));
            continue;
        }
        plan.push_back({in, folder + name});
    }
    if (outputs == Outputs::Numbered)
        FindNumberedClashes(folder, batch.format, plan, problems);
    else
        FindSameFiles(plan, problems);
    ThrowProblems(problems);
    return plan;
}

std::string NumberedOutput(const std::string &out, uint32_t n)
{
    const size_t slash = out.find_last_of(HOST_SEPARATORS);
    const size_t dot = out.rfind('.');
    const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? out.size() : dot;
    return out.substr(0, at) + "-" + std::to_string(n) + out.substr(at);
}

uint64_t WrittenBytes(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

void ProgressRows(uint64_t done, uint64_t total)
{
    Flight *f = t_flight;
    if (!f) return;
    f->done.store(done, std::memory_order_relaxed);
    f->total.store(total, std::memory_order_relaxed);
    t_reporter->Tick();
}

int RunConversions(const char *command, const BatchOptions &batch, const std::vector<Conversion> &plan,
                   const ConvertFn &convert)
{
    if (batch.folder.empty()) {
        Reporter reporter(command, 1, false, batch.quiet, ShownInputName(plan[0].in));
        SetInterruptReport([&](const char *interrupt) { return reporter.HowFar(interrupt, 1); });
        int status = EXIT_OK;
        reporter.Begin(0);
        uint64_t written = 0;
        try {
            convert(plan[0], written);
        } catch (const HostError &e) {
            // A failure that an interrupt caused is not news.
            if (!Interrupted()) {
                reporter.Clear();
                std::fprintf(stderr, "epsf %s: %s\n", command, e.what());
            }
            status = EXIT_FAILED;
        }
        reporter.End();
        // An interrupt's handling says where the rows stood, over the line
        // as it is, and ends the process.
        AwaitInterruptEnd();
        reporter.Clear();
        SetInterruptReport(nullptr);
        return status;
    }

    size_t jobs = batch.jobs ? batch.jobs : AvailableProcessors();
    if (jobs == 0) jobs = 1;
    if (jobs > plan.size()) jobs = plan.size();
    Reporter reporter(command, plan.size(), true, batch.quiet);
    reporter.Threads(jobs);
    std::atomic<size_t> next{0};
    SetInterruptReport([&](const char *interrupt) { return reporter.HowFar(interrupt, next.load()); });
    auto work = [&](size_t k) {
        // No file is started after an interrupt.
        for (size_t i; !Interrupted() && (i = next.fetch_add(1)) < plan.size();) {
            const Conversion &c = plan[i];
            std::string message;
            bool ok = false;
            uint64_t written = 0;
            reporter.Begin(k);
            try {
                convert(c, written);
                ok = true;
            } catch (const HostError &e) {
                message = std::string("epsf ") + command + ": " + e.what();
            } catch (const std::exception &e) {
                message = std::string("epsf ") + command + ": " + c.in + ": " + e.what();
            }
            reporter.End();
            // A conversion that an interrupt cut short counts as stopped,
            // not failed.
            if (!ok && Interrupted()) break;
            if (!message.empty()) reporter.Message(message);
            reporter.Finished(ok, written);
        }
    };
    std::vector<std::thread> workers;
    // This thread is one of the workers; a thread that cannot be started
    // leaves its share to the others.
    for (size_t k = 1; k < jobs; ++k) {
        try {
            workers.emplace_back(work, k);
        } catch (const std::system_error &) {
            break;
        }
    }
    work(0);
    for (std::thread &t : workers) t.join();
    AwaitInterruptEnd();
    SetInterruptReport(nullptr);
    reporter.Summary();
    return reporter.Failed() ? EXIT_FAILED : EXIT_OK;
}
