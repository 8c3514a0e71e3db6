// The zerva application core: everything the desktop host and the headless
// command line share, without any toolkit.
//
// It holds the document (the program text of one zerva program), performs
// the start-up sequence on the 3D view's window, the Run and Edit source
// commands, file loading, the idle step that drives the machine, the
// display-driver choice and the world clean-up. Whatever the user sees goes
// through the hook table (AppHooks) that the host fills; unset hooks do
// nothing, so the core also runs without any user interface.
//
// Program text is UTF-8 bytes. Text that comes from the editor or from the
// built-in demo has single line feeds between lines; text read from a file
// is converted once by ProgramTextToUtf8 (app/ProgramText.h: mark dropped,
// Shift-JIS to UTF-8) and otherwise kept byte for byte, line ends included.
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/Compiler.h"

struct KelWindow;
struct _KelHall;

// ---------------------------------------------------------------------------
// User-interface hooks

struct AppHooks {
    // Passed as the first argument of every hook: the host's own object.
    void* user = nullptr;
    // The one-line message line: shows `text`; null or "" hides it.
    void (*showMessage)(void* user, const char* text) = nullptr;
    // Shows the editor holding `source` (lines separated by single line
    // feeds) and selects the character at byte `offset` of it (-1: no
    // position). The host converts line ends for its editor itself.
    void (*showCompileError)(void* user, const char* source, int offset) = nullptr;
    // Shows or hides the source editor (hidden: the 3D scene shows).
    void (*showEditor)(void* user, bool visible) = nullptr;
    // Whether the editor is showing. Unset: the editor counts as hidden.
    bool (*editorVisible)(void* user) = nullptr;
    // Puts `text` into the editor: lines separated by single line feeds, or
    // a file's bytes as read (CR LF line ends possible).
    void (*setEditorText)(void* user, const char* text) = nullptr;
    // Gives the keyboard focus to the editor window (after a successful Run).
    void (*focusEditor)(void* user) = nullptr;
    // The document's title: "zerva", or the path of the file it came from.
    void (*setTitle)(void* user, const char* title) = nullptr;
    // Called every 50 ms or so while a built-in waits for a long load (a
    // figure or motion file being parsed, an X file or image the loader is
    // busy with): the host handles its events there, and its Stop calls
    // RequestLoadStop (scene/ObjectTable.h), which ends the load (-1).
    void (*keepResponsive)(void* user) = nullptr;
};

// Installs the hooks (copied). Call before AppStart.
void AppSetHooks(const AppHooks& hooks);
const AppHooks& AppGetHooks();

// ---------------------------------------------------------------------------
// Start-up

// Publishes "exe.name" (the program's full path, from /proc/self/exe),
// "path.exe" (its directory, ending in "/") and "path.data" (the installed
// data folder: share/zerva/ in the parent of that directory, ending in "/").
// When the path cannot be read or has no "/", neither folder is published.
// Each program start publishes "path.program", the folder of the document's
// file (none for an unsaved document); files a program names are looked
// for there first (scene/ProgramFiles.h).
void AppPublishProgramPath();

// The installed data folder: "share/zerva/" in the parent of the program's
// folder ("path.exe"), ending in "/": /usr/share/zerva/ for /usr/bin/zerva.
// It holds the samples (model/), examples/ and docs/ of an installed zerva.
// Empty when "path.exe" is not published.
std::string AppDataDirectory();

// Registers every subsystem's built-ins (scene, motions, figures, joystick)
// and the compiler with the machine. Safe to call more than once.
void AppRegisterAll();

// A new document. The first time: the text of "autoexec.txt" in the
// "path.exe" directory, else in "path.data" (read with ReadProgramText; the title becomes the
// file's path), or, when that file is missing or unreadable, the built-in
// demo program.
// Afterwards: an empty document. Answers true.
bool AppNewDocument();

// The first drawing of the 3D view `view`: sets the machine's time base,
// publishes "gui.mainwindow" and "gui.cmainwindow" (both `view`, as "p"),
// creates the hall on `view` with KelCreateHall and publishes it under
// "hall", opens the joystick, puts the document text into the editor, and
// compiles and starts it or shows its compile error. Registers the
// built-ins first (AppRegisterAll). Runs once; later calls do nothing and
// answer the same hall. A null view starts nothing (answer null).
_KelHall* AppStart(KelWindow* view);
// The hall made by AppStart (null before).
_KelHall* AppHall();

// ---------------------------------------------------------------------------
// The document and its commands

// The document's program text (empty: no program).
const std::string& AppDocumentText();
// Whether the first new document has been made (the first-time flag cleared).
bool AppDocumentStarted();
// Replaces the document text (bytes kept) and its title without running
// anything, and clears the first-time flag; for a program named on the
// command line before start-up.
void AppSetDocument(const std::string& bytes, const std::string& title);

