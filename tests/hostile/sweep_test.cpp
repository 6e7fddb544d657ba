// Fault sweeps of every entry and branch: fltInfo on PostScript and on DOS EPS
// (through the real TIFF and WMF siblings), fltLoad of formats 16, 63 and 64,
// and fltSave. For each kind of kernel call, the 1st, 2nd, ... call of that
// kind fails until the entry completes without meeting the fault.
//
// A read fault makes that read and every later one on the handle deliver
// nothing (or half, then nothing), so the file seems to end where it struck:
// the outcome must be the one the same call gives on the file cut there. After
// every run the kernel is as before (blocks, handles, palettes), its own open,
// seek and close are in force, and a save has ended every conversion it began.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dos_eps.h"
#include "eps_text.h"
#include "fake_host.h"
#include "filters/eps/frame/lifecycle.h"
#include "filters/eps/read/analyze.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

struct Kind {
    int32_t kind;
    const char *name;
};
const Kind KINDS[] = {
    {KERN_FAULT_ALLOC, "alloc"},
    {KERN_FAULT_OPEN, "open"},
    {KERN_FAULT_READ_FAIL, "read fail"},
    {KERN_FAULT_READ_SHORT, "read short"},
    {KERN_FAULT_WRITE_SHORT, "write short"},
    {KERN_FAULT_WRITE_FAIL, "write fail"},
    {KERN_FAULT_CLOSE, "close"},
};

bool IsRead(int32_t kind) { return kind == KERN_FAULT_READ_FAIL || kind == KERN_FAULT_READ_SHORT; }
bool IsWrite(int32_t kind) { return kind == KERN_FAULT_WRITE_FAIL || kind == KERN_FAULT_WRITE_SHORT; }

// The armed stretch of one run: opened just before the entry is called and
// closed as soon as it returns, so that the test's own opens, reads and
// closes are never counted. kind 0: nothing armed.
struct Window {
    int32_t kind = 0, n = 0;
    int32_t calls = 0, struckAt = -1;
    void Open() const
    {
        kernFaultReset();
        if (kind) kernFaultArm(kind, n);
    }
    void Close()
    {
        calls = kind ? kernFaultCalls(kind) : 0;
        struckAt = kernFaultReadStruckAt();
        kernFaultReset();
    }
};

// What one call gave, compared between a faulted run and an unfaulted run on
// the file cut where the fault struck.
struct Outcome {
    int32_t result = 0;
    std::vector<uint8_t> info;   // fltInfo: the ImageInfo, prefilled with 0x5A
    int32_t position = -1;       // fltInfo: where the host's handle stands afterwards
    Rows rows;                   // fltLoad: the rows delivered
    std::vector<int32_t> bitmap; // fltLoad: width, height, bits, colorCount, rowOrder
    std::string written;         // fltSave: the file
    bool operator==(const Outcome &) const = default;
};

std::string Describe(const Outcome &o)
{
    return "result " + std::to_string(o.result) + ", " + std::to_string(o.rows.size()) + " rows, position " +
           std::to_string(o.position) + ", " + std::to_string(o.written.size()) + " bytes written";
}

void PrintTo(const Outcome &o, std::ostream *os) { *os << Describe(o); }

using Call = std::function<Outcome(const std::string &path, Window &window)>;

enum class Entry { Info, Load, Save };

Call InfoCall()
{
    return [](const std::string &path, Window &w) {
        Outcome o;
        const int32_t handle = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
        EXPECT_GE(handle, 0);
        ImageInfo info;
        std::memset(&info, 0x5A, sizeof info);
        InfoRequest request{};
        request.fileHandle = handle;
        request.info = &info;
        w.Open();
        o.result = fltInfo(&request);
        w.Close();
        o.info.assign(reinterpret_cast<uint8_t *>(&info), reinterpret_cast<uint8_t *>(&info) + sizeof info);
        o.position = kernSeek(handle, 0, KERN_SEEK_CUR);
        EXPECT_EQ(kernClose(handle), 0) << "fltInfo closed the host's handle";
        return o;
    };
}

