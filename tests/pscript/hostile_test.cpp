// Hostile programs: each ends with a result code within its budgets, and
// closing the interpreter gives back every kernel block. Then the
// collector, which lets a program that allocates in a loop run on, and a
// sweep that fails each kernel allocation in turn.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "pscript/limits.h"
#include "pscript_fixture.h"
#include "tests/support/flate_bomb.h"
#include "tests/support/repeat.h"

namespace {

// Runs programs that loop, recurse, nest or allocate without end and checks the code they stop
// with, the operations charged and the peak of memory. The tables go through PsOpen, PsRunBytes
// and PsClose rather than RunProgram, since the counters must be read from the state before it is
// closed. Later tests arm kernel faults, so that an allocation or a file read fails at a chosen
// point, and compare the live blocks around a run. The last one runs eight interpreters side by
// side.
constexpr uint64_t kOperations = 2000000;
// How far past its budget a run may be charged: by one operator's work, at
// most an allocation or a collection, whose charge is bounded by the memory
// budget (a dictionary of PS_MAX_DICT entries takes 4 MiB at once), and by
// 64 KiB of bytes an operator copies.
constexpr uint64_t kOvershoot = PS_DEFAULT_MEMORY / PS_ALLOCATED_BYTES_PER_OPERATION + 70000;

struct HostileCase {
    const char *what;
    std::string program;
    int code;
    uint32_t memory = 0; // 0: the default
    // Bytes of an endless Flate stream that follow the program, made when
    // the case runs, so that listing the tests costs nothing.
    size_t flateBomb = 0;
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.what; }

class HostileTest : public PsTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileTest, EndsWithinItsBudgets)
{
    const HostileCase &c = GetParam();
    PsConfig config = PsKernelConfig();
    config.operations = kOperations;
    config.memory = c.memory;
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    const std::string program = c.flateBomb ? c.program + "\n" + FlateBomb(c.flateBomb) : c.program;
    int code = PsRunBytes(ps, program.data(), uint32_t(program.size()));
    EXPECT_EQ(code, c.code) << c.what << ": " << PsResultName(code);
    // The budget bounds the work: operations charged never run far past it.
    EXPECT_LE(PsOperationsUsed(ps), kOperations + kOvershoot) << c.what;
    EXPECT_LE(PsMemoryPeak(ps), c.memory ? c.memory : PS_DEFAULT_MEMORY) << c.what;
    PsClose(ps);
}

