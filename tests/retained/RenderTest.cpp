// Pictures: small scenes drawn headless and checked pixel by pixel.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "KelWindow.h"
#include "Helpers.h"
#include "internal.h"

using namespace rmtest;
using rm::RM_OK;

namespace {

// Draws small scenes and checks single pixels, pixel counts, bounds or the number of live geometry
// buffers against values worked out by hand; no stored pictures are compared. Tests start with a
// scene that may skip them, add builders and lights to it, draw, and then read pixels back from
// the device's picture. A change to a frame, light, builder or quality reaches those pixels only
// at the next draw, so the order of change, draw and check matters. The two helpers cover the
// common setup: one returns a box whose reference the caller must take over, the other hangs a
// light on a frame of its own.
rm::MeshBuilder* NewBox(rm::Root* root, float h, rm::Color color) {
    rm::MeshBuilder* b = nullptr;
    root->CreateMeshBuilder(&b);
    AddBox(b, h, h, h);
    b->SetColor(color);
    return b;
}

// The frame gets a position but no orientation, so a directional light made here shines along the
// default +z. A failed assertion leaves only this helper, not the test that called it.
void AddLight(Scene& s, rm::LightType type, float r, float g, float b, float x, float y, float z,
              rm::Frame** frameOut = nullptr) {
    rm::Light* light = nullptr;
    ASSERT_EQ(s.root->CreateLightRGB(type, r, g, b, &light), RM_OK);
    rm::Frame* f = nullptr;
    s.root->CreateFrame(s.scene, &f);
    f->SetPosition(s.scene, x, y, z);
    f->AddLight(light);
    // The local reference can go because the frame now has the light; the frame's own reference
    // goes below for the same reason, as the scene keeps it.
    light->Release();
    // The caller gets a borrowed pointer: it must not release it and may use it only while the
    // scene holds the frame.
    if (frameOut) *frameOut = f;
    f->Release();
}

}  // namespace

TEST(Render, BackgroundFillsAnEmptyView) {
    RM_SCENE_OR_SKIP(s, 64, 48);
    s.scene->SetSceneBackground(0xFF3366CC);
    const auto& pic = s.Draw();
    WritePng("background", pic, s.width, s.height);
    // An assertion rather than an expectation, so that a wrong background stops at the first pixel
    // instead of reporting up to 64 * 48 = 3072 of them.
    for (uint32_t p : pic) ASSERT_TRUE(Near(p, 0x33, 0x66, 0xCC, 1)) << std::hex << p;
}

TEST(Render, LitCubeShowsItsFaceColour) {
    RM_SCENE_OR_SKIP(s, 64, 64);
    Ref<rm::MeshBuilder> box(NewBox(s.root, 1.0f, 0xFF00FF00));
    s.AddObject(box, 0, 0, 5);
    // White directional light shining along +z onto the face turned to the camera.
    AddLight(s, rm::D3DRMLIGHT_DIRECTIONAL, 1, 1, 1, 0, 0, 0);
    const auto& pic = s.Draw();
    WritePng("lit_cube", pic, s.width, s.height);
    // The light meets the front face head on, so the full face colour is expected at the centre.
    EXPECT_TRUE(Near(s.At(32, 32), 0, 255, 0, 6)) << std::hex << s.At(32, 32);
    EXPECT_TRUE(Near(s.At(1, 1), 0, 0, 0, 1));
}