// fltLoad with an identify that claims the format without reading, so that
// every kernel call of the load is the module's (and its sibling's).
Call LoadCall(int32_t format, uint32_t readBufferSize)
{
    return [format, readBufferSize](const std::string &path, Window &w) {
        Outcome o;
        LoadHost host;
        host.identify = [format](const char *, ImageInfo *info, int32_t, int32_t) {
            info->format = format;
            return 1;
        };
        host.bitmap.rowOrder = 2;
        w.Open();
        o.result = host.Run(path, readBufferSize);
        w.Close();
        if (host.bitmap.palette) kernFreePalette(host.bitmap.palette); // the host's
        for (const auto &row : host.rows) o.rows.push_back(row.bytes);
        const BitmapRecord &b = host.bitmap;
        o.bitmap = {b.width, b.height, b.bitsPerPixel, b.colorCount, b.rowOrder};
        return o;
    };
}

// fltSave of a 61 x 3 image, rows asked bottom first (two sample lines a row,
// so that faults land on full and on last lines).
Call SaveCall()
{
    return [](const std::string &path, Window &w) {
        Outcome o;
        std::remove(path.c_str());
        SaveHost host;
        Rows image(3);
        for (size_t r = 0; r < image.size(); ++r)
            for (int c = 0; c < 61; ++c) image[r].push_back(uint8_t(r * 71 + size_t(c) * 13 + 1));
        host.SetImage(61, 3, image);
        host.bitmap.rowOrder = 2;
        w.Open();
        o.result = host.Run(path);
        w.Close();
        EXPECT_EQ(host.startCalls, 1);
        EXPECT_EQ(host.endCalls, host.startCalls) << "endConvert once per startConvert";
        EXPECT_EQ(host.calls.back().function, "endConvert");
        const std::vector<uint8_t> bytes = ReadWholeFile(path);
        o.written.assign(bytes.begin(), bytes.end());
        return o;
    };
}

// The PostScript branch of fltInfo on the file at path, as fltInfo takes it
// once its header test has passed on the first 30 bytes of content.
Outcome AnalysisOfCut(const std::string &content, const std::string &path)
{
    Outcome o;
    const int32_t handle = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    EXPECT_GE(handle, 0);
    ImageInfo info;
    std::memset(&info, 0x5A, sizeof info);
    InfoRequest request{};
    request.fileHandle = handle;
    request.info = &info;
    std::vector<char> buffer(INFO_BUFFER_SIZE, '\x77');
    std::memcpy(buffer.data(), content.data(), std::min<size_t>(content.size(), HEADER_SIZE));
    o.result = AnalyzeImageStatement(&request, buffer.data(), nullptr);
    o.info.assign(reinterpret_cast<uint8_t *>(&info), reinterpret_cast<uint8_t *>(&info) + sizeof info);
    o.position = kernSeek(handle, 0, KERN_SEEK_CUR);
    EXPECT_EQ(kernClose(handle), 0);
    return o;
}

// One run of call, with the checks that hold after every run.
Outcome Checked(const Call &call, const std::string &path, Window &w)
{
    const KernelSnapshot before = KernelSnapshot::Take();
    Outcome o = call(path, w);
    const KernelSnapshot after = KernelSnapshot::Take();
    EXPECT_EQ(after, before) << ToString(before) << " -> " << ToString(after);
    EXPECT_EQ(HooksInForce(), KernelOwnHooks()) << "the kernel's own open, seek and close are not in force";
    return o;
}

struct Points {
    int32_t byKind[KERN_FAULT_CLOSE + 1] = {};
    // Read faults whose run differs from the cut file because the reader
    // went back before the point (see Sweep).
    int32_t wentBack = 0;
};

