// The commands of epsf. Each takes the loaded module (through a function that
// gives it, loading it if it is not yet, once the arguments are parsed) and
// its arguments after the command's name, and returns the exit status; a
// usage error is thrown as UsageError, any other failure that ends the
// command as HostError.
#ifndef EPSF_HOST_HOST_H
#define EPSF_HOST_HOST_H

#include <cstdio>
#include <functional>

#include "module.h"

using ModuleFn = std::function<const FilterModule &()>;

int SaveCommand(const ModuleFn &module, int argc, char **argv);
int InfoCommand(const ModuleFn &module, int argc, char **argv);
int LoadCommand(const ModuleFn &module, int argc, char **argv);
void SaveHelp(FILE *out);
void InfoHelp(FILE *out);
void LoadHelp(FILE *out);

#endif
