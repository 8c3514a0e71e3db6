/*
 * Carries out the document commands of the main window and keeps the recent-file list. Opening and
 * saving both leave a record of the file's bytes, format and text in m_file, which saveTo() uses
 * to decide what to write. Commands that would replace the document go through maybeSave() first,
 * while openFile() and newDocument() do not ask by themselves. A successful open or save puts the
 * path at the head of the recent list, which is written to the settings and from there rebuilt
 * into the menu.
 */
#include "FileCommands.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>

#include "KelUtils.h"
#include "SourceEditor.h"
#include "app/App.h"
#include "host/MainWindow.h"

namespace {

const char* kFilter = "Zerva Program(*.txt)";
const char* kRecentGroup = "Recent File List";
constexpr int kRecentFiles = 4;

}  // namespace

// Installs the real dialogs as defaults for the replaceable questions. They capture this, so a
// copy of the object would still ask through the original.
FileCommands::FileCommands(MainWindow& window) : m_window(window) {
    askSave = [this](const QString& title) {
        return QMessageBox::question(
            &m_window, QString::fromUtf8(kAppTitle), QStringLiteral("%1 への変更を保存しますか?").arg(title),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    };
    chooseOpenPath = [this] {
        return QFileDialog::getOpenFileName(&m_window, QString(), QString(), QString::fromUtf8(kFilter));
    };
    chooseSavePath = [this] {
        QString path = QFileDialog::getSaveFileName(&m_window, QString(), m_path, QString::fromUtf8(kFilter));
        // A name typed without an extension gets one: "prog" becomes "prog.txt", while "prog.dat"
        // stays. An empty path means cancelled and must stay empty.
        if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
        return path;
    };
    askSaveAsUtf8 = [this] {
        return QMessageBox::question(
                   &m_window, QString::fromUtf8(kAppTitle),
                   QStringLiteral(
                       "このテキストには Shift-JIS で表せない文字があります。UTF-8 で保存しますか?"),
                   QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes) == QMessageBox::Yes;
    };
}

// ---------------------------------------------------------------------------
// Document commands

bool FileCommands::maybeSave() {
    if (!m_window.editor()->isModified()) return true;
    // Without a question installed, the changes are discarded.
    const int answer = askSave ? askSave(m_window.documentTitle()) : QMessageBox::Discard;
    if (answer == QMessageBox::Cancel) return false;
    if (answer == QMessageBox::Save) return save();
    return true;
}

void FileCommands::newDocument() {
    AppNewDocument();
    // Also clears fromFile, so the first save encodes the text in the new-file format and not in
    // that of the previous file.
    m_file = FileState{};
    m_file.format = NewFileFormat();
    m_path.clear();
    m_window.editor()->setProgramFile(std::string());
    m_window.showMessage(QString());
    m_window.editor()->setPlainText(QString());
    m_window.editor()->setModified(false);
    // Replacing the text can leave the window's mark set though nothing changed.
    m_window.setWindowModified(false);
    m_window.setTitle(QString::fromUtf8(kDocumentName));
}

void FileCommands::rememberLoadedFile(const QString& path, const QByteArray& bytes) {
    m_file.format = DetectFormat(bytes);
    m_file.bytes = bytes;
    m_file.text = DecodeText(bytes, m_file.format);
    m_file.fromFile = true;
    m_path = path;
    m_window.editor()->setProgramFile(path.toStdString());
}

void FileCommands::openCommand() {
    if (!maybeSave()) return;
    const QString path = chooseOpenPath ? chooseOpenPath() : QString();
    if (!path.isEmpty()) openFile(path);
}

// Nothing of the current document is touched until the file has opened, so a failure leaves it as
// it was. Unsaved changes are not asked about here; callers use maybeSave() first.
bool FileCommands::openFile(const QString& path) {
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
    m_window.showMessage(QString());
    // The program gets its own conversion of the bytes, while the editor below gets the decoded
    // text in m_file.
    const QByteArray program = ToUtf8KeepingLineEnds(bytes);
    AppLoadText(program.toStdString(), path.toStdString());
    m_window.editor()->setText(m_file.text);
    // Comes after setText(), since replacing the text can itself set the modified mark.
    m_window.editor()->setModified(false);
    m_window.setWindowModified(false);
    addRecentFile(path);
    m_window.refreshRunState();
    return true;
}

// Without a path this acts as Save As. An empty answer from the chooser returns false, which makes
// maybeSave() hold back the command that asked.
bool FileCommands::save() {
    if (m_path.isEmpty()) {
        const QString path = chooseSavePath ? chooseSavePath() : QString();
        return !path.isEmpty() && saveTo(path);
    }
    return saveTo(m_path);
}

void FileCommands::saveAsCommand() {
    const QString path = chooseSavePath ? chooseSavePath() : QString();
    if (!path.isEmpty()) saveTo(path);
}

// The document's state changes only after the file is committed. A refused question or a failed
// write leaves the path, the format and the modified mark alone.
bool FileCommands::saveTo(const QString& path) {
    const QString text = m_window.editor()->text();
    QByteArray bytes;
    TextFormat format = m_file.fromFile ? m_file.format : NewFileFormat();
    // The texts are compared, not the modified mark, so edits that were taken back still give the
    // original bytes.
    if (m_file.fromFile && text == m_file.text) {
        bytes = m_file.bytes;
    } else if (!EncodeText(text, format, &bytes)) {
        if (!askSaveAsUtf8 || !askSaveAsUtf8()) return false;
        // Changes the local copy only. The document takes on UTF-8 below, once the save has
        // succeeded.
        format.encoding = TextEncoding::Utf8;
        format.byteOrderMark = false;
        EncodeText(text, format, &bytes);
    }
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // does not damage the existing file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        KelMessageBox(
            QStringLiteral("%1 に保存できません。\n%2").arg(path, file.errorString()).toUtf8().constData(),
            kAppTitle);
        return false;
    }
    // The written file becomes the new reference for an unchanged text, so a second save without
    // edits writes the same bytes.
    m_file.format = format;
    m_file.bytes = bytes;
    m_file.text = text;
    m_file.fromFile = true;
    m_path = path;
    // Run looks for the program's files beside the file it was saved as.
    AppSetDocumentPath(path.toStdString());
    m_window.editor()->setProgramFile(path.toStdString());
    m_window.editor()->setModified(false);
    m_window.setTitle(path);
    addRecentFile(path);
    return true;
}

