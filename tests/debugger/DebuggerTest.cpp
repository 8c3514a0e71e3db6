// Breakpoints, pause requests, stepping and inspection on a recursive
// program: the call stack and the variables shown at each stop match what
// the program computes.
#include <map>
#include <string>
#include <vector>

#include "DebugFixture.h"
#include "machine/Debug.h"
#include "machine/Opcodes.h"

namespace {

// Starts a program under the fixture's Debugger, sets breakpoints or gives a command, lets
// RunToStop run slices up to the next stop, and compares the stack, line and globals with values
// worked out by hand. Most tests share this recursive program; the numbers beside its lines are
// the ones the tests name, so adding or removing a line shifts their expectations. sum adds to
// total after its recursive call, so the additions happen from the innermost call outward.
// Commands such as Continue and StepOver take effect when the next slice runs. Some tests also
// read or change the machine context directly, to check the hook and the handling of damaged
// state.
const char kRecursion[] =
    "int total;\n"                           // 1
    "int deepest;\n"                         // 2
    "void sum(int n) {\n"                    // 3
    "  int here;\n"                          // 4
    "  here = n;\n"                          // 5
    "  if (n > deepest) { deepest = n; }\n"  // 6
    "  if (n > 0) {\n"                       // 7
    "    sum(n - 1);\n"                      // 8
    "  }\n"                                  // 9
    "  total = total + here;\n"              // 10
    "}\n"                                    // 11
    "void main() {\n"                        // 12
    "  sum(4);\n"                            // 13
    "  total = total * 2;\n"                 // 14
    "}\n";                                   // 15

// Lets a test look up a value by name. If a name occurred twice the later value would win, and
// at() throws for a name that is not there.
std::map<std::string, std::string> Variables(const std::vector<DebugValue>& values) {
    std::map<std::string, std::string> out;
    for (const DebugValue& v : values) out[v.name] = v.value;
    return out;
}

// The call stack as "function:line n=..", innermost first.
std::vector<std::string> Stack(const Debugger& debugger) {
    std::vector<std::string> out;
    for (const DebugFrame& f : debugger.CallStack()) {
        std::string row = f.function + ":" + std::to_string(f.line);
        // Each variable brings its own leading space, so a frame without variables gives just
        // "main:13".
        for (const DebugValue& v : f.variables) row += " " + v.name + "=" + v.value;
        out.push_back(row);
    }
    return out;
}

using DebuggerTest = DebugTest;

TEST_F(DebuggerTest, ABreakpointStopsAtEachPassWithTheWholeCallStack) {
    Debugger& debugger = StartDebugging(kRecursion);
    // The return value is the line the breakpoint landed on, which need not be the line asked for.
    EXPECT_EQ(debugger.SetBreakpoint(10, true), 10);
    // The innermost call adds first: n = 0, then 1, ... 4.
    int sumSoFar = 0;
    for (int n = 0; n <= 4; ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        ASSERT_EQ(RunToStop(), DebugEvent::Paused);
        EXPECT_EQ(debugger.Reason(), PauseReason::Breakpoint);
        EXPECT_EQ(debugger.PausedLine(), 10);
        std::vector<std::string> expected;
        expected.push_back("sum:10 n=" + std::to_string(n) + " here=" + std::to_string(n));
        // For n = 2 the expected rows are sum:10 with 2, sum:8 with 3, sum:8 with 4, then main:13.
        for (int outer = n + 1; outer <= 4; ++outer)
            expected.push_back("sum:8 n=" + std::to_string(outer) + " here=" + std::to_string(outer));
        expected.push_back("main:13");
        EXPECT_EQ(Stack(debugger), expected);
        const auto globals = Variables(debugger.Globals());
        EXPECT_EQ(globals.at("total"), std::to_string(sumSoFar));
        // The outermost sum(4) set deepest before any recursion, and smaller values of n never
        // replace it.
        EXPECT_EQ(globals.at("deepest"), "4");
        // Depth counts from main at 0: sum(4) is at 1 and sum(0) at 5, hence 5 - n.
        EXPECT_EQ(debugger.CallStack().front().depth, 5 - n);
        sumSoFar += n;
        debugger.Continue();
    }
    EXPECT_EQ(RunToStop(), DebugEvent::Ended);
    EXPECT_EQ(Variables(debugger.Globals()).at("total"), "20");
}

// Each machine frame names the entry of the function it runs, the one the
// compiler's tables give for its position; the global initialisers have none.
TEST_F(DebuggerTest, EachFrameNamesTheEntryOfItsFunction) {
    Debugger& debugger = StartDebugging(kRecursion);
    ASSERT_EQ(debugger.SetBreakpoint(10, true), 10);
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    const FunctionSymbol* sum = nullptr;
    const FunctionSymbol* main = nullptr;
    // The conditional picks which pointer to set, and whatever is not sum goes to main. This holds
    // as long as the program has just these two functions.
    for (const FunctionSymbol& f : program_.functions) (f.name == "sum" ? sum : main) = &f;
    ASSERT_TRUE(sum && main);
    const MachineContext& c = *debugger.Context();
    // One frame for main and five for sum(4) down to sum(0).
    ASSERT_EQ(FrameCount(c), 6);
    // Levels count from the outermost frame, so level 0 is main. CallStack() lists the same frames
    // the other way round.
    for (int level = 0; level < 6; ++level) {
        MachineFrame frame;
        ASSERT_TRUE(FrameAt(c, level, frame));
        EXPECT_EQ(frame.function, level == 0 ? main->codeStart : sum->codeStart) << level;
        EXPECT_EQ(FunctionWithEntry(program_, frame.function), level == 0 ? main : sum) << level;
    }
    // At every statement start: the entry that starts the function the tables
    // give, -1 outside every function.
    for (const StatementStart& s : program_.statements) {
        // A statement outside every function gives a null holder, which has to match an entry of
        // -1. The signed 64-bit type keeps -1 apart from any code offset.
        const FunctionSymbol* holder = FunctionAt(program_, s.codeOffset);
        const int64_t entry = FunctionEntryAt(c, s.codeOffset);
        EXPECT_EQ(entry, holder ? int64_t(holder->codeStart) : -1) << s.codeOffset;
    }
    EXPECT_EQ(FunctionEntryAt(c, 0), -1) << "the global initialisers";
}

TEST_F(DebuggerTest, StepIntoOverAndOutFollowTheCallDepth) {
    Debugger& debugger = StartDebugging(kRecursion);
    debugger.SetBreakpoint(8, true);
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(Stack(debugger).front(), "sum:8 n=4 here=4");
    debugger.ClearBreakpoints();

    // Step over the recursive call: the next statement of the same call.
    debugger.StepOver();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(debugger.Reason(), PauseReason::Step);
    EXPECT_EQ(Stack(debugger), (std::vector<std::string>{"sum:10 n=4 here=4", "main:13"}));
    EXPECT_EQ(Variables(debugger.Globals()).at("total"), "6");  // 0 + 1 + 2 + 3

    // Step over the closing brace: back in main, after the call.
    debugger.StepOver();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    debugger.StepOver();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(Stack(debugger), (std::vector<std::string>{"main:14"}));
    EXPECT_EQ(Variables(debugger.Globals()).at("total"), "10");
}

TEST_F(DebuggerTest, StepIntoEntersTheCallAndStepOutReturnsToTheCaller) {
    Debugger& debugger = StartDebugging(kRecursion);
    debugger.SetBreakpoint(8, true);
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    debugger.ClearBreakpoints();
    debugger.StepInto();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    // The first statement of sum(3); `here` still holds what the slot had.
    std::vector<std::string> stack = Stack(debugger);
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(stack[0].rfind("sum:5 n=3 ", 0), 0u) << stack[0];
    EXPECT_EQ(stack[1], "sum:8 n=4 here=4");
    // Step by step through line 5 and 6.
    debugger.StepInto();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(Stack(debugger)[0], "sum:6 n=3 here=3");
    // Step out of sum(3): the rest of the call tree below runs.
    debugger.StepOut();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(Stack(debugger), (std::vector<std::string>{"sum:10 n=4 here=4", "main:13"}));
    EXPECT_EQ(Variables(debugger.Globals()).at("total"), "6");
    // Out of main's callee, then out of main: the program ends.
    debugger.StepOut();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(Stack(debugger), (std::vector<std::string>{"main:14"}));
    debugger.StepOut();
    // Nothing is left to return to after main, so the step finishes with Ended instead of a pause.
    EXPECT_EQ(RunToStop(), DebugEvent::Ended);
    EXPECT_TRUE(debugger.Finished());
}

TEST_F(DebuggerTest, APauseRequestStopsAtTheNextStatementStart) {
    Debugger& debugger = StartDebugging(
        "int i;\n"
        "void main() {\n"
        "  while (i < 1000000) {\n"
        "    i++;\n"
        "  }\n"
        "}\n");
    // Asked for before the first slice, so the stop comes at the first statement and not somewhere
    // inside the loop.
    debugger.RequestPause();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(debugger.Reason(), PauseReason::Request);
    EXPECT_EQ(debugger.PausedLine(), 3);  // the loop's condition comes first
    debugger.StepInto();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(debugger.PausedLine(), 4);
    EXPECT_EQ(Variables(debugger.Globals()).at("i"), "0");
    debugger.StepInto();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(debugger.PausedLine(), 3);
    EXPECT_EQ(Variables(debugger.Globals()).at("i"), "1");
    // A paused program runs no instruction however often it is asked.
    const uint32_t pc = debugger.Context()->pc;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(debugger.RunSlice(), DebugEvent::Paused);
    EXPECT_EQ(debugger.Context()->pc, pc);
    debugger.Continue();
    // RunToStop goes on after a slice that merely yielded, so the loop may take several slices, up
    // to the fixture's limit of 1000.
    EXPECT_EQ(RunToStop(), DebugEvent::Ended);
    EXPECT_EQ(Variables(debugger.Globals()).at("i"), "1000000");
}

TEST_F(DebuggerTest, BreakpointsMoveToTheNextLineWithAStatementAndToggle) {
    Debugger& debugger = StartDebugging(kRecursion);
    EXPECT_EQ(debugger.ToggleBreakpoint(4), 5);  // a declaration has no code
    EXPECT_EQ(debugger.ToggleBreakpoint(9), 10);
    EXPECT_EQ(debugger.BreakpointLines(), (std::vector<int>{5, 10}));
    // Toggling a line that already has a breakpoint removes it and still answers the line.
    EXPECT_EQ(debugger.ToggleBreakpoint(5), 5);
    EXPECT_EQ(debugger.BreakpointLines(), (std::vector<int>{10}));
    EXPECT_EQ(debugger.SetBreakpoint(16, true), 0);  // past the last statement
}

TEST_F(DebuggerTest, AFaultStopsAtTheFaultingStatement) {
    Debugger& debugger = StartDebugging(
        "int a[2];\n"
        "int i;\n"
        "void main() {\n"
        "  i = 40000;\n"
        "  a[i + i] = 1;\n"
        "  i = 0;\n"
        "}\n");
    // The index i + i is 80000 in an array of two elements. The event is Faulted, not Paused, yet
    // the debugger counts as paused so that the state can be inspected.
    ASSERT_EQ(RunToStop(), DebugEvent::Faulted);
    EXPECT_TRUE(debugger.Paused());
    EXPECT_EQ(debugger.Reason(), PauseReason::Fault);
    EXPECT_EQ(debugger.PausedLine(), 5);
    EXPECT_EQ(Stack(debugger), (std::vector<std::string>{"main:5"}));
    EXPECT_EQ(Variables(debugger.Globals()).at("i"), "40000");
    // A fault ends the program: nothing resumes it.
    debugger.Continue();
    EXPECT_EQ(debugger.RunSlice(), DebugEvent::NotRunning);
}

TEST_F(DebuggerTest, AnInvalidOpcodeIsShownAsAFaultAndTheProgramMayGoOn) {
    const std::string text = "int a;\nvoid main() {\n  a = 1;\n  a = 2;\n  a = a + 5;\n}\n";
    // Compiled here instead of through Start, because the image has to be altered between
    // compiling and running.
    CompileResult result = CompileText(text.data(), text.size());
    ASSERT_EQ(result.errorMessage, nullptr);
    program_ = MakeDebugProgram(text, result);
    // The statement of line 4 starts with a byte that is no instruction; the
    // rest of it (the 2 and the store) then runs as the machine finds it.
    const uint32_t line4 = StatementsOnLine(program_, 4).at(0);
    // Finds the lowest opcode the machine calls invalid, so the test does not depend on a fixed
    // number. It needs at least one such value, or the search would not end.
    int invalid = 0;
    while (KindOfOpcode(uint8_t(invalid)) != OpcodeKind::Invalid) ++invalid;
    result.image.code[line4] = uint8_t(invalid);
    ASSERT_EQ(RunCodeImage(result.image), 1);
    debugger_ = std::make_unique<Debugger>(program_);
    debugger_->Attach(ActiveContext());
    debugger_->SetBreakpoint(3, true);
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    debugger_->Continue();
    ASSERT_EQ(RunToStop(), DebugEvent::Faulted);
    EXPECT_EQ(debugger_->Reason(), PauseReason::Fault);
    EXPECT_EQ(debugger_->PausedLine(), 4);
    // The stop is at the invalid byte itself, not at the instruction after it.
    EXPECT_EQ(debugger_->PausedPc(), line4);
    // Here the program can go on, unlike after the array fault above, where the next slice answers
    // NotRunning.
    EXPECT_FALSE(debugger_->Finished());
    debugger_->Continue();
    for (int i = 0; i < 100 && !debugger_->Finished(); ++i) debugger_->RunSlice();
    EXPECT_TRUE(debugger_->Finished());
}

TEST_F(DebuggerTest, InspectionOfAnyContextStateStaysInsideTheAreas) {
    Debugger& debugger = StartDebugging(kRecursion);
    debugger.SetBreakpoint(10, true);
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    MachineContext* context = debugger.Context();
    // The loop overwrites the context in place, so a full copy is kept to put it back before
    // detaching.
    const MachineContext saved = *context;
    // Frame words and registers as a broken image might leave them.
    uint32_t seed = 12345;
    // A fixed seed and wrapping unsigned arithmetic give the same sequence on every run, so a
    // failure can be repeated.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 200; ++round) {
        for (uint32_t& word : context->returnStack) word = next();
        // Gives depths from -500 to 1499, covering negative ones as well as large ones.
        context->depth = int32_t(next() % 2000) - 500;
        // Reaches up to 9 words beyond the end of the return stack.
        context->returnTop = context->returnStack + (next() % (kReturnStackWords + 10));
        // The frame base moves from 70000 cells below the start of the value area to 129999 above
        // it.
        context->frameBase = context->valueArea + (int64_t(next() % 200000) - 70000);
        context->pc = next();
        (void)debugger.CallStack();
        (void)debugger.Globals();
        (void)FormatStop(debugger);
    }
    *context = saved;
    debugger.Detach();
    // Detaching must take the hook off the context, which outlives the attachment.
    EXPECT_EQ(context->debug, nullptr);
}

