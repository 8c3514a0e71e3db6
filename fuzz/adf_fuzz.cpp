// Any bytes as an ADF file, loaded under a stage with a camera (parts and
// textures named by the input come from model/), drawn once, played with a
// motion of model/ and deleted part by part.
#include <cstddef>
#include <cstdint>

#include "Check.h"
#include "FuzzWorld.h"
#include "KelWorld.h"
#include "figure/Figure.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzWorldOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    AdfScan scan;
    int stage = FuzzNewStage(true);
    int figure = LoadAdfText(stage, text, size, FuzzModelDirectory(), &scan);
    for (const AdfStatement& s : scan.statements) FUZZ_CHECK(s.line >= 1);
    if (figure >= 0) {
        int standby = LoadMotion("model/standby.mdf");
        AppendMotion(figure, standby, 0.5f);
        FuzzAdvanceClock(0.2);
        PlayMotions();
        KelRenderScene();
        // Delete the last part first, then the figure.
        SceneObject* root = FindObject(figure);
        if (root && root->firstChild) DeleteObject(root->firstChild->handle);
        FuzzAdvanceClock(0.2);
        PlayMotions();
        DeleteObject(figure);
        PlayMotions();
    }
    FuzzEndInput();
    return 0;
}
