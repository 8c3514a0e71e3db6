/*
 * Drives a real MainWindow inside the test process and runs the Qt event loop by hand. One
 * QApplication is created on first use and kept for the whole process, while each test gets its
 * own window, temporary folder and host installation. Dialog questions are answered by replaceable
 * callbacks and host messages collect in a static list, so a test can check them without a user.
 */
#include "HostTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

#include "FileCommands.h"
#include "app/App.h"
#include "host/Host.h"

const char kRunningProgram[] =
    "int stage;\n"
    "int camera;\n"
    "int frames;\n"
    "void main()\n"
    "{\n"
    "    stage = CreateStage();\n"
    "    Color(stage, 0x304060);\n"
    "    camera = CreateCamera(stage, 10, 10, 200, 150);\n"
    "    while (1) {\n"
    "        frames = frames + 1;\n"
    "        Render();\n"
    "    }\n"
    "}\n";

// Static because the presenter set in SetUp captures nothing; it therefore outlives a test and has
// to be cleared for each one.
QStringList HostWindowTest::messages;

void EnsureTestApplication() {
    static QApplication* app = nullptr;
    if (app) return;
    // Both variables must be set before QApplication is constructed; a platform chosen by the
    // caller is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QTemporaryDir settings;
    setenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()).constData(), 1);
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "host_window_tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    // A modal dialog would wait for a user forever: fail and close it.
    auto* watchdog = new QTimer(app);
    // A modal dialog's nested event loop still fires timers, so this runs even while the test is
    // blocked in exec().
    QObject::connect(watchdog, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a modal dialog came up: " << modal->windowTitle().toStdString();
            modal->close();
        }
    });
    watchdog->start(200);
}

void Pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Tested after done(), so a condition already true succeeds even with ms at 0.
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void HostWindowTest::SetUp() {
    EnsureTestApplication();
    messages.clear();
    HostInstall();
    HostSetMessagePresenter([](const QString& text, const QString& caption) {
        messages.append(caption + QStringLiteral(": ") + text);
    });
    folder = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(folder->isValid());
    window = std::make_unique<MainWindow>();
    window->files()->askSave = [this](const QString&) {
        ++saveQuestions;
        return saveAnswer;
    };
    window->files()->chooseOpenPath = [] { return QString(); };
    window->files()->chooseSavePath = [] { return QString(); };
    window->files()->askSaveAsUtf8 = [] { return false; };
}

void HostWindowTest::TearDown() {
    // The window goes first, while the host and the fixture its callbacks point to still exist.
    window.reset();
    HostSetMessagePresenter(nullptr);
    HostUninstall();
    AppResetForTesting();
}

void HostWindowTest::Start(const std::string& program) {
    AppPublishProgramPath();
    AppSetDocument(program, "zerva");
    window->show();
    // A timeout here leaves only Start; the calling test carries on.
    ASSERT_TRUE(PumpUntil([this] { return window->worldStarted(); }));
    Pump(50);
}

QString HostWindowTest::WriteFile(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(folder->path()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QByteArray HostWindowTest::ReadFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives the same result as an empty one.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Sanitizer builds: fontconfig keeps caches for the life of the process,
// which the leak checker would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
