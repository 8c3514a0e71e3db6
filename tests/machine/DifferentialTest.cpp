// The translated fast path against the byte interpreter: the same image,
// sliced by the same budgets, must leave the same state at every slice end
// (value and tag areas, top, pc, frames, marks, slice result).
#include <cstring>
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "MachineSnapshot.h"
#include "RandomProgram.h"
#include "Translation.h"
#include "TranslationFlaw.h"
#include "machine/Testing.h"

namespace {

// Where two runs first differ, for the failure message.
std::string FirstDifference(const MachineSnapshot& a, const MachineSnapshot& b) {
    if (a.result != b.result)
        return "slice result " + std::to_string(static_cast<int>(a.result)) + " / " +
               std::to_string(static_cast<int>(b.result));
    if (a.active != b.active) return "active";
    if (a.pc != b.pc) return "pc " + std::to_string(a.pc) + " / " + std::to_string(b.pc);
    if (a.top != b.top) return "top " + std::to_string(a.top) + " / " + std::to_string(b.top);
    for (size_t i = 0; i < a.values.size() && i < b.values.size(); ++i) {
        if (a.values[i] != b.values[i]) return "value of cell " + std::to_string(i);
        if (a.tags[i] != b.tags[i]) return "tag of cell " + std::to_string(i);
    }
    if (a.callMark != b.callMark)
        return "call mark " + std::to_string(a.callMark) + " / " + std::to_string(b.callMark);
    return "frames or marks";
}

class DifferentialTest : public MachineTest {
protected:
    // Runs `slices` slices of `budget` instructions each (0: unlimited) and
    // answers the state after each one.
    std::vector<MachineSnapshot> Slices(const CodeBuilder& code, bool fast, uint64_t budget, int slices,
                                        bool flawed = false) {
        FreshMachine();
        SetFastPathEnabled(fast);
        SetTranslationFlawForTesting(flawed);
        MachineContext* context = Start(code);
        SetInstructionBudget(budget);
        std::vector<MachineSnapshot> states;
        for (int i = 0; i < slices; ++i) {
            const SliceResult result = RunSlice();
            states.push_back(TakeSnapshot(*context, result));
            if (ActiveContext() == nullptr) break;
        }
        SetInstructionBudget(0);
        return states;
    }

    // Both ways at one budget: the same state at every slice end.
    // Runs the whole program both ways (no budget): `whole` is the byte
    // interpreter's end state, and the fast path must end the same.
    void RunWholeBothWays(const CodeBuilder& code, MachineSnapshot& whole) {
        const std::vector<MachineSnapshot> bytes = Slices(code, false, 0, 1);
        ASSERT_EQ(bytes.size(), 1u);
        const std::vector<MachineSnapshot> fast = Slices(code, true, 0, 1);
        ASSERT_EQ(fast.size(), 1u);
        EXPECT_TRUE(bytes[0] == fast[0]) << FirstDifference(bytes[0], fast[0]);
        whole = bytes[0];
    }

    void ExpectSameSlices(const CodeBuilder& code, uint64_t budget, int slices) {
        const std::vector<MachineSnapshot> bytes = Slices(code, false, budget, slices);
        const std::vector<MachineSnapshot> fast = Slices(code, true, budget, slices);
        ASSERT_EQ(bytes.size(), fast.size()) << "budget " << budget;
        for (size_t i = 0; i < bytes.size(); ++i)
            ASSERT_TRUE(bytes[i] == fast[i])
                << "budget " << budget << ", slice " << i << ": " << FirstDifference(bytes[i], fast[i]);
    }

