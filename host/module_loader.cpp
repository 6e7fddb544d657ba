// The only platform-specific part of the host: where the executable is, and
// loading a module with its entries. Windows takes LoadLibraryExA with
// LOAD_WITH_ALTERED_SEARCH_PATH, so that the module's own imports (the kernel)
// are found in the module's folder.
#include "module_loader.h"

#include <climits>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

const char MODULE_FILE[] = "VFEPS11N.DLL";

// The installed module folder relative to the installed program's folder;
// the build sets it from the install layout.
#ifndef EPSF_MODULEDIR_FROM_BINDIR
#define EPSF_MODULEDIR_FROM_BINDIR "../lib/vxfilter"
#endif

#if defined(_WIN32)
const char SEPARATORS[] = "\\/";

void *OpenLibrary(const std::string &path, std::string &error)
{
    HMODULE h = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h) error = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(h);
}
void *LookUp(void *lib, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void CloseLibrary(void *lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
bool FileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
#else
const char SEPARATORS[] = "/";

void *OpenLibrary(const std::string &path, std::string &error)
{
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        error = why ? why : "unknown error";
    }
    return h;
}
void *LookUp(void *lib, const char *name) { return dlsym(lib, name); }
void CloseLibrary(void *lib) { dlclose(lib); }
bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
#endif

std::string FolderOf(const std::string &path)
{
    size_t cut = path.find_last_of(SEPARATORS);
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

} // namespace

std::string ExecutableFolder(const char *argv0)
{
#if defined(_WIN32)
    std::vector<char> name(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, name.data(), DWORD(name.size()));
        if (n == 0) break;
        if (n < name.size()) return FolderOf(std::string(name.data(), n));
        name.resize(name.size() * 2);
    }
#else
    std::vector<char> name(PATH_MAX);
    ssize_t n = readlink("/proc/self/exe", name.data(), name.size() - 1);
    if (n > 0) return FolderOf(std::string(name.data(), size_t(n)));
    if (argv0) {
        if (char *real = realpath(argv0, nullptr)) {
            std::string folder = FolderOf(real);
            std::free(real);
            return folder;
        }
    }
#endif
    return argv0 ? FolderOf(argv0) : std::string();
}

namespace {

// The installed module folder, given the program's folder: the path relative
// to the program's folder that the build computed from the install layout,
// with each leading "../" taking off one folder of the program's path (which
// the platform gives without links, so the cut is exact). Empty where the
// module is installed next to the program.
std::string InstalledModuleFolder(const std::string &programFolder)
{
    std::string relative = EPSF_MODULEDIR_FROM_BINDIR;
    if (relative.empty() || relative == ".") return std::string();
    if (relative.find_last_of(SEPARATORS) != relative.size() - 1) relative += '/';
    std::string folder = programFolder;
    while (relative.compare(0, 3, "../") == 0 && folder.size() > 1) {
        size_t cut = folder.find_last_of(SEPARATORS, folder.size() - 2);
        if (cut == std::string::npos) break;
        folder.erase(cut + 1);
        relative.erase(0, 3);
    }
    return folder + relative;
}

} // namespace

bool LoadFilterModule(const char *argv0, FilterModule &module, std::string &error)
{
    // Next to the program (the build tree), else the installed module folder.
    std::string folder = ExecutableFolder(argv0);
    std::vector<std::string> folders{folder};
    std::string installed = folder.empty() ? std::string() : InstalledModuleFolder(folder);
    if (!installed.empty() && installed != folder) folders.push_back(installed);
    void *lib = nullptr;
    std::string why;
    size_t tried = 0;
    for (const std::string &candidate : folders) {
        ++tried;
        std::string path = candidate + MODULE_FILE;
        std::string failure;
        lib = OpenLibrary(path, failure);
        if (lib) {
            module.folder = candidate;
            break;
        }
        // A module that is there but does not load (its kernel missing, say)
        // is the one to report; otherwise the first folder's reason.
        bool there = FileExists(path);
        if (why.empty() || there) why = failure;
        if (there) break;
    }
    if (!lib) {
        std::string where = folder.empty() ? std::string("the program's folder") : folder;
        if (tried > 1) where += " or " + folders[1];
        error = std::string("cannot load the EPS filter module ") + MODULE_FILE + " from " + where +
                ": " + why;
        return false;
    }
    module.handle = lib;
    module.info = reinterpret_cast<FilterInfoFn>(LookUp(lib, "fltInfo"));
    module.load = reinterpret_cast<FilterLoadFn>(LookUp(lib, "fltLoad"));
    module.save = reinterpret_cast<FilterSaveFn>(LookUp(lib, "fltSave"));
    if (!module.info || !module.load || !module.save) {
        error = std::string("the EPS filter module ") + MODULE_FILE +
                " lacks one of its entries fltInfo, fltLoad, fltSave";
        UnloadFilterModule(module);
        return false;
    }
    return true;
}

void UnloadFilterModule(FilterModule &module)
{
    if (module.handle) CloseLibrary(module.handle);
    module = FilterModule{};
}

bool LoadSiblingFilter(const FilterModule &module, const char *file, SiblingFilter &sibling,
                       std::string &error)
{
    std::string why;
    void *lib = OpenLibrary(module.folder + file, why);
    if (!lib) {
        error = std::string("cannot load the filter ") + file + " from " +
                (module.folder.empty() ? std::string("the module's folder") : module.folder) + ": " + why;
        return false;
    }
    sibling.handle = lib;
    sibling.info = reinterpret_cast<FilterInfoFn>(LookUp(lib, "fltInfo"));
    sibling.load = reinterpret_cast<FilterLoadFn>(LookUp(lib, "fltLoad"));
    if (!sibling.info || !sibling.load) {
        error = std::string("the filter ") + file + " lacks one of its entries fltInfo, fltLoad";
        UnloadSiblingFilter(sibling);
        return false;
    }
    return true;
}

void UnloadSiblingFilter(SiblingFilter &sibling)
{
    if (sibling.handle) CloseLibrary(sibling.handle);
    sibling = SiblingFilter{};
}
