/*
 * Builds the debugger's dock, menu and toolbar, and keeps them in step with the program by
 * polling. A timer calls refresh(), which compares the debugger's state with what the panel last
 * showed and refills the trees when a new pause or the end turns up. Commands ask AppDebugger()
 * for the debugger each time they run, and null there means no session. Choosing a stack row leads
 * through showFrame() to fillVariables(), which marks the values that differ from the snapshot
 * taken at the last pause.
 */
#include "DebugPanel.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <QMenuBar>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>

#include "SourceEditor.h"
#include "app/App.h"
#include "app/AppDebug.h"
#include "host/MainWindow.h"
#include "machine/Machine.h"

namespace {

constexpr int kPollMs = 100;           // how often a pause is looked for
constexpr int kGlobalsEveryPolls = 3;  // globals while running: about 3 a second
// Item data role for the changed mark that fillVariables() sets and shownAsChanged() reads.
constexpr int kChangedRole = Qt::UserRole + 1;

// The length is passed along, so a zero byte inside the string does not cut the text short.
QString Text(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

std::vector<int> ToLines(const QList<int>& lines) { return std::vector<int>(lines.begin(), lines.end()); }

}  // namespace

// The actions must exist before the closing updateCommands(), which looks them up by name and uses
// the results without a null check.
DebugPanel::DebugPanel(MainWindow* window)
    : QDockWidget(QStringLiteral("ﾃﾞﾊﾞｯｸﾞ"), window),
      m_window(window),
      m_toolBar(new QToolBar(QStringLiteral("ﾃﾞﾊﾞｯｸﾞ"), window)),
      m_stack(new QTreeWidget),
      m_variables(new QTreeWidget),
      m_endNote(new QLabel(QStringLiteral("プログラムは終了しました。"))) {
    setObjectName(QStringLiteral("debugPanel"));
    m_toolBar->setObjectName(QStringLiteral("debugToolBar"));

    m_stack->setColumnCount(2);
    m_stack->setHeaderLabels({QStringLiteral("関数"), QStringLiteral("行")});
    m_stack->setRootIsDecorated(false);
    m_variables->setColumnCount(3);
    m_variables->setHeaderLabels({QStringLiteral("名前"), QStringLiteral("型"), QStringLiteral("値")});
    m_variables->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_endNote->setObjectName(QStringLiteral("endNote"));
    m_endNote->setStyleSheet(QStringLiteral("QLabel { background: #FFF4C0; padding: 3px; }"));
    m_endNote->hide();
    auto* split = new QSplitter(Qt::Vertical);
    split->setObjectName(QStringLiteral("debugSplitter"));
    split->addWidget(m_stack);
    split->addWidget(m_variables);
    // Index 1 is the variables tree, which takes the larger share of extra height.
    split->setStretchFactor(1, 3);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_endNote);
    column->addWidget(split, 1);
    setWidget(content);
    // No current item gives row -1, for which showFrame() lists the globals alone.
    connect(m_stack, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { showFrame(item ? m_stack->indexOfTopLevelItem(item) : -1); });

