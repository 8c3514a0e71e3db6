#include "app/ProgramFault.h"

#include "machine/Machine.h"
#include "machine/Opcodes.h"

ProgramFault ClassifyProgramFault(const MachineContext& record) {
    ProgramFault end;
    // Exit resets the record; a return from main leaves the depth at -1.
    if (record.valueArea == nullptr || record.depth < 0) return end;
    // The machine saves the pc after the failing instruction's opcode.
    end.codeOffset = record.pc > 0 ? record.pc - 1 : 0;
    const int opcode =
        record.code && record.pc >= 1 && record.pc <= record.codeSize ? record.code[record.pc - 1] : -1;
    const int64_t topCell = record.top ? record.top - record.valueArea : 0;
    if (record.depth > kMaxCallDepth) {
        end.fault = RunFault::CallOverflow;
    } else if (opcode == op::CALL) {
        end.fault = RunFault::BadCallTarget;
    } else if (opcode == op::MkLocStack || topCell >= kCellCount - 4) {
        // A frame or a push that would leave the cells (a vector needs three).
        end.fault = RunFault::ValueAreaExhausted;
    } else {
        end.fault = RunFault::BadAccess;
    }
    return end;
}

const char* RunFaultReason(RunFault fault) {
    switch (fault) {
        case RunFault::None: return "";
        case RunFault::CallOverflow: return "call overflow (more than 1022 calls in progress)";
        case RunFault::BadCallTarget: return "a call of something that is not a function";
        case RunFault::ValueAreaExhausted: return "the value area (65536 cells) ran out";
        case RunFault::BadAccess: return "a variable or code outside the program was reached";
    }
    return "";
}
