// How a program that stopped being the active context ended: back from its
// outermost level or reset by Exit (no fault), or stopped by a fault, which
// the machine leaves in the record it keeps. Shared by the window (its
// message line) and the headless run (its exit status).
#pragma once

#include <cstdint>

struct MachineContext;

enum class RunFault { None, CallOverflow, BadCallTarget, ValueAreaExhausted, BadAccess };

struct ProgramFault {
    RunFault fault = RunFault::None;
    uint32_t codeOffset = 0;  // of the instruction that failed
};

// Read from `record` right after the slice in which it stopped being the
// active context.
ProgramFault ClassifyProgramFault(const MachineContext& record);

// The reason in words, for the command line, e.g. "call overflow (more than
// 1022 calls in progress)"; "" for RunFault::None.
const char* RunFaultReason(RunFault fault);
