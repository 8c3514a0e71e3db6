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

void CheckGeometry(rm::MeshBuilder* builder) {
    unsigned vertexCount = 0, normalCount = 0, faceDataSize = 0;
    FUZZ_CHECK(builder->GetGeometry(&vertexCount, nullptr, &normalCount, nullptr, &faceDataSize, nullptr) >=
               0);
    FUZZ_CHECK(vertexCount == builder->GetVertexCount());
    std::vector<rm::Vector> vertices(vertexCount), normals(normalCount);
    std::vector<unsigned> faceData(faceDataSize + 1);
    unsigned faceDataRoom = faceDataSize + 1;
    FUZZ_CHECK(builder->GetGeometry(&vertexCount, vertices.data(), &normalCount, normals.data(),
                                    &faceDataRoom, faceData.data()) >= 0);
    size_t at = 0;
    unsigned faces = 0;
    while (at < faceDataSize && faceData[at] != 0) {
        unsigned n = faceData[at++];
        for (unsigned k = 0; k < n; ++k) {
            FUZZ_CHECK(at + 1 < faceData.size());
            FUZZ_CHECK(faceData[at] < vertexCount);
            FUZZ_CHECK(normalCount == 0 || faceData[at + 1] < normalCount);
            at += 2;
        }
        ++faces;
    }
    FUZZ_CHECK(faces == builder->GetFaceCount());
    rm::Box box;
    FUZZ_CHECK(builder->GetBox(&box) >= 0);
}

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
        CheckGeometry(builder);
        rm::Frame* scene = record->worldStage->sceneFrame;
        scene->AddVisual(builder);
        KelRenderScene();
        builder->GenerateNormals(0.5f);
        CheckGeometry(builder);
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