TEST(Render, FlatAndGouraudShadingDifferOnASphere) {
    RM_SCENE_OR_SKIP(s, 96, 96);
    Ref<rm::MeshBuilder> sphere;
    s.root->CreateMeshBuilder(sphere.out());
    AddSphere(sphere, 1.0f, 16, 8);
    s.AddObject(sphere, 0, 0, 4);
    AddLight(s, rm::D3DRMLIGHT_POINT, 1, 1, 1, -3, 3, 0);
    // Brightness steps along a line through the sphere: flat faces give a
    // few large steps and constant runs, Gouraud many small ones.
    auto measure = [&](rm::RenderQuality deviceQuality, int* maxStep, int* distinct) {
        // The picture must be drawn again after the quality changes, since the samples below come
        // from the last drawn picture.
        s.device->SetQuality(deviceQuality);
        s.Draw();
        *maxStep = 0;
        std::vector<int> values;
        // 36 samples along row 40, a little above the middle of the sphere.
        for (int x = 30; x < 66; ++x) {
            int g = ToRgb(s.At(x, 40)).g;
            // The first sample has no predecessor and gives no step. For values 10, 10, 40, 10 the
            // largest step is 30 and the distinct count below is 2.
            if (!values.empty()) *maxStep = std::max(*maxStep, std::abs(g - values.back()));
            values.push_back(g);
        }
        // unique drops only neighbouring duplicates, so the values must be sorted first, and only
        // after the steps have been measured in picture order.
        std::sort(values.begin(), values.end());
        *distinct = int(std::unique(values.begin(), values.end()) - values.begin());
    };
    int flatStep, flatDistinct, smoothStep, smoothDistinct;
    measure(rm::D3DRMRENDER_FLAT, &flatStep, &flatDistinct);
    WritePng("sphere_flat", s.device->Picture(), s.width, s.height);
    measure(rm::D3DRMRENDER_GOURAUD, &smoothStep, &smoothDistinct);
    WritePng("sphere_gouraud", s.device->Picture(), s.width, s.height);
    EXPECT_GT(flatStep, 2 * smoothStep) << flatStep << " vs " << smoothStep;
    EXPECT_GT(smoothDistinct, 2 * flatDistinct) << smoothDistinct << " vs " << flatDistinct;
    // The mesh's own quality limits the device's: a flat builder stays flat.
    sphere->SetQuality(rm::D3DRMRENDER_FLAT);
    int limitedStep, limitedDistinct;
    // The device asks for Gouraud again, so only the builder's own quality can bring the count
    // back to the flat one.
    measure(rm::D3DRMRENDER_GOURAUD, &limitedStep, &limitedDistinct);
    EXPECT_EQ(limitedDistinct, flatDistinct);
}

// Both insertion orders must give the same picture; with one order alone, plain overpainting could
// pass for a working depth test.
TEST(Render, NearerObjectHidesFartherOne) {
    for (bool nearFirst : {true, false}) {
        RM_SCENE_OR_SKIP(s, 64, 64);
        AddLight(s, rm::D3DRMLIGHT_AMBIENT, 1, 1, 1, 0, 0, 0);
        Ref<rm::MeshBuilder> nearBox(NewBox(s.root, 0.5f, 0xFFFF0000));
        Ref<rm::MeshBuilder> farBox(NewBox(s.root, 2.0f, 0xFF0000FF));
        if (nearFirst) s.AddObject(nearBox, 0, 0, 5);
        s.AddObject(farBox, 0, 0, 12);
        if (!nearFirst) s.AddObject(nearBox, 0, 0, 5);
        s.Draw();
        WritePng(nearFirst ? "depth_near_first" : "depth_far_first", s.device->Picture(), s.width, s.height);
        EXPECT_TRUE(Near(s.At(32, 32), 255, 0, 0)) << std::hex << s.At(32, 32);
        // Eight rows above the centre lies outside the near box but inside the far one. At a front
        // to field ratio of 2 the near face reaches 0.5 / 4.5 * 2 * 32, about 7 pixels, and the
        // far one 2 / 10 * 2 * 32, about 13.
        EXPECT_TRUE(Near(s.At(32, 24), 0, 0, 255)) << std::hex << s.At(32, 24);
    }
}

TEST(Render, ObjectsBeyondTheBackPlaneVanish) {
    RM_SCENE_OR_SKIP(s, 32, 32);
    AddLight(s, rm::D3DRMLIGHT_AMBIENT, 1, 1, 1, 0, 0, 0);
    Ref<rm::MeshBuilder> box(NewBox(s.root, 1.0f, 0xFFFFFFFF));
    rm::Frame* f = s.AddObject(box, 0, 0, 20);
    // The box spans z 19 to 21 and is inside this limit; moved to 40 below it spans 39 to 41 and
    // is wholly beyond it.
    s.viewport->SetBack(30);
    s.Draw();
    EXPECT_TRUE(Near(s.At(16, 16), 255, 255, 255));
    f->SetPosition(s.scene, 0, 0, 40);
    s.Draw();
    EXPECT_TRUE(Near(s.At(16, 16), 0, 0, 0));
    // Nearer than the front plane vanishes as well.
    f->SetPosition(s.scene, 0, 0, 1.5f);
    // The box now spans z 0.5 to 2.5, so a front plane at 3 removes all of it, not just its
    // nearest face.
    s.viewport->SetFront(3);
    s.Draw();
    EXPECT_TRUE(Near(s.At(16, 16), 0, 0, 0));
}

