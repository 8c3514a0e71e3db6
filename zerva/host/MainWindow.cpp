/*
 * Hosts the scene view with the source editor, and drives the application core in slices from a
 * zero-interval timer. The view's first drawing calls startWorld(); from then on each timer tick
 * runs idleStep(), which stops the timer when no more work is wanted until eventFilter() or
 * wakeIdle() starts it again. The core calls back through the hooks of HooksOf() to show text,
 * errors and titles. m_inIdle marks a running slice: stop and close requests made inside one are
 * only noted, and idleStep() carries them out afterwards. releaseWorld() ends all this once and
 * for good.
 */
#include "host/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QIcon>
#include <QInputDialog>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include <Qsci/qsciprinter.h>

#include "Completion.h"
#include "HelpWindow.h"
#include "DebugPanel.h"
#include "FileCommands.h"
#include "FindBar.h"
#include "KelUtils.h"
#include "PoseEditor.h"
#include "QtWindowSystem.h"
#include "RunState.h"
#include "SourceEditor.h"
#include "TextFile.h"
#include "ViewRecorder.h"
#include "app/App.h"
#include "app/AppDebug.h"
#include "debugger/Debugger.h"
#include "input/Joystick.h"
#include "machine/Machine.h"
#include "scene/ObjectTable.h"

// The host's resources live in a static library: their initialiser is
// called by name, or the linker may drop it.
static void InitHostResources() {
    // This function stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used
    // inside a namespace. The flag lets AppIcon() call it each time.
    static bool done = false;
    if (done) return;
    done = true;
    Q_INIT_RESOURCE(host);
}

namespace {

const char* kWindowGroup = "Window";
constexpr int kStartWidth = 980;
constexpr int kStartHeight = 640;
constexpr int kMinimumWidth = 520;
constexpr int kMinimumHeight = 400;
// Instructions one slice may run: a program that stops calling Render
// still hands the thread back to the window about every 20 ms.
constexpr uint64_t kSliceInstructions = 10'000'000;
constexpr quint32 kBreakKeySym = 0xFF6B;  // XK_Break

// While a built-in waits for a long load, the window's events go on (it
// repaints) but its input is held back, all but Stop: Escape, Ctrl+Pause,
// Ctrl+Cancel or Break ends the load and, once the slice is over, the
// program.
class LoadInputFilter : public QObject {
public:
    explicit LoadInputFilter(MainWindow* window) : m_window(window) {}
    // Application filters run newest first, so this one acts before MainWindow::eventFilter().
    // What it swallows neither wakes the idle loop nor reaches a widget, while paints and timers
    // pass through the default case.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const bool ctrl = key->modifiers() & Qt::ControlModifier;
                if (key->key() == Qt::Key_Escape || (ctrl && key->key() == Qt::Key_Pause) ||
                    (ctrl && key->key() == Qt::Key_Cancel) || key->nativeVirtualKey() == kBreakKeySym) {
                    RequestLoadStop();
                    // During a slice stopCommand() only sets m_stopRequested, and idleStep() does
                    // the stopping once the slice has returned.
                    m_window->stopCommand();
                }
                return true;
            }
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop: return true;
            default: return false;
        }
    }

private:
    MainWindow* m_window;
};

void KeepResponsive(MainWindow* window) {
    // Handling events can lead back here. The nested call returns at once, so only one filter is
    // installed at a time and the event handling does not nest through this function.
    static bool inside = false;
    if (inside) return;
    inside = true;
    LoadInputFilter filter(window);
    qApp->installEventFilter(&filter);
    // Works on waiting events for at most about 5 ms and then returns to the load. The filter
    // lives on the stack, so it must be removed before this function ends.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    qApp->removeEventFilter(&filter);
    inside = false;
}

// Events after which idle processing resumes: input and changes of the
// window, not the paints and timers that rendering itself causes.
bool WakesIdle(QEvent::Type type) {
    // An event type missing from this list leaves a resting loop asleep. Adding one that a slice
    // itself causes would keep the loop running without end.
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Expose:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowStateChange:
        case QEvent::FocusIn:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu: return true;
        default: return false;
    }
}

QIcon AppIcon() {
    InitHostResources();
    return QIcon(QStringLiteral(":/zerva/zerva.png"));
}

