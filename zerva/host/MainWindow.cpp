#include "host/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QIcon>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include <Qsci/qsciprinter.h>

#include "Completion.h"
#include "HelpWindow.h"
#include "DebugPanel.h"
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
    static bool done = false;
    if (done) return;
    done = true;
    Q_INIT_RESOURCE(host);
}

namespace {

MainWindow* g_mainWindow = nullptr;

const char* kAppTitle = "wendle";
const char* kDocumentName = "zerva";
const char* kFilter = "Zerva Program(*.txt)";
const char* kSettingsOrganization = "KEL Pombu";
const char* kSettingsApplication = "zerva";
const char* kRecentGroup = "Recent File List";
constexpr int kRecentFiles = 4;
const char* kWindowGroup = "Window";
constexpr int kStartWidth = 980;
constexpr int kStartHeight = 640;
constexpr int kMinimumWidth = 520;
constexpr int kMinimumHeight = 400;
// Instructions one slice may run: a program that stops calling Render
// still hands the thread back to the window about every 20 ms.
constexpr uint64_t kSliceInstructions = 10'000'000;
constexpr quint32 kBreakKeySym = 0xFF6B;  // XK_Break

// The application core's hooks, forwarded to the main window.
void HookShowMessage(const char* text) {
    if (g_mainWindow) g_mainWindow->showMessage(QString::fromUtf8(text ? text : ""));
}
void HookShowCompileError(const char* source, int offset) {
    if (g_mainWindow) g_mainWindow->showCompileError(QByteArray(source ? source : ""), offset);
}
void HookShowEditor(bool visible) {
    if (g_mainWindow) g_mainWindow->showEditor(visible);
}
bool HookEditorVisible() { return g_mainWindow && !g_mainWindow->editor()->isHidden(); }
void HookSetEditorText(const char* text) {
    if (g_mainWindow) g_mainWindow->setEditorText(QByteArray(text ? text : ""));
}
void HookFocusEditor() {
    // While the scene shows, keys go to the view, never to the hidden editor.
    if (!g_mainWindow) return;
    if (g_mainWindow->editor()->isHidden())
        g_mainWindow->view()->setFocus();
    else
        g_mainWindow->editor()->setFocus();
}
void HookSetTitle(const char* title) {
    if (g_mainWindow) g_mainWindow->setTitle(QString::fromUtf8(title ? title : ""));
}

// While a built-in waits for a long load, the window's events go on (it
// repaints) but its input is held back, all but Stop: Escape, Ctrl+Pause,
// Ctrl+Cancel or Break ends the load and, once the slice is over, the
// program.
class LoadInputFilter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const bool ctrl = key->modifiers() & Qt::ControlModifier;
                if (key->key() == Qt::Key_Escape || (ctrl && key->key() == Qt::Key_Pause) ||
                    (ctrl && key->key() == Qt::Key_Cancel) || key->nativeVirtualKey() == kBreakKeySym) {
                    RequestLoadStop();
                    if (g_mainWindow) g_mainWindow->stopCommand();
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
};

void HookKeepResponsive() {
    static bool inside = false;
    if (inside || !g_mainWindow) return;
    inside = true;
    LoadInputFilter filter;
    qApp->installEventFilter(&filter);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    qApp->removeEventFilter(&filter);
    inside = false;
}

// Events after which idle processing resumes: input and changes of the
// window, not the paints and timers that rendering itself causes.
bool WakesIdle(QEvent::Type type) {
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

}  // namespace

struct MainWindow::FileState {
    TextFormat format;
    // The file as last read or written and its text in the editor: an
    // unchanged text is written back byte for byte.
    QByteArray bytes;
    QString text;
    bool fromFile = false;
};

// ---------------------------------------------------------------------------
// The view

ZervaView::ZervaView(QWidget* parent)
    : QWidget(parent),
      m_handle(QtAdoptWidget(this)),
      m_editor(new SourceEditor(this)),
      m_messageLine(new QLabel(this)),
      m_findBar(new FindBar(m_editor, this)) {
    connect(m_findBar, &FindBar::heightChanged, this, &ZervaView::layoutChildren);
    setMinimumSize(200, 150);
    // Moves without a button end a drag whose release went elsewhere.
    setMouseTracking(true);
    m_editor->hide();
    m_messageLine->hide();
    m_messageLine->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_messageLine->setAutoFillBackground(true);
    m_messageLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = m_editor->font();
    font.setPointSize(qMax(font.pointSize(), 11));
    m_messageLine->setFont(font);
}

void ZervaView::layoutChildren() {
    const int w = width();
    const int h = height();
    const int bar = m_findBar->isHidden() ? 0 : m_findBar->sizeHint().height();
    if (bar) m_findBar->setGeometry(10, 10, qMax(0, w - 20), bar);
    m_editor->setGeometry(10, 10 + bar, qMax(0, w - 20), qMax(0, h - 60 - bar));
    m_messageLine->setGeometry(10, h - 50, qMax(0, w - 20), 40);
}

void ZervaView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ZervaView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_firstDrawing) return;
    m_firstDrawing = false;
    layoutChildren();
    // Start-up shows message boxes and builds devices: not inside a paint.
    QMetaObject::invokeMethod(this, &ZervaView::firstDrawn, Qt::QueuedConnection);
}

