// The commands of epsf. Each takes the loaded modules (through a function that
// gives one, loading it if it is not yet, once the arguments are parsed; on
// the main thread only, before any conversion starts: the first call begins
// the command's work) and its arguments after the command's name, parsed
// with Arguments (which answers --help), and returns the exit status; a
// usage error is
// thrown as UsageError, any other failure that ends the command as
// HostError. A module that cannot be loaded is thrown as an exception that
// ends the command with the reason, unless the command catches it (as
// info and load do for the PostScript raster filter, which they can do
// without until a file needs it).
#ifndef EPSF_HOST_HOST_H
#define EPSF_HOST_HOST_H

#include <functional>
#include <string>

#include "module.h"

using ModuleFn = std::function<const FilterModule &(ModuleId)>;

int SaveCommand(const ModuleFn &module, int argc, char **argv);
int InfoCommand(const ModuleFn &module, int argc, char **argv);
int LoadCommand(const ModuleFn &module, int argc, char **argv);
int ListCommand(const ModuleFn &module, int argc, char **argv);

// A JSON string of s: valid UTF-8 as it stands, any other byte as Latin-1.
std::string JsonString(const std::string &s);

#endif
