// Preview delegation: the redirection hooks, the choice of preview, the
// sibling's results, the refusals, and every failure point, each followed
// by the kernel's own open, seek and close in force again.
#include <thread>

#include "host/identify.h"
#include "lifecycle_util.h"

namespace {

struct SeekCall {
    int32_t handle, offset, origin, extra;
};
std::vector<SeekCall> seekCalls;
int32_t seekResult;
int32_t VX_CALL RecordingSeek(int32_t handle, int32_t offset, int32_t origin, int32_t extra)
{
    seekCalls.push_back({handle, offset, origin, extra});
    return seekResult;
}

// A record filled as a delegation fills it, with the given previous seek.
RedirectRecord *FillThreadRecord(int32_t handle, uint32_t offset, uint32_t length, KernSeekHook seek)
{
    RedirectRecord *r = GetRedirectRecord();
    EXPECT_NE(r, &fallbackRecord);
    *r = RedirectRecord{handle, length, offset, nullptr, seek, nullptr};
    return r;
}

TEST(RedirectHookTest, SeeksAreCountedFromTheSectionStart)
{
    FillThreadRecord(7, 200, 100, RecordingSeek);
    struct Case {
        int32_t offset, origin;
        int32_t target, targetOrigin; // what reaches the previous seek
        int32_t real;                 // what the previous seek returns
        int32_t result;
    } cases[] = {
        {0, KERN_SEEK_SET, 200, KERN_SEEK_SET, 200, 0},       {10, KERN_SEEK_SET, 210, KERN_SEEK_SET, 210, 10},
        {4, KERN_SEEK_CUR, 4, KERN_SEEK_CUR, 214, 14},        {0, KERN_SEEK_END, 300, KERN_SEEK_SET, 300, 100},
        {-8, KERN_SEEK_END, 292, KERN_SEEK_SET, 292, 92},     {3, 9, 3, 9, 217, 17}, // any other origin is passed on
        {-300, KERN_SEEK_SET, -100, KERN_SEEK_SET, -1, -1},                          // a failure comes back unshifted
        {-250, KERN_SEEK_CUR, -250, KERN_SEEK_CUR, -22, -22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " from " << c.origin);
        seekCalls.clear();
        seekResult = c.real;
        EXPECT_EQ(RedirectSeek(99, c.offset, c.origin, 0x5151), c.result);
        ASSERT_EQ(seekCalls.size(), 1u);
        EXPECT_EQ(seekCalls[0].handle, 7); // the record's handle, not the one asked
        EXPECT_EQ(seekCalls[0].offset, c.target);
        EXPECT_EQ(seekCalls[0].origin, c.targetOrigin);
        EXPECT_EQ(seekCalls[0].extra, 0x5151);
    }
    // 32-bit sums: a section near the top of the range wraps.
    FillThreadRecord(7, 0xFFFFFF00u, 0x200, RecordingSeek);
    seekCalls.clear();
    seekResult = 0x50;
    EXPECT_EQ(RedirectSeek(7, 0x10, KERN_SEEK_END, 0), 0x150);
    EXPECT_EQ(seekCalls.at(0).offset, 0x110);
}

TEST(RedirectHookTest, OpenStandsAtTheSectionStartAndCloseClosesNothing)
{
    FillThreadRecord(12, 345, 10, RecordingSeek);
    for (const char *name : {"a.tif", "", "/elsewhere/b.wmf"}) {
        seekCalls.clear();
        seekResult = 345;
        EXPECT_EQ(RedirectOpen(name, 0x0302, 0x80, 0x77), 12);
        ASSERT_EQ(seekCalls.size(), 1u);
        EXPECT_EQ(seekCalls[0].handle, 12);
        EXPECT_EQ(seekCalls[0].offset, 345);
        EXPECT_EQ(seekCalls[0].origin, KERN_SEEK_SET);
        EXPECT_EQ(seekCalls[0].extra, 0x77);
    }
    seekCalls.clear();
    EXPECT_EQ(RedirectClose(12, 0, 0, 0), 0);
    EXPECT_TRUE(seekCalls.empty());
}

TEST(RedirectHookTest, KernelSeeksThroughInstalledHooksReachTheRealFile)
{
    KernelOwnHooks();
    std::string bytes(400, '\0');
    for (int i = 0; i < 400; ++i) bytes[i] = char(i & 0xFF);
    const std::string path = WriteTemp("seek.bin", bytes);
    int32_t h = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    ASSERT_GE(h, 0);
    RedirectRecord *r = GetRedirectRecord();
    *r = RedirectRecord{h, 100, 200, RedirectOpen, RedirectSeek, RedirectClose};
    kernExchangeIoHooks(&r->openHook, nullptr, nullptr, &r->seekHook, &r->closeHook, 0);
    EXPECT_EQ(r->seekHook, KernelOwnHooks().seek);
    auto real = [&] { return r->seekHook(h, 0, KERN_SEEK_CUR, 0); };
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_SET), 0);
    EXPECT_EQ(real(), 200);
    EXPECT_EQ(kernSeek(h, 10, KERN_SEEK_SET), 10);
    EXPECT_EQ(real(), 210);
    EXPECT_EQ(kernSeek(h, 4, KERN_SEEK_CUR), 14);
    EXPECT_EQ(real(), 214);
    uint8_t b = 0;
    EXPECT_EQ(kernRead(h, &b, 1), 1); // reads are not redirected: the real byte 214
    EXPECT_EQ(b, 214);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_END), 100);
    EXPECT_EQ(real(), 300);
    EXPECT_EQ(kernSeek(h, -8, KERN_SEEK_END), 92);
    EXPECT_EQ(real(), 292);
    EXPECT_EQ(kernOpen("anything", KERN_O_BINARY, KERN_PERM_READ), h);
    EXPECT_EQ(real(), 200);
    EXPECT_EQ(kernClose(h), 0);
    kernExchangeIoHooks(&r->openHook, nullptr, nullptr, &r->seekHook, &r->closeHook, 0);
    EXPECT_EQ(r->openHook, RedirectOpen);
    ExpectKernelOwnHooks();
    EXPECT_EQ(kernClose(h), 0); // still open: the redirected close closed nothing
}

