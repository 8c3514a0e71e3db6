// The machine handlers of the scene built-ins and the machine hooks the
// scene provides (table reset, object values, motions and rendering at
// Render).
#include <optional>
#include <string>

#include "KelWorld.h"
#include "SceneBuiltins.h"
#include "machine/Opcodes.h"
#include "machine/Registration.h"
#include "scene/Motion.h"
#include "scene/MotionPlayer.h"

namespace {

// Binds script opcodes to scene operations. A handler reads its arguments by position from the
// machine context, turns vectors from VectorValue into Vec3f, and forwards to a scene function.
// Where that function answers something, the handler stores it as the result, converting vectors
// back. The handlers keep no state of their own and are reachable only through
// RegisterSceneBuiltins, which also installs the hooks.
Vec3f ToVec3f(VectorValue v) { return {v.x, v.y, v.z}; }
VectorValue ToValue(Vec3f v) { return {v.x, v.y, v.z}; }

void OnCreateStage(MachineContext& c) { ResultInt(c, CreateStageObject()); }

// Position and size go through unchecked because CreateCameraObject clamps them itself.
void OnCreateCamera(MachineContext& c) {
    ResultInt(c, CreateCameraObject(ArgInt(c, 0), ArgInt(c, 1), ArgInt(c, 2), ArgInt(c, 3), ArgInt(c, 4)));
}

void OnCreateLight(MachineContext& c) { ResultInt(c, CreateLightObject(ArgInt(c, 0))); }

void OnZoom(MachineContext& c) { ZoomCamera(ArgInt(c, 0), ArgFloat(c, 1)); }

// The third argument is a duration in seconds; MoveObject acts at once when it is below 0.001 and
// otherwise plays a motion.
void OnMove(MachineContext& c) { MoveObject(ArgInt(c, 0), ToVec3f(ArgVector(c, 1)), ArgFloat(c, 2)); }

// The unnamed "position" opcode: an immediate move in the object's own axes.
void OnPosition(MachineContext& c) { MoveObject(ArgInt(c, 0), ToVec3f(ArgVector(c, 1)), 0.0f); }

void OnLocate(MachineContext& c) { LocateObject(ArgInt(c, 0), ToVec3f(ArgVector(c, 1))); }

// A handle without a stage or frame gives the zero vector, the same answer as an object at the
// stage origin.
void OnGetLocation(MachineContext& c) { ResultVector(c, ToValue(ObjectLocation(ArgInt(c, 0)))); }

// Left takes no duration: TurnLeft rotates the frame directly, while Right, Up and Pitch pass
// seconds on to the motion player.
void OnLeft(MachineContext& c) { TurnLeft(ArgInt(c, 0), ArgFloat(c, 1)); }
void OnRight(MachineContext& c) { TurnRight(ArgInt(c, 0), ArgFloat(c, 1), ArgFloat(c, 2)); }
void OnUp(MachineContext& c) { TurnUp(ArgInt(c, 0), ArgFloat(c, 1), ArgFloat(c, 2)); }
void OnPitch(MachineContext& c) { TurnPitch(ArgInt(c, 0), ArgFloat(c, 1), ArgFloat(c, 2)); }
void OnYUp(MachineContext& c) { TurnYUp(ArgInt(c, 0)); }

// Direction and Distance leave their first argument as the result when a
// handle names no object.
void OnDirection(MachineContext& c) {
    Vec3f direction;
    if (ObjectDirection(ArgInt(c, 0), ArgInt(c, 1), &direction)) {
        ResultVector(c, ToValue(direction));
    } else {
        ResultInt(c, ArgInt(c, 0));
    }
}

void OnDistance(MachineContext& c) {
    float distance = 0.0f;
    if (ObjectDistance(ArgInt(c, 0), ArgInt(c, 1), &distance)) {
        ResultFloat(c, distance);
    } else {
        ResultInt(c, ArgInt(c, 0));
    }
}

void OnScale(MachineContext& c) { ScaleObject(ArgInt(c, 0), ArgFloat(c, 1)); }
void OnLookAt(MachineContext& c) { LookAtObject(ArgInt(c, 0), ArgInt(c, 1)); }

void OnLoadMesh(MachineContext& c) {
    int32_t parent = ArgInt(c, 0);
    // The optional is kept in a local so that the c_str() pointer stays valid during the call.
    // Without a string argument the answer is -1 and no load is tried.
    std::optional<std::string> file = ArgString(c, 1);
    ResultInt(c, file ? LoadMeshObject(parent, file->c_str()) : -1);
}

void OnGetParts(MachineContext& c) {
    int32_t figure = ArgInt(c, 0);
    std::optional<std::string> name = ArgString(c, 1);
    ResultInt(c, name ? GetPartByPath(figure, name->c_str()) : -1);
}

void OnClone(MachineContext& c) { ResultInt(c, CloneObject(ArgInt(c, 0))); }

// The cast keeps the bit pattern, so a colour with its top bit set, which arrives as a negative
// integer, is preserved: -1 becomes 0xFFFFFFFF.
void OnColor(MachineContext& c) { ColorObject(ArgInt(c, 0), static_cast<uint32_t>(ArgInt(c, 1))); }

void OnDelete(MachineContext& c) { DeleteObject(ArgInt(c, 0)); }

VectorValue ObjectValue(int32_t handle) { return ToValue(ObjectValuePosition(handle)); }

void RenderScene() { KelRenderScene(); }

}  // namespace

void RegisterSceneBuiltins() {
    RegisterBuiltin(op::CreateStage, OnCreateStage);
    RegisterBuiltin(op::CreateCamera, OnCreateCamera);
    RegisterBuiltin(op::CreateLight, OnCreateLight);
    RegisterBuiltin(op::Zoom, OnZoom);
    RegisterBuiltin(op::Move, OnMove);
    RegisterBuiltin(op::Position, OnPosition);
    RegisterBuiltin(op::Locate, OnLocate);
    RegisterBuiltin(op::GetLocation, OnGetLocation);
    RegisterBuiltin(op::Left, OnLeft);
    RegisterBuiltin(op::Right, OnRight);
    RegisterBuiltin(op::Up, OnUp);
    RegisterBuiltin(op::Pitch, OnPitch);
    // Pitch, Roll and RollRight share one handler, so a change to OnPitch alters all three
    // opcodes.
    RegisterBuiltin(op::Roll, OnPitch);
    RegisterBuiltin(op::RollRight, OnPitch);
    RegisterBuiltin(op::YUp, OnYUp);
    RegisterBuiltin(op::Direction, OnDirection);
    RegisterBuiltin(op::Distance, OnDistance);
    RegisterBuiltin(op::Scale, OnScale);
    RegisterBuiltin(op::LookAt, OnLookAt);
    RegisterBuiltin(op::LoadMesh, OnLoadMesh);
    RegisterBuiltin(op::GetParts, OnGetParts);
    RegisterBuiltin(op::Clone, OnClone);
    RegisterBuiltin(op::Color, OnColor);
    RegisterBuiltin(op::Delete, OnDelete);
    RegisterMotionBuiltins();

    // The machine reaches the scene through these four hooks, so their signatures must match what
    // the setters expect.
    SetResetObjectsHook(ResetObjects);
    SetObjectPositionHook(ObjectValue);
    SetPlayMotionsHook(PlayMotions);
    SetRenderSceneHook(RenderScene);
}
