/*
 * Builds the world the figure tests run in and takes it down again. The hall and the clock are
 * shared by the whole process, while the object table is emptied before and after each test and
 * each gets a stage of its own. The remaining helpers load figures, find parts and compare
 * positions and turns.
 */
#include "WorldFixture.h"

#include <cmath>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "KelWorld.h"
#include "figure/Figure.h"
#include "machine/Machine.h"
#include "scene/ObjectTable.h"

namespace {

uint64_t g_stamp = 5'000'000'000ull;  // 100 ns units
_KelHall* g_hall = nullptr;

uint64_t FakeTime() { return g_stamp; }

void EnsureHall() {
    // One hall serves all tests; later calls return at once.
    if (g_hall) return;
    KelWindow* window = KelWinCreate(nullptr, "figure tests", 0, 0, 320, 240, false);
    g_hall = KelCreateHall(window);
    KelCBSendValue(kKeyHall, static_cast<void*>(g_hall));
}

}  // namespace

std::string WorldFixture::DataDirectory() { return std::string(ZERVA_SOURCE_DIR) + "/tests/figure/data/"; }

// Adding 0.5 rounds to the nearest tick: 0.3 seconds becomes 3,000,000.
void WorldFixture::AdvanceClock(double seconds) { g_stamp += static_cast<uint64_t>(seconds * 1e7 + 0.5); }

void WorldFixture::SetUp() {
    // The hall must exist before NewStage creates a stage in it, and the reset must come before
    // the new stage is recorded.
    EnsureHall();
    ResetObjects();
    KelCBSendValue(kKeyPathExe, DataDirectory().c_str());
    SetTimeSource(FakeTime);
    SetTimeBase();
    stage_ = NewStage();
}

void WorldFixture::TearDown() { ResetObjects(); }

int WorldFixture::NewStage() {
    _KelStage* stage = KelCreateStage(g_hall);
    return NewStageObject(stage);
}

SceneObject* WorldFixture::LoadFigure(int parent, const char* file) {
    int handle = LoadAdf(parent, file);
    // Does not end the test, so callers still check the returned record.
    EXPECT_GE(handle, 0) << file;
    return FindObject(handle);
}

SceneObject* WorldFixture::Part(SceneObject* figure, const char* path) {
    int handle = FindChildByPath(figure, path);
    return handle >= 0 ? FindObject(handle) : nullptr;
}

rm::Vector WorldFixture::LocalPosition(const SceneObject* part) {
    rm::Vector v;
    part->frame->GetPosition(part->parent->innerFrame, &v);
    return v;
}

rm::Quaternion WorldFixture::LocalTurn(const SceneObject* part) {
    rm::Quaternion q;
    part->innerFrame->GetQuaternion(part->frame, &q);
    return q;
}

void ExpectVector(const rm::Vector& actual, float x, float y, float z, float tolerance) {
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
    EXPECT_NEAR(actual.z, z, tolerance);
}

void ExpectTurn(const rm::Quaternion& actual, float s, float x, float y, float z, float tolerance) {
    // A negative dot product means the opposite sign was returned: (-1,0,0,0) against (1,0,0,0)
    // gives -1, and the flip makes them match.
    float sign = actual.s * s + actual.v.x * x + actual.v.y * y + actual.v.z * z < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(sign * actual.s, s, tolerance);
    EXPECT_NEAR(sign * actual.v.x, x, tolerance);
    EXPECT_NEAR(sign * actual.v.y, y, tolerance);
    EXPECT_NEAR(sign * actual.v.z, z, tolerance);
}