    QStyle* style = window->style();
    // The window becomes the parent and the name the key: command() finds an action by exactly
    // these two.
    auto make = [&](const char* name, const QString& text, QStyle::StandardPixmap icon,
                    const QKeySequence& key, auto slot) {
        auto* a = new QAction(style->standardIcon(icon), text, window);
        a->setObjectName(QString::fromUtf8(name));
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QMenu* menu = new QMenu(QStringLiteral("ﾃﾞﾊﾞｯｸﾞ(&D)"), window);
    menu->setObjectName(QStringLiteral("debugMenu"));
    const QList<QAction*> commands = {
        make("debugRun", QStringLiteral("デバッグ実行\tF5"), QStyle::SP_MediaPlay, QKeySequence(Qt::Key_F5),
             [this] { debugRun(); }),
        make("pause", QStringLiteral("一時停止"), QStyle::SP_MediaPause, QKeySequence(),
             [this] {
                 // This only asks for a pause. The panel changes when a later refresh() finds the
                 // debugger paused.
                 if (Debugger* d = AppDebugger()) d->RequestPause();
                 m_window->wakeIdle();
             }),
        make("continue", QStringLiteral("続行\tF8"), QStyle::SP_MediaSeekForward, QKeySequence(Qt::Key_F8),
             [this] { resume(&Debugger::Continue, true); }),
        make("stepInto", QStringLiteral("ステップ イン\tF11"), QStyle::SP_ArrowDown,
             QKeySequence(Qt::Key_F11), [this] { resume(&Debugger::StepInto, false); }),
        make("stepOver", QStringLiteral("ステップ オーバー\tF10"), QStyle::SP_ArrowRight,
             QKeySequence(Qt::Key_F10), [this] { resume(&Debugger::StepOver, false); }),
        make("stepOut", QStringLiteral("ステップ アウト\tShift+F11"), QStyle::SP_ArrowUp,
             QKeySequence(Qt::SHIFT | Qt::Key_F11), [this] { resume(&Debugger::StepOut, false); }),
        make("debugStop", QStringLiteral("停止\tShift+F5"), QStyle::SP_MediaStop,
             QKeySequence(Qt::SHIFT | Qt::Key_F5), [this] { stop(); }),
    };
    for (QAction* a : commands) {
        menu->addAction(a);
        m_toolBar->addAction(a);
        // With the action on the window too, its shortcut does not depend on the toolbar being
        // visible.
        window->addAction(a);
    }
    menu->addSeparator();
    // Kept out of the command list above, so it gets a menu entry and a shortcut but no toolbar
    // button.
    QAction* toggle =
        make("toggleBreakpoint", QStringLiteral("ブレークポイントの切り替え\tF9"),
             QStyle::SP_DialogApplyButton, QKeySequence(Qt::Key_F9), [this] { toggleBreakpointAtCursor(); });
    menu->addAction(toggle);
    window->addAction(toggle);
    // Before the help menu, like the other menus of the bar.
    window->menuBar()->insertMenu(window->helpMenu()->menuAction(), menu);
    window->addToolBar(Qt::TopToolBarArea, m_toolBar);
    window->addDockWidget(Qt::RightDockWidgetArea, this);
    hide();  // until the first debugging run, so the view keeps its size

    connect(window->editor(), &SourceEditor::breakpointToggled, this, [this] { sendBreakpoints(); });
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { refresh(); });
    // The timer is never stopped here, so a session that ends or changes by itself is noticed at
    // the next tick.
    m_poll.start();
    updateCommands();
}