// ---- through fltInfo and fltLoad, with the test siblings -------------------

int32_t Identify(const std::string &path, ImageInfo *info) { return IdentifyByName(fltInfo, path.c_str(), info); }

// fltLoad of path with identify giving format.
int32_t LoadAs(LoadHost &host, const std::string &path, int32_t format)
{
    host.identify = [format](const char *, ImageInfo *info, int32_t, int32_t) {
        info->format = format;
        return 1;
    };
    return host.Run(path);
}

void ExpectPreviewRows(const LoadHost &host, int32_t width, int32_t height, uint8_t seed)
{
    ASSERT_EQ(host.rows.size(), size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        const auto &row = host.rows[y];
        EXPECT_EQ(row.index, y);
        ASSERT_EQ(row.bytes.size(), size_t(width));
        for (int32_t x = 0; x < width; ++x) ASSERT_EQ(row.bytes[x], PreviewPixel(x, y, seed)) << x << "," << y;
    }
}

class PreviewTest : public SiblingFixture {
protected:
    void SetUp() override
    {
        KernelOwnHooks();
        SiblingFixture::SetUp();
        tiffSection_ = PreviewSection("TPRV", 5, 3, 10);
        wmfSection_ = PreviewSection("WPRV", 4, 2, 90);
        both_ = WriteTemp("both.eps", DosEps(tiffSection_, wmfSection_));
        GetRedirectRecord(); // the thread's record exists before counts are taken
    }
    std::string tiffSection_, wmfSection_, both_;
};