const HostileCase kHostile[] = {
    {"an endless empty loop", "{} loop", PS_E_BUDGET},
    {"images of a million rows whose data ends at once, painted without end",
     "{1048576 1048576 8 [1 0 0 1 0 0] {()} image} loop", PS_E_BUDGET},
    {"masks of a million rows whose data ends at once, painted without end",
     "{1048576 1048576 true [1 0 0 1 0 0] {()} imagemask} loop", PS_E_BUDGET},
    {"a loop that stopped cannot catch", "{{} loop} stopped", PS_E_BUDGET},
    {"a loop that catches its own errors", "{{1 0 idiv} stopped pop pop pop} loop", PS_E_BUDGET},
    {"an endless for", "0 1 2147483647 {pop} for", PS_E_BUDGET},
    {"a long repeat", "2000000000 {} repeat", PS_E_BUDGET},
    {"tail recursion", "/f {f} def f", PS_E_BUDGET},
    {"a name that names itself", "/a /a cvx def a", PS_E_BUDGET},
    {"deep recursion", "/f {f 1} def f", PS_E_EXECSTACKOVERFLOW},
    {"recursion through stopped, each level catching the overflow", "/f {{f} stopped} def f", PS_OK},
    {"recursion through strings", "/s (s) cvx def s", PS_E_EXECSTACKOVERFLOW},
    {"operands without end", "/f {1 f} def f", PS_E_STACKOVERFLOW},
    {"marks without end", "{[} loop", PS_E_STACKOVERFLOW},
    {"dictionaries begun without end", "{1 dict begin} loop", PS_E_DICTSTACKOVERFLOW},
    {"a huge string", "2147483647 string", PS_E_LIMITCHECK},
    {"a huge array", "2147483647 array", PS_E_LIMITCHECK},
    {"a huge dictionary", "2147483647 dict", PS_E_LIMITCHECK},
    {"a dictionary grown without end", "/d 1 dict def 0 1 100000 {d exch dup put} for", PS_E_LIMITCHECK},
    {"strings kept without end", "{65535 string} loop", PS_E_VMERROR},
    {"arrays nested without end", "/a 0 def {[a 64 array] /a exch def} loop", PS_E_VMERROR},
    {"memory refused and caught again and again", "{{{65535 string} loop} stopped clear} loop", PS_E_BUDGET},
    {"procedures nested 100000 deep", Repeat("{", 100000) + Repeat("}", 100000), PS_E_LIMITCHECK},
    {"a procedure with more elements than an array holds", "{" + Repeat("1 ", 70000) + "}", PS_E_LIMITCHECK},
    {"a roll of more than the stack", "1 2 3 1000000000 7 roll", PS_E_STACKUNDERFLOW},
    {"a huge copy", "1 2147483647 copy", PS_E_STACKUNDERFLOW},
    {"an unterminated string of a megabyte", "(" + Repeat("x", 1 << 20), PS_E_LIMITCHECK},
    {"search of a long string for a long one",
     "/s 65535 string def /k 30000 string def k 29999 1 put {s k search pop pop} loop", PS_E_BUDGET},
    {"copies of long strings", "/s 65535 string def /t 65535 string def {s t copy pop} loop", PS_E_BUDGET},
    {"a bind of a procedure that holds another four times, 30 deep",
     "/p {} def 0 1 30 {pop [/p load dup dup dup] cvx /p exch def} for /p load bind pop", PS_OK},
    {"that bind without end",
     "/p {} def 0 1 30 {pop [/p load dup dup dup] cvx /p exch def} for {/p load bind pop} loop", PS_E_BUDGET},
    {"saves without end", "{save} loop", PS_E_LIMITCHECK},
    {"eexec of a long string of white space without end", "/s 65535 string def {{s eexec} stopped pop clear} loop",
     PS_E_BUDGET},
    {"eexec of long garbage without end, each leaving systemdict begun",
     "/s 65535 string def 0 1 65534 {s exch 65 put} for {{s eexec} stopped pop clear} loop", PS_E_BUDGET},
    {"operators looked up through a deep dictionary stack",
     "1 1 61 {pop 1 dict begin} for /x 1 def {x x x x pop pop pop pop} loop", PS_E_BUDGET},
    {"saves dropped without end", "{save pop} loop", PS_E_LIMITCHECK},
    {"saves restored without end, each after a change to a large array",
     "/a 65535 array def {save a 0 1 put restore} loop", PS_E_BUDGET},
    {"a large array changed under each of many saves", "/a 65535 array def {save a 0 1 put} loop", PS_E_VMERROR},
    {"graphics states saved without end", "{gsave} loop", PS_E_LIMITCHECK},
    {"a dictionary of 65535 entries filled again and again", "{/d 65535 dict def 0 1 65534 {d exch dup put} for} loop",
     PS_E_BUDGET},
    {"the entries of a large dictionary enumerated without end",
     "/d 65535 dict def 0 1 65534 {d exch dup put} for {d {pop pop} forall} loop", PS_E_BUDGET},
    {"arrays refused and caught again and again", "{{{65535 array} loop} stopped clear} loop", PS_E_BUDGET},
    {"dictionaries refused and caught again and again", "{{{65535 dict} loop} stopped clear} loop", PS_E_BUDGET},
    {"garbage of every kind without end", "{[1 2 3] pop 10 dict pop 100 string pop} loop", PS_E_BUDGET},
    {"large garbage without end", "{60000 string pop 8000 array pop} loop", PS_E_BUDGET},
    {"garbage made with the memory full of live arrays",
     "{/l 0 def {{/l [l 0 0 0] def} loop} stopped clear {{[1] pop} stopped pop} loop} exec", PS_E_BUDGET, 1u << 20},
    {"operands doubled without end", "1 {count copy} loop", PS_E_STACKOVERFLOW},
    {"an array doubled without end", "/a [0] def {/a [a aload pop a aload pop] def} loop", PS_E_STACKOVERFLOW},
    {"a string doubled without end",
     "/s (ab) def {/t s length 2 mul string def t 0 s putinterval t s length s putinterval /s t def} loop",
     PS_E_LIMITCHECK},
    {"token over a long string without end", "/s 65535 string def {s token pop} loop", PS_E_BUDGET},
    {"filters 1000 deep", "currentfile " + Repeat("/ASCIIHexDecode filter ", 1000), PS_E_LIMITCHECK},
    {"filters stacked without end, each overflow caught",
     "{{currentfile /ASCIIHexDecode filter} loop} stopped pop {currentfile} loop", PS_E_STACKOVERFLOW},
    {"a Flate stream that inflates without end, read by readstring",
     "/f currentfile /FlateDecode filter def /s 65535 string def {f s readstring not {exit} if pop} loop", PS_E_BUDGET,
     0, 40000},
    {"a Flate stream that inflates without end, read by token",
     "/f currentfile /FlateDecode filter def {f token {pop} {exit} ifelse} loop", PS_E_BUDGET, 0, 40000},
    {"a Flate stream that inflates without end as an image's data",
     "60000 60000 8 [60000 0 0 -60000 0 60000] currentfile /FlateDecode filter image", PS_E_BUDGET, 0, 40000},
    {"an image whose data procedure gives a byte at a time", "60000 60000 8 [60000 0 0 -60000 0 60000] {(x)} image",
     PS_E_BUDGET},
    {"an image whose data is a filter over a procedure that gives a byte at a time",
     "60000 60000 8 [60000 0 0 -60000 0 60000] {(00)} /ASCIIHexDecode filter image", PS_E_BUDGET},
    {"an image whose data procedure never returns", "50 50 8 [50 0 0 -50 0 50] {{} loop} image", PS_E_BUDGET},
    // A Group 4 stage makes a white row of 65536 pixels from each bit of
    // 0xFF; the stage over it, which needs EOLs and tolerates a damaged
    // row, looks for one through all of them, and one that skips fill
    // passes over the same rows made black-is-1, all zeros.
    {"a CCITT stage looking for a line end through a Group 4 stage's rows",
     "currentfile << /K -1 /Columns 65536 >> /CCITTFaxDecode filter "
     "<< /K 0 /EndOfLine true /DamagedRowsBeforeError 1 /Columns 1024 >> /CCITTFaxDecode filter "
     "1000 string readstring\n" +
         std::string(1024, '\xFF'),
     PS_E_BUDGET},
    {"a CCITT stage passing over the fill of a Group 4 stage's rows",
     "currentfile << /K -1 /Columns 65536 /BlackIs1 true >> /CCITTFaxDecode filter "
     "<< /K 0 /Columns 1024 >> /CCITTFaxDecode filter 1000 string readstring\n" +
         std::string(1024, '\xFF'),
     PS_E_BUDGET},
};
INSTANTIATE_TEST_SUITE_P(Hostile, HostileTest, ::testing::ValuesIn(kHostile));