TEST(Render, FieldPredictsThePixelExtent) {
    struct Case {
        int w, h;
        float field, front, distance, half;
    } cases[] = {
        // The front-plane window is +-field along the larger side, so a
        // square of half-size s at distance z covers s / z * front / field
        // of the half-width, in pixels times (larger side) / 2.
        {100, 100, 0.5f, 1.0f, 10, 1}, {200, 100, 0.5f, 1.0f, 10, 1},
        {100, 200, 0.5f, 1.0f, 10, 1}, {100, 100, 0.005f, 0.01f, 10, 1},  // the world library's first planes
        {120, 120, 0.5f, 2.0f, 20, 2},
    };
    // Each case gets a scene of its own size. Wide and tall devices are both covered, because the
    // larger side sets the scale for both axes and the square must stay square.
    for (const auto& c : cases) {
        RM_SCENE_OR_SKIP(s, c.w, c.h);
        AddLight(s, rm::D3DRMLIGHT_AMBIENT, 1, 1, 1, 0, 0, 0);
        Ref<rm::MeshBuilder> square;
        s.root->CreateMeshBuilder(square.out());
        AddSquare(square, c.half);
        s.AddObject(square, 0, 0, c.distance);
        s.viewport->SetField(c.field);
        s.viewport->SetFront(c.front);
        s.Draw();
        int x0, y0, x1, y1;
        ASSERT_TRUE(s.Extent(0xFF000000, &x0, &y0, &x1, &y1));
        // The first case gives 1 / 10 * 1 / 0.5 * 100 / 2 = 10 pixels; the 200 pixel wide one
        // gives 20. The fourth has tiny planes but the same ratio of front to field, so it gives
        // 10 again.
        float expected = c.half / c.distance * c.front / c.field * std::max(c.w, c.h) / 2.0f;
        // The bounds are inclusive, hence the + 1: columns 40 to 59 are 20 pixels wide, which is a
        // half-width of 10.
        EXPECT_NEAR((x1 - x0 + 1) / 2.0f, expected, 1.0f) << c.w << "x" << c.h;
        EXPECT_NEAR((y1 - y0 + 1) / 2.0f, expected, 1.0f) << c.w << "x" << c.h;
        EXPECT_NEAR((x0 + x1 + 1) / 2.0f, c.w / 2.0f, 1.0f);
        EXPECT_NEAR((y0 + y1 + 1) / 2.0f, c.h / 2.0f, 1.0f);
        // The viewport's own projection agrees with the picture.
        rm::Vector corner{c.half, c.half, c.distance};
        rm::Vector4D screen;
        ASSERT_EQ(s.viewport->Transform(&screen, &corner), RM_OK);
        // The corner falls on the outer border of the last covered column, one past x1. In the
        // first case that is x = 60 and, for the top, y = 40.
        EXPECT_NEAR(screen.x, x1 + 1, 1.0f);
        EXPECT_NEAR(screen.y, y0, 1.0f);  // +y is up: the top row
    }
}

TEST(Render, ParallelPointLightLightsTheSideFacingIt) {
    RM_SCENE_OR_SKIP(s, 64, 64);
    Ref<rm::MeshBuilder> sphere;
    s.root->CreateMeshBuilder(sphere.out());
    AddSphere(sphere, 1.0f, 24, 12);
    s.AddObject(sphere, 0, 0, 5);
    rm::Frame* lightFrame = nullptr;
    AddLight(s, rm::D3DRMLIGHT_PARALLELPOINT, 1, 1, 1, 20, 0, 5, &lightFrame);
    s.device->SetQuality(rm::D3DRMRENDER_GOURAUD);
    s.Draw();
    WritePng("parallel_point_right", s.device->Picture(), s.width, s.height);
    // Both columns are 12 pixels from the centre, just inside the outline of the sphere, where the
    // surface faces almost straight sideways. The light stands at the sphere's own depth, so one
    // side is lit and the other is dark.
    int right = ToRgb(s.At(44, 32)).g, left = ToRgb(s.At(20, 32)).g;
    EXPECT_GT(right, 150);
    EXPECT_LT(left, 10);
    // The light's direction follows from its position, not its orientation.
    lightFrame->SetPosition(s.scene, -20, 0, 5);
    s.Draw();
    // Bright and dark swap sides although the light's frame was only moved, never turned.
    EXPECT_LT(ToRgb(s.At(44, 32)).g, 10);
    EXPECT_GT(ToRgb(s.At(20, 32)).g, 150);
}

