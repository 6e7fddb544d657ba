// Interrupts: SIGINT, SIGTERM, SIGHUP and SIGPIPE (on Windows, Ctrl-C,
// Ctrl-Break and the closing of the console) remove every temporary file the
// host still has open, leave finished outputs whole and end the process the
// way the interrupt would have ended it without the host's handling.
//
// Every temporary file is created and listed, renamed into place and removed
// through the functions here, under one lock. On POSIX the signal handler
// itself only wakes a thread of this file's own, which takes the lock, closes
// the list (a later creation or rename fails), removes what it holds, says how
// far a batch got and raises the signal again with its default action. On
// Windows the console control handler runs on a thread of its own anyway: it
// closes the list and removes what it holds, at once where only the host's
// own handles (which share deletion) have a file open; a file that the
// kernel or a library has open too goes once the conversion holding it has
// noticed the interrupt and let go, which it does at its next row, or at
// once when it waits in a pipe, whose I/O the handler cancels. Then it says
// how far a batch got and ends the process with STATUS_CONTROL_C_EXIT, as
// the system's default handler does.
#ifndef EPSF_HOST_INTERRUPT_H
#define EPSF_HOST_INTERRUPT_H

#include <functional>
#include <string>

// Installs the handlers, once, before any command runs. A signal that the
// process was started with ignored stays ignored.
void InstallInterruptHandlers();

// Once the command is done (every file closed, committed or removed):
// gives the signals their default action back and ends the thread that
// handled them. Returns only if no interrupt came.
void EndInterruptHandling();

// Whether an interrupt has come. Long loops of the host check it and stop;
// a failure after it is not reported, since the process is ending.
bool Interrupted();

// Blocks the calling thread for good once Interrupted(): the interrupt's
// handling ends the process. Returns at once otherwise.
void AwaitInterruptEnd();

// Creates `path` new (O_CREAT | O_EXCL, plus `flags`) and lists it; the file
// descriptor, or -1 with errno (ECANCELED once interrupted). On Windows the
// file is opened sharing deletion, and its handle is not inherited.
int CreateListedFile(const std::string &path, int flags, int permission);

// Lists a file made by other means (the name is this process's own).
bool ListFile(const std::string &path);

// Runs `rename` (which moves the listed `path` to its final name) under the
// list's lock and, when it succeeds, takes `path` off the list. False without
// running it once interrupted.
bool RenameListedFile(const std::string &path, const std::function<bool()> &rename);

// Takes `path` off the list, first running `remove` under the lock (which
// may remove the file, or decide not to).
void UnlistFile(const std::string &path, const std::function<void()> &remove = nullptr);

// What a batch says when it is interrupted, asked for on the thread that
// handles the interrupt: a whole line. It must not wait for a lock that a
// thread writing to standard error could hold. Empty: nothing is said.
void SetInterruptReport(std::function<std::string(const char *interrupt)> report);

#endif
