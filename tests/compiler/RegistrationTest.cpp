// Linking the compiler is enough for the machine's CompileSource and
// TrialMain to compile: this test names no compiler symbol at all.
#include <gtest/gtest.h>

#include "machine/Machine.h"

TEST(CompilerRegistration, CompileSourceReachesTheCompiler) {
  CodeImage image = CompileSource("int c=0; void main() { }");
  EXPECT_EQ(compileErrorMessage, nullptr);
  EXPECT_EQ(image.size, 54u);
  FreeCodeImage(image);

  const char* text = "void main() { Render; }";
  image = CompileSource(text);
  EXPECT_STREQ(compileErrorMessage, "no arguments.");
  EXPECT_EQ(compileErrorPosition, text + 20);
  FreeCodeImage(image);
}

TEST(CompilerRegistration, TrialMainRunsTheDemoProgram) {
  ResetMachineForTesting();
  static const char demo[] = "int done; void main() { done = 7; Render(); done = 8; }";
  SetDemoProgram(demo);
  TrialMain();
  ASSERT_NE(ActiveContext(), nullptr);
  EXPECT_EQ(RunSlice(), 0);  // Render ends the first slice
  EXPECT_EQ(ActiveContext()->valueArea[0], 7);
  StopActiveProgram();
  ResetMachineForTesting();
}
