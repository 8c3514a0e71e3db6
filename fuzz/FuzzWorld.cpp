#include "FuzzWorld.h"

#include <unistd.h>

#include <vector>

#include "Check.h"
#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "KelWorld.h"
#include "app/App.h"
#include "compiler/Compiler.h"
#include "machine/Builtins.h"
#include "machine/Opcodes.h"
#include "machine/Registration.h"
#include "rm/rm.h"
#include "scene/ObjectTable.h"
#include "machine/Testing.h"

namespace {

uint64_t g_stamp = 5'000'000'000ull;  // 100 ns units
_KelHall* g_hall = nullptr;
KelWindow* g_window = nullptr;

// A built-in that only runs `Cap` times per input; past the cap it writes
// no result, which yields the failure value (-1 for these).
template <uint8_t Opcode, int Cap>
struct Capped {
    static inline BuiltinHandler original = nullptr;
    static inline int used = 0;
    static void Handle(MachineContext& context) {
        if (used >= Cap || !original) return;
        ++used;
        original(context);
    }
    static void Install() {
        original = RegisteredBuiltin(Opcode);
        RegisterBuiltin(Opcode, Handle);
    }
};
// Devices, windows and mesh files (each X file is read in a child process)
// are the costly built-ins: a loop of them would make one input run for
// minutes within its instruction budget.
using CappedStage = Capped<op::CreateStage, 12>;
using CappedCamera = Capped<op::CreateCamera, 8>;
using CappedMesh = Capped<op::LoadMesh, 6>;
using CappedFigure = Capped<op::LoadAdf, 1>;
// Each motion file is read and parsed whole; a loop of them is mdf_fuzz's
// work a thousand times over.
using CappedMotion = Capped<op::LoadMotion, 8>;

uint64_t FakeTime() { return g_stamp; }
void NoSleep(uint32_t) {}

void FuzzResetMachine() {
    ResetMachineForTesting();
    SetTimeSource(FakeTime);
    SetSleepFunction(NoSleep);
    SetInstructionBudget(kFuzzInstructionBudget);
    SetTimeBase();
}

}  // namespace

const std::string& FuzzSourceDirectory() {
    static const std::string directory = std::string(ZERVA_SOURCE_DIR) + "/";
    return directory;
}

std::string FuzzModelDirectory() { return FuzzSourceDirectory() + "model/"; }

void FuzzMachineOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    KelCBSendValue(kKeyPathExe, FuzzSourceDirectory().c_str());
    AppRegisterAll();
    CappedStage::Install();
    CappedCamera::Install();
    CappedMesh::Install();
    CappedFigure::Install();
    CappedMotion::Install();
    FuzzResetMachine();
}

void FuzzWorldOnce() {
    if (g_hall) return;
    FuzzMachineOnce();
    g_window = KelWinCreate(nullptr, "zerva fuzz", 0, 0, 96, 72, false);
    // The view under both of the application's names, as it publishes them.
    KelCBSendValue(kKeyMainWindow, static_cast<void*>(g_window));
    KelCBSendValue(kKeyCMainWindow, static_cast<void*>(g_window));
    g_hall = KelCreateHall(g_window);
    KelCBSendValue(kKeyHall, static_cast<void*>(g_hall));
}

_KelHall* FuzzHall() { return g_hall; }

void FuzzAdvanceClock(double seconds) { g_stamp += static_cast<uint64_t>(seconds * 1e7 + 0.5); }

int FuzzNewStage(bool withCamera) {
    // The table reset (FuzzEndInput) frees the world stage with its record.
    _KelStage* world = KelCreateStage(g_hall);
    int handle = NewStageObject(world);
    if (handle < 0) KelDeleteStage(world);
    SceneObject* stage = FindObject(handle);
    if (withCamera && stage && stage->worldStage) {
        // A camera record, so that the table reset releases its device and
        // destroys its window as it does for a program's camera.
        KelWindow* window = KelWinCreate(g_window, "fuzz camera", 0, 0, 64, 48, true);
        KelCreateMainCamera(stage->worldStage, window);
        if (SceneObject* camera = FindObject(NewCameraObject(handle, stage->worldStage->mainCamera))) {
            camera->window = window;
        } else {
            KelWinDestroy(window);
        }
    }
    return handle;
}

void FuzzRunImage(CodeImage image, int slices) {
    RunCodeImage(image);
    for (int i = 0; i < slices && ActiveContext(); ++i) {
        RunSlice();
        FuzzAdvanceClock(1.0 / 30.0);
    }
}

void FuzzEndInput() {
    StopActiveProgram();
    ResetObjects();
    FuzzResetMachine();
    CappedStage::used = 0;
    CappedCamera::used = 0;
    CappedMesh::used = 0;
    CappedFigure::used = 0;
    CappedMotion::used = 0;
}

void FuzzProgramText(const uint8_t* data, size_t size) {
    CompileResult result = CompileText(reinterpret_cast<const char*>(data), size);
    if (result.errorMessage) {
        FreeCodeImage(result.image);
        return;
    }
    FuzzRunImage(result.image, 8);
    FuzzEndInput();
}

void FuzzCheckMeshGeometry(rm::MeshBuilder* builder) {
    unsigned vertexCount = 0, normalCount = 0, faceDataSize = 0;
    FUZZ_CHECK(builder->GetGeometry(&vertexCount, nullptr, &normalCount, nullptr, &faceDataSize, nullptr) >=
               0);
    FUZZ_CHECK(vertexCount == builder->GetVertexCount());
    std::vector<rm::Vector> vertices(vertexCount), normals(normalCount);
    std::vector<unsigned> faceData(faceDataSize + 1);
    unsigned faceDataRoom = faceDataSize + 1;
    FUZZ_CHECK(builder->GetGeometry(&vertexCount, vertices.data(), &normalCount, normals.data(),
                                    &faceDataRoom, faceData.data()) >= 0);
    size_t at = 0;
    unsigned faces = 0;
    while (at < faceDataSize && faceData[at] != 0) {
        unsigned n = faceData[at++];
        for (unsigned k = 0; k < n; ++k) {
            FUZZ_CHECK(at + 1 < faceData.size());
            FUZZ_CHECK(faceData[at] < vertexCount);
            FUZZ_CHECK(normalCount == 0 || faceData[at + 1] < normalCount);
            at += 2;
        }
        ++faces;
    }
    FUZZ_CHECK(faces == builder->GetFaceCount());
    rm::Box box;
    FUZZ_CHECK(builder->GetBox(&box) >= 0);
}
