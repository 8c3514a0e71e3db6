// Scene built-ins exercised by compiled zerva programs on a headless hall.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "SceneFixture.h"
#include "rm/rm.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

using SceneProgramTest = SceneFixture;

Vec3 ToVec3(const rm::Vector& v) { return {v.x, v.y, v.z}; }

Vec3 PositionIn(rm::Frame* frame, rm::Frame* reference) {
    rm::Vector v;
    frame->GetPosition(reference, &v);
    return ToVec3(v);
}

// Works for the handle of any object on a stage, since each record links to its stage and a
// stage's record links to itself. An unknown handle or a record without a stage gives null.
rm::Frame* SceneFrameOf(int32_t handle) {
    SceneObject* record = FindObject(handle);
    return record && record->stage ? record->stage->worldStage->sceneFrame : nullptr;
}

// Direction (z axis) and up (y axis) of the object's inner frame in stage axes.
void InnerAxes(int32_t handle, Vec3* direction, Vec3* up) {
    // A failed ASSERT leaves only this helper, not the calling test, and the two outputs then keep
    // what they held before.
    SceneObject* record = FindObject(handle);
    ASSERT_NE(record, nullptr);
    rm::Vector d, u;
    record->innerFrame->GetOrientation(SceneFrameOf(handle), &d, &u);
    *direction = ToVec3(d);
    *up = ToVec3(u);
}

// Measures the mesh's own box, so it shows a Scale that was applied to the geometry. The unscaled
// cube is 2 units high.
float BoxHeight(int32_t handle) {
    rm::Box box;
    FindObject(handle)->visual->GetBox(&box);
    return box.max.y - box.min.y;
}

// The odd default stands for a key that is absent or not an integer, so neither can pass for a
// real count.
int32_t BroadcastInt(const char* key) {
    _KelCBData* data = KelCBGetValue(key);
    return data && data->type == 'i' ? data->value.i : -12345;
}

// --- Handles -----------------------------------------------------------------

