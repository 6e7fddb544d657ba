// How the player process vxwmfplay limits itself before it reads a
// metafile: whatever libwmf then does with the file, the process can use
// no more than its bounds of CPU time and memory, open no file for writing,
// create no socket and no process, and write to its standard output only.
#ifndef SIBLINGS_WMF_WMF_SANDBOX_H
#define SIBLINGS_WMF_WMF_SANDBOX_H

#include <string>

namespace wmf {

// Closes every descriptor above standard error (a host may leave some open
// without close-on-exec), then sets the limits:
//  - resource limits: CPU time (cpuSeconds, after which the kernel ends the
//    process), address space (kPlayerMemoryBytes; not in the sanitizer
//    builds, whose runtimes reserve terabytes of address space: there the
//    runtime's own hard_rss_limit_mb bounds the resident memory, set in
//    wmf_player.cpp), no file may grow (RLIMIT_FSIZE 0), no core file, no
//    new process, a few descriptors;
//  - on Linux, a seccomp filter (libseccomp) on every thread: what playback
//    needs of the kernel and nothing more. Files open for reading only (the
//    font files libwmf opens as it draws text), writes go to descriptor 1
//    only (and 2 in the sanitizer builds, for their reports), memory is
//    never made executable, and signals go to the process itself. Every
//    other call (socket, connect, clone, execve, ioctl, ...) fails with
//    EPERM.
// False, with the reason in `why`, when a limit could not be set: the
// caller then plays nothing.
bool LimitSelf(int cpuSeconds, std::string &why);

// Tries what the limits forbid and writes one line to descriptor 1 naming
// each attempt and whether it was refused ("socket=refused open-write=...").
// For the tests of the limits.
void ProbeLimits();

} // namespace wmf

#endif