TEST(Render, LightsAddUpAndTakeTheirColour) {
    RM_SCENE_OR_SKIP(s, 32, 32);
    Ref<rm::MeshBuilder> box(NewBox(s.root, 1.0f, 0xFFFFFFFF));
    s.AddObject(box, 0, 0, 5);
    AddLight(s, rm::D3DRMLIGHT_AMBIENT, 0.2f, 0.2f, 0.2f, 0, 0, 0);
    s.Draw();
    // 0.2 * 255 = 51 on each channel of a white face.
    EXPECT_TRUE(Near(s.At(16, 16), 51, 51, 51, 3)) << std::hex << s.At(16, 16);
    // A directional light along +z adds its colour on the face turned to it.
    AddLight(s, rm::D3DRMLIGHT_DIRECTIONAL, 0.5f, 0.0f, 0.3f, 0, 0, 0);
    s.Draw();
    // The directional part adds 0.5 * 255, about 128, to red and 0.3 * 255, about 77, to blue.
    // Green gets nothing and keeps the ambient 51.
    EXPECT_TRUE(Near(s.At(16, 16), 51 + 128, 51, 51 + 77, 4)) << std::hex << s.At(16, 16);
    // Unlit quality shows the plain face colour.
    box->SetQuality(rm::D3DRMRENDER_UNLITFLAT);
    s.Draw();
    // With the lights still in the scene, a lit face would show about (179, 51, 128); full white
    // proves that they are ignored.
    EXPECT_TRUE(Near(s.At(16, 16), 255, 255, 255, 1));
}

// One builder is changed between draws without touching its frame, so a renderer that kept using
// the first upload would show stale pixels.
TEST(Render, ChangedBuilderIsUploadedAgain) {
    RM_SCENE_OR_SKIP(s, 32, 32);
    AddLight(s, rm::D3DRMLIGHT_AMBIENT, 1, 1, 1, 0, 0, 0);
    Ref<rm::MeshBuilder> box(NewBox(s.root, 1.0f, 0xFFFF0000));
    s.AddObject(box, 0, 0, 5);
    s.Draw();
    EXPECT_TRUE(Near(s.At(16, 16), 255, 0, 0));
    box->SetColorRGB(0, 1, 0);
    s.Draw();
    EXPECT_TRUE(Near(s.At(16, 16), 0, 255, 0));
    box->Scale(0.1f, 0.1f, 0.1f);
    s.Draw();
    EXPECT_TRUE(Near(s.At(4, 4), 0, 0, 0));
    // The emptied builder stays on its frame and must draw nothing, so the centre falls back to
    // the background.
    box->Empty();
    s.Draw();
    EXPECT_TRUE(Near(s.At(16, 16), 0, 0, 0));
}

TEST(Render, CylinderWrapTextureShowsUp) {
    RM_SCENE_OR_SKIP(s, 64, 64);
    // A 2x2 checker of red and blue, wrapped around a box like the figure
    // loader does: origin at the top, axis y, up z, v scale -1/height.
    uint32_t px[4] = {0xFFFF0000, 0xFF0000FF, 0xFF0000FF, 0xFFFF0000};
    Ref<rm::Texture> tex;
    ASSERT_EQ(s.root->CreateTextureFromPixels(2, 2, px, tex.out()), RM_OK);
    Ref<rm::MeshBuilder> box(NewBox(s.root, 1.0f, 0xFFFFFFFF));
    rm::Frame* f = s.AddObject(box, 0, 0, 5);
    rm::Box bb;
    box->GetBox(&bb);
    // The box is 2 high, so with the origin at y = 1 the wrap gives v = (y - 1) * -1 / 2: 0 at the
    // top and 1 at the bottom, as checked below.
    float h = bb.max.y - bb.min.y;
    Ref<rm::Wrap> wrap;
    ASSERT_EQ(s.root->CreateWrap(rm::D3DRMWRAP_CYLINDER, f, 0, bb.max.y, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1.0f,
                                 -1.0f / h, wrap.out()),
              RM_OK);
    // Applying the wrap writes texture coordinates into the builder's vertices, which is why they
    // can be read back before anything is drawn.
    ASSERT_EQ(wrap->Apply(box), RM_OK);
    box->SetTexture(tex);
    // Unlit, so the texture's colours reach the picture without shading and can be counted by
    // colour.
    box->SetQuality(rm::D3DRMRENDER_UNLITFLAT);
    float u = 0, v = 0;
    box->GetTextureCoordinates(2, &u, &v);  // (1, 1, -1): the top
    EXPECT_NEAR(v, 0.0f, 1e-5);
    box->GetTextureCoordinates(0, &u, &v);  // (-1, -1, -1): the bottom
    EXPECT_NEAR(v, 1.0f, 1e-5);
    s.Draw();
    WritePng("cylinder_wrap", s.device->Picture(), s.width, s.height);
    int red = 0, blue = 0;
    for (uint32_t p : s.device->Picture()) {
        // Pixels blended halfway between the two colours are too far from both and count for
        // neither.
        if (Near(p, 255, 0, 0, 60)) ++red;
        if (Near(p, 0, 0, 255, 60)) ++blue;
    }
    EXPECT_GT(red, 100);
    EXPECT_GT(blue, 100);
    // The wrap maps the top of the texture to the top of the box.
    Rgb top = ToRgb(s.At(32, 20)), bottom = ToRgb(s.At(32, 44));
    // Rows 20 and 44 lie in the upper and lower half of the front face, at v of about 0.14 and
    // 0.89. They fall in different rows of the checker, so the dominant colour must change between
    // them.
    EXPECT_NE(top.r > top.b, bottom.r > bottom.b);
}

