// Compiled programs run on the machine and leave the expected globals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/Compiler.h"
#include "CompilerParts.h"
#include "machine/Machine.h"
#include "machine/Testing.h"

namespace {

// Compiles small programs, runs them on the machine and compares the globals they leave behind.
// Run loads the image into a context, steps it to its end and keeps the text, image size and
// context in the fixture. The readers then look up a name through Slot and read its cells from
// that context, so Run has to come first. A test that runs a second program resets the machine in
// between.
class CompiledRun : public ::testing::Test {
protected:
    void SetUp() override { ResetMachineForTesting(); }
    void TearDown() override { ResetMachineForTesting(); }

    // Compiles and runs `text` until it ends; answers the last slice result.
    SliceResult Run(const std::string& text, uint64_t budget = 50'000'000) {
        // Slot scans this text again later, so it must be the one that was run.
        text_ = text;
        CompileResult compiled = CompileText(text.data(), text.size());
        // A null message means success and is compared as an empty string.
        EXPECT_STREQ(compiled.errorMessage ? compiled.errorMessage : "", "")
            << " at " << compiled.errorOffset << " in\n"
            << text;
        imageSize_ = compiled.image.size;
        context_ = VLInitialize();
        // Filling the context here, not through RunCodeImage, gives the fixture the pointer it
        // reads after the program has ended.
        context_->code = compiled.image.code;
        context_->codeSize = compiled.image.size;
        VLDispatch(context_);
        SetInstructionBudget(budget);
        SliceResult result;
        // Rendered only means that the program paused at Render, so it is resumed as long as its
        // context is the active one. Another result is final.
        do {
            result = RunSlice();
        } while (result == SliceResult::Rendered && ActiveContext() == context_);
        return result;
    }

    // Takes the slot from the compiler's own global table by scanning the text again, so tests
    // name their globals and need no slot numbers.
    int Slot(const char* name) {
        compiler::CompilerContext scan(reinterpret_cast<const uint8_t*>(text_.data()), text_.size());
        compiler::ScanProgram(scan);
        const int64_t slot = compiler::FindGlobal(scan, name);
        EXPECT_NE(slot, compiler::kNoSlot) << name;
        return int(slot);
    }
    int32_t Int(const char* name) {
        const int slot = Slot(name);
        // Ints and floats share the same cells, so a float's bits would read as a meaningless
        // integer if the tag were not checked.
        EXPECT_EQ(context_->tagArea[slot], 'i') << name;
        return context_->valueArea[slot];
    }
    float Float(const char* name) {
        const int slot = Slot(name);
        EXPECT_EQ(context_->tagArea[slot], 'f') << name;
        return CellFloat(context_->valueArea[slot]);
    }
    // A vector's three cells follow each other from the name's slot, so i runs from 0 to 2.
    // Neither this nor Element checks the tag.
    float Component(const char* name, int i) { return CellFloat(context_->valueArea[Slot(name) + i]); }
    int32_t Element(const char* name, int i) { return context_->valueArea[Slot(name) + i]; }