void ZervaView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragStart = event->position().toPoint();
        QWidget::mousePressEvent(event);
        setCursor(Qt::SizeAllCursor);
        m_dragging = true;
        return;
    }
    if (event->button() == Qt::RightButton && m_dragging) {
        setCursor(Qt::SizeAllCursor);
        SetMouseStickButton(0, 1);
    }
    QWidget::mousePressEvent(event);
}

void ZervaView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        if (m_dragging) {
            SetMouseStickButton(0, 0);
            endDrag();
        }
    }
    if (!m_dragging) return;
    setCursor(Qt::SizeAllCursor);
    const QPoint at = event->position().toPoint();
    SetMouseStick(at.x() - m_dragStart.x(), m_dragStart.y() - at.y());
}

void ZervaView::endDrag() {
    QCursor::setPos(mapToGlobal(m_dragStart));
    unsetCursor();
    SetMouseStick(0, 0);
    SetMouseStickButton(0, 0);
    m_dragging = false;
}

void ZervaView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (m_dragging) {
            QWidget::mouseReleaseEvent(event);
            endDrag();
            return;
        }
    } else if (event->button() == Qt::RightButton && m_dragging) {
        setCursor(Qt::SizeAllCursor);
        SetMouseStickButton(0, 0);
    }
    QWidget::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------
// The main window

MainWindow* MainWindow::instance() { return g_mainWindow; }

