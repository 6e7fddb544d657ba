// save and restore of local VM and of the graphics state, showpage's
// initgraphics, and the fonts that findfont gives: each a table of small
// programs, run once as they are and once collecting at every allocation,
// since the undo log holds objects that nothing else reaches.
#include "pscript_fixture.h"

namespace {

using Case = ProgramCase;

class VmTest : public PsTest, public ::testing::WithParamInterface<Case> {};

TEST_P(VmTest, LeavesItsStack)
{
    const Case &c = GetParam();
    for (int stress = 0; stress < 2; ++stress) {
        PsConfig config = PsKernelConfig();
        config.gcStress = stress;
        RunResult r = RunProgram(c.program, config);
        EXPECT_EQ(r.code, c.code) << c.program << ": " << PsResultName(r.code) << (stress ? " (stress)" : "");
        EXPECT_EQ(r.stack, c.stack) << c.program << (stress ? " (stress)" : "");
    }
}

// What a restore undoes, and what it leaves.
const Case kLocalVm[] = {
    {"/x 1 def /s save def /x 2 def s restore x", PS_OK, "1"},
    {"userdict /y 1 put save userdict /y 2 put userdict /z 3 put restore userdict /y get userdict /z known", PS_OK,
     "1 false"},
    {"/d 2 dict def d /k 1 put d /u 0 put save d /k 2 put d /j 3 put d /u undef restore d /k get d length", PS_OK,
     "1 2"},
    {"/a [1 2 3] def save a 0 9 put a 1 [7 8] putinterval restore a", PS_OK, "[1 2 3]"},
    {"/a 3 array def save 4 5 6 a astore pop [9 9] a copy pop restore a", PS_OK, "[null null null]"},
    {"/a [1 2 3] def /w a 1 2 getinterval def save w 0 9 put restore a", PS_OK, "[1 2 3]"},
    {"/d 1 dict def save d readonly pop restore d wcheck", PS_OK, "true"},
    {"/m matrix def save 2 2 scale m currentmatrix pop restore m", PS_OK, "[1.0 0.0 0.0 1.0 0.0 0.0]"},
    {"/p {add} def save /p load bind pop restore /p load 0 get type", PS_OK, "/nametype"},
    {"/g gstate def save 2 2 scale g currentgstate pop restore g setgstate matrix currentmatrix", PS_OK,
     "[1.0 0.0 0.0 1.0 0.0 0.0]"},
    // A dictionary that grew past its slots after the save.
    {"/d 1 dict def save 0 1 99 {d exch dup put} for restore d length", PS_OK, "0"},
    // Strings keep what was written into them: a program passes results
    // out of a save through a string made before it.
    {"/s (abc) def save s 0 88 put s 1 (YZ) putinterval restore s", PS_OK, "(XYZ)"},
    // Global VM is left alone.
    {"true setglobal /g 1 dict def false setglobal save g /k 1 put restore g length", PS_OK, "1"},
    {"true setglobal 1 dict gcheck false setglobal 1 dict gcheck 1 gcheck", PS_OK, "true false true"},
    // Nested saves, restored one by one or the outer one at once.
    {"/x 1 def /a save def /x 2 def /b save def /x 3 def b restore x a restore x", PS_OK, "2 1"},
    {"/x 1 def /a save def /x 2 def save pop /x 3 def a restore x", PS_OK, "1"},
    {"/a [0] def save a 0 1 put save a 0 2 put restore a 0 get exch restore a 0 get", PS_OK, "1 0"},
    // What only the undo log reaches survives a collection while the save
    // is in force.
    {"/d 1 dict def d /a [1 2 3] put save d /a 0 put 0 1 200 {pop 100 array pop} for restore d /a get", PS_OK,
     "[1 2 3]"},
    // The save object is in a dictionary that the restore itself resets.
    {"/s save def s restore /s where", PS_OK, "false"},
    {"vmstatus pop pop save vmstatus pop pop exch restore vmstatus pop pop", PS_OK, "0 1 0"},
    // A refused restore changes nothing.
    {"/x 1 def save /x 2 def [1] exch {restore} stopped pop pop pop x", PS_OK, "2"},
    {"save [1] exch restore", PS_E_INVALIDRESTORE, "[1] -save-"},
    {"save (abc) exch restore", PS_E_INVALIDRESTORE, "(abc) -save-"},
    {"save 1 dict begin restore", PS_E_INVALIDRESTORE, "-save-"},
    {"/s save def {s restore 1 pop} exec", PS_E_INVALIDRESTORE, "-save-"},
    {"/s save def {s restore} exec 7", PS_OK, "7"},
    {"save dup restore restore", PS_E_INVALIDRESTORE, "-save-"},
    {"save save exch restore restore", PS_E_INVALIDRESTORE, "-save-"},
    {"0 1 40 {pop save pop} for", PS_E_LIMITCHECK, ""},
};
INSTANTIATE_TEST_SUITE_P(LocalVm, VmTest, ::testing::ValuesIn(kLocalVm));

// The graphics state that save pushed: restore goes back to it, grestore
// and grestoreall stop at it, and showpage starts its next page from
// initgraphics.
const Case kGraphicsState[] = {
    {"save 2 2 scale gsave 3 3 scale gsave restore matrix currentmatrix", PS_OK, "[1.0 0.0 0.0 1.0 0.0 0.0]"},
    {"2 setlinewidth /s save def 3 setlinewidth grestore currentlinewidth 4 setlinewidth grestore currentlinewidth "
     "s restore currentlinewidth",
     PS_OK, "2.0 2.0 2.0"},
    {"gsave 2 setlinewidth /s save def 3 setlinewidth gsave 4 setlinewidth grestoreall currentlinewidth s restore "
     "currentlinewidth grestoreall currentlinewidth",
     PS_OK, "2.0 2.0 1.0"},
    {"save gsave 5 setlinewidth restore grestore currentlinewidth", PS_OK, "1.0"},
    // Pages wrapped as producers wrap them: the second page's flip starts
    // from the device's matrix, not from the first page's.
    {"/pg save def 0 792 translate 1 -1 scale pg restore showpage "
     "/pg save def 0 792 translate 1 -1 scale 1 1 transform pg restore showpage",
     PS_OK, "1.0 791.0"},
    {"0 792 translate 1 -1 scale 3 setlinewidth 0.5 setgray /Helvetica findfont setfont showpage "
     "matrix currentmatrix currentlinewidth currentgray currentfont /FontName get",
     PS_OK, "[1.0 0.0 0.0 1.0 0.0 0.0] 1.0 0.0 /Helvetica"},
    {"2 2 scale copypage erasepage matrix currentmatrix", PS_OK, "[2.0 0.0 0.0 2.0 0.0 0.0]"},
    {"0 1 63 {pop gsave} for save", PS_E_LIMITCHECK, ""},
};
INSTANTIATE_TEST_SUITE_P(GraphicsState, VmTest, ::testing::ValuesIn(kGraphicsState));

} // namespace
