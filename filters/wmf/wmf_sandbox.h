// How the player process vxwmfplay limits itself before it reads a
// metafile: whatever libwmf then does with the file, the process can use
// no more than its bounds of CPU time and memory, open no file for writing,
// read no file but its fonts, create no socket and no process, and write to
// its standard output only.
#ifndef SIBLINGS_WMF_WMF_SANDBOX_H
#define SIBLINGS_WMF_WMF_SANDBOX_H

#include <string>
#include <vector>

namespace wmf {

// Closes every descriptor above standard error (a host may leave some open
// without close-on-exec), then sets the limits:
//  - resource limits: CPU time (cpuSeconds, after which the kernel ends the
//    process), address space (kPlayerMemoryBytes; not in the sanitizer
//    builds, whose runtimes reserve terabytes of address space: there the
//    runtime's own hard_rss_limit_mb bounds the resident memory, set in
//    wmf_player.cpp), no file may grow (RLIMIT_FSIZE 0), no core file, no
//    new process, a few descriptors;
//  - on Linux with Landlock (its ABI probed, 1 and up), a ruleset that
//    handles every file system right the ABI knows, TCP (ABI 4) and the
//    scopes of abstract sockets and signals (ABI 6), and allows nothing but
//    reading beneath the paths `readable` names (wmf_play.h's FindFonts: the
//    font folders and the font map). A kernel without Landlock (ENOSYS, or
//    EOPNOTSUPP where it is built in and switched off) keeps the seccomp
//    filter alone, which opens any file for reading, and LimitsInForce says
//    so;
//  - on Linux, a seccomp filter (libseccomp) on every thread: what playback
//    needs of the kernel and nothing more. Files open for reading only (the
//    font files libwmf opens as it draws text), writes go to descriptor 1
//    only (and 2 in the sanitizer builds, for their reports), memory is
//    never made executable, and signals go to the process itself. Every
//    other call (socket, connect, clone, execve, ioctl, ...) fails with
//    EPERM.
// False, with the reason in `why`, when a limit could not be set: the
// caller then plays nothing.
bool LimitSelf(int cpuSeconds, const std::vector<std::string> &readable, std::string &why);

// What the last LimitSelf put in force, in one line: "landlock=abi6
// seccomp=on" where Landlock holds, "landlock=none (REASON) seccomp=on"
// where the kernel lacks it. For `vxwmfplay sandbox`, epsf --version and
// the tests.
const std::string &LimitsInForce();

// Tries what the limits forbid and writes one line to descriptor 1 naming
// each attempt and whether it was refused ("socket=refused open-write=...").
// "open-read" is the opening of every path of `inside` (what LimitSelf made
// readable), "open:PATH" that of each path of `outside`. For the tests of
// the limits.
void ProbeLimits(const std::vector<std::string> &inside, const std::vector<std::string> &outside);

} // namespace wmf

#endif