TEST_F(DebuggerTest, FormatStopPrintsFramesInnermostFirstThenGlobals) {
    Debugger& debugger = StartDebugging(kRecursion);
    debugger.SetBreakpoint(10, true);
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    // The first stop is in sum(0) and this leads to the second, in sum(1). That is why the text
    // starts with frame #4, and total is still 0 because the first call added 0.
    debugger.Continue();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    const std::string text = FormatStop(debugger);
    EXPECT_EQ(
        text.rfind("stop at line 10 (breakpoint)\n#4 sum line 10\n  n int 1\n  here int 1\n#3 sum line 8\n",
                   0),
        0u)
        << text;
    // main has no variables, so the globals follow directly after its row.
    EXPECT_NE(text.find("#0 main line 13\nglobals\n  total int 0\n  deepest int 4\n"), std::string::npos)
        << text;
}

TEST_F(DebuggerTest, TheHookIsSetOnlyForBreakpointsPauseRequestsAndSteps) {
    Debugger& debugger = StartDebugging(
        "int i;\n"
        "void main() {\n"
        "  while (i < 100) {\n"
        "    i++;\n"
        "    Render();\n"
        "  }\n"
        "}\n");
    MachineContext* context = debugger.Context();
    EXPECT_EQ(context->debug, nullptr) << "no breakpoints: the normal path";
    // Each slice ends at the program's Render(), so three slices are three passes of the loop.
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(debugger.RunSlice(), DebugEvent::Rendered);
    EXPECT_EQ(debugger.SetBreakpoint(4, true), 4);
    // The hook is there as soon as the breakpoint is set, without waiting for a slice.
    EXPECT_NE(context->debug, nullptr);
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    debugger.ClearBreakpoints();
    debugger.StepOver();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(debugger.PausedLine(), 5);
    debugger.Continue();
    EXPECT_EQ(debugger.RunSlice(), DebugEvent::Rendered);
    // Continue with no breakpoints left must take the hook away again, so the program returns to
    // the normal path.
    EXPECT_EQ(context->debug, nullptr);
    debugger.RequestPause();
    ASSERT_EQ(RunToStop(), DebugEvent::Paused);
    EXPECT_EQ(debugger.Reason(), PauseReason::Request);
}

TEST_F(DebuggerTest, ARunWithoutADebuggerHasNoHook) {
    MachineContext* context = Start(kRecursion);
    EXPECT_EQ(context->debug, nullptr);
    // This is the machine's own RunSlice, not the debugger's. The program never renders, so a
    // single slice takes it to its end.
    EXPECT_EQ(RunSlice(), SliceResult::Ended);
}

}  // namespace
