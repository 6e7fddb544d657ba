// The export and import tables of the built DLLs, read from their files: the
// module's entries at their ordinals and plain names, the kernel imported by
// ordinal alone, and no DLL needed beyond the system's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "pe_image.h"
#include "win_util.h"

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

PeImage LoadImage(const std::string &file)
{
    PeImage image;
    std::string error;
    EXPECT_TRUE(image.Load(BinFolder() + file, error)) << file << ": " << error;
    return image;
}

// The kernel operations a filter module imports, by ordinal.
const std::map<uint32_t, std::string> KERNEL_ORDINALS = {
    {174, "kernAlloc"},           {175, "kernAllocRecord"}, {179, "kernFree"},          {189, "kernOpen"},
    {188, "kernClose"},           {190, "kernRead"},        {191, "kernSeek"},          {192, "kernWrite"},
    {194, "kernExchangeIoHooks"}, {134, "kernInitBitmap"},  {163, "kernCreatePalette"},
};
// The kernel's exports for hosts and tests, by name.
const char *const KERNEL_EXTRAS[] = {"kernPaletteEntries", "kernFreePalette", "kernLiveBlocks", "kernLivePalettes",
                                     "kernOpenHandles"};

TEST(ModuleExports, EntriesAtTheirOrdinalsByPlainNameAndNothingElse)
{
    PeImage image = LoadImage("VFEPS11N.DLL");
    ASSERT_TRUE(image.hasExports);
    EXPECT_TRUE(image.isDll);
    EXPECT_EQ(image.machine, 0x14C); // i386
    EXPECT_EQ(image.exports.dllName, "VFEPS11N.DLL");

    const std::map<std::string, uint32_t> expected = {
        {"DllMain", 1}, {"fltInfo", 100}, {"fltLoad", 101}, {"fltSave", 102}};
    EXPECT_EQ(image.exports.ordinalByName, expected);

    // Only those four ordinals lead anywhere; 2 to 99 are unassigned.
    std::set<uint32_t> assigned;
    for (const auto &[ordinal, address] : image.exports.addressByOrdinal)
        if (address != 0) assigned.insert(ordinal);
    EXPECT_EQ(assigned, (std::set<uint32_t>{1, 100, 101, 102}));
    // Four distinct entry points.
    std::set<uint32_t> addresses;
    for (uint32_t ordinal : assigned) addresses.insert(image.exports.addressByOrdinal[ordinal]);
    EXPECT_EQ(addresses.size(), 4u);
}

TEST(ModuleImports, KernelByOrdinalOnly)
{
    PeImage image = LoadImage("VFEPS11N.DLL");
    std::set<uint32_t> ordinals;
    int kernelDescriptors = 0;
    for (const auto &[dll, list] : image.imports) {
        if (Lower(dll) != "vxkrn11n.dll") {
            for (const PeImport &imp : list)
                EXPECT_NE(imp.name.rfind("kern", 0), 0u) << imp.name << " imported from " << dll;
            continue;
        }
        ++kernelDescriptors;
        EXPECT_EQ(dll, "VXKRN11n.dll");
        for (const PeImport &imp : list) {
            EXPECT_TRUE(imp.byOrdinal) << "kernel import by name: " << imp.name;
            if (imp.byOrdinal) EXPECT_TRUE(ordinals.insert(imp.ordinal).second) << imp.ordinal << " twice";
        }
    }
    EXPECT_EQ(kernelDescriptors, 1);
    std::set<uint32_t> expected;
    for (const auto &entry : KERNEL_ORDINALS) expected.insert(entry.first);
    EXPECT_EQ(ordinals, expected);
}

