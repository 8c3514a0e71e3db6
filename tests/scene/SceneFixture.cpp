#include "SceneFixture.h"

#include <cstring>

#include "KelUtils.h"
#include "KelWorld.h"
#include "compiler/Compiler.h"
#include "figure/Figure.h"
#include "machine/Registration.h"
#include "scene/ObjectTable.h"

namespace {

uint64_t g_clockStamp = 1'000'000'000ull;  // 100 ns units
_KelHall* g_hall = nullptr;
KelWindow* g_mainWindow = nullptr;
KelWindow* g_view = nullptr;

uint64_t FakeTime() { return g_clockStamp; }
void FakeSleep(uint32_t milliseconds) { g_clockStamp += uint64_t{milliseconds} * 10'000u; }

void EnsureWorld() {
    if (g_hall) return;
    g_mainWindow = KelWinCreate(nullptr, "zerva", 0, 0, 800, 600, true);
    g_view = KelWinCreate(g_mainWindow, "view", 0, 0, 800, 600, true);
    g_hall = KelCreateHall(g_view);
    KelCBSendValue("hall", static_cast<void*>(g_hall));
    KelCBSendValue("gui.cmainwindow", static_cast<void*>(g_view));
    RegisterSceneBuiltins();
    RegisterCompiler();
    RegisterFigureBuiltins();
}

}  // namespace

std::string SceneFixture::ProgramDirectory() {
    return std::string(ZERVA_SOURCE_DIR) + "/tests/scene/data/";
}

_KelHall* SceneFixture::Hall() { return g_hall; }
KelWindow* SceneFixture::View() { return g_view; }

void SceneFixture::SetUp() {
    EnsureWorld();
    StopActiveProgram();
    ResetObjects();
    KelCBSendValue("path.exe", ProgramDirectory().c_str());
    SetTimeSource(FakeTime);
    SetSleepFunction(FakeSleep);
    SetTimeBase();
}

void SceneFixture::TearDown() {
    StopActiveProgram();
    ResetObjects();
    context_ = nullptr;
}

bool SceneFixture::Start(const std::string& source) {
    CodeImage image = CompileSource(source.c_str());
    if (compileErrorMessage) {
        std::string at = compileErrorPosition ? std::string(compileErrorPosition).substr(0, 40) : "";
        ADD_FAILURE() << "compile error: " << compileErrorMessage << " at «" << at << "»";
        FreeCodeImage(image);
        return false;
    }
    if (!RunCodeImage(image)) {
        ADD_FAILURE() << "no machine context left";
        return false;
    }
    context_ = ActiveContext();
    return context_ != nullptr;
}

int SceneFixture::Slice() { return RunSlice(); }

bool SceneFixture::Running() const { return ActiveContext() != nullptr; }

bool SceneFixture::RunToEnd(int maxSlices) {
    for (int i = 0; i < maxSlices && Running(); ++i) RunSlice();
    return !Running();
}

bool SceneFixture::Run(const std::string& source) {
    if (!Start(source)) return false;
    bool ended = RunToEnd();
    EXPECT_TRUE(ended) << "the program did not end";
    return ended;
}

int32_t SceneFixture::GlobalInt(int cell) const {
    if (!context_ || !context_->valueArea) return 0;
    return context_->valueArea[cell];
}

float SceneFixture::GlobalFloat(int cell) const {
    float value = 0.0f;
    if (context_ && context_->valueArea) std::memcpy(&value, &context_->valueArea[cell], 4);
    return value;
}

Vec3 SceneFixture::GlobalVector(int cell) const {
    return {GlobalFloat(cell), GlobalFloat(cell + 1), GlobalFloat(cell + 2)};
}

void SceneFixture::AdvanceClock(double seconds) {
    g_clockStamp += static_cast<uint64_t>(seconds * 1e7 + 0.5);
}

double SceneFixture::Now() { return ElapsedSeconds(); }

void ExpectNear(Vec3 actual, Vec3 expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