// Sweeps every kind over call on content; returns the fault points met per
// kind. seeksBack: the reader may go back to bytes before those it has read
// (a sibling's library), rather than read the file forward.
Points Sweep(Entry entry, const Call &call, const std::string &content, bool seeksBack)
{
    const std::string dir = TempDir();
    const std::string path = dir + "/whole", cutPath = dir + "/cut";
    EXPECT_TRUE(WriteWholeFile(path, content));
    Window none;
    const Outcome full = Checked(call, path, none);
    const uint8_t untouchedByte = 0x5A;

    Points points;
    for (const Kind &k : KINDS) {
        for (int32_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(k.name) + " #" + std::to_string(n));
            if (n > 20000) {
                ADD_FAILURE() << "the call never completed";
                break;
            }
            Window w{k.kind, n};
            const Outcome o = Checked(call, path, w);
            if (w.calls < n) { // not reached: the run was a clean one
                EXPECT_EQ(o, full) << Describe(o) << " / " << Describe(full);
                break;
            }
            ++points.byKind[k.kind];
            if (entry == Entry::Load && o.result == RESULT_OK) {
                EXPECT_EQ(o.rows, full.rows) << "a complete load with rows other than the file's";
            }
            if (IsRead(k.kind)) {
                EXPECT_GE(w.struckAt, 0);
                EXPECT_TRUE(WriteWholeFile(cutPath, content.substr(0, size_t(w.struckAt < 0 ? 0 : w.struckAt))));
                Window clean;
                // fltInfo read the first 30 bytes before the analysis went
                // back to the start: a fault that struck inside them leaves
                // the header test passed, so the cut file goes to the
                // analysis with the whole file's header.
                const bool insideHeader = entry == Entry::Info && !seeksBack && n > 1 && w.struckAt < HEADER_SIZE;
                const Outcome cut = insideHeader ? AnalysisOfCut(content, cutPath) : Checked(call, cutPath, clean);
                if (o == cut) continue;
                // libtiff reads a directory's arrays after values that stand
                // behind them, so a fault there also ends the reads that go
                // back, which the cut file would still serve. Such a run must
                // still fail cleanly: a refusal, rows only from the file.
                if (!seeksBack) {
                    ADD_FAILURE() << "the file cut at " << w.struckAt << ": " << Describe(o) << " / " << Describe(cut);
                    continue;
                }
                ++points.wentBack;
                EXPECT_NE(o.result, RESULT_OK) << "the file cut at " << w.struckAt << " gives " << Describe(cut);
                if (entry == Entry::Info) {
                    EXPECT_EQ(o.result, RESULT_NOT_RECOGNIZED);
                    EXPECT_EQ(std::vector<uint8_t>(o.info.begin(), o.info.begin() + 4),
                              std::vector<uint8_t>(4, untouchedByte))
                        << "format written";
                } else {
                    EXPECT_LT(o.result, RESULT_NOT_RECOGNIZED);
                    const size_t delivered = std::min(o.rows.size(), full.rows.size());
                    EXPECT_EQ(o.rows, Rows(full.rows.begin(), full.rows.begin() + long(delivered)));
                }
                continue;
            }
            switch (entry) {
            case Entry::Info:
                EXPECT_EQ(k.kind, KERN_FAULT_ALLOC) << "fltInfo opens, writes and closes nothing";
                EXPECT_EQ(o.result, RESULT_NO_MEMORY);
                // A failed allocation leaves the ImageInfo untouched on the
                // PostScript branch; on the preview branch the buffer is
                // the only allocation, made before the sibling is asked.
                EXPECT_EQ(o.info, std::vector<uint8_t>(sizeof(ImageInfo), untouchedByte));
                break;
            case Entry::Load:
                if (k.kind == KERN_FAULT_CLOSE) { // a read-only handle loses nothing at close
                    EXPECT_EQ(o, full) << Describe(o);
                } else {
                    EXPECT_EQ(o.result, k.kind == KERN_FAULT_OPEN ? RESULT_OPEN_FAILED : RESULT_NO_MEMORY);
                    EXPECT_NE(k.kind, KERN_FAULT_WRITE_SHORT);
                    EXPECT_NE(k.kind, KERN_FAULT_WRITE_FAIL);
                    EXPECT_TRUE(o.rows.empty());
                }
                break;
            case Entry::Save:
                EXPECT_EQ(o.result, k.kind == KERN_FAULT_ALLOC  ? RESULT_NO_MEMORY
                                    : k.kind == KERN_FAULT_OPEN ? RESULT_CREATE_FAILED
                                                                : RESULT_WRITE_FAILED);
                if (k.kind == KERN_FAULT_OPEN) {
                    EXPECT_TRUE(o.written.empty());
                }
                // Whatever reached the file is the start of the whole file.
                EXPECT_EQ(full.written.compare(0, o.written.size(), o.written), 0);
                if (IsWrite(k.kind)) {
                    EXPECT_LT(o.written.size(), full.written.size());
                }
                break;
            }
        }
    }
    return points;
}

