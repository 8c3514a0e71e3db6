// Pieces shared by the machine's source files.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "machine/Machine.h"
#include "machine/Values.h"

// Sleeps through the installed sleep function.
void MachineSleep(uint32_t milliseconds);
void ResetClockForTesting();

// Resets the records that ended without a reset (kept for their scene).
void ResetEndedContexts();

// Hooks.
void CallPlayMotions();
void CallRenderScene();
void CallResetObjects();
struct VectorValue;
VectorValue ObjectPosition(int32_t handle);

// Runs the built-in of `opcode` with its arguments ending at cell `top`.
// When done, `top` is the first argument's cell (the result's slot).
enum class BuiltinOutcome { Done, Fault, ContextGone };
struct BuiltinResult {
    BuiltinOutcome status;
    int32_t top;
};
BuiltinResult InvokeBuiltin(MachineContext& context, uint8_t opcode, int32_t top);

// Float to integer rounding toward zero; NaN and values outside the 32-bit
// range give the most negative integer, as the processor's truncation does.
inline int32_t TruncateToInt(float value) {
    if (!(value > -2147483904.0f && value < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Integer remainder; by zero (and the one overflowing case) it is 0.
inline int32_t IntMod(int32_t l, int32_t r) {
    if (r == 0 || (r == -1 && l == std::numeric_limits<int32_t>::min())) return 0;
    return l % r;
}
