// Programs made at random from the language's tokens, with a fixed seed:
// whatever they do, each ends with a result code within small budgets and
// leaves no kernel block behind.
#include <cstdint>
#include <string>

#include "pscript_fixture.h"

namespace {

// The words stay packed, as in a dictionary.
// clang-format off
const char *const kWords[] = {
    "pop", "exch", "dup", "copy", "index", "roll", "clear", "count", "mark", "cleartomark",
    "counttomark", "add", "sub", "mul", "div", "idiv", "mod", "neg", "abs", "ceiling", "floor",
    "round", "truncate", "sqrt", "atan", "cos", "sin", "exp", "ln", "log", "cvi", "cvr", "eq",
    "ne", "gt", "ge", "lt", "le", "and", "or", "xor", "not", "bitshift", "true", "false",
    "type", "cvx", "cvlit", "xcheck", "rcheck", "wcheck", "readonly", "executeonly", "noaccess",
    "cvn", "cvs", "cvrs", "string", "length", "dict", "begin", "end", "def", "load", "store",
    "where", "known", "get", "put", "undef", "currentdict", "userdict", "systemdict", "maxlength",
    "bind", "array", "aload", "astore", "getinterval", "putinterval", "[", "]", "<<", ">>",
    "search", "anchorsearch", "token", "exec", "if", "ifelse", "for", "repeat", "loop", "exit",
    "stop", "stopped", "forall", "save", "restore", "setpacking", "currentfile", "null",
    "countdictstack", "errordict", "$error", "packedarray", "0", "1", "2", "3", "-1", "7", "100",
    "2.5", "-0.5", "16#FF", "/a", "/b", "a", "b", "(xy)", "(abc)", "<41 42>", "<~@:E^~>", "{", "}",
    "{1 add}", "{pop}", "{dup mul}", "{a}", "%c\n", "//add", "1e3", "65535", "/a {a} def",
    // The file, graphics and image operators, and operands in their shapes.
    "read", "readstring", "readhexstring", "readline", "bytesavailable", "flushfile", "closefile",
    "filter", "/ASCIIHexDecode", "/ASCII85Decode", "/RunLengthDecode", "/FlateDecode", "/LZWDecode",
    "/SubFileDecode", "/DCTDecode", "/CCITTFaxDecode", "()", "5 string", "gsave", "grestore",
    "translate", "scale", "rotate", "concat", "matrix", "currentmatrix", "setmatrix", "invertmatrix",
    "transform", "itransform", "setgray", "setrgbcolor", "setcolorspace", "currentcolor", "setcolor",
    "/DeviceRGB", "[/Indexed /DeviceGray 1 (ab)]", "[/Indexed /DeviceRGB 1 {pop 0 0 0}]", "moveto",
    "lineto", "currentpoint", "showpage", "image", "colorimage", "imagemask", "2 2 8 [2 0 0 2 0 0]",
    "[1 0 0 1 0 0]", "{(ab)}", "{currentfile 2 string readhexstring pop}", "true 3",
    "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource (ab) >>",
};
// clang-format on

uint32_t Next(uint32_t &state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

TEST_F(PsTest, RandomProgramsEndCleanly)
{
    uint32_t state = 0x2545F491u;
    const uint32_t words = sizeof kWords / sizeof kWords[0];
    PsConfig config = PsKernelConfig();
    config.operations = 20000;
    config.memory = 1 << 20;
    for (int i = 0; i < 3000; ++i) {
        std::string program;
        uint32_t length = 1 + Next(state) % 40;
        for (uint32_t k = 0; k < length; ++k) {
            program += kWords[Next(state) % words];
            program += ' ';
        }
        config.gcStress = i % 10 == 0;
        RunResult r = RunProgram(program, config);
        EXPECT_TRUE(r.code == PS_OK || (r.code < 0 && r.code >= PS_E_LAST_ERROR_NAME) || r.code == PS_E_STOP ||
                    r.code == PS_E_BUDGET)
            << program << ": " << r.code;
        EXPECT_EQ(kernLiveBlocks(), blocks) << program;
    }
}

} // namespace