    // Runs `rounds` random programs both ways; answers how many differed
    // (and the first difference in `where`).
    int CompareRandomPrograms(int rounds, bool calls, std::string& where, uint64_t& translated) {
        int differing = 0;
        translated = 0;
        for (int round = 0; round < rounds; ++round) {
            RandomProgram maker(static_cast<uint32_t>(round) * 104729u + 17u, calls);
            const CodeBuilder code = maker.Make();
            // Small budgets end slices in the middle of statements.
            const uint64_t budget = 1 + (static_cast<uint64_t>(round) * 2654435761u >> 9) % 90;
            const std::vector<MachineSnapshot> bytes = Slices(code, false, budget, 40);
            const std::vector<MachineSnapshot> fast = Slices(code, true, budget, 40);
            translated += TranslatedInstructionsForTesting();
            bool same = bytes.size() == fast.size();
            for (size_t i = 0; same && i < bytes.size(); ++i) {
                if (!(bytes[i] == fast[i])) {
                    same = false;
                    if (where.empty()) {
                        where = "round " + std::to_string(round) + ", slice " + std::to_string(i) + ": " +
                                FirstDifference(bytes[i], fast[i]);
                    }
                }
            }
            if (!same) ++differing;
        }
        return differing;
    }
};

TEST_F(DifferentialTest, RandomProgramsLeaveTheSameStateAtEverySliceEnd) {
    if (!InstructionBudgetAvailable()) GTEST_SKIP() << "built without the instruction budget";
    for (bool calls : {false, true}) {
        std::string where;
        uint64_t translated = 0;
        EXPECT_EQ(CompareRandomPrograms(400, calls, where, translated), 0)
            << (calls ? "with calls: " : "") << where;
        EXPECT_GT(translated, 20000u) << "the fast path must actually run";
    }
}

// Loops in the compiler's shapes over global and local scalars and a global
// array, with conversions on the way, ending with RETURN.
CodeBuilder LoopProgram() {
    CodeBuilder c;
    // int i; int s; float x; int a[50];  (globals 0, 1, 2, 3..52)
    c.MkStack("iif" + std::string(50, 'i')).MkLocStack("if");
    auto forLoop = [&](int8_t counter, bool local, int8_t limit, auto body) {
        c.Byte(counter).Op(op::PUSH).Byte(0).Op(local ? op::StoreLocal : op::StoreGlobal).Op(op::ClearStack);
        const uint32_t loop = c.Here();
        c.Byte(counter).Op(local ? op::LoadLocal : op::LoadGlobal).Op(op::PUSH).Byte(limit).Op(op::Lt);
        const uint32_t exit = c.Jump(op::IFGOTO);
        const uint32_t toBody = c.Jump(op::GOTO);
        const uint32_t update = c.Here();
        c.Byte(counter).Op(op::PostInc);
        c.JumpTo(op::GOTO, loop);
        c.Patch(toBody, c.Here());
        body();
        c.JumpTo(op::GOTO, update);
        c.Patch(exit, c.Here());
    };
    forLoop(0, false, 100, [&] {
        // a[i % 50] = a[i * 7 % 50] + i % 13;
        c.Byte(3)
            .Op(op::PUSH)
            .Byte(0)
            .Op(op::LoadGlobal)
            .Op(op::PUSH)
            .Byte(50)
            .Ops(op::Mod, op::Add, op::PUSH);
        c.Byte(3)
            .Op(op::PUSH)
            .Byte(0)
            .Op(op::LoadGlobal)
            .Op(op::PUSH)
            .Byte(7)
            .Op(op::Mul)
            .Op(op::PUSH)
            .Byte(50);
        c.Ops(op::Mod, op::Add, op::LoadGlobal, op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(13);
        c.Ops(op::Mod, op::Add, op::StoreGlobal, op::ClearStack);
        // x = x * 0.5 + i;  (an int converted on the way)
        c.Byte(2).Op(op::PUSH).Byte(2).Op(op::LoadGlobal).Op(op::PUSH).Float(0.5f).Op(op::Mul).Op(op::PUSH);
        c.Byte(0).Op(op::LoadGlobal).Ops(op::Add, op::StoreGlobal, op::ClearStack);
    });
    forLoop(-2, true, 90, [&] {
        // s = s - l(-2) / 3 + 4;  l(-1) = s;  (a float local given an int)
        c.Byte(1)
            .Op(op::PUSH)
            .Byte(1)
            .Op(op::LoadGlobal)
            .Op(op::PUSH)
            .Byte(-2)
            .Op(op::LoadLocal)
            .Op(op::PUSH)
            .Byte(3);
        c.Ops(op::Div, op::Sub, op::PUSH).Byte(4).Ops(op::Add, op::StoreGlobal, op::ClearStack);
        c.Byte(-1).Op(op::PUSH).Byte(1).Op(op::LoadGlobal).Ops(op::StoreLocal, op::ClearStack);
    });
    c.Op(op::RETURN);
    return c;
}

// Whole runs of such loops: the translated run gives the same globals and
// leftovers as the interpreter.
TEST_F(DifferentialTest, WholeRunsOfLoopsAgree) {
    const CodeBuilder c = LoopProgram();
    const std::vector<MachineSnapshot> bytes = Slices(c, false, 0, 1);
    const std::vector<MachineSnapshot> fast = Slices(c, true, 0, 1);
    ASSERT_EQ(bytes.size(), 1u);
    ASSERT_EQ(fast.size(), 1u);
    EXPECT_EQ(bytes[0].result, SliceResult::Ended);
    EXPECT_TRUE(bytes[0] == fast[0]) << FirstDifference(bytes[0], fast[0]);
    EXPECT_GT(TranslatedInstructionsForTesting(), 5000u);
}

// A translation that leaves one wrong leftover (a tag above the top) is
// caught, at the end of a run and at slice ends.
TEST_F(DifferentialTest, AWrongLeftoverIsCaught) {
    const CodeBuilder c = LoopProgram();
    const bool endDiffers = !(Slices(c, false, 0, 1) == Slices(c, true, 0, 1, true));
    const bool sliceEndsDiffer = !(Slices(c, false, 37, 400) == Slices(c, true, 37, 400, true));
    EXPECT_TRUE(endDiffers) << "the flawed translation went unnoticed at the end";
    if (InstructionBudgetAvailable()) {
        EXPECT_TRUE(sliceEndsDiffer) << "unnoticed at slice ends";
    }
}

// Vector statements (loads, + - * / with vectors and floats, stores) in a
// loop, sliced at every budget up to two passes and run whole.
TEST_F(DifferentialTest, VectorStatementsAgree) {
    CodeBuilder c;
    // vector p, v, q; int i;  (globals 0, 3, 6, 9)
    c.MkStack("vyzvyzvyzi").MkLocStack("");
    c.Byte(3).Op(op::PUSH).Vector(1.0f, 2.0f, 0.5f).Ops(op::StoreGlobal, op::ClearStack);
    c.Byte(9).Op(op::PUSH).Byte(0).Ops(op::StoreGlobal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(9).Op(op::LoadGlobal).Op(op::PUSH).Byte(40).Op(op::Lt);
    const uint32_t exit = c.Jump(op::IFGOTO);
    // p = p + v * 0.5;
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(3).Op(op::LoadGlobal).Op(op::PUSH);
    c.Float(0.5f).Ops(op::Mul, op::Add, op::StoreGlobal, op::ClearStack);
    // q = (p - v) / 3.0 + 1.5;  (a float added to z only)
    c.Byte(6).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(3).Op(op::LoadGlobal).Op(op::Sub);
    c.Op(op::PUSH).Float(3.0f).Op(op::Div).Op(op::PUSH).Float(1.5f).Ops(op::Add, op::StoreGlobal,
                                                                        op::ClearStack);
    // v = v * q - p * 2;  (an int right operand leaves the vector as it is)
    c.Byte(3)
        .Op(op::PUSH)
        .Byte(3)
        .Op(op::LoadGlobal)
        .Op(op::PUSH)
        .Byte(6)
        .Op(op::LoadGlobal)
        .Op(op::Mul)
        .Op(op::PUSH);
    c.Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(2).Ops(op::Mul, op::Sub, op::StoreGlobal, op::ClearStack);
    c.Byte(9).Ops(op::PostInc, op::ClearStack);
    c.JumpTo(op::GOTO, loop);
    c.Patch(exit, c.Here());
    c.Op(op::RETURN);
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    EXPECT_EQ(whole.result, SliceResult::Ended);
    EXPECT_GT(TranslatedInstructionsForTesting(), 1500u) << "the vector statements must be translated";
    if (!InstructionBudgetAvailable()) return;
    for (uint64_t budget = 1; budget <= 130; ++budget) {
        ASSERT_TRUE(Slices(c, false, budget, 3) == Slices(c, true, budget, 3)) << "budget " << budget;
    }
}

// Vector statements of the forms the proven loop runs by their own handler
// («d = a op b;», «d = a op (b op constant);», «d = a op f;» with f a float
// variable or constant), of locals, globals and both, every operator, in a
// loop of main that calls a function whose vector locals are read before
// anything is stored to them: they hold the cells the statements before the
// call left above the top. Compared whole and sliced at every budget.
CodeBuilder VectorStoreProgram() {
    CodeBuilder c;
    // vector g; float kf; f (globals 0, 3, 4)
    c.MkStack("vyzfp");
    const uint32_t slot = c.StoreFunctionGlobal(4);
    c.Byte(3).Op(op::PUSH).Float(1.25f).Ops(op::StoreGlobal, op::ClearStack);
    const uint32_t toMain = c.Jump(op::GOTO);
    auto load = [&c](int8_t variable) { c.Byte(variable).Op(variable < 0 ? op::LoadLocal : op::LoadGlobal); };
    auto store = [&c](int8_t variable) {
        c.Ops(variable < 0 ? op::StoreLocal : op::StoreGlobal, op::ClearStack);
    };
    // d = a o b;
    auto binary = [&](int8_t d, int8_t a, uint8_t o, int8_t b) {
        c.Byte(d).Op(op::PUSH);
        load(a);
        c.Op(op::PUSH);
        load(b);
        c.Op(o);
        store(d);
    };
    // d = a o (b inner k);
    auto withInner = [&](int8_t d, int8_t a, uint8_t o, int8_t b, uint8_t inner, float k) {
        c.Byte(d).Op(op::PUSH);
        load(a);
        c.Op(op::PUSH);
        load(b);
        c.Op(op::PUSH).Float(k).Ops(inner, o);
        store(d);
    };
    // d = a o k;
    auto withConstant = [&](int8_t d, int8_t a, uint8_t o, float k) {
        c.Byte(d).Op(op::PUSH);
        load(a);
        c.Op(op::PUSH).Float(k).Op(o);
        store(d);
    };
    // void f() { vector u; vector w; g = g + w * 0.5; g = g - u; }  (u, w never stored)
    c.PatchInt(slot, static_cast<int32_t>(c.Here()));
    c.MkLocStack("vyzvyz");
    withInner(0, 0, op::Add, -3, op::Mul, 0.5f);
    binary(0, 0, op::Sub, -6);
    c.Op(op::RETURN);
    // void main() { vector p; vector v; vector q; float s; int i; ... }  (locals -11, -8, -5, -2, -1)
    c.Patch(toMain, c.Here());
    c.MkLocStack("vyzvyzvyzfi");
    c.Byte(-8).Op(op::PUSH).Vector(1.0f, 2.0f, 0.5f).Ops(op::StoreLocal, op::ClearStack);
    c.Byte(-2).Op(op::PUSH).Float(0.75f).Ops(op::StoreLocal, op::ClearStack);
    c.Byte(-1).Op(op::PUSH).Byte(0).Ops(op::StoreLocal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(5).Op(op::Lt);
    const uint32_t exit = c.Jump(op::IFGOTO);
    withInner(-11, -11, op::Add, -8, op::Mul, 0.5f);  // p = p + v * 0.5;
    binary(-5, -11, op::Sub, -8);                     // q = p - v;
    binary(-5, -5, op::Mul, -2);                      // q = q * s;
    withConstant(-8, -8, op::Add, 0.25f);             // v = v + 0.25;  (z alone)
    withInner(-11, -11, op::Div, -5, op::Add, 2.0f);  // p = p / (q + 2.0);
    withInner(0, -11, op::Mul, -8, op::Sub, 0.75f);   // g = p * (v - 0.75);
    binary(-5, 0, op::Div, 3);                        // q = g / kf;
    withConstant(0, 0, op::Sub, 1.5f);                // g = g - 1.5;
    withInner(0, 0, op::Mul, 0, op::Div, 4.0f);       // g = g * (g / 4.0);
    binary(-11, -11, op::Sub, 3);                     // p = p - kf;
    withInner(-8, -8, op::Div, -11, op::Sub, 3.0f);   // v = v / (p - 3.0);
    c.Op(op::MarkFrame).Byte(4).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    binary(-5, -5, op::Add, -11);  // q = q + p;  (over the leftovers of f)
    c.Byte(-1).Ops(op::PostInc, op::ClearStack);
    c.JumpTo(op::GOTO, loop);
    c.Patch(exit, c.Here());
    c.Op(op::RETURN);
    return c;
}

TEST_F(DifferentialTest, VectorStoresOfTheProvenLoopAgreeAtEveryBudget) {
    const CodeBuilder c = VectorStoreProgram();
    {
        // The statements are in the handlers' forms.
        fast::Translation t;
        t.code = c.Bytes().data();
        t.size = static_cast<uint32_t>(c.Bytes().size());
        fast::Translate(t);
        int local = 0, global = 0;
        for (const fast::FastOp& op : t.ops) {
            local += op.proofForm == fast::kVectorStore ? 1 : 0;
            global += op.proofForm == fast::kGlobalVectorStore ? 1 : 0;
        }
        EXPECT_EQ(local, 12);
        EXPECT_EQ(global, 2);
    }
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    EXPECT_EQ(whole.result, SliceResult::Ended);
    EXPECT_GT(TranslatedInstructionsForTesting(), 700u) << "the vector statements must be translated";
    if (!InstructionBudgetAvailable()) return;
    for (uint64_t budget = 1; budget <= 260; ++budget)
        ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 8));
}

// A function with a parameter and a vector local, calling itself twice, and
// a main loop with a vector local: loads, stores and arithmetic of vector
// locals, MarkFrame, CALL, the callee's frame, RETURN and the ClearStack
// after it, compared whole and sliced at every budget (a call that cannot run
// whole falls to the byte interpreter; the slice ends where it would).
CodeBuilder CallingProgram(int depth) {
    CodeBuilder c;
    // vector g; int n; f (globals 0, 3, 4)
    c.MkStack("vyzip");
    const uint32_t slot = c.StoreFunctionGlobal(4);
    const uint32_t toMain = c.Jump(op::GOTO);
    c.PatchInt(slot, static_cast<int32_t>(c.Here()));
    // void f(int d) { vector w; w = g * 0.5 + g; g = w - g * 0.25; if (d > 0) { f(d - 1); f(d - 1); } }
    c.MkLocStack("ivyz");
    c.Byte(-3).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Float(0.5f).Op(op::Mul).Op(op::PUSH);
    c.Byte(0).Op(op::LoadGlobal).Ops(op::Add, op::StoreLocal, op::ClearStack);
    c.Byte(-3)
        .Op(op::PUSH)
        .Byte(-3)
        .Op(op::LoadLocal)
        .Op(op::PUSH)
        .Float(2.0f)
        .Ops(op::Div, op::StoreLocal, op::ClearStack);
    c.Byte(0).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH);
    c.Float(0.25f).Ops(op::Mul, op::Sub, op::StoreGlobal, op::ClearStack);
    c.Byte(-4).Op(op::LoadLocal).Op(op::PUSH).Byte(0).Op(op::Gt);
    const uint32_t skip = c.Jump(op::IFGOTO);
    for (int k = 0; k < 2; ++k) {
        c.Op(op::MarkFrame).Byte(-4).Op(op::LoadLocal).Op(op::PUSH).Byte(1).Op(op::Sub).Op(op::PUSH);
        c.Byte(4).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    }
    c.Patch(skip, c.Here());
    c.Op(op::RETURN);
    // void main() { vector p; int i; g = Vector(1, 2, 0.5); for (i = 0; i < 4; i++) { f(depth); p = p + g; n
    // = n + i; } }
    c.Patch(toMain, c.Here());
    c.MkLocStack("vyzi");
    c.Byte(0).Op(op::PUSH).Vector(1.0f, 2.0f, 0.5f).Ops(op::StoreGlobal, op::ClearStack);
    c.Byte(-1).Op(op::PUSH).Byte(0).Ops(op::StoreLocal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(4).Op(op::Lt);
    const uint32_t exit = c.Jump(op::IFGOTO);
    c.Op(op::MarkFrame).Byte(static_cast<int8_t>(depth)).Op(op::PUSH);
    c.Byte(4).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    c.Byte(-4).Op(op::PUSH).Byte(-4).Op(op::LoadLocal).Op(op::PUSH).Byte(0).Op(op::LoadGlobal);
    c.Ops(op::Add, op::StoreLocal, op::ClearStack);
    c.Byte(3).Op(op::PUSH).Byte(3).Op(op::LoadGlobal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreGlobal, op::ClearStack);
    c.Byte(-1).Ops(op::PostInc, op::ClearStack);
    c.JumpTo(op::GOTO, loop);
    c.Patch(exit, c.Here());
    c.Op(op::RETURN);
    return c;
}

TEST_F(DifferentialTest, CallsRecursionAndVectorLocalsAgreeAtEveryBudget) {
    const CodeBuilder c = CallingProgram(3);
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    EXPECT_EQ(whole.result, SliceResult::Ended);
    EXPECT_GT(TranslatedInstructionsForTesting(), 1500u) << "the calls and vector locals must be translated";
    if (!InstructionBudgetAvailable()) return;
    for (uint64_t budget = 1; budget <= 700; budget += budget < 160 ? 1 : 7)
        ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 6));
}

