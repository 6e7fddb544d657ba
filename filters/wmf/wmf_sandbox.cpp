// The player's limits (wmf_sandbox.h).
#include "filters/wmf/wmf_sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filters/wmf/wmf_protocol.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WMF_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define WMF_SANITIZED 1
#endif
#endif

namespace wmf {

namespace {

std::string inForce = "none";

void CloseInherited()
{
#if defined(__linux__) && defined(SYS_close_range)
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
    long top = sysconf(_SC_OPEN_MAX);
    if (top < 0 || top > 65536) top = 65536;
    for (long fd = 3; fd < top; ++fd) close(int(fd));
}

// Lowers a resource limit to `soft` and `hard` (never raises it).
bool Lower(int resource, rlim_t soft, rlim_t hard)
{
    struct rlimit now;
    if (getrlimit(resource, &now) != 0) return false;
    struct rlimit want;
    want.rlim_max = now.rlim_max == RLIM_INFINITY ? hard : std::min(hard, now.rlim_max);
    want.rlim_cur = std::min(soft, want.rlim_max);
    return setrlimit(resource, &want) == 0;
}

#if defined(__linux__)
// Landlock's interface as the kernel has it, whatever the headers this is
// built with know: the rights and scopes of the later ABIs are numbered
// here, and the ruleset's attributes are the ABI 6 form (a kernel of an
// older ABI takes the longer form while its added fields are zero).
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif
constexpr uint64_t kFsAbi1 = (uint64_t(1) << 13) - 1; // EXECUTE .. MAKE_SYM
constexpr uint64_t kFsRefer = uint64_t(1) << 13;      // ABI 2
constexpr uint64_t kFsTruncate = uint64_t(1) << 14;   // ABI 3
constexpr uint64_t kFsIoctlDev = uint64_t(1) << 15;   // ABI 5
constexpr uint64_t kNetBindConnectTcp = 3;            // ABI 4
constexpr uint64_t kScopeSocketAndSignal = 3;         // ABI 6
constexpr uint64_t kReadFile = uint64_t(1) << 2, kReadDir = uint64_t(1) << 3;

struct RulesetAttr {
    uint64_t handledFs, handledNet, scoped;
};
struct PathBeneath {
    uint64_t allowed;
    int32_t parentFd;
} __attribute__((packed));

// The Landlock ABI of this kernel, or 0 with the reason in `why`.
int LandlockAbi(std::string &why)
{
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u /* LANDLOCK_CREATE_RULESET_VERSION */);
    if (abi > 0) return int(abi);
    why = errno == ENOSYS       ? "ENOSYS: this kernel has no Landlock"
          : errno == EOPNOTSUPP ? "EOPNOTSUPP: Landlock is switched off in this kernel"
                                : std::string("landlock_create_ruleset: ") + std::strerror(errno);
    return 0;
}

// Allows reading beneath each of `readable` (a folder: its files and
// folders; a file: itself) and nothing else of the file system. A path that
// cannot be opened now (gone since FindFonts) is left out: it stays
// unreadable.
bool Landlock(int abi, const std::vector<std::string> &readable, std::string &why)
{
    RulesetAttr attr{};
    attr.handledFs = kFsAbi1 | (abi >= 2 ? kFsRefer : 0) | (abi >= 3 ? kFsTruncate : 0) | (abi >= 5 ? kFsIoctlDev : 0);
    attr.handledNet = abi >= 4 ? kNetBindConnectTcp : 0;
    attr.scoped = abi >= 6 ? kScopeSocketAndSignal : 0;
    int ruleset = int(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0u));
    if (ruleset < 0) {
        why = std::string("landlock_create_ruleset: ") + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (const std::string &path : readable) {
        int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        PathBeneath rule{};
        rule.parentFd = fd;
        rule.allowed = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? kReadFile | kReadDir : kReadFile;
        if (syscall(SYS_landlock_add_rule, ruleset, 1 /* LANDLOCK_RULE_PATH_BENEATH */, &rule, 0u) != 0) {
            why = "landlock_add_rule " + path + ": " + std::strerror(errno);
            ok = false;
        }
        close(fd);
        if (!ok) break;
    }
    if (ok && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        why = std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno);
        ok = false;
    }
    if (ok && syscall(SYS_landlock_restrict_self, ruleset, 0u) != 0) {
        why = std::string("landlock_restrict_self: ") + std::strerror(errno);
        ok = false;
    }
    close(ruleset);
    return ok;
}
#endif

