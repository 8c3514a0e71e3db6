// The debugger in the main window: the Debug menu and toolbar, and a dock
// panel with the call stack of a paused program and the variables of the
// selected frame and the globals. Breakpoints live in the source editor
// (gutter click or F9) and go to the debugger when it starts and whenever
// they change.
#pragma once

#include <QDockWidget>
#include <QHash>
#include <QTimer>

#include <vector>

#include "debugger/Debugger.h"

class MainWindow;
class QAction;
class QLabel;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

class DebugPanel : public QDockWidget {
    Q_OBJECT
public:
    explicit DebugPanel(MainWindow* window);

    // The commands: "debugRun", "pause", "continue", "stepInto", "stepOver",
    // "stepOut", "debugStop", "toggleBreakpoint".
    QAction* command(const QString& name) const;
    QToolBar* toolBar() const { return m_toolBar; }
    QTreeWidget* callStack() const { return m_stack; }
    QTreeWidget* variables() const { return m_variables; }
    // The line over the call stack that says the program has ended.
    QLabel* endNote() const { return m_endNote; }
    // Whether the variable row `item` shows a value changed since the last pause.
    static bool shownAsChanged(const QTreeWidgetItem* item);

    // Reads the debugger again: the pause, the call stack, the variables.
    void refresh();
    // Stops the program, ending a debugging session and its marked line.
    void stop();

private:
    void debugRun();
    void resume(void (Debugger::*command)(), bool showScene);
    void toggleBreakpointAtCursor();
    void sendBreakpoints();
    void showFrame(int row);
    void updateGlobals();
    void updateCommands();
    void fillVariables(QTreeWidgetItem* parent, const QString& scope, const std::vector<DebugValue>& values);

    MainWindow* m_window;
    QToolBar* m_toolBar;
    QTreeWidget* m_stack;
    QTreeWidget* m_variables;
    QLabel* m_endNote;
    QTreeWidgetItem* m_globals = nullptr;
    QTimer m_poll;
    int m_polls = 0;
    bool m_shownPaused = false;
    bool m_shownEnd = false;
    quint64 m_shownPause = 0;  // the PauseCount shown
    std::vector<DebugFrame> m_frames;
    // Values at the last pause ("scope/name" -> value), against which
    // changes are marked, and the values shown now.
    QHash<QString, QString> m_atLastPause;
    QHash<QString, QString> m_shown;
};
