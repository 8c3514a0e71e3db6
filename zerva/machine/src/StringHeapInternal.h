#pragma once

// Frees the whole string heap (tests only, through ResetMachineForTesting).
void ResetStringHeap();