#if defined(__linux__)
bool Filter(std::string &why)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!ctx) {
        why = "seccomp_init failed";
        return false;
    }
    bool ok = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    auto add = [&](const char *name, unsigned count = 0, scmp_arg_cmp a = {}, scmp_arg_cmp b = {}) {
        int nr = seccomp_syscall_resolve_name(name);
        if (nr == __NR_SCMP_ERROR) return; // not a call of this architecture
        int r = count == 0   ? seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0)
                : count == 1 ? seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 1, a)
                             : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 2, a, b);
        if (r != 0) {
            ok = false;
            why = std::string("no seccomp rule for ") + name;
        }
    };
    // Reading, memory, time, the process's own signals and its end.
    for (const char *name :
         {"read", "readv", "pread64", "lseek", "close", "fstat", "newfstatat", "stat", "lstat", "statx", "fstatfs",
          "getdents64", "access", "faccessat", "faccessat2", "readlink", "readlinkat", "fcntl", "brk", "munmap",
          "mremap", "madvise", "futex", "exit", "exit_group", "rt_sigreturn", "rt_sigprocmask", "rt_sigaction",
          "sigaltstack", "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "clock_gettime",
          "clock_getres", "gettimeofday", "time", "getrusage", "nanosleep", "clock_nanosleep", "sched_yield",
          "sched_getaffinity", "getrandom", "sysinfo", "uname",
          // What a thread does as it starts: the sanitizer runtime's own
          // thread, made before the filter, may start after it.
          "rseq", "set_robust_list"})
        add(name);
    // Opens for reading only: no writing, creating, truncating or appending.
    const scmp_datum_t notReadOnly = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
    add("openat", 1, SCMP_A2(SCMP_CMP_MASKED_EQ, notReadOnly, 0));
    add("open", 1, SCMP_A1(SCMP_CMP_MASKED_EQ, notReadOnly, 0));
    // Memory that is never executable.
    add("mmap", 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    add("mprotect", 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    // Limits read, never set; signals (abort's) to this process only.
    add("prlimit64", 2, SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0));
    const scmp_datum_t self = scmp_datum_t(getpid());
    add("tgkill", 1, SCMP_A0(SCMP_CMP_EQ, self));
    add("kill", 1, SCMP_A0(SCMP_CMP_EQ, self));
    // The answer, to standard output alone.
    add("write", 1, SCMP_A0(SCMP_CMP_EQ, 1));
#if defined(WMF_SANITIZED)
    add("write", 1, SCMP_A0(SCMP_CMP_EQ, 2));
    add("writev", 1, SCMP_A0(SCMP_CMP_EQ, 2));
#endif
    if (ok && seccomp_load(ctx) != 0) {
        ok = false;
        why = "seccomp_load failed";
    }
    seccomp_release(ctx);
    return ok;
}
#endif

} // namespace

bool LimitSelf(int cpuSeconds, const std::vector<std::string> &readable, std::string &why)
{
    CloseInherited();
#if defined(__linux__)
    // Ended with the thread that started it, should that die first.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    const rlim_t cpu = rlim_t(cpuSeconds > 0 ? cpuSeconds : 1);
    struct {
        int resource;
        rlim_t soft, hard;
        const char *name;
    } limits[] = {
        {RLIMIT_CPU, cpu, cpu + 1, "RLIMIT_CPU"},
#if !defined(WMF_SANITIZED)
        {RLIMIT_AS, rlim_t(kPlayerMemoryBytes), rlim_t(kPlayerMemoryBytes), "RLIMIT_AS"},
#endif
        {RLIMIT_FSIZE, 0, 0, "RLIMIT_FSIZE"},
        {RLIMIT_CORE, 0, 0, "RLIMIT_CORE"},
        {RLIMIT_NPROC, 0, 0, "RLIMIT_NPROC"},
        {RLIMIT_NOFILE, 64, 64, "RLIMIT_NOFILE"},
#if defined(RLIMIT_MEMLOCK)
        {RLIMIT_MEMLOCK, 0, 0, "RLIMIT_MEMLOCK"},
#endif
    };
    for (const auto &l : limits) {
        if (!Lower(l.resource, l.soft, l.hard)) {
            why = std::string("setrlimit ") + l.name + ": " + std::strerror(errno);
            return false;
        }
    }
#if defined(__linux__)
    // Landlock first: the seccomp filter refuses its calls.
    std::string missing;
    const int abi = LandlockAbi(missing);
    if (abi > 0 && !Landlock(abi, readable, why)) return false;
    if (!Filter(why)) return false;
    inForce = (abi > 0 ? "landlock=abi" + std::to_string(abi) : "landlock=none (" + missing + ")") + " seccomp=on";
#else
    (void)readable;
    inForce = "resource limits only";
#endif
    return true;
}

const std::string &LimitsInForce() { return inForce; }

void ProbeLimits(const std::vector<std::string> &inside, const std::vector<std::string> &outside)
{
    std::string line;
    auto note = [&](const char *what, bool refused) {
        line += line.empty() ? "" : " ";
        line += what;
        line += refused ? "=refused" : "=allowed";
    };
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    note("socket", s < 0);
    if (s >= 0) close(s);
    int f = open("/dev/null", O_WRONLY);
    note("open-write", f < 0);
    if (f >= 0) close(f);
    bool readRefused = inside.empty();
    for (const std::string &path : inside) {
        int r = open(path.c_str(), O_RDONLY);
        readRefused = readRefused || r < 0;
        if (r >= 0) close(r);
    }
    note("open-read", readRefused);
    for (const std::string &path : outside) {
        int o = open(path.c_str(), O_RDONLY);
        note(("open:" + path).c_str(), o < 0);
        if (o >= 0) close(o);
    }
    pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, nullptr, 0);
    note("fork", child < 0);
    note("write-stderr", write(2, "", 0) < 0 && errno == EPERM);
    void *x = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    note("mmap-exec", x == MAP_FAILED);
    if (x != MAP_FAILED) munmap(x, 4096);
    line += " ";
    if (write(1, line.data(), line.size()) < 0) _exit(1);
    line.clear();
    // Memory beyond the bound, touched page by page: the allocation fails,
    // or the process is ended before it completes (and names nothing).
    size_t big = size_t(kPlayerMemoryBytes) * 2;
    auto *p = static_cast<volatile char *>(std::malloc(big));
    bool refused = p == nullptr;
    if (p) {
        for (size_t i = 0; i < big; i += 4096) p[i] = 1;
        std::free(const_cast<char *>(p));
    }
    note("memory", refused);
    line += "\n";
    if (write(1, line.data(), line.size()) < 0) _exit(1);
}

} // namespace wmf
