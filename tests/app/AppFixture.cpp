#include "AppFixture.h"

#include "KelUtils.h"
#include "input/Joystick.h"
#include "machine/Machine.h"

namespace {

constexpr uint64_t kFirstStamp = 5'000'000'000ull;
uint64_t g_stamp = kFirstStamp;
UiRecord g_ui;

uint64_t FakeTime() { return g_stamp; }
void FakeSleep(uint32_t milliseconds) { g_stamp += uint64_t(milliseconds) * 10'000u; }

void OnMessage(const char* text) { g_ui.messages.push_back(text ? text : ""); }
void OnCompileError(const char* source, int offset) { g_ui.compileErrors.emplace_back(source, offset); }
void OnShowEditor(bool visible) {
    g_ui.editorShown.push_back(visible);
    g_ui.editorVisible = visible;
}
bool OnEditorVisible() { return g_ui.editorVisible; }
void OnEditorText(const char* text) { g_ui.editorTexts.push_back(text); }
void OnFocus() { ++g_ui.focusCount; }
void OnTitle(const char* title) { g_ui.titles.push_back(title); }
void OnMessageBox(const char* text, const char* caption) { g_ui.messageBoxes.emplace_back(text, caption); }

}  // namespace

UiRecord& AppFixture::Ui() { return g_ui; }

void AppFixture::SetUp() {
    AppResetForTesting();
    g_ui = UiRecord{};
    AppHooks hooks;
    hooks.showMessage = OnMessage;
    hooks.showCompileError = OnCompileError;
    hooks.showEditor = OnShowEditor;
    hooks.editorVisible = OnEditorVisible;
    hooks.setEditorText = OnEditorText;
    hooks.focusEditor = OnFocus;
    hooks.setTitle = OnTitle;
    AppSetHooks(hooks);
    KelSetMessageBoxHandler(OnMessageBox);
    RewindClock();
    SetTimeSource(FakeTime);
    SetSleepFunction(FakeSleep);
    SetMouseStick(0, 0);
    for (int i = 0; i < kStickButtons; ++i) SetMouseStickButton(i, 0);
    AppPublishProgramPath();
}

void AppFixture::TearDown() {
    StopActiveProgram();
    CloseJoystick();
    KelSetMessageBoxHandler(nullptr);
    SetTimeSource(nullptr);
    SetSleepFunction(nullptr);
}

void AppFixture::RewindClock() { g_stamp = kFirstStamp; }

KelWindow* AppFixture::NewView() {
    view_ = KelWinCreate(nullptr, "zerva", 0, 0, 640, 480, true);
    return view_;
}

_KelHall* AppFixture::StartWith(const std::string& program) {
    AppSetDocument(program, "test");
    return AppStart(NewView());
}

bool AppFixture::Idle() {
    g_stamp += 10'000'000ull / 60;
    return AppIdle();
}