// The search covers only direct children of the window, where make() puts the actions. An unknown
// name gives null.
QAction* DebugPanel::command(const QString& name) const {
    return m_window->findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

// The mark is kept in column 0 although the value stands in column 2. Group headings carry no mark
// and answer false, as does a null item.
bool DebugPanel::shownAsChanged(const QTreeWidgetItem* item) {
    return item && item->data(0, kChangedRole).toBool();
}

// Forgets everything shown of the previous session first. With the snapshot empty, fillVariables()
// finds no earlier value, so nothing is marked as changed at the first pause.
void DebugPanel::debugRun() {
    SourceEditor* editor = m_window->editor();
    m_atLastPause.clear();
    m_shownPaused = false;
    m_shownPause = 0;
    m_shownEnd = false;
    editor->setDebugLine(0);
    editor->setFrameLine(0);
    show();
    // The program's lines are followed through edits made while it runs.
    editor->anchorLines();
    const QByteArray text = editor->text().toUtf8();
    if (AppDebugRun(std::string(text.constData(), size_t(text.size())), ToLines(editor->breakpointLines()))) {
        // The debugger moves a breakpoint off a line without code.
        if (Debugger* d = AppDebugger()) {
            // The debugger counts lines in the text it was started with, and lineNow() turns each
            // into its present line in the editor.
            QList<int> lines;
            for (int line : d->BreakpointLines()) lines << editor->lineNow(line);
            editor->setBreakpointLines(lines);
        }
    }
    m_endNote->hide();
    m_window->updateCommandStates();
    m_window->refreshRunState();
    m_window->wakeIdle();
    // Shows the new state at once rather than at the next poll, up to 100 ms later.
    refresh();
}

// Shared by Continue and the three steps, and does nothing unless the debugger is paused. Clearing
// m_shownPaused makes the next pause count as new. It also means refresh() leaves the old stack in
// place while the program runs, so the tree is not emptied between steps.
void DebugPanel::resume(void (Debugger::*command)(), bool showScene) {
    Debugger* d = AppDebugger();
    if (!d || !d->Paused()) return;
    (d->*command)();
    m_shownPaused = false;
    m_window->editor()->setDebugLine(0);
    // Only Continue hides the editor. refresh() brings it back at the next pause.
    if (showScene) m_window->editor()->hide();
    m_window->updateCommandStates();
    updateCommands();
    m_window->wakeIdle();
}

// Also ends a program that runs without the debugger, which is why updateCommands() enables Stop
// for any active context.
void DebugPanel::stop() {
    if (AppDebugger())
        AppDebugStop();
    else
        StopActiveProgram();
    m_window->editor()->setDebugLine(0);
    m_shownPaused = false;
    refresh();
    m_window->refreshRunState();
}

void DebugPanel::toggleBreakpointAtCursor() {
    SourceEditor* editor = m_window->editor();
    editor->toggleBreakpoint(editor->caretLine() + 1);
}

// Replaces the debugger's whole set instead of sending the difference, so removed breakpoints need
// no handling of their own. Without a session nothing is sent, as debugRun() passes the lines at
// the start. A line for which programLine() gives 0 is skipped and stays marked in the editor
// only.
void DebugPanel::sendBreakpoints() {
    Debugger* d = AppDebugger();
    if (!d) return;
    d->ClearBreakpoints();
    SourceEditor* editor = m_window->editor();
    for (int line : editor->breakpointLines())
        if (const int programLine = editor->programLine(line)) d->SetBreakpoint(programLine, true);
}

// Handles three states in order of precedence: finished, paused, and running or no session. Each
// change is drawn once, guarded by the m_shown flags, so the frequent polls leave the user's
// selection in the trees alone.
void DebugPanel::refresh() {
    Debugger* d = AppDebugger();
    const bool finished = d && d->Finished();
    // A finished program never counts as paused, whatever Paused() answers.
    const bool paused = d && d->Paused() && !finished;
    if (finished && !m_shownEnd) {
        // The end: no frame stays, the globals keep their last values.
        m_shownEnd = true;
        m_shownPaused = false;
        m_frames.clear();
        m_stack->clear();
        showFrame(-1);
        m_window->editor()->setDebugLine(0);
        m_endNote->show();
        m_window->updateCommandStates();
    }
    if (finished) {
        // Nothing more to show.
    } else if (paused && (!m_shownPaused || d->PauseCount() != m_shownPause)) {
        // A new pause: the stack, the innermost frame's variables and the line.
        m_shownPaused = true;
        // The count reveals a new pause even if no poll saw the program running in between: with 4
        // shown, a count of 5 redraws everything.
        m_shownPause = d->PauseCount();
        m_frames = d->CallStack();
        m_stack->clear();
        // Rows are added in the order of m_frames, because showFrame() uses the row number as the
        // index into it.
        for (const DebugFrame& frame : m_frames)
            new QTreeWidgetItem(
                m_stack, {Text(frame.function), QString::number(m_window->editor()->lineNow(frame.line))});
        if (!m_frames.empty()) m_stack->setCurrentItem(m_stack->topLevelItem(0));
        // Selecting the first row has already led here through the signal. This call also covers
        // an empty stack, where no row can be selected.
        showFrame(m_frames.empty() ? -1 : 0);
        // Must follow showFrame(), which compares with the previous pause. Taken earlier, the
        // snapshot would replace the values that the comparison needs.
        m_atLastPause = m_shown;
        SourceEditor* editor = m_window->editor();
        editor->show();
        editor->raise();     // over the camera windows, which keep their last frame
        editor->setFocus();  // where the user reads and types while paused
        editor->setDebugLine(editor->lineNow(d->PausedLine()));
        m_window->updateCommandStates();
    } else if (!paused) {
        // Runs once when a shown pause ended other than through resume(), and on every refresh
        // while there is no session.
        if (m_shownPaused || !d) {
            m_shownPaused = false;
            m_frames.clear();
            m_stack->clear();
            if (!d) {
                m_endNote->hide();
                m_variables->clear();
                // Clearing the tree deleted the heading item, so the pointer must not outlive it.
                m_globals = nullptr;
                m_window->editor()->dropLineAnchors();
            }
            m_window->editor()->setDebugLine(0);
            m_window->editor()->setFrameLine(0);
        }
        // A few times a second while running.
        if (d && ++m_polls % kGlobalsEveryPolls == 0) updateGlobals();
    }
    // Done on every refresh, since the program's state can change without any command from this
    // panel.
    updateCommands();
    m_window->refreshRunState();
}

// Rebuilds the whole variables tree for one row of the stack. A row outside m_frames, such as -1,
// gives the globals alone.
void DebugPanel::showFrame(int row) {
    m_variables->clear();
    m_globals = nullptr;
    Debugger* d = AppDebugger();
    if (row >= 0 && size_t(row) < m_frames.size()) {
        const DebugFrame& frame = m_frames[size_t(row)];
        // Parameters and locals apart, each under its heading.
        const FunctionSymbol* function = d ? FunctionAt(d->Program(), frame.pc) : nullptr;
        std::vector<DebugValue> parameters, locals;
        for (const DebugValue& v : frame.variables) {
            // Array elements are matched by the name before the bracket: "a[3]" is looked up as
            // "a". Without a bracket find() gives npos and substr() keeps the whole name.
            const std::string base = v.name.substr(0, v.name.find('['));
            // Without a function symbol for the frame, every variable goes under the locals.
            const bool parameter =
                function && std::any_of(function->locals.begin(), function->locals.end(),
                                        [&](const LocalSymbol& l) { return l.parameter && l.name == base; });
            (parameter ? parameters : locals).push_back(v);
        }
        // The depth keeps recursive calls apart: x in Move at depth 2 has the key "2/Move/x", and
        // at depth 3 "3/Move/x".
        const QString scope = QString::number(frame.depth) + "/" + Text(frame.function);
        for (const auto& [title, values] : {std::pair{QStringLiteral("引数"), &parameters},
                                            std::pair{QStringLiteral("ローカル"), &locals}}) {
            if (values->empty()) continue;
            auto* group = new QTreeWidgetItem(m_variables, {title});
            group->setFirstColumnSpanned(true);
            fillVariables(group, scope, *values);
            group->setExpanded(true);
        }
        // A caller's frame shows the line of its call.
        SourceEditor* editor = m_window->editor();
        editor->setFrameLine(row > 0 ? editor->lineNow(frame.line) : 0);
        if (row == 0 && editor->debugLine() > 0) editor->setCursorPosition(editor->debugLine() - 1, 0);
    }
    m_globals = new QTreeWidgetItem(m_variables, {QStringLiteral("グローバル")});
    m_globals->setFirstColumnSpanned(true);
    if (d) fillVariables(m_globals, QStringLiteral("globals"), d->Globals());
    m_globals->setExpanded(true);
}

// Replaces only the rows under the globals heading, so the frame's variables above keep their
// items. If the heading is gone, showFrame(-1) creates and fills it.
void DebugPanel::updateGlobals() {
    Debugger* d = AppDebugger();
    if (!d) return;
    if (!m_globals) {
        showFrame(-1);
        return;
    }
    // takeChildren() hands the items over to the caller, so they have to be deleted here.
    qDeleteAll(m_globals->takeChildren());
    fillVariables(m_globals, QStringLiteral("globals"), d->Globals());
}

// A null parent puts the rows at the top level of the tree. The scope goes in front of each name
// to form the key under which values are compared between pauses.
void DebugPanel::fillVariables(QTreeWidgetItem* parent, const QString& scope,
                               const std::vector<DebugValue>& values) {
    for (const DebugValue& v : values) {
        const QString key = scope + "/" + Text(v.name);
        const QString value = Text(v.value);
        auto* item = parent ? new QTreeWidgetItem(parent, {Text(v.name), Text(v.type), value})
                            : new QTreeWidgetItem(m_variables, {Text(v.name), Text(v.type), value});
        const auto before = m_atLastPause.constFind(key);
        // A variable without an earlier value is not marked. One that had "3" and now has "4"
        // turns bold and red.
        const bool changed = before != m_atLastPause.constEnd() && *before != value;
        item->setData(0, kChangedRole, changed);
        if (changed) {
            QFont font = item->font(2);
            font.setBold(true);
            for (int column = 0; column < 3; ++column) {
                item->setForeground(column, QColor(0xC0, 0x00, 0x00));
                item->setFont(column, font);
            }
        }
        // Collected apart from m_atLastPause, so values polled while running do not move the base
        // of the comparison before the next pause.
        m_shown.insert(key, value);
    }
}

void DebugPanel::updateCommands() {
    Debugger* d = AppDebugger();
    const bool finished = d && d->Finished();
    const bool resumable = d && d->Paused() && !finished;
    // Pause also needs the debugger's own context to be the active one.
    const bool running = d && !d->Paused() && !finished && ActiveContext() == d->Context();
    command(QStringLiteral("pause"))->setEnabled(running);
    for (const char* name : {"continue", "stepInto", "stepOver", "stepOut"})
        command(QString::fromUtf8(name))->setEnabled(resumable);
    command(QStringLiteral("debugStop"))->setEnabled((d && !finished) || ActiveContext());
}
