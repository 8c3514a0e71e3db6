// The fast path as it stood before the register back end (benchmark only).
#pragma once

#include "Interpreter.h"

int RunTranslatedBefore(Regs& r, int contextIndex);
// Drops the old engine's translations (a new image may reuse an address).
void ResetBeforeEngine();