std::string Report(const Points &p)
{
    std::string s;
    for (const Kind &k : KINDS) {
        if (!s.empty()) s += ", ";
        s += std::string(k.name) + " " + std::to_string(p.byKind[k.kind]);
    }
    if (p.wentBack) s += " (" + std::to_string(p.wentBack) + " read faults ended reads that went back)";
    return s;
}

std::string Fixture(const std::string &name)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(std::string(EPSF_TEST_DATA) + "/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return std::string(bytes.begin(), bytes.end());
}

std::string BothPreviews()
{
    return DosEpsFile(Fixture("siblings/preview-tiff4.tif"), Fixture("siblings/preview-wmf.wmf"));
}

struct SweepCase {
    const char *name;
    Entry entry;
    bool preview; // read through a real sibling
    std::function<std::string()> content;
    Call call;
    int32_t cleanResult; // what the unfaulted call gives
};

class FaultSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        KernelOwnHooks(); // taken before any delegation
        // The thread's record lives until its detach: made before any count.
        ASSERT_NE(GetRedirectRecord(), &fallbackRecord);
        kernFaultReset();
    }
    void TearDown() override { kernFaultReset(); }

    void Run(const std::vector<SweepCase> &cases)
    {
        for (const SweepCase &c : cases) {
            SCOPED_TRACE(c.name);
            if (c.preview && (!tiffFilter.infoEntry || !wmfFilter.infoEntry)) {
                std::printf("[ sweep    ] %s: skipped, the real siblings are not loaded\n", c.name);
                continue;
            }
            const std::string content = c.content();
            Window none;
            const std::string path = TempDir() + "/probe";
            WriteWholeFile(path, content);
            ASSERT_EQ(Checked(c.call, path, none).result, c.cleanResult) << "unfaulted";
            const Points p = Sweep(c.entry, c.call, content, c.preview);
            std::printf("[ sweep    ] %s: %s\n", c.name, Report(p).c_str());
        }
    }
};

Rows SomeRows(int32_t width, int32_t height)
{
    Rows rows{size_t(height)};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) rows[size_t(y)].push_back(uint8_t(x * 37 + y * 101 + 5));
    return rows;
}

TEST_F(FaultSweep, InfoOnPostScript)
{
    Run({
        {"fltInfo, writer's 2x2", Entry::Info, false,
         [] {
             return WrittenEps(2, 2, {{0x00, 0x1F}, {0xA0, 0xFF}});
         },
         InfoCall(), RESULT_OK},
        {"fltInfo, abbreviated def, gsave", Entry::Info, false, [] { return Fixture("hand_abbrev_gray_6x4.eps"); },
         InfoCall(), RESULT_OK},
        {"fltInfo, colorimage", Entry::Info, false, [] { return Fixture("hand_cmyk_3x2.eps"); }, InfoCall(), RESULT_OK},
        {"fltInfo, no image statement", Entry::Info, false,
         [] { return std::string("%!PS-Adobe-3.0\n/w 4 def\nw w scale\nnewpath 0 0 moveto\nshowpage\n"); }, InfoCall(),
         RESULT_NOT_RECOGNIZED},
    });
}

