// Running programs as the user meets them: Stop (menu and keys) for a loop
// that never renders, the run state in the status bar, the reason of a
// fault, and a Run the machine cannot start.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "HelpWindow.h"
#include "HostTestSupport.h"
#include "RunState.h"
#include "SourceEditor.h"
#include "app/App.h"
#include "machine/Machine.h"
#include "machine/Testing.h"
#include "machine/Opcodes.h"

namespace {

// The loop never calls Render, so nothing in the program itself hands control back to the window.
// Its single global n lands in the first cell of the value area, which is how the Stop test reads
// the count through valueArea[0].
const char kRunaway[] =
    "int n;\n"
    "void main()\n"
    "{\n"
    "    while (1) {\n"
    "        n = n + 1;\n"
    "    }\n"
    "}\n";

// Runs `program` as the Run command does, from the editor.
void RunProgram(MainWindow& window, const char* program) {
    // The source command comes first, then the whole text is replaced, then Run. Nothing is waited
    // for here: a caller that needs the end of the program pumps events itself.
    window.editSourceCommand();
    window.editor()->setPlainText(QString::fromUtf8(program));
    window.runCommand();
}

QString RunStatePaneText(MainWindow& window) { return window.runStatePane()->text(); }

// The three ways to stop run one after another in the same window, so each case also shows that
// the stop before it left the window fit for another Run.
TEST_F(HostWindowTest, StopEndsALoopThatNeverRendersFromTheMenuAndTheKeys) {
    Start(kRunningProgram);
    // Two of the cases send key presses, and Qt matches window shortcuts only in the active
    // window, so the test goes no further until the window has become active.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    struct Case {
        const char* name;
        std::function<void()> stop;
    };
    // Each entry captures this to reach the fixture's window, and is called only after the program
    // has been seen running.
    const Case cases[] = {
        {"menu", [this] { window->action(u"stop"_qs)->trigger(); }},
        {"Escape", [this] { QTest::keyClick(window.get(), Qt::Key_Escape); }},
        {"Ctrl+Break", [this] { QTest::keyClick(window.get(), Qt::Key_Pause, Qt::ControlModifier); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunProgram(*window, kRunaway);
        // This pointer is kept to compare with the active context after pumping. It is read only
        // while the program is still active, not after the stop.
        MachineContext* running = ActiveContext();
        ASSERT_NE(running, nullptr);
        EXPECT_EQ(window->runState(), RunState::Running);
        EXPECT_EQ(RunStatePaneText(*window), u"実行中"_qs);
        // Slices end on the budget: the window keeps answering and the
        // program keeps counting.
        Pump(100);
        // The same record must still be active: a program that had ended, or had been started
        // afresh, would fail here before its cells are read.
        ASSERT_EQ(ActiveContext(), running);
        // Cell 0 is n. It starts from zero and grows by one each time round the loop, so a
        // positive value shows that the program's code really ran.
        EXPECT_GT(running->valueArea[0], 0);
        EXPECT_TRUE(window->idling());
        EXPECT_TRUE(window->action(u"stop"_qs)->isEnabled());
        c.stop();
        // The stop is given up to two seconds of event handling to take effect; the state, pane
        // and editor are checked only once no context is active.
        ASSERT_TRUE(PumpUntil([] { return ActiveContext() == nullptr; }, 2000));
        EXPECT_EQ(window->runState(), RunState::Stopped);
        EXPECT_EQ(RunStatePaneText(*window), u"停止"_qs);
        EXPECT_FALSE(window->editor()->isHidden()) << "the program's text comes back to be mended";
        EXPECT_EQ(window->editor()->toPlainText(), QString::fromUtf8(kRunaway));
        EXPECT_FALSE(window->action(u"stop"_qs)->isEnabled());
    }
}

// Sends the label a left press and release at (5, 5). sendEvent delivers each one before it
// returns, so the events can live on the stack and the label's handlers have run when the function
// ends.
void ClickMessageLine(MainWindow& window) {
    QLabel* line = window.view()->messageLine();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // Qt's buttons argument is the state after the event: the left button is held after the
        // press, and none is held after the release.
        QMouseEvent event(type, QPointF(5, 5), QPointF(line->mapToGlobal(QPoint(5, 5))), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(line, &event);
    }
}

// Each program runs to its own end in one shared window. The table gives the state, the pane text,
// the start of the message and the marked line that must follow.
TEST_F(HostWindowTest, HowAProgramEndedShowsInTheStatusBarAndTheMessageLine) {
    // 24 vector locals a call (73 cells): the 65536 cells run out before
    // the depth does.
    std::string locals;
    for (int i = 0; i < 24; ++i) locals += "    vector v" + std::to_string(i) + ";\n";
    const std::string valueAreaText =
        "void f(int k)\n{\n" + locals + "    f(k + 1);\n}\nvoid main()\n{\n    f(0);\n}\n";
    // This points into valueAreaText, which must stay alive and unchanged as long as the table is
    // in use.
    const char* valueArea = valueAreaText.c_str();
    struct Case {
        const char* name;
        const char* program;
        RunState state;
        QString pane;
        QString message;  // empty: the message line stays hidden
        int markedLine;   // the failing statement's line (from 1); 0: none
    };
    const Case cases[] = {
        {"call overflow", "void f(int k)\n{\n    f(k + 1);\n}\nvoid main()\n{\n    f(0);\n}\n",
         RunState::Failed, u"エラーで停止"_qs,
         u"実行時エラー: 関数の呼び出しが深すぎます (1022 段まで) (3 行目)"_qs, 3},
        // The frame of f cannot be made: f's first statement is named.
        {"value area", valueArea, RunState::Failed, u"エラーで停止"_qs,
         u"実行時エラー: 値の領域 (65536 セル) を使い切りました (27 行目)"_qs, 27},
        {"main returns", "void main()\n{\n    Render();\n}\n", RunState::Ended, u"終了"_qs, QString(), 0},
        {"Exit", "void main()\n{\n    Render();\n    Exit();\n}\n", RunState::Ended, u"終了"_qs, QString(),
         0},
    };
    Start(kRunningProgram);
    EXPECT_EQ(RunStatePaneText(*window), u"実行中"_qs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunProgram(*window, c.program);
        // Waits for any state other than Running, so that a wrong end shows up in the comparison
        // below instead of as a timeout.
        ASSERT_TRUE(PumpUntil([this] { return window->runState() != RunState::Running; }, 5000));
        EXPECT_EQ(window->runState(), c.state);
        EXPECT_EQ(RunStatePaneText(*window), c.pane);
        // Whether the program failed or ended normally, no context may stay active afterwards.
        EXPECT_EQ(ActiveContext(), nullptr);
        QLabel* line = window->view()->messageLine();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(line->isHidden()) << line->text().toStdString();
        } else {
            EXPECT_FALSE(line->isHidden());
            // Only the beginning is compared, so the label may carry more text after the line
            // number.
            EXPECT_TRUE(line->text().startsWith(c.message)) << line->text().toStdString();
        }
        if (c.markedLine > 0) {
            // A fault brings up the editor at once with the line marked,
            // and the message opens the fault's explanation.
            EXPECT_FALSE(window->editor()->isHidden());
            EXPECT_EQ(window->editor()->markedErrorLine() + 1, c.markedLine);
            EXPECT_EQ(window->messageKind(), MainWindow::MessageKind::RunFault);
            ClickMessageLine(*window);
            auto* help = window->findChild<HelpWindow*>();
            ASSERT_NE(help, nullptr);
            // The prefix "実行時エラー: " is 8 characters long, so mid(8, 4) takes the first four of the
            // reason: "関数の呼" for the call overflow, "値の領域" for the value area. The guide's heading
            // must begin with them, so a reworded message needs a matching heading.
            EXPECT_TRUE(HelpWindow::headingAtTop(help->guidePane()).startsWith(c.message.mid(8, 4)))
                << HelpWindow::headingAtTop(help->guidePane()).toStdString();
            // The help window and the editor are put away before the next case, since the cases
            // share the window and the later ones expect the editor to be hidden at the end.
            help->hide();
            window->editSourceCommand();
            window->showEditor(false);
        } else {
            // The scene stays on view after the end.
            EXPECT_TRUE(window->editor()->isHidden());
        }
    }
}

// No program runs here: each case shapes a record by hand into what a slice could leave behind and
// passes it to ClassifyProgramEnd. The arrays are static so that the lambdas can use them without
// capturing.
TEST(ProgramEnd, TheRecordAfterTheSliceTellsHowTheProgramEnded) {
    // The offsets are MarkFrame 0, LOADBYTE 1 with its operand at 2, CALL 3 and BRK 4. A pc of 4
    // has thus just passed the CALL, and the fault is reported at 3.
    static uint8_t callCode[] = {op::MarkFrame, op::LOADBYTE, 0, op::CALL, op::BRK};
    static uint8_t otherCode[] = {op::LOADBYTE, 0, op::LoadGlobal, op::BRK};
    // MkLocStack is at 0 with its operands after it. With pc at 1 the fault belongs to offset 0,
    // and it counts as an exhausted value area although top is far from the last cell.
    static uint8_t frameCode[] = {op::MkLocStack, 'i', 0};
    static int32_t cells[kCellCount];
    struct Case {
        const char* name;
        std::function<void(MachineContext&)> shape;
        RunState state;
        RunFault fault;
        // Expected to be one less than pc, the place of the opcode just fetched. It is compared
        // only for failed ends; elsewhere the 0 is a filler.
        uint32_t offset;
    };
    // Several cases differ in one field only. With pc just past CALL, a depth over the limit means
    // CallOverflow, and depth 0 means BadCallTarget. With otherCode, top on the last cell means
    // ValueAreaExhausted, and top at cell 100 means BadAccess.
    const Case cases[] = {
        {"reset by Exit", [](MachineContext& r) { r.valueArea = nullptr; }, RunState::Ended, RunFault::None,
         0},
        {"returned from main", [](MachineContext& r) { r.depth = -1; }, RunState::Ended, RunFault::None, 0},
        {"call overflow",
         [](MachineContext& r) {
             r.depth = kMaxCallDepth + 1;
             r.pc = 4;
         },
         RunState::Failed, RunFault::CallOverflow, 3},
        {"bad call target", [](MachineContext& r) { r.pc = 4; }, RunState::Failed, RunFault::BadCallTarget,
         3},
        {"value area",
         [](MachineContext& r) {
             r.code = otherCode;
             r.codeSize = 4;
             r.pc = 3;
             r.top = cells + kCellCount - 1;
         },
         RunState::Failed, RunFault::ValueAreaExhausted, 2},
        {"frame beyond the cells",
         [](MachineContext& r) {
             r.code = frameCode;
             r.codeSize = 3;
             r.pc = 1;
         },
         RunState::Failed, RunFault::ValueAreaExhausted, 0},
        {"bad access",
         [](MachineContext& r) {
             r.code = otherCode;
             r.codeSize = 4;
             r.pc = 3;
         },
         RunState::Failed, RunFault::BadAccess, 2},
        {"pc beyond the code", [](MachineContext& r) { r.pc = 400; }, RunState::Failed, RunFault::BadAccess,
         399},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_unique<MachineContext>();
        // Zeroing gives every case depth 0 and pc 0. The common fields are set next and shape
        // comes last, because it overrides some of them, such as valueArea for the Exit case.
        std::memset(static_cast<void*>(record.get()), 0, sizeof(MachineContext));
        record->valueArea = cells;
        record->top = cells + 100;
        record->code = callCode;
        record->codeSize = sizeof callCode;
        c.shape(*record);
        const ProgramEnd end = ClassifyProgramEnd(*record);
        EXPECT_EQ(end.state, c.state);
        EXPECT_EQ(end.fault, c.fault);
        if (c.state == RunState::Failed) {
            EXPECT_EQ(end.codeOffset, c.offset);
            EXPECT_TRUE(RunFaultText(end).startsWith(u"実行時エラー: "_qs));
        } else {
            EXPECT_TRUE(RunFaultText(end).isEmpty());
        }
    }
}

TEST_F(HostWindowTest, ARunTheMachineCannotStartSaysSo) {
    Start(kRunningProgram);
    // The program is stopped before the reset, which then makes all the contexts available, so
    // that the loop below can take exactly kContextCount of them.
    StopActiveProgram();
    ResetMachineForTesting();
    // Every record handed out and none reset: nothing can start.
    for (int i = 0; i < kContextCount; ++i) ASSERT_NE(VLInitialize(), nullptr);
    RunProgram(*window, kRunningProgram);
    EXPECT_EQ(ActiveContext(), nullptr);
    QLabel* line = window->view()->messageLine();
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), u"プログラムを開始できません: 実行用のコンテキストが残っていません。"_qs);
    EXPECT_FALSE(window->editor()->isHidden());
    EXPECT_NE(window->runState(), RunState::Running);
    // Gives back the contexts taken above; otherwise a later test in this process could not start
    // a program.
    ResetMachineForTesting();
}

}  // namespace
