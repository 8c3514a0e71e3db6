// Pictures: small scenes drawn headless and checked pixel by pixel.
#include "helpers.h"

using namespace rmtest;
using rm::RM_OK;

namespace {

// Builds small scenes, draws them with Draw and compares single pixels within a tolerance, also
// writing each picture out as a PNG. Objects and lights have to be in the scene before Draw, and
// At is read after it. NewBox returns a plain pointer along with the reference from
// CreateMeshBuilder, so the caller has to take charge of it, as the cube test does with a Ref.
rm::MeshBuilder* NewBox(rm::Root* root, float h, rm::Color color) {
    rm::MeshBuilder* b = nullptr;
    root->CreateMeshBuilder(&b);
    AddBox(b, h, h, h);
    b->SetColor(color);
    return b;
}

// Both local references are released here, so the light lives on through its frame and the frame
// through the scene. The pointer given in frameOut therefore carries no reference of its own.
void AddLight(Scene& s, rm::LightType type, float r, float g, float b, float x, float y, float z,
              rm::Frame** frameOut = nullptr) {
    rm::Light* light = nullptr;
    ASSERT_EQ(s.root->CreateLightRGB(type, r, g, b, &light), RM_OK);
    rm::Frame* f = nullptr;
    s.root->CreateFrame(s.scene, &f);
    f->SetPosition(s.scene, x, y, z);
    f->AddLight(light);
    light->Release();
    if (frameOut) *frameOut = f;
    f->Release();
}

}  // namespace

TEST(Render, BackgroundFillsAnEmptyView) {
    RM_SCENE_OR_SKIP(s, 64, 48);
    s.scene->SetSceneBackground(0xFF3366CC);
    const auto& pic = s.Draw();
    WritePng("background", pic, s.width, s.height);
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
    EXPECT_TRUE(Near(s.At(32, 32), 0, 255, 0, 6)) << std::hex << s.At(32, 32);
    EXPECT_TRUE(Near(s.At(1, 1), 0, 0, 0, 1));
}
