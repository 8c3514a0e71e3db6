/*
 * Builds simple meshes, writes pictures to disk and runs a small headless scene for the
 * retained-mode tests. The shape builders fill vertex and face lists and pass them to AddFaces.
 * Scene::Make has to succeed before anything is added or drawn; AddObject then hangs meshes under
 * the scene frame, Draw renders them, and Extent reads the device's current picture, so it
 * describes the last Draw. Pixels are 32-bit values with alpha on top, which WriteImage reorders
 * into bytes.
 */
#include "Helpers.h"

#include <cmath>
#include <fstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace rmtest {

void AddBox(rm::MeshBuilder* b, float hx, float hy, float hz) {
    // Corners 0 to 3 go round the near side and 4 to 7 repeat them at +hz, so corner i + 4 lies
    // straight behind corner i.
    rm::Vector v[8] = {{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, hy, -hz}, {-hx, hy, -hz},
                       {-hx, -hy, hz},  {hx, -hy, hz},  {hx, hy, hz},  {-hx, hy, hz}};
    // Each face clockwise seen from outside (left-handed, front faces CW).
    unsigned faces[] = {4, 0, 3, 2, 1,  // front  (z = -hz), seen from -z
                        4, 5, 6, 7, 4,  // back   (z = +hz), seen from +z
                        4, 4, 7, 3, 0,  // left   (x = -hx)
                        4, 1, 2, 6, 5,  // right  (x = +hx)
                        4, 3, 7, 6, 2,  // top    (y = +hy)
                        4, 4, 0, 1, 5,  // bottom (y = -hy)
                        0};
    // With no normals a face is its corner count followed by plain vertex indices, and a count of
    // 0 ends the list. ASSERT_EQ only leaves this helper; the calling test goes on.
    ASSERT_EQ(b->AddFaces(8, v, 0, nullptr, faces), rm::RM_OK);
}

void AddSquare(rm::MeshBuilder* b, float h) {
    rm::Vector v[4] = {{-h, -h, 0}, {-h, h, 0}, {h, h, 0}, {h, -h, 0}};
    unsigned faces[] = {4, 0, 1, 2, 3, 0};
    ASSERT_EQ(b->AddFaces(4, v, 0, nullptr, faces), rm::RM_OK);
}

void AddSphere(rm::MeshBuilder* b, float r, int slices, int stacks) {
    std::vector<rm::Vector> v, n;
    // There are stacks + 1 rings of slices vertices, the poles being rings of coinciding points: 8
    // slices and 4 stacks give 40 vertices and 32 faces. stacks must be at least 1, since phi is
    // divided by it.
    for (int i = 0; i <= stacks; ++i) {
        float phi = float(M_PI) * i / stacks;  // 0 at the top
        for (int j = 0; j < slices; ++j) {
            float theta = 2.0f * float(M_PI) * j / slices;
            rm::Vector d{std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)};
            v.push_back({d.x * r, d.y * r, d.z * r});
            n.push_back(d);
        }
    }
    std::vector<unsigned> f;
    auto idx = [&](int i, int j) { return unsigned(i * slices + (j % slices)); };
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            // Clockwise seen from outside: top-left, top-right, bottom-right, bottom-left
            // with theta growing from +x towards +z.
            unsigned a = idx(i, j), bq = idx(i, j + 1), c = idx(i + 1, j + 1), d = idx(i + 1, j);
            // With normals, each corner is a pair of vertex index and normal index. The two are
            // equal because v and n are filled in step.
            f.insert(f.end(), {4u, a, a, bq, bq, c, c, d, d});
        }
    f.push_back(0);
    ASSERT_EQ(b->AddFaces(unsigned(v.size()), v.data(), unsigned(n.size()), n.data(), f.data()), rm::RM_OK);
}

void WritePng(const std::string& name, const std::vector<uint32_t>& pixels, int w, int h) {
    WriteImage(OutputDir() + "/" + name + ".png", pixels, w, h);
}

bool WriteImage(const std::string& path, const std::vector<uint32_t>& pixels, int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    // Pixels beyond w * h are ignored, and pixels not supplied stay zero. 0xFF336699 becomes the
    // bytes 33 66 99 FF.
    for (size_t i = 0; i < pixels.size() && i < size_t(w) * h; ++i) {
        rgba[4 * i] = uint8_t(pixels[i] >> 16);
        rgba[4 * i + 1] = uint8_t(pixels[i] >> 8);
        rgba[4 * i + 2] = uint8_t(pixels[i]);
        rgba[4 * i + 3] = uint8_t(pixels[i] >> 24);
    }
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".png") return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
    if (ext == ".bmp") return stbi_write_bmp(path.c_str(), w, h, 4, rgba.data()) != 0;
    if (ext == ".tga") return stbi_write_tga(path.c_str(), w, h, 4, rgba.data()) != 0;
    if (ext == ".jpg") return stbi_write_jpg(path.c_str(), w, h, 4, rgba.data(), 95) != 0;
    if (ext == ".ppm") {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        for (size_t i = 0; i < size_t(w) * h; ++i) out.write(reinterpret_cast<char*>(&rgba[4 * i]), 3);
        return bool(out);
    }
    return false;
}

bool Scene::Make(int w, int h) {
    width = w;
    height = h;
    if (rm::Direct3DRMCreate(&root) != rm::RM_OK) return false;
    root->CreateFrame(nullptr, &scene);
    root->CreateFrame(scene, &camera);
    if (root->CreateDeviceFromWindow(nullptr, 0, w, h, &device) != rm::RM_OK) return false;
    return root->CreateViewport(device, camera, 0, 0, w, h, &viewport) == rm::RM_OK;
}

// Releases in the reverse order of creation. The null tests matter when Make stopped halfway and
// left later members unset.
Scene::~Scene() {
    if (viewport) viewport->Release();
    if (device) device->Release();
    if (camera) camera->Release();
    if (scene) scene->Release();
    if (root) root->Release();
}

rm::Frame* Scene::AddObject(rm::MeshBuilder* builder, float x, float y, float z) {
    rm::Frame* f = nullptr;
    root->CreateFrame(scene, &f);
    f->SetPosition(scene, x, y, z);
    f->AddVisual(builder);
    f->Release();  // the scene keeps it
    return f;
}

const std::vector<uint32_t>& Scene::Draw() {
    EXPECT_EQ(viewport->Clear(rm::D3DRMCLEAR_ALL), rm::RM_OK);
    EXPECT_EQ(viewport->Render(scene), rm::RM_OK);
    EXPECT_EQ(device->Update(), rm::RM_OK);
    return device->Picture();
}

bool Scene::Extent(uint32_t background, int* x0, int* y0, int* x1, int* y1) const {
    *x0 = width, *y0 = height, *x1 = -1, *y1 = -1;
    // The box starts inside out, so the first differing pixel sets all four edges; a single one at
    // (5, 7) gives 5, 7, 5, 7. If none differs, x1 stays -1 and the result is false.
    const auto& pic = device->Picture();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (!Near(pic[size_t(y) * width + x], int((background >> 16) & 0xFF),
                      int((background >> 8) & 0xFF), int(background & 0xFF), 4)) {
                *x0 = std::min(*x0, x), *y0 = std::min(*y0, y);
                *x1 = std::max(*x1, x), *y1 = std::max(*y1, y);
            }
    return *x1 >= 0;
}

}  // namespace rmtest
