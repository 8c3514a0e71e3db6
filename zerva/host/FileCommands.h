// The main window's file commands: New, Open, Save, Save As, the question
// about unsaved changes, and the recent-file list in the settings and in
// the file menu. The document's file is written back the way it was read.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "TextFile.h"

class MainWindow;
class QAction;
class QMenu;

// The names the window and its files share: the title of message boxes and
// the window, an unsaved document's title, and where the settings are kept.
inline constexpr char kAppTitle[] = "wendle";
inline constexpr char kDocumentName[] = "zerva";
inline constexpr char kSettingsOrganization[] = "KEL Pombu";
inline constexpr char kSettingsApplication[] = "zerva";

class FileCommands {
public:
    explicit FileCommands(MainWindow& window);

    // The document's file (empty: unsaved).
    QString path() const { return m_path; }

    // `openFile` and `saveTo` answer success.
    void newDocument();
    void openCommand();
    bool openFile(const QString& path);
    bool save();
    void saveAsCommand();
    bool saveTo(const QString& path);
    // Asks about unsaved changes; false when the user cancels (or the save
    // fails).
    bool maybeSave();
    // The file `path` as read, so that an unchanged text is written back
    // byte for byte.
    void rememberLoadedFile(const QString& path, const QByteArray& bytes);

    QStringList recentFiles() const;
    void addRecentFile(const QString& path);
    void removeRecentFile(const QString& path);
    // The recent files' items go into `menu` between `placeholder` (shown
    // while the list is empty) and `end`.
    void setRecentMenu(QMenu* menu, QAction* placeholder, QAction* end);

    // What the commands ask the user; tests replace them. `askSave`
    // answers Save, Discard or Cancel (QMessageBox buttons); the file
    // choosers answer a path or an empty string.
    std::function<int(const QString& title)> askSave;
    std::function<QString()> chooseOpenPath;
    std::function<QString()> chooseSavePath;
    // Asked when a Shift-JIS file gets characters Shift-JIS cannot hold:
    // true saves it as UTF-8, false cancels the save.
    std::function<bool()> askSaveAsUtf8;

private:
    void writeRecentFiles(const QStringList& files);
    void rebuildRecentMenu();

    struct FileState {
        TextFormat format;
        // The file as last read or written and its text in the editor: an
        // unchanged text is written back byte for byte.
        QByteArray bytes;
        QString text;
        bool fromFile = false;
    };

    MainWindow& m_window;
    FileState m_file;
    QString m_path;
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentPlaceholder = nullptr;
    QAction* m_recentEnd = nullptr;
    QList<QAction*> m_recentActions;
};