// Calls of three arguments (a local with an operator, a constant, a global,
// a local doubled), recursion and returns into a caller whose locals it reads
// again: the call with its arguments, CALL and the callee's frame as one
// operation, RETURN and the ClearStack after it as another, sliced at every
// budget up to several calls and at coarser budgets through the whole run.
CodeBuilder ArgumentCallingProgram() {
    CodeBuilder c;
    // int acc; int gk; f (globals 0, 1, 2)
    c.MkStack("iip");
    const uint32_t slot = c.StoreFunctionGlobal(2);
    const uint32_t toMain = c.Jump(op::GOTO);
    c.PatchInt(slot, static_cast<int32_t>(c.Here()));
    // void walk(int d, int k, int e) { acc = acc + k % 7 + e;
    //   if (d > 0) { walk(d - 1, k + 1, gk); walk(d - 1, 3, k * 2); } }
    c.MkLocStack("iii");
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-2).Op(op::LoadLocal).Op(op::PUSH);
    c.Byte(7).Ops(op::Mod, op::Add).Op(op::PUSH).Byte(-1).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreGlobal, op::ClearStack);
    c.Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(0).Op(op::Gt);
    const uint32_t skip = c.Jump(op::IFGOTO);
    c.Op(op::MarkFrame).Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(1).Ops(op::Sub, op::X2i).Op(op::PUSH);
    c.Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Byte(1).Ops(op::Add, op::X2i).Op(op::PUSH);
    c.Byte(1).Ops(op::LoadGlobal, op::X2i).Op(op::PUSH);
    c.Byte(2).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    c.Op(op::MarkFrame).Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(1).Ops(op::Sub, op::X2i).Op(op::PUSH);
    c.Byte(3).Op(op::X2i).Op(op::PUSH);
    c.Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Byte(2).Ops(op::Mul, op::X2i).Op(op::PUSH);
    c.Byte(2).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    c.Patch(skip, c.Here());
    c.Op(op::RETURN);
    // void main() { int i; for (i = 0; i < 3; i++) { walk(4, i, 5); gk = gk + i; } }
    c.Patch(toMain, c.Here());
    c.MkLocStack("i");
    c.Byte(-1).Op(op::PUSH).Byte(0).Ops(op::StoreLocal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(3).Op(op::Lt);
    const uint32_t exit = c.Jump(op::IFGOTO);
    c.Op(op::MarkFrame).Byte(4).Op(op::X2i).Op(op::PUSH).Byte(-1).Ops(op::LoadLocal, op::X2i).Op(op::PUSH);
    c.Byte(5).Op(op::X2i).Op(op::PUSH).Byte(2).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    c.Byte(1).Op(op::PUSH).Byte(1).Op(op::LoadGlobal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreGlobal, op::ClearStack);
    c.Byte(-1).Ops(op::PostInc, op::ClearStack);
    c.JumpTo(op::GOTO, loop);
    c.Patch(exit, c.Here());
    c.Op(op::RETURN);
    return c;
}

