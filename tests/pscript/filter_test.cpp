// filter: decode filters over the current file, strings, procedures and one
// another, their parameter dictionaries, the file standing behind their
// data when they end, their errors, and the bound on what they decode.
#include <string>

#include "pscript/image.h"
#include "pscript_fixture.h"
#include "tests/support/flate_bomb.h"

namespace {

struct FilterCase {
    const char *program;
    int code;
    const char *stack;
};

void PrintTo(const FilterCase &c, std::ostream *os) { *os << Excerpt(c.program); }

class FilterTest : public PsTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, Decodes)
{
    const FilterCase &c = GetParam();
    for (int stress = 0; stress < 2; ++stress) {
        PsConfig config = PsKernelConfig();
        config.gcStress = stress;
        RunResult r = RunProgram(c.program, config);
        EXPECT_EQ(r.code, c.code) << c.program << ": " << PsResultName(r.code);
        if (c.code == PS_OK) {
            EXPECT_EQ(r.stack, c.stack) << c.program;
        }
    }
}

// The encoded data were made with Python's base64.a85encode and zlib.
const FilterCase kFilters[] = {
    {"currentfile /ASCIIHexDecode filter 3 string readstring 414243> pop 7", PS_OK, "(ABC) 7"},
    {"currentfile /ASCII85Decode filter 20 string readstring 87cURD_*#CBl%m&EcV~> 7", PS_OK,
     "(Hello, filters) false 7"},
    {"currentfile /ASCII85Decode filter /FlateDecode filter 30 string readstring "
     "GhPea8kt$_h6`]jP#MEHU'B$~> 7",
     PS_OK, "(abcabcabcabc-flate) false 7"},
    {"<78da4b4c4a4e8421ddb49cc492540040a206d2> /FlateDecode filter 5 string readstring", PS_OK, "(abcab) true"},
    {"<02616263fe7880> /RunLengthDecode filter 10 string readstring", PS_OK, "(abcxxx) false"},
    {"currentfile 0 (EOD) /SubFileDecode filter 20 string readstring some dataEOD 7", PS_OK, "(some data) false 7"},
    {"currentfile 3 () /SubFileDecode filter 10 string readstring abc 5", PS_OK, "(abc) false 5"},
    {"currentfile << /EODCount 0 /EODString (!!) >> /SubFileDecode filter 10 string readstring xy!! 5", PS_OK,
     "(xy) false 5"},
    {"/k 0 def {k 0 eq {/k 1 def (414243>)} {()} ifelse} /ASCIIHexDecode filter 10 string readstring", PS_OK,
     "(ABC) false"},
    {"currentfile /ASCIIHexDecode filter cvx exec 3120322061646420> 9", PS_OK, "3 9"},
    // A procedure cannot run under the scanner: a filter over one is read,
    // not scanned.
    {"{(3120322061646420>)} /ASCIIHexDecode filter cvx exec", PS_E_IOERROR, ""},
    {"{(3120322061646420>)} /ASCIIHexDecode filter token", PS_E_IOERROR, ""},
    {"(3132>) /ASCIIHexDecode filter token", PS_OK, "12 true"},
    {"(4142>) /ASCIIHexDecode filter dup closefile 2 string readstring", PS_OK, "() false"},
    {"(4142>) /ASCIIHexDecode filter dup read pop pop status", PS_OK, "true"},
    // A reusable stream holds all of its source at once, from the file
    // (the program goes on behind the data) or a string, and resetfile
    // reads it again; closed, it stays closed.
    {"currentfile /ASCIIHexDecode filter /ReusableStreamDecode filter 414243> dup 2 string readstring pop exch "
     "dup resetfile 3 string readstring pop 7",
     PS_OK, "(AB) (ABC) 7"},
    {"(xyz) << >> /ReusableStreamDecode filter dup read pop pop dup resetfile 5 string readstring", PS_OK,
     "(xyz) false"},
    {"(xyz) /ReusableStreamDecode filter dup closefile dup resetfile 5 string readstring", PS_OK, "() false"},
    {"currentfile dup resetfile 3 string readstring abc", PS_OK, "(abc) true"},
    {"{(x)} /ReusableStreamDecode filter", PS_E_TYPECHECK, ""},
    {"currentfile /ASCIIHexEncode filter", PS_E_UNDEFINED, ""},
    {"currentfile /NoSuchDecode filter", PS_E_UNDEFINED, ""},
    {"5 /FlateDecode filter", PS_E_TYPECHECK, ""},
    {"currentfile 5 filter", PS_E_TYPECHECK, ""},
    {"(zzzzzzzz) /FlateDecode filter 4 string readstring", PS_E_IOERROR, ""},
    {"(x) << /Predictor 3 >> /FlateDecode filter", PS_E_RANGECHECK, ""},
    {"(x) << /Columns (a) >> /FlateDecode filter", PS_E_TYPECHECK, ""},
    {"(x) (y) /SubFileDecode filter", PS_E_TYPECHECK, ""},
    {"(x) -1 () /SubFileDecode filter", PS_E_RANGECHECK, ""},
    // A procedure source that reads its own filter: refused, not run
    // into.
    {"/f {f 1 string readstring pop} /ASCIIHexDecode filter def f 1 string readstring", PS_E_IOERROR, ""},
    // Filters over procedures that read filters over procedures: each is
    // a call from inside an operator, four deep at most.
    {"/f {(x)} 0 () /SubFileDecode filter def 3 {/f [/f load 1 string /readstring cvx /pop cvx] cvx "
     "0 () /SubFileDecode filter def} repeat f 1 string readstring",
     PS_OK, "(x) true"},
    {"/f {(x)} 0 () /SubFileDecode filter def 4 {/f [/f load 1 string /readstring cvx /pop cvx] cvx "
     "0 () /SubFileDecode filter def} repeat f 1 string readstring",
     PS_E_LIMITCHECK, ""},
    // Filters 64 deep, and one more.
    {"(AB) 64 {0 () /SubFileDecode filter} repeat 2 string readstring", PS_OK, "(AB) true"},
    {"(AB) 65 {0 () /SubFileDecode filter} repeat", PS_E_LIMITCHECK, ""},
};
INSTANTIATE_TEST_SUITE_P(Filters, FilterTest, ::testing::ValuesIn(kFilters));

