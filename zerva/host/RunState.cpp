#include "RunState.h"

#include "machine/Machine.h"
#include "machine/Opcodes.h"

ProgramEnd ClassifyProgramEnd(const MachineContext& record) {
    ProgramEnd end;
    // Exit resets the record; a return from main leaves the depth at -1.
    if (record.valueArea == nullptr || record.depth < 0) return end;
    end.state = RunState::Failed;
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

QString RunStateText(RunState state) {
    switch (state) {
        case RunState::NoProgram: return QStringLiteral("プログラムなし");
        case RunState::Running: return QStringLiteral("実行中");
        case RunState::Ended: return QStringLiteral("終了");
        case RunState::Failed: return QStringLiteral("エラーで停止");
        case RunState::Stopped: return QStringLiteral("停止");
    }
    return {};
}

QString RunFaultText(const ProgramEnd& end, int line) {
    QString reason;
    switch (end.fault) {
        case RunFault::None: return {};
        case RunFault::CallOverflow:
            reason = QStringLiteral("関数の呼び出しが深すぎます (%1 段まで)").arg(kMaxCallDepth);
            break;
        case RunFault::BadCallTarget: reason = QStringLiteral("関数でないものを呼び出しました"); break;
        case RunFault::ValueAreaExhausted:
            reason = QStringLiteral("値の領域 (%1 セル) を使い切りました").arg(kCellCount);
            break;
        case RunFault::BadAccess: reason = QStringLiteral("範囲外の変数かコードを参照しました"); break;
    }
    if (line > 0) return QStringLiteral("実行時エラー: %1 (%2 行目)").arg(reason).arg(line);
    return QStringLiteral("実行時エラー: %1 (コード位置 %2)").arg(reason).arg(end.codeOffset);
}
