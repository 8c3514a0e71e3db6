// The debugger in the main window on the offscreen platform: a breakpoint
// set by a click on the gutter, a run to it, a step over a call, a local
// inspected in its frame, and a continue to the end.
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolBar>
#include <QTreeWidget>

#include "DebugPanel.h"
#include "HostTestSupport.h"
#include "RunState.h"
#include "SourceEditor.h"
#include "app/AppDebug.h"
#include "debugger/Debugger.h"
#include "machine/Machine.h"

namespace {

const char kProgram[] =
    "int stage;\n"                   // 1
    "int camera;\n"                  // 2
    "int frames;\n"                  // 3
    "int last;\n"                    // 4
    "void note(int k) {\n"           // 5
    "    int twice;\n"               // 6
    "    twice = k * 2;\n"           // 7
    "    last = twice + 1;\n"        // 8
    "}\n"                            // 9
    "void main() {\n"                // 10
    "    int i;\n"                   // 11
    "    stage = CreateStage();\n"   // 12
    "    Color(stage, 0x304060);\n"  // 13
    "    camera = CreateCamera(stage, 10, 10, 200, 150);\n"
    "    for (i = 0; i < 5; i++) {\n"  // 15
    "        frames = frames + 1;\n"   // 16
    "        note(frames * 10);\n"     // 17
    "        Render();\n"              // 18
    "    }\n"                          // 19
    "}\n";                             // 20

// The rows of a tree as "name type value" (top-level and one level down).
QStringList Rows(const QTreeWidget* tree) {
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        rows << item->text(0) + " " + item->text(1) + " " + item->text(2);
        for (int k = 0; k < item->childCount(); ++k) {
            const QTreeWidgetItem* child = item->child(k);
            rows << "  " + child->text(0) + " " + child->text(1) + " " + child->text(2);
        }
    }
    return rows;
}

