/*
 * Runs compiled zerva programs inside a test process, on a headless window and a clock that the
 * tests move by hand. SetUp builds the shared world once, then empties the machine and the object
 * table; Start compiles a source, keeps its symbols and its context, and slices run it until no
 * context is active. The Global readers turn a name into a cell index and read that context's
 * value area, so a Start has to come first.
 */
#include "SceneFixture.h"

#include <algorithm>
#include <cstring>

#include "BroadcastKeys.h"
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
// A millisecond is 10,000 units of 100 ns: a sleep of 5 ms adds 50,000 to the stamp and returns at
// once.
void FakeSleep(uint32_t milliseconds) { g_clockStamp += uint64_t{milliseconds} * 10'000u; }

// g_hall marks the work as done, so the windows and the built-ins are set up once per process. The
// view must exist before the hall that is created on it.
void EnsureWorld() {
    if (g_hall) return;
    g_mainWindow = KelWinCreate(nullptr, "zerva", 0, 0, 800, 600, true);
    g_view = KelWinCreate(g_mainWindow, "view", 0, 0, 800, 600, true);
    g_hall = KelCreateHall(g_view);
    KelCBSendValue(kKeyHall, static_cast<void*>(g_hall));
    KelCBSendValue(kKeyCMainWindow, static_cast<void*>(g_view));
    RegisterSceneBuiltins();
    RegisterCompiler();
    RegisterFigureBuiltins();
}

}  // namespace

std::string SceneFixture::ProgramDirectory() { return std::string(ZERVA_SOURCE_DIR) + "/tests/scene/data/"; }

_KelHall* SceneFixture::Hall() { return g_hall; }
KelWindow* SceneFixture::View() { return g_view; }

void SceneFixture::SetUp() {
    EnsureWorld();
    StopActiveProgram();
    ResetObjects();
    KelCBSendValue(kKeyPathExe, ProgramDirectory().c_str());
    // The fake clock goes in before SetTimeBase, so that the base is set with it in place.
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
    CompileResult result = CompileText(source.c_str(), source.size());
    if (result.errorMessage) {
        // Quotes up to 40 characters of the source from the error on; a negative offset means that
        // no position is known.
        const std::string at =
            result.errorOffset >= 0 ? source.substr(size_t(result.errorOffset), 40) : std::string();
        ADD_FAILURE() << "compile error: " << result.errorMessage << " at «" << at << "»";
        FreeCodeImage(result.image);
        return false;
    }
    globals_ = result.globals;
    if (!RunCodeImage(result.image)) {
        ADD_FAILURE() << "no machine context left";
        return false;
    }
    context_ = ActiveContext();
    return context_ != nullptr;
}

SliceResult SceneFixture::Slice() { return RunSlice(); }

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

// A count of 0 elements is treated as 1, so a plain variable accepts element 0 only. For an array
// at slot 12, element 3 is cell 15.
int SceneFixture::CellOf(const char* name, int element) const {
    for (const GlobalSymbol& g : globals_) {
        if (g.name != name) continue;
        if (element < 0 || element >= std::max<int>(1, int(g.elements))) {
            ADD_FAILURE() << name << "[" << element << "] is outside the variable";
            return -1;
        }
        return int(g.slot) + element;
    }
    ADD_FAILURE() << "the program has no global named " << name;
    return -1;
}

int32_t SceneFixture::GlobalInt(const char* name, int element) const {
    const int cell = CellOf(name, element);
    return cell < 0 ? 0 : CellInt(cell);
}

float SceneFixture::GlobalFloat(const char* name, int element) const {
    const int cell = CellOf(name, element);
    return cell < 0 ? 0.0f : CellFloat(cell);
}

Vec3 SceneFixture::GlobalVector(const char* name) const {
    const int cell = CellOf(name, 0);
    return cell < 0 ? Vec3{0, 0, 0} : CellVector(cell);
}

int32_t SceneFixture::CellInt(int cell) const {
    if (!context_ || !context_->valueArea) return 0;
    return context_->valueArea[cell];
}

float SceneFixture::CellFloat(int cell) const {
    // The leading :: picks the free function that converts a cell's bits; without it the name
    // would mean this method.
    return context_ && context_->valueArea ? ::CellFloat(context_->valueArea[cell]) : 0.0f;
}

Vec3 SceneFixture::CellVector(int cell) const {
    return {CellFloat(cell), CellFloat(cell + 1), CellFloat(cell + 2)};
}

void SceneFixture::AdvanceClock(double seconds) {
    // Adding 0.5 rounds to the nearest 100 ns unit instead of cutting off. The stamp is unsigned,
    // so `seconds` must not be negative.
    g_clockStamp += static_cast<uint64_t>(seconds * 1e7 + 0.5);
}

double SceneFixture::Now() { return ElapsedSeconds(); }

void ExpectNear(Vec3 actual, Vec3 expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
