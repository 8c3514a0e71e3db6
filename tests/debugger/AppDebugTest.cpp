// The application core's debug session: the idle step of a paused program
// runs and draws nothing, commands resume it, and the session ends with the
// program.
#include <string>

#include "AppFixture.h"
#include "app/AppDebug.h"
#include "debugger/Debugger.h"
#include "machine/Machine.h"

namespace {

const char kLoop[] =
    "int frames;\n"
    "int last;\n"
    "void note(int k) {\n"
    "  last = k * 2;\n"
    "}\n"
    "void main() {\n"
    "  while (frames < 1000) {\n"
    "    frames++;\n"      // 8
    "    note(frames);\n"  // 9
    "    Render();\n"      // 10
    "  }\n"
    "}\n";

using AppDebug = AppFixture;

std::string Global(const Debugger& debugger, const std::string& name) {
    for (const DebugValue& v : debugger.Globals())
        if (v.name == name) return v.value;
    return "";
}

TEST_F(AppDebug, APausedProgramRunsNothingUntilACommandResumesIt) {
    StartWith("void main() { }\n");
    ASSERT_TRUE(AppDebugRun(kLoop, {9}));
    Debugger* debugger = AppDebugger();
    ASSERT_NE(debugger, nullptr);
    EXPECT_FALSE(Idle()) << "the first slice stops at the breakpoint";
    ASSERT_TRUE(debugger->Paused());
    EXPECT_EQ(debugger->PausedLine(), 9);
    EXPECT_EQ(Global(*debugger, "frames"), "1");
    const uint32_t pc = ActiveContext()->pc;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(Idle());
    EXPECT_EQ(ActiveContext()->pc, pc);

    // Step over the call: the next line, the callee has run.
    debugger->StepOver();
    EXPECT_FALSE(Idle());
    EXPECT_EQ(debugger->PausedLine(), 10);
    EXPECT_EQ(Global(*debugger, "last"), "2");

    // Continue: a frame is drawn, then the breakpoint again.
    debugger->Continue();
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Idle());
    EXPECT_EQ(debugger->PausedLine(), 9);
    EXPECT_EQ(Global(*debugger, "frames"), "2");

    // Without breakpoints it runs on, frame by frame.
    debugger->ClearBreakpoints();
    debugger->Continue();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Idle());
    EXPECT_EQ(Global(*debugger, "frames"), "4");  // the paused frame 2 renders, then 3 and 4

    AppDebugStop();
    EXPECT_EQ(AppDebugger(), nullptr);
    EXPECT_EQ(ActiveContext(), nullptr);
}

TEST_F(AppDebug, TheSessionEndsWhenAnotherProgramRuns) {
    StartWith("void main() { }\n");
    ASSERT_TRUE(AppDebugRun(kLoop, {}));
    EXPECT_TRUE(Idle());
    ASSERT_NE(AppDebugger(), nullptr);
    ASSERT_TRUE(AppRun(kLoop));
    EXPECT_EQ(AppDebugger(), nullptr);
    EXPECT_EQ(ActiveContext()->debug, nullptr) << "a normal run has no hook";
    EXPECT_TRUE(Idle());
}

TEST_F(AppDebug, AFaultStopsInTheDebuggerAtItsStatement) {
    StartWith("void main() { }\n");
    ASSERT_TRUE(AppDebugRun("int a[2];\nint i;\nvoid main() {\n  i = 40000;\n  a[i + i] = 1;\n}\n", {}));
    EXPECT_FALSE(Idle());
    Debugger* debugger = AppDebugger();
    ASSERT_NE(debugger, nullptr);
    EXPECT_TRUE(debugger->Paused());
    EXPECT_EQ(debugger->Reason(), PauseReason::Fault);
    EXPECT_EQ(debugger->PausedLine(), 5);
    EXPECT_FALSE(Idle());
    AppDebugStop();
    EXPECT_EQ(AppDebugger(), nullptr);
}

TEST_F(AppDebug, ACompileErrorStartsNoSession) {
    StartWith("void main() { }\n");
    EXPECT_FALSE(AppDebugRun("void main() { a = ; }\n", {1}));
    EXPECT_EQ(AppDebugger(), nullptr);
}

}  // namespace