// Work that one operator does in proportion to its operands is charged
// to the budget: a hundred such operations cost far more than the hundred
// steps they take.
struct ChargedCase {
    const char *what;
    std::string program;
    // A lower bound far above the number of steps, so the row fails if the operator's work goes
    // uncharged.
    uint64_t minOperations;
};

void PrintTo(const ChargedCase &c, std::ostream *os) { *os << c.what; }

class ChargedWorkTest : public PsTest, public ::testing::WithParamInterface<ChargedCase> {};

TEST_P(ChargedWorkTest, CostsOperations)
{
    const ChargedCase &c = GetParam();
    PsConfig config = PsKernelConfig();
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    EXPECT_EQ(PsRunBytes(ps, c.program.data(), uint32_t(c.program.size())), PS_OK) << c.what;
    EXPECT_GE(PsOperationsUsed(ps), c.minOperations) << c.what;
    PsClose(ps);
}

const ChargedCase kCharged[] = {
    {"eq of long strings", "/s 65535 string def /t 65535 string def 100 {s t eq pop} repeat", 100 * 1000},
    {"token over long white space", "/s 65535 string def 100 {s token pop} repeat", 100 * 1000},
    {"counttomark over a deep stack", "mark 9990 {1} repeat 100 {counttomark pop} repeat", 100 * 600},
    {"exit searching a deep stack, its error ignored",
     "errordict /invalidexit {pop} put /g {dup 0 gt {exit 1 sub g} {pop} ifelse} def "
     "/r {dup 0 gt {1 sub r 0 pop} {pop 1000 g} ifelse} def 400 r",
     1000 * 40},
    {"currentfile searching a deep stack",
     "/g {dup 0 gt {currentfile pop 1 sub g} {pop} ifelse} def "
     "/r {dup 0 gt {1 sub r 0 pop} {pop 1000 g} ifelse} def 400 r",
     1000 * 40},
    {"bind of a long procedure", "/p 60000 array cvx def 10 {/p load bind pop} repeat", 10 * 60000},
    {"search for a long, nearly matching string",
     "/s 65535 string def /k 30000 string def k 29999 1 put s k search pop pop", 100000},
};
INSTANTIATE_TEST_SUITE_P(Charged, ChargedWorkTest, ::testing::ValuesIn(kCharged));

