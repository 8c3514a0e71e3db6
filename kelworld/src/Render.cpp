// Rendering: every stage of the hall each frame, the frame-rate ring, and
// the default demonstration scenario.
#include <time.h>

#include <cstdint>
#include <cstdio>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "WorldInternal.h"
#include "rm/rm.h"

namespace {

// Draws the stages of a hall and keeps the frame timing that goes with it. KelRenderScene finds
// the published hall and passes it to RenderAll, which times the frame, sends the frame rate every
// sixteenth frame and then has RenderCamera draw each stage's main camera and those subcameras
// that are due. Timing and counters sit in g_render, shared by all halls and cameras.
// KelSetDefaultScenario fills a stage with a small moving scene and makes its main camera if there
// is none.
constexpr const char* kCaption = "D3DRM Sample";
constexpr int kRingSize = 16;
constexpr uint32_t kForcedUpdateEvery = 17;

// Counts in units of 100 ns, cut to 32 bits, so the value wraps about every 429 seconds. RenderAll
// takes unsigned differences, which stay right across a single wrap.
uint32_t SystemFrameClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t ticks =
        static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100;
    return static_cast<uint32_t>(ticks);
}

struct RenderState {
    uint32_t previousTime;
    // A flag of its own, because 0 is a possible clock reading and cannot mark "no frame yet".
    bool previousTaken;
    uint32_t ring[kRingSize];  // frame durations in ms
    // Equals the sum of the ring entries at all times; RenderAll subtracts the old entry before
    // adding the new one, so the ring is not summed each frame.
    uint32_t ringSum;
    uint32_t frameCount;
    uint32_t cameraRenderings;
};

RenderState g_render{};
uint32_t (*g_clock)() = SystemFrameClock;

// Sixteen frames of 20 ms sum to 320, an average of 20, hence 50 frames per second. Below 160 the
// average is under 10 ms and the answer is held at 100, which also keeps sums under 16 from
// dividing by zero.
int FramesPerSecond(uint32_t ringSum) {
    if (ringSum >= 160) return static_cast<int>(1000 / (ringSum / kRingSize));
    return 100;
}

}  // namespace

// A replacement clock must also count in 100 ns units, since RenderAll divides by 10000 to get
// milliseconds. Null brings the system clock back.
void KelSetFrameClock(uint32_t (*clock)()) { g_clock = clock ? clock : SystemFrameClock; }

void ResetRenderStateForTesting() { g_render = RenderState{}; }

uint32_t CameraRenderCount() { return g_render.cameraRenderings; }

// Returns 0 when nothing was drawn: no hall published, hall paused or not active. RenderAll does
// not test these itself, so KelOpenHall makes the same check before calling it.
int KelRenderScene() {
    auto* hall = static_cast<_KelHall*>(KelCBGetPointer(kKeyHall));
    if (!hall) return 0;
    if (hall->paused || !hall->active) return 0;
    return RenderAll(hall);
}

