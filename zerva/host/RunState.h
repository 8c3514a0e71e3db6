// What became of the program the machine runs: the run state shown in the
// status bar and the reason a program that failed gives in the message
// line.
#pragma once

#include <QString>

#include <cstdint>

#include "app/ProgramFault.h"

struct MachineContext;

enum class RunState { NoProgram, Running, Paused, Ended, Failed, Stopped };

struct ProgramEnd {
    RunState state = RunState::Ended;  // Ended or Failed
    RunFault fault = RunFault::None;
    uint32_t codeOffset = 0;  // of the instruction that failed
};

// How the program of `record` ended, read from the record right after the
// slice in which it stopped being the active context: reset (Exit), back
// from its outermost level, or stopped by a fault.
ProgramEnd ClassifyProgramEnd(const MachineContext& record);

// The status-bar text of a state, and the message-line text of a fault.
QString RunStateText(RunState state);
// `line` (from 1; 0: unknown) is the source line of the failing statement.
QString RunFaultText(const ProgramEnd& end, int line = 0);
// The reason alone, as the heading of its entry in docs/runtime-errors.md
// ("" for no fault).
QString RunFaultReasonText(RunFault fault);
