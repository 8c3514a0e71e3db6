#include "host/Host.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "FileCommands.h"
#include "KelUtils.h"
#include "PoseEditor.h"
#include "QtWindowSystem.h"
#include "TextFile.h"
#include "app/App.h"
#include "host/MainWindow.h"

namespace {

HostMessagePresenter g_presenter = nullptr;

// A notice goes to the main window's message line; before there is one,
// to standard error as without a user interface.
void ShowNotice(const char* text) {
    const QString line = QString::fromUtf8(text ? text : "");
    if (MainWindow* window = MainWindow::instance()) {
        // From another thread (a loader at work) the window hears of it
        // in its own.
        if (QThread::currentThread() != window->thread())
            QMetaObject::invokeMethod(
                window, [window, line] { window->showNotice(line); }, Qt::QueuedConnection);
        else
            window->showNotice(line);
        return;
    }
    std::fprintf(stderr, "zerva: %s\n", line.toUtf8().constData());
}

void ShowMessageBox(const char* text, const char* caption) {
    const QString body = QString::fromUtf8(text ? text : "");
    const QString title = QString::fromUtf8(caption ? caption : "");
    // That no joystick is there needs no answer, and most programs never
    // read the stick: a line in the window, once per start.
    if (title == QStringLiteral("Joystick Emulation")) {
        if (MainWindow* window = MainWindow::instance()) {
            window->showNotice(QString(body).replace(u'\n', QStringLiteral(" ")), true);
            return;
        }
    }
    if (g_presenter) {
        g_presenter(body, title);
        return;
    }
    // The world reports without an owner window; the box still comes up
    // over the main window so that it is seen.
    QMessageBox box(QMessageBox::Critical, title, body, QMessageBox::Ok, MainWindow::instance());
    box.exec();
}

// The first file named on the command line (toolkit options are gone).
QString FileArgument(const QStringList& arguments) {
    bool optionsEnd = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (!optionsEnd && a == QStringLiteral("--")) {
            optionsEnd = true;
            continue;
        }
        if (!optionsEnd && a.startsWith(u'-') && a != QStringLiteral("-")) continue;
        return a;
    }
    return {};
}

// SIGTERM, SIGINT and SIGHUP close the main window without the question
// about unsaved changes, so that the world is released. When the window
// cannot answer (a slice that does not end, a dialog waiting), the next
// such signal ends the process at once. Installed after start-up, since the
// joystick library sets handlers of its own when it starts.
int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_signalSeen = 0;

void OnTerminationSignal(int signal) {
    if (g_signalSeen) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_signalSeen = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
}

void InstallTerminationHandlers(MainWindow* window) {
    if (g_signalPipe[0] < 0) {
        if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
        QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
            char bytes[16];
            while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            window->closeWithoutAsking();
        });
    }
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// While the QApplication is made: Qt ends the process (abort) when no
// platform plugin can be opened, as for a display that does not answer.
// Here that is the status and message of a missing display.
QtMessageHandler g_previousHandler = nullptr;

void OnMessageWhileOpeningDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (g_previousHandler) g_previousHandler(type, context, message);
        return;
    }
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QString display = platform.isEmpty()
                                ? qEnvironmentVariable("WAYLAND_DISPLAY", qEnvironmentVariable("DISPLAY"))
                                : QStringLiteral("platform ") + platform;
    std::fprintf(stderr, "zerva: cannot open the display (%s); use --headless (see --help)\n",
                 display.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(2);
}

}  // namespace

int HostLoadTranslations() {
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    int loaded = 0;
    for (const char* name : {"qtbase_ja", "qt_ja"}) {
        auto* translator = new QTranslator(qApp);
        if (translator->load(QString::fromUtf8(name), folder)) {
            QCoreApplication::installTranslator(translator);
            ++loaded;
        } else {
            delete translator;
        }
    }
    return loaded;
}

void HostSetMessagePresenter(HostMessagePresenter presenter) { g_presenter = presenter; }

void HostInstall() {
    KelSetWindowSystem(QtWindowSystem());
    KelSetMessageBoxHandler(ShowMessageBox);
    KelSetNoticeHandler(ShowNotice);
}

void HostUninstall() {
    KelSetMessageBoxHandler(nullptr);
    KelSetNoticeHandler(nullptr);
    KelSetWindowSystem(nullptr);
    QtForgetAllWindows();
}

bool HostPrepareDocument(const QString& file) {
    AppPublishProgramPath();
    if (!file.isEmpty()) {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = in.readAll();
            AppSetDocument(ToUtf8KeepingLineEnds(bytes).toStdString(), file.toStdString());
            if (MainWindow* window = MainWindow::instance()) window->files()->addRecentFile(file);
            return true;
        }
        KelMessageBox(QStringLiteral("%1 を開けません。").arg(file).toUtf8().constData(), "wendle");
    }
    if (!AppDocumentStarted()) AppNewDocument();
    return file.isEmpty();
}

int HostStartGui(int argc, char** argv) {
    g_previousHandler = qInstallMessageHandler(OnMessageWhileOpeningDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_previousHandler);
    HostLoadTranslations();
    QApplication::setApplicationName(QStringLiteral("zerva"));
    QApplication::setOrganizationName(QStringLiteral("KEL Pombu"));
    QApplication::setDesktopFileName(QStringLiteral("zerva"));
    HostInstall();
    if (QApplication::arguments().contains(QStringLiteral("--pose-editor"))) {
        const int status = RunPoseEditor(FileArgument(QApplication::arguments()));
        HostUninstall();
        return status;
    }
    int status = 0;
    {
        MainWindow window;
        QObject::connect(&window, &MainWindow::startedWorld, &window,
                         [&window] { InstallTerminationHandlers(&window); });
        const QString file = FileArgument(QApplication::arguments());
        HostPrepareDocument(file);
        window.show();
        status = app.exec();
    }
    HostUninstall();
    return status;
}