    std::string text_;
    MachineContext* context_ = nullptr;
    uint32_t imageSize_ = 0;
};

TEST_F(CompiledRun, WhileAndForLoops) {
    Run(R"(
int sum; int product; int inner; int i; int j;
void main() {
  i = 1;
  while (i <= 10) { sum = sum + i; i++; }
  product = 1;
  for (i = 1; i < 6; i++) product = product * i;
  for (i = 0; i < 3; i++) { for (j = 0; j < 4; j++) { inner++; } }
}
)");
    EXPECT_EQ(Int("sum"), 55);
    // The loop stops before 6, which leaves 1*2*3*4*5.
    EXPECT_EQ(Int("product"), 120);
    EXPECT_EQ(Int("inner"), 12);
}

TEST_F(CompiledRun, BreakAndContinue) {
    Run(R"(
int i; int odd; int w; int stop; int k; int n;
void main() {
  for (i = 0; i < 5; i++) { if (i == 2) { break; } }
  for (k = 0; k < 10; k++) { if (k % 2 == 0) { continue; } odd = odd + k; }
  while (1) { w++; if (w == 7) { break; } }
  while (n < 10) { n++; if (n > 3) { continue; } stop = n; }
}
)");
    // break leaves without running i++, so i stays at 2.
    EXPECT_EQ(Int("i"), 2);
    // 1+3+5+7+9. continue has to go to k++, or the loop would hang at k = 0.
    EXPECT_EQ(Int("odd"), 25);
    EXPECT_EQ(Int("w"), 7);
    // The last store happens at n = 3; from 4 on continue skips it, while n still counts to 10.
    EXPECT_EQ(Int("stop"), 3);
    EXPECT_EQ(Int("n"), 10);
}

TEST_F(CompiledRun, ElseIfChains) {
    Run(R"(
int r[6]; int i; int plain;
void classify(int v) {
  if (v < 0) { r[i] = 1; } else if (v == 0) { r[i] = 2; } else if (v < 10) { r[i] = 3; } else { r[i] = 4; }
  i++;
}
void main() {
  classify(-5); classify(0); classify(7); classify(99);
  if (0) plain = 1;
  if (1) { plain = plain + 10; } else { plain = 100; }
}
)");
    // classify moves i on once per call, so r lists the branches taken for -5, 0, 7 and 99.
    EXPECT_EQ(Element("r", 0), 1);
    EXPECT_EQ(Element("r", 1), 2);
    EXPECT_EQ(Element("r", 2), 3);
    EXPECT_EQ(Element("r", 3), 4);
    EXPECT_EQ(Int("plain"), 10);
}

TEST_F(CompiledRun, GlobalArrays) {
    Run(R"(
int a[10]; int after; int sum; int i;
void main() {
  after = 77;
  for (i = 0; i < 10; i++) a[i] = i * i;
  for (i = 0; i < 10; i++) sum = sum + a[ i ];
}
)");
    EXPECT_EQ(Element("a", 3), 9);
    EXPECT_EQ(Element("a", 9), 81);
    EXPECT_EQ(Int("sum"), 285);
    // This global lies directly behind a[9], so a store one element too far would overwrite the
    // 77.
    EXPECT_EQ(Int("after"), 77);
}

TEST_F(CompiledRun, VectorArithmeticAndConversions) {
    Run(R"(
vector v; vector w; float len; int truncated; float s;
void main() {
  v = vector(1, 2, 3) + vector(10, 20, 30);
  w = vector(3, 4, 0) * 2.0;
  len = vector(3, 4, 0);
  truncated = 2.7;
  s = sin(0) + sqrt(16);
}
)");
    EXPECT_EQ(Component("v", 0), 11.0f);
    EXPECT_EQ(Component("v", 1), 22.0f);
    EXPECT_EQ(Component("v", 2), 33.0f);
    EXPECT_EQ(Component("w", 1), 8.0f);
    // A vector assigned to a float becomes its length: the root of 9 + 16.
    EXPECT_FLOAT_EQ(Float("len"), 5.0f);
    EXPECT_EQ(Int("truncated"), 2);
    EXPECT_FLOAT_EQ(Float("s"), 4.0f);
}

TEST_F(CompiledRun, ExpressionsFollowPrecedence) {
    Run(R"(
int a = 2*(3+4)-1; int b = 2*(3)+4; int c = 10-4-3; int d; int e; int f; int g; int h;
int m = 7 % -2; int q = -7 / 2; float fl = -10.0 + 0.5;
void main() {
  d = -a*2;
  e = !0 && 0;
  f = 3 == 3 != 0;
  g = 5; h = g++ + g;
}
)");
    EXPECT_EQ(Int("a"), 13);
    // The parentheses end at 3; taking the rest of the line as the factor would give 14.
    EXPECT_EQ(Int("b"), 10);
    // Subtraction groups from the left: (10-4)-3. From the right it would be 9.
    EXPECT_EQ(Int("c"), 3);
    EXPECT_EQ(Int("d"), -26);
    // C would group this as (!0) && 0 and give 0; here the ! applies to the whole && expression.
    EXPECT_EQ(Int("e"), 1);  // !(0 && 0)
    // (3 == 3) != 0 gives 1, whereas 3 == (3 != 0) would compare 3 with 1 and give 0.
    EXPECT_EQ(Int("f"), 1);
    EXPECT_EQ(Int("g"), 6);
    // g++ yields the old 5 and the right operand already sees 6.
    EXPECT_EQ(Int("h"), 11);
    EXPECT_EQ(Int("m"), 1);
    // Division cuts towards zero, so -3.5 becomes -3 and not -4.
    EXPECT_EQ(Int("q"), -3);
    EXPECT_FLOAT_EQ(Float("fl"), -9.5f);
}

TEST_F(CompiledRun, LogicalOperatorsShiftsAndCompoundAssignments) {
    Run(R"(
int and1; int and0; int or1; int or0; int shl; int shr; int bits; int x = 5; int y = 20;
void main() {
  and1 = 2 && 3; and0 = 1 && 0; or1 = 0 || 4; or0 = 0 || 0;
  shl = 1 << 4; shr = 256 >> 3; bits = 6 & 3 | 8;
  x += 10; x -= 3; x *= 2; x /= 4; x %= 4;
  y <<= 2; y >>= 1; y &= 12; y |= 1;
}
)");
    // Logical operators answer 0 or 1; a bitwise 2 & 3 would give 2.
    EXPECT_EQ(Int("and1"), 1);
    EXPECT_EQ(Int("and0"), 0);
    EXPECT_EQ(Int("or1"), 1);
    EXPECT_EQ(Int("or0"), 0);
    EXPECT_EQ(Int("shl"), 16);
    EXPECT_EQ(Int("shr"), 32);
    // & binds tighter than |: 6 & 3 is 2, and 2 | 8 is 10. The other grouping would give 2.
    EXPECT_EQ(Int("bits"), 10);
    EXPECT_EQ(Int("x"), 2);  // ((5+10-3)*2/4) % 4
    EXPECT_EQ(Int("y"), 9);  // ((20<<2)>>1 & 12) | 1
}

TEST_F(CompiledRun, CallsPassEveryArgumentToItsParameter) {
    Run(R"(
int r; float fr; int got; vector vr; int count; float conv;
void pair(int a, int b) { r = a * 10 + b; }
float both(int a, int b) { fr = a * 100 + b; }
int three(int a, vector v, float b) { vr = v; got = a + b; }
void f(float x) { conv = x; }
void tick() { count++; }
void main() {
  pair(3, 4);
  both(5, 6);
  three(7, vector(1, 2, 3), 2.5);
  tick(); tick();
  f(1);
}
)");
    // Swapped arguments would give 43.
    EXPECT_EQ(Int("r"), 34);
    EXPECT_FLOAT_EQ(Float("fr"), 506.0f);
    // 7 + 2.5 is 9.5, cut to 9 by the int global. b lies behind the three cells of v, so a wrong
    // vector size would show here.
    EXPECT_EQ(Int("got"), 9);
    EXPECT_EQ(Component("vr", 0), 1.0f);
    EXPECT_EQ(Component("vr", 2), 3.0f);
    EXPECT_EQ(Int("count"), 2);
    EXPECT_FLOAT_EQ(Float("conv"), 1.0f);  // the int argument arrives as a float
}

TEST_F(CompiledRun, ResultTypesKeepArgumentsInTheirSlots) {
    Run(R"(
int ri; int rv; int rf; vector seen; vector value = vector(7, 7, 7);
int fi(int a, int b) { ri = a * 10 + b; }
vector fv(int a, int b) { rv = a * 10 + b; }
float ff(vector v, int b) { seen = v; rf = b; }
void main() {
  fi(1, 2);
  value = fv(3, 4);
  ff(vector(0, 0, 5), 6);
}
)");
    // The result's cells, one for an int or float and three for a vector, come before the
    // parameters. A wrong count would shift a and b and change these numbers.
    EXPECT_EQ(Int("ri"), 12);
    EXPECT_EQ(Int("rv"), 34);
    EXPECT_EQ(Component("seen", 2), 5.0f);
    EXPECT_EQ(Int("rf"), 6);
    // The global starts as 7, 7, 7, so the zero also proves that the assignment took place.
    EXPECT_EQ(Component("value", 2), 0.0f);  // the call's value is the result placeholder
}

TEST_F(CompiledRun, DimensionTakesTheLatestTypeLetter) {
    Run(R"(
dimension first; float f; dimension second; vector v; int i; dimension third[2];
void main() { first = 2.5; second = 2.5; third[1] = 2.5; }
)");
    EXPECT_EQ(Int("first"), 2);  // no declaration before it: int
    EXPECT_FLOAT_EQ(Float("second"), 2.5f);
    // int i follows the vector, so its letter is the latest one and 2.5 is stored as 2.
    EXPECT_EQ(context_->tagArea[Slot("third") + 1], 'i');
    EXPECT_EQ(Element("third", 1), 2);
}

TEST_F(CompiledRun, LocalsAndCallsInsideExpressions) {
    Run(R"(
int total; int nested;
void add(int a, int b) { int c; c = a + b; total = total + c; }
void id(int a) { }
void main() {
  int k = 3;
  { float half = 1.5; k = k + half; }
  add(k, 10);
  nested = id(4) + id(5);
}
)");
    // k + half is 4.5, stored in the int k as 4; then 4 + 10.
    EXPECT_EQ(Int("total"), 14);
    EXPECT_EQ(Int("nested"), 9);  // a call's value is its first frame slot
}

TEST_F(CompiledRun, RecursionTo1022CallsRunsAndTheNextStops) {
    const char* program = R"(
int depth; int done;
void down(int n) { depth++; if (n > 0) { down(n - 1); } }
void main() { down(N); done = 1; }
)";
    auto withDepth = [&](int n) {
        std::string text = program;
        // The search is case-sensitive, so it finds the placeholder and not the parameter n.
        text.replace(text.find('N'), 1, std::to_string(n));
        return text;
    };
    // n runs from 1021 down to 0, which makes 1022 nested calls of down.
    EXPECT_EQ(Run(withDepth(1021)), SliceResult::Ended);  // main's calls reach depth 1022
    EXPECT_EQ(Int("depth"), 1022);
    EXPECT_EQ(Int("done"), 1);