TEST_F(PreviewTest, InfoAndLoadSeeTheSectionAsAWholeFile)
{
    const KernelSnapshot before = KernelSnapshot::Take();
    ImageInfo info{};
    int32_t h = kernOpen(both_.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    InfoRequest request{};
    request.fileHandle = h;
    request.info = &info;
    EXPECT_EQ(fltInfo(&request), 1);
    EXPECT_EQ(info.format, FORMAT_EPS_WITH_TIFF);
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 3);
    EXPECT_STREQ(info.compression, "Test");
    TestSiblingCalls *calls = SiblingCalls(tiffFilter);
    EXPECT_EQ(calls->infoRequest, &request); // the host's request, unchanged
    EXPECT_EQ(calls->infoStart, 0);
    EXPECT_EQ(calls->infoEnd, int32_t(tiffSection_.size()));
    EXPECT_EQ(GetRedirectRecord()->fileHandle, h); // the record keeps its last contents
    ExpectKernelOwnHooks();
    kernClose(h);

    LoadHost host;
    EXPECT_EQ(LoadAs(host, both_, FORMAT_EPS_WITH_TIFF), 1);
    ExpectPreviewRows(host, 5, 3, 10);
    EXPECT_EQ(host.rows.front().flags, 7);
    EXPECT_EQ(host.rows.back().flags, 11);
    EXPECT_EQ(calls->loadRequest, &host.request);
    // Every open yields the module's own handle, at the section's start.
    const int32_t own = GetRedirectRecord()->fileHandle;
    EXPECT_EQ(calls->openHandle, own);
    EXPECT_EQ(calls->reopenHandle, own);
    EXPECT_EQ(std::string(calls->reopenTag, 4), "TPRV");
    EXPECT_EQ(calls->closeResult, 0);
    EXPECT_EQ(std::string(calls->afterCloseTag, 4), "TPRV");
    ExpectKernelOwnHooks();
    EXPECT_EQ(KernelSnapshot::Take(), before); // the module's own handle is closed

    LoadHost wmfHost;
    EXPECT_EQ(LoadAs(wmfHost, both_, FORMAT_EPS_WITH_WMF), 1);
    ExpectPreviewRows(wmfHost, 4, 2, 90);
    EXPECT_EQ(SiblingCalls(wmfFilter)->loadCalls, 1);
    ExpectKernelOwnHooks();
    EXPECT_EQ(KernelSnapshot::Take(), before);
}

