// A small reader of 32-bit PE files (DLLs and programs) for the tests: the
// export directory and the import descriptors, read from the file's bytes
// with no help from the system's loader.
#ifndef TESTS_WINDOWS_PE_IMAGE_H
#define TESTS_WINDOWS_PE_IMAGE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PeExports {
    std::string dllName;
    uint32_t ordinalBase = 0;
    // Export address table by ordinal; 0 where an ordinal is unassigned.
    std::map<uint32_t, uint32_t> addressByOrdinal;
    // Every exported name with its ordinal.
    std::map<std::string, uint32_t> ordinalByName;
};

struct PeImport {
    bool byOrdinal = false;
    uint32_t ordinal = 0; // when byOrdinal
    std::string name;     // otherwise
};

struct PeImage {
    // Loads and checks the headers; false with a reason in error.
    bool Load(const std::string &path, std::string &error);

    bool isDll = false;
    uint16_t machine = 0;
    uint16_t optionalMagic = 0;
    bool hasExports = false;
    PeExports exports;
    // Imported DLL name as written in the file, and its imports in order.
    std::vector<std::pair<std::string, std::vector<PeImport>>> imports;

private:
    struct Section {
        uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
    };
    std::vector<uint8_t> bytes;
    std::vector<Section> sections;

    // File offset of a relative virtual address; false when no section holds it.
    bool Offset(uint32_t rva, size_t &offset) const;
    bool U16(size_t offset, uint16_t &v) const;
    bool U32(size_t offset, uint32_t &v) const;
    bool String(uint32_t rva, std::string &s) const;
    bool ReadExports(uint32_t rva, std::string &error);
    bool ReadImports(uint32_t rva, std::string &error);
};

#endif
