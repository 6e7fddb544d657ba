// fltInfo and fltLoad at their top level: the signature tests, the 30-byte
// header read, identify and the dispatch on its format code.
#include <gtest/gtest.h>

#include "module_util.h"

namespace {

struct EntriesTest : EntryFixture {};

TEST_F(EntriesTest, InfoNeedsThirtyBytes)
{
    // Also for a file that would be a raster EPS if it were longer.
    const std::string eps = WrittenEps();
    for (size_t length : {size_t(0), size_t(4), size_t(29)}) {
        SCOPED_TRACE(length);
        ImageInfo info{};
        EXPECT_EQ(Info(Put("short.eps", eps.substr(0, length)), info), RESULT_NOT_RECOGNIZED);
        EXPECT_EQ(info.format, 0);
    }
}

TEST_F(EntriesTest, InfoSignatureIsCaseSensitive)
{
    const std::string eps = WrittenEps();
    for (const char *start : {"%!ps", "%!Ps", "%!pS", "%PS-", " %!PS"}) {
        SCOPED_TRACE(start);
        std::string text = eps;
        text.replace(0, 4, start);
        ImageInfo info{};
        EXPECT_EQ(Info(Put("sig.eps", text), info), RESULT_NOT_RECOGNIZED);
        EXPECT_EQ(info.format, 0);
    }
}

TEST_F(EntriesTest, BinaryMagicTakesThePreviewBranchOnly)
{
    // A binary header naming no preview, in front of a PostScript section
    // that the PostScript branch would accept: the section is never read.
    std::string header = "\xC5\xD0\xD3\xC6";
    const std::string eps = WrittenEps();
    for (uint32_t v : {30u, uint32_t(eps.size()), 0u, 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i) header += char((v >> (8 * i)) & 0xFF);
    header += "\xFF\xFF";
    ImageInfo info{};
    EXPECT_EQ(Info(Put("dos.eps", header + eps), info), RESULT_NOT_RECOGNIZED);
    EXPECT_NE(info.format, FORMAT_PS_IMAGE);
    // The magic in another byte order is no magic: plain data, not recognised.
    ImageInfo other{};
    EXPECT_EQ(Info(Put("swapped.eps", "\xC6\xD3\xD0\xC5" + header.substr(4) + eps), other), RESULT_NOT_RECOGNIZED);
}

TEST_F(EntriesTest, LoadRefusesWhatIdentifyDoesNotAccept)
{
    // identify failing, or naming a format this module does not load: -9,
    // and the file is never opened.
    struct Case {
        int32_t identifyResult, format;
    };
    const Case cases[] = {{0, 16}, {-1, 16}, {2, 16}, {-10, 16}, {1, 17}, {1, 0}, {1, -16}, {1, 62}, {1, 65}};
    const std::string path = Put("two.eps", WrittenEps());
    for (const Case &c : cases) {
        SCOPED_TRACE("identify " + std::to_string(c.identifyResult) + " format " + std::to_string(c.format));
        LoadHost h;
        std::vector<intptr_t> args;
        h.identify = [&](const char *name, ImageInfo *info, int32_t a3, int32_t a4) {
            args = {intptr_t(name), intptr_t(info), a3, a4};
            info->format = c.format;
            return c.identifyResult;
        };
        kernFaultReset();
        EXPECT_EQ(h.Run(path), RESULT_BAD_FORMAT);
        EXPECT_EQ(kernFaultCalls(KERN_FAULT_OPEN), 0);
        EXPECT_EQ(kernFaultCalls(KERN_FAULT_ALLOC), 0);
        EXPECT_EQ(h.identifyCalls, 1);
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[0], intptr_t(h.request.fileName));
        EXPECT_NE(args[1], 0);
        EXPECT_EQ(args[2], 0);
        EXPECT_EQ(args[3], 0);
        EXPECT_TRUE(h.rows.empty());
    }
}

} // namespace
