// Rendering: the frame-rate ring, what is drawn per frame and the
// notifications around each main view.
#include <cstdint>

#include "WorldTest.h"

namespace {

// Drives the world library's frame loop under a hand-moved clock and checks the published rates,
// the notifications around main views and which camera windows receive a picture. Recorder
// callbacks append what the library broadcasts to g_rates and g_notes, and the tests compare those
// lists after calling RenderAll or KelRenderScene. Drawing is detected through the windows: a
// one-pixel mark is presented first, and a wider picture afterwards means the camera drew. A last
// group builds the default scenario and walks its frame tree.
uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

std::vector<std::pair<std::string, int>> g_rates;
// The key is kept beside the value because one recorder serves two keys, and a single list
// preserves the order between them.
void RecordRate(const char* key, _KelCBData* data, void*) { g_rates.emplace_back(key, data->value.i); }

std::vector<std::pair<std::string, void*>> g_notes;
void RecordNote(const char* key, _KelCBData* data, void*) { g_notes.emplace_back(key, data->value.p); }

class Rendering : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        g_rates.clear();
        g_notes.clear();
        KelCBRegister(kKeyScreenUpdate, RecordRate, nullptr);
        KelCBRegister(kKeyWorldScreenUpdate, RecordRate, nullptr);
        KelCBRegister(kKeyPrerender, RecordNote, nullptr);
        KelCBRegister(kKeyRender, RecordNote, nullptr);
        // Has to come after WorldTest::SetUp, which resets the frame clock with a null pointer and
        // would undo this.
        KelSetFrameClock(FakeClock);
    }
    void TearDown() override {
        KelCBUnregister(kKeyScreenUpdate, RecordRate);
        KelCBUnregister(kKeyWorldScreenUpdate, RecordRate);
        KelCBUnregister(kKeyPrerender, RecordNote);
        KelCBUnregister(kKeyRender, RecordNote);
        WorldTest::TearDown();
    }

    // Marks each window with a one-pixel picture so that a later full-size
    // picture shows that its camera was drawn.
    static void MarkUndrawn(const std::vector<_KelCamera*>& cameras) {
        const uint32_t mark = 0xFF123456;
        for (_KelCamera* camera : cameras) KelWinPresent(camera->window, &mark, 1, 1);
    }
    // A window that was never presented to gives a null picture and counts as undrawn, so marking
    // is needed only where an earlier picture could remain.
    static bool Drawn(_KelCamera* camera) {
        const KelPicture* picture = KelWinLastPicture(camera->window);
        return picture && picture->width > 1;
    }
};

struct RateCase {
    const char* name;
    uint32_t start;       // clock at the first frame
    uint32_t frameTicks;  // 100 ns ticks per frame
    int expected;         // rate published at the 17th frame
};

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base next to the one inherited through WorldTest.
class FrameRate : public Rendering, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrameRate, IsPublishedEvery16thFrame) {
    const RateCase& c = GetParam();
    _KelHall hall{};  // a hall without stages: only the clock matters
    g_now = c.start;
    for (int frame = 0; frame < 33; ++frame) {
        ASSERT_EQ(RenderAll(&hall), 1);
        // Advancing after the frame lets frame 0 see exactly c.start, and frame 16 comes 16 *
        // frameTicks later.
        g_now += c.frameTicks;
    }
    // Frames 0, 16 and 32 publish, each under both keys in that order.
    const std::vector<std::pair<std::string, int>> expected = {
        {kKeyScreenUpdate, 100},        {kKeyWorldScreenUpdate, 100},
        {kKeyScreenUpdate, c.expected}, {kKeyWorldScreenUpdate, c.expected},
        {kKeyScreenUpdate, c.expected}, {kKeyWorldScreenUpdate, c.expected}};
    // Comparing the whole list also proves that none of the frames in between published anything.
    EXPECT_EQ(g_rates, expected);
}

