// Once registered, the compiler is what the machine's CompileSource and
// TrialMain compile with.
#include <gtest/gtest.h>

#include "compiler/Compiler.h"
#include "machine/Machine.h"
#include "machine/Testing.h"

// Registers the compiler and then reaches it through the machine's own entry points: CompileSource
// leaves its outcome in compileErrorMessage and compileErrorPosition, while TrialMain compiles and
// starts the text given to SetDemoProgram beforehand.
TEST(CompilerRegistration, CompileSourceReachesTheCompiler) {
    RegisterCompiler();
    CodeImage image = CompileSource("int c=0; void main() { }");
    EXPECT_EQ(compileErrorMessage, nullptr);
    EXPECT_EQ(image.size, 54u);
    FreeCodeImage(image);

    const char* text = "void main() { Render; }";
    image = CompileSource(text);
    EXPECT_STREQ(compileErrorMessage, "no arguments.");
    // The position points into the caller's text: Render starts at offset 14, and 20 is the
    // semicolon right after it.
    EXPECT_EQ(compileErrorPosition, text + 20);
    FreeCodeImage(image);
}

TEST(CompilerRegistration, TrialMainRunsTheDemoProgram) {
    RegisterCompiler();
    ResetMachineForTesting();
    static const char demo[] = "int done; void main() { done = 7; Render(); done = 8; }";
    SetDemoProgram(demo);
    TrialMain();
    ASSERT_NE(ActiveContext(), nullptr);
    EXPECT_EQ(RunSlice(), SliceResult::Rendered);  // Render ends the first slice
    EXPECT_EQ(ActiveContext()->valueArea[0], 7);
    StopActiveProgram();
    ResetMachineForTesting();
}