TEST_F(PsTest, NamesWithoutEndExhaustMemory)
{
    PsConfig config = PsKernelConfig();
    config.memory = 1 << 20;
    RunResult r = RunProgram("0 1 1000000 {20 string cvs cvn pop} for", config);
    EXPECT_EQ(r.code, PS_E_VMERROR) << PsResultName(r.code);
}

// A budget too small for the interpreter's own stacks and dictionaries
// refuses the open, and takes nothing with it.
TEST_F(PsTest, TooSmallABudgetRefusesTheOpen)
{
    int opened = 0;
    for (uint32_t memory = 1000; memory <= 1000000; memory += 7919) {
        PsConfig config = PsKernelConfig();
        config.memory = memory;
        PsState *ps = nullptr;
        int e = PsOpen(&config, &ps);
        if (e == PS_OK) {
            opened++;
            EXPECT_LE(PsMemoryPeak(ps), memory);
            const char program[] = "1 2 add";
            int r = PsRunBytes(ps, program, sizeof program - 1);
            EXPECT_TRUE(r == PS_OK || r == PS_E_VMERROR);
            PsClose(ps);
        } else {
            EXPECT_EQ(e, PS_E_VMERROR);
            EXPECT_EQ(ps, nullptr);
        }
        EXPECT_EQ(kernLiveBlocks(), blocks) << memory;
    }
    EXPECT_GT(opened, 0);
}

TEST_F(PsTest, AnExhaustedBudgetStaysExhausted)
{
    PsConfig config = PsKernelConfig();
    config.operations = 10000;
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    const char loop[] = "{} loop";
    EXPECT_EQ(PsRunBytes(ps, loop, sizeof loop - 1), PS_E_BUDGET);
    const char next[] = "1";
    EXPECT_EQ(PsRunBytes(ps, next, 1), PS_E_BUDGET);
    EXPECT_EQ(PsStackDepth(ps), 0u);
    PsClose(ps);
}

// A string per row of a large image, left behind each time: the collector
// keeps the program within its budget however many rows there are.
TEST_F(PsTest, AllocationInALoopRunsWithinTheBudget)
{
    PsConfig config = PsKernelConfig();
    config.memory = 2 << 20;
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    const std::string program = "/keep 100 array def "
                                "0 1 7999 {/row 8192 string def row 0 65 put keep exch 100 mod row put} for "
                                "keep 42 get 0 get keep length";
    EXPECT_EQ(PsRunBytes(ps, program.data(), uint32_t(program.size())), PS_OK);
    char text[64];
    PsFormatStack(ps, text, sizeof text);
    EXPECT_STREQ(text, "65 100");
    EXPECT_LE(PsMemoryPeak(ps), 2u << 20); // 64 MB allocated in all
    PsClose(ps);
}

// Arrays nested a hundred thousand deep: the collector marks them without
// recursion, and what it keeps is intact.
TEST_F(PsTest, DeepNestingIsMarkedWithoutRecursion)
{
    PsConfig config = PsKernelConfig();
    config.memory = 32 << 20;
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    const std::string program = "/a 7 def 100000 {[a] /a exch def} repeat "
                                "0 1 2000 {pop 30000 string pop} for " // enough garbage to collect
                                "a 100000 {0 get} repeat";
    EXPECT_EQ(PsRunBytes(ps, program.data(), uint32_t(program.size())), PS_OK);
    char text[64];
    PsFormatStack(ps, text, sizeof text);
    EXPECT_STREQ(text, "7");
    PsClose(ps);
}

