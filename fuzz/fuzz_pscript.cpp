// Fuzz target: the PostScript interpreter on arbitrary bytes, read as the
// current file from a kernel handle, within small budgets of operations and
// memory so that every input ends soon. Checked: the run ends with a result
// its call may give, within its budgets; the stack and the last error can be
// formatted; the interpreter is still usable for a run after it, whatever
// the first left behind; and closing it gives back every kernel block and
// handle.
#include "harness.h"

#include "pscript/limits.h"
#include "pscript/pscript.h"

namespace {

constexpr uint64_t kOperations = 100000;
constexpr uint32_t kMemory = 4u << 20;
// Operations an operator may charge behind its work (a copy of a long
// string, the collector's passes): the budget is checked before them. A run
// that used up its budget may have gone further past it in one charge for
// work it then did not do (a counted DSC section skipped is charged its
// count before it is read, and the file may end sooner).
constexpr uint64_t kOperationsSlack = 70000;

size_t gInputSize = 0;

bool RunResultInSet(int code)
{
    return code == PS_OK || (code < 0 && code >= PS_E_LAST_ERROR_NAME) || code == PS_E_STOP || code == PS_E_BUDGET;
}

// Counted data is skipped when it is binary, read as program text otherwise.
int Dsc(void *, const PsDscNote *note)
{
    fuzz::Check(note->kind == PS_DSC_BEGIN_DATA || note->kind == PS_DSC_BEGIN_BINARY, "a DSC note of no kind");
    fuzz::Check(note->type >= PS_DSC_ASCII && note->type <= PS_DSC_BINARY, "a DSC note of no type");
    fuzz::Check(note->lines == 0 || note->lines == 1, "a DSC note neither in lines nor in bytes");
    fuzz::Check(note->offset <= gInputSize, "a DSC note behind the end of the file");
    return note->kind == PS_DSC_BEGIN_BINARY || note->type == PS_DSC_BINARY ? PS_DSC_SKIP : PS_DSC_CONTINUE;
}

void CheckFormats(PsState *ps)
{
    static char text[1 << 16];
    int n = PsFormatStack(ps, text, sizeof text);
    // Zero-terminated at its length (a name made by cvn may hold a zero
    // byte, which the text shows as it is).
    fuzz::Check(n == PS_E_RANGECHECK || (n >= 0 && size_t(n) < sizeof text && text[n] == 0),
                "the stack's text does not end at its length");
    n = PsFormatStack(ps, text, 8);
    fuzz::Check(n == PS_E_RANGECHECK || (n >= 0 && n < 8), "the stack's text overran a small buffer");
    n = PsFormatLastError(ps, text, 40);
    fuzz::Check(std::memchr(text, 0, 40) != nullptr, "the last error's text is not terminated");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::WriteInput(data, size)) return 0;
    gInputSize = size;
    fuzz::LiveCounts before;
    PsConfig config{};
    config.operations = kOperations;
    config.memory = kMemory;
    config.dscHook = Dsc;
    PsState *ps = nullptr;
    int code = PsOpen(&config, &ps);
    fuzz::Check(code == PS_OK && ps != nullptr, "the interpreter did not open");
    int32_t h = kernOpen(fuzz::InputPath().c_str(), KERN_O_BINARY, KERN_PERM_READ);
    fuzz::Check(h >= 0, "the input did not open");

    code = PsRunFile(ps, h);
    fuzz::Check(RunResultInSet(code), "a run gave a result outside its set");
    fuzz::Check(code == PS_E_BUDGET || PsOperationsUsed(ps) <= kOperations + kOperationsSlack,
                "a run went on far past its budget");
    fuzz::Check(PsMemoryPeak(ps) <= kMemory, "a run held more memory than its budget");
    fuzz::Check(PsMemoryInUse(ps) <= PsMemoryPeak(ps), "memory in use above its peak");
    int32_t at = kernSeek(h, 0, KERN_SEEK_CUR);
    fuzz::Check(at >= 0 && uint32_t(at) <= size, "the file stands outside itself after the run");
    kernClose(h);
    CheckFormats(ps);

    // Whatever the run left, the interpreter goes on: count pushes the depth.
    const uint32_t depth = PsStackDepth(ps);
    static const char kCount[] = "count";
    int next = PsRunBytes(ps, kCount, sizeof kCount - 1);
    if (code == PS_E_BUDGET) {
        fuzz::Check(next == PS_E_BUDGET, "a used-up budget came back");
    } else if (next == PS_OK) {
        fuzz::Check(PsStackDepth(ps) == depth + 1, "count did not push one number");
    } else {
        fuzz::Check(next == PS_E_BUDGET || next == PS_E_VMERROR ||
                        (next == PS_E_STACKOVERFLOW && depth >= PS_MAX_OPERANDS),
                    "a run after another failed for no reason of its own");
    }
    PsClose(ps);
    before.CheckNothingLeft();
    return 0;
}
