// Shared set-up for the interpreter's tests: an interpreter per test, runs
// that report their result and final operand stack, and a check that
// closing the interpreter gives back every kernel block.
#ifndef TESTS_PSCRIPT_FIXTURE_H
#define TESTS_PSCRIPT_FIXTURE_H

#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "filters/psraster/kernel_config.h"
#include "pscript/pscript.h"
#include "vxfaults.h"
#include "vxkernel.h"

struct RunResult {
    int code;
    std::string stack;
};

// Opens an interpreter, runs the program, formats the stack, closes it.
inline RunResult RunProgram(const std::string &program, PsConfig config = PsKernelConfig())
{
    PsState *ps = nullptr;
    int e = PsOpen(&config, &ps);
    if (e) return {e, "(not opened)"};
    RunResult r;
    r.code = PsRunBytes(ps, program.data(), uint32_t(program.size()));
    std::string text(1 << 16, '\0');
    int n = PsFormatStack(ps, text.data(), uint32_t(text.size()));
    r.stack = n >= 0 ? text.substr(0, size_t(n)) : std::string("(too long)");
    PsClose(ps);
    return r;
}

// A program as a test's parameter shows it: on one line, cut short, and
// without the characters that CTest's lists of test names take apart.
inline std::string Excerpt(const std::string &program)
{
    std::string r;
    for (char c : program) {
        if (r.size() >= 60) {
            r += "...";
            break;
        }
        r += (c > 32 && c < 127 && c != '\\' && c != ';') ? c : c == ' ' ? ' ' : '.';
    }
    while (!r.empty() && r.back() == ' ') r.back() = '.';
    return r;
}

// A program, the result code it ends with and the operand stack it leaves
// (as RunResult::stack prints it): the row of most of these tests' tables.
struct ProgramCase {
    const char *program;
    int code;
    const char *stack;
};

inline void PrintTo(const ProgramCase &c, std::ostream *os) { *os << Excerpt(c.program); }

class PsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernFaultReset();
        blocks = kernLiveBlocks();
    }
    void TearDown() override
    {
        kernFaultReset();
        EXPECT_EQ(kernLiveBlocks(), blocks) << "kernel blocks left behind";
    }
    int32_t blocks = 0;
};

#endif