MainWindow::MainWindow() : m_view(new ZervaView), m_file(std::make_unique<FileState>()) {
    g_mainWindow = this;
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
        if (name.isEmpty() || !HelpWindow::of(this)->showBuiltin(name)) HelpWindow::of(this)->showGuide();
    });
    LinkMessageLine(m_view->messageLine(), [this] {
        if (m_messageKind == MessageKind::CompileError) HelpWindow::of(this)->showError(m_lastMessage);
        if (m_messageKind == MessageKind::RunFault) HelpWindow::of(this)->showRuntimeError(m_faultReason);
    });
    m_debugPanel = new DebugPanel(this);
    // Live errors and warnings while typing; never inside a slice (a
    // built-in's message box runs the event loop there).
    editor()->setLiveCheck(true, [this] { return !m_inIdle; });

    AppHooks hooks;
    hooks.showMessage = HookShowMessage;
    hooks.showCompileError = HookShowCompileError;
    hooks.showEditor = HookShowEditor;
    hooks.editorVisible = HookEditorVisible;
    hooks.setEditorText = HookSetEditorText;
    hooks.focusEditor = HookFocusEditor;
    hooks.setTitle = HookSetTitle;
    hooks.keepResponsive = HookKeepResponsive;
    AppSetHooks(hooks);

    askSave = [this](const QString& title) {
        return QMessageBox::question(
            this, QString::fromUtf8(kAppTitle), QStringLiteral("%1 への変更を保存しますか?").arg(title),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    };
    chooseOpenPath = [this] {
        return QFileDialog::getOpenFileName(this, QString(), QString(), QString::fromUtf8(kFilter));
    };
    chooseSavePath = [this] {
        QString path = QFileDialog::getSaveFileName(this, QString(), m_path, QString::fromUtf8(kFilter));
        if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
        return path;
    };

    askLine = [this](int current, int count) {
        bool ok = false;
        const int line = QInputDialog::getInt(this, QStringLiteral("行へ移動"),
                                              QStringLiteral("行番号 (1 - %1):").arg(count), current, 1,
                                              qMax(1, count), 1, &ok);
        return ok ? line : 0;
    };
    askSaveAsUtf8 = [this] {
        return QMessageBox::question(
                   this, QString::fromUtf8(kAppTitle),
                   QStringLiteral(
                       "このテキストには Shift-JIS で表せない文字があります。UTF-8 で保存しますか?"),
                   QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes) == QMessageBox::Yes;
    };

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
            m_idle.start();
        }
    });
    connect(m_view, &ZervaView::firstDrawn, this, &MainWindow::startWorld);
    connect(editor(), &QsciScintilla::modificationChanged, this, &QWidget::setWindowModified);
    qApp->installEventFilter(this);

    setTitle(QString::fromUtf8(kDocumentName));
    updateCommandStates();
    restoreWindowState();
}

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
    releaseWorld();
    if (g_mainWindow == this) {
        g_mainWindow = nullptr;
        AppSetHooks(AppHooks{});
    }
}

SourceEditor* MainWindow::editor() const { return m_view->editor(); }

QAction* MainWindow::action(const QString& name) const {
    return findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

void MainWindow::buildMenus() {
    auto make = [this](const char* name, const QString& text, const QString& tip,
                       std::initializer_list<QKeySequence> keys, auto slot) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromUtf8(name));
        // "prompt\ntooltip": the status bar shows the part before the break.
        const qsizetype lineBreak = tip.indexOf(u'\n');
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
                                   if (maybeSave()) newDocument();
                               }));
    m_fileMenu->addAction(make("open", QStringLiteral("開く(&O)...\tCtrl+O"),
                               QStringLiteral("既存のファイルを開く\n開く"), {K(Qt::CTRL | Qt::Key_O)},
                               &MainWindow::openCommand));
    m_fileMenu->addAction(make("save", QStringLiteral("上書き保存(&S)\tCtrl+S"),
                               QStringLiteral("作業中のファイルを上書きして保存\n上書き保存"),
                               {K(Qt::CTRL | Qt::Key_S)}, [this] { save(); }));
    m_fileMenu->addAction(make("saveAs", QStringLiteral("名前を付けて保存(&A)..."),
                               QStringLiteral("作業中のファイルを新しい名前で保存\n名前を付けて保存"), {},
                               &MainWindow::saveAsCommand));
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
    m_recentPlaceholder = m_fileMenu->addAction(QStringLiteral("最近使ったﾌｧｲﾙ"));
    m_recentPlaceholder->setEnabled(false);
    m_recentEnd = m_fileMenu->addSeparator();
    m_fileMenu->addAction(make("exit", QStringLiteral("ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)"),
                               QStringLiteral("アプリケーションを終了し、ファイルの保存を指示\n終了"), {},
                               &QWidget::close));
    rebuildRecentMenu();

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
    m_runStatePane->setMinimumWidth(
        m_runStatePane->fontMetrics().horizontalAdvance(RunStateText(RunState::Failed)) + 16);
    bar->addPermanentWidget(m_runStatePane);
    auto indicator = [bar](const QString& sample) {
        auto* pane = new QLabel;
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(sample) + 10);
        bar->addPermanentWidget(pane);
        return pane;
    };
    indicator(QStringLiteral("カナ"));
    m_capsPane = indicator(QStringLiteral("CAP"));
    m_numPane = indicator(QStringLiteral("NUM"));
    indicator(QStringLiteral("SCRL"));
}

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
    const int line = askLine ? askLine(editor()->caretLine() + 1, editor()->lines()) : 0;
    if (line > 0) editor()->goToLine(line);
}

