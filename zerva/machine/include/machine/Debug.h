// What a debugger reads of a running program's calls, without knowing how
// the machine keeps them.
#pragma once

#include <cstdint>

#include "machine/Machine.h"

// One frame of the call stack. Level 0 is the outermost (the program's own
// code), the highest level the running one.
struct MachineFrame {
    // The running frame: the next instruction. A caller: where it goes on
    // after its call returns (just after the CALL).
    uint32_t pc = 0;
    int64_t frameBase = -1;  // cell one past the frame's locals (local k is frameBase + k); -1: unknown
    // The function the frame runs: the code offset of its entry (the
    // MkLocStack that opens its frame), as FunctionEntryAt finds it for the
    // frame's position; -1 in code before the first function (the global
    // initialisers).
    int64_t function = -1;
};

// Frames of `context` (calls in progress and the running one); 0 when it has
// no areas. A damaged call record counts only the frames that can be read.
int FrameCount(const MachineContext& context);
// The frame at `level` (0 .. FrameCount - 1); false outside that range.
bool FrameAt(const MachineContext& context, int level, MachineFrame& frame);

// The entry of the function whose code holds `offset`: the last MkLocStack
// at or before it, reading the image one instruction after the other from
// its start; -1 when there is none (or no code). Each image is read once.
int64_t FunctionEntryAt(const MachineContext& context, uint32_t offset);
