// Any bytes as an ADF file, loaded under a stage, played with a motion of
// model/ and deleted part by part. The parts' X files and textures are
// looked up in a folder that does not exist: each would be read in a child
// process, hundreds of times slower than the ADF reader itself, and their
// readers have targets of their own (xfile_fuzz; scene_fuzz loads figures
// of model/ with their meshes and draws them). So the parts have frames
// and empty mesh builders, and nothing is drawn.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "Check.h"
#include "FuzzWorld.h"
#include "figure/Figure.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

std::string ReadModelFile(const char* name) {
    std::ifstream in(FuzzModelDirectory() + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzWorldOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    AdfScan scan;
    int stage = FuzzNewStage(false);
    static const std::string noFiles = FuzzSourceDirectory() + "fuzz/no-such-folder/";
    int figure = LoadAdfText(stage, text, size, noFiles, &scan);
    for (const AdfStatement& s : scan.statements) FUZZ_CHECK(s.line >= 1);
    if (figure >= 0) {
        // The motion's text is read once; parsing it per input is cheap.
        static const std::string standbyText = ReadModelFile("standby.mdf");
        MdfScan motionScan;
        SceneObject* standby = ParseMotion(standbyText.data(), standbyText.size(), &motionScan);
        if (standby) AppendMotion(figure, standby->handle, 0.5f);
        FuzzAdvanceClock(0.2);
        PlayMotions();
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