void MainWindow::setRunState(RunState state) {
    m_runState = state;
    m_runStatePane->setText(RunStateText(state));
    updateCommandStates();
}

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
        setRunState(m_runState);
    }
}

void MainWindow::stopCommand() {
    // Inside a slice (a message box of a built-in) the stop waits for it.
    if (m_inIdle) {
        m_stopRequested = true;
        return;
    }
    if (!ActiveContext() && !AppDebugger()) return;
    // The debugger's stop also ends its session and its marked line.
    if (m_debugPanel)
        m_debugPanel->stop();
    else
        StopActiveProgram();
    setRunState(RunState::Stopped);
    editSourceCommand();
}

// ---------------------------------------------------------------------------
// Start-up and the idle loop

void MainWindow::startWorld() {
    if (m_started || m_released) return;
    m_started = true;
    // A document from a file ("autoexec.txt" or one named on the command
    // line) is saved back the way that file is written.
    if (m_title != QString::fromUtf8(kDocumentName) && m_path.isEmpty()) {
        QFile file(m_title);
        if (file.open(QIODevice::ReadOnly)) rememberLoadedFile(m_title, file.readAll());
    }
    if (InstructionBudgetAvailable()) SetInstructionBudget(kSliceInstructions);
    AppStart(m_view->handle());
    // A compile error at start-up: the message as well as the mark.
    if (AppCompileErrorMessage()) {
        showMessage(QString::fromUtf8(AppCompileErrorMessage()));
        showErrorMessageAtSelection();
    }
    editor()->setModified(false);
    refreshRunState();
    m_idle.start();
    emit startedWorld();
}

void MainWindow::wakeIdle() {
    if (m_started && !m_released && !m_idle.isActive()) m_idle.start();
}

bool MainWindow::idleStep() {
    // No slice runs inside another (a message box shown by a built-in) or
    // while a modal dialog waits for the user.
    if (!m_started || m_released || m_inIdle || QApplication::activeModalWidget()) return false;
    m_inIdle = true;
    MachineContext* const running = ActiveContext();
    const bool more = AppIdle();
    if (more) ViewRecorder::of(this)->frameDrawn();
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
        stopCommand();
        return true;
    }
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        // X11 reports the lock keys in the native modifier state.
        const auto* key = static_cast<QKeyEvent*>(event);
        const quint32 state = key->nativeModifiers();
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
        if (serial == m_noticeSerial && m_messageKind == MessageKind::Notice) {
            m_messageKind = MessageKind::None;
            m_view->messageLine()->hide();
        }
    });
}

void MainWindow::showMessage(const QString& text) {
    QLabel* line = m_view->messageLine();
    m_lastMessage = text;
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
    editor()->setText(text);
    showEditor(true);
    if (offset < 0) return;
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
    const QByteArray source = QByteArray::fromStdString(AppStartedProgramText());
    showEditor(true);
    if (offset >= 0) {
        const int position = CharacterIndexOfByte(source, int(offset));
        editor()->showErrorAt(position);
        line = editor()->markedErrorLine() + 1;
    }
    showMessage(RunFaultText(end, line));
    m_messageKind = MessageKind::RunFault;
    m_faultReason = RunFaultReasonText(end.fault);
}

