// The hall: search path, windows and their corrections, memory surfaces and
// the stand-alone message loop.
#include <cstdlib>

#include "WorldTest.h"

namespace {

struct PathCase {
    const char* name;
    std::string sdk;
    const char* exe;  // null: "exe.path" not published
    std::vector<std::string> expected;
};

class SearchPaths : public ::testing::TestWithParam<PathCase> {};

// A path has to fit with its ending zero, so 511 characters is the limit. 508 fits by itself, but
// with "/model" it is 514 and skipped.
const std::string kLong508(508, 'd');

// The media folder is passed in, so the order can be checked without files. It is added, like the
// program's folder, when there is an exe path: with null the SDK folder is alone.
TEST_P(SearchPaths, AreBuiltInOrder) {
    const PathCase& c = GetParam();
    EXPECT_EQ(HallSearchPaths(c.sdk.c_str(), c.exe, "/media"), c.expected);
}

// "/D3DRM/Media" has 12 characters: with an SDK path of 499 the sum is 511 and fits, with 500 it
// is 512 and is skipped. A trailing slash on the exe path is not doubled in the model folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchPaths,
    ::testing::Values(
        PathCase{"NoExePath", "", nullptr, {"/D3DRM/Media"}},
        PathCase{"SdkAndExe", "/sdk", "/opt/z", {"/sdk/D3DRM/Media", "/opt/z", "/opt/z/model", "/media"}},
        PathCase{
            "ExeWithTrailingSlash", "", "/opt/z/", {"/D3DRM/Media", "/opt/z/", "/opt/z/model", "/media"}},
        // One that does not fit the 512-byte buffer is skipped, the others stay.
        PathCase{"OverlongSdkSkipped", std::string(600, 's'), "/e", {"/e", "/e/model", "/media"}},
        PathCase{
            "SdkFillingTheBuffer", std::string(499, 's'), nullptr, {std::string(499, 's') + "/D3DRM/Media"}},
        PathCase{"SdkOneTooLong", std::string(500, 's'), nullptr, {}},
        PathCase{"ModelFolderTooLong", "", kLong508.c_str(), {"/D3DRM/Media", kLong508, "/media"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DefaultMedia, IsTheModelFolderBesideTheProgram) {
    const std::string media = DefaultMediaDirectory();
    EXPECT_EQ(media, std::string(ZERVA_BINARY_DIR) + "/bin/model");
}

TEST_F(WorldTest, HallGetsSearchPathAndMediaPathListener) {
    // MakeHall reads the variable, so it must be set before; it is removed right after so that
    // later tests see none.
    setenv("KELWORLD_SDK_PATH", "/sdk", 1);
    KelCBSendValue(kKeyExePath, "/opt/zerva");
    _KelHall* hall = MakeHall();
    unsetenv("KELWORLD_SDK_PATH");

    ASSERT_NE(hall->d3drm, nullptr);
    EXPECT_EQ(hall->showCommand, 1);
    EXPECT_EQ(hall->instance, nullptr);
    EXPECT_EQ(hall->stageCount, 0);
    const std::vector<std::string> expected = {"/sdk/D3DRM/Media", "/opt/zerva", "/opt/zerva/model",
                                               DefaultMediaDirectory()};
    EXPECT_EQ(hall->d3drm->SearchPaths(), expected);
    _KelCBData* published = KelCBGetValue(kKeyWorldHall);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->type, 'p');
    EXPECT_EQ(published->value.p, hall);

    KelCBSendValue(kKeyMediaPath, "/more/media");
    KelCBSendValue(kKeyMediaPath, static_cast<const char*>(nullptr));
    KelCBSendValue(kKeyMediaPath, 5);
    // The four paths from the creation plus one: a null string and an integer are ignored by the
    // listener.
    ASSERT_EQ(hall->d3drm->SearchPaths().size(), 5u);
    EXPECT_EQ(hall->d3drm->SearchPaths().back(), "/more/media");
}

TEST_F(WorldTest, HallWithoutExePathHasOnlyTheSdkPath) {
    KelCBSendValue(kKeyExePath, 0);  // no string under the key
    _KelHall* hall = MakeHall();
    EXPECT_EQ(hall->d3drm->SearchPaths(), std::vector<std::string>{"/D3DRM/Media"});
    KelCBSendValue(kKeyMediaPath, "/more/media");
    // Without an exe path a media path sent later has no effect, so the SDK folder stays alone.
    EXPECT_EQ(hall->d3drm->SearchPaths().size(), 1u);
}

TEST_F(WorldTest, WindowsHaveTheirTitlesPlacesAndSizes) {
    _KelHall* hall = KelCreateDefaultHall(nullptr, 0);
    EXPECT_EQ(hall->showCommand, 0);
    const KelRect top = KelWinRect(hall->window);
    EXPECT_EQ(KelWinParent(hall->window), nullptr);
    EXPECT_EQ(top.left, 10);
    EXPECT_EQ(top.top, 10);
    EXPECT_EQ(top.Width(), 320);
    EXPECT_EQ(top.Height(), 240);

    // The stored command decides: with 0 the call leaves the window hidden, with 1 it shows it.
    KelShowDefaultHall(hall);
    EXPECT_FALSE(KelWinIsVisible(hall->window));
    hall->showCommand = 1;
    KelShowDefaultHall(hall);
    EXPECT_TRUE(KelWinIsVisible(hall->window));

    KelWindow* sub = KelCreateSubwindow(hall);
    EXPECT_EQ(KelWinParent(sub), hall->window);
    EXPECT_TRUE(KelWinIsVisible(sub));
    const KelRect subRect = KelWinRect(sub);
    EXPECT_EQ(subRect.left, 10);
    EXPECT_EQ(subRect.top, 10);
    EXPECT_EQ(subRect.Width(), 220);
    EXPECT_EQ(subRect.Height(), 180);
    EXPECT_EQ(KelCreateSubwindow(nullptr), nullptr);
}

// The same pair is used as a position and then as a size, since both are corrected by the same
// limits.
struct PlaceCase {
    int x, y;
    int expectedX, expectedY;
};

class WindowCorrections : public WorldTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(WindowCorrections, PositionAndSize) {
    const PlaceCase& c = GetParam();
    KelWindow* parent = KelWinCreate(nullptr, "parent", 0, 0, 4000, 4000, true);
    KelWindow* window = KelWinCreate(parent, "w", 30, 40, 200, 100, true);

    KelSetPosition(window, c.x, c.y);
    KelRect rect = KelWinRect(window);
    EXPECT_EQ(rect.left, c.expectedX);
    EXPECT_EQ(rect.top, c.expectedY);
    EXPECT_EQ(rect.Width(), 200);
    EXPECT_EQ(rect.Height(), 100);

    KelWinMove(window, 30, 40, 200, 100);
    KelSetSize(window, c.x, c.y);
    rect = KelWinRect(window);
    EXPECT_EQ(rect.left, 30);  // the window keeps its place
    EXPECT_EQ(rect.top, 40);
    EXPECT_EQ(rect.Width(), c.expectedX);
    EXPECT_EQ(rect.Height(), c.expectedY);

    // Both ask for a repaint.
    bool painted = false;
    for (const KelMsg& msg : DrainQueue())
        painted = painted || (msg.window == window && msg.message == WM_PAINT);
    EXPECT_TRUE(painted);
    KelWinDestroy(parent);
}

// Each axis is corrected by itself. Below 0 becomes 10; above 2048 becomes 480 across and 360
// down; 0 and 2048 stay. So (2049, 0) gives (480, 0).
INSTANTIATE_TEST_SUITE_P(Cases, WindowCorrections,
                         ::testing::Values(PlaceCase{-5, 3000, 10, 360}, PlaceCase{3000, -1, 480, 10},
                                           PlaceCase{2048, 2048, 2048, 2048}, PlaceCase{2049, 0, 480, 0},
                                           PlaceCase{100, 70, 100, 70}));

struct SurfaceCase {
    int width, height, bits;
    int expectedPitch;  // 0: no surface
};

class MemSurface : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(MemSurface, HasTheFormatOrIsRefused) {
    const SurfaceCase& c = GetParam();
    _KelMemSurface* surface = KelCreateMemSurface(c.width, c.height, c.bits);
    if (c.expectedPitch == 0) {
        EXPECT_EQ(surface, nullptr);
        return;
    }
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width, c.width);
    EXPECT_EQ(surface->height, c.height);
    EXPECT_EQ(surface->bitsPerPixel, c.bits);
    EXPECT_EQ(surface->pitch, c.expectedPitch);
    EXPECT_EQ(surface->redMask, 0x000000FFu);
    EXPECT_EQ(surface->greenMask, 0x0000FF00u);
    EXPECT_EQ(surface->blueMask, 0x00FF0000u);
    // The whole block is there and zero.
    const size_t bytes = static_cast<size_t>(surface->pitch) * surface->height;
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(surface->pixels[i], 0) << i;
    KelFreeMemSurface(surface);
}

// The pitch is the width times the bytes per pixel, with no padding: 5 pixels of 24 bits give 15,
// not 16. Empty or negative sizes and depths such as 12 are refused, and so is 65536 by 65536 at
// 32 bits, whose 2^34 bytes exceed a 32-bit size.
INSTANTIATE_TEST_SUITE_P(Cases, MemSurface,
                         ::testing::Values(SurfaceCase{4, 3, 32, 16}, SurfaceCase{5, 2, 24, 15},
                                           SurfaceCase{3, 3, 16, 6}, SurfaceCase{7, 1, 8, 7},
                                           SurfaceCase{0, 3, 32, 0}, SurfaceCase{3, -1, 32, 0},
                                           SurfaceCase{3, 3, 12, 0}, SurfaceCase{3, 3, -32, 0},
                                           SurfaceCase{65536, 65536, 32, 0}));

// --- The stand-alone loop ----------------------------------------------------

constexpr unsigned kUserMessage = 0x400;
// CountMessage adds to this number and OnPrerender stores a copy of it at each render, so entry 0
// of the list tells how many messages were taken before the first render.
int g_dispatched = 0;
std::vector<int> g_dispatchedAtRender;

void CountMessage(KelWindow*, unsigned, uint32_t, int32_t, void*) { ++g_dispatched; }

void OnPrerender(const char*, _KelCBData*, void*) {
    g_dispatchedAtRender.push_back(g_dispatched);
    // The quit goes out at the first render alone and lands behind the messages still waiting. Its
    // 7 is what KelOpenHall must return.
    if (g_dispatchedAtRender.size() == 1) KelWinPost(nullptr, WM_QUIT, 7, 0);
}

TEST_F(WorldTest, OpenHallTakesAtMost51MessagesBetweenRendersAndReturnsTheQuitValue) {
    _KelHall* hall = MakeHall();
    _KelStage* stage = KelCreateMainCamera(KelCreateStage(hall));
    ASSERT_TRUE(stage->mainCamera && stage->mainCamera->viewport);
    KelWindow* target = KelWinCreate(hall->window, "target", 0, 0, 10, 10, true);
    KelMessageAddCallback(kUserMessage, CountMessage, target, nullptr);
    // Creating windows may leave messages in the queue; they would count toward the 51 and spoil
    // the number.
    DrainQueue();
    g_dispatched = 0;
    g_dispatchedAtRender.clear();
    for (int i = 0; i < 60; ++i) KelWinPost(target, kUserMessage, 0, 0);
    KelCBRegister(kKeyPrerender, OnPrerender, nullptr);

    EXPECT_EQ(KelOpenHall(hall), 7);
    // The callback is taken off so that renders in later tests do not run it and post another
    // quit.
    KelCBUnregister(kKeyPrerender, OnPrerender);
    ASSERT_GE(g_dispatchedAtRender.size(), 1u);
    // 51 of the 60 are taken before the first render; the other 9 stand ahead of the quit message
    // in the queue and are handled before it ends the loop.
    EXPECT_EQ(g_dispatchedAtRender[0], 51);
    EXPECT_EQ(g_dispatched, 60);  // the rest before the quit message
}

}  // namespace
