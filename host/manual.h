// The manual of epsf. One source text, host/manual.txt, compiled into the
// program, gives both `epsf --help` (plain text) and the man page epsf.1
// (roff, written at build time by tools/manpage.cpp).
//
// The source's markup, one kind of line each:
//   = HEADING        a section (NAME, SYNOPSIS, ...)
//   == epsf CMD ...  a command's part; `epsf CMD --help` prints it alone
//   - TERM           a term of a list (an option, a file type)
//     text           (two spaces) the term's description
//   > text           a line shown as it stands (a command line)
//   @results         the result words of vxresult.h, as a list
//   @formats         the format words of vxresult.h, as a list
//   text             running text; an empty line ends a paragraph
#ifndef EPSF_HOST_MANUAL_H
#define EPSF_HOST_MANUAL_H

#include <string>

// The whole manual as plain text: what `epsf help all` prints.
std::string ManualText();

// The part of one command ("info", "load", "save") as plain text, headed
// "usage: epsf CMD ...": what `epsf CMD --help` prints. Empty for a name that
// has no part.
std::string CommandHelp(const std::string &command);

// The synopsis lines, headed "usage:", for a usage error.
std::string UsageText();

// What `epsf --help` prints: the NAME line, the synopsis, and where the
// rest is (COMMAND --help, the man page, help all).
std::string SummaryText();

// The whole manual as a man page in roff, for epsf.1.
std::string ManualRoff(const std::string &version);

#endif