// ---------------------------------------------------------------------------
// Recent files

QStringList FileCommands::recentFiles() const {
    QSettings settings(QString::fromUtf8(kSettingsOrganization), QString::fromUtf8(kSettingsApplication));
    settings.beginGroup(QString::fromUtf8(kRecentGroup));
    QStringList files;
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!path.isEmpty()) files.append(path);
    }
    return files;
}

// Absolute paths let the same file be recognised however it was named. With A, B, C, D in the
// list, opening C gives C, A, B, D, and opening E instead gives E, A, B, C.
void FileCommands::addRecentFile(const QString& path) {
    const QString full = QFileInfo(path).absoluteFilePath();
    QStringList files = recentFiles();
    files.removeAll(full);
    files.prepend(full);
    while (files.size() > kRecentFiles) files.removeLast();
    writeRecentFiles(files);
}

void FileCommands::removeRecentFile(const QString& path) {
    QStringList files = recentFiles();
    // A path that is not listed causes neither a write nor a menu rebuild.
    if (files.removeAll(QFileInfo(path).absoluteFilePath()) == 0) return;
    writeRecentFiles(files);
}

void FileCommands::writeRecentFiles(const QStringList& files) {
    QSettings settings(QString::fromUtf8(kSettingsOrganization), QString::fromUtf8(kSettingsApplication));
    settings.beginGroup(QString::fromUtf8(kRecentGroup));
    // Goes through all the slots, so a shorter list clears old entries: with two files, File3 and
    // File4 are removed.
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

void FileCommands::setRecentMenu(QMenu* menu, QAction* placeholder, QAction* end) {
    m_fileMenu = menu;
    m_recentPlaceholder = placeholder;
    m_recentEnd = end;
    rebuildRecentMenu();
}

// Does nothing until setRecentMenu() has supplied the menu. The list is read back from the
// settings, so the menu shows what is stored.
void FileCommands::rebuildRecentMenu() {
    if (!m_fileMenu) return;
    for (QAction* a : m_recentActions) {
        m_fileMenu->removeAction(a);
        // Deleted later because opening a recent file rebuilds the menu while that item's own
        // triggered signal is still being handled.
        a->deleteLater();
    }
    m_recentActions.clear();
    const QStringList files = recentFiles();
    m_recentPlaceholder->setVisible(files.isEmpty());
    for (int i = 0; i < files.size(); ++i) {
        QString shown = files[i];
        // A single & would mark a shortcut letter, so "R&D.txt" is written as "R&&D.txt". The path
        // passed to openFile() below stays unescaped.
        shown.replace(u'&', QStringLiteral("&&"));
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), m_fileMenu);
        a->setStatusTip(QStringLiteral("このドキュメントを開く"));
        const QString path = files[i];
        QObject::connect(a, &QAction::triggered, &m_window, [this, path] {
            if (maybeSave()) openFile(path);
        });
        m_fileMenu->insertAction(m_recentEnd, a);
        m_recentActions.append(a);
    }
}
