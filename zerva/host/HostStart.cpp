#include "host/Host.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include "KelUtils.h"
#include "QtWindowSystem.h"
#include "TextFile.h"
#include "app/App.h"
#include "host/MainWindow.h"

namespace {

HostMessagePresenter g_presenter = nullptr;

void ShowMessageBox(const char* text, const char* caption)
{
    const QString body = QString::fromUtf8(text ? text : "");
    const QString title = QString::fromUtf8(caption ? caption : "");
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
QString FileArgument(const QStringList& arguments)
{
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

}  // namespace

void HostSetMessagePresenter(HostMessagePresenter presenter) { g_presenter = presenter; }

void HostInstall()
{
    KelSetWindowSystem(QtWindowSystem());
    KelSetMessageBoxHandler(ShowMessageBox);
}

void HostUninstall()
{
    KelSetMessageBoxHandler(nullptr);
    KelSetWindowSystem(nullptr);
    QtForgetAllWindows();
}

bool HostPrepareDocument(const QString& file)
{
    AppPublishProgramPath();
    if (!file.isEmpty()) {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = in.readAll();
            AppSetDocument(ToUtf8KeepingLineEnds(bytes).toStdString(), file.toStdString());
            return true;
        }
        KelMessageBox(QStringLiteral("%1 を開けません。").arg(file).toUtf8().constData(), "wendle");
    }
    if (!AppDocumentStarted()) AppNewDocument();
    return file.isEmpty();
}

int HostStartGui(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zerva"));
    QApplication::setOrganizationName(QStringLiteral("KEL Pombu"));
    QApplication::setDesktopFileName(QStringLiteral("zerva"));
    HostInstall();
    int status = 0;
    {
        MainWindow window;
        const QString file = FileArgument(QApplication::arguments());
        HostPrepareDocument(file);
        // A file named on the command line keeps its own encoding for saving.
        if (!file.isEmpty() && QFileInfo(file).isFile()) window.setTitle(file);
        window.show();
        status = app.exec();
    }
    HostUninstall();
    return status;
}
