// Stages and cameras: creation, device builds and rebuilds, the paint
// callback, driver switches, the background and the release.
#include <cstdio>
#include <filesystem>

#include "WorldTest.h"

namespace {

// Each test starts with a hall that holds one stage without cameras, on top of what WorldTest
// prepares. Tests add cameras or further stages, then drive them by paint messages, sent values
// and KelRenderScene. Clearing up is left to WorldTest.
class Cameras : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        hall = MakeHall();
        stage = KelCreateStage(hall);
    }

    // Sends a paint message for the camera's window through the dispatcher,
    // as a message loop does.
    static void Paint(_KelCamera* camera, uint32_t wParam = 0) {
        // The call goes straight to the dispatcher and not through the queue, so the callback's
        // work is done when Paint returns. A wParam of 1 pauses the hall; the default 0 is a plain
        // paint, which lifts a pause.
        KelDispatchMessage(camera->window, WM_PAINT, wParam, 0);
    }

    _KelHall* hall = nullptr;
    _KelStage* stage = nullptr;
};

TEST_F(Cameras, StageIsAppendedToItsHall) {
    ASSERT_EQ(hall->stageCount, 1);
    EXPECT_EQ(hall->stages[0], stage);
    EXPECT_EQ(stage->hall, hall);
    ASSERT_NE(stage->sceneFrame, nullptr);
    EXPECT_EQ(stage->sceneFrame->Parent(), nullptr);
    // The stage array grows past its first 50 entries.
    for (int i = 1; i < 120; ++i) KelCreateStage(hall);
    // SetUp made one stage and the loop 119 more. The entries are read again through the hall
    // because growing may move the array.
    ASSERT_EQ(hall->stageCount, 120);
    EXPECT_EQ(hall->stages[0], stage);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(hall->stages[i]->hall, hall);
}

TEST_F(Cameras, EachCameraStartsAtTheNextPhase) {
    _KelCamera* first = KelCreateCamera(stage);
    _KelCamera* second = KelCreateSubcamera(stage);
    _KelCamera* third = KelCreateCamera(stage, KelCreateSubwindow(hall));
    ASSERT_TRUE(first && second && third);
    // The count runs on whichever function made the camera: a plain camera, a subcamera and a
    // camera on a given window get 0, 1 and 2.
    EXPECT_EQ(first->phase, 0);
    EXPECT_EQ(second->phase, 1);
    EXPECT_EQ(third->phase, 2);
    for (_KelCamera* camera : {first, second, third}) {
        EXPECT_EQ(camera->renderInterval, 6);
        EXPECT_EQ(camera->stage, stage);
        // The subcamera is alone in the stage's list, so it has no successor. KelCreateCamera
        // links its cameras into no list, or first would point to second here.
        EXPECT_EQ(camera->next, nullptr);
    }
}

TEST_F(Cameras, MainCameraOnANewChildWindow) {
    hall->paused = 1;
    // The answer is the stage, not the camera. A null window asks for a new child window of the
    // hall.
    EXPECT_EQ(KelCreateMainCamera(stage, nullptr), stage);
    _KelCamera* camera = stage->mainCamera;
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(KelWinParent(camera->window), hall->window);
    const KelRect rect = KelWinRect(camera->window);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 10);
    EXPECT_EQ(rect.Width(), 220);
    EXPECT_EQ(rect.Height(), 180);
    EXPECT_EQ(hall->active, 1);
    EXPECT_EQ(hall->paused, 0);

    EXPECT_EQ(camera->ready, 1);
    ASSERT_TRUE(camera->device && camera->viewport && camera->winDevice);
    EXPECT_EQ(camera->device->GetWidth(), 220u);
    EXPECT_EQ(camera->device->GetHeight(), 180u);
    EXPECT_EQ(camera->viewport->GetWidth(), 220u);
    EXPECT_EQ(camera->viewport->GetHeight(), 180u);
    EXPECT_EQ(camera->device->GetQuality(), rm::D3DRMRENDER_GOURAUD);
    EXPECT_TRUE(camera->device->DepthEnabled());
    // The view looks from the camera frame, which hangs below the outer frame.
    EXPECT_EQ(camera->cameraFrame->Parent(), camera->outerFrame);
    EXPECT_EQ(camera->outerFrame->Parent(), stage->sceneFrame);
    rm::Frame* viewCamera = nullptr;
    // GetCamera hands out a counted reference, so the frame has to be released after the
    // comparison.
    ASSERT_EQ(camera->viewport->GetCamera(&viewCamera), rm::RM_OK);
    EXPECT_EQ(viewCamera, camera->cameraFrame);
    viewCamera->Release();
    EXPECT_TRUE(ShownMessages().empty());
}

