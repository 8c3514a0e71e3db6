// The rm renderer on three scenes drawn into a 640x480 viewport: 1000 and
// 4000 small cubes, each its own builder in its own frame, and 100 copies of
// the sample figure (15 parts each, every part's geometry copied into a new
// builder through GetGeometry and AddFaces, as Clone does). Each scene is
// drawn three ways in the same process, alternating:
//
//   rm          the layer as it draws today
//   before      the layer's old unindexed path (every triangle corner its own
//               88-byte vertex, one buffer per builder, one draw per visual),
//               as recorded
//   raw OpenGL  the same triangles the straightforward way: indexed, one
//               vertex and index buffer per mesh, one draw per mesh, with the
//               layer's program and lights
//
// The old unindexed path is no longer built: its figures are the ones this
// benchmark measured with it on this machine on the date of kBeforeRecorded,
// printed as the "before" column beside today's live figures.
//
// Every frame clears, draws every object and reads the picture back; each
// figure is the median of five alternating runs. Also
// prints the heap taken per copied figure (builders and their buffers, in
// use after a frame was drawn).
//
// Usage: retained_bench [seconds per measurement, default 1] [folder]
// With a folder, the picture of each scene is written there as a PPM file.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl.h"
#include "rm/rm.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kRounds = 5;

// The old unindexed path's figures, recorded on this machine (15 cores,
// llvmpipe) with this benchmark's release build before the path was removed.
constexpr const char* kBeforeRecorded = "2026-12-19";
constexpr double kBeforeCubes1000 = 71.3;    // frames/s
constexpr double kBeforeCubes4000 = 27.0;    // frames/s
constexpr double kBeforeFigures = 13.0;      // frames/s
constexpr double kBeforeFigureHeap = 847.5;  // KiB per copied figure

const char* const kFigureParts[] = {"body.x",  "head.x",     "larm.x",  "lforearm.x", "lhand.x",
                                    "rarm.x",  "rforearm.x", "rhand.x", "lthigh.x",   "lshin.x",
                                    "lfoot.x", "rthigh.x",   "rshin.x", "rfoot.x",    "cube.x"};

void AddCube(rm::MeshBuilder* b, float h) {
    rm::Vector v[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                       {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    unsigned faces[] = {4, 0, 3, 2, 1, 4, 5, 6, 7, 4, 4, 4, 7, 3, 0, 4,
                        1, 2, 6, 5, 4, 3, 7, 6, 2, 4, 4, 0, 1, 5, 0};
    b->AddFaces(8, v, 0, nullptr, faces);
}

// A copy of `source`'s geometry in a new builder, as Clone makes it.
rm::MeshBuilder* CopyBuilder(rm::Root* root, rm::MeshBuilder* source, rm::Color color) {
    unsigned vc = 0, nc = 0, fs = 0;
    source->GetGeometry(&vc, nullptr, &nc, nullptr, &fs, nullptr);
    std::vector<rm::Vector> v(vc + 1), n(nc + 1);
    std::vector<unsigned> f(fs + 1);
    source->GetGeometry(&vc, v.data(), &nc, n.data(), &fs, f.data());
    f[fs] = 0;
    rm::MeshBuilder* b = nullptr;
    root->CreateMeshBuilder(&b);
    b->AddFaces(vc, v.data(), nc, n.data(), f.data());
    b->SetColor(color);
    rm::Material* m = nullptr;
    root->CreateMaterial(5.0f, &m);
    b->SetMaterial(m);
    m->Release();
    return b;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t HeapInUse() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

template <class F>
double FramesPerSecond(double seconds, F&& frame) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 3; ++i) frame();  // warm up
    long frames = 0;
    auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        frame();
        ++frames;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return frames / elapsed;
}

struct World {
    rm::Root* root = nullptr;
    rm::Frame *scene = nullptr, *camera = nullptr;
    rm::Device* device = nullptr;
    rm::Viewport* viewport = nullptr;
    rm::Light *ambient = nullptr, *sun = nullptr;
};

struct Object {
    rm::Frame* frame;
    rm::MeshBuilder* builder;
    rm::Frame* top;  // the frame under the scene that holds it
};

// The raw OpenGL baseline's meshes: one vertex array, vertex and index
// buffer per builder, and the object's instance attributes.
struct RawMesh {
    GLuint vao = 0, vbo = 0, ebo = 0;
    GLsizei count = 0;
    float instance[25];
};

std::vector<RawMesh> MakeRawMeshes(const World& w, const std::vector<Object>& objects) {
    std::vector<RawMesh> meshes;
    for (const Object& o : objects) {
        rm::detail::IndexedMesh m = rm::detail::BuildIndexedMesh(o.builder, false);
        RawMesh r;
        glGenVertexArrays(1, &r.vao);
        glGenBuffers(1, &r.vbo);
        glGenBuffers(1, &r.ebo);
        glBindVertexArray(r.vao);
        glBindBuffer(GL_ARRAY_BUFFER, r.vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m.vertexBytes.size()), m.vertexBytes.data(), GL_STATIC_DRAW);
        rm::detail::SetVertexLayout(m.textured, false);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.ebo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m.indices.size() * 4), m.indices.data(),
                     GL_STATIC_DRAW);
        glBindVertexArray(0);
        r.count = GLsizei(m.indices.size());
        rm::Matrix4D t;
        o.frame->GetTransform(w.scene, t);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) r.instance[4 * i + j] = t[i][j];
        // Rotations and uniform scales: the normal matrix rows are the
        // rotation's rows up to a factor the shader normalises away.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.instance[16 + 3 * i + j] = t[i][j];
        meshes.push_back(r);
    }
    return meshes;
}