TEST_F(PreviewTest, TheTiffPreviewDecidesWhenItIsNamed)
{
    const int32_t keep = 0x4242;
    struct Case {
        const char *what;
        bool tiff, wmf, tiffUnloaded;
        int32_t tiffInfo; // the TIFF sibling's forced result
        int32_t result, format, tiffCalls, wmfCalls;
    } cases[] = {
        {"both named", true, true, false, TEST_SIBLING_NORMAL, 1, 63, 1, 0},
        {"WMF only", false, true, false, TEST_SIBLING_NORMAL, 1, 64, 0, 1},
        {"TIFF only", true, false, false, TEST_SIBLING_NORMAL, 1, 63, 1, 0},
        {"none named", false, false, false, TEST_SIBLING_NORMAL, 0, keep, 0, 0},
        {"TIFF sibling not loaded", true, true, true, TEST_SIBLING_NORMAL, 0, keep, 0, 0},
        {"TIFF sibling gives 2", true, true, false, 2, 0, keep, 1, 0},
        {"TIFF sibling gives 0", true, true, false, 0, 0, keep, 1, 0},
        {"TIFF sibling gives -3", true, true, false, -3, 0, keep, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteTemp("choice.eps", DosEps(c.tiff ? tiffSection_ : "", c.wmf ? wmfSection_ : ""));
        SiblingControl(tiffFilter, c.tiffInfo);
        *SiblingCalls(tiffFilter) = TestSiblingCalls{};
        *SiblingCalls(wmfFilter) = TestSiblingCalls{};
        const SiblingFilter kept = tiffFilter;
        if (c.tiffUnloaded) tiffFilter = SiblingFilter{};
        const KernelSnapshot before = KernelSnapshot::Take();
        ImageInfo info{};
        info.format = keep;
        EXPECT_EQ(Identify(path, &info), c.result);
        tiffFilter = kept;
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(SiblingCalls(tiffFilter)->infoCalls, c.tiffCalls);
        EXPECT_EQ(SiblingCalls(wmfFilter)->infoCalls, c.wmfCalls);
        EXPECT_EQ(KernelSnapshot::Take(), before);
        ExpectKernelOwnHooks();
        SiblingControl(tiffFilter);
    }
}

TEST_F(PreviewTest, LoadResultsComeBackAndTheHandleIsClosed)
{
    const std::string shortFile = WriteTemp("short.eps", DosEps(tiffSection_, "").substr(0, 20));
    struct Case {
        const char *what;
        std::string path;
        int32_t format, loadResult, rowResult, result;
    } cases[] = {
        {"20-byte file", shortFile, 63, TEST_SIBLING_NORMAL, 1, RESULT_READ_FAILED},
        {"cannot be opened", "/nonexistent/x.eps", 64, TEST_SIBLING_NORMAL, 1, RESULT_OPEN_FAILED},
        {"sibling gives -3", both_, 63, -3, 1, -3},
        {"row callback gives 5", both_, 64, TEST_SIBLING_NORMAL, 5, 5},
        {"row callback gives 0", both_, 63, TEST_SIBLING_NORMAL, 0, 0},
        // The loader's own analysis finds a preview, not a PostScript raster:
        // nothing is decoded from where the sibling left the handle.
        {"identified as a PostScript raster", both_, 16, TEST_SIBLING_NORMAL, 1, RESULT_BAD_FORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SiblingControl(tiffFilter, TEST_SIBLING_NORMAL, c.loadResult);
        SiblingControl(wmfFilter, TEST_SIBLING_NORMAL, c.loadResult);
        const KernelSnapshot before = KernelSnapshot::Take();
        LoadHost host;
        const int32_t rowResult = c.rowResult;
        host.onRow = [rowResult](const LoadHost::Row &) { return rowResult; };
        EXPECT_EQ(LoadAs(host, c.path, c.format), c.result);
        if (c.result == RESULT_BAD_FORMAT) {
            EXPECT_TRUE(host.rows.empty());
        }
        EXPECT_EQ(KernelSnapshot::Take(), before);
        ExpectKernelOwnHooks();
    }
}

class NoLoadEntryTest : public SiblingFixture {
protected:
    NoLoadEntryTest() : SiblingFixture("no-load") {}
};

TEST_F(NoLoadEntryTest, ASiblingWithoutLoadEntryIsABadFormat)
{
    const std::string path =
        WriteTemp("noload.eps", DosEps(PreviewSection("TPRV", 2, 2, 1), PreviewSection("WPRV", 3, 1, 2)));
    GetRedirectRecord();
    const KernelSnapshot before = KernelSnapshot::Take();
    ImageInfo info{};
    EXPECT_EQ(Identify(path, &info), 1); // its fltInfo still serves
    EXPECT_EQ(info.format, 63);
    LoadHost host;
    EXPECT_EQ(LoadAs(host, path, 63), RESULT_BAD_FORMAT);
    EXPECT_TRUE(host.rows.empty());
    EXPECT_EQ(KernelSnapshot::Take(), before);
    ExpectKernelOwnHooks();
    LoadHost wmf;
    EXPECT_EQ(LoadAs(wmf, path, 64), 1);
    ExpectPreviewRows(wmf, 3, 1, 2);
}

// ---- refusals --------------------------------------------------------------

// fltInfo on a handle opened before the outer delegation (an open inside it
// would be redirected to the outer file).
int32_t VX_CALL InnerDelegation(void *handle)
{
    ImageInfo info{};
    InfoRequest request{};
    request.fileHandle = *static_cast<int32_t *>(handle);
    request.info = &info;
    return fltInfo(&request);
}

TEST_F(PreviewTest, ADelegationInsideADelegationIsRefused)
{
    const std::string inner = WriteTemp("inner.eps", DosEps("", wmfSection_));
    int32_t innerHandle = kernOpen(inner.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    ASSERT_GE(innerHandle, 0);
    SiblingControl(tiffFilter, TEST_SIBLING_NORMAL, TEST_SIBLING_NORMAL, InnerDelegation, &innerHandle);
    int32_t h = kernOpen(both_.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    ImageInfo info{};
    InfoRequest request{};
    request.fileHandle = h;
    request.info = &info;
    EXPECT_EQ(fltInfo(&request), 1);
    EXPECT_EQ(SiblingCalls(tiffFilter)->innerResult, 0);
    EXPECT_EQ(SiblingCalls(wmfFilter)->infoCalls, 0);
    // The outer delegation's record and saved functions were not touched.
    EXPECT_EQ(GetRedirectRecord()->fileHandle, h);
    EXPECT_EQ(GetRedirectRecord()->openHook, RedirectOpen);
    ExpectKernelOwnHooks();
    kernClose(h);

    // The same on a thread served by the fallback record: the inner call
    // neither shares it nor makes a record of its own.
    const int32_t blocks = kernLiveBlocks();
    std::thread([&] {
        kernFaultArm(KERN_FAULT_ALLOC, 2); // fltInfo's buffer, then the record
        ImageInfo i{};
        EXPECT_EQ(Identify(both_, &i), 1);
        EXPECT_EQ(i.format, 63);
        EXPECT_EQ(SiblingCalls(tiffFilter)->innerResult, 0);
        EXPECT_EQ(SiblingCalls(wmfFilter)->infoCalls, 0);
        EXPECT_EQ(kernLiveBlocks(), blocks);
        ExpectKernelOwnHooks();
    }).join();
    EXPECT_EQ(kernLiveBlocks(), blocks);
    kernClose(innerHandle);
}

TEST_F(PreviewTest, TheFallbackRecordServesOneDelegationAtATime)
{
    const int32_t blocks = kernLiveBlocks();
    const int32_t handles = kernOpenHandles();
    std::thread([&] {
        // Fallback free: a thread without a record of its own is served by it.
        kernFaultArm(KERN_FAULT_ALLOC, 2);
        ImageInfo info{};
        EXPECT_EQ(Identify(both_, &info), 1);
        EXPECT_EQ(info.format, 63);
        EXPECT_EQ(kernLiveBlocks(), blocks);
        ExpectKernelOwnHooks();

        // Fallback taken by another delegation: refused.
        ASSERT_EQ(ClaimFallbackRecord(), 1);
        kernFaultArm(KERN_FAULT_ALLOC, 2);
        info = ImageInfo{};
        EXPECT_EQ(Identify(both_, &info), 0);
        EXPECT_EQ(info.format, 0);
        EXPECT_EQ(kernLiveBlocks(), blocks); // fltInfo's buffer freed
        kernFaultArm(KERN_FAULT_ALLOC, 1);
        LoadHost host;
        EXPECT_EQ(LoadAs(host, both_, 63), RESULT_NO_MEMORY);
        EXPECT_EQ(kernOpenHandles(), handles);
        EXPECT_EQ(SiblingCalls(tiffFilter)->loadCalls, 0);
        ExpectKernelOwnHooks();
        ReleaseFallbackRecord();

        // The thread's next call makes its own record.
        LoadHost again;
        EXPECT_EQ(LoadAs(again, both_, 63), 1);
        EXPECT_NE(GetRedirectRecord(), &fallbackRecord);
        EXPECT_EQ(kernLiveBlocks(), blocks + 1);
    }).join();
    EXPECT_EQ(kernLiveBlocks(), blocks);
    EXPECT_EQ(ClaimFallbackRecord(), 1); // left free
    ReleaseFallbackRecord();
}

TEST_F(PreviewTest, AModuleWhoseAttachWasRefusedReadsNoPreview)
{
    DllMain(attachedModule, NOTIFY_PROCESS_DETACH, nullptr);
    kernFaultArm(KERN_FAULT_ALLOC, 1);
    ASSERT_EQ(DllMain(attachedModule, NOTIFY_PROCESS_ATTACH, nullptr), 0);
    EXPECT_EQ(tiffFilter.moduleHandle, nullptr);
    const KernelSnapshot before = KernelSnapshot::Take();
    ImageInfo info{};
    EXPECT_EQ(Identify(both_, &info), 0);
    LoadHost host;
    EXPECT_EQ(LoadAs(host, both_, 63), RESULT_NO_MEMORY);
    EXPECT_EQ(KernelSnapshot::Take(), before);
    ExpectKernelOwnHooks();
}

// ---- every failure point ---------------------------------------------------

// Drives op with each fault of each kind in turn, until the n-th call of
// that kind is no longer reached. setup and teardown run outside the armed
// window (a failed read ends a handle for good, so each run gets its own).
template <typename Setup, typename Op, typename Teardown, typename Expected>
void ForEveryFault(Setup setup, Op op, Teardown teardown, Expected expected)
{
    for (int32_t kind :
         {KERN_FAULT_ALLOC, KERN_FAULT_OPEN, KERN_FAULT_READ_SHORT, KERN_FAULT_READ_FAIL, KERN_FAULT_CLOSE}) {
        for (int32_t n = 1;; ++n) {
            SCOPED_TRACE(::testing::Message() << "fault kind " << kind << ", call " << n);
            const KernelSnapshot before = KernelSnapshot::Take();
            setup();
            kernFaultReset();
            kernFaultArm(kind, n);
            int32_t result = op();
            bool fired = kernFaultCalls(kind) >= n;
            kernFaultReset();
            teardown();
            EXPECT_EQ(result, fired ? expected(kind) : 1);
            EXPECT_EQ(KernelSnapshot::Take(), before);
            ExpectKernelOwnHooks();
            if (!fired || n > 64) break;
        }
    }
}

TEST_F(PreviewTest, EveryFailurePointOfInfo)
{
    int32_t h = -1;
    ForEveryFault(
        [&] { h = kernOpen(both_.c_str(), KERN_O_BINARY, KERN_PERM_READ); },
        [&] {
            ImageInfo info{};
            InfoRequest request{};
            request.fileHandle = h;
            request.info = &info;
            int32_t r = fltInfo(&request);
            if (r == 1) {
                EXPECT_EQ(info.format, 63);
                EXPECT_EQ(info.width, 5);
            }
            return r;
        },
        [&] { kernClose(h); },
        // Only fltInfo's buffer is allocated; every failing read leaves the
        // preview unrecognised.
        [](int32_t kind) -> int32_t { return kind == KERN_FAULT_ALLOC ? RESULT_NO_MEMORY : RESULT_NOT_RECOGNIZED; });
}

TEST_F(PreviewTest, EveryFailurePointOfLoad)
{
    ForEveryFault([] {},
                  [&] {
                      LoadHost host;
                      int32_t r = LoadAs(host, both_, FORMAT_EPS_WITH_TIFF);
                      if (r == 1) {
                          ExpectPreviewRows(host, 5, 3, 10);
                      }
                      return r;
                  },
                  [] {},
                  [](int32_t kind) -> int32_t {
                      switch (kind) {
                      case KERN_FAULT_ALLOC: return RESULT_NO_MEMORY;  // the sibling's row buffer
                      case KERN_FAULT_OPEN: return RESULT_OPEN_FAILED; // the module's own open
                      case KERN_FAULT_CLOSE: return RESULT_OK;         // not examined
                      default: return RESULT_READ_FAILED;              // the header or the sibling's reads
                      }
                  });
}

} // namespace