TEST_F(FaultSweep, InfoOnDosEps)
{
    Run({
        {"fltInfo, TIFF 4 preview", Entry::Info, true, [] { return Fixture("siblings/preview-tiff4.eps"); }, InfoCall(),
         RESULT_OK},
        {"fltInfo, TIFF 6 PackBits preview", Entry::Info, true, [] { return Fixture("siblings/preview-tiff6p.eps"); },
         InfoCall(), RESULT_OK},
        {"fltInfo, WMF preview", Entry::Info, true, [] { return Fixture("siblings/preview-wmf.eps"); }, InfoCall(),
         RESULT_OK},
        {"fltInfo, TIFF and WMF previews", Entry::Info, true, BothPreviews, InfoCall(), RESULT_OK},
        {"fltInfo, no preview named", Entry::Info, true, [] { return DosEpsFile("", ""); }, InfoCall(),
         RESULT_NOT_RECOGNIZED},
    });
}

TEST_F(FaultSweep, LoadOfPostScriptRaster)
{
    Run({
        {"fltLoad 16, writer's 5x3, 7-byte reads", Entry::Load, false, [] { return WrittenEps(5, 3, SomeRows(5, 3)); },
         LoadCall(FORMAT_PS_IMAGE, 7), RESULT_OK},
        {"fltLoad 16, abbreviated def", Entry::Load, false, [] { return Fixture("hand_abbrev_gray_6x4.eps"); },
         LoadCall(FORMAT_PS_IMAGE, 4096), RESULT_OK},
        {"fltLoad 16, 32-bit colorimage, 5-byte reads", Entry::Load, false, [] { return Fixture("hand_cmyk_3x2.eps"); },
         LoadCall(FORMAT_PS_IMAGE, 5), RESULT_OK},
        {"fltLoad 16, samples cut short", Entry::Load, false,
         [] {
             const std::string whole = WrittenEps(5, 3, SomeRows(5, 3));
             return whole.substr(0, whole.find("%%Trailer") - 12);
         },
         LoadCall(FORMAT_PS_IMAGE, 3), RESULT_READ_FAILED},
    });
}

TEST_F(FaultSweep, LoadOfPreviews)
{
    Run({
        {"fltLoad 63, TIFF 4 preview", Entry::Load, true, [] { return Fixture("siblings/preview-tiff4.eps"); },
         LoadCall(FORMAT_EPS_WITH_TIFF, 4096), RESULT_OK},
        {"fltLoad 63, TIFF 6 PackBits preview", Entry::Load, true,
         [] { return Fixture("siblings/preview-tiff6p.eps"); }, LoadCall(FORMAT_EPS_WITH_TIFF, 4096), RESULT_OK},
        {"fltLoad 64, WMF preview", Entry::Load, true, [] { return Fixture("siblings/preview-wmf.eps"); },
         LoadCall(FORMAT_EPS_WITH_WMF, 4096), RESULT_OK},
        {"fltLoad 64, WMF preview before a TIFF one", Entry::Load, true, BothPreviews,
         LoadCall(FORMAT_EPS_WITH_WMF, 4096), RESULT_OK},
    });
}

// libtiff's other ways of reading rows under the same faults: tiles, LZW,
// CCITT Group 4, a palette, and the RGBA interface (CMYK).
TEST_F(FaultSweep, LoadOfTiffPreviewsOfEveryKind)
{
    const std::pair<const char *, const char *> previews[] = {
        {"fltLoad 63, RGB tiles", "rgb-tiles.tif"},    {"fltLoad 63, RGB LZW", "rgb-lzw.tif"},
        {"fltLoad 63, CCITT Group 4", "bw-g4.tif"},    {"fltLoad 63, 8-bit palette", "palette.tif"},
        {"fltLoad 63, CMYK through RGBA", "cmyk.tif"},
    };
    std::vector<SweepCase> cases;
    for (const auto &[name, file] : previews) {
        const std::string path = std::string("siblings/") + file;
        cases.push_back({name, Entry::Load, true, [path] { return DosEpsFile(Fixture(path), ""); },
                         LoadCall(FORMAT_EPS_WITH_TIFF, 4096), RESULT_OK});
    }
    Run(cases);
}

TEST_F(FaultSweep, Save)
{
    Run({{"fltSave, 61x3 bottom first", Entry::Save, false, [] { return std::string(); }, SaveCall(), RESULT_OK}});
}

} // namespace
