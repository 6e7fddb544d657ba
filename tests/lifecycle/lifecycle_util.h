// Helpers of the lifecycle tests: services that pretend the module lives in
// one of the test siblings' folders, a fake platform, DOS EPS files of the
// test siblings' preview format, and a check of the kernel hooks in force.
#ifndef TESTS_LIFECYCLE_UTIL_H
#define TESTS_LIFECYCLE_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_host.h"
#include "filters/eps/frame/lifecycle.h"
#include "filters/eps/platform/services.h"
#include "test_sibling.h"

// Folder of a test sibling arrangement: "both", "tiff-only", "wmf-only",
// "no-load" or "none".
std::string SiblingFolder(const std::string &arrangement);

// Ends the attach in force (if any), puts services in force (null: the
// platform's own) and attaches again with the module's handle. Returns
// DllMain's result.
int32_t Reattach(const ModuleServices *services);

// The platform's own services, except that the module's file is said to be
// modulePath (GetModuleFileNameA).
const ModuleServices *PathServices(const std::string &modulePath);

// The test sibling's entries of a loaded SiblingFilter.
TestSiblingCalls *SiblingCalls(const SiblingFilter &filter);
void SiblingControl(const SiblingFilter &filter, int32_t infoResult = TEST_SIBLING_NORMAL,
                    int32_t loadResult = TEST_SIBLING_NORMAL, int32_t(VX_CALL *during)(void *) = nullptr,
                    void *arg = nullptr);

// Attached with the test siblings of one arrangement for the fixture's
// life; the platform's own services and siblings again afterwards.
class SiblingFixture : public ::testing::Test {
protected:
    explicit SiblingFixture(const char *arrangement = "both") : arrangement_(arrangement) {}
    void SetUp() override;
    void TearDown() override;
    const char *arrangement_;
};

// The kernel's own hooks are in force (HooksInForce, fake_host.h), and a
// seek on another file works.
void ExpectKernelOwnHooks();

// A preview section of the test siblings' format.
std::string PreviewSection(const char *tag, int32_t width, int32_t height, uint8_t seed);
// Pixel of a section made by PreviewSection.
uint8_t PreviewPixel(int32_t x, int32_t y, uint8_t seed);
// A DOS EPS binary file: header, a PostScript section, then the sections.
// An empty section gets offset 0.
std::string DosEps(const std::string &tiff, const std::string &wmf);
std::string WriteTemp(const std::string &name, const std::string &bytes);

#endif