int RenderAll(_KelHall* hall) {
    const uint32_t now = g_clock();
    // The first frame has no predecessor and counts as 0 ms.
    if (!g_render.previousTaken) {
        g_render.previousTime = now;
        g_render.previousTaken = true;
    }
    const uint32_t duration = (now - g_render.previousTime) / 10000;
    const uint32_t position = g_render.frameCount % kRingSize;
    g_render.ringSum -= g_render.ring[position];
    g_render.ring[position] = duration;
    g_render.ringSum += duration;
    // True on the very first frame too, when the ring holds only zeros and the rate sent is 100.
    if (position == 0) {
        const int fps = FramesPerSecond(g_render.ringSum);
        // Under both names: the common one and the world library's own;
        // programs and modules may listen to either.
        KelCBSendValue(kKeyScreenUpdate, fps);
        KelCBSendValue(kKeyWorldScreenUpdate, fps);
    }
    g_render.previousTime = now;
    ++g_render.frameCount;

    // Listeners may add stages while we draw; index instead of holding the array.
    for (int i = 0; i < hall->stageCount; ++i) {
        _KelStage* stage = hall->stages[i];
        if (!stage) continue;
        _KelCamera* main = stage->mainCamera;
        if (main && main->viewport) {
            KelCBSendValue(kKeyPrerender, static_cast<void*>(stage));
            RenderCamera(main, stage->sceneFrame);
            KelCBSendValue(kKeyRender, static_cast<void*>(stage));
        }
        // Subcameras are drawn without the prerender and render sends. KelCreateCamera sets the
        // interval to 6 and starts phase from a running camera counter, which spreads the work: a
        // camera starting at 0 is first drawn on the sixth pass, one starting at 3 on the third,
        // and both every sixth pass from then on.
        for (_KelCamera* camera = stage->firstSubcamera; camera; camera = camera->next) {
            ++camera->phase;
            if (camera->phase >= camera->renderInterval) {
                camera->phase = 0;
                if (camera->viewport) RenderCamera(camera, stage->sceneFrame);
            }
        }
    }
    return 1;
}

int RenderCamera(_KelCamera* camera, rm::Frame* scene) {
    // Counted before the checks, so calls that draw nothing count as well. The count runs over all
    // cameras together, and so does the forced update below.
    ++g_render.cameraRenderings;
    if (!camera->viewport || !camera->device || !scene) return 0;
    rm::Viewport* viewport = camera->viewport;
    if (g_render.cameraRenderings % kForcedUpdateEvery == 0)
        viewport->ForceUpdate(0, 0, viewport->GetWidth() - 1, viewport->GetHeight() - 1);
    viewport->Clear(rm::D3DRMCLEAR_ALL);
    if (viewport->Render(scene) < 0) {
        KelMessageBox("Rendering scene failed.", kCaption);
        return 0;
    }
    if (camera->device->Update() < 0) {
        KelMessageBox("Updating device failed.", kCaption);
        return 0;
    }
    return 1;
}

namespace {

// The objects the default scenario makes; released whatever the outcome,
// the scene keeps what it uses.
struct ScenarioObjects {
    // Starting from null lets the destructor release just what was made when a build step returns
    // early.
    rm::MeshBuilder* builders[3] = {};
    rm::Mesh* meshes[3] = {};
    rm::Frame* frames[3] = {};
    rm::Frame* lightFrame = nullptr;
    rm::Light* lights[3] = {};

    ~ScenarioObjects() {
        for (auto* object : builders)
            if (object) object->Release();
        for (auto* object : meshes)
            if (object) object->Release();
        for (auto* object : frames)
            if (object) object->Release();
        if (lightFrame) lightFrame->Release();
        for (auto* object : lights)
            if (object) object->Release();
    }
};

int BuildFailed() {
    KelMessageBox("A failure occurred while building the scene.", kCaption);
    return 0;
}

}  // namespace

