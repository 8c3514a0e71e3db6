// The motion built-ins: LoadMotion, AppendMotion, AddMotion, StopMotion,
// FinishMotion and IsMoving.
#include <optional>
#include <string>

#include "machine/Opcodes.h"
#include "machine/Registration.h"
#include "scene/MdfReader.h"
#include "scene/Motion.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

void LoadMotionBuiltin(MachineContext& context) {
    // When ArgString yields no string, LoadMotion is not called and the result is -1, a handle
    // that AppendMotion turns away at once.
    std::optional<std::string> file = ArgString(context, 0);
    ResultInt(context, file ? LoadMotion(file->c_str()) : -1);
}

// The entry waits behind what the object's link already leads to, and starts at once only if that
// link is empty.
void AppendMotionBuiltin(MachineContext& context) {
    AppendMotion(ArgInt(context, 0), ArgInt(context, 1), ArgFloat(context, 2));
}

// Unlike AppendMotion, this starts a separate active entry at once, beside those already driving
// the object.
void AddMotionBuiltin(MachineContext& context) {
    AddMotion(ArgInt(context, 0), ArgInt(context, 1), ArgFloat(context, 2));
}

void StopMotionBuiltin(MachineContext& context) { StopMotion(ArgInt(context, 0)); }

// The last queued entry stays active, so IsMoving still gives 1 until PlayMotions retires it.
void FinishMotionBuiltin(MachineContext& context) { FinishMotion(ArgInt(context, 0)); }

void IsMovingBuiltin(MachineContext& context) { ResultInt(context, IsMoving(ArgInt(context, 0))); }

}  // namespace

void RegisterMotionBuiltins() {
    RegisterBuiltin(op::LoadMotion, &LoadMotionBuiltin);
    RegisterBuiltin(op::AppendMotion, &AppendMotionBuiltin);
    RegisterBuiltin(op::AddMotion, &AddMotionBuiltin);
    RegisterBuiltin(op::StopMotion, &StopMotionBuiltin);
    RegisterBuiltin(op::FinishMotion, &FinishMotionBuiltin);
    RegisterBuiltin(op::IsMoving, &IsMovingBuiltin);
    SetPlayMotionsHook(&PlayMotions);
}