// The application core's hooks, each called with the main window as its user.
AppHooks HooksOf(MainWindow* window) {
    // The lambdas capture nothing and get the window back through `user`, so the hooks are valid
    // only while that window exists; the destructor clears them. Null texts become empty strings
    // here.
    AppHooks hooks;
    hooks.user = window;
    hooks.showMessage = [](void* user, const char* text) {
        static_cast<MainWindow*>(user)->showMessage(QString::fromUtf8(text ? text : ""));
    };
    hooks.showCompileError = [](void* user, const char* source, int offset) {
        static_cast<MainWindow*>(user)->showCompileError(QByteArray(source ? source : ""), offset);
    };
    hooks.showEditor = [](void* user, bool visible) { static_cast<MainWindow*>(user)->showEditor(visible); };
    // isHidden() tells whether the editor itself was hidden. isVisible() would also be false while
    // the main window is not on screen yet.
    hooks.editorVisible = [](void* user) { return !static_cast<MainWindow*>(user)->editor()->isHidden(); };
    hooks.setEditorText = [](void* user, const char* text) {
        static_cast<MainWindow*>(user)->setEditorText(QByteArray(text ? text : ""));
    };
    hooks.focusEditor = [](void* user) {
        // While the scene shows, keys go to the view, never to the hidden editor.
        auto* window = static_cast<MainWindow*>(user);
        if (window->editor()->isHidden())
            window->view()->setFocus();
        else
            window->editor()->setFocus();
    };
    hooks.setTitle = [](void* user, const char* title) {
        static_cast<MainWindow*>(user)->setTitle(QString::fromUtf8(title ? title : ""));
    };
    hooks.keepResponsive = [](void* user) { KeepResponsive(static_cast<MainWindow*>(user)); };
    return hooks;
}

}  // namespace

// ---------------------------------------------------------------------------
// The main window

MainWindow* MainWindow::instance() { return static_cast<MainWindow*>(AppGetHooks().user); }

// The order of the steps matters. updateCommandStates() looks up actions that buildMenus() makes,
// and restoreWindowState() needs the debug panel. From AppSetHooks() on, instance() returns this
// window and the core can call into it.
MainWindow::MainWindow() : m_view(new ZervaView), m_files(std::make_unique<FileCommands>(*this)) {
    setWindowIcon(AppIcon());
    QApplication::setWindowIcon(AppIcon());
    m_view->setFocusPolicy(Qt::StrongFocus);
    setCentralWidget(m_view);
    // The start size holds the 620 x 440 camera of the demo and the debug
    // dock beside it; smaller than the minimum, the view would cover the
    // status bar and the dock run past the edge.
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kStartWidth, kStartHeight);
    buildMenus();
    buildStatusBar();
    // Help in the editor: F1 opens the reference, a click on a compile
    // error in the message line opens its explanation.
    auto* help = new EditorHelp(m_view->editor(), BuiltinHelpIndex::installed());
    m_view->editor()->setHelp(help);
    connect(help, &EditorHelp::helpRequested, this, [this](const QString& name) {
        // An empty name, or one without an entry in the reference, opens the guide instead.
        if (name.isEmpty() || !HelpWindow::of(this)->showBuiltin(name)) HelpWindow::of(this)->showGuide();
    });
    LinkMessageLine(m_view->messageLine(), [this] {
        // m_lastMessage is the bare message without the "line:column:" that the label may show, so
        // it can equal a heading of the error page. A click on a notice matches neither kind and
        // does nothing.
        if (m_messageKind == MessageKind::CompileError) HelpWindow::of(this)->showError(m_lastMessage);
        if (m_messageKind == MessageKind::RunFault) HelpWindow::of(this)->showRuntimeError(m_faultReason);
    });
    m_debugPanel = new DebugPanel(this);
    // Live errors and warnings while typing; never inside a slice (a
    // built-in's message box runs the event loop there).
    editor()->setLiveCheck(true, [this] { return !m_inIdle; });

    AppSetHooks(HooksOf(this));

    // Answers a line number from 1 to `count`, or 0 when the dialog is cancelled. It is a
    // replaceable member, and goToLineCommand() treats an empty one like a cancel.
    askLine = [this](int current, int count) {
        bool ok = false;
        const int line = QInputDialog::getInt(this, QStringLiteral("行へ移動"),
                                              QStringLiteral("行番号 (1 - %1):").arg(count), current, 1,
                                              qMax(1, count), 1, &ok);
        return ok ? line : 0;
    };
    // An interval of 0 fires on each pass of the event loop, so waiting events are handled between
    // two slices.
    m_idle.setInterval(0);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        // Inside a slice (a message box of a built-in) the outer call
        // decides; behind a modal dialog the next input wakes the loop.
        if (m_inIdle || QApplication::activeModalWidget()) {
            m_idle.stop();
            return;
        }
        if (!idleStep()) {
            m_idle.stop();
        } else if (!m_idle.isActive()) {
            // A slice can open a message box whose event loop fires this timer again; that inner
            // call stops it. When the outer slice wants to go on, the timer has to be started
            // anew.
            m_idle.start();
        }
    });
    connect(m_view, &ZervaView::firstDrawn, this, &MainWindow::startWorld);
    connect(editor(), &QsciScintilla::modificationChanged, this, &QWidget::setWindowModified);
    // Installed on the application, the filter sees the events of all widgets, so input anywhere
    // can wake the idle loop.
    qApp->installEventFilter(this);

    setTitle(QString::fromUtf8(kDocumentName));
    updateCommandStates();
    restoreWindowState();
}

