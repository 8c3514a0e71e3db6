// Placing, moving, turning, scaling and measuring scene objects. The timed
// forms hand a one-key motion to the motion player.
#include <cstring>

#include "SceneBuiltins.h"
#include "SceneInternal.h"
#include "scene/MotionPlayer.h"

using namespace scene_detail;

namespace {

// Seconds below this act at once (compared in double precision).
constexpr double kImmediateSeconds = 0.001;

// Selects the kinds that MoveObject and LocateObject may shift in the scene; other kinds are
// ignored or only have values stored in their record.
bool IsPartOrCamera(const SceneObject* record) {
    return IsKind(record, kKindPart) || IsKind(record, kKindCamera);
}

// Plays a one-key motion (kind "mot", filled by `fill`) on the object over
// `seconds`; the player copies the key, so the record is freed at once.
// Without a free record nothing happens.
template <typename Fill>
void PlayOneKey(SceneObject* object, float seconds, Fill fill) {
    // The key comes from the same object table as scene objects, so a full table makes a timed
    // move or turn do nothing.
    SceneObject* key = NewObject();
    if (!key) return;
    std::memcpy(key->kind, kKindMotion, 4);
    fill(key);
    StartPlayback(object, key, seconds);
    DeleteObject(key->handle);
}

// The angle is in radians and goes into one element of the key's rotation; kRotationSteps marks
// the key as a rotation.
void PlayRotationStep(int32_t handle, int element, float angle, float seconds) {
    SceneObject* object = FindPart(handle);
    if (!object) return;
    PlayOneKey(object, seconds, [&](SceneObject* key) {
        key->rotation[element] = angle;
        key->flags = kRotationSteps;
    });
}

// Indexes into a key's rotation. TurnUp and TurnPitch share the pitch element with opposite signs,
// and TurnRight uses the yaw element.
constexpr int kPitchElement = 1;
constexpr int kYawElement = 2;

// Recurses through all descendants because scaling a visual affects only that visual. Records
// without a visual are left alone but still walked through. The stored scale compounds: two calls
// with 1.5 take it from 1 to 2.25.
void ScaleSubtree(SceneObject* record, float factor) {
    if (IsKind(record, kKindPart) && record->visual) {
        record->visual->Scale(factor, factor, factor);
        record->scale *= factor;
        if (record->frame) {
            record->frame->SetPosition(ParentInnerFrame(record), factor * record->position[0],
                                       factor * record->position[1], factor * record->position[2]);
        }
    }
    for (SceneObject* child = record->firstChild; child; child = child->nextSibling) {
        ScaleSubtree(child, factor);
    }
}

}  // namespace

// Has three outcomes: a motion record only stores the offset as a key, a part or camera with a
// duration below 0.001 seconds moves at once, and a longer duration plays a one-key motion.
void MoveObject(int32_t handle, Vec3f offset, float seconds) {
    SceneObject* object = FindObject(handle);
    if (!object) return;
    if (IsKind(object, kKindMotion)) {
        object->position[0] = offset.x;
        object->position[1] = offset.y;
        object->position[2] = offset.z;
        // Assigned rather than combined, so a position mark left by LocateObject is dropped and
        // the key counts as a relative move.
        object->flags = kRelativeMove;
        return;
    }
    if (!IsPartOrCamera(object)) return;
    if (static_cast<double>(seconds) < kImmediateSeconds) {
        if (!object->frame || !object->innerFrame) return;
        // Using the object's own inner frame as reference makes the offset relative to where it
        // stands and faces. If that frame is at (10, 0, 0) facing +x, an offset of (0, 0, 3) leads
        // to (13, 0, 0).
        object->frame->SetPosition(object->innerFrame, offset.x, offset.y, offset.z);
        rm::Vector p;
        // The record keeps positions in the parent's inner frame, so the result is read back in
        // that space instead of adding the offset.
        object->frame->GetPosition(ParentInnerFrame(object), &p);
        object->position[0] = p.x;
        object->position[1] = p.y;
        object->position[2] = p.z;
        return;
    }
    PlayOneKey(object, seconds, [&](SceneObject* key) {
        key->position[0] = offset.x;
        key->position[1] = offset.y;
        key->position[2] = offset.z;
        key->flags = kRelativeMove;
    });
}

// Takes stage coordinates but stores parent-relative ones for a placed part or camera. With an
// unrotated parent at (10, 0, 0), locating at (12, 0, 0) stores (2, 0, 0). Other records, such as
// motions, store the values as given.
void LocateObject(int32_t handle, Vec3f position) {
    SceneObject* object = FindObject(handle);
    if (!object) return;
    rm::Vector stored{position.x, position.y, position.z};
    rm::Frame* parentInner = ParentInnerFrame(object);
    if (IsPartOrCamera(object) && object->parent && object->frame) {
        object->frame->SetPosition(StageSceneFrame(object), position.x, position.y, position.z);
        // The stage's scene frame is its scene's root, so stage coordinates
        // are the world coordinates InverseTransform starts from.
        if (parentInner) {
            // The input is copied because the transform writes its result into stored.
            rm::Vector world = stored;
            parentInner->InverseTransform(&stored, &world);
        }
    }
    object->position[0] = stored.x;
    object->position[1] = stored.y;
    object->position[2] = stored.z;
    // Added to the existing flags, so what was set on the record before is kept.
    object->flags |= kHasPosition;
}

