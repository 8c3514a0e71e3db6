// 100 figures of 15 parts each (the sample fighter and a hat) on one stage,
// each playing a queue of motions from model/ (a stand-by pose, then kicks,
// with a second motion added alongside), seen by a 640x480 camera. Per
// frame the clock moves on 1/60 s, figures whose queue ran dry get a new
// one, the motion player runs and the scene is drawn and read back.
//
// Prints the time per frame of the motion player, of the renderer and of
// both, the median of five runs, and the player's share of the frame. Then
// the heap taken per cloned figure (Clone of a figure, drawn once). The
// renderer's old unindexed path ("before") is no longer built: its figures
// are the ones this benchmark measured with it on this machine on the date
// of kBeforeRecorded, printed beside today's live ones.
//
// Usage: scene_bench [seconds per run, default 2]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "KelWorld.h"
#include "figure/Figure.h"
#include "machine/Machine.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "SceneBuiltins.h"
#include "scene/ObjectTable.h"

namespace {

constexpr int kFigures = 100;
constexpr int kPartsPerFigure = 15;
constexpr int kWidth = 640, kHeight = 480;
constexpr int kRuns = 5;

// The old unindexed path's figures, recorded on this machine (15 cores,
// llvmpipe) with this benchmark's release build before the path was removed.
constexpr const char* kBeforeRecorded = "2026-12-19";
constexpr double kBeforePlayerMs = 1.456;   // motion player, ms per frame
constexpr double kBeforeRenderMs = 70.752;  // renderer, ms per frame
constexpr double kBeforeCloneKiB = 666.1;   // heap per cloned figure

uint64_t g_stamp = 5'000'000'000ull;  // 100 ns units
uint64_t FakeTime() { return g_stamp; }
void AdvanceClock(double seconds) { g_stamp += static_cast<uint64_t>(seconds * 1e7 + 0.5); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Scene {
    std::vector<int> figures;
    std::vector<int> motions;  // standby first, then the kicks
};

int CountParts(const SceneObject* record) {
    int count = 0;
    for (const SceneObject* child = record->firstChild; child; child = child->nextSibling)
        count += 1 + CountParts(child);
    return count;
}

void Requeue(const Scene& scene, int figure, int round) {
    const std::vector<int>& m = scene.motions;
    AppendMotion(figure, m[0], 0.5f);
    AppendMotion(figure, m[1 + (figure + round) % (m.size() - 1)], 0.8f);
    AppendMotion(figure, m[1 + (figure + round + 1) % (m.size() - 1)], 0.6f);
    AddMotion(figure, m[0], 0.3f);
}

bool Build(Scene* scene) {
    const std::string source = std::string(ZERVA_SOURCE_DIR) + "/";
    KelCBSendValue(kKeyPathExe, source.c_str());
    KelWindow* view = KelWinCreate(nullptr, "scene bench", 0, 0, kWidth, kHeight, false);
    KelCBSendValue(kKeyCMainWindow, static_cast<void*>(view));
    _KelHall* hall = KelCreateHall(view);
    KelCBSendValue(kKeyHall, static_cast<void*>(hall));

    int stage = NewStageObject(KelCreateStage(hall));
    SceneObject* stageRecord = FindObject(stage);
    if (!stageRecord) return false;
    BuildStageLights(stage);
    KelWindow* window = KelWinCreate(view, "camera", 0, 0, kWidth, kHeight, true);
    KelCreateMainCamera(stageRecord->worldStage, window);
    _KelCamera* camera = stageRecord->worldStage->mainCamera;
    if (!camera || !camera->ready) return false;
    if (SceneObject* record = FindObject(NewCameraObject(stage, camera))) record->window = window;
    camera->outerFrame->SetPosition(stageRecord->innerFrame, 0.0f, 8.0f, -45.0f);

    std::string figure = ReadFile(source + "model/fighter.adf");
    figure += "\npartsname \"body.head.hat\"\nfilename \"cube.x\"\nposition (0, 1.2, 0)\nscale = 0.6\n";
    for (int i = 0; i < kFigures; ++i) {
        int handle = LoadAdfText(stage, figure.data(), figure.size(), source + "model/");
        SceneObject* root = FindObject(handle);
        if (!root) return false;
        if (CountParts(root) != kPartsPerFigure) {
            std::fprintf(stderr, "scene_bench: the figure has %d parts, not %d\n", CountParts(root),
                         kPartsPerFigure);
            return false;
        }
        root->frame->SetPosition(stageRecord->innerFrame, 4.0f * (i % 10) - 18.0f, 0.0f, 6.0f * (i / 10));
        scene->figures.push_back(handle);
    }
    for (const char* name : {"model/standby.mdf", "model/kick1.mdf", "model/kick2.mdf", "model/kick3.mdf",
                             "model/kick4.mdf", "model/kick5.mdf"}) {
        int motion = LoadMotion(name);
        if (motion < 0) return false;
        scene->motions.push_back(motion);
    }
    for (int figureHandle : scene->figures) Requeue(*scene, figureHandle, 0);
    return true;
}

struct Timing {
    double player = 0;  // seconds per frame
    double render = 0;
    long frames = 0;
};

Timing Run(const Scene& scene, double seconds, int round) {
    using Clock = std::chrono::steady_clock;
    Timing t;
    double playerTotal = 0, renderTotal = 0;
    auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        AdvanceClock(1.0 / 60.0);
        auto a = Clock::now();
        for (int figure : scene.figures)
            if (!IsMoving(figure)) Requeue(scene, figure, round + static_cast<int>(t.frames));
        PlayMotions();
        auto b = Clock::now();
        KelRenderScene();
        auto c = Clock::now();
        playerTotal += std::chrono::duration<double>(b - a).count();
        renderTotal += std::chrono::duration<double>(c - b).count();
        ++t.frames;
    }
    t.player = playerTotal / t.frames;
    t.render = renderTotal / t.frames;
    return t;
}

}  // namespace

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t HeapInUse() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Heap per figure for 100 clones of the first figure, drawn once.
double CloneMemoryPerFigure(const Scene& scene) {
    const size_t before = HeapInUse();
    std::vector<int> clones;
    for (int i = 0; i < kFigures; ++i) clones.push_back(CloneObject(scene.figures[0]));
    KelRenderScene();
    const size_t after = HeapInUse();
    for (int clone : clones) DeleteObject(clone);
    return double(after - before) / kFigures;
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    SetTimeSource(FakeTime);
    SetTimeBase();
    Scene scene;
    if (!Build(&scene)) {
        std::fprintf(stderr, "scene_bench: the scene could not be built\n");
        return 1;
    }
    for (int i = 0; i < 30; ++i) {  // warm up: buffers made, motions under way
        AdvanceClock(1.0 / 60.0);
        PlayMotions();
        KelRenderScene();
    }
    std::vector<double> player, render;
    long frames = 0;
    for (int run = 0; run < kRuns; ++run) {
        Timing t = Run(scene, seconds, run);
        player.push_back(t.player);
        render.push_back(t.render);
        frames += t.frames;
    }
    Timing now;
    now.player = Median(player);
    now.render = Median(render);
    Timing old;
    old.player = kBeforePlayerMs / 1e3;
    old.render = kBeforeRenderMs / 1e3;
    int active = ActiveMotionCount();
    std::printf("scene: %d figures x %d parts, queued motions, %dx%d, median of %d runs (%ld frames)\n",
                kFigures, kPartsPerFigure, kWidth, kHeight, kRuns, frames);
    std::printf("motion player:  %8.3f ms/frame  (%d active entries)\n", now.player * 1e3, active);
    std::printf("renderer:       %8.3f ms/frame\n", now.render * 1e3);
    std::printf("frame:          %8.3f ms/frame  %8.1f frames/s\n", (now.player + now.render) * 1e3,
                1.0 / (now.player + now.render));
    std::printf("player / frame: %8.1f %%\n", 100.0 * now.player / (now.player + now.render));
    std::printf("before: the old unindexed path as recorded on this machine on %s\n", kBeforeRecorded);
    std::printf("before renderer: %7.3f ms/frame\n", old.render * 1e3);
    std::printf("before frame:   %8.3f ms/frame  %8.1f frames/s\n", (old.player + old.render) * 1e3,
                1.0 / (old.player + old.render));
    std::printf("frame before / now: %6.2f\n", (old.player + old.render) / (now.player + now.render));
    const double oldMemory = kBeforeCloneKiB * 1024;
    // First in the process, as the recorded figure was: what was drawn
    // before changes how much the driver's pools hold.
    const double newMemory = CloneMemoryPerFigure(scene);
    std::printf("clone memory:   %8.1f KiB/figure  before %8.1f KiB/figure  ratio %5.2f\n", newMemory / 1024,
                oldMemory / 1024, oldMemory / newMemory);
    ResetObjects();
    return 0;
}
