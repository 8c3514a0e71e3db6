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
    std::remove(g_file.c_str());
    FuzzEndInput();
    return 0;
}