void FreeRawMeshes(std::vector<RawMesh>& meshes) {
    for (RawMesh& r : meshes) {
        glDeleteVertexArrays(1, &r.vao);
        glDeleteBuffers(1, &r.vbo);
        glDeleteBuffers(1, &r.ebo);
    }
    meshes.clear();
}

struct Figures {
    double rm = 0, before = 0, raw = 0;
};

Figures Measure(const World& w, const std::vector<Object>& objects, double seconds, double before) {
    rm::detail::DrawHandles h;
    if (!rm::detail::GetDrawHandles(w.device, &h)) {
        std::fprintf(stderr, "retained_bench: no draw handles\n");
        std::exit(1);
    }
    std::vector<RawMesh> meshes = MakeRawMeshes(w, objects);
    // View-projection as the viewport builds it for a camera at the origin:
    // perspective with front 1, back 100, field 0.5 on the larger side.
    float f = 1.0f, b = 100.0f, fx = 0.5f, fy = 0.5f * kHeight / kWidth;
    // Drawn upside down, as the viewport does, so rows read back top first.
    float viewProj[16] = {
        f / fx, 0, 0, 0, 0, -f / fy, 0, 0, 0, 0, (b + f) / (b - f), 1, 0, 0, -2 * b * f / (b - f), 0};
    std::vector<uint32_t> readback(size_t(kWidth) * kHeight);
    auto rmFrame = [&] {
        w.viewport->Clear(rm::D3DRMCLEAR_ALL);
        w.viewport->Render(w.scene);
        w.device->Update();
    };
    auto rawFrame = [&] {
        rm::detail::MakeCurrent(h.machine);
        glBindFramebuffer(GL_FRAMEBUFFER, h.framebuffer);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(h.program);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glUniformMatrix4fv(h.uViewProj, 1, GL_TRUE, viewProj);
        glUniform3f(h.uEye, 0, 0, 0);
        glUniform3f(h.uAmbient, 0.2f, 0.2f, 0.2f);
        // The same lights: the directional one on the camera, shining along +z.
        glUniform1i(h.uLightCount, 1);
        int type = rm::D3DRMLIGHT_DIRECTIONAL;
        float color[3] = {0.8f, 0.8f, 0.8f}, dir[3] = {0, 0, 1};
        glUniform1iv(h.uLightType, 1, &type);
        glUniform3fv(h.uLightColor, 1, color);
        glUniform3fv(h.uLightDir, 1, dir);
        glUniform1i(h.uLighting, 1);
        glUniform1i(h.uFlat, 0);
        float emissive[3] = {0, 0, 0}, specular[4] = {0, 0, 0, 0};
        glUniform3fv(h.uEmissive, 1, emissive);
        glUniform4fv(h.uSpecular, 1, specular);
        for (const RawMesh& r : meshes) {
            glBindVertexArray(r.vao);
            for (GLuint i = 0; i < 4; ++i) glVertexAttrib4fv(5 + i, r.instance + 4 * i);
            for (GLuint i = 0; i < 3; ++i) glVertexAttrib3fv(9 + i, r.instance + 16 + 3 * i);
            glDrawElements(GL_TRIANGLES, r.count, GL_UNSIGNED_INT, nullptr);
        }
        glBindVertexArray(0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, readback.data());
    };
    // Alternate the two and take the median of each: the machine may be
    // busy with other work.
    std::vector<double> rmRuns, rawRuns;
    for (int round = 0; round < kRounds; ++round) {
        rmRuns.push_back(FramesPerSecond(seconds, rmFrame));
        rawRuns.push_back(FramesPerSecond(seconds, rawFrame));
    }
    FreeRawMeshes(meshes);
    return {Median(rmRuns), before, Median(rawRuns)};
}