// The PostScript raster filter: fltInfo, fltLoad and fltSave at the EPS
// filter's ordinals, its own psrInfo, psrList, psrLoad and psrSave at 110 to
// 113, and nothing
// else; the kernel by ordinal.
TEST(ModuleExports, RasterFilterEntries)
{
    PeImage image = LoadImage("VFPSR11N.DLL");
    ASSERT_TRUE(image.hasExports);
    EXPECT_TRUE(image.isDll);
    EXPECT_EQ(image.exports.dllName, "VFPSR11N.DLL");
    const std::map<std::string, uint32_t> expected = {{"fltInfo", 100}, {"fltLoad", 101}, {"fltSave", 102},
                                                      {"psrInfo", 110}, {"psrList", 111}, {"psrLoad", 112},
                                                      {"psrSave", 113}};
    EXPECT_EQ(image.exports.ordinalByName, expected);
    std::set<uint32_t> assigned;
    for (const auto &[ordinal, address] : image.exports.addressByOrdinal)
        if (address != 0) assigned.insert(ordinal);
    EXPECT_EQ(assigned, (std::set<uint32_t>{100, 101, 102, 110, 111, 112, 113}));
    for (const auto &[dll, list] : image.imports) {
        if (Lower(dll) != "vxkrn11n.dll") continue;
        for (const PeImport &imp : list) {
            EXPECT_TRUE(imp.byOrdinal) << "kernel import by name: " << imp.name;
            if (imp.byOrdinal) EXPECT_EQ(KERNEL_ORDINALS.count(imp.ordinal), 1u) << imp.ordinal;
        }
    }
}

TEST(KernelExports, OrdinalTableByPlainNameAndExtrasByName)
{
    PeImage image = LoadImage("VXKRN11n.dll");
    ASSERT_TRUE(image.hasExports);
    EXPECT_EQ(image.exports.dllName, "VXKRN11n.dll");
    const auto &byName = image.exports.ordinalByName;
    for (const auto &[ordinal, name] : KERNEL_ORDINALS) {
        auto it = byName.find(name);
        ASSERT_NE(it, byName.end()) << name << " not exported";
        EXPECT_EQ(it->second, ordinal) << name;
        EXPECT_NE(image.exports.addressByOrdinal.at(ordinal), 0u) << name;
    }
    for (const char *extra : KERNEL_EXTRAS) EXPECT_EQ(byName.count(extra), 1u) << extra;
    // Nothing else: the fault control is the test kernel's alone.
    EXPECT_EQ(byName.size(), KERNEL_ORDINALS.size() + std::size(KERNEL_EXTRAS));
    for (const auto &[name, ordinal] : byName)
        EXPECT_EQ(name.find('@'), std::string::npos) << "decorated export " << name << " @" << ordinal;
}

// The test kernel, in the test folder: every export of the real kernel at
// the same ordinal, and the fault control numbered after all of them.
TEST(KernelExports, TestKernelKeepsTheRealOrdinalsAndAddsTheFaultControlAfterThem)
{
    PeImage real = LoadImage("VXKRN11n.dll");
    PeImage test = LoadImage("test\\VXKRN11n.dll");
    ASSERT_TRUE(real.hasExports);
    ASSERT_TRUE(test.hasExports);
    EXPECT_EQ(test.exports.dllName, "VXKRN11n.dll");
    uint32_t highest = 0;
    for (const auto &[name, ordinal] : real.exports.ordinalByName) {
        highest = std::max(highest, ordinal);
        auto it = test.exports.ordinalByName.find(name);
        ASSERT_NE(it, test.exports.ordinalByName.end()) << name << " not exported by the test kernel";
        EXPECT_EQ(it->second, ordinal) << name;
    }
    std::set<std::string> added;
    for (const auto &[name, ordinal] : test.exports.ordinalByName) {
        if (real.exports.ordinalByName.count(name)) continue;
        added.insert(name);
        EXPECT_GT(ordinal, highest) << name;
        EXPECT_EQ(name.find('@'), std::string::npos) << "decorated export " << name;
    }
    EXPECT_EQ(added, (std::set<std::string>{"kernFaultArm", "kernFaultReset", "kernFaultCalls", "kernFaultAllocLimit",
                                            "kernFaultReadStruckAt"}));
}

// The static runtime: the DLLs and the host need only the system's DLLs (and
// the toolkit's own).
TEST(RuntimeDependencies, SystemDllsOnly)
{
    const std::set<std::string> allowed = {"kernel32.dll", "msvcrt.dll",  "user32.dll",  "advapi32.dll",
                                           "ntdll.dll",    "shell32.dll", "vxkrn11n.dll"};
    for (const char *file : {"VFEPS11N.DLL", "VFPSR11N.DLL", "VXKRN11n.dll", "test\\VXKRN11n.dll", "epsf.exe"}) {
        PeImage image = LoadImage(file);
        EXPECT_FALSE(image.imports.empty()) << file;
        for (const auto &entry : image.imports)
            EXPECT_EQ(allowed.count(Lower(entry.first)), 1u) << file << " needs " << entry.first;
    }
}

} // namespace