TEST_F(DifferentialTest, CallsWithArgumentsAgreeAtEveryBudget) {
    const CodeBuilder c = ArgumentCallingProgram();
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    EXPECT_EQ(whole.result, SliceResult::Ended);
    EXPECT_NE(whole.values[0], 0);
    EXPECT_GT(TranslatedInstructionsForTesting(), 3000u) << "the calls must be translated";
    if (!InstructionBudgetAvailable()) return;
    for (uint64_t budget = 1; budget <= 150; ++budget)
        ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 12));
    for (uint64_t budget : {37u, 61u, 149u, 400u, 997u})
        ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 6000 / static_cast<int>(budget) + 2));
}

// A loop over locals in the forms a proven frame runs by their own code: a
// local against a constant and its branch, the counter's ++ joined to that
// test, chains of one and two constant operators stored to a local or
// branched on, ints and floats, statements of two variables; sliced at every
// budget.
CodeBuilder ProvenLoopProgram() {
    CodeBuilder c;
    // void main() { int i; int s; float x; float y; ... }  (locals -4 .. -1)
    c.MkStack("i").MkLocStack("iiff");
    c.Byte(-4).Op(op::PUSH).Byte(0).Ops(op::StoreLocal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(-4).Op(op::LoadLocal).Op(op::PUSH).Byte(14).Op(op::Lt);
    const uint32_t exit = c.Jump(op::IFGOTO);
    const uint32_t toBody = c.Jump(op::GOTO);
    const uint32_t update = c.Here();
    c.Byte(-4).Op(op::PostInc);
    c.JumpTo(op::GOTO, loop);
    c.Patch(toBody, c.Here());
    // if (i % 3 == 0) { s = s - 1; } else { s = s * 3 + 2; }
    c.Byte(-4).Op(op::LoadLocal).Op(op::PUSH).Byte(3).Op(op::Mod).Op(op::PUSH).Byte(0).Op(op::Eq);
    const uint32_t toElse = c.Jump(op::IFGOTO);
    c.Byte(-3)
        .Op(op::PUSH)
        .Byte(-3)
        .Op(op::LoadLocal)
        .Op(op::PUSH)
        .Byte(1)
        .Ops(op::Sub, op::StoreLocal, op::ClearStack);
    const uint32_t toEnd = c.Jump(op::GOTO);
    c.Patch(toElse, c.Here());
    c.Byte(-3).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(3).Op(op::Mul).Op(op::PUSH).Byte(2);
    c.Ops(op::Add, op::StoreLocal, op::ClearStack);
    c.Patch(toEnd, c.Here());
    // s = s + i % 5;  g = g - s;  (two variables: locals, then a global and a local)
    c.Byte(-3).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(-4).Op(op::LoadLocal).Op(op::PUSH);
    c.Byte(5).Ops(op::Mod, op::Add, op::StoreLocal, op::ClearStack);
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-3).Op(op::LoadLocal);
    c.Ops(op::Sub, op::StoreGlobal, op::ClearStack);
    // x = x * 0.5 + 1.0;  y = (y + 3.0) / 2.0;  (y left on the stack: no ClearStack)
    c.Byte(-2).Op(op::PUSH).Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Float(0.5f).Op(op::Mul).Op(op::PUSH);
    c.Float(1.0f).Ops(op::Add, op::StoreLocal, op::ClearStack);
    c.Byte(-1).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Float(3.0f).Op(op::Add).Op(op::PUSH);
    c.Float(2.0f).Ops(op::Div, op::StoreLocal, op::ClearStack);
    // s = s + i / 0;  s = s - s % -1;  (divisors a division must check)
    c.Byte(-3).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(-4).Op(op::LoadLocal).Op(op::PUSH);
    c.Byte(0).Ops(op::Div, op::Add, op::StoreLocal, op::ClearStack);
    c.Byte(-3).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::PUSH);
    c.Byte(-1).Ops(op::Mod, op::Sub, op::StoreLocal, op::ClearStack);
    // s = s + i;  then a GOTO to the GOTO back to the update
    c.Byte(-3).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(-4).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreLocal, op::ClearStack);
    const uint32_t toJump = c.Jump(op::GOTO);
    c.Patch(toJump, c.Here());
    c.JumpTo(op::GOTO, update);
    c.Patch(exit, c.Here());
    // g = s;
    c.Byte(0).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Ops(op::StoreGlobal, op::ClearStack);
    c.Op(op::RETURN);
    return c;
}

