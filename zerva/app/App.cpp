// The application core: document, start-up, commands, idle step, drivers
// and clean-up.
#include "app/App.h"
#include "app/AppDebug.h"
#include "FileBytes.h"
#include "app/ProgramText.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "compiler/Compiler.h"
#include "figure/Figure.h"
#include "input/Joystick.h"
#include "machine/Machine.h"
#include "scene/ObjectTable.h"
#include "scene/ProgramFiles.h"

namespace {

struct AppState {
    AppHooks hooks;
    std::string document;
    // The document's file as the window or the command line named it;
    // empty for an unsaved document.
    std::string documentPath;
    bool firstTime = true;
    bool started = false;
    _KelHall* hall = nullptr;
    bool registered = false;
    // The last compilation: its error message (null: none), and what the
    // compiler said of the program that started (its text, statements and
    // symbols; the image itself belongs to the machine).
    const char* compileError = nullptr;
    std::string programText;
    CompileResult program;
};

AppState g_app;

const char* const kCannotStartMessage = "プログラムを開始できません: 実行用のコンテキストが残っていません。";

// The text of a "C" value published under `key`; false when none.
bool PublishedText(const char* key, std::string* out) {
    const char* text = KelCBGetText(key);
    if (!text) return false;
    *out = text;
    return true;
}

bool EditorVisible() { return g_app.hooks.editorVisible && g_app.hooks.editorVisible(g_app.hooks.user); }

void ShowMessage(const char* text) {
    if (g_app.hooks.showMessage) g_app.hooks.showMessage(g_app.hooks.user, text);
}
void ShowEditor(bool visible) {
    if (g_app.hooks.showEditor) g_app.hooks.showEditor(g_app.hooks.user, visible);
}
void SetEditorText(const std::string& text) {
    if (g_app.hooks.setEditorText) g_app.hooks.setEditorText(g_app.hooks.user, text.c_str());
}
void SetTitle(const std::string& title) {
    if (g_app.hooks.setTitle) g_app.hooks.setTitle(g_app.hooks.user, title.c_str());
}

// Publishes "path.program": the folder of the program file being started
// (ending in "/"), which names in the program are looked for in first; an
// unsaved document publishes none.
void PublishProgramFolder() {
    std::string folder;
    if (!g_app.documentPath.empty()) {
        std::error_code error;
        std::filesystem::path path = std::filesystem::absolute(g_app.documentPath, error);
        if (!error) folder = path.parent_path().string();
        if (!folder.empty() && folder.back() != '/') folder += '/';
    }
    KelCBSendValue(kKeyPathProgram, folder.empty() ? static_cast<const char*>(nullptr) : folder.c_str());
}

// Names the running program and the line of `codeOffset` in load-failure
// lines.
void LocateProgramCode(uint32_t codeOffset, std::string* program, int* line) {
    *program = !g_app.documentPath.empty()             ? g_app.documentPath
               : g_app.programText == AppDemoProgram() ? "(demo)"
                                                       : "(untitled)";
    const int64_t offset = AppSourceOffsetOfCode(codeOffset);
    const std::string& text = g_app.programText;
    *line = offset >= 0 ? LocateOffset(text.c_str(), text.size(), offset).line : 0;
}
void ShowCompileError(const char* source, int offset) {
    if (g_app.hooks.showCompileError) g_app.hooks.showCompileError(g_app.hooks.user, source, offset);
}

// How a compile error is shown: the editor's mark alone (start-up), or the
// message line as well (Run).
enum class ErrorDisplay { MarkOnly, MessageAndMark };

// The one path from text to a running program: compiles `text` with the
// compiler, shows an error as `display` says, or starts the image on the
// machine (stopping the program before it). When the machine has no
// context left, says so and brings the editor back. `beforeStart` runs
// between a successful compilation and the start.
template <typename BeforeStart>
bool CompileAndStart(const std::string& text, ErrorDisplay display, BeforeStart beforeStart) {
    CompileResult result = CompileText(text.c_str(), text.size());
    g_app.compileError = result.errorMessage;
    if (result.errorMessage) {
        FreeCodeImage(result.image);
        if (display == ErrorDisplay::MessageAndMark) ShowMessage(result.errorMessage);
        ShowCompileError(text.c_str(), int(result.errorOffset));
        return false;
    }
    beforeStart();
    PublishProgramFolder();
    ClearLoadFailures();
    SetProgramLocator(LocateProgramCode);
    const CodeImage image = result.image;
    result.image.code = nullptr;  // the machine owns the code from here; its size stays
    g_app.programText = text;
    g_app.program = std::move(result);
    if (RunCodeImage(image) == 1) return true;
    g_app.program = CompileResult{};
    ShowMessage(kCannotStartMessage);
    ShowEditor(true);
    return false;
}

std::string JoinCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

namespace {

void KeepResponsive() {
    if (g_app.hooks.keepResponsive) g_app.hooks.keepResponsive(g_app.hooks.user);
}

bool KeepWaitingForLoad() {
    KeepResponsive();
    return !LoadStopRequested();
}

}  // namespace

void AppSetHooks(const AppHooks& hooks) {
    g_app.hooks = hooks;
    SetLoadProgressHook(hooks.keepResponsive ? KeepResponsive : nullptr);
    rm::SetLoadWaitHook(hooks.keepResponsive ? KeepWaitingForLoad : nullptr);
}
const AppHooks& AppGetHooks() { return g_app.hooks; }

void AppPublishProgramPath() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return;
    const std::string path = exe.string();
    KelCBSendValue(kKeyExeName, path.c_str());
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    KelCBSendValue(kKeyPathExe, path.substr(0, slash + 1).c_str());
    // The installed data folder: share/zerva/ beside the executable's folder
    // (/usr/bin/zerva: /usr/share/zerva/).
    const std::filesystem::path data = exe.parent_path().parent_path() / "share" / "zerva";
    KelCBSendValue(kKeyPathData, (data.string() + "/").c_str());
}

