// Finding and loading the EPS filter module at run time.
#ifndef EPSF_HOST_MODULE_LOADER_H
#define EPSF_HOST_MODULE_LOADER_H

#include <string>

#include "vxfilter.h"

struct FilterModule {
    void *handle = nullptr;
    FilterInfoFn info = nullptr;
    FilterLoadFn load = nullptr;
    FilterSaveFn save = nullptr;
    std::string folder; // where the module was found, with a trailing separator
};

// A sibling filter module (VFTIF11N.DLL, VFWMF11N.DLL) in the folder of the
// EPS filter module, with its two entries.
struct SiblingFilter {
    void *handle = nullptr;
    FilterInfoFn info = nullptr;
    FilterLoadFn load = nullptr;
};
bool LoadSiblingFilter(const FilterModule &module, const char *file, SiblingFilter &sibling,
                       std::string &error);
void UnloadSiblingFilter(SiblingFilter &sibling);

// The folder of the running executable, with a trailing separator; empty when
// it cannot be found. argv0 is the fallback where the platform cannot say.
std::string ExecutableFolder(const char *argv0);

// Loads VFEPS11N.DLL from the executable's folder (the build tree), or from
// the installed module folder found relative to it (../lib/vxfilter/ in the
// usual layout), and looks up its three entries.
// On failure returns false with a message in error.
bool LoadFilterModule(const char *argv0, FilterModule &module, std::string &error);
void UnloadFilterModule(FilterModule &module);

#endif