// int g; int a[4]; void main() { int i; float x;
//   for (i = 0; i < 12; i++) { a[i % 4] = a[i * 3 % 4] + i; x = x + sin(x) * 0.5;
//     if (a[i % 4] > 9) { g = g + 1; } }
//   g = g + a[i]; }  (a[12] is a cell past the array whose tag is no int)
// Statements of element reads and writes and built-ins: no form of their own.
CodeBuilder GeneralLoopProgram() {
    CodeBuilder c;
    c.MkStack("iiiii").MkLocStack("if");
    c.Byte(-2).Op(op::PUSH).Byte(0).Ops(op::StoreLocal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Byte(12).Op(op::Lt);
    const uint32_t exit = c.Jump(op::IFGOTO);
    const uint32_t toBody = c.Jump(op::GOTO);
    const uint32_t update = c.Here();
    c.Byte(-2).Op(op::PostInc);
    c.JumpTo(op::GOTO, loop);
    c.Patch(toBody, c.Here());
    c.Byte(1).Op(op::PUSH).Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Byte(4).Ops(op::Mod, op::Add).Op(op::PUSH);
    c.Byte(1).Op(op::PUSH).Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Byte(3).Op(op::Mul).Op(op::PUSH).Byte(4);
    c.Ops(op::Mod, op::Add, op::LoadGlobal).Op(op::PUSH).Byte(-2).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreGlobal, op::ClearStack);
    c.Byte(-1).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal);
    c.Ops(op::X2f, op::Sin).Op(op::PUSH).Float(0.5f).Ops(op::Mul, op::Add, op::StoreLocal, op::ClearStack);
    c.Byte(1)
        .Op(op::PUSH)
        .Byte(-2)
        .Op(op::LoadLocal)
        .Op(op::PUSH)
        .Byte(4)
        .Ops(op::Mod, op::Add, op::LoadGlobal);
    c.Op(op::PUSH).Byte(9).Op(op::Gt);
    const uint32_t skip = c.Jump(op::IFGOTO);
    c.Byte(0)
        .Op(op::PUSH)
        .Byte(0)
        .Op(op::LoadGlobal)
        .Op(op::PUSH)
        .Byte(1)
        .Ops(op::Add, op::StoreGlobal, op::ClearStack);
    c.Patch(skip, c.Here());
    c.JumpTo(op::GOTO, update);
    c.Patch(exit, c.Here());
    c.Byte(0)
        .Op(op::PUSH)
        .Byte(0)
        .Op(op::LoadGlobal)
        .Op(op::PUSH)
        .Byte(1)
        .Op(op::PUSH)
        .Byte(-2)
        .Op(op::LoadLocal);
    c.Ops(op::Add, op::LoadGlobal, op::Add, op::StoreGlobal, op::ClearStack);
    c.Op(op::RETURN);
    return c;
}

TEST_F(DifferentialTest, ProvenLoopsAgreeAtEveryBudget) {
    const struct {
        const char* name;
        CodeBuilder code;
    } programs[] = {{"the forms", ProvenLoopProgram()}, {"general statements", GeneralLoopProgram()}};
    for (const auto& [name, c] : programs) {
        SCOPED_TRACE(name);
        MachineSnapshot whole;
        ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
        EXPECT_EQ(whole.result, SliceResult::Ended);
        EXPECT_GT(TranslatedInstructionsForTesting(), 400u) << "the loop must be translated";
        if (!InstructionBudgetAvailable()) continue;
        for (uint64_t budget = 1; budget <= 150; ++budget)
            ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 60));
    }
}

// int g; void main() { int i; int s;
//   for (i = start; i TEST limit; i++ or i--) { if (i BRANCH 7) { s = s + 1; } s = s + i; }
//   g = s; }
// A loop's test joined to its «i++» and a compare branched on, of a local
// with a constant, for one compare of each.
CodeBuilder CompareLoopProgram(uint8_t test, int8_t start, int8_t limit, bool down, uint8_t branch) {
    CodeBuilder c;
    c.MkStack("i").MkLocStack("ii");
    c.Byte(-2).Op(op::PUSH).Byte(start).Ops(op::StoreLocal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Byte(limit).Op(test);
    const uint32_t exit = c.Jump(op::IFGOTO);
    const uint32_t toBody = c.Jump(op::GOTO);
    const uint32_t update = c.Here();
    c.Byte(-2).Op(down ? op::PostDec : op::PostInc);
    c.JumpTo(op::GOTO, loop);
    c.Patch(toBody, c.Here());
    c.Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Byte(7).Op(branch);
    const uint32_t past = c.Jump(op::IFGOTO);
    c.Byte(-1).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(1).Ops(op::Add, op::StoreLocal,
                                                                                  op::ClearStack);
    c.Patch(past, c.Here());
    c.Byte(-1).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(-2).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreLocal, op::ClearStack);
    c.JumpTo(op::GOTO, update);
    c.Patch(exit, c.Here());
    c.Byte(0).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Ops(op::StoreGlobal, op::ClearStack);
    c.Op(op::RETURN);
    return c;
}

TEST_F(DifferentialTest, EveryCompareOfALoopAgreesAtEveryBudget) {
    // (The test's compare, the loop's start and limit, whether it counts down; each also branched on.)
    const struct {
        uint8_t test;
        int8_t start, limit;
        bool down;
    } loops[] = {
        {op::Lt, 0, 14, false}, {op::Le, 0, 13, false}, {op::Ne, 0, 14, false},
        {op::Gt, 14, 0, true},  {op::Ge, 13, 0, true},  {op::Eq, 0, 0, false},
    };
    for (const auto& l : loops) {
        const uint8_t branch = loops[(&l - loops + 1) % std::size(loops)].test;
        SCOPED_TRACE(::testing::Message() << "test " << int(l.test) << ", branch " << int(branch));
        const CodeBuilder c = CompareLoopProgram(l.test, l.start, l.limit, l.down, branch);
        MachineSnapshot whole;
        ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
        EXPECT_EQ(whole.result, SliceResult::Ended);
        if (!InstructionBudgetAvailable()) continue;
        for (uint64_t budget = 1; budget <= 40; ++budget)
            ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 60));
    }
}

// «s = s op (b op2 k);» of locals in a loop, then «b = b + step;», for the
// operators one handler runs together (ints or floats), with the result stored
// to a global at the end.
CodeBuilder JoinedStatementProgram(bool floats, uint8_t outer, uint8_t inner) {
    CodeBuilder c;
    // void main() { int i; int|float s; int|float b; ... }  (locals -3 .. -1)
    c.MkStack(floats ? "f" : "i").MkLocStack(floats ? "iff" : "iii");
    auto constant = [&](int whole, float part) -> CodeBuilder& {
        return floats ? c.Float(part) : c.Byte(static_cast<int8_t>(whole));
    };
    c.Byte(-2).Op(op::PUSH);
    constant(7, 1.5f).Ops(op::StoreLocal, op::ClearStack);
    c.Byte(-1).Op(op::PUSH);
    constant(-5, 2.5f).Ops(op::StoreLocal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(6).Op(op::Lt);
    const uint32_t exit = c.Jump(op::IFGOTO);
    const uint32_t toBody = c.Jump(op::GOTO);
    const uint32_t update = c.Here();
    c.Byte(-3).Op(op::PostInc);
    c.JumpTo(op::GOTO, loop);
    c.Patch(toBody, c.Here());
    c.Byte(-2).Op(op::PUSH).Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH);
    constant(3, 0.75f).Ops(inner, outer, op::StoreLocal, op::ClearStack);
    c.Byte(-1).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH);
    constant(4, 1.25f).Ops(op::Add, op::StoreLocal, op::ClearStack);
    c.JumpTo(op::GOTO, update);
    c.Patch(exit, c.Here());
    c.Byte(0).Op(op::PUSH).Byte(-2).Op(op::LoadLocal).Ops(op::StoreGlobal, op::ClearStack);
    c.Op(op::RETURN);
    return c;
}

