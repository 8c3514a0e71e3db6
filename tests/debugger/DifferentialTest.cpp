// A paused program resumes exactly as if it had not paused: runs with
// pauses at random points (through the machine's hook directly, and through
// the debugger's commands) end with the same globals, cell for cell and tag
// for tag, as an undisturbed run on the normal path.
#include <random>
#include <string>
#include <vector>

#include "DebugFixture.h"
#include "machine/Disassemble.h"
#include "machine/Opcodes.h"
#include "machine/Testing.h"

namespace {

// Runs a program once undisturbed and then again with many interruptions, and requires the first
// cells and tags of the machine's memory to come out identical. The interruptions come from a hook
// that pauses at random instructions, or from random debugger commands. Seeds are fixed, and the
// machine is reset before each repeated run so that nothing is left over from the one before. The
// program mixes recursion, loops with continue and break, floats, a vector and arrays, and it
// never renders. A last test records each pc the hook is asked about and compares the list with
// the disassembly.
const char kProgram[] =
    "int n;\n"
    "float f;\n"
    "vector v;\n"
    "int a[10];\n"
    "int calls;\n"
    "float g[3];\n"
    "void fib(int k) {\n"
    "  calls++;\n"
    "  if (k < 2) { n = n + k; } else { fib(k - 1); fib(k - 2); }\n"
    "}\n"
    "void spread(int k, float w) {\n"
    "  int j;\n"
    "  for (j = 0; j < 3; j++) { g[j] = g[j] + w * j + k; }\n"
    "}\n"
    "void main() {\n"
    "  int i;\n"
    "  float x;\n"
    "  for (i = 0; i < 10; i++) {\n"
    "    if (i == 7) { continue; }\n"
    "    a[i] = i * i + 3;\n"
    "    x = x + i * 0.5;\n"
    "    if (i > 8) { break; }\n"
    "  }\n"
    "  f = x * 2.0 - 1.0;\n"
    "  v = vector(f, x, 3.0);\n"
    "  i = 0;\n"
    "  while (i < 50) { i = i + 3; n = n + i % 7; spread(i, f / 4.0); }\n"
    "  fib(9);\n"
    "  n = n - calls;\n"
    "}\n";

// Counted from the start of the value area, where n, the first global, is cell 0. It must stay
// large enough to cover the globals if kProgram gets more of them.
constexpr int kWatchedCells = 64;

// Equality compares both lists exactly, with no tolerance for floats. The tags catch a cell that
// has the right bits but the wrong type.
struct Snapshot {
    std::vector<int32_t> cells;
    std::vector<uint8_t> tags;
    bool operator==(const Snapshot&) const = default;
};

// Copies the cells out, so the snapshot stays valid after the machine is reset for the next run.
Snapshot Take(const MachineContext* context) {
    Snapshot s;
    s.cells.assign(context->valueArea, context->valueArea + kWatchedCells);
    s.tags.assign(context->tagArea, context->tagArea + kWatchedCells);
    return s;
}

// A hook that pauses at random instructions, never twice in a row at one pc.
struct RandomPauses {
    std::mt19937 random;
    // The chance of a pause is one in this many at each instruction asked about.
    int oneIn;
    bool justPaused = false;
    uint32_t pausedAt = 0;
    int pauses = 0;
    static bool Decide(const MachineContext&, uint32_t pc, void* user) {
        auto& self = *static_cast<RandomPauses*>(user);
        // After a pause the machine asks about the same pc again when it resumes. Letting it
        // through once guarantees progress, and clearing the flag lets a loop pause there on a
        // later pass.
        if (self.justPaused && pc == self.pausedAt) {
            self.justPaused = false;
            return false;
        }
        self.justPaused = false;
        if (std::uniform_int_distribution<int>(1, self.oneIn)(self.random) != 1) return false;
        self.justPaused = true;
        self.pausedAt = pc;
        ++self.pauses;
        return true;
    }
};

class DifferentialTest : public DebugTest {
protected:
    Snapshot Undisturbed() {
        MachineContext* context = Start(kProgram);
        // One slice is enough because the program has no Render() and nothing pauses it.
        EXPECT_EQ(RunSlice(), SliceResult::Ended);
        EXPECT_EQ(ActiveContext(), nullptr);
        return Take(context);
    }
};

TEST_F(DifferentialTest, PausesAtRandomInstructionsChangeNothing) {
    const Snapshot expected = Undisturbed();
    // The loop takes i from 3 to 51 in 17 passes, and the remainders by 7 add up to 53. The final
    // n is therefore -22.
    EXPECT_EQ(expected.cells[0], 53 + 34 - 109) << "n: the loop adds 53, fib(9) 34, calls is 109";
    for (int seed : {1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ResetMachineForTesting();
        // Odd seeds pause at about one instruction in 7, even seeds at about one in 97, so both
        // dense and sparse pauses are tried.
        RandomPauses pauses{std::mt19937(seed), seed % 2 ? 7 : 97};
        const DebugHook hook{&RandomPauses::Decide, &pauses};
        MachineContext* context = Start(kProgram);
        // Set after the start but before the first slice, so no instruction runs without it. The
        // context keeps just a pointer, so the hook has to live until the program ends.
        context->debug = &hook;
        int slices = 0;
        while (ActiveContext() == context && slices < 1000000) {
            const SliceResult result = RunSlice();
            ASSERT_TRUE(result == SliceResult::Paused || result == SliceResult::Rendered ||
                        result == SliceResult::Ended)
                << static_cast<int>(result);
            ++slices;
        }
        // Makes sure the run was really disturbed; without enough pauses, equal snapshots would
        // prove little.
        EXPECT_GT(pauses.pauses, 20);
        EXPECT_EQ(Take(context), expected);
    }
}

TEST_F(DifferentialTest, RandomDebuggerCommandsChangeNothing) {
    const Snapshot expected = Undisturbed();
    const int lines = 30;
    for (int seed : {11, 12, 13, 14, 15, 16}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ResetMachineForTesting();
        std::mt19937 random(seed);
        auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        Debugger& debugger = StartDebugging(kProgram);
        for (int k = 0; k < 3; ++k) debugger.SetBreakpoint(1 + roll(lines), true);
        int stops = 0;
        for (int guard = 0; guard < 100000; ++guard) {
            if (roll(5) == 0) debugger.RequestPause();
            const DebugEvent event = debugger.RunSlice();
            if (event == DebugEvent::Ended) break;
            // No other event is expected, since the program neither renders nor faults.
            ASSERT_EQ(event, DebugEvent::Paused);
            ++stops;
            // What is shown must be readable at every stop.
            ASSERT_FALSE(debugger.CallStack().empty());
            ASSERT_GT(debugger.PausedLine(), 0);
            if (roll(4) == 0) debugger.ToggleBreakpoint(1 + roll(lines));
            // After 300 stops the roll has a single outcome, Continue. After 400 the breakpoints
            // are also cleared at each stop, so the run comes to an end.
            switch (roll(stops > 300 ? 1 : 4)) {
                case 0: debugger.Continue(); break;
                case 1: debugger.StepInto(); break;
                case 2: debugger.StepOver(); break;
                default: debugger.StepOut(); break;
            }
            if (stops > 400) debugger.ClearBreakpoints();
        }
        // Also fails if the loop used up its guard before the program ended.
        EXPECT_TRUE(debugger.Finished());
        EXPECT_GT(stops, 5);
        EXPECT_EQ(Take(debugger.Context()), expected);
    }
}

// The hook is asked before every instruction, one by one: in straight-line
// code it sees each instruction of the listing once, in order.
TEST_F(DifferentialTest, TheHookSeesEveryInstructionInOrder) {
    const std::string text =
        "int a = 3;\n"
        "int b;\n"
        "float f = 1.5;\n"
        "vector v;\n"
        "int t[4];\n"
        "void main() {\n"
        "  int k;\n"
        "  float x;\n"
        "  b = a * 2 + a - 1;\n"
        "  k = b + a;\n"
        "  x = f * 2.0 + k;\n"
        "  t[2] = k - b;\n"
        "  v = vector(x, f, 1.0);\n"
        "  b = b < k;\n"
        "  f = f + x * 0.5;\n"
        "}\n";
    CompileResult result = CompileText(text.data(), text.size());
    ASSERT_EQ(result.errorMessage, nullptr);
    std::vector<uint32_t> listed;
    {
        const std::string listing = Disassemble(result.image.code, result.image.size);
        size_t at = 0;
        while (at < listing.size()) {
            // Each row of the listing starts with its code offset, and stoul stops reading at the
            // first character that is not part of the number.
            listed.push_back(uint32_t(std::stoul(listing.substr(at))));
            // Moves to the start of the next row. This relies on the last row ending in a newline
            // too, because npos + 1 is 0 and would start the listing again.
            at = listing.find('\n', at) + 1;
        }
    }
    // The run: MkStack and the initialisers, the jump to main, then main's
    // code up to its RETURN.
    const FunctionSymbol& main = result.functions.at(0);
    // The search goes over listed instruction offsets and not raw bytes, so an operand byte equal
    // to GOTO is not mistaken for the jump.
    uint32_t jump = 0;
    for (uint32_t pc : listed)
        if (result.image.code[pc] == op::GOTO) {
            jump = pc;
            break;
        }
    // Keeps the code up to and including the jump, then main's own range with codeEnd excluded.
    // Neither part loops or branches, so each offset is expected once.
    std::vector<uint32_t> expected;
    for (uint32_t pc : listed)
        if (pc <= jump || (pc >= main.codeStart && pc < main.codeEnd)) expected.push_back(pc);

    struct Seen {
        std::vector<uint32_t> pcs;
        static bool Record(const MachineContext&, uint32_t pc, void* user) {
            static_cast<Seen*>(user)->pcs.push_back(pc);
            // Answering false lets the instruction run, so recording never pauses the program and
            // a single slice reaches the end.
            return false;
        }
    } seen;
    const DebugHook hook{&Seen::Record, &seen};
    ASSERT_EQ(RunCodeImage(result.image), 1);
    MachineContext* context = ActiveContext();
    context->debug = &hook;
    EXPECT_EQ(RunSlice(), SliceResult::Ended);
    EXPECT_EQ(seen.pcs, expected);
}

}  // namespace