TEST_F(Cameras, SubcamerasAreListedInCreationOrderWithTheSymmetricOne) {
    _KelCamera* a = KelCreateSubcamera(stage);
    EXPECT_EQ(KelCreateSymmCamera(stage), stage);
    _KelCamera* symm = stage->symmCamera;
    _KelCamera* c = KelCreateSubcamera(stage, KelCreateSubwindow(hall));
    ASSERT_TRUE(a && symm && c);
    EXPECT_EQ(stage->firstSubcamera, a);
    EXPECT_EQ(a->next, symm);
    EXPECT_EQ(symm->next, c);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(stage->mainCamera, nullptr);
    // Neither kind of subcamera starts the hall; active turns 1 with a main camera.
    EXPECT_EQ(hall->active, 0);
}

TEST_F(Cameras, QualitySettingChoosesFlatOrGouraud) {
    struct Case {
        const char* name;
        // The values are of different types, a character and a string, so each case carries a
        // function that makes its own call instead of a value.
        void (*send)();
        rm::RenderQuality expected;
    };
    const Case cases[] = {
        {"character F", [] { KelCBSendValue(kKeyQuality, 'F'); }, rm::D3DRMRENDER_FLAT},
        {"character G", [] { KelCBSendValue(kKeyQuality, 'G'); }, rm::D3DRMRENDER_GOURAUD},
        {"string F", [] { KelCBSendValue(kKeyQuality, "Flat"); }, rm::D3DRMRENDER_FLAT},
        {"string G", [] { KelCBSendValue(kKeyQuality, "G"); }, rm::D3DRMRENDER_GOURAUD},
    };
    for (const Case& c : cases) {
        c.send();
        // The setting is read when a camera is built, so every case makes a new one. Flat and
        // Gouraud take turns in the table, which exposes a setting left over from the case before.
        _KelCamera* camera = KelCreateCamera(stage);
        ASSERT_TRUE(camera && camera->device) << c.name;
        EXPECT_EQ(camera->device->GetQuality(), c.expected) << c.name;
    }
}

// Each case starts from the 220 by 180 window of a new main camera. rebuilt says whether the paint
// must replace the device, while the sizes must match in either case.
struct PaintCase {
    const char* name;
    int width, height;  // the window's new client size
    bool rebuilt;
};

class PaintRebuild : public Cameras, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(PaintRebuild, FollowsTheWindowSize) {
    const PaintCase& c = GetParam();
    KelCreateMainCamera(stage);
    _KelCamera* camera = stage->mainCamera;
    ASSERT_EQ(camera->ready, 1);
    rm::Device* before = camera->device;
    // The extra reference also keeps the old device's address taken. Were it freed, a new device
    // could land there and the comparison below would see no rebuild.
    before->AddRef();  // keep it to tell a rebuild from none

    const KelRect place = KelWinRect(camera->window);
    KelWinMove(camera->window, place.left, place.top, c.width, c.height);
    Paint(camera);

    EXPECT_EQ(camera->device != before, c.rebuilt);
    before->Release();
    EXPECT_EQ(camera->ready, 1);
    ASSERT_TRUE(camera->device && camera->viewport);
    EXPECT_EQ(camera->device->GetWidth(), static_cast<unsigned>(c.width));
    EXPECT_EQ(camera->device->GetHeight(), static_cast<unsigned>(c.height));
    EXPECT_EQ(camera->viewport->GetWidth(), static_cast<unsigned>(c.width));
    EXPECT_EQ(camera->viewport->GetHeight(), static_cast<unsigned>(c.height));
    EXPECT_EQ(KelRenderScene(), 1);
}