TEST_F(DifferentialTest, EveryJoinedTwoOperandStatementAgreesAtEveryBudget) {
    const struct {
        bool floats;
        uint8_t outer, inner;
    } statements[] = {
        {false, op::Add, op::Mod}, {false, op::Sub, op::Mod}, {false, op::Mul, op::Mod}, {false, op::Add, op::Div},
        {false, op::Sub, op::Div}, {false, op::Mul, op::Div}, {false, op::Add, op::Mul}, {false, op::Sub, op::Mul},
        {false, op::Mul, op::Add}, {false, op::Mul, op::Sub}, {false, op::Add, op::Add}, {false, op::Sub, op::Sub},
        {true, op::Add, op::Mul},  {true, op::Sub, op::Mul},  {true, op::Add, op::Div},  {true, op::Sub, op::Div},
        {true, op::Mul, op::Add},  {true, op::Mul, op::Sub},  {true, op::Div, op::Add},  {true, op::Div, op::Sub},
        {true, op::Add, op::Add},  {true, op::Sub, op::Sub},  {true, op::Mul, op::Mul},  {true, op::Mul, op::Div},
    };
    for (const auto& st : statements) {
        SCOPED_TRACE(::testing::Message() << (st.floats ? "floats" : "ints") << ", operator " << int(st.outer)
                                          << " of " << int(st.inner));
        const CodeBuilder c = JoinedStatementProgram(st.floats, st.outer, st.inner);
        MachineSnapshot whole;
        ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
        EXPECT_EQ(whole.result, SliceResult::Ended);
        if (!InstructionBudgetAvailable()) continue;
        for (uint64_t budget : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 23, 37, 61})
            ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 80));
    }
}

// «b = b op k op2 k2;» (or «if (b op k op2 k2) s = s + 1;» when op2 compares)
// of locals in a loop, for the pairs of operators one handler runs together.
CodeBuilder JoinedChainProgram(bool floats, uint8_t first, uint8_t second, bool branched) {
    CodeBuilder c;
    // void main() { int i; int s; int|float b; ... }  (locals -3 .. -1)
    c.MkStack(floats ? "f" : "i").MkLocStack(floats ? "iif" : "iii");
    auto constant = [&](int whole, float part) -> CodeBuilder& {
        return floats ? c.Float(part) : c.Byte(static_cast<int8_t>(whole));
    };
    c.Byte(-1).Op(op::PUSH);
    constant(-4, 2.5f).Ops(op::StoreLocal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(7).Op(op::Lt);
    const uint32_t exit = c.Jump(op::IFGOTO);
    const uint32_t toBody = c.Jump(op::GOTO);
    const uint32_t update = c.Here();
    c.Byte(-3).Op(op::PostInc);
    c.JumpTo(op::GOTO, loop);
    c.Patch(toBody, c.Here());
    if (branched) {
        c.Byte(-1).Op(op::LoadLocal).Op(op::PUSH);
        constant(3, 0.5f).Op(first).Op(op::PUSH);
        constant(1, 1.0f).Op(second);
        const uint32_t past = c.Jump(op::IFGOTO);
        c.Byte(-2).Op(op::PUSH).Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Byte(1);
        c.Ops(op::Add, op::StoreLocal, op::ClearStack);
        c.Patch(past, c.Here());
        c.Byte(-1).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH);
        constant(1, 0.5f).Ops(op::Add, op::StoreLocal, op::ClearStack);
    } else {
        c.Byte(-1).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH);
        constant(3, 0.75f).Op(first).Op(op::PUSH);
        constant(5, 1.5f).Ops(second, op::StoreLocal, op::ClearStack);
    }
    c.JumpTo(op::GOTO, update);
    c.Patch(exit, c.Here());
    c.Byte(0).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Ops(op::StoreGlobal, op::ClearStack);
    c.Op(op::RETURN);
    return c;
}

TEST_F(DifferentialTest, EveryJoinedChainAgreesAtEveryBudget) {
    const struct {
        bool floats;
        uint8_t first, second;
        bool branched;
    } chains[] = {
        {true, op::Mul, op::Add, false},  {true, op::Mul, op::Sub, false},  {true, op::Add, op::Div, false},
        {true, op::Sub, op::Div, false},  {true, op::Add, op::Mul, false},  {true, op::Sub, op::Mul, false},
        {true, op::Div, op::Add, false},  {true, op::Div, op::Sub, false},  {false, op::Mul, op::Add, false},
        {false, op::Mul, op::Sub, false}, {false, op::Add, op::Mul, false}, {false, op::Sub, op::Mul, false},
        {false, op::Add, op::Mod, false}, {false, op::Mul, op::Mod, false}, {false, op::Mod, op::Eq, true},
        {false, op::Mod, op::Ne, true},   {false, op::Mod, op::Lt, true},   {false, op::Mod, op::Gt, true},
        {false, op::Add, op::Lt, true},   {false, op::Sub, op::Gt, true},
    };
    for (const auto& ch : chains) {
        SCOPED_TRACE(::testing::Message() << (ch.floats ? "floats" : "ints") << ", operators " << int(ch.first)
                                          << " then " << int(ch.second));
        const CodeBuilder c = JoinedChainProgram(ch.floats, ch.first, ch.second, ch.branched);
        MachineSnapshot whole;
        ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
        EXPECT_EQ(whole.result, SliceResult::Ended);
        if (!InstructionBudgetAvailable()) continue;
        for (uint64_t budget : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 23, 37, 61})
            ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 80));
    }
}