// A program that kernel allocations fail under, one after the other: each
// run ends, with its result or VMerror, and leaves nothing behind.
TEST_F(PsTest, AllocationFailureSweepLeaksNothing)
{
    const char *programs[] = {
        "/d 10 dict def d begin /p {dup mul} bind def 3 p /s (abc) def s 1 2 getinterval end",
        "[1 2 3] {2 mul} forall << /a [4 5] /b (x) >> /a get aload pop 16#FF (1 2 add) cvx exec",
        "{1 0 idiv} stopped pop pop pop 0 1 200 {pop 100 string pop} for <414243> <~@:E^~> "
        "(s) 20 string cvs cvn /x exch def",
        "true setpacking {1 {2} 3} false setpacking /n 70 dict def 0 1 69 {n exch dup put} for "
        "n length",
    };
    // The collector runs at every allocation, so that a failure may strike
    // just after it, with every block but the rooted ones freed.
    PsConfig stress = PsKernelConfig();
    stress.gcStress = 1;
    for (const char *program : programs) {
        kernFaultReset(); // counts allocations from here on
        RunResult expected = RunProgram(program, stress);
        ASSERT_EQ(expected.code, PS_OK) << program;
        int32_t allocations = kernFaultCalls(KERN_FAULT_ALLOC);
        for (int n = 1;; ++n) {
            int32_t live = kernLiveBlocks();
            kernFaultReset();
            ASSERT_EQ(kernFaultArm(KERN_FAULT_ALLOC, n), 1);
            RunResult r = RunProgram(program, stress);
            bool struck = kernFaultCalls(KERN_FAULT_ALLOC) >= n;
            kernFaultReset();
            EXPECT_EQ(kernLiveBlocks(), live) << program << " failing allocation " << n;
            if (!struck) {
                EXPECT_EQ(r.code, PS_OK);
                EXPECT_EQ(r.stack, expected.stack);
                EXPECT_EQ(n, allocations + 1) << program; // each allocation failed once
                break;
            }
            EXPECT_TRUE(r.code == PS_OK || r.code == PS_E_VMERROR)
                << program << " failing allocation " << n << ": " << PsResultName(r.code);
            ASSERT_LT(n, 10000);
        }
    }
}

// A kernel file as the current file: the handle stands behind what the
// program read, a read error is an ioerror, and a file object left behind
// by a run reads as ended.
class FileTest : public PsTest {
protected:
    void SetUp() override
    {
        PsTest::SetUp();
        path = (std::filesystem::temp_directory_path() /
                ("pscript-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(reinterpret_cast<uintptr_t>(this)) + ".ps"))
                   .string();
    }
    void TearDown() override
    {
        std::filesystem::remove(path);
        PsTest::TearDown();
    }
    int32_t Write(const std::string &bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
        return kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
    }
    std::string path;
};

TEST_F(FileTest, HandleStandsWhereTheProgramStopped)
{
    std::string program = "1 2 add nosuchname 3 4\n" + std::string(10000, ' ') + "5";
    int32_t h = Write(program);
    ASSERT_GE(h, 0);
    PsConfig config = PsKernelConfig();
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    EXPECT_EQ(PsRunFile(ps, h), PS_E_UNDEFINED);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_CUR), int32_t(program.find("3 4")));
    // The rest runs on from there.
    EXPECT_EQ(PsRunFile(ps, h), PS_OK);
    char text[64];
    PsFormatStack(ps, text, sizeof text);
    EXPECT_STREQ(text, "3 3 4 5");
    PsClose(ps);
    EXPECT_EQ(kernClose(h), 0);
}

TEST_F(FileTest, ReadErrorIsAnIoerrorAndAFileLeftBehindReadsAsEnded)
{
    int32_t h = Write("currentfile 1 2 add " + std::string(PS_PROGRAM_FILE_BUFFER + 5000, ' ') + "4 5");
    ASSERT_GE(h, 0);
    PsConfig config = PsKernelConfig();
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    ASSERT_EQ(kernFaultArm(KERN_FAULT_READ_FAIL, 2), 1);
    EXPECT_EQ(PsRunFile(ps, h), PS_E_IOERROR);
    kernFaultReset();
    const char next[] = "exch token";
    EXPECT_EQ(PsRunBytes(ps, next, sizeof next - 1), PS_OK);
    char text[64];
    PsFormatStack(ps, text, sizeof text);
    EXPECT_STREQ(text, "3 false");
    PsClose(ps);
    kernClose(h);
}