int KelSetDefaultScenario(_KelStage* stage) {
    if (!stage || !stage->hall || !stage->hall->d3drm || !stage->sceneFrame) return BuildFailed();
    rm::Root* root = stage->hall->d3drm;
    rm::Frame* scene = stage->sceneFrame;

    // A camera made here stays with the stage even if a later step fails.
    if (!stage->mainCamera) {
        stage->mainCamera = KelCreateCamera(stage);
        if (!stage->mainCamera) return BuildFailed();
        // The hall draws once it has a main camera.
        stage->hall->active = 1;
        stage->hall->paused = 0;
    }
    _KelCamera* camera = stage->mainCamera;

    ScenarioObjects made;
    static constexpr const char* kFiles[3] = {"sphere.x", "cube.x", "cube.x"};
    static constexpr float kScales[3] = {1.2f, 0.5f, 0.2f};
    static constexpr float kColors[3][3] = {{1.0f, 1.0f, 0.0f}, {0.2f, 1.0f, 0.8f}, {0.7f, 0.2f, 0.3f}};
    // All models load before any frame is created, so a missing file leaves no half-built objects
    // in the scene.
    for (int i = 0; i < 3; ++i) {
        if (rm::Failed(root->CreateMeshBuilder(&made.builders[i]))) return BuildFailed();
        if (rm::Failed(made.builders[i]->Load(kFiles[i]))) {
            char text[128];
            std::snprintf(text, sizeof text, "Failed to load the model file %s.", kFiles[i]);
            KelMessageBox(text, kCaption);
            return 0;
        }
    }
    for (int i = 0; i < 3; ++i) {
        rm::MeshBuilder* builder = made.builders[i];
        if (rm::Failed(builder->Scale(kScales[i], kScales[i], kScales[i])) ||
            rm::Failed(builder->SetColorRGB(kColors[i][0], kColors[i][1], kColors[i][2])))
            return BuildFailed();
    }

    // Each frame hangs below the one before it, so turning the sphere's frame carries both cubes
    // along.
    rm::Frame* parent = scene;
    for (int i = 0; i < 3; ++i) {
        if (rm::Failed(root->CreateFrame(parent, &made.frames[i])) ||
            rm::Failed(made.builders[i]->CreateMesh(&made.meshes[i])) ||
            rm::Failed(made.frames[i]->AddVisual(made.meshes[i])))
            return BuildFailed();
        parent = made.frames[i];
    }
    rm::Frame* a = made.frames[0];
    rm::Frame* b = made.frames[1];
    rm::Frame* c = made.frames[2];

    // Positions are relative to the frame given: b sits 7 along x from a, and c 3 along y from b,
    // which puts c at (7, 3, 0) in the scene at the start. The camera, 25 away from the origin,
    // keeps it within the back plane of 30 set in KelCreateCamera.
    if (!camera->cameraFrame || rm::Failed(camera->cameraFrame->SetPosition(scene, 0, 0, -25)) ||
        rm::Failed(a->SetPosition(scene, 0, 0, 0)) || rm::Failed(b->SetPosition(a, 7, 0, 0)) ||
        rm::Failed(c->SetPosition(b, 0, 3, 0)))
        return BuildFailed();
    if (rm::Failed(a->SetRotation(a, 0, 0, 1, 0.01f)) || rm::Failed(b->SetRotation(a, 0, 0, 1, 0.02f)) ||
        rm::Failed(c->SetRotation(b, 0.1f, 0.2f, 0.7f, 0.03f)))
        return BuildFailed();
    // Starting at z = -25, the positive z velocity carries the camera towards the objects.
    camera->cameraFrame->SetVelocity(scene, 0, 0.005f, 0.03f, false);

    // The point light gets its own frame between camera and objects, the ambient light belongs to
    // the scene, and the third hangs on the sphere's frame and moves with it. The chain stops at
    // the first failure, so no step uses an object that was not made.
    if (rm::Failed(root->CreateLightRGB(rm::D3DRMLIGHT_POINT, 0.9f, 0.8f, 0.7f, &made.lights[0])) ||
        rm::Failed(root->CreateFrame(scene, &made.lightFrame)) ||
        rm::Failed(made.lightFrame->SetPosition(scene, 0, 0, -7)) ||
        rm::Failed(made.lightFrame->AddLight(made.lights[0])) ||
        rm::Failed(root->CreateLightRGB(rm::D3DRMLIGHT_AMBIENT, 0.1f, 0.1f, 0.1f, &made.lights[1])) ||
        rm::Failed(scene->AddLight(made.lights[1])) ||
        rm::Failed(root->CreateLightRGB(rm::D3DRMLIGHT_PARALLELPOINT, 0.9f, 0.9f, 0.9f, &made.lights[2])) ||
        rm::Failed(a->AddLight(made.lights[2])))
        return BuildFailed();
    return 1;
}