void Release(const World& w, std::vector<Object>& objects) {
    for (Object& o : objects) {
        w.scene->DeleteChild(o.top);
        o.frame->Release();
        o.builder->Release();
    }
    objects.clear();
}

std::vector<Object> MakeCubes(const World& w, int count) {
    const int perRow = count <= 1000 ? 40 : 80;
    const float step = count <= 1000 ? 0.5f : 0.25f;
    std::vector<Object> objects;
    for (int i = 0; i < count; ++i) {
        rm::MeshBuilder* b = nullptr;
        w.root->CreateMeshBuilder(&b);
        AddCube(b, count <= 1000 ? 0.15f : 0.08f);
        b->SetColorRGB(0.3f + 0.7f * (i % 7) / 6.0f, 0.5f, 1.0f - 0.7f * (i % 5) / 4.0f);
        rm::Frame* f = nullptr;
        w.root->CreateFrame(w.scene, &f);
        // Turned first: a replacing rotation replaces the position too.
        f->AddRotation(rm::D3DRMCOMBINE_REPLACE, 1, 1, 0, 0.1f * i);
        f->SetPosition(w.scene, (i % perRow) * step - perRow * step / 2, (i / perRow) * step - 6,
                       15 + (i % 3));
        f->AddVisual(b);
        objects.push_back({f, b, f});
    }
    return objects;
}

// 100 figures in a 10 x 10 grid, each part a copy of the loaded part.
std::vector<Object> MakeFigures(const World& w, const std::vector<rm::MeshBuilder*>& parts) {
    std::vector<Object> objects;
    for (int i = 0; i < 100; ++i) {
        rm::Frame* figure = nullptr;
        w.root->CreateFrame(w.scene, &figure);
        figure->AddRotation(rm::D3DRMCOMBINE_REPLACE, 0, 1, 0, 0.3f * i);
        figure->SetPosition(w.scene, (i % 10) * 3.0f - 13.5f, (i / 10) * 3.0f - 13.5f, 40);
        for (size_t k = 0; k < parts.size(); ++k) {
            rm::MeshBuilder* b = CopyBuilder(w.root, parts[k], 0xFFC0A080);
            rm::Frame* f = nullptr;
            w.root->CreateFrame(figure, &f);
            f->SetPosition(figure, 0.1f * float(k % 3) - 0.1f, 0.15f * float(k) - 1.0f, 0);
            f->AddVisual(b);
            objects.push_back({f, b, figure});
        }
        figure->Release();
    }
    return objects;
}

const char* g_shots = nullptr;

