// 1000 small cubes, each in its own frame, drawn into a 640x480 viewport by
// the rm layer and, in the same process, by a raw OpenGL loop that draws the
// same vertex buffers with the same program and per-object uniforms. Both
// clear, draw every cube and read the picture back once per frame.
//
// Usage: retained_bench [seconds per measurement, default 3]
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gl.h"
#include "rm/rm.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kCubes = 1000;

void AddCube(rm::MeshBuilder* b, float h) {
    rm::Vector v[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                       {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    unsigned faces[] = {4, 0, 3, 2, 1, 4, 5, 6, 7, 4, 4, 4, 7, 3, 0,
                        4, 1, 2, 6, 5, 4, 3, 7, 6, 2, 4, 4, 0, 1, 5, 0};
    b->AddFaces(8, v, 0, nullptr, faces);
}

template <class F>
double FramesPerSecond(double seconds, F&& frame) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 5; ++i) frame();  // warm up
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

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    rm::Root* root = nullptr;
    rm::Direct3DRMCreate(&root);
    rm::Frame *scene = nullptr, *camera = nullptr;
    root->CreateFrame(nullptr, &scene);
    root->CreateFrame(scene, &camera);
    rm::Device* device = nullptr;
    if (root->CreateDeviceFromWindow(nullptr, 0, kWidth, kHeight, &device) != rm::RM_OK) {
        std::fprintf(stderr, "retained_bench: no OpenGL driver can draw here\n");
        return 1;
    }
    device->SetQuality(rm::D3DRMRENDER_GOURAUD);
    rm::Viewport* viewport = nullptr;
    root->CreateViewport(device, camera, 0, 0, kWidth, kHeight, &viewport);
    rm::Light *ambient = nullptr, *sun = nullptr;
    root->CreateLightRGB(rm::D3DRMLIGHT_AMBIENT, 0.2f, 0.2f, 0.2f, &ambient);
    root->CreateLightRGB(rm::D3DRMLIGHT_DIRECTIONAL, 0.8f, 0.8f, 0.8f, &sun);
    scene->AddLight(ambient);
    camera->AddLight(sun);

    std::vector<rm::Frame*> frames;
    std::vector<rm::MeshBuilder*> builders;
    for (int i = 0; i < kCubes; ++i) {
        rm::MeshBuilder* b = nullptr;
        root->CreateMeshBuilder(&b);
        AddCube(b, 0.15f);
        b->SetColorRGB(0.3f + 0.7f * (i % 7) / 6.0f, 0.5f, 1.0f - 0.7f * (i % 5) / 4.0f);
        rm::Frame* f = nullptr;
        root->CreateFrame(scene, &f);
        f->SetPosition(scene, (i % 40) * 0.5f - 10, (i / 40) * 0.5f - 6, 15 + (i % 3));
        f->AddRotation(rm::D3DRMCOMBINE_REPLACE, 1, 1, 0, 0.1f * i);
        f->AddVisual(b);
        frames.push_back(f);
        builders.push_back(b);
    }

    auto rmFrame = [&] {
        viewport->Clear(rm::D3DRMCLEAR_ALL);
        viewport->Render(scene);
        device->Update();
    };

    // The baseline: the same program, buffers, uniforms and draws, with the
    // per-object matrices precomputed (what the rm layer computes each frame).
    std::vector<rm::detail::DrawHandles> handles(kCubes);
    std::vector<std::array<float, 16>> models(kCubes);
    std::vector<std::array<float, 9>> normals(kCubes);
    for (int i = 0; i < kCubes; ++i) {
        if (!rm::detail::GetDrawHandles(device, builders[i], &handles[i])) {
            std::fprintf(stderr, "retained_bench: no draw handles\n");
            return 1;
        }
        rm::Matrix4D m;
        frames[i]->GetTransform(scene, m);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) models[i][r * 4 + c] = m[r][c];
        // Pure rotations: the normal matrix is the rotation itself.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) normals[i][r * 3 + c] = m[r][c];
    }
    const auto& h0 = handles[0];
    // View-projection as the viewport builds it for a camera at the origin:
    // perspective with front 1, back 100, field 0.5 on the larger side.
    float f = 1.0f, b = 100.0f, fx = 0.5f, fy = 0.5f * kHeight / kWidth;
    // Drawn upside down, as the viewport does, so rows read back top first.
    float viewProj[16] = {f / fx, 0, 0, 0, 0, -f / fy, 0, 0, 0, 0, (b + f) / (b - f), 1,
                          0,      0, -2 * b * f / (b - f), 0};
    std::vector<uint32_t> readback(size_t(kWidth) * kHeight);
    auto rawFrame = [&] {
        rm::detail::MakeCurrent(h0.machine);
        glBindFramebuffer(GL_FRAMEBUFFER, h0.framebuffer);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(h0.program);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glUniformMatrix4fv(h0.uViewProj, 1, GL_TRUE, viewProj);
        glUniform3f(h0.uEye, 0, 0, 0);
        glUniform3f(h0.uAmbient, 0.2f, 0.2f, 0.2f);
        // The same lights: the directional one on the camera, shining along +z.
        glUniform1i(h0.uLightCount, 1);
        int type = rm::D3DRMLIGHT_DIRECTIONAL;
        float color[3] = {0.8f, 0.8f, 0.8f}, dir[3] = {0, 0, 1};
        glUniform1iv(h0.uLightType, 1, &type);
        glUniform3fv(h0.uLightColor, 1, color);
        glUniform3fv(h0.uLightDir, 1, dir);
        for (int i = 0; i < kCubes; ++i) {
            const auto& h = handles[i];
            glUniformMatrix4fv(h.uModel, 1, GL_TRUE, models[i].data());
            glUniformMatrix3fv(h.uNormal, 1, GL_TRUE, normals[i].data());
            glUniform1i(h.uLighting, 1);
            glUniform1i(h.uFlat, 0);
            glUniform1i(h.uTextured, 0);
            glBindVertexArray(h.vertexArray);
            glDrawArrays(GL_TRIANGLES, h.first, h.count);
        }
        glBindVertexArray(0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, readback.data());
    };

    // Alternate the two, four times, and keep the best of each: the machine
    // may be busy with other work.
    double rmBest = 0, rawFps = 0;
    for (int round = 0; round < 4; ++round) {
        rmBest = std::max(rmBest, FramesPerSecond(seconds, rmFrame));
        rawFps = std::max(rawFps, FramesPerSecond(seconds, rawFrame));
    }
    std::printf("rm layer:        %8.1f frames/s (%d cubes, %dx%d)\n", rmBest, kCubes, kWidth, kHeight);
    std::printf("raw OpenGL:      %8.1f frames/s\n", rawFps);
    std::printf("ratio rm / raw:  %8.1f %%  (goal: at least 90 %%)\n", 100.0 * rmBest / rawFps);

    for (auto* fr : frames) fr->Release();
    for (auto* bl : builders) bl->Release();
    ambient->Release();
    sun->Release();
    viewport->Release();
    device->Release();
    camera->Release();
    scene->Release();
    root->Release();
    return 0;
}