// Statements of scalar variables, constants and operators beyond the forms
// of one or two operands, in a function called with arguments: a tree of
// two products, a chain whose last operator takes a global from the left,
// division and remainder by a variable that becomes 0, a float statement, a
// comparison branched on and a statement of globals alone in the caller;
// whole and sliced at every budget over several calls.
CodeBuilder ExpressionProgram() {
    CodeBuilder c;
    // int acc; int gk; f; float h (globals 0, 1, 2, 3)
    c.MkStack("iipf");
    const uint32_t slot = c.StoreFunctionGlobal(2);
    const uint32_t toMain = c.Jump(op::GOTO);
    c.PatchInt(slot, static_cast<int32_t>(c.Here()));
    // void f(int x, int y, int z) { int s; float w;  (locals -5 .. -1)
    c.MkLocStack("iiiif");
    // acc = acc + (x * y + z) % 5;
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-5).Op(op::LoadLocal).Op(op::PUSH);
    c.Byte(-4).Op(op::LoadLocal).Op(op::Mul).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::Add).Op(op::PUSH);
    c.Byte(5).Ops(op::Mod, op::Add, op::StoreGlobal, op::ClearStack);
    // s = (x - y) * (z + 2) - gk / z + x % y;  (z and y become 0)
    c.Byte(-2).Op(op::PUSH).Byte(-5).Op(op::LoadLocal).Op(op::PUSH).Byte(-4).Op(op::LoadLocal).Op(op::Sub);
    c.Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::PUSH).Byte(2).Op(op::Add).Op(op::Mul).Op(op::PUSH);
    c.Byte(1).Op(op::LoadGlobal).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::Div).Op(op::Sub).Op(op::PUSH);
    c.Byte(-5)
        .Op(op::LoadLocal)
        .Op(op::PUSH)
        .Byte(-4)
        .Op(op::LoadLocal)
        .Ops(op::Mod, op::Add, op::StoreLocal, op::ClearStack);
    // w = (w * 0.5 + h) / 2.0;  h = h - w * w;
    c.Byte(-1).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Float(0.5f).Op(op::Mul).Op(op::PUSH);
    c.Byte(3)
        .Op(op::LoadGlobal)
        .Op(op::Add)
        .Op(op::PUSH)
        .Float(2.0f)
        .Ops(op::Div, op::StoreLocal, op::ClearStack);
    c.Byte(3).Op(op::PUSH).Byte(3).Op(op::LoadGlobal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH);
    c.Byte(-1).Op(op::LoadLocal).Ops(op::Mul, op::Sub, op::StoreGlobal, op::ClearStack);
    // if (s * 2 - acc > z) { acc = acc - s; }
    c.Byte(-2).Op(op::LoadLocal).Op(op::PUSH).Byte(2).Op(op::Mul).Op(op::PUSH).Byte(0).Op(op::LoadGlobal);
    c.Op(op::Sub).Op(op::PUSH).Byte(-3).Op(op::LoadLocal).Op(op::Gt);
    const uint32_t skip = c.Jump(op::IFGOTO);
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-2).Op(op::LoadLocal);
    c.Ops(op::Sub, op::StoreGlobal, op::ClearStack);
    c.Patch(skip, c.Here());
    c.Op(op::RETURN);
    // void main() { int i; for (i = 0; i < 6; i++) { f(i + 1, 3 - i, 2 - i); gk = gk * 3 + acc % 7 - 1; } }
    c.Patch(toMain, c.Here());
    c.MkLocStack("i");
    c.Byte(3).Op(op::PUSH).Float(1.25f).Ops(op::StoreGlobal, op::ClearStack);
    c.Byte(-1).Op(op::PUSH).Byte(0).Ops(op::StoreLocal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(6).Op(op::Lt);
    const uint32_t exit = c.Jump(op::IFGOTO);
    c.Op(op::MarkFrame).Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(1).Ops(op::Add, op::X2i).Op(op::PUSH);
    c.Byte(3).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Ops(op::Sub, op::X2i).Op(op::PUSH);
    c.Byte(2).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Ops(op::Sub, op::X2i).Op(op::PUSH);
    c.Byte(2).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    c.Byte(1).Op(op::PUSH).Byte(1).Op(op::LoadGlobal).Op(op::PUSH).Byte(3).Op(op::Mul).Op(op::PUSH);
    c.Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(7).Op(op::Mod).Op(op::Add).Op(op::PUSH).Byte(1);
    c.Ops(op::Sub, op::StoreGlobal, op::ClearStack);
    c.Byte(-1).Ops(op::PostInc, op::ClearStack);
    c.JumpTo(op::GOTO, loop);
    c.Patch(exit, c.Here());
    c.Op(op::RETURN);
    return c;
}

TEST_F(DifferentialTest, ExpressionStatementsAgreeAtEveryBudget) {
    const CodeBuilder c = ExpressionProgram();
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    EXPECT_EQ(whole.result, SliceResult::Ended);
    EXPECT_NE(whole.values[0], 0);
    EXPECT_GT(TranslatedInstructionsForTesting(), 500u) << "the statements must be translated";
    if (!InstructionBudgetAvailable()) return;
    for (uint64_t budget = 1; budget <= 260; ++budget)
        ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 14));
}

// A callee that points its own function's global at another function (and
// that one back, and at last at code that is no function): each call goes
// where the global points at that moment, and the bad one faults alike. The
// caller's frame is longer than one word of tags.
TEST_F(DifferentialTest, CallsFollowAFunctionGlobalTheirCalleeChanges) {
    CodeBuilder c;
    // int n; f (globals 0, 1)
    c.MkStack("ip");
    const uint32_t slot = c.StoreFunctionGlobal(1);
    const uint32_t toMain = c.Jump(op::GOTO);
    // void first(int d) { n = n + d; f = second; }
    const uint32_t first = c.Here();
    c.PatchInt(slot, static_cast<int32_t>(first));
    c.MkLocStack("i");
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreGlobal, op::ClearStack);
    c.Byte(1).Op(op::PUSH);
    const uint32_t toSecond = c.LoadPlaceholder();
    c.Ops(op::StoreGlobal, op::ClearStack, op::RETURN);
    // void second(int d) { n = n * 2 - d; f = n > 40 ? (not a function) : first; }
    c.PatchInt(toSecond, static_cast<int32_t>(c.Here()));
    c.MkLocStack("i");
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(2).Op(op::Mul).Op(op::PUSH);
    c.Byte(-1).Op(op::LoadLocal).Ops(op::Sub, op::StoreGlobal, op::ClearStack);
    c.Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(40).Op(op::Gt);
    const uint32_t back = c.Jump(op::IFGOTO);
    c.Byte(1)
        .Op(op::PUSH)
        .Load(static_cast<int32_t>(first + 1))
        .Ops(op::StoreGlobal, op::ClearStack, op::RETURN);
    c.Patch(back, c.Here());
    c.Byte(1).Op(op::PUSH).Load(static_cast<int32_t>(first)).Ops(op::StoreGlobal, op::ClearStack, op::RETURN);
    // void main() { int a, b, c, d, e, f, g, h, i; for (i = 0; i < 30; i++) { f(i); } }
    // (more locals than one word of tags holds)
    c.Patch(toMain, c.Here());
    c.MkLocStack("iiiiiiiii");
    c.Byte(-1).Op(op::PUSH).Byte(0).Ops(op::StoreLocal, op::ClearStack);
    const uint32_t loop = c.Here();
    c.Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(30).Op(op::Lt);
    const uint32_t exit = c.Jump(op::IFGOTO);
    c.Op(op::MarkFrame).Byte(-1).Ops(op::LoadLocal, op::X2i).Op(op::PUSH);
    c.Byte(1).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    c.Byte(-1).Ops(op::PostInc, op::ClearStack);
    c.JumpTo(op::GOTO, loop);
    c.Patch(exit, c.Here());
    c.Op(op::RETURN);
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    EXPECT_EQ(whole.result, SliceResult::Fault) << "the call into no function faults";
    EXPECT_GT(whole.values[0], 40);
    if (!InstructionBudgetAvailable()) return;
    for (uint64_t budget = 1; budget <= 120; ++budget)
        ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 30));
}

// A hand-made callee that moves its top slot down into its caller's frame,
// loads a float over the caller's integer local and moves back up: its own
// frame is intact when it returns, but the caller's is no longer the one its
// MkLocStack made, so the caller's statements must not read the local as an
// integer.
TEST_F(DifferentialTest, AReturnChecksTheFrameItsCalleeRetagged) {
    CodeBuilder c;
    // int g; f (globals 0, 1)
    c.MkStack("ip");
    const uint32_t slot = c.StoreFunctionGlobal(1);
    const uint32_t toMain = c.Jump(op::GOTO);
    c.PatchInt(slot, static_cast<int32_t>(c.Here()));
    c.MkLocStack("");
    c.Op(op::POP).Float(2.5f).Ops(op::PUSH, op::RETURN);
    c.Patch(toMain, c.Here());
    // int k = 5; f(); g = g + k; g = g + k * 3;
    c.MkLocStack("i");
    c.Byte(-1).Op(op::PUSH).Byte(5).Ops(op::StoreLocal, op::ClearStack);
    c.Op(op::MarkFrame).Byte(1).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreGlobal, op::ClearStack);
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal).Op(op::PUSH);
    c.Byte(3).Ops(op::Mul, op::Add, op::StoreGlobal, op::ClearStack);
    c.Op(op::RETURN);
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    ASSERT_EQ(whole.result, SliceResult::Ended);
    if (!InstructionBudgetAvailable()) return;
    for (uint64_t budget = 1; budget <= 40; ++budget)
        ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 40));
}

