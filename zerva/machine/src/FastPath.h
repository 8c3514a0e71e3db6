// The translated fast path: a code image decoded once (Translator.cpp) into typed
// whole-statement operations, run with the byte interpreter as fallback.
#pragma once

#include "Interpreter.h"

// Runs the slice of the context at `contextIndex` of the table through its
// translation (made at its first slice, again when the image changes).
int RunTranslated(Regs& r, int contextIndex);
// Frees the translation of a table record.
void DiscardTranslation(int contextIndex);
// Drops every translation and the testing switches.
void ResetFastPathForTesting();

// The runner RunSlice hands translated slices to: RunTranslated unless a
// benchmark installs another engine to compare with (null: RunTranslated).
using TranslatedRunner = int (*)(Regs& r, int contextIndex);
void SetTranslatedRunnerForTesting(TranslatedRunner runner);
