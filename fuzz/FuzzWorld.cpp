#include "FuzzWorld.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "KelUtils.h"
#include "KelWindow.h"
#include "KelWorld.h"
#include "app/App.h"
#include "machine/Builtins.h"
#include "machine/Opcodes.h"
#include "machine/Registration.h"
#include "scene/ObjectTable.h"

namespace {

constexpr int kMaxStages = 12;
constexpr int kMaxCameras = 8;

uint64_t g_stamp = 5'000'000'000ull;  // 100 ns units
_KelHall* g_hall = nullptr;
KelWindow* g_window = nullptr;
int g_stagesMade = 0;
int g_camerasMade = 0;
BuiltinHandler g_createStage = nullptr;
BuiltinHandler g_createCamera = nullptr;

uint64_t FakeTime() { return g_stamp; }
void NoSleep(uint32_t) {}

// A handler that writes no result yields -1, the failure value of both.
void CappedCreateStage(MachineContext& context) {
    if (g_stagesMade >= kMaxStages || !g_createStage) return;
    ++g_stagesMade;
    g_createStage(context);
}

void CappedCreateCamera(MachineContext& context) {
    if (g_camerasMade >= kMaxCameras || !g_createCamera) return;
    ++g_camerasMade;
    g_createCamera(context);
}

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


void FuzzWorldOnce() {
    if (g_hall) return;
    g_window = KelWinCreate(nullptr, "zerva fuzz", 0, 0, 96, 72, false);
    KelCBSendValue("gui.mainwindow", static_cast<void*>(g_window));
    KelCBSendValue("gui.cmainwindow", static_cast<void*>(g_window));
    g_hall = KelCreateHall(g_window);
    KelCBSendValue("hall", static_cast<void*>(g_hall));
    KelCBSendValue("path.exe", FuzzSourceDirectory().c_str());
    AppRegisterAll();
    g_createStage = RegisteredBuiltin(op::CreateStage);
    g_createCamera = RegisteredBuiltin(op::CreateCamera);
    RegisterBuiltin(op::CreateStage, CappedCreateStage);
    RegisterBuiltin(op::CreateCamera, CappedCreateCamera);
    FuzzResetMachine();
}

_KelHall* FuzzHall() { return g_hall; }

void FuzzAdvanceClock(double seconds) {
    g_stamp += static_cast<uint64_t>(seconds * 1e7 + 0.5);
}

int FuzzNewStage(bool withCamera) {
    int handle = NewStageObject(KelCreateStage(g_hall));
    SceneObject* stage = FindObject(handle);
    if (withCamera && stage) {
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
    g_stagesMade = 0;
    g_camerasMade = 0;
}

// The X reader's child process caps its address space unless it sees
// AddressSanitizer, and it only looks for GCC's sign of it. Under clang the
// cap leaves the sanitizer no room for its shadow memory, so every load
// would fail. The fuzz programs keep address-space caps out of the way;
// other limits pass through.
extern "C" int setrlimit(int resource, const void* limit) {
    constexpr int kAddressSpace = 9;  // RLIMIT_AS
    if (resource == kAddressSpace) return 0;
    return static_cast<int>(syscall(SYS_prlimit64, 0, resource, limit, nullptr));
}
