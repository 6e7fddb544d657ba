// The platform's file descriptors and processes, as the host's file code
// calls them: <io.h> and <windows.h> on Windows, <unistd.h> elsewhere, with
// <fcntl.h> and <sys/stat.h> on both, and O_BINARY, which is 0 where text
// and binary files are one.
#ifndef EPSF_HOST_PLATFORM_H
#define EPSF_HOST_PLATFORM_H

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

#endif