// The splitter is found by its object name, which must be the same here and in
// restoreWindowState(). sync() writes the settings at once instead of some time later.
void MainWindow::saveWindowState() const {
    QSettings settings(QString::fromUtf8(kSettingsOrganization), QString::fromUtf8(kSettingsApplication));
    settings.beginGroup(QString::fromUtf8(kWindowGroup));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("state"), saveState());
    if (auto* split = m_debugPanel->findChild<QSplitter*>(QStringLiteral("debugSplitter")))
        settings.setValue(QStringLiteral("debugSplitter"), split->saveState());
    settings.endGroup();
    settings.sync();
}

// Each value is applied only when it is present, so a first start keeps the size set in the
// constructor and the default layout.
void MainWindow::restoreWindowState() {
    QSettings settings(QString::fromUtf8(kSettingsOrganization), QString::fromUtf8(kSettingsApplication));
    settings.beginGroup(QString::fromUtf8(kWindowGroup));
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QByteArray state = settings.value(QStringLiteral("state")).toByteArray();
    if (!state.isEmpty()) restoreState(state);
    const QByteArray split = settings.value(QStringLiteral("debugSplitter")).toByteArray();
    if (auto* splitter = m_debugPanel->findChild<QSplitter*>(QStringLiteral("debugSplitter"));
        splitter && !split.isEmpty())
        splitter->restoreState(split);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    // Does nothing when closeEvent() has already released the world. It comes before the hooks are
    // cleared, so the core can still reach the window during the release.
    releaseWorld();
    // The hooks are cleared only when they are still this window's own; those of another window
    // stay.
    if (AppGetHooks().user == this) {
        AppSetHooks(AppHooks{});
    }
}

SourceEditor* MainWindow::editor() const { return m_view->editor(); }

QString MainWindow::documentPath() const { return m_files->path(); }