std::string AppDataDirectory() {
    std::string exeDirectory;
    if (!PublishedText(kKeyPathExe, &exeDirectory) || exeDirectory.empty()) return {};
    // "path.exe" ends in "/": its parent path is the folder itself.
    const std::filesystem::path prefix = std::filesystem::path(exeDirectory).parent_path().parent_path();
    return (prefix / "share" / "zerva").lexically_normal().string() + "/";
}

void AppRegisterAll() {
    if (g_app.registered) return;
    g_app.registered = true;
    RegisterCompiler();
    RegisterSceneBuiltins();
    RegisterFigureBuiltins();
    RegisterInputBuiltins();
    SetDemoProgram(AppDemoProgram());
    SetCompileErrorDisplay(ShowCompileError);
}

bool AppNewDocument() {
    g_app.document.clear();
    g_app.documentPath.clear();
    if (!g_app.firstTime) return true;
    g_app.firstTime = false;
    // Beside the executable, else in the data folder.
    KelCBSendValue(kKeyPathProgram, static_cast<const char*>(nullptr));
    const std::string path = FindProgramFile("autoexec.txt").path;
    std::string text;
    if (!path.empty() && ReadProgramText(path, &text)) {
        g_app.document = text;
        g_app.documentPath = path;
        SetTitle(path);
        return true;
    }
    g_app.document = AppDemoProgram();
    return true;
}

void AppSetDocument(const std::string& bytes, const std::string& title) {
    g_app.firstTime = false;
    g_app.document = bytes;
    g_app.documentPath = title;
    SetTitle(title);
}

const std::string& AppDocumentText() { return g_app.document; }
void AppSetDocumentPath(const std::string& path) { g_app.documentPath = path; }
bool AppDocumentStarted() { return !g_app.firstTime; }

bool AppCompileAndStart(const std::string& text) {
    return CompileAndStart(text, ErrorDisplay::MarkOnly, [] {});
}

const char* AppCompileErrorMessage() { return g_app.compileError; }

const CompileResult& AppStartedProgram() { return g_app.program; }
const std::string& AppStartedProgramText() { return g_app.programText; }

int64_t AppSourceOffsetOfCode(uint32_t codeOffset) {
    const std::vector<StatementStart>& starts = g_app.program.statements;
    // In a function's prologue (its frame being made) no statement of its
    // own has started yet: name its first one, not the code before it.
    for (const FunctionSymbol& function : g_app.program.functions) {
        if (codeOffset < function.codeStart || codeOffset >= function.codeEnd) continue;
        const int64_t before = TextOffsetOfCode(starts, codeOffset);
        for (const StatementStart& s : starts) {
            if (s.codeOffset >= function.codeStart && s.codeOffset < function.codeEnd) {
                return s.codeOffset > codeOffset ? s.textOffset : before;
            }
        }
        return before;
    }
    // The start-up code before every statement (it makes the globals and
    // calls main): name the first statement it leads to.
    const int64_t at = TextOffsetOfCode(starts, codeOffset);
    if (at < 0 && !starts.empty() && starts.front().codeOffset > codeOffset) return starts.front().textOffset;
    return at;
}

