// Pictures against kept references: scenes that exercise every way the
// renderer draws (Gouraud and flat shading from the builder and from the
// device, wireframe and points, per-face colours, materials and textures,
// cylinder wraps, every light type, many equal objects under non-uniform
// scales, objects on and beyond the edges of the view, a viewport on part of
// its device, drawing without a depth test), each compared with its PNG in
// data/pictures within a small tolerance.
//
// With ZERVA_PICTURE_OUT set to a folder, the pictures are written there
// instead of compared (that is how the references were made).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdlib>
#include <functional>

#include "Helpers.h"

using namespace rmtest;
using rm::RM_OK;

namespace {

rm::MeshBuilder* Box(rm::Root* root, float h, rm::Color color) {
    rm::MeshBuilder* b = nullptr;
    root->CreateMeshBuilder(&b);
    AddBox(b, h, h, h);
    b->SetColor(color);
    return b;
}

rm::MeshBuilder* Sphere(rm::Root* root, float r, rm::Color color, int slices = 16, int stacks = 10) {
    rm::MeshBuilder* b = nullptr;
    root->CreateMeshBuilder(&b);
    AddSphere(b, r, slices, stacks);
    b->SetColor(color);
    return b;
}

void Light(Scene& s, rm::LightType type, rm::Color color, float x, float y, float z, float dx = 0,
           float dy = 0, float dz = 1) {
    rm::Light* light = nullptr;
    s.root->CreateLight(type, color, &light);
    rm::Frame* f = nullptr;
    s.root->CreateFrame(s.scene, &f);
    f->SetPosition(s.scene, x, y, z);
    f->SetOrientation(s.scene, dx, dy, dz, 0, 1, 0);
    f->AddLight(light);
    light->Release();
    f->Release();
}

rm::Material* Material(rm::Root* root, float power, float sr, float sg, float sb, float er = 0, float eg = 0,
                       float eb = 0) {
    rm::Material* m = nullptr;
    root->CreateMaterial(power, &m);
    m->SetSpecular(sr, sg, sb);
    m->SetEmissive(er, eg, eb);
    return m;
}

// A frame at (x, y, z) under `parent`, turned about (ax, ay, az) by `theta`.
rm::Frame* Place(Scene& s, rm::Frame* parent, rm::Visual* visual, float x, float y, float z, float ax = 0,
                 float ay = 1, float az = 0, float theta = 0) {
    rm::Frame* f = nullptr;
    s.root->CreateFrame(parent, &f);
    if (theta != 0) f->AddRotation(rm::D3DRMCOMBINE_REPLACE, ax, ay, az, theta);
    f->SetPosition(parent, x, y, z);
    if (visual) f->AddVisual(visual);
    f->Release();  // the parent keeps it
    return f;
}

void StandardLights(Scene& s) {
    Light(s, rm::D3DRMLIGHT_AMBIENT, 0xFF303030, 0, 0, 0);
    Light(s, rm::D3DRMLIGHT_DIRECTIONAL, 0xFFB0B0B0, 0, 0, 0, 0.4f, -0.5f, 1);
}

// Gouraud and flat spheres under a directional light, a coloured point
// light with attenuation and a highlight; one sphere glows.
void ShadingScene(Scene& s) {
    StandardLights(s);
    Light(s, rm::D3DRMLIGHT_POINT, 0xFF6060FF, 2.5f, 2, 3);
    Ref<rm::Material> shiny(Material(s.root, 8, 1, 1, 1));
    Ref<rm::Material> glowing(Material(s.root, 5, 0, 0, 0, 0.3f, 0.1f, 0));
    Ref<rm::MeshBuilder> smooth(Sphere(s.root, 1, 0xFFE0A040));
    smooth->SetMaterial(shiny);
    Ref<rm::MeshBuilder> flat(Sphere(s.root, 1, 0xFF40C0E0));
    flat->SetMaterial(shiny);
    flat->SetQuality(rm::D3DRMRENDER_FLAT);
    Ref<rm::MeshBuilder> glow(Sphere(s.root, 0.6f, 0xFF808080, 10, 6));
    glow->SetMaterial(glowing);
    Place(s, s.scene, smooth, -1.3f, 0.3f, 6);
    Place(s, s.scene, flat, 1.3f, 0.3f, 6);
    Place(s, s.scene, glow, 0, -1.3f, 5);
}

// The same Gouraud builder drawn flat because the device is flat.
void DeviceFlatScene(Scene& s) {
    StandardLights(s);
    Ref<rm::MeshBuilder> ball(Sphere(s.root, 1.2f, 0xFFC0C0C0));
    Place(s, s.scene, ball, 0, 0, 5);
    s.device->SetQuality(rm::D3DRMRENDER_FLAT);
}

// Wireframe (unlit and lit) and points next to a solid box.
void FillScene(Scene& s) {
    StandardLights(s);
    Ref<rm::MeshBuilder> wire(Sphere(s.root, 1, 0xFFFFFFFF, 10, 6));
    wire->SetQuality(rm::D3DRMRENDER_WIREFRAME);
    Ref<rm::MeshBuilder> litWire(Box(s.root, 0.8f, 0xFF80FF80));
    litWire->SetQuality(rm::D3DRMSHADE_GOURAUD | rm::D3DRMLIGHT_ON | rm::D3DRMFILL_WIREFRAME);
    Ref<rm::MeshBuilder> points(Sphere(s.root, 1, 0xFFFF8080, 12, 8));
    points->SetQuality(rm::D3DRMSHADE_GOURAUD | rm::D3DRMLIGHT_OFF | rm::D3DRMFILL_POINTS);
    Ref<rm::MeshBuilder> solid(Box(s.root, 0.7f, 0xFF8080FF));
    Place(s, s.scene, wire, -1.6f, 0.9f, 6, 1, 1, 0, 0.4f);
    Place(s, s.scene, litWire, 1.6f, 0.9f, 6, 1, 1, 0, 0.6f);
    Place(s, s.scene, points, -1.6f, -1.2f, 6);
    Place(s, s.scene, solid, 1.6f, -1.2f, 6, 0, 1, 1, 0.5f);
}

// One box with a colour, a material and a texture of its own per face.
void FacesScene(Scene& s) {
    StandardLights(s);
    s.scene->SetSceneBackground(0xFF102030);
    Light(s, rm::D3DRMLIGHT_POINT, 0xFFFFFFFF, -2, 2, 1);
    uint32_t px[4] = {0xFFFFFF00, 0xFF00FFFF, 0xFF00FFFF, 0xFFFFFF00};
    Ref<rm::Texture> checker;
    ASSERT_EQ(s.root->CreateTextureFromPixels(2, 2, px, checker.out()), RM_OK);
    Ref<rm::MeshBuilder> box(Box(s.root, 1, 0xFFFFFFFF));
    const rm::Color colours[6] = {0xFFFF4040, 0xFF40FF40, 0xFF4040FF, 0xFFFFFF40, 0xFFFF40FF, 0xFF40FFFF};
    Ref<rm::Material> shiny(Material(s.root, 4, 0.8f, 0.8f, 0.8f));
    Ref<rm::Material> glowing(Material(s.root, 5, 0, 0, 0, 0.2f, 0.2f, 0.5f));
    for (unsigned i = 0; i < box->GetFaceCount(); ++i) {
        Ref<rm::Face> face;
        ASSERT_EQ(box->GetFace(i, face.out()), RM_OK);
        face->SetColor(colours[i % 6]);
        if (i % 3 == 0) face->SetTexture(checker);
        if (i % 3 == 1) face->SetMaterial(shiny);
        if (i % 3 == 2) face->SetMaterial(glowing);
    }
    // Texel centres, so that no face samples on a texel border.
    for (unsigned i = 0; i < 8; ++i)
        box->SetTextureCoordinates(i, 0.25f + 0.5f * float(i & 1), 0.25f + 0.5f * float(i >> 1 & 1));
    Place(s, s.scene, box, -1.1f, 0, 5.5f, 1, 1, 0.3f, 0.7f);
    Ref<rm::MeshBuilder> other(Box(s.root, 1, 0xFFFFFFFF));
    for (unsigned i = 0; i < other->GetFaceCount(); ++i) {
        Ref<rm::Face> face;
        ASSERT_EQ(other->GetFace(i, face.out()), RM_OK);
        face->SetColor(colours[(i + 3) % 6]);
        if (i % 2) face->SetTexture(checker);
    }
    for (unsigned i = 0; i < 8; ++i)
        other->SetTextureCoordinates(i, 0.25f + 0.5f * float(i >> 1 & 1), 0.25f + 0.5f * float(i >> 2 & 1));
    Place(s, s.scene, other, 1.1f, 0, 5.5f, 1, -1, 0.3f, 2.2f);
}

// A cylinder wrap over a sphere, as the figure loader wraps textures.
void WrapScene(Scene& s) {
    StandardLights(s);
    uint32_t px[16];
    for (int i = 0; i < 16; ++i) px[i] = (i + i / 4) % 2 ? 0xFFFF2020 : 0xFF2020FF;
    Ref<rm::Texture> tex;
    ASSERT_EQ(s.root->CreateTextureFromPixels(4, 4, px, tex.out()), RM_OK);
    Ref<rm::MeshBuilder> ball(Sphere(s.root, 1.2f, 0xFFFFFFFF, 20, 12));
    rm::Frame* f = Place(s, s.scene, ball, 0, 0, 5, 0, 1, 0, 0.3f);
    rm::Box bb;
    ball->GetBox(&bb);
    const float h = bb.max.y - bb.min.y;
    Ref<rm::Wrap> wrap;
    ASSERT_EQ(s.root->CreateWrap(rm::D3DRMWRAP_CYLINDER, f, 0, bb.max.y, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1.0f,
                                 -1.0f / h, wrap.out()),
              RM_OK);
    ASSERT_EQ(wrap->Apply(ball), RM_OK);
    ball->SetTexture(tex);
}

// Many equal objects: one builder shown by several frames and separate
// builders with equal geometry, turned and scaled unevenly, lit by a
// parallel point light and a spot light.
void ManyScene(Scene& s) {
    Light(s, rm::D3DRMLIGHT_AMBIENT, 0xFF202020, 0, 0, 0);
    Light(s, rm::D3DRMLIGHT_PARALLELPOINT, 0xFFC0C0C0, 0, 4, 4);
    Light(s, rm::D3DRMLIGHT_SPOT, 0xFFFF8040, 0, 0, 0, 0.1f, -0.1f, 1);
    Ref<rm::MeshBuilder> shared(Box(s.root, 0.3f, 0xFFE0E0E0));
    for (int i = 0; i < 24; ++i) {
        rm::Frame* f = nullptr;
        Ref<rm::MeshBuilder> own(Box(s.root, 0.3f, i % 2 ? 0xFFE0E0E0 : 0xFF80E080));
        rm::Visual* visual = i % 3 == 0 ? static_cast<rm::Visual*>(shared.get()) : own.get();
        f = Place(s, s.scene, visual, (i % 6) * 0.9f - 2.25f, (i / 6) * 0.9f - 1.35f, 6 + (i % 4) * 0.5f, 1,
                  0.5f, 0.2f, 0.3f * i);
        if (i % 4 == 1) f->AddScale(rm::D3DRMCOMBINE_BEFORE, 1.5f, 0.6f, 1);
    }
}

// Objects on every edge of the view, beyond it, behind the camera and at
// the clipping planes, in a viewport on part of the device.
void EdgesScene(Scene& s) {
    StandardLights(s);
    s.viewport->Release();
    s.viewport = nullptr;
    ASSERT_EQ(s.root->CreateViewport(s.device, s.camera, 8, 6, s.width - 24, s.height - 16, &s.viewport),
              RM_OK);
    s.viewport->SetBack(12);
    s.scene->SetSceneBackground(0xFF304050);
    Ref<rm::MeshBuilder> ball(Sphere(s.root, 0.8f, 0xFFC08060, 12, 8));
    const float at[][3] = {{-2.6f, 0, 5}, {2.6f, 0, 5}, {0, 2.0f, 5},  {0, -2.0f, 5}, {-2.7f, 2, 5},
                           {0, 0, -3},    {9, 0, 5},    {0, 0, 11.5f}, {0, 0, 0.6f},  {0, 0, 30}};
    for (const auto& p : at) Place(s, s.scene, ball, p[0], p[1], p[2]);
}

// Without a depth test the later object covers the earlier one, whatever
// the distance.
void NoDepthScene(Scene& s) {
    StandardLights(s);
    Ref<rm::Direct3DDevice2> d3d;
    ASSERT_EQ(s.device->GetDirect3DDevice2(d3d.out()), RM_OK);
    d3d->SetRenderState(rm::D3DRENDERSTATE_ZENABLE, rm::D3DZB_FALSE);
    Ref<rm::MeshBuilder> near(Box(s.root, 0.8f, 0xFFFF4040));
    Ref<rm::MeshBuilder> far(Box(s.root, 1.2f, 0xFF4040FF));
    Ref<rm::MeshBuilder> nearToo(Box(s.root, 0.8f, 0xFFFF4040));
    Place(s, s.scene, near, -0.5f, 0, 4, 1, 1, 0, 0.5f);
    Place(s, s.scene, far, 0, 0, 7, 1, 1, 0, 0.5f);
    Place(s, s.scene, nearToo, 0.9f, 0.4f, 4, 1, 1, 0, 0.5f);
}

struct PictureCase {
    const char* name;
    int width, height;
    std::function<void(Scene&)> build;
};

// True when the pictures agree: no channel off by more than 8 except on at
// most 0.5 % of the pixels (edges that fall the other way).
::testing::AssertionResult SamePicture(const std::vector<uint32_t>& got, const std::string& path, int width,
                                       int height) {
    int w = 0, h = 0, channels = 0;
    unsigned char* ref = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (!ref) return ::testing::AssertionFailure() << "no reference picture " << path;
    if (w != width || h != height) {
        stbi_image_free(ref);
        return ::testing::AssertionFailure() << path << " is " << w << "x" << h;
    }
    int off = 0, worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const Rgb c = ToRgb(got[i]);
        const int d = std::max(
            {std::abs(c.r - ref[3 * i]), std::abs(c.g - ref[3 * i + 1]), std::abs(c.b - ref[3 * i + 2])});
        worst = std::max(worst, d);
        if (d > 8) ++off;
    }
    stbi_image_free(ref);
    if (off * 200 > width * height)
        return ::testing::AssertionFailure() << off << " of " << width * height << " pixels differ from "
                                             << path << " (worst by " << worst << ")";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Pictures, EveryWayOfDrawingMatchesItsReference) {
    const PictureCase cases[] = {
        {"shading", 128, 96, ShadingScene},   {"device_flat", 96, 96, DeviceFlatScene},
        {"fill_modes", 128, 96, FillScene},   {"faces", 128, 96, FacesScene},
        {"cylinder_wrap", 96, 96, WrapScene}, {"many", 128, 96, ManyScene},
        {"edges", 128, 96, EdgesScene},       {"no_depth", 96, 96, NoDepthScene},
    };
    const char* out = std::getenv("ZERVA_PICTURE_OUT");
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        if (!s.Make(c.width, c.height)) GTEST_SKIP() << "no OpenGL driver can draw here";
        s.device->SetQuality(rm::D3DRMRENDER_GOURAUD);
        c.build(s);
        if (HasFatalFailure()) return;
        // Twice: the second frame draws from what the first one uploaded.
        s.Draw();
        const std::vector<uint32_t>& pic = s.Draw();
        WritePng(std::string("picture_") + c.name, pic, s.width, s.height);
        if (out) {
            ASSERT_TRUE(WriteImage(std::string(out) + "/" + c.name + ".png", pic, s.width, s.height));
            continue;
        }
        EXPECT_TRUE(SamePicture(pic, DataDir() + "/pictures/" + c.name + ".png", s.width, s.height));
    }
}
