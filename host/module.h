// The loaded modules: the EPS filter module that every command drives and the
// PostScript raster filter module that reads what the EPS filter does not,
// each found and loaded at run time, and what the host hands a module with
// each call.
#ifndef EPSF_HOST_MODULE_H
#define EPSF_HOST_MODULE_H

#include <string>

#include "vxfilter.h"
#include "vxpsraster.h"

// The filter modules epsf loads.
enum class ModuleId {
    Eps,   // VFEPS11N.DLL, the EPS filter: fltInfo, fltLoad, fltSave
    Raster // VFPSR11N.DLL, the PostScript raster filter: fltInfo, fltLoad, fltSave and its psr entries
};

// A filter module, loaded from the executable's folder (the build tree) or
// from the installed module folder found relative to it (../lib/vxfilter/ in
// the usual layout), with its entries. The object owns the library: it is
// unloaded when the object goes. Its entries may be called on any thread.
class FilterModule {
public:
    // Loads the module; HostError with the reason when it cannot.
    static FilterModule Load(const char *argv0, ModuleId id = ModuleId::Eps);

    FilterModule(FilterModule &&other) noexcept;
    FilterModule &operator=(FilterModule &&) = delete;
    FilterModule(const FilterModule &) = delete;
    ~FilterModule();

    int32_t Info(InfoRequest *request) const { return info_(request); }
    // fltInfo with what the module tells beside the ImageInfo: the
    // PostScript raster filter's PSR_INFO_ bits (psrInfo); 0 from the EPS
    // filter.
    int32_t Info(InfoRequest *request, uint32_t &flags) const
    {
        flags = 0;
        return describe_ ? describe_(request, &flags) : info_(request);
    }
    int32_t Load(LoadRequest *request) const { return load_(request); }
    // The PostScript raster filter's psrList and psrLoad (vxpsraster.h);
    // not called on the EPS filter.
    int32_t List(int32_t fileHandle, PsrRasterFn each, void *user, int32_t *complete) const
    {
        return list_(fileHandle, each, user, complete);
    }
    int32_t LoadRaster(LoadRequest *request, uint32_t index) const { return pick_(request, index); }
    int32_t Save(SaveRequest *request) const { return save_(request); }
    // The raster filter's writer with options (null for another module).
    int32_t SaveWith(SaveRequest *request, const PsrSaveOptions *options) const
    {
        return saveWith_ ? saveWith_(request, options) : RESULT_BAD_FORMAT;
    }
    ModuleId Id() const { return id_; }
    // Where the module was found, with a trailing separator; the sibling
    // filters stand beside it.
    const std::string &Folder() const { return folder_; }

private:
    FilterModule() = default;
    void *handle_ = nullptr;
    FilterInfoFn info_ = nullptr;
    FilterLoadFn load_ = nullptr;
    FilterSaveFn save_ = nullptr;
    PsrInfoFn describe_ = nullptr;
    PsrListFn list_ = nullptr;
    PsrLoadFn pick_ = nullptr;
    PsrSaveFn saveWith_ = nullptr;
    ModuleId id_ = ModuleId::Eps;
    std::string folder_;
};

// A module's file name, "VFEPS11N.DLL" or "VFPSR11N.DLL".
const char *ModuleFile(ModuleId id);
// A module's name as --module takes it and info --json gives it: "eps" or
// "psraster".
const char *ModuleName(ModuleId id);
// A module in words: "the EPS filter" or "the PostScript raster filter".
const char *ModuleWords(ModuleId id);

// The folder of the running executable, with a trailing separator; empty when
// it cannot be found. argv0 is the fallback where the platform cannot say.
std::string ExecutableFolder(const char *argv0);

// The identify function the host hands fltLoad, which passes it no context:
// it asks the module that an IdentifyThrough on the calling thread names.
int32_t VX_CALL HostIdentify(const char *fileName, ImageInfo *info, int32_t zero1, int32_t zero2);

// While it lives, HostIdentify on this thread asks `module`; given what
// that module's fltInfo answered for the file `path` (RESULT_OK, in
// `known`), it gives that record for that file, where asking again would
// run fltInfo once more (the raster filter's runs the program).
class IdentifyThrough {
public:
    explicit IdentifyThrough(const FilterModule &module, const char *path = nullptr, const ImageInfo *known = nullptr);
    ~IdentifyThrough();
    IdentifyThrough(const IdentifyThrough &) = delete;
    IdentifyThrough &operator=(const IdentifyThrough &) = delete;

private:
    const FilterModule *previous_;
    const char *previousPath_;
    const ImageInfo *previousKnown_;
};

// The module hands the host functions nothing of the host's but the
// BitmapRecord. The record is the first member of this standard-layout holder,
// so the holder (and through it the command's context) is found again from
// the record's address. Every command has its own holder, so commands on
// several threads share nothing.
template <class Owner>
struct BitmapHolder {
    BitmapRecord bitmap{};
    Owner *owner = nullptr;
    static Owner *OwnerOf(BitmapRecord *record) { return reinterpret_cast<BitmapHolder *>(record)->owner; }
};

#endif
