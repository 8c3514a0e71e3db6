// The zerva desktop host: the Qt main window, source editor and 3D view
// on top of the application core (app/App.h).
#pragma once

#include <QString>

// Starts the desktop user interface (QApplication, main window) and runs
// its event loop; answers the process's exit status. Given to ZervaMain.
int HostStartGui(int argc, char** argv);

// Loads Qt's Japanese translations (qt6-translations-l10n), so that the
// standard file, print and message dialogs speak the menus' language; the
// default locale becomes Japanese. Answers the number of catalogues loaded.
int HostLoadTranslations();

// Installs the Qt window system and the Qt message box (a QApplication
// must exist); HostUninstall puts the headless ones back.
void HostInstall();
void HostUninstall();

// Publishes the program's path and makes the first document: the file
// `file` when given and readable (a message box otherwise), else
// "autoexec.txt" or the demo. Answers whether `file` was used (true also
// when none was given).
bool HostPrepareDocument(const QString& file);

// Where message boxes go instead of a modal Qt box (null: the Qt box); for
// tests.
using HostMessagePresenter = void (*)(const QString& text, const QString& caption);
void HostSetMessagePresenter(HostMessagePresenter presenter);
