// Any bytes as an MDF file: read, built into a motion tree and played on a
// small figure whose part names the motions of model/ use, over a few
// frames, then queued behind itself, deleted while its copies play,
// finished and stopped.
//
// The figure stays from one input to the next (loading its meshes is the
// slow part); the table is emptied and the figure made again when many
// records have been handed out.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Check.h"
#include "FuzzWorld.h"
#include "figure/Figure.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

const char kFigure[] =
    "partsname \"body\"\nfilename \"cube.x\"\n"
    "partsname \"body.head\"\nfilename \"cube.x\"\nposition (0, 1.5, 0)\n"
    "partsname \"body.larm\"\nfilename \"cube.x\"\nposition (0.8, 1.4, 0)\n"
    "partsname \"body.larm.lforearm\"\nfilename \"cube.x\"\nposition (0, -1, 0)\n"
    "partsname \"body.rthigh\"\nfilename \"cube.x\"\nscale = 0.5\n";

// Playing times chosen by the first byte: ordinary, zero, shorter than the
// shortest entry, negative, huge and not a number.
const float kSeconds[] = {0.5f, 0.0f, 0.0005f, -1.0f, 1e30f, __builtin_nanf("")};

constexpr int kRecordsBeforeReset = 4000;
int g_figure = -1;

int Figure() {
    if (g_figure >= 0 && ObjectCount() < kRecordsBeforeReset) return g_figure;
    FuzzEndInput();
    int stage = FuzzNewStage(false);
    g_figure = LoadAdfText(stage, kFigure, sizeof kFigure - 1, FuzzModelDirectory());
    FUZZ_CHECK(g_figure >= 0);
    return g_figure;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzWorldOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    float seconds = size ? kSeconds[data[0] % (sizeof kSeconds / sizeof kSeconds[0])] : 0.5f;
    const char* text = reinterpret_cast<const char*>(data);

    int figure = Figure();
    MdfScan scan;
    SceneObject* motion = ParseMotion(text, size, &scan);
    for (const MdfStatement& s : scan.statements) FUZZ_CHECK(s.line >= 1);
    FUZZ_CHECK(motion != nullptr);

    StartPlayback(FindObject(figure), motion, seconds);
    int motionHandle = motion->handle;
    AppendMotion(figure, motionHandle, seconds);
    AddMotion(figure, motionHandle, seconds);
    for (int frame = 0; frame < 4; ++frame) {
        FuzzAdvanceClock(0.2);
        PlayMotions();
        IsMoving(figure);
    }
    // The motion goes while its copies still play; then the rest ends.
    DeleteObject(motionHandle);
    PlayMotions();
    FinishMotion(figure);
    PlayMotions();
    StopMotion(figure);
    PlayMotions();
    return 0;
}