Vec3f ObjectLocation(int32_t handle) {
    SceneObject* object = FindObject(handle);
    if (!object || !object->stage || !object->frame) return {};
    rm::Vector p;
    object->frame->GetPosition(StageSceneFrame(object), &p);
    return {p.x, p.y, p.z};
}

// Acts at once without the motion player. The axis is the part's current up vector as seen from
// the stage, so a tilted part turns about its tilted axis.
void TurnLeft(int32_t handle, float degrees) {
    SceneObject* object = FindPart(handle);
    if (!object || !object->innerFrame) return;
    rm::Vector direction, up;
    object->innerFrame->GetOrientation(StageSceneFrame(object), &direction, &up);
    object->innerFrame->AddRotation(rm::D3DRMCOMBINE_AFTER, up.x, up.y, up.z, degrees * kDegreesToRadians);
}

void TurnRight(int32_t handle, float degrees, float seconds) {
    float angle = degrees * kDegreesToRadians;
    // A zero turn stops here, before a key record is taken or a playback started. Otherwise 90
    // degrees is played as about -1.571 radians.
    if (angle == 0.0f) return;
    PlayRotationStep(handle, kYawElement, -angle, seconds);
}

// The sign is the reverse of TurnPitch: 30 degrees plays as about -0.524 here and +0.524 there.
void TurnUp(int32_t handle, float degrees, float seconds) {
    PlayRotationStep(handle, kPitchElement, -(degrees * kDegreesToRadians), seconds);
}

void TurnPitch(int32_t handle, float degrees, float seconds) {
    PlayRotationStep(handle, kPitchElement, degrees * kDegreesToRadians, seconds);
}

void TurnYUp(int32_t handle) {
    SceneObject* object = FindObject(handle);
    if (!object || !object->innerFrame) return;
    // Points the inner frame's forward axis along the stage's y and its up axis along the stage's
    // z, replacing any earlier orientation.
    object->innerFrame->SetOrientation(StageSceneFrame(object), 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

// Gives a unit vector in the origin object's own axes, so a target straight ahead yields (0, 0, 1)
// whichever way the origin faces. The output is written only on success.
bool ObjectDirection(int32_t from, int32_t to, Vec3f* direction) {
    SceneObject* target = FindObject(to);
    SceneObject* origin = FindObject(from);
    if (!target || !origin || !target->frame || !origin->innerFrame) return false;
    rm::Vector v;
    target->frame->GetPosition(origin->innerFrame, &v);
    rm::VectorNormalize(&v);
    *direction = {v.x, v.y, v.z};
    return true;
}

bool ObjectDistance(int32_t a, int32_t b, float* distance) {
    SceneObject* first = FindObject(a);
    SceneObject* second = FindObject(b);
    if (!first || !second || !first->innerFrame || !second->innerFrame) return false;
    rm::Vector v;
    // Only the length of the offset is used, so the order of the handles does not matter for the
    // result: an offset of (3, 0, 4) gives 5.
    first->innerFrame->GetPosition(second->innerFrame, &v);
    *distance = rm::VectorModulus(&v);
    return true;
}

void ScaleObject(int32_t handle, float factor) {
    SceneObject* object = FindObject(handle);
    if (object) ScaleSubtree(object, factor);
}

void LookAtObject(int32_t handle, int32_t target) {
    SceneObject* object = FindObject(handle);
    SceneObject* aim = FindObject(target);
    if (!object || !aim || !object->innerFrame || !aim->innerFrame) return;
    // The z constraint keeps the object from rolling while it turns to face the target.
    object->innerFrame->LookAt(aim->innerFrame, nullptr, rm::D3DRMCONSTRAIN_Z);
}

Vec3f ObjectValuePosition(int32_t handle) {
    SceneObject* object = FindObject(handle);
    // Motions and other kinds give the zero vector. The handle's record is not tested for null
    // first, so this relies on IsKind answering false for null.
    bool placed = IsKind(object, kKindStage) || IsKind(object, kKindCamera) || IsKind(object, kKindPart) ||
                  IsKind(object, kKindLight);
    if (!placed) return {};
    // With a parent the stored position is used, which MoveObject and LocateObject keep relative
    // to that parent; without one the live frame is asked.
    if (object->parent) return {object->position[0], object->position[1], object->position[2]};
    if (!object->frame) return {};
    rm::Vector p;
    object->frame->GetPosition(nullptr, &p);
    return {p.x, p.y, p.z};
}
