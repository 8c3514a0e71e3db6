// The machine's hooks for tests, benchmarks and fuzz targets (never used by
// the program itself).
#pragma once

#include <cstddef>
#include <cstdint>

// For tests and tools: resets every context record (freeing their areas and
// images), the handed-out count, the active context, the string heap, the
// clock hooks, the budget and lastRenderTime, so that a fresh table of 256
// records is available again. Registered built-ins and hooks stay.
void ResetMachineForTesting();
// Records handed out and not reset since.
int ContextsHandedOut();
// Whether RunSlice runs code images through their translation (the default)
// or on the byte interpreter alone; for differential tests and tools.
void SetFastPathEnabled(bool enabled);
bool FastPathEnabled();
// Instructions run by translated operations since the last reset (tests
// check that the fast path is taken at all).
uint64_t TranslatedInstructionsForTesting();
// Bytes of the translation made last (the benchmark reports it).
size_t LastTranslationBytes();
// (Tests spoil translations on purpose through SetTranslationHookForTesting
// of the machine's Translation.h, compiled into the tests alone.)
