// The operations behind the scene built-ins, as the handlers call them with
// the script's arguments. Internal to the scene library (tests use it too).
#pragma once

#include <cstdint>

#include "scene/ObjectTable.h"

struct Vec3f {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

int32_t CreateStageObject();
int32_t CreateCameraObject(int32_t objectHandle, int x, int y, int width, int height);
int32_t CreateLightObject(int32_t objectHandle);
void ZoomCamera(int32_t cameraHandle, float amount);

void MoveObject(int32_t handle, Vec3f offset, float seconds);
void LocateObject(int32_t handle, Vec3f position);
Vec3f ObjectLocation(int32_t handle);
void TurnLeft(int32_t handle, float degrees);
void TurnRight(int32_t handle, float degrees, float seconds);
void TurnUp(int32_t handle, float degrees, float seconds);
void TurnPitch(int32_t handle, float degrees, float seconds);
void TurnYUp(int32_t handle);
// False when either handle names no object with the frames needed.
bool ObjectDirection(int32_t from, int32_t to, Vec3f* direction);
bool ObjectDistance(int32_t a, int32_t b, float* distance);
void ScaleObject(int32_t handle, float factor);
void LookAtObject(int32_t handle, int32_t target);

int32_t LoadMeshObject(int32_t parentHandle, const char* file);
int32_t GetPartByPath(int32_t figureHandle, const char* path);
int32_t CloneObject(int32_t handle);
void ColorObject(int32_t handle, uint32_t color);

// x2v of an object value: the position an object stands for.
Vec3f ObjectValuePosition(int32_t handle);
