// Once a scene is built and drawn, drawing it again allocates nothing.
// (A test binary of its own: it replaces the global operator new.)
#include <atomic>
#include <cstdlib>
#include <new>

#include "Helpers.h"

namespace {
std::atomic<long> allocations{0};
}

// Under the sanitizers operator new belongs to them; the count is only taken
// in normal builds.
#if !defined(__SANITIZE_ADDRESS__)
#define COUNT_ALLOCATIONS 1

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

using namespace rmtest;

TEST(FramePath, DrawingABuiltSceneAllocatesNothing) {
#ifndef COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocations are counted in normal builds only";
#endif
    RM_SCENE_OR_SKIP(s, 64, 48);
    std::vector<rm::MeshBuilder*> builders;
    for (int i = 0; i < 20; ++i) {
        rm::MeshBuilder* b = nullptr;
        s.root->CreateMeshBuilder(&b);
        AddBox(b, 0.2f, 0.2f, 0.2f);
        b->SetColorRGB(1, 0.5f, 0);
        rm::Frame* f = s.AddObject(b, float(i % 5) - 2, float(i / 5) - 2, 8);
        f->SetRotation(s.scene, 0, 1, 0, 0.05f);
        builders.push_back(b);
    }
    rm::Light* light = nullptr;
    s.root->CreateLightRGB(rm::D3DRMLIGHT_PARALLELPOINT, 1, 1, 1, &light);
    s.camera->AddLight(light);
    light->Release();
    s.Draw();  // uploads everything once
    s.Draw();
    long before = allocations.load();
    for (int frame = 0; frame < 10; ++frame) {
        s.root->Tick(1.0f);
        s.viewport->Clear(rm::D3DRMCLEAR_ALL);
        s.viewport->Render(s.scene);
        s.device->Update();
        (void)s.device->Picture();
    }
    EXPECT_EQ(allocations.load() - before, 0);
    for (auto* b : builders) b->Release();
}