TEST(Render, BackgroundImageFillsTheView) {
    RM_SCENE_OR_SKIP(s, 40, 20);
    uint32_t px[2] = {0xFF00FF00, 0xFFFF00FF};  // left green, right magenta
    Ref<rm::Texture> tex;
    s.root->CreateTextureFromPixels(2, 1, px, tex.out());
    // The plain colour is set along with the image: the image must win while it is there, and the
    // colour must return once it is removed.
    s.scene->SetSceneBackground(0xFF202020);
    s.scene->SetSceneBackgroundImage(tex);
    s.Draw();
    // Each texel covers 20 of the 40 columns. Columns 2 and 37 are near the outer edges, away from
    // any blending where the two meet.
    EXPECT_TRUE(Near(s.At(2, 10), 0, 255, 0, 30)) << std::hex << s.At(2, 10);
    EXPECT_TRUE(Near(s.At(37, 10), 255, 0, 255, 30)) << std::hex << s.At(37, 10);
    s.scene->SetSceneBackgroundImage(nullptr);
    s.Draw();
    EXPECT_TRUE(Near(s.At(2, 10), 0x20, 0x20, 0x20, 1));
}

TEST(Render, UpdatePresentsToTheWindow) {
    RM_SCENE_OR_SKIP(s, 8, 8);
    KelWindow* window = KelWinCreate(nullptr, "view", 0, 0, 20, 20, true);
    Ref<rm::Device> device;
    // This is a second device beside the scene's own, so it needs a viewport of its own, although
    // it shares the scene's camera.
    ASSERT_EQ(s.root->CreateDeviceFromWindow(window, 0, 20, 10, device.out()), RM_OK);
    Ref<rm::Viewport> vp;
    ASSERT_EQ(s.root->CreateViewport(device, s.camera, 0, 0, 20, 10, vp.out()), RM_OK);
    s.scene->SetSceneBackground(0xFF123456);
    vp->Clear(rm::D3DRMCLEAR_ALL);
    vp->Render(s.scene);
    // The finished picture is handed to the window here; the checks below read the window's copy,
    // not the device's.
    ASSERT_EQ(device->Update(), RM_OK);
    const KelPicture* shown = KelWinLastPicture(window);
    ASSERT_NE(shown, nullptr);
    // The picture has the device's size of 20 by 10, not the window's 20 by 20.
    EXPECT_EQ(shown->width, 20);
    EXPECT_EQ(shown->height, 10);
    // Stops the test before the first pixel is read from a picture of the wrong size.
    ASSERT_EQ(shown->pixels.size(), 200u);
    EXPECT_TRUE(Near(shown->pixels[0], 0x12, 0x34, 0x56, 1));
    // The shown picture was obtained from the window, so every check on it comes before the window
    // goes.
    KelWinDestroy(window);
}

TEST(Render, ViewportCoversPartOfItsDevice) {
    RM_SCENE_OR_SKIP(s, 40, 20);
    s.scene->SetSceneBackground(0xFF0000FF);
    // A second root frame with its own camera makes a separate scene. The right viewport finds its
    // red background through that camera, not through the first scene.
    Ref<rm::Frame> otherScene, otherCamera;
    s.root->CreateFrame(nullptr, otherScene.out());
    s.root->CreateFrame(otherScene, otherCamera.out());
    otherScene->SetSceneBackground(0xFFFF0000);
    Ref<rm::Viewport> right;
    ASSERT_EQ(s.root->CreateViewport(s.device, otherCamera, 20, 0, 20, 20, right.out()), RM_OK);
    // Nothing is rendered; clearing alone must paint the backgrounds. The right viewport goes
    // last, so its red is what remains wherever the two overlap.
    s.viewport->Clear(rm::D3DRMCLEAR_ALL);
    right->Clear(rm::D3DRMCLEAR_ALL);
    EXPECT_TRUE(Near(s.At(5, 5), 255, 0, 0, 1) || Near(s.At(5, 5), 0, 0, 255, 1));
    EXPECT_TRUE(Near(s.At(35, 5), 255, 0, 0, 1));
    EXPECT_EQ(right->GetWidth(), 20u);
}