void MainWindow::showErrorMessageAtSelection() {
    if (m_lastMessage.isEmpty() || m_view->messageLine()->isHidden() || editor()->markedErrorLine() < 0)
        return;
    int line = 0, column = 0;
    editor()->lineAndColumnOf(editor()->selectionStartCharacter(), &line, &column);
    m_view->messageLine()->setText(
        QStringLiteral("%1:%2: %3").arg(line + 1).arg(column + 1).arg(m_lastMessage));
}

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
    setWindowTitle(QStringLiteral("%1[*] - %2").arg(title, QString::fromUtf8(kAppTitle)));
}

// ---------------------------------------------------------------------------
// Document commands

void MainWindow::runCommand() {
    AppRun(editor()->text().toStdString());
    refreshRunState();
}

void MainWindow::editSourceCommand() {
    AppEditSource(editor()->text().toStdString());
    refreshRunState();
    // Editing starts where the user types.
    editor()->setFocus();
}

bool MainWindow::maybeSave() {
    if (!editor()->isModified()) return true;
    const int answer = askSave ? askSave(m_title) : QMessageBox::Discard;
    if (answer == QMessageBox::Cancel) return false;
    if (answer == QMessageBox::Save) return save();
    return true;
}

void MainWindow::newDocument() {
    AppNewDocument();
    *m_file = FileState{};
    m_file->format = NewFileFormat();
    m_path.clear();
    editor()->setProgramFile(std::string());
    showMessage(QString());
    editor()->setPlainText(QString());
    editor()->setModified(false);
    // Replacing the text can leave the window's mark set though nothing changed.
    setWindowModified(false);
    setTitle(QString::fromUtf8(kDocumentName));
}

void MainWindow::rememberLoadedFile(const QString& path, const QByteArray& bytes) {
    m_file->format = DetectFormat(bytes);
    m_file->bytes = bytes;
    m_file->text = DecodeText(bytes, m_file->format);
    m_file->fromFile = true;
    m_path = path;
    editor()->setProgramFile(path.toStdString());
}

void MainWindow::openCommand() {
    if (!maybeSave()) return;
    const QString path = chooseOpenPath ? chooseOpenPath() : QString();
    if (!path.isEmpty()) openFile(path);
}

bool MainWindow::openFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString reason = file.errorString();
        // A file that is gone leaves the recent list.
        if (!QFileInfo::exists(path)) removeRecentFile(path);
        KelMessageBox(QStringLiteral("%1 を開けません。\n%2").arg(path, reason).toUtf8().constData(),
                      kAppTitle);
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    rememberLoadedFile(path, bytes);
    // The old file's compile error goes; the new one's may come.
    showMessage(QString());
    const QByteArray program = ToUtf8KeepingLineEnds(bytes);
    AppLoadText(program.toStdString(), path.toStdString());
    editor()->setText(m_file->text);
    editor()->setModified(false);
    setWindowModified(false);
    addRecentFile(path);
    refreshRunState();
    return true;
}

bool MainWindow::save() {
    if (m_path.isEmpty()) {
        const QString path = chooseSavePath ? chooseSavePath() : QString();
        return !path.isEmpty() && saveTo(path);
    }
    return saveTo(m_path);
}

void MainWindow::saveAsCommand() {
    const QString path = chooseSavePath ? chooseSavePath() : QString();
    if (!path.isEmpty()) saveTo(path);
}

bool MainWindow::saveTo(const QString& path) {
    const QString text = editor()->text();
    QByteArray bytes;
    TextFormat format = m_file->fromFile ? m_file->format : NewFileFormat();
    if (m_file->fromFile && text == m_file->text) {
        bytes = m_file->bytes;
    } else if (!EncodeText(text, format, &bytes)) {
        if (!askSaveAsUtf8 || !askSaveAsUtf8()) return false;
        format.encoding = TextEncoding::Utf8;
        format.byteOrderMark = false;
        EncodeText(text, format, &bytes);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        KelMessageBox(
            QStringLiteral("%1 に保存できません。\n%2").arg(path, file.errorString()).toUtf8().constData(),
            kAppTitle);
        return false;
    }
    m_file->format = format;
    m_file->bytes = bytes;
    m_file->text = text;
    m_file->fromFile = true;
    m_path = path;
    // Run looks for the program's files beside the file it was saved as.
    AppSetDocumentPath(path.toStdString());
    editor()->setProgramFile(path.toStdString());
    editor()->setModified(false);
    setTitle(path);
    addRecentFile(path);
    return true;
}

