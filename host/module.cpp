// Finding and loading the filter modules: where the executable is, and
// loading a library with its entries. Windows takes LoadLibraryExA with
// LOAD_WITH_ALTERED_SEARCH_PATH, so that the module's own imports (the kernel)
// are found in the module's folder.
#include "module.h"

#include "identify.h"
#include "words.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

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
bool FileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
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

const char *ModuleFile(ModuleId id) { return id == ModuleId::Eps ? "VFEPS11N.DLL" : "VFPSR11N.DLL"; }

const char *ModuleName(ModuleId id) { return id == ModuleId::Eps ? "eps" : "psraster"; }

const char *ModuleWords(ModuleId id) { return id == ModuleId::Eps ? "the EPS filter" : "the PostScript raster filter"; }

FilterModule FilterModule::Load(const char *argv0, ModuleId id)
{
    const char *file = ModuleFile(id);
    // Next to the program (the build tree), else the installed module folder.
    std::string folder = ExecutableFolder(argv0);
    std::vector<std::string> folders{folder};
    std::string installed = folder.empty() ? std::string() : InstalledModuleFolder(folder);
    if (!installed.empty() && installed != folder) folders.push_back(installed);
    FilterModule module;
    std::string why;
    size_t tried = 0;
    for (const std::string &candidate : folders) {
        ++tried;
        std::string path = candidate + file;
        std::string failure;
        module.handle_ = OpenLibrary(path, failure);
        if (module.handle_) {
            module.folder_ = candidate;
            break;
        }
        // A module that is there but does not load (its kernel missing, say)
        // is the one to report; otherwise the first folder's reason.
        bool there = FileExists(path);
        if (why.empty() || there) why = failure;
        if (there) break;
    }
    if (!module.handle_) {
        std::string where = folder.empty() ? std::string("the program's folder") : folder;
        if (tried > 1) where += " or " + folders[1];
        throw HostError(std::string("cannot load ") + ModuleWords(id) + " module " + file + " from " + where + ": " +
                        why);
    }
    module.id_ = id;
    module.info_ = reinterpret_cast<FilterInfoFn>(LookUp(module.handle_, "fltInfo"));
    module.load_ = reinterpret_cast<FilterLoadFn>(LookUp(module.handle_, "fltLoad"));
    module.save_ = reinterpret_cast<FilterSaveFn>(LookUp(module.handle_, "fltSave"));
    if (id == ModuleId::Eps) {
        if (!module.info_ || !module.load_ || !module.save_)
            throw HostError(std::string(ModuleWords(id)) + " module " + file +
                            " lacks one of its entries fltInfo, fltLoad, fltSave");
    } else {
        // The raster filter's own entries: psrInfo, and its writer with
        // options.
        module.describe_ = reinterpret_cast<PsrInfoFn>(LookUp(module.handle_, "psrInfo"));
        module.list_ = reinterpret_cast<PsrListFn>(LookUp(module.handle_, "psrList"));
        module.pick_ = reinterpret_cast<PsrLoadFn>(LookUp(module.handle_, "psrLoad"));
        module.saveWith_ = reinterpret_cast<PsrSaveFn>(LookUp(module.handle_, "psrSave"));
        if (!module.info_ || !module.load_ || !module.save_ || !module.describe_ || !module.list_ || !module.pick_ ||
            !module.saveWith_)
            throw HostError(std::string(ModuleWords(id)) + " module " + file +
                            " lacks one of its entries fltInfo, fltLoad, fltSave, psrInfo, psrList, psrLoad, psrSave");
    }
    return module;
}

FilterModule::FilterModule(FilterModule &&other) noexcept
    : handle_(other.handle_), info_(other.info_), load_(other.load_), save_(other.save_), describe_(other.describe_),
      list_(other.list_), pick_(other.pick_), saveWith_(other.saveWith_), id_(other.id_),
      folder_(std::move(other.folder_))
{
    other.handle_ = nullptr;
}

FilterModule::~FilterModule()
{
    if (handle_) CloseLibrary(handle_);
}

namespace {

thread_local const FilterModule *g_identifying = nullptr;
thread_local const char *g_knownPath = nullptr;
thread_local const ImageInfo *g_known = nullptr;

int32_t VX_CALL IdentifyingInfo(InfoRequest *request) { return g_identifying->Info(request); }

} // namespace

IdentifyThrough::IdentifyThrough(const FilterModule &module, const char *path, const ImageInfo *known)
    : previous_(g_identifying), previousPath_(g_knownPath), previousKnown_(g_known)
{
    g_identifying = &module;
    g_knownPath = path && known ? path : nullptr;
    g_known = path && known ? known : nullptr;
}

IdentifyThrough::~IdentifyThrough()
{
    g_identifying = previous_;
    g_knownPath = previousPath_;
    g_known = previousKnown_;
}

int32_t VX_CALL HostIdentify(const char *fileName, ImageInfo *info, int32_t, int32_t)
{
    if (!g_identifying) return RESULT_OPEN_FAILED;
    if (g_known && fileName && info && std::strcmp(fileName, g_knownPath) == 0) {
        *info = *g_known;
        return RESULT_OK;
    }
    return IdentifyByName(IdentifyingInfo, fileName, info);
}