TEST(Render, FillModesApplyPerVisual) {
    RM_SCENE_OR_SKIP(s, 64, 32);
    AddLight(s, rm::D3DRMLIGHT_AMBIENT, 1, 1, 1, 0, 0, 0);
    Ref<rm::MeshBuilder> wire(NewBox(s.root, 1.0f, 0xFFFFFFFF));
    Ref<rm::MeshBuilder> solid(NewBox(s.root, 1.0f, 0xFFFFFFFF));
    wire->SetQuality(rm::D3DRMRENDER_WIREFRAME);
    s.AddObject(wire, -1.6f, 0, 5);
    s.AddObject(solid, 1.6f, 0, 5);
    // The device allows filled Gouraud for both boxes, so the difference in the picture can come
    // only from the builder's own quality.
    s.device->SetQuality(rm::D3DRMRENDER_GOURAUD);
    s.Draw();
    WritePng("fill_modes", s.device->Picture(), s.width, s.height);
    int wireLit = 0, solidLit = 0;
    // Counts bright pixels separately for the left half with the wire box and the right half with
    // the solid one; white under full ambient light is well above 128, the background well below.
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (ToRgb(s.At(x, y)).g > 128) ++(x < s.width / 2 ? wireLit : solidLit);
    EXPECT_GT(solidLit, 150);
    EXPECT_GT(wireLit, 20);
    // Equal boxes at mirrored places cover like areas, so mere edges must light far fewer pixels
    // than filled faces.
    EXPECT_LT(wireLit, solidLit / 2);
    // The middle of the wire box is open; the solid one is filled.
    EXPECT_TRUE(Near(s.At(16, 16), 0, 0, 0));
    EXPECT_TRUE(Near(s.At(48, 16), 255, 255, 255));
}

TEST(Render, AxesOnScreenAndATurnedCamera) {
    RM_SCENE_OR_SKIP(s, 64, 64);
    AddLight(s, rm::D3DRMLIGHT_AMBIENT, 1, 1, 1, 0, 0, 0);
    Ref<rm::MeshBuilder> red(NewBox(s.root, 0.5f, 0xFFFF0000));
    Ref<rm::MeshBuilder> green(NewBox(s.root, 0.5f, 0xFF00FF00));
    s.AddObject(red, 2, 0, 10);    // +x: right of the centre
    s.AddObject(green, 0, 2, 10);  // +y: above it
    s.Draw();
    // An object at 2 to the side and 10 away lands 2 / 10 * 2 * 32 = 12.8, about 13 pixels, off
    // the centre of a 64 pixel view. Rows count downwards, so +y is subtracted.
    EXPECT_TRUE(Near(s.At(32 + 13, 32), 255, 0, 0)) << std::hex << s.At(45, 32);
    EXPECT_TRUE(Near(s.At(32, 32 - 13), 0, 255, 0)) << std::hex << s.At(32, 19);
    // A quarter turn of the camera about +z (its x axis towards world y):
    // the world seems to turn the other way, up goes right and right down.
    s.camera->AddRotation(rm::D3DRMCOMBINE_REPLACE, 0, 0, 1, float(M_PI) / 2);
    s.Draw();
    WritePng("turned_camera", s.device->Picture(), s.width, s.height);
    // World +y now lies along the camera's x axis, which puts the green box on the right; world +x
    // lies along its -y axis, which puts the red one below the centre.
    EXPECT_TRUE(Near(s.At(32 + 13, 32), 0, 255, 0)) << std::hex << s.At(45, 32);
    EXPECT_TRUE(Near(s.At(32, 32 + 13), 255, 0, 0)) << std::hex << s.At(32, 45);
}