TEST_F(SceneProgramTest, HandlesAreLowestFreeAndStartAgainWithEachProgram) {
    // The stage takes 0 and its light 1, so a, b and c get 2, 3 and 4. Deleting a opens 2, which d
    // takes; with no hole left, e gets 5.
    ASSERT_TRUE(Run(R"(
int s; int a; int b; int c; int d; int e;
void main() {
  s = CreateStage();
  a = LoadMesh(s, "model\cube.x");
  b = LoadMesh(s, "model\cube.x");
  c = CreateLight(s);
  Delete(a);
  d = LoadMesh(s, "model\cube.x");
  e = LoadMesh(s, "model\cube.x");
}
)"));
    // Handle 1 is the stage's default light.
    EXPECT_EQ(GlobalInt("s"), 0);
    EXPECT_TRUE(IsKind(FindObject(1), kKindLight));
    EXPECT_EQ(GlobalInt("a"), 2);
    EXPECT_EQ(GlobalInt("b"), 3);
    EXPECT_EQ(GlobalInt("c"), 4);
    EXPECT_EQ(GlobalInt("d"), 2);
    EXPECT_EQ(GlobalInt("e"), 5);

    // A new program starts on an empty table.
    ASSERT_TRUE(Run("int s; int p; void main() { s = CreateStage(); p = LoadMesh(s, \"x\"); }"));
    // The mesh file "x" need not exist: a load that finds no file still makes a part with an empty
    // mesh. The three records are the stage, its light and that part.
    EXPECT_EQ(GlobalInt("s"), 0);
    EXPECT_EQ(GlobalInt("p"), 2);
    EXPECT_EQ(ObjectCount(), 3);
}

// Run still succeeds here, because Exit leaves no active context and that counts as the end. The
// globals are not read afterwards, since Exit frees their cells.
TEST_F(SceneProgramTest, ExitEmptiesTheTableAndTakesTheStagesFromTheHall) {
    ASSERT_TRUE(Run(R"(
int s; int c;
void main() { s = CreateStage(); c = CreateCamera(s, 0, 0, 32, 32); CreateStage(); Exit(); }
)"));
    EXPECT_EQ(ObjectCount(), 0);
    EXPECT_EQ(Hall()->stageCount, 0);
    EXPECT_TRUE(KelWinChildren(View()).empty());
    EXPECT_EQ(KelRenderScene(), 1);  // draws nothing, harms nothing
}

// n counts the lights that were made: 8001 records less the stage and its default light leave
// 7999. The failed creation answers -1, and after Delete(77) the only free handle is 77.
TEST_F(SceneProgramTest, The8002ndObjectCannotBeCreated) {
    ASSERT_TRUE(Run(R"(
int s; int n; int last; int again;
void main() {
  s = CreateStage();
  last = CreateLight(s);
  while (last >= 0) { n = n + 1; last = CreateLight(s); }
  Delete(77);
  again = CreateLight(s);
}
)"));
    // The stage and its default light take two of the 8001 records.
    EXPECT_EQ(GlobalInt("n"), 7999);
    EXPECT_EQ(GlobalInt("last"), -1);
    EXPECT_EQ(GlobalInt("again"), 77);
}

// GetParts on the deleted figure answers -1 because f no longer names a record. It is asked before
// the next LoadMesh, which takes the same handle again.
TEST_F(SceneProgramTest, DeletingAFigureFreesEveryPartAndTakesItOutOfTheScene) {
    ASSERT_TRUE(Run(R"(
int s; int f; int arm; int after; int gone;
void main() {
  s = CreateStage();
  f = LoadAdf(s, "fig\robot.adf");
  arm = GetParts(f, "body.arm");
  Delete(f);
  gone = GetParts(f, "body");
  after = LoadMesh(s, "model\cube.x");
}
)"));
    int32_t figure = GlobalInt("f");
    ASSERT_GE(figure, 0);
    ASSERT_GE(GlobalInt("arm"), 0);
    EXPECT_EQ(GlobalInt("gone"), -1);
    EXPECT_EQ(GlobalInt("after"), figure);  // the lowest freed handle
    // The new part sits on the figure's old handle, so every handle above it must be free; one
    // still in use would be a part that the delete left behind.
    for (int32_t h = figure + 1; h < ObjectCount(); ++h) EXPECT_EQ(FindObject(h), nullptr) << h;
    // Only the default light's frame and the new part remain under the scene.
    EXPECT_EQ(SceneFrameOf(0)->GetChildCount(), 2u);
}

TEST_F(SceneProgramTest, DeletingAStageFreesItsDefaultLightsRecord) {
    // CreateLight(1) works because a default light has an inner frame to hang things from. A light
    // made by CreateLight has none, so a second light on that one would be refused.
    ASSERT_TRUE(Run(R"(
int s; int t; int cam; int lit;
void main() {
  s = CreateStage();
  CreateLight(1);
  Delete(s);
  t = CreateStage();
  cam = CreateCamera(t, 0, 0, 32, 32);
  lit = CreateLight(t);
}
)"));
    // The stage (0), its default light (1) and the light hung on that light
    // (2) are all freed: the new stage reuses 0 and 1, the camera and the
    // light take 2 and 3.
    EXPECT_EQ(GlobalInt("t"), 0);
    EXPECT_TRUE(IsKind(FindObject(1), kKindLight));
    // Handle 1 is in use again, so its stage link is checked too: it has to be the new stage's
    // light and not a record kept from the old stage.
    EXPECT_EQ(FindObject(1)->stage, FindObject(0));
    EXPECT_EQ(GlobalInt("cam"), 2);
    EXPECT_EQ(GlobalInt("lit"), 3);
    EXPECT_EQ(ObjectCount(), 4);
}

// Thousands of stages made and deleted leave the table as roomy as before.
TEST_F(SceneProgramTest, StagesMadeAndDeletedForEverKeepTheTableFree) {
    // 9000 rounds are more than the table's 8001 records, so a single record lost per round would
    // make CreateStage fail before the loop ends. The last three handles show that nothing was
    // lost: 0 for the stage, 2 and 3 after its default light.
    ASSERT_TRUE(Run(R"(
int i; int s; int lit; int cam;
void main() {
  for (i = 0; i < 9000; i++) { s = CreateStage(); Delete(s); }
  s = CreateStage();
  lit = CreateLight(s);
  cam = CreateCamera(s, 0, 0, 32, 32);
}
)"));
    EXPECT_EQ(GlobalInt("s"), 0);
    EXPECT_EQ(GlobalInt("lit"), 2);
    EXPECT_EQ(GlobalInt("cam"), 3);
}

// With every record taken, CreateStage answers -1 without making a world
// stage (a scene frame and a background listener) that nothing would free.
TEST_F(SceneProgramTest, CreateStageOnAFullTableBuildsNothing) {
    // The loop leaves no free record before the 500 further attempts. `failed` is never set to 0
    // in the program; it relies on globals starting at zero.
    ASSERT_TRUE(Run(R"(
int s; int last; int i; int failed;
void main() {
  s = CreateStage();
  last = CreateLight(s);
  while (last >= 0) { last = CreateLight(s); }
  for (i = 0; i < 500; i++) { if (CreateStage() < 0) { failed = failed + 1; } }
}
)"));
    EXPECT_EQ(GlobalInt("failed"), 500);
    EXPECT_EQ(Hall()->stageCount, 1);
}

// A figure or motion file far beyond any real one (a sparse terabyte) is not
// read into memory: the loader answers -1 and the program goes on.
TEST_F(SceneProgramTest, FiguresAndMotionsBeyondTheFileLimitAreNotRead) {
    // The process id in the folder's name keeps test programs that run at the same time out of
    // each other's files.
    const std::string folder =
        std::string(ZERVA_BINARY_DIR) + "/tests/scene/work-" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(folder);
    for (const char* name : {"huge.mdf", "huge.adf"}) {
        std::ofstream(folder + name).close();
        std::error_code error;
        // Growing an empty file to 2 to the power of 40 bytes takes next to no disk space where
        // sparse files are supported. Elsewhere the call fails and the test is skipped.
        std::filesystem::resize_file(folder + name, std::uintmax_t(1) << 40, error);
        if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
    }
    // A small valid motion is loaded after the two huge files, to show that the refusals did not
    // upset the loader.
    std::ofstream(folder + "small.mdf") << "partsname \"body\"\nposition (0, 1, 0)\n";
    KelCBSendValue(kKeyPathExe, folder.c_str());
    const bool ran = Run(R"(
int s; int m; int f; int small;
void main() {
  s = CreateStage();
  m = LoadMotion("huge.mdf");
  f = LoadAdf(s, "huge.adf");
  small = LoadMotion("small.mdf");
}
)");
    // The path is restored and the folder removed before the first ASSERT on the result, since a
    // failing ASSERT would leave the test and skip both.
    KelCBSendValue(kKeyPathExe, ProgramDirectory().c_str());
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(ran);
    EXPECT_EQ(GlobalInt("m"), -1);
    EXPECT_EQ(GlobalInt("f"), -1);
    EXPECT_GE(GlobalInt("small"), 0);
}

// --- Stages, cameras, lights -----------------------------------------------------

TEST_F(SceneProgramTest, AStageGetsItsDefaultLights) {
    // A stage has two default lights, kept in different places. The ambient one is held by the
    // stage's own record and uses no handle; the parallel point light is a record of its own at
    // handle 1.
    ASSERT_TRUE(Run("int s; void main() { s = CreateStage(); }"));
    SceneObject* stage = FindObject(0);
    ASSERT_TRUE(IsKind(stage, kKindStage));
    EXPECT_EQ(stage->stage, stage);
    ASSERT_NE(stage->worldStage, nullptr);
    rm::Frame* scene = stage->worldStage->sceneFrame;
    EXPECT_EQ(stage->frame, scene);
    EXPECT_EQ(stage->innerFrame, scene);
    ASSERT_NE(stage->light, nullptr);
    EXPECT_EQ(stage->light->GetType(), rm::D3DRMLIGHT_AMBIENT);
    EXPECT_EQ(stage->light->GetColor(), rm::CreateColorRGB(0.2f, 0.2f, 0.2f));

    SceneObject* light = FindObject(1);
    ASSERT_TRUE(IsKind(light, kKindLight));
    EXPECT_EQ(light->stage, stage);
    // The default light knows its stage but has no parent and is not in the stage's child list. A
    // walk over the children does not meet it, so deleting a stage has to free it separately.
    EXPECT_EQ(light->parent, nullptr);
    EXPECT_EQ(stage->firstChild, nullptr);
    EXPECT_EQ(light->frame, light->innerFrame);
    EXPECT_EQ(light->frame->Parent(), scene);
    ExpectNear(PositionIn(light->frame, scene), {7, 7, 0});
    rm::Vector d, u;
    light->frame->GetOrientation(scene, &d, &u);
    ExpectNear(ToVec3(d), {0, 0, 1});
    // This is the unit vector from (7, 7, 0) towards the origin: -7 divided by the square root of
    // 98 is -0.7071. It is the light's up axis that points at the centre, not its z axis.
    ExpectNear(ToVec3(u), {-0.70710677f, -0.70710677f, 0});
    ASSERT_NE(light->light, nullptr);
    EXPECT_EQ(light->light->GetType(), rm::D3DRMLIGHT_PARALLELPOINT);
    EXPECT_EQ(light->light->GetColor(), rm::CreateColorRGB(0.4f, 0.4f, 0.4f));
}

TEST_F(SceneProgramTest, CameraWindowsAreClampedToTheirLimits) {
    struct Case {
        int x, y, width, height;
        KelRect expected;
    };
    // Left and top are held to 0..2047, width and height to 10..2048, and the rectangle is built
    // from the held values. In the last row 2048 becomes left 2047 and width 9 becomes 10, so
    // right is 2057.
    const Case cases[] = {
        {10, 10, 620, 440, {10, 10, 630, 450}},
        {-5, 3000, 5, 5000, {0, 2047, 10, 2047 + 2048}},
        {2047, 0, 2048, 10, {2047, 0, 2047 + 2048, 10}},
        {2048, -1, 9, 2049, {2047, 0, 2057, 2048}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.width << "," << c.height);
        ASSERT_TRUE(Run("int s; int c; void main() { s = CreateStage(); c = CreateCamera(s, " +
                        std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.width) +
                        ", " + std::to_string(c.height) + "); }"));
        SceneObject* camera = FindCamera(GlobalInt("c"));
        ASSERT_NE(camera, nullptr);
        ASSERT_NE(camera->window, nullptr);
        EXPECT_EQ(KelWinParent(camera->window), View());
        KelRect r = KelWinRect(camera->window);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST_F(SceneProgramTest, FirstCameraOfAStageIsMainLaterOnesAreSubCameras) {
    // c1 becomes the main camera because it is the first one on stage s, even though it hangs on a
    // part. The second stage counts for itself, so c3 is main there.
    ASSERT_TRUE(Run(R"(
int s; int p; int c1; int c2; int t; int c3; int bad;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  Locate(p, Vector(1, 2, 3));
  c1 = CreateCamera(p, 10, 10, 620, 440);
  c2 = CreateCamera(s, 0, 0, 100, 100);
  t = CreateStage();
  c3 = CreateCamera(t, 0, 0, 50, 50);
  bad = CreateCamera(99, 0, 0, 50, 50);
}
)"));
    SceneObject* part = FindObject(GlobalInt("p"));
    SceneObject* c1 = FindCamera(GlobalInt("c1"));
    SceneObject* c2 = FindCamera(GlobalInt("c2"));
    SceneObject* c3 = FindCamera(GlobalInt("c3"));
    ASSERT_TRUE(c1 && c2 && c3);
    _KelStage* stage = FindObject(0)->worldStage;
    EXPECT_EQ(stage->mainCamera, c1->worldCamera);
    EXPECT_EQ(stage->firstSubcamera, c2->worldCamera);
    EXPECT_EQ(FindObject(GlobalInt("t"))->worldStage->mainCamera, c3->worldCamera);
    EXPECT_EQ(GlobalInt("bad"), -1);
    // The interval is 0 for main and sub-cameras alike; the drawing test further down sees both of
    // them redraw at every Render.
    for (SceneObject* c : {c1, c2, c3}) EXPECT_EQ(c->worldCamera->renderInterval, 0);

    // On a part the camera travels with it, five units behind.
    EXPECT_EQ(c1->parent, part);
    EXPECT_EQ(c1->stage, FindObject(0));
    EXPECT_EQ(c1->frame, c1->worldCamera->outerFrame);
    EXPECT_EQ(c1->innerFrame, c1->worldCamera->cameraFrame);
    EXPECT_EQ(c1->frame->Parent(), part->innerFrame);
    ExpectNear(PositionIn(c1->frame, part->innerFrame), {0, 0, -5});
    // On a stage it stays under the scene frame.
    EXPECT_EQ(c2->frame->Parent(), stage->sceneFrame);
    ExpectNear(PositionIn(c2->frame, stage->sceneFrame), {0, 0, -5});
    // The stage's child list holds the part and then c2. c1 is listed under the part it was
    // created on, and the default light is in no list.
    EXPECT_EQ(FindObject(0)->firstChild, part);
    EXPECT_EQ(part->nextSibling, c2);
    // Each camera drew once when it was made, before any Render.
    const KelPicture* picture = KelWinLastPicture(c2->window);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 100);
    // The far plane is set to 400 when a camera is made; the viewport's own default, as the
    // refresh test below uses it, is 100.
    EXPECT_EQ(c2->worldCamera->viewport->GetBack(), 400.0f);
}

TEST_F(SceneProgramTest, DeletingACameraUnlinksItFromItsStageAndClosesItsWindow) {
    // c2 is deleted while it heads the list of sub-cameras, and c1 while it is the main camera, so
    // both kinds of link are broken before the Render that has to cope with the result.
    ASSERT_TRUE(Run(R"(
int s; int c1; int c2; int c3;
void main() {
  s = CreateStage();
  c1 = CreateCamera(s, 0, 0, 100, 100);
  c2 = CreateCamera(s, 0, 0, 100, 100);
  c3 = CreateCamera(s, 0, 0, 100, 100);
  Delete(c2);
  Delete(c1);
  Render();
}
)"));
    _KelStage* stage = FindObject(0)->worldStage;
    SceneObject* c3 = FindCamera(GlobalInt("c3"));
    ASSERT_NE(c3, nullptr);
    // Nothing moves up into the place of a deleted main camera: the slot stays empty and c3
    // remains a sub-camera, now the first and last of its list.
    EXPECT_EQ(stage->mainCamera, nullptr);
    EXPECT_EQ(stage->firstSubcamera, c3->worldCamera);
    EXPECT_EQ(c3->worldCamera->next, nullptr);
    EXPECT_EQ(KelWinChildren(View()).size(), 1u);
}

TEST_F(SceneProgramTest, ZoomSetsTheFrontPlaneWithinItsLimits) {
    struct Case {
        float amount, front;
    };
    // The front plane is the amount divided by 50, held to 0.1..30. So 100 gives 2 and 10 gives
    // 0.2, while 1 would give 0.02 and is raised to 0.1, and 5000 would give 100 and is cut to 30.
    const Case cases[] = {{100, 2.0f}, {1, 0.1f}, {5000, 30.0f}, {5, 0.1f}, {10, 0.2f}, {-50, 0.1f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        ASSERT_TRUE(
            Run("int s; int c; void main() { s = CreateStage(); c = CreateCamera(s, 0, 0, 64, "
                "64); Zoom(c, " +
                std::to_string(c.amount) + "); }"));
        SceneObject* camera = FindCamera(GlobalInt("c"));
        ASSERT_NE(camera, nullptr);
        // For a camera the record's `scale` holds the front plane distance, not a size. The
        // viewport has to carry the same value, and its field stays at 0.5 whatever the zoom.
        EXPECT_FLOAT_EQ(camera->scale, c.front);
        ASSERT_NE(camera->worldCamera->viewport, nullptr);
        EXPECT_FLOAT_EQ(camera->worldCamera->viewport->GetFront(), c.front);
        EXPECT_FLOAT_EQ(camera->worldCamera->viewport->GetField(), 0.5f);
    }
}

TEST_F(SceneProgramTest, ZoomOnOtherObjectsAndRefreshAfterADeviceChange) {
    ASSERT_TRUE(Run(R"(
int s; int p; int zoomed; int plain;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  zoomed = CreateCamera(s, 0, 0, 64, 64);
  plain = CreateCamera(s, 0, 0, 64, 64);
  Zoom(zoomed, 100);
  Zoom(s, 100); Zoom(1, 100); Zoom(p, 100); Zoom(99, 100);
}
)"));
    // On a part the same field is the size of its mesh, so Zoom must leave anything but a camera
    // alone.
    EXPECT_FLOAT_EQ(FindObject(GlobalInt("p"))->scale, 1.0f);
    rm::Viewport* zoomed = FindCamera(GlobalInt("zoomed"))->worldCamera->viewport;
    rm::Viewport* plain = FindCamera(GlobalInt("plain"))->worldCamera->viewport;
    ASSERT_TRUE(zoomed && plain);
    float plainFront = plain->GetFront();
    // A rebuilt device comes back with the viewport defaults.
    zoomed->SetFront(1.0f);
    zoomed->SetBack(100.0f);
    plain->SetBack(100.0f);
    // The refresh writes the front plane back from the zoomed camera's record and sets the back
    // plane of both. The camera that was never zoomed keeps the front plane it had.
    RefreshCameraPlanes();
    EXPECT_FLOAT_EQ(zoomed->GetFront(), 2.0f);
    EXPECT_FLOAT_EQ(zoomed->GetBack(), 400.0f);
    EXPECT_FLOAT_EQ(plain->GetFront(), plainFront);
    EXPECT_FLOAT_EQ(plain->GetBack(), 400.0f);
}

TEST_F(SceneProgramTest, CreateLightHangsAPointLightUnderTheObject) {
    // A light can hang from any object with an inner frame, here a camera, and then moves along
    // with it. An unknown parent gives -1.
    ASSERT_TRUE(Run(R"(
int s; int c; int l; int onLight; int bad;
void main() {
  s = CreateStage();
  c = CreateCamera(s, 0, 0, 64, 64);
  l = CreateLight(c);
  onLight = CreateLight(l);
  bad = CreateLight(99);
}
)"));
    SceneObject* camera = FindCamera(GlobalInt("c"));
    SceneObject* light = FindObject(GlobalInt("l"));
    ASSERT_TRUE(IsKind(light, kKindLight));
    EXPECT_EQ(light->parent, camera);
    EXPECT_EQ(light->stage, FindObject(0));
    EXPECT_EQ(light->frame->Parent(), camera->innerFrame);
    EXPECT_EQ(light->light->GetType(), rm::D3DRMLIGHT_POINT);
    EXPECT_EQ(light->light->GetColor(), rm::CreateColorRGB(0.4f, 0.4f, 0.4f));
    // A light made by CreateLight has no inner frame to hang another from.
    EXPECT_EQ(GlobalInt("onLight"), -1);
    EXPECT_EQ(GlobalInt("bad"), -1);
}

// --- Transforms ---------------------------------------------------------------

TEST_F(SceneProgramTest, MoveActsAtOnceBelowAMillisecondAndOverTimeFromIt) {
    // A duration of 0.0005 s acts at once, and 0.001 s is the shortest that becomes a playback.
    // The program reads the results before any Render, so q is marked as moving but still stands
    // at the origin.
    ASSERT_TRUE(Run(R"(
int s; int p; int q; int c; int movingP; int movingQ; vector lp; vector lq; vector lc;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  q = LoadMesh(s, "model\cube.x");
  c = CreateCamera(s, 0, 0, 64, 64);
  Move(p, Vector(0, 0, 10), 0.0005);
  Move(q, Vector(0, 0, 10), 0.001);
  Move(c, -10.0, 0);
  movingP = IsMoving(p);
  movingQ = IsMoving(q);
  lp = GetLocation(p);
  lq = GetLocation(q);
  lc = GetLocation(c);
}
)"));
    EXPECT_EQ(GlobalInt("movingP"), 0);
    EXPECT_EQ(GlobalInt("movingQ"), 1);
    ExpectNear(GlobalVector("lp"), {0, 0, 10});
    ExpectNear(GlobalVector("lq"), {0, 0, 0});
    // The camera moves back along its viewing axis from z = -5.
    ExpectNear(GlobalVector("lc"), {0, 0, -15});
    // A move at once also updates the position kept in the record, not just the frame, so the two
    // stay in step.
    Vec3 recorded{FindObject(GlobalInt("p"))->position[0], FindObject(GlobalInt("p"))->position[1],
                  FindObject(GlobalInt("p"))->position[2]};
    ExpectNear(recorded, {0, 0, 10});
}

TEST_F(SceneProgramTest, ATimedMoveIsSpreadOverTheRendersOfItsSeconds) {
    ASSERT_TRUE(Start(R"(
int s; int p; vector half; vector end; int moving;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  Left(p, 90, 0);
  Move(p, Vector(0, 0, 10), 2.0);
  Render();
  Render();
  half = GetLocation(p);
  Render();
  end = GetLocation(p);
  moving = IsMoving(p);
}
)"));
    // Each slice ends at a Render. The first Render starts the move at time 0, the second comes at
    // 1.0 s, halfway through the 2 s and so at 5 units, and the third at 2.5 s, where the move
    // stops at its full 10.
    EXPECT_EQ(Slice(), SliceResult::Rendered);
    AdvanceClock(1.0);
    EXPECT_EQ(Slice(), SliceResult::Rendered);
    AdvanceClock(1.5);
    EXPECT_EQ(Slice(), SliceResult::Rendered);
    EXPECT_TRUE(RunToEnd());
    // Turned left by 90 degrees, the part's own z axis is the stage's x axis.
    ExpectNear(GlobalVector("half"), {5, 0, 0}, 1e-3f);
    ExpectNear(GlobalVector("end"), {10, 0, 0}, 1e-3f);
    EXPECT_EQ(GlobalInt("moving"), 0);
}

// From z = -5, 10 units back over two seconds. At 1.0 s the camera stands at
// -10, which equals the move's own offset; the move must still go on.
TEST_F(SceneProgramTest, ATimedMoveOfACameraGoesAlongItsViewingAxis) {
    struct Case {
        double first;
        float half;
    };
    // The offset grows by 5 units a second from z = -5: 0.7 s gives -8.5 and 1.0 s gives -10.
    // Another 1.4 s passes the end of the move in both rows, which leaves the camera at -15.
    for (const Case& c : {Case{0.7, -8.5f}, Case{1.0, -10.0f}}) {
        SCOPED_TRACE(c.first);
        ASSERT_TRUE(Start(R"(
int s; int c; vector half; vector end;
void main() {
  s = CreateStage();
  c = CreateCamera(s, 0, 0, 32, 32);
  Move(c, -10.0, 2);
  Render();
  Render();
  half = GetLocation(c);
  Render();
  end = GetLocation(c);
}
)"));
        EXPECT_EQ(Slice(), SliceResult::Rendered);
        AdvanceClock(c.first);
        EXPECT_EQ(Slice(), SliceResult::Rendered);
        AdvanceClock(1.4);
        ASSERT_TRUE(RunToEnd());
        ExpectNear(GlobalVector("half"), {0, 0, c.half}, 1e-3f);
        ExpectNear(GlobalVector("end"), {0, 0, -15}, 1e-3f);
    }
}

// Locate takes stage coordinates, but the record stores them relative to the parent. With the
// parent at (5, 0, 0), stage point (1, 2, 3) is stored as (-4, 2, 3), and GetLocation converts it
// back.
TEST_F(SceneProgramTest, LocatePlacesInStageCoordinatesAndRecordsParentCoordinates) {
    ASSERT_TRUE(Run(R"(
int s; int p; int child; vector lp; vector lc;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  child = LoadMesh(p, "model\cube.x");
  Locate(p, Vector(5, 0, 0));
  Locate(child, Vector(1, 2, 3));
  lp = GetLocation(p);
  lc = GetLocation(child);
}
)"));
    SceneObject* part = FindObject(GlobalInt("p"));
    SceneObject* child = FindObject(GlobalInt("child"));
    ExpectNear(GlobalVector("lp"), {5, 0, 0});
    ExpectNear(GlobalVector("lc"), {1, 2, 3});
    ExpectNear({part->position[0], part->position[1], part->position[2]}, {5, 0, 0});
    ExpectNear({child->position[0], child->position[1], child->position[2]}, {-4, 2, 3});
    EXPECT_TRUE(child->flags & kHasPosition);
    ExpectNear(PositionIn(child->frame, part->innerFrame), {-4, 2, 3});
}

TEST_F(SceneProgramTest, LocateAndGetLocationInAFigure) {
    ASSERT_TRUE(Run(R"(
int s; int f; int arm; vector before; vector after;
void main() {
  s = CreateStage();
  f = LoadAdf(s, "fig\robot.adf");
  Locate(f, Vector(10, 0, 0));
  arm = GetParts(f, "body.arm");
  before = GetLocation(arm);
  Locate(arm, Vector(0, 0, 7));
  after = GetLocation(arm);
}
)"));
    // body sits at (0, 1, 0) in the figure, the arm at (2, 0, 0) in the body.
    ExpectNear(GlobalVector("before"), {12, 1, 0});
    ExpectNear(GlobalVector("after"), {0, 0, 7});
    // The body stands at (10, 1, 0) on the stage once the figure is placed, so stage point (0, 0,
    // 7) lies at (-10, -1, 7) for the arm. The offsets of all the parents enter into it, not only
    // the figure's.
    SceneObject* arm = FindObject(GlobalInt("arm"));
    ExpectNear({arm->position[0], arm->position[1], arm->position[2]}, {-10, -1, 7});
}

TEST_F(SceneProgramTest, DirectionDistanceLookAtAndYUp) {
    // The offset (3, 0, 4) has length 5, hence the direction (0.6, 0, 0.8). Direction answers in
    // the axes of its first argument, which match the stage's axes only until LookAt turns p.
    ASSERT_TRUE(Run(R"(
int s; int p; int q; vector d; float dist; vector self; float selfDist; int badD; int badDist;
vector afterLook; vector upAfterYUp;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  q = LoadMesh(s, "model\cube.x");
  Locate(q, Vector(3, 0, 4));
  d = Direction(p, q);
  dist = Distance(p, q);
  self = Direction(p, p);
  selfDist = Distance(p, p);
  badD = Direction(99, p);
  badDist = Distance(p, 99);
  LookAt(p, q);
  afterLook = Direction(p, q);
}
)"));
    ExpectNear(GlobalVector("d"), {0.6f, 0, 0.8f});
    EXPECT_NEAR(GlobalFloat("dist"), 5.0f, 1e-5f);
    ExpectNear(GlobalVector("self"), {1, 0, 0});  // a zero vector normalised
    EXPECT_FLOAT_EQ(GlobalFloat("selfDist"), 0.0f);
    EXPECT_EQ(GlobalInt("badD"), 99);  // the first argument stays as the result
    EXPECT_EQ(GlobalInt("badDist"), GlobalInt("p"));
    // After LookAt, q lies straight ahead on p's own z axis.
    ExpectNear(GlobalVector("afterLook"), {0, 0, 1});
    Vec3 direction, up;
    InnerAxes(GlobalInt("p"), &direction, &up);
    // The same turn seen in stage axes: p's z axis now points from p to q.
    ExpectNear(direction, {0.6f, 0, 0.8f});
}

// The part is first turned by 30 degrees to show that the result does not depend on its heading: z
// ends up along the stage's y axis, and up along the stage's z axis. The unknown handle 99 is
// passed over.
TEST_F(SceneProgramTest, YUpPointsTheObjectsZAxisUpTheStage) {
    ASSERT_TRUE(Run(R"(
int s; int p;
void main() { s = CreateStage(); p = LoadMesh(s, "model\cube.x"); Left(p, 30, 0); YUp(p); YUp(99); }
)"));
    Vec3 direction, up;
    InnerAxes(GlobalInt("p"), &direction, &up);
    ExpectNear(direction, {0, 1, 0});
    ExpectNear(up, {0, 0, 1});
}

TEST_F(SceneProgramTest, TurnsWithZeroAnglesAndTheirDirections) {
    // A zero angle is treated differently by the two calls: Right drops the turn, so r is not
    // moving, while Up still starts a playback that keeps u moving for its 5 seconds without
    // changing its axes.
    ASSERT_TRUE(Start(R"(
int s; int r; int u; int y; int l; int c; int rMoving; int uMoving; int uLater;
void main() {
  s = CreateStage();
  r = LoadMesh(s, "model\cube.x");
  u = LoadMesh(s, "model\cube.x");
  y = LoadMesh(s, "model\cube.x");
  l = LoadMesh(s, "model\cube.x");
  c = CreateCamera(s, 0, 0, 64, 64);
  Right(r, 0, 5);
  Up(u, 0, 5);
  Right(y, 90, 0);
  Left(l, 90, 5);
  Left(c, 90, 0);
  Right(c, 90, 0);
  rMoving = IsMoving(r);
  uMoving = IsMoving(u);
  Render();
  Render();
  uLater = IsMoving(u);
}
)"));
    EXPECT_EQ(Slice(), SliceResult::Rendered);
    // The playback begins at the first Render, so 5.5 s later the second Render finds its 5
    // seconds used up and ends it. Only then does IsMoving answer 0.
    AdvanceClock(5.5);
    EXPECT_EQ(Slice(), SliceResult::Rendered);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(GlobalInt("rMoving"), 0);
    EXPECT_EQ(GlobalInt("uMoving"), 1);
    EXPECT_EQ(GlobalInt("uLater"), 0);
    Vec3 direction, up;
    // Right turns by -90 degrees about the up axis at the next Render.
    InnerAxes(GlobalInt("y"), &direction, &up);
    ExpectNear(direction, {-1, 0, 0}, 1e-4f);
    // Left turns at once by +90 degrees.
    InnerAxes(GlobalInt("l"), &direction, &up);
    ExpectNear(direction, {1, 0, 0}, 1e-4f);
    // Cameras do not turn.
    InnerAxes(GlobalInt("c"), &direction, &up);
    ExpectNear(direction, {0, 0, 1});
    // A zero Up leaves the part as it was.
    InnerAxes(GlobalInt("u"), &direction, &up);
    ExpectNear(direction, {0, 0, 1});
    ExpectNear(up, {0, 1, 0});
}

// A duration of 0 still waits for a Render to take effect with these turns, which is why the
// program ends with one.
TEST_F(SceneProgramTest, UpPitchAndTheRollsTurnAboutTheSideAxis) {
    ASSERT_TRUE(Start(R"(
int s; int pu; int pp; int pr; int prl; int prr;
void main() {
  s = CreateStage();
  pu = LoadMesh(s, "model\cube.x");
  pp = LoadMesh(s, "model\cube.x");
  pr = LoadMesh(s, "model\cube.x");
  prl = LoadMesh(s, "model\cube.x");
  prr = LoadMesh(s, "model\cube.x");
  Up(pu, 90, 0);
  Pitch(pp, 90, 0);
  Roll(pr, 90, 0);
  RollLeft(prl, 90, 0);
  RollRight(prr, 90, 0);
  Render();
}
)"));
    ASSERT_TRUE(RunToEnd());
    Vec3 upDirection, up, pitchDirection;
    InnerAxes(GlobalInt("pu"), &upDirection, &up);
    InnerAxes(GlobalInt("pp"), &pitchDirection, &up);
    // The two turn the same amount in opposite senses about the side axis.
    EXPECT_NEAR(std::fabs(upDirection.y), 1.0f, 1e-4f);
    // Only the relation between the two is checked: if Up leaves the z axis at y = 1, Pitch must
    // leave it at -1, and the other way round.
    ExpectNear(pitchDirection, {0, -upDirection.y, 0}, 1e-4f);
    // All three rolls end up exactly where Pitch does. They turn about the side axis and do not
    // differ between left and right.
    for (const char* name : {"pr", "prl", "prr"}) {
        Vec3 direction;
        InnerAxes(GlobalInt(name), &direction, &up);
        ExpectNear(direction, pitchDirection, 1e-4f);
    }
}

// Scaling by 2 doubles the meshes from 2 to 4 units and the offsets in the frames: p goes from x =
// 2 to 4, and the child's offset (0, 3, 0) becomes (0, 6, 0). The light at handle 1 and the
// unknown handle 99 are ignored.
TEST_F(SceneProgramTest, ScaleScalesTheMeshesAndOffsetsOfASubtreeOnly) {
    ASSERT_TRUE(Run(R"(
int s; int p; int child; int other;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  child = LoadMesh(p, "model\cube.x");
  other = LoadMesh(s, "model\cube.x");
  Locate(p, Vector(2, 0, 0));
  Locate(child, Vector(2, 3, 0));
  Scale(p, 2);
  Scale(1, 3);
  Scale(99, 3);
}
)"));
    SceneObject* part = FindObject(GlobalInt("p"));
    SceneObject* child = FindObject(GlobalInt("child"));
    EXPECT_FLOAT_EQ(BoxHeight(part->handle), 4.0f);
    EXPECT_FLOAT_EQ(BoxHeight(child->handle), 4.0f);
    EXPECT_FLOAT_EQ(BoxHeight(GlobalInt("other")), 2.0f);
    // The factor is recorded on the child as well as on the part that was named in the call.
    EXPECT_FLOAT_EQ(part->scale, 2.0f);
    EXPECT_FLOAT_EQ(child->scale, 2.0f);
    ExpectNear(PositionIn(part->frame, SceneFrameOf(0)), {4, 0, 0});
    ExpectNear(PositionIn(child->frame, part->innerFrame), {0, 6, 0});
    // The recorded positions stay.
    ExpectNear({child->position[0], child->position[1], child->position[2]}, {0, 3, 0});
}

// Each part doubles its own offset from its parent once: the body's (0, 1, 0) becomes (0, 2, 0)
// and the arm's (2, 0, 0) becomes (4, 0, 0). Applying the factor again at every level would move
// the arm too far.
TEST_F(SceneProgramTest, ScaleOfAFigureDoublesItsPartsAndTheirOffsets) {
    ASSERT_TRUE(Run(R"(
int s; int f; int body; int arm; int head;
void main() {
  s = CreateStage();
  f = LoadAdf(s, "fig\robot.adf");
  Scale(f, 2);
  body = GetParts(f, "body");
  arm = GetParts(f, "body.arm");
  head = GetParts(f, "head");
}
)"));
    SceneObject* body = FindObject(GlobalInt("body"));
    SceneObject* arm = FindObject(GlobalInt("arm"));
    SceneObject* head = FindObject(GlobalInt("head"));
    ASSERT_TRUE(body && arm && head);
    for (SceneObject* part : {body, arm, head}) EXPECT_FLOAT_EQ(BoxHeight(part->handle), 4.0f);
    ExpectNear(PositionIn(body->frame, body->parent->innerFrame), {0, 2, 0});
    ExpectNear(PositionIn(arm->frame, body->innerFrame), {4, 0, 0});
    ExpectNear(PositionIn(head->frame, head->parent->innerFrame), {0, 6, 0});
}

// --- Meshes, parts, clone, colour ------------------------------------------------

TEST_F(SceneProgramTest, LoadMeshTwiceOnAPartReplacesTheGeometryOfOnePart) {
    // The first load on part p makes a child and the second fills that same child with new
    // geometry, so a and b are one handle. The triangle's 3 vertices then replace the cube's 8.
    ASSERT_TRUE(Run(R"(
int s; int p; int a; int b; int v; int f; int x; int y;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  a = LoadMesh(p, "model\cube.x");
  v = 1;
  b = LoadMesh(p, "model\sub\TRI.X");
  x = LoadMesh(s, "model\cube.x");
  y = LoadMesh(s, "model\cube.x");
}
)"));
    int32_t a = GlobalInt("a");
    EXPECT_EQ(GlobalInt("b"), a);
    SceneObject* part = FindObject(GlobalInt("p"));
    EXPECT_EQ(part->firstChild, FindObject(a));
    EXPECT_EQ(part->firstChild->nextSibling, nullptr);
    EXPECT_EQ(FindObject(a)->visual->GetVertexCount(), 3u);
    EXPECT_EQ(FindObject(a)->visual->GetFaceCount(), 1u);
    // On a stage every load makes a new part.
    EXPECT_NE(GlobalInt("x"), GlobalInt("y"));
    // The published counts belong to the last mesh loaded, a cube of 8 vertices and 6 faces. They
    // are neither a running total nor left over from the triangle.
    EXPECT_EQ(BroadcastInt(kKeyPartsVertexCount), 8);
    EXPECT_EQ(BroadcastInt(kKeyPartsFaceCount), 6);
}

TEST_F(SceneProgramTest, LoadMeshFileNamesAndFailures) {
    // 300 characters are more than the 259 that a joined path may have, so this name fails before
    // any file is looked for.
    const std::string longName(300, 'a');
    ASSERT_TRUE(Run(R"(
int s; int good; int missing; int tooLong; int noParent; int notAString; int light; int onLight;
void main() {
  s = CreateStage();
  good = LoadMesh(s, "model\Sub\tri.x");
  missing = LoadMesh(s, "model\nothere.x");
  tooLong = LoadMesh(s, ")" +
                    longName + R"(");
  noParent = LoadMesh(99, "model\cube.x");
  notAString = LoadMesh(s, 12345);
  light = CreateLight(s);
  onLight = LoadMesh(light, "model\cube.x");
}
)"));
    EXPECT_EQ(FindObject(GlobalInt("good"))->visual->GetVertexCount(), 3u);
    // A file that cannot be found or named still yields a part with a frame and an empty mesh.
    // Only an unknown parent, or an argument that is not a string, gives -1.
    for (const char* name : {"missing", "tooLong"}) {
        SceneObject* empty = FindPart(GlobalInt(name));
        ASSERT_NE(empty, nullptr) << name;
        ASSERT_NE(empty->visual, nullptr);
        EXPECT_EQ(empty->visual->GetVertexCount(), 0u);
    }
    EXPECT_EQ(GlobalInt("noParent"), -1);
    EXPECT_EQ(GlobalInt("notAString"), -1);
    // Under a light the part has no scene objects.
    SceneObject* onLight = FindPart(GlobalInt("onLight"));
    ASSERT_NE(onLight, nullptr);
    EXPECT_EQ(onLight->frame, nullptr);
    EXPECT_EQ(onLight->visual, nullptr);
    EXPECT_EQ(onLight->parent, FindObject(GlobalInt("light")));
}

// The path starts at the children of the given object: "arm" alone is not found because it lies
// below "body". Letter case counts, and a stage or an unknown handle answers -1.
TEST_F(SceneProgramTest, GetPartsFollowsDottedPaths) {
    ASSERT_TRUE(Run(R"(
int s; int f; int body; int arm; int hand; int direct; int wrongCase; int notFigure; int none;
void main() {
  s = CreateStage();
  f = LoadAdf(s, "fig\robot.adf");
  body = GetParts(f, "body");
  arm = GetParts(f, "body.arm");
  hand = GetParts(f, "body.arm.hand");
  direct = GetParts(f, "arm");
  wrongCase = GetParts(f, "Body");
  notFigure = GetParts(s, "body");
  none = GetParts(99, "body");
}
)"));
    SceneObject* body = FindPart(GlobalInt("body"));
    SceneObject* arm = FindPart(GlobalInt("arm"));
    SceneObject* hand = FindPart(GlobalInt("hand"));
    ASSERT_TRUE(body && arm && hand);
    EXPECT_STREQ(body->name, "body");
    EXPECT_EQ(arm->parent, body);
    EXPECT_EQ(hand->parent, arm);
    EXPECT_STREQ(hand->name, "hand");
    for (const char* name : {"direct", "wrongCase", "notFigure", "none"})
        EXPECT_EQ(GlobalInt(name), -1) << name;
}

TEST_F(SceneProgramTest, CloneCopiesAPartWithItsSubtreeInPlaceUnderTheStage) {
    // c hangs under a part that is moved and turned, but its clone goes directly under the stage.
    // The clone must therefore take over the whole position and orientation of c on the stage, not
    // its offset from p.
    ASSERT_TRUE(Run(R"(
int s; int p; int c; int g; int cam; int k; int ofStage; int ofCamera; int ofNothing; vector lc; vector lk;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  Locate(p, Vector(5, 0, 0));
  Left(p, 90, 0);
  c = LoadMesh(p, "model\cube.x");
  Locate(c, Vector(5, 2, 1));
  g = LoadMesh(c, "model\sub\tri.x");
  cam = CreateCamera(c, 0, 0, 32, 32);
  k = Clone(c);
  ofStage = Clone(s);
  ofCamera = Clone(cam);
  ofNothing = Clone(-1);
  lc = GetLocation(c);
  lk = GetLocation(k);
}
)"));
    SceneObject* source = FindObject(GlobalInt("c"));
    SceneObject* copy = FindPart(GlobalInt("k"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent, FindObject(0));
    EXPECT_EQ(copy->stage, FindObject(0));
    ExpectNear(GlobalVector("lk"), GlobalVector("lc"));
    ExpectNear(GlobalVector("lk"), {5, 2, 1});
    Vec3 sd, su, cd, cu;
    InnerAxes(source->handle, &sd, &su);
    InnerAxes(copy->handle, &cd, &cu);
    ExpectNear(cd, sd);
    ExpectNear(cu, su);
    // The copy has a mesh object of its own; with a shared one, a Color or Scale of the copy would
    // change the source too.
    EXPECT_NE(copy->visual, source->visual);
    EXPECT_EQ(copy->visual->GetVertexCount(), 8u);
    EXPECT_EQ(copy->visual->GetFaceCount(), 6u);
    // The triangle below is copied; the camera is not.
    ASSERT_NE(copy->firstChild, nullptr);
    EXPECT_TRUE(IsKind(copy->firstChild, kKindPart));
    EXPECT_EQ(copy->firstChild->visual->GetVertexCount(), 3u);
    EXPECT_EQ(copy->firstChild->nextSibling, nullptr);
    EXPECT_EQ(copy->firstChild->frame->Parent(), copy->innerFrame);
    // Only parts can be cloned: a stage, a camera and an invalid handle all answer -1.
    for (const char* name : {"ofStage", "ofCamera", "ofNothing"}) EXPECT_EQ(GlobalInt(name), -1) << name;
    // The copy's recorded position is taken relative to the stage.
    ExpectNear({copy->position[0], copy->position[1], copy->position[2]}, {5, 2, 1});
}

TEST_F(SceneProgramTest, ColorActsOnPartsLightsAndStages) {
    ASSERT_TRUE(Run(R"(
int s; int p; int l; int c;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  l = CreateLight(s);
  c = CreateCamera(s, 0, 0, 32, 32);
  Color(s, 0x404050);
  Color(p, 0x80FF0000);
  Color(l, 0x00FF00);
  Color(c, 0xFF0000);
  Color(99, 0xFF0000);
}
)"));
    SceneObject* stage = FindObject(0);
    EXPECT_EQ(stage->worldStage->sceneFrame->GetSceneBackground(), 0xFF404050u);
    // The ambient light gets half of each colour channel of the background: 0x40 becomes 0x20 and
    // 0x50 becomes 0x28. Its top byte stays 0, while the background's is filled up to 0xFF.
    EXPECT_EQ(stage->light->GetColor(), 0x00202028u);
    SceneObject* part = FindObject(GlobalInt("p"));
    rm::Face* face = nullptr;
    ASSERT_TRUE(rm::Succeeded(part->visual->GetFace(0, &face)));
    EXPECT_EQ(face->GetColor(), 0x80FF0000u);
    // GetFace hands out a counted reference, which the caller has to give back.
    face->Release();
    // Color changes the faces and keeps the 0x80 alpha it was given; the base colour in the record
    // stays opaque white.
    EXPECT_EQ(part->baseColor, 0xFFFFFFFFu);
    EXPECT_EQ(FindObject(GlobalInt("l"))->light->GetColor(), 0xFF00FF00u);
}

TEST_F(SceneProgramTest, TheStageColourIsThePicturesBackground) {
    ASSERT_TRUE(Start(R"(
int s; int c;
void main() {
  s = CreateStage();
  c = CreateCamera(s, 0, 0, 40, 30);
  Color(s, 0x404050);
  Render();
}
)"));
    ASSERT_TRUE(RunToEnd());
    SceneObject* camera = FindCamera(GlobalInt("c"));
    ASSERT_NE(camera, nullptr);
    const KelPicture* picture = KelWinLastPicture(camera->window);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->width, 40);
    ASSERT_EQ(picture->height, 30);
    // Nothing stands in front of the camera, so the first and the last pixel must both show the
    // background that was set after the camera had drawn its first picture.
    EXPECT_EQ(picture->pixels[0], 0xFF404050u);
    EXPECT_EQ(picture->pixels[40 * 30 - 1], 0xFF404050u);
}

// Pixels lie row by row without padding: in a 64 by 48 picture the centre is 24 * 64 + 32 = 1568.
uint32_t CentrePixel(const KelPicture* picture) {
    return picture->pixels[(picture->height / 2) * picture->width + picture->width / 2];
}

// Both cameras look along z at the cube in the origin, the sub-camera from -5 and the main one
// from -10. Moving the cube 50 units up takes it out of both views before the second Render.
TEST_F(SceneProgramTest, MainAndSubCamerasDrawWhatLiesAheadOfThemEveryFrame) {
    ASSERT_TRUE(Start(R"(
int s; int p; int main1; int sub1;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  Color(p, 0xFFFFFF);
  main1 = CreateCamera(s, 0, 0, 64, 48);
  sub1 = CreateCamera(s, 100, 0, 64, 48);
  Move(main1, -5, 0);
  Render();
  Move(p, Vector(0, 50, 0), 0);
  Render();
}
)"));
    // One slice stops at the first Render. The program is still alive then, so its globals and
    // both pictures can be looked at before the cube moves away.
    ASSERT_EQ(Slice(), SliceResult::Rendered);
    for (const char* name : {"main1", "sub1"}) {
        SCOPED_TRACE(name);
        const KelPicture* picture = KelWinLastPicture(FindCamera(GlobalInt(name))->window);
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->width, 64);
        EXPECT_EQ(picture->pixels[0], 0xFF000000u);    // the stage background
        EXPECT_NE(CentrePixel(picture), 0xFF000000u);  // the cube straight ahead
    }
    // The pictures are fetched again after the second Render. A camera that drew only once would
    // still show the cube here.
    ASSERT_TRUE(RunToEnd());
    for (const char* name : {"main1", "sub1"}) {
        const KelPicture* picture = KelWinLastPicture(FindCamera(GlobalInt(name))->window);
        EXPECT_EQ(CentrePixel(picture), 0xFF000000u) << name;
    }
}

// --- Objects that vanish or never had frames --------------------------------------

TEST_F(SceneProgramTest, DeletingAnObjectWhileAPlaybackDrivesItIsSafe) {
    // Both p and its child q are driven by playbacks when p is deleted. The new mesh r then takes
    // p's old handle, so a playback that lived on by handle would turn or move r, which has to
    // stay at the origin and unturned.
    ASSERT_TRUE(Start(R"(
int s; int p; int q; int r; int movingQ; vector lr;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  q = LoadMesh(p, "model\cube.x");
  Move(q, Vector(0, 0, 10), 2.0);
  Right(p, 90, 2.0);
  Render();
  Delete(p);
  movingQ = IsMoving(q);
  r = LoadMesh(s, "model\cube.x");
  Render();
  Render();
  lr = GetLocation(r);
}
)"));
    // Steps of half a second keep the later Renders inside the 2 s of the playbacks, when a
    // leftover one would still act.
    for (int i = 0; i < 3 && Running(); ++i) {
        Slice();
        AdvanceClock(0.5);
    }
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(GlobalInt("movingQ"), 0);
    EXPECT_EQ(GlobalInt("r"), GlobalInt("p"));  // p's handle came back for r
    ExpectNear(GlobalVector("lr"), {0, 0, 0});
    Vec3 direction, up;
    InnerAxes(GlobalInt("r"), &direction, &up);
    ExpectNear(direction, {0, 0, 1});
}

TEST_F(SceneProgramTest, BuiltInsOnAPartWithoutSceneObjectsDoNothingWithThem) {
    // x lies under a light made by CreateLight, which has no inner frame, so x is a bare record
    // without frame or mesh. Each built-in that takes an object is called on it, at once or over
    // time, and must get by without them.
    ASSERT_TRUE(Start(R"(
int s; int l; int x; vector where; int cam; int light; int copy; int sub; vector d; float dist;
void main() {
  s = CreateStage();
  l = CreateLight(s);
  x = LoadMesh(l, "model\cube.x");
  Move(x, 5, 0);
  Move(x, 5, 1);
  Locate(x, Vector(1, 2, 3));
  Left(x, 30, 0); Right(x, 30, 1); Up(x, 30, 1); Pitch(x, 30, 0); YUp(x);
  d = Direction(x, s);
  dist = Distance(x, s);
  LookAt(x, s); LookAt(s, x);
  Scale(x, 2);
  Color(x, 0xFF0000);
  where = GetLocation(x);
  cam = CreateCamera(x, 0, 0, 32, 32);
  light = CreateLight(x);
  copy = Clone(x);
  sub = LoadMesh(x, "model\cube.x");
  Render();
  Render();
  Delete(x);
  Render();
}
)"));
    // The clock moves 0.6 s after each slice, so the second Render falls within the one-second
    // transforms, and x is deleted after that.
    for (int i = 0; i < 5 && Running(); ++i) {
        Slice();
        AdvanceClock(0.6);
    }
    ASSERT_TRUE(RunToEnd());
    ExpectNear(GlobalVector("where"), {0, 0, 0});
    // A camera or a light needs a frame to hang from and is refused with -1. A clone and a further
    // mesh need only a record, so they are made.
    EXPECT_EQ(GlobalInt("cam"), -1);
    EXPECT_EQ(GlobalInt("light"), -1);
    EXPECT_GE(GlobalInt("copy"), 0);  // a copy without scene objects
    EXPECT_GE(GlobalInt("sub"), 0);
}

// A timed transform needs a free record for its playback and the lights have used them all, so
// nothing starts. A move at once needs no record and still works: the location is 5, not 10, so
// the refused move left nothing behind.
TEST_F(SceneProgramTest, TimedTransformsDoNothingWhenNoRecordIsFree) {
    ASSERT_TRUE(Run(R"(
int s; int p; int afterMove; int afterRight; vector l;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  while (CreateLight(s) >= 0) { }
  Move(p, Vector(0, 0, 5), 1.0);
  afterMove = IsMoving(p);
  Right(p, 30, 1.0);
  afterRight = IsMoving(p);
  Move(p, Vector(0, 0, 5), 0);
  l = GetLocation(p);
}
)"));
    EXPECT_EQ(GlobalInt("afterMove"), 0);
    EXPECT_EQ(GlobalInt("afterRight"), 0);
    ExpectNear(GlobalVector("l"), {0, 0, 5});
}

// On a motion, Locate stores an absolute key and Move a relative one, and the later call replaces
// the earlier. So m ends with only the relative flag and (0, 0, 4), with no trace of (9, 9, 9).
TEST_F(SceneProgramTest, MoveAndLocateOnAMotionGiveItsRootAKey) {
    ASSERT_TRUE(Start(R"(
int s; int p; int m; int n; vector l;
void main() {
  s = CreateStage();
  p = LoadMesh(s, "model\cube.x");
  m = LoadMotion("anim\empty.mdf");
  n = LoadMotion("anim\empty.mdf");
  Locate(m, Vector(9, 9, 9));
  Move(m, Vector(0, 0, 4), 0);
  Locate(n, Vector(4, 5, 6));
  AddMotion(p, m, 1.0);
  Render();
  Render();
  l = GetLocation(p);
}
)"));
    EXPECT_EQ(Slice(), SliceResult::Rendered);
    // The motion lasts 1 s from the first Render, so at 1.5 s the second Render has played it to
    // its end.
    AdvanceClock(1.5);
    ASSERT_TRUE(RunToEnd());
    SceneObject* m = FindObject(GlobalInt("m"));
    SceneObject* n = FindObject(GlobalInt("n"));
    ASSERT_TRUE(IsKind(m, kKindMotion) && IsKind(n, kKindMotion));
    EXPECT_EQ(m->flags, kRelativeMove);
    ExpectNear({m->position[0], m->position[1], m->position[2]}, {0, 0, 4});
    EXPECT_EQ(n->flags, kHasPosition);
    ExpectNear({n->position[0], n->position[1], n->position[2]}, {4, 5, 6});
    // Played on the part, the relative key moves it along its own z axis.
    ExpectNear(GlobalVector("l"), {0, 0, 4}, 1e-3f);
}

}  // namespace
