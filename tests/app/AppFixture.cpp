/*
 * Runs the application core in one process with every outside influence replaced: hooks write to
 * one shared record, and time comes from a counter that moves only when a test steps or something
 * sleeps. SetUp resets the application before installing hooks, clock and neutral stick; TearDown
 * stops the program before taking the fakes away. Tests start a program with StartWith, advance it
 * with Idle and read the results through Ui.
 */
#include "AppFixture.h"

#include "KelUtils.h"
#include "input/Joystick.h"
#include "machine/Machine.h"

namespace {

constexpr uint64_t kFirstStamp = 5'000'000'000ull;
uint64_t g_stamp = kFirstStamp;
UiRecord g_ui;

uint64_t FakeTime() { return g_stamp; }
// Sleeping returns at once and only moves the clock. One millisecond is 10,000 units, so a unit is
// 100 ns.
void FakeSleep(uint32_t milliseconds) { g_stamp += uint64_t(milliseconds) * 10'000u; }

// Every hook hears the user the fixture installed.
UiRecord* Record(void* user) {
    EXPECT_EQ(user, &g_ui);
    return static_cast<UiRecord*>(user);
}
void OnMessage(void* user, const char* text) { Record(user)->messages.push_back(text ? text : ""); }
void OnCompileError(void* user, const char* source, int offset) {
    Record(user)->compileErrors.emplace_back(source, offset);
}
void OnShowEditor(void* user, bool visible) {
    Record(user)->editorShown.push_back(visible);
    Record(user)->editorVisible = visible;
}
bool OnEditorVisible(void* user) { return Record(user)->editorVisible; }
void OnEditorText(void* user, const char* text) { Record(user)->editorTexts.push_back(text); }
void OnFocus(void* user) { ++Record(user)->focusCount; }
void OnTitle(void* user, const char* title) { Record(user)->titles.push_back(title); }
void OnMessageBox(const char* text, const char* caption) { g_ui.messageBoxes.emplace_back(text, caption); }

}  // namespace

UiRecord& AppFixture::Ui() { return g_ui; }

void AppFixture::SetUp() {
    AppResetForTesting();
    g_ui = UiRecord{};
    AppHooks hooks;
    hooks.user = &g_ui;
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
    // The document must be set before AppStart, which compiles and runs it.
    AppSetDocument(program, "test");
    return AppStart(NewView());
}

bool AppFixture::Idle() {
    // Integer division gives 166,666 units, just under 1/60 s. The clock moves first, so the step
    // already sees the new time.
    g_stamp += 10'000'000ull / 60;
    return AppIdle();
}