TEST(Render, PointLightRangeAttenuationAndSpotCone) {
    struct Case {
        const char* what;
        rm::LightType type;
        float range, constant, linear;
        float umbra, penumbra;
        int expectedGreen;  // at the square's centre, facing the light 4 units away
    } cases[] = {
        {"plain point light", rm::D3DRMLIGHT_POINT, 0, 1, 0, 0, 0, 255},
        {"linear attenuation", rm::D3DRMLIGHT_POINT, 0, 1, 0.25f, 0, 0, 128},
        {"out of range", rm::D3DRMLIGHT_POINT, 3, 1, 0, 0, 0, 0},
        {"inside range", rm::D3DRMLIGHT_POINT, 5, 1, 0, 0, 0, 255},
        {"spot aimed at it", rm::D3DRMLIGHT_SPOT, 0, 1, 0, 0.4f, 0.5f, 255},
    };
    // A new scene for every case keeps the lights of earlier cases from adding up.
    for (const auto& c : cases) {
        RM_SCENE_OR_SKIP(s, 32, 32);
        Ref<rm::MeshBuilder> square;
        s.root->CreateMeshBuilder(square.out());
        AddSquare(square, 1);
        square->SetColor(0xFF00FF00);
        s.AddObject(square, 0, 0, 4);
        Ref<rm::Light> light;
        s.root->CreateLightRGB(c.type, 1, 1, 1, light.out());
        light->SetRange(c.range);
        light->SetConstantAttenuation(c.constant);
        light->SetLinearAttenuation(c.linear);
        // The other light types leave both angles at 0 in the table, so the cone is set only where
        // it has a meaning.
        if (c.type == rm::D3DRMLIGHT_SPOT) {
            light->SetUmbra(c.umbra);
            light->SetPenumbra(c.penumbra);
        }
        s.camera->AddLight(light);  // at the camera, shining along +z
        s.Draw();
        // With linear attenuation at distance 4 the factor is 1 / (1 + 0.25 * 4) = 0.5, so 255
        // becomes about 128. Range 3 ends before the square and gives 0, range 5 reaches it. The
        // spot's axis passes through the centre, inside the inner cone.
        EXPECT_NEAR(ToRgb(s.At(16, 16)).g, c.expectedGreen, 6) << c.what;
    }
    // A spot turned away lights nothing.
    RM_SCENE_OR_SKIP(s, 32, 32);
    Ref<rm::MeshBuilder> square;
    s.root->CreateMeshBuilder(square.out());
    AddSquare(square, 1);
    s.AddObject(square, 0, 0, 4);
    Ref<rm::Light> spot;
    s.root->CreateLightRGB(rm::D3DRMLIGHT_SPOT, 1, 1, 1, spot.out());
    rm::Frame* holder = nullptr;
    s.root->CreateFrame(s.scene, &holder);
    // The spot looks along +x while the square stands on +z, a right angle off the axis.
    holder->SetOrientation(s.scene, 1, 0, 0, 0, 1, 0);
    holder->AddLight(spot);
    holder->Release();
    s.Draw();
    EXPECT_NEAR(ToRgb(s.At(16, 16)).g, 0, 2);
}