// ---------------------------------------------------------------------------
// Recent files

QStringList MainWindow::recentFiles() const {
    QSettings settings(QString::fromUtf8(kSettingsOrganization), QString::fromUtf8(kSettingsApplication));
    settings.beginGroup(QString::fromUtf8(kRecentGroup));
    QStringList files;
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!path.isEmpty()) files.append(path);
    }
    return files;
}

void MainWindow::addRecentFile(const QString& path) {
    const QString full = QFileInfo(path).absoluteFilePath();
    QStringList files = recentFiles();
    files.removeAll(full);
    files.prepend(full);
    while (files.size() > kRecentFiles) files.removeLast();
    writeRecentFiles(files);
}

void MainWindow::removeRecentFile(const QString& path) {
    QStringList files = recentFiles();
    if (files.removeAll(QFileInfo(path).absoluteFilePath()) == 0) return;
    writeRecentFiles(files);
}

void MainWindow::writeRecentFiles(const QStringList& files) {
    QSettings settings(QString::fromUtf8(kSettingsOrganization), QString::fromUtf8(kSettingsApplication));
    settings.beginGroup(QString::fromUtf8(kRecentGroup));
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        if (i <= files.size())
            settings.setValue(key, files[i - 1]);
        else
            settings.remove(key);
    }
    settings.endGroup();
    settings.sync();
    rebuildRecentMenu();
}

void MainWindow::rebuildRecentMenu() {
    for (QAction* a : m_recentActions) {
        m_fileMenu->removeAction(a);
        a->deleteLater();
    }
    m_recentActions.clear();
    const QStringList files = recentFiles();
    m_recentPlaceholder->setVisible(files.isEmpty());
    for (int i = 0; i < files.size(); ++i) {
        QString shown = files[i];
        shown.replace(u'&', QStringLiteral("&&"));
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), m_fileMenu);
        a->setStatusTip(QStringLiteral("このドキュメントを開く"));
        const QString path = files[i];
        connect(a, &QAction::triggered, this, [this, path] {
            if (maybeSave()) openFile(path);
        });
        m_fileMenu->insertAction(m_recentEnd, a);
        m_recentActions.append(a);
    }
}

// ---------------------------------------------------------------------------
// Drivers

void MainWindow::updateDriverMenu() {
    const std::vector<AppDriverItem> items = AppDriverItems();
    for (auto it = m_driverActions.begin(); it != m_driverActions.end();) {
        QAction* a = *it;
        const int k = a->data().toInt();
        const auto item =
            std::find_if(items.begin(), items.end(), [k](const AppDriverItem& d) { return d.index == k; });
        if (item == items.end()) {
            // Items of drivers that do not exist go for good.
            m_driverMenu->removeAction(a);
            a->deleteLater();
            it = m_driverActions.erase(it);
            continue;
        }
        QString name = QString::fromUtf8(item->name.c_str());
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
    box.setLayout(row);
    box.exec();
}

// ---------------------------------------------------------------------------
// Closing

void MainWindow::releaseWorld() {
    if (m_released) return;
    m_released = true;
    m_idle.stop();
    if (m_started) {
        AppReleaseWorld();
        SetInstructionBudget(0);
    }
}

void MainWindow::closeWithoutAsking() {
    m_closeWithoutAsking = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Not inside a slice: the world goes once the slice is over.
    if (m_inIdle) {
        m_closeRequested = true;
        event->ignore();
        return;
    }
    if (!m_closeWithoutAsking && !maybeSave()) {
        event->ignore();
        return;
    }
    saveWindowState();
    releaseWorld();
    event->accept();
}
