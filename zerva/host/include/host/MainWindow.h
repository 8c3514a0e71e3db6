// The zerva main window: the 3D view (ZervaView) with the source editor and
// the message line over it, the menus, the status bar, the document's file
// commands (FileCommands) and the idle loop that drives the machine.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

#include "KelWindow.h"
#include "host/ZervaView.h"

class QAction;
class QMenu;
class QsciPrinter;
class SourceEditor;
class FileCommands;
enum class RunState;
class DebugPanel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // The one main window: the one whose hooks the application core calls
    // (null when none exists).
    static MainWindow* instance();

    ZervaView* view() const { return m_view; }
    SourceEditor* editor() const;
    QMenu* driverMenu() const { return m_driverMenu; }
    QMenu* fileMenu() const { return m_fileMenu; }
    QMenu* editMenu() const { return m_editMenu; }
    QMenu* helpMenu() const { return m_helpMenu; }
    QLabel* helloPane() const { return m_helloPane; }
    QString documentTitle() const { return m_title; }
    QString documentPath() const;
    // New, Open, Save and Save As, and the recent files.
    FileCommands* files() const { return m_files.get(); }
    bool worldStarted() const { return m_started; }
    bool idling() const { return m_idle.isActive(); }

    // The actions by command: "run", "new", "open", "save", "saveAs",
    // "print", "preview", "printSetup", "exit", "editSource", "undo",
    // "redo", "cut", "copy", "paste", "selectAll", "find", "findNext",
    // "findPrevious", "replace", "goToLine", "statusBar", "grammar", "about".
    QAction* action(const QString& name) const;

    // The start-up of the first drawing (normally reached through the view).
    void startWorld();
    // One idle call: answers whether more idle calls follow at once.
    bool idleStep();

    void runCommand();
    // Stops the running program and shows the editor; inside a slice, as
    // soon as the slice is over.
    void stopCommand();
    RunState runState() const { return m_runState; }
    // Paused while the debugger holds the program, running while a context
    // is active; a program that went without a slice's say (a command
    // stopped it) counts as stopped, a debugged one that finished as ended.
    void refreshRunState();
    QLabel* runStatePane() const { return m_runStatePane; }
    // Closes without the question about unsaved changes (termination signals).
    void closeWithoutAsking();
    void editSourceCommand();
    // Fills the driver submenu from the drivers the world published.
    void updateDriverMenu();
    void selectDriver(int index);
    void updateCommandStates();
    // Size, place, toolbars, the dock and its splitter, kept in the
    // settings between starts (saved when the window closes).
    void saveWindowState() const;
    void restoreWindowState();
    // Restarts idle processing (after a debugger command resumed the program).
    void wakeIdle();
    DebugPanel* debugPanel() const { return m_debugPanel; }

    // A notice that needs no answer (KelNotice, the missing joystick): in
    // the message line for a while, or in the status bar while the message
    // line tells of an error. `oncePerWindow` shows a text only once.
    void showNotice(const QString& text, bool oncePerWindow = false);
    // What the message line shows now.
    enum class MessageKind { None, CompileError, RunFault, Notice };
    MessageKind messageKind() const { return m_messageKind; }

    // The hooks of the application core go to this window.
    void showMessage(const QString& text);
    void showCompileError(const QByteArray& source, int offset);
    void showEditor(bool visible);
    void setEditorText(const QByteArray& bytes);
    void setTitle(const QString& title);

    // Asked by 行へ移動: the line to go to (from 1; 0 cancels), given the
    // current line and the number of lines; tests replace it.
    std::function<int(int current, int count)> askLine;

signals:
    // The world and the first program have started.
    void startedWorld();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void goToLineCommand();
    void buildStatusBar();
    void setRunState(RunState state);
    // The message line as "line:column: message" of the marked error.
    void showErrorMessageAtSelection();
    void showFault(const struct ProgramEnd& end);
    void printCommand();
    void previewCommand();
    void printSetupCommand();
    void aboutCommand();
    void releaseWorld();

    ZervaView* m_view;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_editMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    QMenu* m_driverMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QList<QAction*> m_driverActions;
    QLabel* m_helloPane = nullptr;
    QLabel* m_capsPane = nullptr;
    QLabel* m_numPane = nullptr;
    QLabel* m_runStatePane = nullptr;
    RunState m_runState{};
    bool m_stopRequested = false;
    bool m_closeRequested = false;
    bool m_closeWithoutAsking = false;
    QTimer m_idle;
    DebugPanel* m_debugPanel = nullptr;
    bool m_inIdle = false;
    bool m_started = false;
    bool m_released = false;
    QString m_title;
    QString m_lastMessage;
    MessageKind m_messageKind = MessageKind::None;
    QString m_faultReason;  // of the run-time fault the message line tells of
    QStringList m_noticesShown;
    int m_noticeSerial = 0;
    std::unique_ptr<FileCommands> m_files;
    std::unique_ptr<QsciPrinter> m_printer;
};