// Frames outside the view are skipped with their descendants; every change
// that can bring something into view must be seen at the next render.
TEST(Render, WhatComesIntoViewIsDrawnAtTheNextRender) {
    // One scene serves all cases, so each case has to remove its frames before the next begins.
    RM_SCENE_OR_SKIP(s, 48, 48);
    AddLight(s, rm::D3DRMLIGHT_AMBIENT, 1, 1, 1, 0, 0, 0);
    using Change = std::function<void(rm::Frame * parent, rm::Frame * child, rm::MeshBuilder * box)>;
    struct Case {
        const char* name;
        Change change;
    } cases[] = {
        {"the parent moves",
         [&](rm::Frame* p, rm::Frame*, rm::MeshBuilder*) { p->SetPosition(s.scene, 0, 0, 12); }},
        {"the child moves",
         [&](rm::Frame*, rm::Frame* c, rm::MeshBuilder*) { c->SetPosition(s.scene, 0, 0, 6); }},
        {"the parent turns",
         [&](rm::Frame* p, rm::Frame*, rm::MeshBuilder*) {
             // Applied before the parent's own translation, the half turn swings the child's
             // offset from -6 to +6, so the box goes from z = -3 to z = 9.
             p->AddRotation(rm::D3DRMCOMBINE_BEFORE, 0, 1, 0, 3.14159265f);
         }},
        {"the geometry moves", [&](rm::Frame*, rm::Frame*, rm::MeshBuilder* b) { b->Translate(0, 0, 9); }},
        {"a tick brings it in",
         [&](rm::Frame* p, rm::Frame*, rm::MeshBuilder*) {
             p->SetVelocity(s.scene, 0, 0, 9, false);
             // One tick of length 1 at velocity 9 moves the parent from 3 to 12 and the child with
             // it to 6; no position is set directly.
             s.root->Tick(1.0f);
         }},
        {"the child moves to another parent",
         [&](rm::Frame*, rm::Frame* c, rm::MeshBuilder*) {
             // The child changes parent first and is then placed at z = 6 relative to the scene,
             // independent of the old parent.
             s.scene->AddChild(c);
             c->SetPosition(s.scene, 0, 0, 6);
         }},
        {"a visual is added in view",
         [&](rm::Frame* p, rm::Frame*, rm::MeshBuilder* b) {
             rm::Frame* other = nullptr;
             s.root->CreateFrame(p, &other);
             // The position is given in scene coordinates although the frame hangs under the
             // parent. The box is now shown by two frames, and only the new one is in view.
             other->SetPosition(s.scene, 0, 0, 6);
             other->AddVisual(b);
             other->Release();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The box is 6 behind its parent, which is 3 in front of the camera.
        Ref<rm::MeshBuilder> box(NewBox(s.root, 0.5f, 0xFFFFFFFF));
        rm::Frame* parent = nullptr;
        s.root->CreateFrame(s.scene, &parent);
        parent->SetPosition(s.scene, 0, 0, 3);
        rm::Frame* child = nullptr;
        s.root->CreateFrame(parent, &child);
        // Relative to the parent at z = 3, this puts the box at z = -3, behind the camera.
        child->SetPosition(parent, 0, 0, -6);
        child->AddVisual(box);
        // This draw is part of the setup: the renderer must first have found the frames out of
        // view, or a stale answer could not show up after the change.
        s.Draw();
        EXPECT_TRUE(Near(s.At(24, 24), 0, 0, 0)) << "drawn while out of view";
        c.change(parent, child, box);
        s.Draw();
        EXPECT_TRUE(Near(s.At(24, 24), 255, 255, 255)) << std::hex << s.At(24, 24);
        // The scene must be free of this box again, or the next case would find white where it
        // expects nothing.
        s.scene->DeleteChild(parent);
        // Needed for the case that moved the child directly under the scene, where deleting the
        // parent no longer takes it along.
        s.scene->DeleteChild(child);
        parent->Release();
        child->Release();
    }
}

// Builders with equal geometry draw from one buffer; a builder that changes
// gets its own, and the last builder to let go frees it.
TEST(Render, EqualGeometryIsUploadedOnce) {
    RM_SCENE_OR_SKIP(s, 48, 48);
    s.device->SetQuality(rm::D3DRMRENDER_GOURAUD);
    AddLight(s, rm::D3DRMLIGHT_AMBIENT, 1, 1, 1, 0, 0, 0);
    // Geometry that is already alive is counted first, so the checks below measure only what this
    // test adds.
    const size_t before = rm::detail::LiveGeometryCount();
    std::vector<Ref<rm::MeshBuilder>> boxes(20);
    for (size_t i = 0; i < boxes.size(); ++i) {
        // The new builder's reference goes straight into the holder, which then releases it when
        // the vector is cleared.
        boxes[i].p = NewBox(s.root, 0.2f, 0xFF00FF00);
        // Five columns and four rows, half a unit apart. Box 12 gets (2 * 0.5 - 1, 2 * 0.5 - 1) =
        // (0, 0) and is the one seen at the centre pixel.
        s.AddObject(boxes[i], float(i % 5) * 0.5f - 1, float(i / 5) * 0.5f - 1, 6);
    }
    s.Draw();
    EXPECT_EQ(rm::detail::LiveGeometryCount(), before + 1);
    boxes[3]->SetColor(0xFFFF0000);              // another colour: geometry of its own
    boxes[4]->SetQuality(rm::D3DRMRENDER_FLAT);  // flat faces keep their corners apart
    s.Draw();
    // Three geometries: the one still shared by 18 boxes, the red box's and the flat box's.
    EXPECT_EQ(rm::detail::LiveGeometryCount(), before + 3);
    boxes[3]->SetColor(0xFF00FF00);  // equal again: back to the shared one
    s.Draw();
    // The red box's own geometry must be freed once it matches the others again; only the shared
    // one and the flat one remain.
    EXPECT_EQ(rm::detail::LiveGeometryCount(), before + 2);
    EXPECT_TRUE(Near(s.At(24, 24), 0, 255, 0, 8)) << std::hex << s.At(24, 24);
    // Frames and builders let go: nothing is left.
    while (s.scene->GetChildCount() > 0) {
        // Takes the last child each time, as the count shrinks with every deletion.
        rm::Frame* child = s.scene->ChildAt(s.scene->GetChildCount() - 1);
        s.scene->DeleteChild(child);
    }
    // The frames went first, so these are the references left to the builders; dropping them must
    // bring the count back to where it started.
    boxes.clear();
    EXPECT_EQ(rm::detail::LiveGeometryCount(), before);
}
