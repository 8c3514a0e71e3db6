// Shared test helpers: a root with a headless device, simple geometry and
// picture inspection.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rm/rm.h"

namespace rmtest {

// Releases an rm object at scope end.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* o) : p(o) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
    T* get() const { return p; }
    operator T*() const { return p; }
};

inline std::string DataDir() { return std::string(ZERVA_SOURCE_DIR) + "/tests/retained/data"; }
inline std::string OutsideXDir() { return std::string(ZERVA_SOURCE_DIR) + "/../shared/testdata/x"; }
inline std::string OutputDir() {
    std::string dir = std::string(ZERVA_BINARY_DIR) + "/test-output/retained";
    std::filesystem::create_directories(dir);
    return dir;
}

// A fresh, empty scratch folder for one test.
inline std::string ScratchDir(const std::string& name) {
    std::string dir = OutputDir() + "/scratch-" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// An axis-aligned box from -h to +h with outward faces (clockwise seen from
// outside), built through AddFaces.
void AddBox(rm::MeshBuilder* builder, float hx, float hy, float hz);
// A UV sphere of the given radius.
void AddSphere(rm::MeshBuilder* builder, float radius, int slices, int stacks);
// A square in the plane z = 0 facing -z, from -h to +h.
void AddSquare(rm::MeshBuilder* builder, float h);

struct Rgb {
    int r, g, b;
};
inline Rgb ToRgb(uint32_t p) { return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)}; }
inline bool Near(uint32_t p, int r, int g, int b, int tolerance = 8) {
    Rgb c = ToRgb(p);
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

// Writes a PNG of the picture (for looking at it).
void WritePng(const std::string& name, const std::vector<uint32_t>& pixels, int width, int height);
// Writes an image file of the given format ("png", "bmp", "tga", "jpg", "ppm").
bool WriteImage(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height);

// A headless scene: root, scene frame, camera at the origin looking along +z,
// device of w x h and a viewport over all of it. Skips the test when no
// driver can draw.
struct Scene {
    rm::Root* root = nullptr;
    rm::Frame* scene = nullptr;
    rm::Frame* camera = nullptr;
    rm::Device* device = nullptr;
    rm::Viewport* viewport = nullptr;
    int width = 0, height = 0;

    bool Make(int w, int h);
    ~Scene();
    // Adds a frame at position p under the scene showing `builder`.
    rm::Frame* AddObject(rm::MeshBuilder* builder, float x, float y, float z);
    // Clear, Render, picture.
    const std::vector<uint32_t>& Draw();
    uint32_t At(int x, int y) const { return device->Picture()[size_t(y) * width + x]; }
    // Bounding box of the pixels that differ from `background`.
    bool Extent(uint32_t background, int* x0, int* y0, int* x1, int* y1) const;
};

#define RM_SCENE_OR_SKIP(s, w, h) \
    rmtest::Scene s;              \
    if (!s.Make(w, h)) GTEST_SKIP() << "no OpenGL driver can draw here"

}  // namespace rmtest
