// model_fuzz: model files of the other formats (OBJ, glTF, GLB, FBX,
// COLLADA, PLY, STL, 3DS; the input's first byte picks which) through
// MeshBuilder::Load and the loader process: whatever the file, zerva
// survives, and a load that succeeds leaves consistent geometry that draws.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Check.h"
#include "FuzzWorld.h"
#include "KelWorld.h"
#include "rm/rm.h"
#include "scene/ObjectTable.h"

namespace {

// The format of an input: its first byte picks the file's extension.
constexpr const char* kExtensions[] = {".obj", ".gltf", ".glb", ".fbx", ".dae", ".ply", ".stl", ".3ds"};
constexpr size_t kFormats = sizeof kExtensions / sizeof kExtensions[0];

std::string g_base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzWorldOnce();
    const char* tmp = std::getenv("TMPDIR");
    g_base = std::string(tmp && *tmp ? tmp : "/tmp") + "/zerva-model-fuzz-" + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string file = g_base + kExtensions[data[0] % kFormats];
    ++data, --size;
    FILE* out = std::fopen(file.c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, out) == size);
    std::fclose(out);

    int stage = FuzzNewStage(true);
    SceneObject* record = FindObject(stage);
    rm::Root* root = FuzzHall()->d3drm;
    rm::MeshBuilder* builder = nullptr;
    FUZZ_CHECK(root->CreateMeshBuilder(&builder) >= 0);
    if (builder->Load(file.c_str()) >= 0) {
        FuzzCheckMeshGeometry(builder);
        rm::Frame* scene = record->worldStage->sceneFrame;
        scene->AddVisual(builder);
        KelRenderScene();
        builder->GenerateNormals(0.5f);
        FuzzCheckMeshGeometry(builder);
        KelRenderScene();
        scene->DeleteVisual(builder);
    } else {
        FUZZ_CHECK(builder->GetVertexCount() == 0 && builder->GetFaceCount() == 0);
    }
    builder->Release();
    std::remove(file.c_str());
    FuzzEndInput();
    return 0;
}
