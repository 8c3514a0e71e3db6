// Any bytes as an X file (text, binary or compressed): loaded into a mesh
// builder, its geometry read back and checked, smoothed, and drawn once in
// a stage with a camera.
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

std::string g_file;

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
    g_file = std::string(tmp && *tmp ? tmp : "/tmp") + "/zerva-xfile-fuzz-" + std::to_string(getpid()) + ".x";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* out = std::fopen(g_file.c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, out) == size);
    std::fclose(out);

    int stage = FuzzNewStage(true);
    SceneObject* record = FindObject(stage);
    rm::Root* root = FuzzHall()->d3drm;
    rm::MeshBuilder* builder = nullptr;
    FUZZ_CHECK(root->CreateMeshBuilder(&builder) >= 0);
    if (builder->Load(g_file.c_str()) >= 0) {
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
    std::remove(g_file.c_str());
    FuzzEndInput();
    return 0;
}
