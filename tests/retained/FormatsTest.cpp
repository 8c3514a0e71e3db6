// Model formats other than X files, through the same loader: each export of
// data/formats/pieces.x (made with Assimp's own exporter, see
// make_fixtures.sh there) draws the picture the X file draws: the same
// places, faces, colours, texture and handedness.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Helpers.h"
#include "loader.h"

using namespace rmtest;
using rm::RM_OK;

namespace {

std::string Fixture(const std::string& name) { return DataDir() + "/formats/" + name; }

constexpr int kSize = 160;

// The model drawn 7 units in front of the camera, turned so that its front,
// top and one side show, under a directional light from the upper left.
std::vector<uint32_t> Picture(const std::string& file, unsigned* faces, std::string* problem) {
    Scene s;
    if (!s.Make(kSize, kSize)) return {};
    rm::Light* light = nullptr;
    s.root->CreateLightRGB(rm::D3DRMLIGHT_DIRECTIONAL, 0.9f, 0.9f, 0.9f, &light);
    rm::Frame* lightFrame = nullptr;
    s.root->CreateFrame(s.scene, &lightFrame);
    lightFrame->SetOrientation(s.scene, 0.4f, -0.6f, 1.0f, 0, 1, 0);
    lightFrame->AddLight(light);
    rm::Light* ambient = nullptr;
    s.root->CreateLightRGB(rm::D3DRMLIGHT_AMBIENT, 0.3f, 0.3f, 0.3f, &ambient);
    s.scene->AddLight(ambient);
    Ref<rm::MeshBuilder> b;
    s.root->CreateMeshBuilder(b.out());
    if (b->Load(file.c_str()) != RM_OK) {
        *problem = "load failed, problem " + std::to_string(int(rm::LastModelProblem()));
    }
    *faces = b->GetFaceCount();
    rm::Frame* f = s.AddObject(b, 0, 0, 7);
    f->SetOrientation(s.scene, 0.25f, 0.45f, 1.0f, 0, 1, 0);
    std::vector<uint32_t> picture = s.Draw();
    light->Release();
    ambient->Release();
    lightFrame->Release();
    return picture;
}

struct Difference {
    double differing = 0;  // share of pixels off by more than the tolerance
    double coverage = 0;   // share of pixels where one drew and the other did not
};

Difference Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
    Difference d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const Rgb p = ToRgb(a[i]), q = ToRgb(b[i]);
        if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance ||
            std::abs(p.b - q.b) > tolerance)
            d.differing += 1;
        if (((a[i] & 0xFFFFFF) == 0) != ((b[i] & 0xFFFFFF) == 0)) d.coverage += 1;
    }
    d.differing /= double(a.size());
    d.coverage /= double(a.size());
    return d;
}

struct FormatCase {
    const char* file;
    bool colours;  // materials (and the texture) survive the format
};

TEST(Formats, EachExportDrawsTheXFilesPicture) {
    RM_SCENE_OR_SKIP(probe, 8, 8);
    unsigned xFaces = 0;
    std::string problem;
    const std::vector<uint32_t> original = Picture(Fixture("pieces.x"), &xFaces, &problem);
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_EQ(xFaces, 11u);
    WritePng("formats-x.png", original, kSize, kSize);
    // The textured front face shows the picture's yellow quarter; the red,
    // green and blue materials show too.
    int yellow = 0, red = 0, green = 0, blue = 0;
    for (uint32_t p : original) {
        const Rgb c = ToRgb(p);
        yellow += c.r > 150 && c.g > 130 && c.b < 60;
        red += c.r > 40 && c.r > 2 * c.g && c.r > 2 * c.b;
        green += c.g > 100 && c.r < 60 && c.b < 90;
        blue += c.b > 120 && c.r < 90 && c.g < 110;
    }
    EXPECT_GT(yellow, 100);
    EXPECT_GT(red, 20);  // the side in the shade
    EXPECT_GT(green, 100);
    EXPECT_GT(blue, 100);

    const std::vector<FormatCase> cases = {
        {"pieces.obj", true}, {"pieces.gltf", true}, {"embedded/pieces.glb", true}, {"pieces.fbx", true},
        {"pieces.dae", true}, {"pieces.3ds", true},  {"pieces.ply", false},         {"pieces.stl", false},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.file);
        unsigned faces = 0;
        problem.clear();
        const std::vector<uint32_t> picture = Picture(Fixture(c.file), &faces, &problem);
        ASSERT_TRUE(problem.empty()) << problem;
        EXPECT_GE(faces, 11u);
        WritePng(std::string("formats-") + std::filesystem::path(c.file).filename().string() + ".png",
                 picture, kSize, kSize);
        const Difference d = Compare(original, picture, 24);
        // Every format puts the faces in the same places, facing the same way.
        EXPECT_LT(d.coverage, 0.005) << d.coverage;
        if (c.colours) {
            EXPECT_LT(d.differing, 0.01) << d.differing;
        }
    }
}

// A texture a model names is looked for in the root's model folders around
// the model's own: first those before, then beside the model.
TEST(Formats, TexturesAreLookedForAroundTheModelsFolder) {
    RM_SCENE_OR_SKIP(s, 8, 8);
    const std::string before = ScratchDir("formats-before");
    const std::string model = ScratchDir("formats-model");
    for (const char* file : {"pieces.obj", "pieces.mtl", "pieces.png"})
        std::filesystem::copy_file(Fixture(file), model + "/" + file);
    // A picture of one colour beside the program, which wins.
    std::vector<uint32_t> grey(4, 0xFF808080u);
    ASSERT_TRUE(WriteImage(before + "/pieces.png", grey, 2, 2));
    s.root->SetModelFileFolders({before}, {});
    Ref<rm::MeshBuilder> b;
    s.root->CreateMeshBuilder(b.out());
    ASSERT_EQ(b->Load((model + "/pieces.obj").c_str()), RM_OK);
    bool greyTexture = false;
    for (const auto& face : b->Faces())
        if (face.texture) greyTexture = face.texture->Pixels()[0] == 0xFF808080u;
    EXPECT_TRUE(greyTexture);
}

// Damaged or foreign files of other formats fail as "not a model", and the
// builder keeps what it had.
TEST(Formats, AFileNoReaderTakesIsNotAModel) {
    RM_SCENE_OR_SKIP(s, 8, 8);
    const std::string dir = ScratchDir("formats-bad");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"junk.obj", "\x01\x02 not an obj"},
        {"junk.gltf",
         "{\"asset\":{\"version\":\"2.0\"},\"meshes\":[{\"primitives\":[{\"attributes\":{}}]}]}"},
        {"junk.glb", "glTF\x02\0\0\0\x10\0\0\0"},
        {"junk.stl", "solid x\nendsolid x\n"},
        {"junk.unknownformat", "hello"},
    };
    Ref<rm::MeshBuilder> b;
    s.root->CreateMeshBuilder(b.out());
    ASSERT_EQ(b->Load(Fixture("pieces.x").c_str()), RM_OK);
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        EXPECT_EQ(b->Load((dir + "/" + name).c_str()), rm::RMERR_BADFILE);
        EXPECT_EQ(rm::LastModelProblem(), rm::ModelProblem::NotModel);
        EXPECT_EQ(b->GetFaceCount(), 11u);
    }
}

}  // namespace