// A change in width alone is enough, in both directions: 220 to 230 and 220 to 200 rebuild the
// device just as a change of both sizes does.
INSTANTIATE_TEST_SUITE_P(Cases, PaintRebuild,
                         ::testing::Values(PaintCase{"Unchanged", 220, 180, false},
                                           PaintCase{"Enlarged", 300, 200, true},
                                           PaintCase{"WiderOnly", 230, 180, true},
                                           PaintCase{"Shrunk", 100, 80, true},
                                           PaintCase{"NarrowerOnly", 200, 180, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cameras, PaintWithWParamOnePausesTheHallUntilTheNextPaint) {
    KelCreateMainCamera(stage);
    _KelCamera* main = stage->mainCamera;
    _KelCamera* sub = KelCreateSubcamera(stage);
    EXPECT_EQ(KelRenderScene(), 1);

    Paint(main, 1);
    EXPECT_EQ(hall->paused, 1);
    EXPECT_EQ(KelRenderScene(), 0);
    Paint(sub);  // any camera window of the hall
    EXPECT_EQ(hall->paused, 0);
    EXPECT_EQ(KelRenderScene(), 1);
}

TEST_F(Cameras, PaintOfACameraWithoutDeviceOnlyUnpauses) {
    // The last argument false makes a driver that is recorded but cannot draw, so creating a
    // device on it fails.
    InjectDrivers({Driver("broken", false, rm::D3DCOLOR_RGB, rm::DDBD_32, false)});
    KelCreateMainCamera(stage);
    _KelCamera* camera = stage->mainCamera;
    ASSERT_EQ(camera->ready, 0);
    hall->paused = 1;
    // 400 by 300 differs from the created size and would make a camera with a device rebuild it;
    // here the device stays null.
    KelWinMove(camera->window, 10, 10, 400, 300);
    Paint(camera);
    EXPECT_EQ(hall->paused, 0);
    EXPECT_EQ(camera->device, nullptr);
}

TEST_F(Cameras, DeviceFallsBackToLowerDrivers) {
    // Driver 2 (hardware, chosen) cannot draw; driver 1 can.
    InjectDrivers({Driver("soft", false, rm::D3DCOLOR_RGB), Driver("soft mono", false, rm::D3DCOLOR_MONO),
                   Driver("hard", true, rm::D3DCOLOR_RGB, rm::DDBD_32, false)});
    _KelCamera* camera = KelCreateCamera(stage);
    ASSERT_NE(camera, nullptr);
    // driverIndex keeps the driver that was chosen, 2, while the device itself tells which driver
    // serves it, 1. The search goes downwards, so driver 1 is found before driver 0 is tried.
    EXPECT_EQ(camera->driverIndex, 2);
    ASSERT_NE(camera->device, nullptr);
    EXPECT_EQ(camera->device->GetDriverIndex(), 1);
    EXPECT_EQ(camera->ready, 1);
    EXPECT_TRUE(ShownMessages().empty());
}

TEST_F(Cameras, NoDeviceOnAnyDriverIsReportedAndPostsDestroy) {
    InjectDrivers({Driver("a", false, rm::D3DCOLOR_RGB, rm::DDBD_32, false),
                   Driver("b", true, rm::D3DCOLOR_RGB, rm::DDBD_32, false)});
    KelCreateMainCamera(stage);
    _KelCamera* camera = stage->mainCamera;
    ASSERT_NE(camera, nullptr);
    // Drivers 1 and 0 both fail. The record is kept all the same, with ready at 0 and no device or
    // viewport.
    EXPECT_EQ(camera->ready, 0);
    EXPECT_EQ(camera->device, nullptr);
    EXPECT_EQ(camera->viewport, nullptr);
    ASSERT_FALSE(ShownMessages().empty());
    EXPECT_EQ(ShownMessages()[0].text, "Failed to create device from Clipper.");
    EXPECT_EQ(ShownMessages()[0].caption, "D3DRM Sample");
    bool destroyPosted = false;
    for (const KelMsg& msg : DrainQueue())
        destroyPosted = destroyPosted || (msg.window == nullptr && msg.message == WM_DESTROY);
    EXPECT_TRUE(destroyPosted);

    // Such a camera is skipped by rendering, without a message.
    ShownMessages().clear();
    // The answer is still 1 because the hall runs; it does not tell whether a camera was drawn.
    EXPECT_EQ(KelRenderScene(), 1);
    EXPECT_TRUE(ShownMessages().empty());
}

TEST_F(Cameras, NoDriverAtAllLeavesTheCameraNotReady) {
    InjectDrivers({});
    _KelCamera* camera = KelCreateCamera(stage);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->ready, 0);
    EXPECT_EQ(camera->device, nullptr);
    EXPECT_EQ(camera->driverIndex, -1);
}

// sent is the value sent under kKeyDriverInUse. Three drivers are injected, so 0 to 2 are valid;
// rebuilt says whether the value must be accepted.
struct SwitchCase {
    const char* name;
    int sent;
    bool rebuilt;
};

class DriverSwitch : public Cameras, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(DriverSwitch, RebuildsEveryReadyCameraForAValidDriver) {
    const SwitchCase& c = GetParam();
    InjectDrivers({Driver("soft", false, rm::D3DCOLOR_RGB), Driver("soft mono", false, rm::D3DCOLOR_MONO),
                   Driver("hard", true, rm::D3DCOLOR_RGB)});
    KelCreateMainCamera(stage);
    KelCreateSubcamera(stage);
    KelCreateSymmCamera(stage);
    _KelStage* second = KelCreateStage(hall);
    KelCreateMainCamera(second);
    std::vector<_KelCamera*> cameras = {stage->mainCamera, stage->firstSubcamera, stage->symmCamera,
                                        second->mainCamera};
    std::vector<rm::Device*> before;
    for (_KelCamera* camera : cameras) {
        ASSERT_EQ(camera->ready, 1);
        ASSERT_EQ(camera->driverIndex, 2);
        before.push_back(camera->device);
        camera->device->AddRef();
    }

    KelCBSendValue(kKeyDriverInUse, c.sent);

    // KelCBSendValue runs the listener before it returns, so the new devices can be compared at
    // once. The reference taken above is given back in the same pass.
    for (size_t i = 0; i < cameras.size(); ++i) {
        _KelCamera* camera = cameras[i];
        EXPECT_EQ(camera->device != before[i], c.rebuilt) << i;
        before[i]->Release();
        EXPECT_EQ(camera->ready, 1);
        const int expected = c.rebuilt ? c.sent : 2;
        EXPECT_EQ(camera->driverIndex, expected) << i;
        EXPECT_EQ(camera->device->GetDriverIndex(), expected) << i;
    }
    EXPECT_EQ(Drivers().current, c.rebuilt ? c.sent : 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverSwitch,
                         ::testing::Values(SwitchCase{"ToFirst", 0, true}, SwitchCase{"ToSecond", 1, true},
                                           SwitchCase{"EqualToCount", 3, false},
                                           SwitchCase{"AboveCount", 40, false},
                                           SwitchCase{"Negative", -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class Background : public Cameras {
protected:
    void SetUp() override {
        Cameras::SetUp();
        file = std::filesystem::temp_directory_path() / ("kelworld-bg-" + std::to_string(getpid()) + ".ppm");
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // Two rows of two pixels at three bytes each, 12 bytes: red and green above, blue and
        // white below.
        const unsigned char pixels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
        std::fprintf(out, "P6\n2 2\n255\n");
        std::fwrite(pixels, 1, sizeof pixels, out);
        std::fclose(out);
    }
    void TearDown() override {
        std::filesystem::remove(file);
        Cameras::TearDown();
    }
    std::filesystem::path file;
};

TEST_F(Background, IsSetByAFileAndClearedByNull) {
    KelCBSendValue(kKeyViewBackground, file.c_str());
    ASSERT_NE(stage->backgroundTexture, nullptr);
    EXPECT_EQ(stage->backgroundTexture->GetWidth(), 2);
    EXPECT_EQ(stage->sceneFrame->GetSceneBackgroundImage(), stage->backgroundTexture);

    // A second image replaces the first.
    rm::Texture* first = stage->backgroundTexture;
    // The reference keeps the first texture alive past its replacement, both for the address
    // comparison and for reading its count. Release answers the count that remains: 0 means that
    // this was the last holder.
    first->AddRef();
    KelCBSendValue(kKeyViewBackground, file.c_str());
    EXPECT_NE(stage->backgroundTexture, first);
    EXPECT_EQ(first->Release(), 0u);  // nobody holds the replaced texture any more

    // The cast picks the string form of KelCBSendValue, so what arrives is a string value that is
    // null.
    KelCBSendValue(kKeyViewBackground, static_cast<const char*>(nullptr));
    EXPECT_EQ(stage->backgroundTexture, nullptr);
    EXPECT_EQ(stage->sceneFrame->GetSceneBackgroundImage(), nullptr);
}

TEST_F(Background, IsClearedByAMissingFileOrAValueOfAnotherKind) {
    for (int kind = 0; kind < 2; ++kind) {
        // The background is set again in each pass; without that the second pass would find it
        // already cleared and prove nothing.
        KelCBSendValue(kKeyViewBackground, file.c_str());
        ASSERT_NE(stage->backgroundTexture, nullptr);
        if (kind == 0) {
            KelCBSendValue(kKeyViewBackground, "no-such-background.ppm");
        } else {
            KelCBSendValue(kKeyViewBackground, 1234);
        }
        EXPECT_EQ(stage->backgroundTexture, nullptr) << kind;
        EXPECT_EQ(stage->sceneFrame->GetSceneBackgroundImage(), nullptr) << kind;
    }
    EXPECT_TRUE(ShownMessages().empty());
}

TEST_F(Cameras, ReleaseFreesTheSceneAndLeavesTheRecordsSafe) {
    KelCreateMainCamera(stage);
    KelCreateSymmCamera(stage);
    KelCreateSubcamera(stage);
    _KelStage* second = KelCreateStage(hall);
    KelCreateMainCamera(second);
    // The pointers are collected before the release because it clears the stage slots. The
    // symmetric camera was made before the plain one, so firstSubcamera is the symmetric one and
    // next the plain one.
    std::vector<_KelCamera*> cameras = {stage->mainCamera, stage->firstSubcamera, stage->firstSubcamera->next,
                                        second->mainCamera};

    KelReleaseWorld();
    EXPECT_EQ(hall->active, 0);
    EXPECT_EQ(hall->d3drm, nullptr);
    EXPECT_EQ(hall->stages[0], nullptr);
    EXPECT_EQ(hall->stages[1], nullptr);
    // The stage and camera records outlive the release and may still be read; it is the objects
    // they point to that are freed, and their fields become null.
    EXPECT_EQ(stage->sceneFrame, nullptr);
    for (_KelCamera* camera : cameras) {
        EXPECT_EQ(camera->ready, 0);
        EXPECT_EQ(camera->outerFrame, nullptr);
        EXPECT_EQ(camera->cameraFrame, nullptr);
        EXPECT_EQ(camera->device, nullptr);
        EXPECT_EQ(camera->viewport, nullptr);
    }

    // Nothing reaches the released objects afterwards.
    EXPECT_EQ(KelRenderScene(), 0);
    Paint(cameras[0]);
    KelCBSendValue(kKeyDriverInUse, 0);
    KelCBSendValue(kKeyViewBackground, "whatever.ppm");
    KelCBSendValue(kKeyMediaPath, "/somewhere");
    KelReleaseWorld();  // runs once
    EXPECT_EQ(KelCreateCamera(stage), nullptr);
}

TEST_F(Cameras, ReleaseAfterTheHostReleasedScenesAndRoot) {
    // The host's window close releases every stage's scene frame and the
    // root first, clearing the fields; the release then frees what is left.
    KelCreateMainCamera(stage);
    KelCreateSubcamera(stage);
    _KelCamera* main = stage->mainCamera;
    ASSERT_EQ(KelRenderScene(), 1);
    for (int i = hall->stageCount - 1; i >= 0; --i) {
        hall->stages[i]->sceneFrame->Release();
        // Clearing the field is part of the arrangement: it tells the release below not to let go
        // of the same frame a second time. The root is handled likewise.
        hall->stages[i]->sceneFrame = nullptr;
    }
    hall->d3drm->Release();
    hall->d3drm = nullptr;

    KelReleaseWorld();
    EXPECT_EQ(hall->active, 0);
    EXPECT_EQ(main->device, nullptr);
    EXPECT_EQ(main->outerFrame, nullptr);
    EXPECT_EQ(KelRenderScene(), 0);
}

}  // namespace

namespace {

// A stage that cannot be made is no stage: a message, null, and the process
// goes on.
TEST(StageFailure, AnswersNoStageAndTheProcessGoesOn) {
    ShownMessages().clear();
    KelSetMessageBoxHandler(CaptureMessage);
    _KelHall hall{};  // no root: the scene frame cannot be made
    EXPECT_EQ(KelCreateStage(&hall), nullptr);
    EXPECT_EQ(hall.stageCount, 0);
    ASSERT_EQ(ShownMessages().size(), 1u);
    EXPECT_EQ(ShownMessages()[0].text, "Failed to create the master scene frame.");
    KelSetMessageBoxHandler(nullptr);
}

}  // namespace

namespace {

// Deleting stages and cameras frees what they took: their slots, devices,
// frames and paint callbacks.
TEST_F(Cameras, DeletedStagesAndCamerasLeaveNothingBehind) {
    const long long pixelsBefore = rm::DevicePixelsInUse();
    _KelStage* other = KelCreateStage(hall);
    KelCreateMainCamera(other);
    _KelCamera* sub = KelCreateSubcamera(other);
    KelCreateSymmCamera(other);
    ASSERT_TRUE(other->mainCamera && sub && other->symmCamera);
    EXPECT_GT(rm::DevicePixelsInUse(), pixelsBefore);
    KelWindow* subWindow = sub->window;

    // sub was made before the symmetric camera and so headed the list; firstSubcamera must move on
    // to the next entry.
    KelDeleteCamera(sub);  // from the middle of the list
    EXPECT_EQ(other->firstSubcamera, other->symmCamera);
    EXPECT_EQ(KelDispatchMessage(subWindow, WM_PAINT, 0, 0), 0);  // its callback went with it

    rm::Frame* scene = other->sceneFrame;
    // The test's own reference lets the frame be examined after its stage is gone; it is also the
    // one that brings the count to 0 below.
    scene->AddRef();
    KelWindow* mainWindow = other->mainCamera->window;
    KelDeleteStage(other);
    ASSERT_EQ(hall->stageCount, 1);
    EXPECT_EQ(hall->stages[0], stage);
    EXPECT_EQ(scene->GetChildCount(), 0u);  // the cameras' frames left the scene
    EXPECT_EQ(scene->Release(), 0u);        // and the stage held the last other reference
    EXPECT_EQ(KelDispatchMessage(mainWindow, WM_PAINT, 0, 0), 0);
    EXPECT_EQ(rm::DevicePixelsInUse(), pixelsBefore);
    // The one background listener skips the deleted stage.
    KelCBSendValue(kKeyViewBackground, static_cast<const char*>(nullptr));
    EXPECT_EQ(KelRenderScene(), 1);  // draws the stage that is left
}

// Past the render-target budget a camera is not made: null and a notice;
// a deleted camera gives its pixels back.
TEST_F(Cameras, CamerasStopAtTheRenderTargetBudget) {
    std::vector<std::string> notices;
    // The notice handler is a plain function pointer, so the lambda cannot capture notices. It
    // reaches them through this static pointer, which needs no capture.
    static std::vector<std::string>* seen = nullptr;
    seen = &notices;
    KelSetNoticeHandler([](const char* text) { seen->push_back(text); });
    const long long budget = rm::MaxDevicePixels();
    // Room for exactly two cameras of the default size on top of what is in use: 2 * 39600 = 79200
    // pixels. The third would need another 39600 and is refused.
    rm::SetMaxDevicePixels(rm::DevicePixelsInUse() + 2 * 220 * 180);
    _KelCamera* first = KelCreateCamera(stage);
    _KelCamera* second = KelCreateCamera(stage);
    EXPECT_TRUE(first && second);
    EXPECT_EQ(KelCreateCamera(stage), nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("220 x 180"), std::string::npos) << notices[0];
    EXPECT_TRUE(ShownMessages().empty());  // no box, and no quit message
    EXPECT_TRUE(DrainQueue().empty());
    KelDeleteCamera(second);
    EXPECT_NE(KelCreateCamera(stage), nullptr);
    // The budget is shared by the whole program, so the old value is put back. The handler writes
    // into notices, which ends with this test, so it must not stay set.
    rm::SetMaxDevicePixels(budget);
    KelSetNoticeHandler(nullptr);
}

}  // namespace