// The expected rates fit 16000 divided by the sum of 16 frame times in whole milliseconds, limited
// to 100. TwentyMs: 200000 ticks are 20 ms, the sum is 320 and the rate 50. TwelveMs: the sum is
// 192, and 83.3 is cut to 83. FiveMs sums to 80, which would give 200, so 100 is published.
// ClockWrapsAround reaches 0xFFFFFFFF at frame 5 and wraps at frame 6, so elapsed time must come
// from unsigned subtraction.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameRate,
    ::testing::Values(RateCase{"TwentyMs", 1000, 200000, 50}, RateCase{"FiveMs", 1000, 50000, 100},
                      RateCase{"TwelveMs", 0, 120000, 83},
                      RateCase{"NineMs", 0, 95000, 100},  // 9 ms each (9.5 cut): sum below 160
                      RateCase{"ThirtyMs", 5, 300000, 33},
                      RateCase{"ClockWrapsAround", 0xFFFFFFFFu - 1000000u, 200000, 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rendering, FirstSceneRenderPublishesOneHundredBeforeDrawing) {
    _KelHall* hall = MakeHall();
    _KelStage* stage = KelCreateMainCamera(KelCreateStage(hall));
    g_now = 777;
    ASSERT_EQ(KelRenderScene(), 1);
    ASSERT_EQ(g_rates.size(), 2u);
    EXPECT_EQ(g_rates[0].second, 100);
    // Both notifications carry the stage pointer as their value, prerender before render.
    const std::vector<std::pair<std::string, void*>> notes = {{kKeyPrerender, stage}, {kKeyRender, stage}};
    EXPECT_EQ(g_notes, notes);
    EXPECT_TRUE(Drawn(stage->mainCamera));
}

// Each refusal is followed by a change that removes its cause, or replaces it with the next one,
// so every 0 can be traced to a single condition.
TEST_F(Rendering, SceneIsNotDrawnWithoutAHallWhilePausedOrBeforeAMainCamera) {
    _KelHall* hall = MakeHall();
    _KelStage* stage = KelCreateStage(hall);
    KelCreateSubcamera(stage);
    EXPECT_EQ(KelRenderScene(), 0);  // no main camera yet
    KelCreateMainCamera(stage);
    EXPECT_EQ(KelRenderScene(), 1);
    hall->paused = 1;
    EXPECT_EQ(KelRenderScene(), 0);
    hall->paused = 0;
    // An int under the hall key must not be taken for a pointer, so the lookup has to respect the
    // type of the published value.
    KelCBSendValue(kKeyHall, 42);  // published under another type
    EXPECT_EQ(KelRenderScene(), 0);
    // The cast selects the pointer type that MakeHall publishes, so this step tests a null hall
    // and not another type mismatch.
    KelCBSendValue(kKeyHall, static_cast<void*>(nullptr));
    EXPECT_EQ(KelRenderScene(), 0);
    KelCBSendValue(kKeyHall, static_cast<void*>(hall));
    EXPECT_EQ(KelRenderScene(), 1);
}

// Both staggered cameras draw every sixth frame, when (frame + phase) % 6 is 5: phase 0 at frame
// 5, phase 1 already at frame 4. Eighteen frames cover three full rounds.
TEST_F(Rendering, SubcamerasAreStaggeredByTheirPhase) {
    _KelHall* hall = MakeHall();
    _KelStage* stage = KelCreateStage(hall);
    _KelCamera* first = KelCreateSubcamera(stage);   // phase 0
    _KelCamera* second = KelCreateSubcamera(stage);  // phase 1
    _KelCamera* everyFrame = KelCreateSubcamera(stage);
    everyFrame->renderInterval = 0;  // as the host sets for its cameras
    ASSERT_EQ(first->phase, 0);
    ASSERT_EQ(second->phase, 1);

    std::vector<int> firstFrames, secondFrames;
    int everyFrameCount = 0;
    for (int frame = 0; frame < 18; ++frame) {
        // The mark is renewed before each frame; otherwise the picture from frame 5 would still
        // count as drawn at frame 6.
        MarkUndrawn({first, second, everyFrame});
        // RenderAll is called directly because KelRenderScene returns 0 while no main camera
        // exists.
        RenderAll(hall);
        if (Drawn(first)) firstFrames.push_back(frame);
        if (Drawn(second)) secondFrames.push_back(frame);
        if (Drawn(everyFrame)) ++everyFrameCount;
    }
    EXPECT_EQ(firstFrames, (std::vector<int>{5, 11, 17}));
    EXPECT_EQ(secondFrames, (std::vector<int>{4, 10, 16}));
    EXPECT_EQ(everyFrameCount, 18);
}

TEST_F(Rendering, StageWithoutMainCameraDrawsOnlyItsSubcameras) {
    _KelHall* hall = MakeHall();
    _KelStage* withMain = KelCreateMainCamera(KelCreateStage(hall));
    _KelStage* withoutMain = KelCreateStage(hall);
    _KelCamera* sub = KelCreateSubcamera(withoutMain);
    // Makes the subcamera due on the very first frame; with the interval it is created with, phase
    // 0 would wait until frame 5.
    sub->renderInterval = 1;
    MarkUndrawn({withMain->mainCamera, sub});

    ASSERT_EQ(KelRenderScene(), 1);
    EXPECT_TRUE(Drawn(withMain->mainCamera));
    EXPECT_TRUE(Drawn(sub));
    // The stage without a main camera adds no notes although its subcamera is drawn.
    const std::vector<std::pair<std::string, void*>> notes = {{kKeyPrerender, withMain},
                                                              {kKeyRender, withMain}};
    EXPECT_EQ(g_notes, notes);
}

TEST_F(Rendering, CameraRenderingsAreCountedEvenWhenSkipped) {
    _KelHall* hall = MakeHall();
    _KelStage* stage = KelCreateMainCamera(KelCreateStage(hall));
    const uint32_t before = CameraRenderCount();
    EXPECT_EQ(RenderCamera(stage->mainCamera, stage->sceneFrame), 1);
    EXPECT_EQ(RenderCamera(stage->mainCamera, nullptr), 0);
    _KelCamera bare{};
    EXPECT_EQ(RenderCamera(&bare, stage->sceneFrame), 0);
    // One drawn and two refused calls all count. The difference is checked, so the result does not
    // depend on the counter's earlier value.
    EXPECT_EQ(CameraRenderCount(), before + 3);
    EXPECT_TRUE(ShownMessages().empty());
}

}  // namespace