// A function's statements of a global made for its int tag, called again
// after a MkStack that declares the global a float: the loop's operations
// must find the tag changed and leave the statements to the byte
// interpreter, which adds in floats.
TEST_F(DifferentialTest, AGlobalRetaggedByMkStackIsNotTrusted) {
    CodeBuilder c;
    // int g; int pass; f (globals 0, 1, 2)
    c.MkStack("iip");
    const uint32_t slot = c.StoreFunctionGlobal(2);
    const uint32_t toMain = c.Jump(op::GOTO);
    c.PatchInt(slot, static_cast<int32_t>(c.Here()));
    // void f() { g = g + 3; g = g + 3; g = g + 3; }
    c.MkLocStack("");
    for (int k = 0; k < 3; ++k) {
        c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(3);
        c.Ops(op::Add, op::StoreGlobal, op::ClearStack);
    }
    c.Op(op::RETURN);
    // again: f(); pass = pass + 1; if (pass < 2) { float g; int pass; f (MkStack); goto again; }
    c.Patch(toMain, c.Here());
    const uint32_t again = c.Here();
    c.Op(op::MarkFrame).Byte(2).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    c.Byte(1).Op(op::PUSH).Byte(1).Op(op::LoadGlobal).Op(op::PUSH).Byte(1);
    c.Ops(op::Add, op::StoreGlobal, op::ClearStack);
    c.Byte(1).Op(op::LoadGlobal).Op(op::PUSH).Byte(2).Op(op::Lt);
    const uint32_t done = c.Jump(op::IFGOTO);
    c.MkStack("fip");
    c.JumpTo(op::GOTO, again);
    c.Patch(done, c.Here());
    c.Op(op::RETURN);
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    ASSERT_EQ(whole.result, SliceResult::Ended);
    EXPECT_EQ(whole.tags[0], tag::Float);
    EXPECT_GT(TranslatedInstructionsForTesting(), 0u);
    if (!InstructionBudgetAvailable()) return;
    for (uint64_t budget = 1; budget <= 60; ++budget)
        ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 60));
}

// A call inside another call's arguments («f(g(2));», g calling h): g's
// call of h runs while f's mark is pending, and CALL leaves that mark as the
// call mark, as the byte interpreter does.
TEST_F(DifferentialTest, ACallUnderAPendingMarkLeavesThatMark) {
    CodeBuilder c;
    // int r; f; g; h (globals 0, 1, 2, 3)
    c.MkStack("ippp");
    const uint32_t slotF = c.StoreFunctionGlobal(1);
    const uint32_t slotG = c.StoreFunctionGlobal(2);
    const uint32_t slotH = c.StoreFunctionGlobal(3);
    const uint32_t toMain = c.Jump(op::GOTO);
    // void h(int x) { r = r + x; }
    c.PatchInt(slotH, static_cast<int32_t>(c.Here()));
    c.MkLocStack("i");
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreGlobal, op::ClearStack, op::RETURN);
    // int g(int x) { h(x); h(x + 1); return x * 2; } (its value left in the slot RETURN leaves)
    c.PatchInt(slotG, static_cast<int32_t>(c.Here()));
    c.MkLocStack("i");
    c.Op(op::MarkFrame).Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(3).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    c.Op(op::MarkFrame).Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(1).Op(op::Add).Op(op::PUSH);
    c.Byte(3).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    c.Op(op::RETURN);
    // void f(int y) { r = r + y; }
    c.PatchInt(slotF, static_cast<int32_t>(c.Here()));
    c.MkLocStack("i");
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreGlobal, op::ClearStack, op::RETURN);
    // f(g(2)); twice
    c.Patch(toMain, c.Here());
    c.MkLocStack("");
    for (int k = 0; k < 2; ++k) {
        c.Op(op::MarkFrame).Op(op::MarkFrame).Byte(2).Op(op::PUSH).Byte(2).Ops(op::LoadGlobal, op::CALL);
        c.Op(op::PUSH).Byte(1).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    }
    c.Op(op::RETURN);
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    ASSERT_EQ(whole.result, SliceResult::Ended);
    EXPECT_GT(TranslatedInstructionsForTesting(), 0u);
    if (!InstructionBudgetAvailable()) return;
    for (uint64_t budget = 1; budget <= 80; ++budget)
        ASSERT_NO_FATAL_FAILURE(ExpectSameSlices(c, budget, 80));
}

// Recursion until the calls overflow: the fault ends the program at the same
// instruction with the same frames, whatever the budget.
TEST_F(DifferentialTest, ACallOverflowFaultsAlike) {
    CodeBuilder c;
    c.MkStack("ip");
    const uint32_t slot = c.StoreFunctionGlobal(1);
    const uint32_t toMain = c.Jump(op::GOTO);
    c.PatchInt(slot, static_cast<int32_t>(c.Here()));
    // void f(int d) { g = g + d; f(d + 1); }
    c.MkLocStack("i");
    c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal);
    c.Ops(op::Add, op::StoreGlobal, op::ClearStack);
    c.Op(op::MarkFrame).Byte(-1).Op(op::LoadLocal).Op(op::PUSH).Byte(1).Op(op::Add).Op(op::PUSH);
    c.Byte(1).Ops(op::LoadGlobal, op::CALL, op::ClearStack, op::RETURN);
    c.Patch(toMain, c.Here());
    c.MkLocStack("");
    c.Op(op::MarkFrame)
        .Byte(0)
        .Op(op::PUSH)
        .Byte(1)
        .Ops(op::LoadGlobal, op::CALL, op::ClearStack, op::RETURN);
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    EXPECT_EQ(whole.result, SliceResult::Fault);
    EXPECT_FALSE(whole.active);
    if (!InstructionBudgetAvailable()) return;
    for (uint64_t budget : {13u, 29u, 64u, 1000u, 4097u}) {
        const int slices = static_cast<int>(20000 / budget) + 4;
        ASSERT_TRUE(Slices(c, false, budget, slices) == Slices(c, true, budget, slices))
            << "budget " << budget;
    }
}

// A callee that pops below its own frame and so empties a tag of its
// caller's local: after RETURN that frame is no longer the one its
// MkLocStack made, and the caller's statements must not read the local as
// the integer it was declared.
TEST_F(DifferentialTest, AFrameItsCalleeBrokeIsNotTrusted) {
    CodeBuilder c;
    c.MkStack("ip");
    const uint32_t slot = c.StoreFunctionGlobal(1);
    const uint32_t toMain = c.Jump(op::GOTO);
    c.PatchInt(slot, static_cast<int32_t>(c.Here()));
    c.MkLocStack("");
    c.Ops(op::POP, op::POP, op::RETURN);
    c.Patch(toMain, c.Here());
    // int k = 5; f(); g = g + k; g = g + k;
    c.MkLocStack("i");
    c.Byte(-1).Op(op::PUSH).Byte(5).Ops(op::StoreLocal, op::ClearStack);
    c.Op(op::MarkFrame).Byte(1).Ops(op::LoadGlobal, op::CALL, op::ClearStack);
    for (int k = 0; k < 2; ++k) {
        c.Byte(0).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(-1).Op(op::LoadLocal);
        c.Ops(op::Add, op::StoreGlobal, op::ClearStack);
    }
    c.Op(op::RETURN);
    MachineSnapshot whole;
    ASSERT_NO_FATAL_FAILURE(RunWholeBothWays(c, whole));
    ASSERT_EQ(whole.result, SliceResult::Ended);
    EXPECT_EQ(whole.values[0], 0) << "the byte interpreter adds nothing from an emptied local";
}

}  // namespace