// Finds an action by the object name that buildMenus() gave it, among the window's direct children
// only. The driver actions belong to their menu and are not found. An unknown name gives null,
// which callers in this file do not expect.
QAction* MainWindow::action(const QString& name) const {
    return findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

void MainWindow::buildMenus() {
    // Makes an action as a child of the window, with `name` as the key for action(). The part of
    // `text` after the tab is only displayed as the shortcut; the keys that work are those in
    // `keys`, so the two have to be changed together.
    auto make = [this](const char* name, const QString& text, const QString& tip,
                       std::initializer_list<QKeySequence> keys, auto slot) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromUtf8(name));
        // "prompt\ntooltip": the status bar shows the part before the break.
        const qsizetype lineBreak = tip.indexOf(u'\n');
        // Without a break indexOf() gives -1, and left(-1) returns the whole string, so a tip of
        // one part becomes the status tip alone.
        if (!tip.isEmpty()) a->setStatusTip(tip.left(lineBreak));
        if (lineBreak >= 0) a->setToolTip(tip.mid(lineBreak + 1));
        a->setShortcuts(QList<QKeySequence>(keys));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    using K = QKeySequence;

    m_fileMenu = menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
    m_fileMenu->addAction(make("run", QStringLiteral("実行(&F)\tCtrl+F5"),
                               QStringLiteral("プログラムを実行します。"), {K(Qt::CTRL | Qt::Key_F5)},
                               &MainWindow::runCommand));
    m_fileMenu->addAction(make("stop", QStringLiteral("停止(&T)\tEsc"),
                               QStringLiteral("実行中のプログラムを止めます。"),
                               {K(Qt::Key_Escape), K(Qt::CTRL | Qt::Key_Pause), K(Qt::CTRL | Qt::Key_Cancel)},
                               &MainWindow::stopCommand));
    m_fileMenu->addAction(make("new", QStringLiteral("新規作成(&N)\tCtrl+N"),
                               QStringLiteral("新規にファイルを作成\n新規ファイル"),
                               {K(Qt::CTRL | Qt::Key_N)}, [this] {
                                   // maybeSave() answers false when the document must stay, and
                                   // then no new one is made.
                                   if (m_files->maybeSave()) m_files->newDocument();
                               }));
    m_fileMenu->addAction(make("open", QStringLiteral("開く(&O)...\tCtrl+O"),
                               QStringLiteral("既存のファイルを開く\n開く"), {K(Qt::CTRL | Qt::Key_O)},
                               [this] { m_files->openCommand(); }));
    m_fileMenu->addAction(make("save", QStringLiteral("上書き保存(&S)\tCtrl+S"),
                               QStringLiteral("作業中のファイルを上書きして保存\n上書き保存"),
                               {K(Qt::CTRL | Qt::Key_S)}, [this] { m_files->save(); }));
    m_fileMenu->addAction(make("saveAs", QStringLiteral("名前を付けて保存(&A)..."),
                               QStringLiteral("作業中のファイルを新しい名前で保存\n名前を付けて保存"), {},
                               [this] { m_files->saveAsCommand(); }));
    new ViewRecorder(this, m_fileMenu);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(make("print", QStringLiteral("印刷(&P)...\tCtrl+P"),
                               QStringLiteral("作業中のドキュメントを印刷\n印刷"), {K(Qt::CTRL | Qt::Key_P)},
                               &MainWindow::printCommand));
    m_fileMenu->addAction(make("preview", QStringLiteral("印刷ﾌﾟﾚﾋﾞｭｰ(&V)"),
                               QStringLiteral("フル ページ表示\n印刷プレビュー"), {},
                               &MainWindow::previewCommand));
    m_fileMenu->addAction(make("printSetup", QStringLiteral("ﾌﾟﾘﾝﾀの設定(&R)..."),
                               QStringLiteral("プリンタおよび印刷オプションの変更\n印刷設定"), {},
                               &MainWindow::printSetupCommand));
    m_fileMenu->addSeparator();
    QAction* recentPlaceholder = m_fileMenu->addAction(QStringLiteral("最近使ったﾌｧｲﾙ"));
    recentPlaceholder->setEnabled(false);
    QAction* recentEnd = m_fileMenu->addSeparator();
    // Leads to closeEvent(), so the question about unsaved changes comes up here as well.
    m_fileMenu->addAction(make("exit", QStringLiteral("ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)"),
                               QStringLiteral("アプリケーションを終了し、ファイルの保存を指示\n終了"), {},
                               &QWidget::close));
    m_files->setRecentMenu(m_fileMenu, recentPlaceholder, recentEnd);

    m_editMenu = menuBar()->addMenu(QStringLiteral("編集(&E)"));
    m_editMenu->addAction(make("editSource", QStringLiteral("ソースの編集"),
                               QStringLiteral("プログラムの編集をします"), {},
                               &MainWindow::editSourceCommand));
    m_editMenu->addSeparator();
    m_editMenu->addAction(make("undo", QStringLiteral("元に戻す(&U)\tCtrl+Z"),
                               QStringLiteral("直前に行った動作を元に戻す\n元に戻す"),
                               {K(Qt::CTRL | Qt::Key_Z), K(Qt::ALT | Qt::Key_Backspace)},
                               [this] { editor()->undo(); }));
    m_editMenu->addAction(make(
        "redo", QStringLiteral("やり直し(&R)\tCtrl+Y"), QStringLiteral("元に戻した動作をやり直す\nやり直し"),
        {K(Qt::CTRL | Qt::Key_Y), K(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}, [this] { editor()->redo(); }));
    m_editMenu->addSeparator();
    m_editMenu->addAction(make("cut", QStringLiteral("切り取り(&T)\tCtrl+X"),
                               QStringLiteral("選択範囲を切り取ってクリップボードに移動\n切り取り"),
                               {K(Qt::CTRL | Qt::Key_X), K(Qt::SHIFT | Qt::Key_Delete)},
                               [this] { editor()->cut(); }));
    m_editMenu->addAction(make("copy", QStringLiteral("ｺﾋﾟｰ(&C)\tCtrl+C"),
                               QStringLiteral("選択範囲をコピーしてクリップボードに保存\nコピー"),
                               {K(Qt::CTRL | Qt::Key_C), K(Qt::CTRL | Qt::Key_Insert)},
                               [this] { editor()->copy(); }));
    m_editMenu->addAction(make("paste", QStringLiteral("貼り付け(&P)\tCtrl+V"),
                               QStringLiteral("クリップボードの内容を貼り付け\n貼り付け"),
                               {K(Qt::CTRL | Qt::Key_V), K(Qt::SHIFT | Qt::Key_Insert)},
                               [this] { editor()->paste(); }));
    m_editMenu->addAction(make("selectAll", QStringLiteral("すべて選択(&L)\tCtrl+A"),
                               QStringLiteral("ドキュメント全体を選択\nすべて選択"),
                               {K(Qt::CTRL | Qt::Key_A)}, [this] { editor()->selectAll(); }));
    m_editMenu->addSeparator();
    m_editMenu->addAction(make("find", QStringLiteral("検索(&F)...\tCtrl+F"),
                               QStringLiteral("指定した文字列の検索\n検索"), {K(Qt::CTRL | Qt::Key_F)},
                               [this] { m_view->findBar()->open(false); }));
    m_editMenu->addAction(make("findNext", QStringLiteral("次を検索(&N)\tF3"),
                               QStringLiteral("同じ文字列を次に検索\n次を検索"), {K(Qt::Key_F3)},
                               [this] { m_view->findBar()->findNext(true); }));
    m_editMenu->addAction(make("findPrevious", QStringLiteral("前を検索(&V)\tShift+F3"),
                               QStringLiteral("同じ文字列を前に検索\n前を検索"), {K(Qt::SHIFT | Qt::Key_F3)},
                               [this] { m_view->findBar()->findNext(false); }));
    m_editMenu->addAction(make("replace", QStringLiteral("置換(&E)...\tCtrl+H"),
                               QStringLiteral("指定した文字列を他の文字列で置換\n置換"),
                               {K(Qt::CTRL | Qt::Key_H)}, [this] { m_view->findBar()->open(true); }));
    m_editMenu->addAction(make("goToLine", QStringLiteral("行へ移動(&G)...\tCtrl+G"),
                               QStringLiteral("指定した行へ移動\n行へ移動"), {K(Qt::CTRL | Qt::Key_G)},
                               &MainWindow::goToLineCommand));
    // Refreshes the states as the menu opens, since a program can start or end without going
    // through a command of the window.
    connect(m_editMenu, &QMenu::aboutToShow, this, &MainWindow::updateCommandStates);

    m_viewMenu = menuBar()->addMenu(QStringLiteral("表示(&V)"));
    QAction* statusToggle =
        make("statusBar", QStringLiteral("ｽﾃｰﾀｽ ﾊﾞｰ(&S)"),
             QStringLiteral("ステータス バーの 表示/非表示\nステータス バーの表示切り替え"), {},
             [this](bool on) { statusBar()->setVisible(on); });
    statusToggle->setCheckable(true);
    statusToggle->setChecked(true);
    m_viewMenu->addAction(statusToggle);
    m_viewMenu->addAction(PoseEditorAction(this));
    m_driverMenu = m_viewMenu->addMenu(QStringLiteral("表示ドライバー"));
    // One action is made for each possible slot, before it is known which drivers exist;
    // updateDriverMenu() removes the others. The index is kept in the action's data because
    // positions in m_driverActions shift with each removal.
    for (int k = 0; k < kAppDriverSlots; ++k) {
        auto* a = new QAction(QStringLiteral("Driver%1").arg(k), m_driverMenu);
        a->setObjectName(QStringLiteral("driver%1").arg(k));
        a->setStatusTip(QStringLiteral("表示ドライバーの選択"));
        a->setCheckable(true);
        a->setData(k);
        connect(a, &QAction::triggered, this, [this, k] { selectDriver(k); });
        m_driverMenu->addAction(a);
        m_driverActions.append(a);
    }
    connect(m_driverMenu, &QMenu::aboutToShow, this, &MainWindow::updateDriverMenu);

    m_helpMenu = menuBar()->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"));
    m_helpMenu->addAction(make("grammar", QStringLiteral("ZERVA文法"), QStringLiteral("ZERVA 文法の表示"), {},
                               [this] { HelpWindow::of(this)->showGuide(); }));
    m_helpMenu->addAction(make("about", QStringLiteral("wendle のﾊﾞｰｼﾞｮﾝ情報(&A)..."),
                               QStringLiteral("プログラム情報、バージョン、著作権を表示\nバージョン情報"), {},
                               &MainWindow::aboutCommand));
    // The menu bar's actions keep their shortcuts while menus are closed.
    for (QAction* a : findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) addAction(a);
}

void MainWindow::buildStatusBar() {
    QStatusBar* bar = statusBar();
    m_helloPane = new QLabel(QStringLiteral("hello"));
    bar->addWidget(m_helloPane, 1);
    m_runStatePane = new QLabel;
    m_runStatePane->setObjectName(QStringLiteral("runState"));
    m_runStatePane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_runStatePane->setAlignment(Qt::AlignCenter);
    // Wide enough for the text of the Failed state with 16 pixels to spare; a longer state text
    // would widen the pane.
    m_runStatePane->setMinimumWidth(
        m_runStatePane->fontMetrics().horizontalAdvance(RunStateText(RunState::Failed)) + 16);
    bar->addPermanentWidget(m_runStatePane);
    auto indicator = [bar](const QString& sample) {
        auto* pane = new QLabel;
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        // The width comes from the sample, so a pane keeps its size while its text is empty.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(sample) + 10);
        bar->addPermanentWidget(pane);
        return pane;
    };
    indicator(QStringLiteral("カナ"));
    m_capsPane = indicator(QStringLiteral("CAP"));
    m_numPane = indicator(QStringLiteral("NUM"));
    indicator(QStringLiteral("SCRL"));
}

// A disabled action does not react to its shortcut. While the scene shows, keys such as Ctrl+C
// therefore go to the view, and Escape is taken by Stop only while a program is active. Each name
// listed must belong to an action made by buildMenus(), since the lookup is not checked.
void MainWindow::updateCommandStates() {
    const bool editing = !editor()->isHidden();
    for (const char* name : {"undo", "redo", "cut", "copy", "paste", "selectAll", "find", "findNext",
                             "findPrevious", "replace", "goToLine"})
        action(QString::fromUtf8(name))->setEnabled(editing);
    action(QStringLiteral("editSource"))->setEnabled(!editing);
    action(QStringLiteral("stop"))->setEnabled(ActiveContext() != nullptr);
}

void MainWindow::goToLineCommand() {
    if (editor()->isHidden()) return;
    // caretLine() counts from 0 and the dialog from 1, hence the + 1. An answer of 0 means
    // cancelled.
    const int line = askLine ? askLine(editor()->caretLine() + 1, editor()->lines()) : 0;
    if (line > 0) editor()->goToLine(line);
}

void MainWindow::setRunState(RunState state) {
    m_runState = state;
    m_runStatePane->setText(RunStateText(state));
    updateCommandStates();
}

// Works out the state from the debugger and the active context, in that order, because a finished
// debugger session may still be there. A final state is kept: Ended, Failed or Stopped is not
// replaced until something runs or pauses again.
void MainWindow::refreshRunState() {
    const Debugger* d = AppDebugger();
    const bool going = m_runState == RunState::Running || m_runState == RunState::Paused;
    if (d && d->Finished()) {
        if (going) setRunState(d->Reason() == PauseReason::Fault ? RunState::Failed : RunState::Ended);
    } else if (d && d->Paused()) {
        setRunState(RunState::Paused);
    } else if (ActiveContext()) {
        setRunState(RunState::Running);
    } else if (going) {
        setRunState(RunState::Stopped);
    } else {
        // Sets the same state again to refresh the pane's text and the commands.
        setRunState(m_runState);
    }
}

void MainWindow::stopCommand() {
    // Inside a slice (a message box of a built-in) the stop waits for it.
    if (m_inIdle) {
        m_stopRequested = true;
        return;
    }
    // With nothing to stop the window stays as it is; in particular the editor does not come up.
    if (!ActiveContext() && !AppDebugger()) return;
    // The debugger's stop also ends its session and its marked line.
    if (m_debugPanel)
        m_debugPanel->stop();
    else
        StopActiveProgram();
    // Set before editSourceCommand(), whose refreshRunState() then no longer finds a running state
    // and keeps this one.
    setRunState(RunState::Stopped);
    editSourceCommand();
}

// ---------------------------------------------------------------------------
// Start-up and the idle loop

void MainWindow::startWorld() {
    // The first drawing starts the world once. After a release it can never start again.
    if (m_started || m_released) return;
    m_started = true;
    // A document from a file ("autoexec.txt" or one named on the command
    // line) is saved back the way that file is written.
    if (m_title != QString::fromUtf8(kDocumentName) && m_files->path().isEmpty()) {
        // The title doubles as the file name here: it differs from the default only when a
        // document was named, and no path has been recorded yet. If the file cannot be read, the
        // document stays without a path.
        QFile file(m_title);
        if (file.open(QIODevice::ReadOnly)) m_files->rememberLoadedFile(m_title, file.readAll());
    }
    // Set before AppStart(), so the budget is in place when the core begins its work.
    // releaseWorld() sets it back to 0.
    if (InstructionBudgetAvailable()) SetInstructionBudget(kSliceInstructions);
    AppStart(m_view->handle());
    // A compile error at start-up: the message as well as the mark.
    if (AppCompileErrorMessage()) {
        showMessage(QString::fromUtf8(AppCompileErrorMessage()));
        showErrorMessageAtSelection();
    }
    // Filling the editor during start-up counts as a change; this makes the loaded text the
    // unmodified state.
    editor()->setModified(false);
    refreshRunState();
    m_idle.start();
    // Emitted last, so that listeners find the world started and the idle loop active. The
    // handlers for termination signals are installed on it.
    emit startedWorld();
}

void MainWindow::wakeIdle() {
    if (m_started && !m_released && !m_idle.isActive()) m_idle.start();
}

// Runs one slice and answers whether another is wanted; the timer's handler stops the timer on
// false.
bool MainWindow::idleStep() {
    // No slice runs inside another (a message box shown by a built-in) or
    // while a modal dialog waits for the user.
    if (!m_started || m_released || m_inIdle || QApplication::activeModalWidget()) return false;
    m_inIdle = true;
    // The context is noted before the slice so that its end can be seen: active before and none
    // after means the program ended in this slice. It is read again below, so the object has to
    // outlive its time as the active one.
    MachineContext* const running = ActiveContext();
    const bool more = AppIdle();
    if (more) ViewRecorder::of(this)->frameDrawn();
    // Must be cleared before the requests below are handled. With the flag still set,
    // stopCommand() would only note the stop again.
    m_inIdle = false;
    if (running && !ActiveContext()) {
        const ProgramEnd end = ClassifyProgramEnd(*running);
        setRunState(end.state);
        if (end.state == RunState::Failed) showFault(end);
    }
    if (m_stopRequested) {
        m_stopRequested = false;
        stopCommand();
    }
    if (m_closeRequested) {
        m_closeRequested = false;
        // Queued, so the window closes from the event loop and not from within this step. The
        // false stops the timer until then.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return false;
    }
    return more;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (m_started && !m_released && !m_idle.isActive() && WakesIdle(type)) m_idle.start();
    // Ctrl+Break comes from X as the Break key, which has no Qt key of its own.
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->nativeVirtualKey() == kBreakKeySym &&
        ActiveContext()) {
        // Inside a slice this is only noted and carried out later. The event is used up in either
        // case.
        stopCommand();
        return true;
    }
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        // X11 reports the lock keys in the native modifier state.
        const auto* key = static_cast<QKeyEvent*>(event);
        const quint32 state = key->nativeModifiers();
        // An event made by a program can carry neither modifiers nor a scan code; it says nothing
        // about the lock keys and leaves the panes alone. A state of 0x12 shows both CAP and NUM,
        // 0x10 only NUM.
        if (state != 0 || key->nativeScanCode() != 0) {
            m_capsPane->setText(state & 0x02 ? QStringLiteral("CAP") : QString());
            m_numPane->setText(state & 0x10 ? QStringLiteral("NUM") : QString());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Hooks of the application core

void MainWindow::showNotice(const QString& text, bool oncePerWindow) {
    if (text.isEmpty()) return;
    if (oncePerWindow) {
        if (m_noticesShown.contains(text)) return;
        m_noticesShown << text;
    }
    QLabel* line = m_view->messageLine();
    const bool errorShown = !line->isHidden() && (m_messageKind == MessageKind::CompileError ||
                                                  m_messageKind == MessageKind::RunFault);
    if (errorShown) {
        statusBar()->showMessage(text, 10000);
        return;
    }
    m_messageKind = MessageKind::Notice;
    // A notice is no link.
    line->setStyleSheet(QStringLiteral("QLabel { color: #303030; text-decoration: none; }"));
    line->setCursor(Qt::ArrowCursor);
    line->setText(text);
    line->show();
    line->raise();
    // A notice goes by itself after a while.
    const int serial = ++m_noticeSerial;
    QTimer::singleShot(10000, this, [this, serial] {
        // The kind is checked too, because an error shown in the meantime does not raise the
        // serial.
        if (serial == m_noticeSerial && m_messageKind == MessageKind::Notice) {
            m_messageKind = MessageKind::None;
            m_view->messageLine()->hide();
        }
    });
}

void MainWindow::showMessage(const QString& text) {
    QLabel* line = m_view->messageLine();
    m_lastMessage = text;
    // Any text counts as a compile error at first; showFault() changes the kind after its call. An
    // empty text hides the line and makes it free for notices.
    m_messageKind = text.isEmpty() ? MessageKind::None : MessageKind::CompileError;
    if (text.isEmpty()) {
        line->hide();
        return;
    }
    line->setStyleSheet(QString());
    line->setCursor(Qt::PointingHandCursor);
    line->setText(text);
    line->show();
    line->raise();
}

void MainWindow::showCompileError(const QByteArray& source, int offset) {
    const QString text = DecodeText(source);
    // The text is replaced before the mark is set, since the mark's position counts in the new
    // text. With a negative offset the source is shown without a mark.
    editor()->setText(text);
    showEditor(true);
    if (offset < 0) return;
    // The offset counts bytes of the source while the editor counts characters, and the two differ
    // after any character of more than one byte.
    const int position = CharacterIndexOfByte(source, offset);
    editor()->showErrorAt(position);
    showErrorMessageAtSelection();
}

void MainWindow::showFault(const ProgramEnd& end) {
    // As for a compile error: the editor comes up with the failing
    // statement's line marked, and the message line names it; a click on
    // the message opens its explanation.
    int line = 0;
    const int64_t offset = AppSourceOffsetOfCode(end.codeOffset);
    // The offset belongs to the text the program was started from, so that text is used for the
    // conversion and not the editor's present one.
    const QByteArray source = QByteArray::fromStdString(AppStartedProgramText());
    showEditor(true);
    if (offset >= 0) {
        const int position = CharacterIndexOfByte(source, int(offset));
        editor()->showErrorAt(position);
        line = editor()->markedErrorLine() + 1;
    }
    showMessage(RunFaultText(end, line));
    // Has to follow showMessage(), which sets the kind to CompileError. Together with the reason
    // it sends a click to the page of run-time errors.
    m_messageKind = MessageKind::RunFault;
    m_faultReason = RunFaultReasonText(end.fault);
}

// Puts the position before a message already shown, and does nothing without a message, a visible
// line or a marked error. The label is built from m_lastMessage each time, so repeated calls do
// not pile up prefixes.
void MainWindow::showErrorMessageAtSelection() {
    if (m_lastMessage.isEmpty() || m_view->messageLine()->isHidden() || editor()->markedErrorLine() < 0)
        return;
    int line = 0, column = 0;
    editor()->lineAndColumnOf(editor()->selectionStartCharacter(), &line, &column);
    m_view->messageLine()->setText(
        QStringLiteral("%1:%2: %3").arg(line + 1).arg(column + 1).arg(m_lastMessage));
}

// The find bar goes with the editor it searches. When shown, the editor is raised above the scene
// first and the message line after it, or the editor could cover the message. The command states
// depend on the editor's visibility and are refreshed last.
void MainWindow::showEditor(bool visible) {
    SourceEditor* e = editor();
    e->setVisible(visible);
    if (!visible) m_view->findBar()->hide();
    m_view->layoutChildren();
    if (visible) {
        e->raise();
        m_view->messageLine()->raise();
    }
    updateCommandStates();
}

void MainWindow::setEditorText(const QByteArray& bytes) {
    const QString text = DecodeText(bytes);
    editor()->setText(text);
}

void MainWindow::setTitle(const QString& title) {
    m_title = title;
    // Qt replaces "[*]" by the mark for unsaved changes, driven by setWindowModified(). Both texts
    // go in with one arg() call, so a "%2" inside a title stays as it is.
    setWindowTitle(QStringLiteral("%1[*] - %2").arg(title, QString::fromUtf8(kAppTitle)));
}

// ---------------------------------------------------------------------------
// Document commands

void MainWindow::runCommand() {
    // Runs the text as it stands in the editor, saved or not.
    AppRun(editor()->text().toStdString());
    refreshRunState();
}

void MainWindow::editSourceCommand() {
    AppEditSource(editor()->text().toStdString());
    refreshRunState();
    // Editing starts where the user types.
    editor()->setFocus();
}

// ---------------------------------------------------------------------------
// Drivers

void MainWindow::updateDriverMenu() {
    // Brings names and check marks in line with the core's drivers. It also runs after a choice,
    // because a click toggles the check mark by itself whether or not the driver was taken into
    // use.
    const std::vector<AppDriverItem> items = AppDriverItems();
    for (auto it = m_driverActions.begin(); it != m_driverActions.end();) {
        QAction* a = *it;
        const int k = a->data().toInt();
        const auto item =
            std::find_if(items.begin(), items.end(), [k](const AppDriverItem& d) { return d.index == k; });
        if (item == items.end()) {
            // Items of drivers that do not exist go for good.
            m_driverMenu->removeAction(a);
            // This can run from the triggered() signal of one of these actions, so the object is
            // deleted later and not while its signal is still being handled.
            a->deleteLater();
            it = m_driverActions.erase(it);
            continue;
        }
        QString name = QString::fromUtf8(item->name.c_str());
        // A single "&" marks a shortcut letter in a menu. Doubled it is shown as written, so "A&B"
        // becomes "A&&B" and reads "A&B".
        name.replace(u'&', QStringLiteral("&&"));
        a->setText(name);
        a->setChecked(item->inUse);
        ++it;
    }
}

void MainWindow::selectDriver(int index) {
    AppSelectDriver(index);
    updateDriverMenu();
}

// ---------------------------------------------------------------------------
// Printing and the about box

namespace {
// The printer is made on first use and then kept by the window, so settings chosen in one dialog
// still hold in the next and for the printing itself.
QsciPrinter* SharedPrinter(std::unique_ptr<QsciPrinter>& printer) {
    if (!printer) printer = std::make_unique<QsciPrinter>(QPrinter::HighResolution);
    return printer.get();
}
}  // namespace

void MainWindow::printCommand() {
    QsciPrinter* printer = SharedPrinter(m_printer);
    QPrintDialog dialog(printer, this);
    if (dialog.exec() == QDialog::Accepted) printer->printRange(editor());
}

void MainWindow::previewCommand() {
    QsciPrinter* printer = SharedPrinter(m_printer);
    QPrintPreviewDialog dialog(printer, this);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this, printer](QPrinter* p) {
        // The preview hands over the printer to paint on as a plain QPrinter. Printing goes
        // through the QsciPrinter, so it is done only when both are the same object.
        if (p == printer) printer->printRange(editor());
    });
    dialog.exec();
}