void WriteShot(const World& w, const std::string& name) {
    if (!g_shots) return;
    w.viewport->Clear(rm::D3DRMCLEAR_ALL);
    w.viewport->Render(w.scene);
    const std::vector<uint32_t>& pic = w.device->Picture();
    std::string path = std::string(g_shots) + "/" + name + ".ppm";
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fprintf(out, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (uint32_t p : pic) {
            const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                                          static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
            std::fwrite(rgb, 1, 3, out);
        }
        std::fclose(out);
    }
}

void PrintRow(const char* scene, const Figures& f) {
    std::printf("%-28s rm %8.1f f/s  before %8.1f f/s  raw %8.1f f/s  rm/before %5.2f  rm/raw %5.2f\n", scene,
                f.rm, f.before, f.raw, f.rm / f.before, f.rm / f.raw);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    g_shots = argc > 2 ? argv[2] : nullptr;
    World w;
    rm::Direct3DRMCreate(&w.root);
    w.root->CreateFrame(nullptr, &w.scene);
    w.root->CreateFrame(w.scene, &w.camera);
    if (w.root->CreateDeviceFromWindow(nullptr, 0, kWidth, kHeight, &w.device) != rm::RM_OK) {
        std::fprintf(stderr, "retained_bench: no OpenGL driver can draw here\n");
        return 1;
    }
    w.device->SetQuality(rm::D3DRMRENDER_GOURAUD);
    w.root->CreateViewport(w.device, w.camera, 0, 0, kWidth, kHeight, &w.viewport);
    w.viewport->SetFront(1.0f);
    w.viewport->SetBack(100.0f);
    w.viewport->SetField(0.5f);
    w.root->CreateLightRGB(rm::D3DRMLIGHT_AMBIENT, 0.2f, 0.2f, 0.2f, &w.ambient);
    w.root->CreateLightRGB(rm::D3DRMLIGHT_DIRECTIONAL, 0.8f, 0.8f, 0.8f, &w.sun);
    w.scene->AddLight(w.ambient);
    w.camera->AddLight(w.sun);

    std::printf("before: the old unindexed path as recorded on this machine on %s\n", kBeforeRecorded);
    for (int cubes : {1000, 4000}) {
        std::vector<Object> objects = MakeCubes(w, cubes);
        WriteShot(w, std::to_string(cubes) + "-cubes");
        Figures f = Measure(w, objects, seconds, cubes == 1000 ? kBeforeCubes1000 : kBeforeCubes4000);
        PrintRow((std::to_string(cubes) + " cubes").c_str(), f);
        Release(w, objects);
    }

    std::vector<rm::MeshBuilder*> parts;
    for (const char* name : kFigureParts) {
        rm::MeshBuilder* b = nullptr;
        w.root->CreateMeshBuilder(&b);
        if (b->Load((std::string(ZERVA_SOURCE_DIR) + "/model/" + name).c_str()) != rm::RM_OK) {
            std::fprintf(stderr, "retained_bench: %s does not load\n", name);
            return 1;
        }
        parts.push_back(b);
    }
    std::vector<Object> figures = MakeFigures(w, parts);
    WriteShot(w, "figures");
    PrintRow("100 copied figures", Measure(w, figures, seconds, kBeforeFigures));
    Release(w, figures);

    // Heap per copied figure: 100 copies made and drawn once, first in the
    // process as the recorded figure was.
    const size_t before = HeapInUse();
    std::vector<Object> objects = MakeFigures(w, parts);
    w.viewport->Clear(rm::D3DRMCLEAR_ALL);
    w.viewport->Render(w.scene);
    w.device->Update();
    const size_t after = HeapInUse();
    std::printf("memory per copied figure (before): %8.1f KiB  recorded on %s\n", kBeforeFigureHeap,
                kBeforeRecorded);
    std::printf("memory per copied figure (rm): %8.1f KiB\n", double(after - before) / 100 / 1024);
    Release(w, objects);

    for (auto* p : parts) p->Release();
    w.ambient->Release();
    w.sun->Release();
    w.viewport->Release();
    w.device->Release();
    w.camera->Release();
    w.scene->Release();
    w.root->Release();
    return 0;
}