const QTreeWidgetItem* Row(const QTreeWidget* tree, const QString& name) {
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// A click in the breakpoint margin beside `line`.
void ClickGutter(SourceEditor* editor, int line) {
    editor->ensureLineVisible(line - 1);
    QWidget* gutter = editor->viewport();
    const QPoint at = editor->gutterPoint(line);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(gutter->mapToGlobal(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(gutter, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(gutter->mapToGlobal(at)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(gutter, &release);
}

class DebugPanelTest : public HostWindowTest {
protected:
    DebugPanel* panel() { return window->debugPanel(); }
    void trigger(const char* name) { panel()->command(QString::fromUtf8(name))->trigger(); }
    // Waits for the next pause (a new one) and lets the panel show it.
    bool waitForPause(quint64 after) {
        const bool paused = PumpUntil([&] {
            Debugger* d = AppDebugger();
            return d && d->Paused() && d->PauseCount() > after;
        });
        panel()->refresh();
        return paused;
    }
    quint64 pauses() { return AppDebugger() ? AppDebugger()->PauseCount() : 0; }
};

TEST_F(DebugPanelTest, MenuAndToolbarCarryTheCommandsInTheMenusLanguage) {
    Start(kRunningProgram);
    QStringList titles;
    for (QAction* a : window->menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"ﾌｧｲﾙ(&F)", "編集(&E)", "表示(&V)", "ﾃﾞﾊﾞｯｸﾞ(&D)", "ﾍﾙﾌﾟ(&H)"}));
    QStringList texts;
    for (QAction* a : window->menuBar()->actions()[3]->menu()->actions())
        if (!a->isSeparator()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"デバッグ実行\tF5", "一時停止", "続行\tF8", "ステップ イン\tF11",
                                  "ステップ オーバー\tF10", "ステップ アウト\tShift+F11", "停止\tShift+F5",
                                  "ブレークポイントの切り替え\tF9"}));
    EXPECT_EQ(panel()->toolBar()->actions().size(), 7);
    // Nothing to resume without a paused program; a normal run has no hook.
    EXPECT_FALSE(panel()->command("continue")->isEnabled());
    EXPECT_FALSE(panel()->command("stepOver")->isEnabled());
    ASSERT_NE(ActiveContext(), nullptr);
    EXPECT_EQ(ActiveContext()->debug, nullptr);
}

TEST_F(DebugPanelTest, BreakpointByGutterClickRunToItStepOverInspectAndContinue) {
    Start(kRunningProgram);
    window->editSourceCommand();
    SourceEditor* editor = window->editor();
    editor->setText(QString::fromUtf8(kProgram));
    ClickGutter(editor, 17);
    EXPECT_EQ(editor->breakpointLines(), QList<int>{17});

    trigger("debugRun");
    ASSERT_TRUE(waitForPause(0));
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_FALSE(editor->isHidden()) << "a pause shows the source";
    EXPECT_EQ(editor->debugLine(), 17);
    ASSERT_EQ(panel()->callStack()->topLevelItemCount(), 1);
    EXPECT_EQ(panel()->callStack()->topLevelItem(0)->text(0), "main");
    EXPECT_EQ(panel()->callStack()->topLevelItem(0)->text(1), "17");
    EXPECT_TRUE(Rows(panel()->variables()).contains("  i int 0"))
        << Rows(panel()->variables()).join("\n").toStdString();
    EXPECT_TRUE(Rows(panel()->variables()).contains("  frames int 1"));
    EXPECT_TRUE(Rows(panel()->variables()).contains("  last int 0"));
    EXPECT_TRUE(panel()->command("stepOver")->isEnabled());
    // The paused program runs nothing while the window repaints and resizes.
    const uint32_t pc = ActiveContext()->pc;
    window->resize(700, 600);
    Pump(100);
    EXPECT_EQ(ActiveContext()->pc, pc);

    // Step over the call: line 18, the callee has run; its result shows changed.
    trigger("stepOver");
    ASSERT_TRUE(waitForPause(1));
    EXPECT_EQ(editor->debugLine(), 18);
    EXPECT_TRUE(Rows(panel()->variables()).contains("  last int 21"));
    EXPECT_TRUE(DebugPanel::shownAsChanged(Row(panel()->variables(), "last")));
    EXPECT_FALSE(DebugPanel::shownAsChanged(Row(panel()->variables(), "frames")));

    // A breakpoint inside the callee (F9 on its line): its local in its frame.
    editor->setCursorPosition(7, 0);
    trigger("toggleBreakpoint");
    EXPECT_EQ(editor->breakpointLines(), (QList<int>{8, 17}));
    ClickGutter(editor, 17);  // off again
    EXPECT_EQ(editor->breakpointLines(), QList<int>{8});
    trigger("continue");
    ASSERT_TRUE(waitForPause(2));
    EXPECT_EQ(editor->debugLine(), 8);
    ASSERT_EQ(panel()->callStack()->topLevelItemCount(), 2);
    EXPECT_EQ(panel()->callStack()->topLevelItem(0)->text(0), "note");
    EXPECT_EQ(panel()->callStack()->topLevelItem(1)->text(1), "17");
    const QStringList inNote = Rows(panel()->variables());
    // The parameter and the local apart, each under its heading.
    EXPECT_EQ(inNote.mid(0, 4), (QStringList{"引数  ", "  k int 20", "ローカル  ", "  twice int 40"}))
        << inNote.join("\n").toStdString();
    // The caller's frame: main's local, and the line of its call.
    panel()->callStack()->setCurrentItem(panel()->callStack()->topLevelItem(1));
    EXPECT_EQ(Rows(panel()->variables()).mid(0, 2), (QStringList{"ローカル  ", "  i int 1"}));
    EXPECT_EQ(editor->frameLine(), 17);
    EXPECT_EQ(editor->caretLine(), 16);
    panel()->callStack()->setCurrentItem(panel()->callStack()->topLevelItem(0));
    EXPECT_EQ(editor->frameLine(), 0);
    EXPECT_EQ(editor->caretLine(), 7);

    // Continue to the end without breakpoints.
    ClickGutter(editor, 8);
    EXPECT_TRUE(editor->breakpointLines().isEmpty());
    trigger("continue");
    EXPECT_TRUE(editor->isHidden()) << "continuing shows the scene";
    ASSERT_TRUE(PumpUntil([] { return AppDebugger() && AppDebugger()->Finished(); }));
    panel()->refresh();
    EXPECT_EQ(editor->debugLine(), 0);
    EXPECT_TRUE(Rows(panel()->variables()).contains("  frames int 5"))
        << Rows(panel()->variables()).join("\n").toStdString();
    EXPECT_TRUE(Rows(panel()->variables()).contains("  last int 101"));
    EXPECT_FALSE(panel()->command("continue")->isEnabled());
}

TEST_F(DebugPanelTest, BreakpointsMoveWithTheirLinesWhenTheTextChanges) {
    Start(kRunningProgram);
    window->editSourceCommand();
    SourceEditor* editor = window->editor();
    editor->setText(QString::fromUtf8(kProgram));
    ClickGutter(editor, 8);
    ClickGutter(editor, 17);
    editor->insertAt(QStringLiteral("// a comment\n// and another\n"), 0, 0);
    EXPECT_EQ(editor->breakpointLines(), (QList<int>{10, 19}));
    editor->setSelection(8, editor->lineLength(8) - 1, 9, editor->lineLength(9) - 1);
    editor->removeSelectedText();  // the line with the first breakpoint goes
    EXPECT_EQ(editor->breakpointLines(), QList<int>{18});
}

TEST_F(DebugPanelTest, PauseAndStopWhileRunning) {
    Start(kRunningProgram);
    window->editSourceCommand();
    window->editor()->setText(QString::fromUtf8(kRunningProgram));
    trigger("debugRun");
    ASSERT_TRUE(PumpUntil([] { return AppDebugger() && !AppDebugger()->Paused(); }));
    Pump(100);
    EXPECT_TRUE(panel()->command("pause")->isEnabled());
    trigger("pause");
    ASSERT_TRUE(waitForPause(0));
    EXPECT_EQ(AppDebugger()->Reason(), PauseReason::Request);
    const int line = window->editor()->debugLine();
    EXPECT_TRUE(line >= 9 && line <= 11) << "inside the loop: " << line;
    trigger("debugStop");
    EXPECT_EQ(AppDebugger(), nullptr);
    EXPECT_EQ(ActiveContext(), nullptr);
    EXPECT_EQ(window->editor()->debugLine(), 0);
}

// The run-state pane follows a debugging run: running, paused, ended or
// stopped, whatever the state before it was.
TEST_F(DebugPanelTest, TheRunStateFollowsADebuggingRun) {
    Start("void main()\n{\n}\n");
    ASSERT_TRUE(PumpUntil([this] { return window->runState() == RunState::Ended; }));
    window->editSourceCommand();
    SourceEditor* editor = window->editor();
    editor->setText(QString::fromUtf8(kProgram));
    ClickGutter(editor, 17);
    trigger("debugRun");
    EXPECT_EQ(window->runState(), RunState::Running) << "a debugging run after a run had ended";
    ASSERT_TRUE(waitForPause(0));
    EXPECT_EQ(window->runState(), RunState::Paused);
    EXPECT_EQ(window->runStatePane()->text(), RunStateText(RunState::Paused));
    trigger("debugStop");
    EXPECT_EQ(window->runState(), RunState::Stopped);

    // Escape stops a loop; F5 runs it again under the debugger.
    editor->setBreakpointLines({});
    editor->setText(QString::fromUtf8(kRunningProgram));
    window->runCommand();
    Pump(50);
    window->action("stop")->trigger();
    EXPECT_EQ(window->runState(), RunState::Stopped);
    trigger("debugRun");
    Pump(300);
    EXPECT_EQ(window->runState(), RunState::Running);
    EXPECT_TRUE(panel()->command("pause")->isEnabled());
    trigger("debugStop");
}

// A debugged program that ends: the dock says so, no frame stays, nothing
// is left to stop or resume, and the state is 終了.
TEST_F(DebugPanelTest, TheEndOfADebuggedProgramShowsInTheDock) {
    Start(kRunningProgram);
    window->editSourceCommand();
    SourceEditor* editor = window->editor();
    editor->setText(QString::fromUtf8(kProgram));
    ClickGutter(editor, 18);
    trigger("debugRun");
    ASSERT_TRUE(waitForPause(0));
    EXPECT_FALSE(panel()->endNote()->isVisible());
    ClickGutter(editor, 18);
    trigger("continue");
    ASSERT_TRUE(PumpUntil([] { return AppDebugger() && AppDebugger()->Finished(); }));
    Pump(300);
    EXPECT_EQ(panel()->callStack()->topLevelItemCount(), 0);
    EXPECT_EQ(editor->debugLine(), 0);
    EXPECT_TRUE(panel()->endNote()->isVisible());
    EXPECT_EQ(panel()->endNote()->text(), u"プログラムは終了しました。"_qs);
    EXPECT_FALSE(panel()->command("debugStop")->isEnabled());
    EXPECT_FALSE(panel()->command("continue")->isEnabled());
    EXPECT_EQ(window->runState(), RunState::Ended);
    EXPECT_TRUE(Rows(panel()->variables()).contains("  frames int 5")) << "the globals stay to be read";
    // F5 starts again.
    ClickGutter(editor, 18);
    trigger("debugRun");
    ASSERT_TRUE(waitForPause(0));
    EXPECT_FALSE(panel()->endNote()->isVisible());
    EXPECT_EQ(window->runState(), RunState::Paused);
    trigger("debugStop");
}

// Lines typed while the program is paused: the call stack, the paused
// line and the breakpoints keep to the program's own lines.
TEST_F(DebugPanelTest, EditsWhilePausedKeepTheProgramsLines) {
    Start(kRunningProgram);
    window->editSourceCommand();
    SourceEditor* editor = window->editor();
    editor->setText(QString::fromUtf8(kProgram));
    ClickGutter(editor, 17);
    trigger("debugRun");
    ASSERT_TRUE(waitForPause(0));
    ASSERT_EQ(editor->debugLine(), 17);
    editor->insertAt(QStringLiteral("// one\n// two\n"), 0, 0);
    EXPECT_EQ(editor->markedDebugLine(), 19) << "the mark follows the edit";
    EXPECT_EQ(editor->breakpointLines(), QList<int>{19});
    trigger("stepOver");
    ASSERT_TRUE(waitForPause(1));
    EXPECT_EQ(editor->debugLine(), 20) << "the program's line 18, two lines further down now";
    ASSERT_GE(panel()->callStack()->topLevelItemCount(), 1);
    EXPECT_EQ(panel()->callStack()->topLevelItem(0)->text(1), "20");
    // A breakpoint set now, on the program's line 8 (now 10), is the program's.
    ClickGutter(editor, 19);
    ClickGutter(editor, 10);
    EXPECT_EQ(AppDebugger()->BreakpointLines(), std::vector<int>{8});
    trigger("continue");
    ASSERT_TRUE(waitForPause(2));
    EXPECT_EQ(editor->debugLine(), 10);
    EXPECT_EQ(panel()->callStack()->topLevelItem(1)->text(1), "19");
    trigger("debugStop");
}

}  // namespace