_KelHall* AppStart(KelWindow* view) {
    if (g_app.started) return g_app.hall;
    if (!view) return nullptr;
    g_app.started = true;
    AppRegisterAll();
    SetTimeBase();
    // The view under both names (the window and the view object were two
    // things once; here they are one): readers may look up either.
    KelCBSendValue(kKeyMainWindow, static_cast<void*>(view));
    KelCBSendValue(kKeyCMainWindow, static_cast<void*>(view));
    // KelCreateHall has published the hall as "kelworld.hall", which the
    // world's release reads; "hall" is the host's hall that rendering,
    // the drivers and the built-ins use. Both stay: either may be looked up.
    g_app.hall = KelCreateHall(view);
    KelCBSendValue(kKeyHall, static_cast<void*>(g_app.hall));
    OpenJoystick(view, nullptr);
    SetEditorText(g_app.document);
    AppCompileAndStart(g_app.document);
    return g_app.hall;
}

_KelHall* AppHall() { return g_app.hall; }

bool AppRun(const std::string& editorText) {
    g_app.document = JoinCrLf(editorText);
    return CompileAndStart(g_app.document, ErrorDisplay::MessageAndMark, [] {
        ShowEditor(false);
        ShowMessage(nullptr);
        if (g_app.hooks.focusEditor) g_app.hooks.focusEditor(g_app.hooks.user);
    });
}

void AppEditSource(const std::string& editorText) {
    StopActiveProgram();
    ShowEditor(true);
    SetEditorText(editorText);
}

bool AppLoadText(const std::string& bytes, const std::string& title) {
    g_app.firstTime = false;
    g_app.document = bytes;
    g_app.documentPath = title;
    SetTitle(title);
    SetEditorText(bytes);
    StopActiveProgram();
    if (EditorVisible()) return false;
    return AppRun(bytes);
}

bool AppLoadFile(const std::string& path) {
    std::string text;
    if (!ReadProgramText(path, &text)) return false;
    AppLoadText(text, path);
    return true;
}

bool AppIdle() {
    if (AppDebugOwnsIdle()) return AppDebugIdle();
    MachineContext* const running = ActiveContext();
    const SliceResult result = RunSlice();
    if (result == SliceResult::Rendered) return true;
    // The slice of the outermost RETURN counts as a frame (the record and its
    // scene stay; the next step draws it); Exit resets the record and draws now.
    if (result == SliceResult::Ended && running != nullptr && running->valueArea != nullptr) return true;
    KelRenderScene();
    // A slice that the instruction budget ended leaves the program running:
    // it goes on at once.
    return (result == SliceResult::BudgetOut || result == SliceResult::InvalidOpcode ||
            result == SliceResult::Fault) &&
           ActiveContext() != nullptr;
}

std::vector<AppDriverItem> AppDriverItems() {
    std::vector<AppDriverItem> items;
    int count = 0;
    if (!KelCBGetInt(kKeyDriverCount, &count)) return items;
    int inUse = -1;
    KelCBGetInt(kKeyDriverInUse, &inUse);
    for (int k = 0; k < kAppDriverSlots && k < count; ++k) {
        std::string name;
        const std::string key = kKeyDriverPrefix + std::to_string(k);
        if (!PublishedText(key.c_str(), &name)) continue;
        items.push_back({k, name, inUse == k});
    }
    return items;
}

void AppSelectDriver(int k) {
    KelCBSendValue(kKeyDriverInUse, k);
    RefreshCameraPlanes();
}

void AppReleaseWorld() {
    StopActiveProgram();
    ResetObjects();
    auto* hall = static_cast<_KelHall*>(KelCBGetPointer(kKeyHall));
    if (hall) {
        for (int i = hall->stageCount - 1; i >= 0; --i) {
            _KelStage* stage = hall->stages ? hall->stages[i] : nullptr;
            if (stage && stage->sceneFrame) {
                stage->sceneFrame->Release();
                stage->sceneFrame = nullptr;
            }
        }
    }
    CloseJoystick();
    KelReleaseWorld();
    if (hall && hall->d3drm) {
        hall->d3drm->Release();
        hall->d3drm = nullptr;
    }
}

void AppResetForTesting() {
    StopActiveProgram();
    g_app.hooks = AppHooks{};
    g_app.document.clear();
    g_app.documentPath.clear();
    g_app.firstTime = true;
    g_app.started = false;
    g_app.hall = nullptr;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    // A file beyond any program (a sparse terabyte) is not read into memory.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxProgramFileBytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (in.bad()) return false;
    // A file that shrank while being read keeps what was read.
    bytes.resize(static_cast<size_t>(in.gcount()));
    *out = std::move(bytes);
    return true;
}