namespace {

class DefaultScenario : public WorldTest {};

TEST_F(DefaultScenario, BuildsThreeNestedMeshesThreeLightsAndTheCamera) {
    KelCBSendValue(kKeyExePath, KELWORLD_TEST_DATA);
    _KelHall* hall = MakeHall();
    _KelStage* stage = KelCreateStage(hall);
    // The scenario creates the main camera itself; KelCreateStage leaves the stage without one.
    ASSERT_EQ(KelSetDefaultScenario(stage), 1);
    EXPECT_TRUE(ShownMessages().empty());
    ASSERT_NE(stage->mainCamera, nullptr);
    EXPECT_EQ(hall->active, 1);

    // The scene holds the camera's outer frame, the mesh frame A and the
    // point light's frame, and the ambient light.
    rm::Frame* scene = stage->sceneFrame;
    ASSERT_EQ(scene->GetChildCount(), 3u);
    EXPECT_EQ(scene->GetLightCount(), 1u);
    rm::Frame* a = nullptr;
    // Children keep the order in which they were added, so index 1 is A, after the camera's outer
    // frame.
    ASSERT_EQ(scene->GetChild(1, &a), rm::RM_OK);
    EXPECT_EQ(a->GetVisualCount(), 1u);
    EXPECT_EQ(a->GetLightCount(), 1u);
    rm::Frame* b = nullptr;
    ASSERT_EQ(a->GetChild(0, &b), rm::RM_OK);
    rm::Frame* c = nullptr;
    ASSERT_EQ(b->GetChild(0, &c), rm::RM_OK);
    EXPECT_EQ(c->GetVisualCount(), 1u);
    rm::Vector position;
    c->GetPosition(nullptr, &position);
    EXPECT_NEAR(position.x, 7, 1e-5);
    EXPECT_NEAR(position.y, 3, 1e-5);
    stage->mainCamera->cameraFrame->GetPosition(nullptr, &position);
    EXPECT_NEAR(position.z, -25, 1e-5);
    // GetChild hands out a reference with each frame, which the caller must give back.
    for (rm::Frame* frame : {a, b, c}) frame->Release();

    EXPECT_EQ(KelRenderScene(), 1);
}

TEST_F(DefaultScenario, MissingModelIsReported) {
    // WorldTest::SetUp does not reset this key, so a path sent by an earlier test would otherwise
    // still be in force.
    KelCBSendValue(kKeyExePath, 0);  // no search path: the models are not found
    _KelHall* hall = MakeHall();
    _KelStage* stage = KelCreateStage(hall);
    EXPECT_EQ(KelSetDefaultScenario(stage), 0);
    // A single box naming sphere.x shows that building stops at the first model that cannot be
    // loaded.
    ASSERT_EQ(ShownMessages().size(), 1u);
    EXPECT_EQ(ShownMessages()[0].caption, "D3DRM Sample");
    EXPECT_NE(ShownMessages()[0].text.find("sphere.x"), std::string::npos);
}

}  // namespace