// The Run command: every CR LF pair of `editorText` becomes LF; that is the
// new document text. Compiles it; on a compile error shows the message and
// the error (the running program keeps running) and answers false; on
// success stops the running program, hides the editor and the message line,
// focuses the editor window, starts the new program and answers true. When
// the machine has no context left to start it, the message line says so,
// the editor shows again and the answer is false.
bool AppRun(const std::string& editorText);

// Edit source: stops the running program, shows the editor and puts the
// editor's own current text back into it (`editorText`).
void AppEditSource(const std::string& editorText);

// Loads a document from bytes already read (`title` becomes the title):
// the text is kept byte for byte, put into the editor unchanged, the
// running program is stopped, and, when the editor is hidden, the text is
// run at once as the Run command does. Answers whether it was run
// successfully (false also when it was only loaded).
bool AppLoadText(const std::string& bytes, const std::string& title);
// The document's file after Save As (empty: unsaved); the next start looks
// for the program's files in its folder.
void AppSetDocumentPath(const std::string& path);
// Reads the file `path` with ReadProgramText and loads it as AppLoadText
// does. False,
// changing nothing, when the file cannot be read.
bool AppLoadFile(const std::string& path);

// One idle step: one machine slice; when no program produced a frame (no
// program, or the slice stopped on a fault), the scene is rendered once.
// Answers true when the host should call again at once (the program
// rendered a frame or has just ended, or the slice ended with the program
// still active, as when the instruction budget ran out), false to rest
// until the next event.
bool AppIdle();

// Compiles `text` and reports a compile error through the hooks
// (showCompileError alone, as start-up does); starts it otherwise. Answers
// whether it started. Used by start-up and TrialMain.
bool AppCompileAndStart(const std::string& text);

// The message of the last compile error of AppRun, AppCompileAndStart or
// start-up; null when that compilation succeeded.
const char* AppCompileErrorMessage();

// What the compiler said of the program AppRun, AppCompileAndStart or
// start-up last started (its statements and symbols, and the image's size
// but not its code, which the machine owns), and the
// text it was compiled from. Empty before the first start.
const CompileResult& AppStartedProgram();
const std::string& AppStartedProgramText();
// The text offset of the statement of that program holding code offset
// `codeOffset` (in a function's prologue, its first statement); -1 when
// unknown.
int64_t AppSourceOffsetOfCode(uint32_t codeOffset);

// ---------------------------------------------------------------------------
// The built-in demo program

// The demo program's text (single line feeds): a stage, cubes and their
// clones, the fighter figure from "model/" with its standby and kick
// motions, a camera with a light, and a loop steered by the stick.
const char* AppDemoProgram();

// ---------------------------------------------------------------------------
// Display drivers

// One display-driver menu item: driver `index` (menu item "Driver<index>"),
// its name and whether it is in use.
struct AppDriverItem {
    int index = 0;
    std::string name;
    bool inUse = false;
};
inline constexpr int kAppDriverSlots = 5;
// The items to keep: driver k for each k below "kelworld.driver.count" and
// kAppDriverSlots whose name "kelworld.driver.<k>" is published (not null);
// the other slots' items are removed from the menu.
std::vector<AppDriverItem> AppDriverItems();
// Chooses driver k: publishes k under "kelworld.driver.inuse" (the world
// library rebuilds the cameras' devices) and restores the cameras'
// clipping planes.
void AppSelectDriver(int k);

// ---------------------------------------------------------------------------
// Clean-up

// The world clean-up when the main window goes: when a hall is published
// under "hall", releases each stage's scene frame (last stage first) and
// clears its pointer, closes the joystick, releases the hall's
// retained-mode root and clears its pointer, and lets the world library
// release what is left (KelReleaseWorld). The running program is stopped
// and the object table emptied first, so that nothing refers to the
// released frames afterwards. Safe to call more than once; the world cannot
// be started again in the same process.
void AppReleaseWorld();

// ---------------------------------------------------------------------------
// The command line

// Starts the desktop user interface with the command line as given; answers
// the process's exit status.
using AppGuiStart = int (*)(int argc, char** argv);

// The zerva command line (see `zerva --help`): --headless runs, --check,
// --listing, --help and --version are served here; anything else goes to
// `startGui` (null: an error saying that this build has no desktop
// interface, status 2). Answers the process's exit status.
int ZervaMain(int argc, char** argv, AppGuiStart startGui);

// The text of `zerva --help`.
const char* ZervaHelpText();

// For tests: forgets the document, the hall and the started state, and
// clears the hooks, so that start-up can run again in the same process.
void AppResetForTesting();