void MainWindow::printSetupCommand() {
    QPageSetupDialog dialog(SharedPrinter(m_printer), this);
    dialog.exec();
}

void MainWindow::aboutCommand() {
    QDialog box(this);
    box.setWindowTitle(QStringLiteral("wendleのﾊﾞｰｼﾞｮﾝ情報"));
    auto* icon = new QLabel;
    icon->setPixmap(AppIcon().pixmap(48, 48));
    auto* text =
        new QLabel(QStringLiteral("wendle Version 0.2\nzerva: 3D を描くスクリプトの実行環境 (Linux 版)"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    row->addWidget(buttons, 0, Qt::AlignTop);
    // Setting the layout makes the dialog the parent of the widgets in it, so they go with the box
    // on the stack.
    box.setLayout(row);
    box.exec();
}

// ---------------------------------------------------------------------------
// Closing

void MainWindow::releaseWorld() {
    // Both closeEvent() and the destructor come here; the flag lets only the first call through.
    // It also keeps startWorld(), wakeIdle() and idleStep() from doing anything afterwards.
    if (m_released) return;
    m_released = true;
    m_idle.stop();
    // A window closed before its first drawing has no world to release.
    if (m_started) {
        AppReleaseWorld();
        SetInstructionBudget(0);
    }
}

void MainWindow::closeWithoutAsking() {
    // The flag stays set, so a close put off by a running slice still skips the question when it
    // is repeated.
    m_closeWithoutAsking = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Not inside a slice: the world goes once the slice is over.
    if (m_inIdle) {
        // idleStep() sees this after the slice and closes the window again through the event loop.
        m_closeRequested = true;
        event->ignore();
        return;
    }
    if (!m_closeWithoutAsking && !m_files->maybeSave()) {
        event->ignore();
        return;
    }
    // Reached only when the close is certain. The layout is saved while the window is still whole,
    // and then the world is released.
    saveWindowState();
    releaseWorld();
    event->accept();
}
