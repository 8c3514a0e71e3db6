// Motions: MDF files (MdfReader.h), the motion player (MotionPlayer.h) and
// the motion built-ins.
#pragma once

#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"

// Installs the handlers of LoadMotion, AppendMotion, AddMotion, StopMotion,
// FinishMotion and IsMoving with the machine. Called by RegisterSceneBuiltins.
void RegisterMotionBuiltins();