// What filters decode is bounded by what the program paints: a stream that
// inflates far beyond any raster declared stops at a limitcheck, and one
// within twice a declared raster's samples is read to its end.
TEST_F(PsTest, DecodedBytesAreBoundedByTheSamplesDeclared)
{
    const std::string bomb = FlateZeros(80, true);
    ASSERT_LT(bomb.size(), 200000u);
    const std::string read = "/s 65535 string def /n 0 def {currentfile /FlateDecode filter /f exch def "
                             "{f s readstring exch length n add /n exch def not {exit} if} loop n} exec\n";
    RunResult r = RunProgram(read + bomb);
    EXPECT_EQ(r.code, PS_E_LIMITCHECK);
    r = RunProgram("4096 4096 8 [1 0 0 1 0 0] 4096 string image " + read + bomb);
    EXPECT_EQ(r.code, PS_OK) << PsResultName(r.code);
    EXPECT_EQ(r.stack, std::to_string(80u << 20));
}

// A raster read through a filter chain names it, and the program goes on
// behind the encoded data.
TEST_F(PsTest, ARasterThroughFiltersNamesThem)
{
    struct Client {
        static int Image(void *user, const PsImageInfo *info, PsImageReader *reader)
        {
            std::string *rows = static_cast<std::string *>(user);
            *rows += std::string(info->filters) + ":";
            std::string row(info->rowBytes, '\0');
            for (uint32_t y = 0; y < info->height; ++y) {
                if (PsImageReadRow(reader, reinterpret_cast<uint8_t *>(row.data())) != 1) return PS_E_IOERROR;
                *rows += row;
            }
            return PS_IMAGE_CONTINUE;
        }
    };
    std::string seen;
    PsImageClient client{&seen, Client::Image};
    PsConfig config = PsKernelConfig();
    config.imageClient = &client;
    PsState *ps = nullptr;
    ASSERT_EQ(PsOpen(&config, &ps), PS_OK);
    const std::string program =
        "3 2 8 [3 0 0 2 0 0] {currentfile /ASCII85Decode filter /FlateDecode filter image} exec\n"
        "GhPea8kt$_h6`]jP#MEHU'B$~>\n"
        "2 1 8 [2 0 0 1 0 0] currentfile /ASCIIHexDecode filter image 4142>\n"
        "1 1 8 [1 0 0 1 0 0] (5A>) /ASCIIHexDecode filter image 42";
    EXPECT_EQ(PsRunBytes(ps, program.data(), uint32_t(program.size())), PS_OK);
    char text[64];
    PsFormatStack(ps, text, sizeof text);
    EXPECT_STREQ(text, "42");
    EXPECT_EQ(seen, "ASCII85+Flate:abcabc"
                    "ASCIIHex:AB"
                    "ASCIIHex:Z");
    PsClose(ps);
}

} // namespace
