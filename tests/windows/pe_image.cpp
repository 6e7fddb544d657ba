#include "pe_image.h"

#include <fstream>
#include <iterator>

namespace {

// Offsets in the PE format (32-bit optional header, "PE32").
constexpr size_t DOS_LFANEW = 0x3C;
constexpr uint32_t PE_SIGNATURE = 0x00004550; // "PE\0\0"
constexpr size_t FILE_HEADER = 4;             // after the signature
constexpr size_t OPTIONAL_HEADER = FILE_HEADER + 20;
constexpr uint16_t PE32_MAGIC = 0x10B;
constexpr size_t DATA_DIRECTORIES = 96; // within the PE32 optional header
constexpr uint16_t FILE_DLL = 0x2000;
constexpr uint32_t ORDINAL_FLAG32 = 0x80000000u;

} // namespace

bool PeImage::U16(size_t offset, uint16_t &v) const
{
    if (offset + 2 > bytes.size()) return false;
    v = uint16_t(bytes[offset] | bytes[offset + 1] << 8);
    return true;
}

bool PeImage::U32(size_t offset, uint32_t &v) const
{
    if (offset + 4 > bytes.size()) return false;
    v = uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
        uint32_t(bytes[offset + 3]) << 24;
    return true;
}

bool PeImage::Offset(uint32_t rva, size_t &offset) const
{
    for (const Section &s : sections) {
        uint32_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
            uint32_t within = rva - s.virtualAddress;
            if (within >= s.rawSize) return false; // not in the file
            offset = size_t(s.rawOffset) + within;
            return offset < bytes.size();
        }
    }
    return false;
}

bool PeImage::String(uint32_t rva, std::string &s) const
{
    size_t at;
    if (!Offset(rva, at)) return false;
    s.clear();
    while (at < bytes.size() && bytes[at] != 0) s.push_back(char(bytes[at++]));
    return at < bytes.size();
}

bool PeImage::Load(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    uint32_t lfanew = 0, signature = 0;
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z' || !U32(DOS_LFANEW, lfanew)) {
        error = "no DOS header";
        return false;
    }
    size_t nt = lfanew;
    if (!U32(nt, signature) || signature != PE_SIGNATURE) {
        error = "no PE signature";
        return false;
    }
    uint16_t sectionCount = 0, optionalSize = 0, characteristics = 0;
    if (!U16(nt + FILE_HEADER, machine) || !U16(nt + FILE_HEADER + 2, sectionCount) ||
        !U16(nt + FILE_HEADER + 16, optionalSize) || !U16(nt + FILE_HEADER + 18, characteristics) ||
        !U16(nt + OPTIONAL_HEADER, optionalMagic)) {
        error = "file header cut short";
        return false;
    }
    isDll = (characteristics & FILE_DLL) != 0;
    if (optionalMagic != PE32_MAGIC) {
        error = "not a 32-bit (PE32) image";
        return false;
    }
    uint32_t directoryCount = 0;
    size_t opt = nt + OPTIONAL_HEADER;
    if (!U32(opt + DATA_DIRECTORIES - 4, directoryCount)) {
        error = "optional header cut short";
        return false;
    }
    size_t sectionTable = opt + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        size_t s = sectionTable + size_t(i) * 40;
        Section sec{};
        if (!U32(s + 8, sec.virtualSize) || !U32(s + 12, sec.virtualAddress) || !U32(s + 16, sec.rawSize) ||
            !U32(s + 20, sec.rawOffset)) {
            error = "section table cut short";
            return false;
        }
        sections.push_back(sec);
    }
    uint32_t exportRva = 0, importRva = 0, size = 0;
    if (directoryCount > 0 && U32(opt + DATA_DIRECTORIES, exportRva) && U32(opt + DATA_DIRECTORIES + 4, size) &&
        exportRva != 0) {
        hasExports = true;
        if (!ReadExports(exportRva, error)) return false;
    }
    if (directoryCount > 1 && U32(opt + DATA_DIRECTORIES + 8, importRva) && importRva != 0) {
        if (!ReadImports(importRva, error)) return false;
    }
    return true;
}

bool PeImage::ReadExports(uint32_t rva, std::string &error)
{
    size_t dir;
    uint32_t nameRva, functionCount, nameCount, functionsRva, namesRva, ordinalsRva;
    if (!Offset(rva, dir) || !U32(dir + 12, nameRva) || !U32(dir + 16, exports.ordinalBase) ||
        !U32(dir + 20, functionCount) || !U32(dir + 24, nameCount) || !U32(dir + 28, functionsRva) ||
        !U32(dir + 32, namesRva) || !U32(dir + 36, ordinalsRva) || !String(nameRva, exports.dllName)) {
        error = "export directory unreadable";
        return false;
    }
    size_t functions, names, ordinals;
    if (functionCount && !Offset(functionsRva, functions)) return error = "export address table", false;
    for (uint32_t i = 0; i < functionCount; ++i) {
        uint32_t address;
        if (!U32(functions + 4 * size_t(i), address)) return error = "export address table cut", false;
        exports.addressByOrdinal[exports.ordinalBase + i] = address;
    }
    if (nameCount && (!Offset(namesRva, names) || !Offset(ordinalsRva, ordinals)))
        return error = "export name tables", false;
    for (uint32_t i = 0; i < nameCount; ++i) {
        uint32_t nameAt;
        uint16_t index;
        std::string name;
        if (!U32(names + 4 * size_t(i), nameAt) || !U16(ordinals + 2 * size_t(i), index) || !String(nameAt, name))
            return error = "export name table cut", false;
        exports.ordinalByName[name] = exports.ordinalBase + index;
    }
    return true;
}

bool PeImage::ReadImports(uint32_t rva, std::string &error)
{
    size_t descriptor;
    if (!Offset(rva, descriptor)) return error = "import directory", false;
    for (;; descriptor += 20) {
        uint32_t lookupRva, nameRva, addressRva;
        if (!U32(descriptor, lookupRva) || !U32(descriptor + 12, nameRva) || !U32(descriptor + 16, addressRva))
            return error = "import descriptor cut", false;
        if (lookupRva == 0 && nameRva == 0 && addressRva == 0) break;
        std::string dll;
        if (!String(nameRva, dll)) return error = "import name", false;
        // The lookup table; an image without one keeps the names in the
        // address table until it is bound.
        size_t thunk;
        if (!Offset(lookupRva ? lookupRva : addressRva, thunk)) return error = "import lookup table", false;
        std::vector<PeImport> list;
        for (;; thunk += 4) {
            uint32_t entry;
            if (!U32(thunk, entry)) return error = "import lookup table cut", false;
            if (entry == 0) break;
            PeImport imp;
            if (entry & ORDINAL_FLAG32) {
                imp.byOrdinal = true;
                imp.ordinal = entry & 0xFFFF;
            } else if (!String(entry + 2, imp.name)) { // after the 2-byte hint
                return error = "import by name", false;
            }
            list.push_back(imp);
        }
        imports.emplace_back(dll, std::move(list));
    }
    return true;
}