// The owner's allocator and reader are all the interpreter reaches: over a
// counting allocator and a reader of bytes in memory, a run that reads its
// program as a file, builds garbage and fails an allocation takes no kernel
// block, and gives back every block it took.
TEST_F(PsTest, MemoryAndFilesComeOnlyFromTheConfig)
{
    struct Owner {
        std::string file;
        int32_t at = 0, blocks = 0, peak = 0, refuseAfter = 1 << 30;
        static void *Alloc(void *user, void *block, uint32_t size)
        {
            Owner *o = static_cast<Owner *>(user);
            if (size == 0) {
                if (block) o->blocks--;
                std::free(block);
                return nullptr;
            }
            if (o->refuseAfter-- <= 0) return nullptr;
            o->peak = std::max(o->peak, ++o->blocks);
            return std::malloc(size);
        }
        static int32_t Read(void *user, int32_t handle, void *buffer, int32_t count)
        {
            Owner *o = static_cast<Owner *>(user);
            if (handle != 7) return -1;
            int32_t n = std::min(count, int32_t(o->file.size()) - o->at);
            std::memcpy(buffer, o->file.data() + o->at, size_t(n));
            o->at += n;
            return n;
        }
        static int32_t Seek(void *user, int32_t handle, int32_t offset, int32_t whence)
        {
            Owner *o = static_cast<Owner *>(user);
            if (handle != 7) return -1;
            int32_t base = whence == PS_SEEK_SET ? 0 : whence == PS_SEEK_CUR ? o->at : int32_t(o->file.size());
            if (base + offset < 0 || base + offset > int32_t(o->file.size())) return -1;
            return o->at = base + offset;
        }
    };
    Owner owner;
    owner.file = "0 1 2000 {pop 300 string pop} for (a) 1 2 add {1 {2} 3} pop stop 9";
    PsConfig config{};
    config.alloc = Owner::Alloc;
    config.allocUser = &owner;
    config.read = Owner::Read;
    config.seek = Owner::Seek;
    config.fileUser = &owner;
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    EXPECT_EQ(PsRunFile(ps, 7), PS_E_STOP);
    char text[64];
    PsFormatStack(ps, text, sizeof text);
    EXPECT_STREQ(text, "(a) 3");
    EXPECT_EQ(owner.at, int32_t(owner.file.find("9"))); // the rest given back
    // A block refused by the owner is a VMerror.
    owner.refuseAfter = 0;
    const char big[] = "60000 string";
    EXPECT_EQ(PsRunBytes(ps, big, sizeof big - 1), PS_E_VMERROR);
    PsClose(ps);
    EXPECT_GT(owner.peak, 10);
    EXPECT_EQ(owner.blocks, 0);
    EXPECT_EQ(kernLiveBlocks(), blocks);
    EXPECT_EQ(kernFaultCalls(KERN_FAULT_ALLOC), 0);
    EXPECT_EQ(kernFaultCalls(KERN_FAULT_READ_FAIL), 0);

    // Without an allocator nothing opens; without a reader no file runs.
    PsConfig none{};
    EXPECT_EQ(PsOpen(&none, &ps), PS_E_VMERROR);
    EXPECT_EQ(ps, nullptr);
    EXPECT_EQ(PsOpen(nullptr, &ps), PS_E_VMERROR);
    config.read = nullptr;
    owner.refuseAfter = 1 << 30;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    EXPECT_EQ(PsRunFile(ps, 7), PS_E_IOERROR);
    PsClose(ps);
    EXPECT_EQ(owner.blocks, 0);
}

} // namespace

namespace {

// Interpreters share nothing: one per thread, each collecting as it
// allocates, give each thread the result it gets alone.
TEST_F(PsTest, InterpretersOnThreadsShareNothing)
{
    const std::string program =
        "/d 50 dict def 0 1 3000 {dup 20 string cvs cvn exch d 3 1 roll put 300 string pop} for "
        "d /2999 get d length";
    RunResult alone = RunProgram(program);
    ASSERT_EQ(alone.code, PS_OK);
    ASSERT_EQ(alone.stack, "2999 3001");
    std::vector<std::thread> threads;
    std::vector<RunResult> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            PsConfig config = PsKernelConfig();
            config.memory = 1 << 20;
            results[i] = RunProgram(program, config);
        });
    }
    for (std::thread &t : threads) t.join();
    for (const RunResult &r : results) {
        EXPECT_EQ(r.code, PS_OK);
        EXPECT_EQ(r.stack, alone.stack);
    }
}

} // namespace
