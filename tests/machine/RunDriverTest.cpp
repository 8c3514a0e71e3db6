// The run driver: CompileSource through the installed compiler, the compile
// error record, RunCodeImage and TrialMain.
#include <string>

#include "MachineFixture.h"

namespace {

// A stand-in compiler: "ok" gives a program that renders, anything else an
// error at the text's second character.
CodeImage FakeCompiler(const char* text) {
    if (std::string(text) == "ok") return CodeBuilder().Int(5).Op(op::Render).Image();
    // The position points into the caller's own text rather than a copy, which lets the tests
    // compare addresses and expect an offset of 1.
    RecordCompileError("Syntax Error", text + 1);
    // An image comes back even after an error, so whoever asked for the compile still has to free
    // it.
    return CodeBuilder().Op(op::BRK).Image();
}

class RunDriverTest : public MachineTest {
protected:
    // The hooks are set through global functions and would otherwise carry over into the next
    // test.
    void TearDown() override {
        SetCompiler(nullptr);
        SetDemoProgram(nullptr);
        SetCompileErrorDisplay(nullptr);
        MachineTest::TearDown();
    }
};

TEST_F(RunDriverTest, CompileSourceClearsTheRecordAndCallsTheCompiler) {
    // A planted record shows that CompileSource replaces what an earlier compile left, even when
    // no compiler is installed.
    RecordCompileError("stale", nullptr);
    CodeImage missing = CompileSource("ok");
    EXPECT_STREQ(compileErrorMessage, "No compiler.");
    EXPECT_EQ(missing.code, nullptr);

    SetCompiler(FakeCompiler);
    const char* text = "bad";
    CodeImage failed = CompileSource(text);
    EXPECT_STREQ(compileErrorMessage, "Syntax Error");
    EXPECT_EQ(compileErrorPosition, text + 1);
    FreeCodeImage(failed);
    EXPECT_EQ(failed.code, nullptr);

    CodeImage image = CompileSource("ok");
    EXPECT_EQ(compileErrorMessage, nullptr);
    EXPECT_EQ(compileErrorPosition, nullptr);
    // The program was not started through the fixture, so context_ is set by hand before TopInt is
    // used.
    EXPECT_EQ(RunCodeImage(image), 1);
    context_ = ActiveContext();
    EXPECT_EQ(RunSlice(), SliceResult::Rendered);
    EXPECT_EQ(TopInt(), 5);
}

TEST_F(RunDriverTest, TrialMainRunsTheDemoOrShowsItsError) {
    // Static storage lets the lambda below write both without a capture; a capturing lambda could
    // not convert to a plain function pointer.
    static std::string shown;
    static int shownOffset;
    shown.clear();
    SetCompiler(FakeCompiler);
    SetCompileErrorDisplay([](const char* text, int offset) {
        shown = text;
        shownOffset = offset;
    });
    SetDemoProgram("broken demo");
    TrialMain();
    EXPECT_EQ(shown, "broken demo");
    EXPECT_EQ(shownOffset, 1);
    // A demo that fails to compile must only be reported; no program may be started from its
    // image.
    EXPECT_EQ(ActiveContext(), nullptr);

    SetDemoProgram("ok");
    TrialMain();
    ASSERT_NE(ActiveContext(), nullptr);
    context_ = ActiveContext();
    EXPECT_EQ(RunSlice(), SliceResult::Rendered);
    EXPECT_EQ(TopInt(), 5);
}

}  // namespace
