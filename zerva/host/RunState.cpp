/*
 * Turns the fault classification of a machine record into a run state, and words states and faults
 * in Japanese for display. ClassifyProgramEnd supplies the fault and code offset that RunFaultText
 * formats; the source line comes from the caller.
 */
#include "RunState.h"

#include "machine/Machine.h"

ProgramEnd ClassifyProgramEnd(const MachineContext& record) {
    const ProgramFault fault = ClassifyProgramFault(record);
    ProgramEnd end;
    // The defaults of ProgramEnd already say Ended with no fault, so a program without a fault
    // needs nothing more.
    if (fault.fault == RunFault::None) return end;
    end.state = RunState::Failed;
    end.fault = fault.fault;
    end.codeOffset = fault.codeOffset;
    return end;
}

QString RunStateText(RunState state) {
    switch (state) {
        case RunState::NoProgram: return QStringLiteral("プログラムなし");
        case RunState::Running: return QStringLiteral("実行中");
        case RunState::Paused: return QStringLiteral("一時停止中");
        case RunState::Ended: return QStringLiteral("終了");
        case RunState::Failed: return QStringLiteral("エラーで停止");
        case RunState::Stopped: return QStringLiteral("停止");
    }
    return {};
}

// These texts leave out the numeric limits that RunFaultText adds. The two switches hold separate
// strings, so a new wording has to be made in both.
QString RunFaultReasonText(RunFault fault) {
    switch (fault) {
        case RunFault::None: return {};
        case RunFault::CallOverflow: return QStringLiteral("関数の呼び出しが深すぎます");
        case RunFault::BadCallTarget: return QStringLiteral("関数でないものを呼び出しました");
        case RunFault::ValueAreaExhausted: return QStringLiteral("値の領域を使い切りました");
        case RunFault::BadAccess: return QStringLiteral("範囲外の変数かコードを参照しました");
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