    ResetMachineForTesting();
    EXPECT_EQ(Run(withDepth(1022)), SliceResult::Fault);
    // The 1023rd call faults before its depth++ runs, so the count stays, and main never gets to
    // done = 1.
    EXPECT_EQ(Int("depth"), 1022);
    EXPECT_EQ(Int("done"), 0);
}

TEST_F(CompiledRun, ProgramsLargerThanTheFirstCodeBuffer) {
    std::string text = "int s; int loops;\nvoid main() {\n  while (loops < 3) {\n";
    for (int i = 0; i < 1500; ++i) text += "    s = s + 1;\n";
    text += "    loops++;\n  }\n}\n";
    for (int f = 0; f < 40; ++f) text += "void f" + std::to_string(f) + "() { s = s + 1; s = s - 1; }\n";
    Run(text);
    EXPECT_GT(imageSize_, 4 * 4096u);
    // Three passes over 1500 additions. The loop's jumps span all of them, so a jump spoiled while
    // the buffer grew would change this sum. The forty functions are never called.
    EXPECT_EQ(Int("s"), 4500);
    EXPECT_EQ(Int("loops"), 3);
}

TEST_F(CompiledRun, EntryIsTheLastMainAndInitialisersRunFirst) {
    Run(R"(
int which; int init = 5; int later = init + 1;
void main() { which = 1; }
void main() { which = which + later; }
)");
    // later is 6 before main starts. The first main alone would leave 1, and both in turn 7.
    EXPECT_EQ(Int("which"), 6);
    EXPECT_EQ(Int("init"), 5);
}

TEST_F(CompiledRun, ProgramWithoutMainRunsItsInitialisersAndEnds) {
    EXPECT_EQ(Run("int a = 3; int b = a * 2;"), SliceResult::Ended);
    ResetMachineForTesting();
    EXPECT_EQ(Run(""), SliceResult::Ended);
}

TEST_F(CompiledRun, InitialiserCallingALaterFunctionEndsTheProgram) {
    // Run expects no compile message, so this call compiles and only faults when the initialiser
    // runs, before the code of later has been reached.
    EXPECT_EQ(Run("int x = later(); int y = 1; int later() { } void main() { y = 2; }"), SliceResult::Fault);
    EXPECT_EQ(ActiveContext(), nullptr);
}

TEST_F(CompiledRun, ExitEndsAtOnce) {
    // Exit counts as a normal end, not as a fault.
    EXPECT_EQ(Run("int a; void main() { a = 1; Exit(); a = 2; }"), SliceResult::Ended);
}

}  // namespace
