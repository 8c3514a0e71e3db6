// The pose model over a loaded figure: parts, set and reset, angles, MDF
// poses put on the figure, picking by ray.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "pose/Pose.h"
#include "rm/rm.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

constexpr float kDegrees = 57.29577951308232f;

void Collect(SceneObject* record, const std::string& prefix, int parent, int depth,
             std::vector<PosePart>* parts) {
    for (SceneObject* child = record->firstChild; child; child = child->nextSibling) {
        if (!IsKind(child, kKindPart)) continue;
        PosePart part;
        part.name = child->name;
        part.path = prefix.empty() ? part.name : prefix + "." + part.name;
        part.handle = child->handle;
        part.parent = parent;
        part.depth = depth;
        std::copy(child->position, child->position + 3, part.rest.position);
        std::copy(child->rotation, child->rotation + 4, part.rest.rotation);
        // A part the file gave no orientation has its frames' identity turn.
        if (!(child->flags & kHasQuaternion)) {
            part.rest.rotation[0] = 1.0f;
            part.rest.rotation[1] = part.rest.rotation[2] = part.rest.rotation[3] = 0.0f;
        }
        parts->push_back(part);
        const int index = static_cast<int>(parts->size()) - 1;
        Collect(child, part.path, index, depth + 1, parts);
    }
}

// Ray against triangle (Moller-Trumbore); the distance along the ray or -1.
float HitTriangle(const rm::Vector& o, const rm::Vector& d, const rm::Vector& a, const rm::Vector& b,
                  const rm::Vector& c) {
    rm::Vector e1, e2, p, t, q;
    rm::VectorSubtract(&e1, &b, &a);
    rm::VectorSubtract(&e2, &c, &a);
    rm::VectorCrossProduct(&p, &d, &e2);
    const float det = rm::VectorDotProduct(&e1, &p);
    if (std::fabs(det) < 1e-12f) return -1.0f;
    const float inv = 1.0f / det;
    rm::VectorSubtract(&t, &o, &a);
    const float u = rm::VectorDotProduct(&t, &p) * inv;
    if (u < 0.0f || u > 1.0f) return -1.0f;
    rm::VectorCrossProduct(&q, &t, &e1);
    const float v = rm::VectorDotProduct(&d, &q) * inv;
    if (v < 0.0f || u + v > 1.0f) return -1.0f;
    const float distance = rm::VectorDotProduct(&e2, &q) * inv;
    return distance > 0.0f ? distance : -1.0f;
}

}  // namespace

bool SamePartPose(const PartPose& a, const PartPose& b, float tolerance) {
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(a.position[i] - b.position[i]) > tolerance) return false;
    }
    float dot = 0.0f;
    for (int i = 0; i < 4; ++i) dot += a.rotation[i] * b.rotation[i];
    const float sign = dot < 0.0f ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i) {
        if (std::fabs(a.rotation[i] - sign * b.rotation[i]) > tolerance) return false;
    }
    return true;
}

void NormalizeQuaternion(float q[4]) {
    const double length =
        std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]);
    if (!(length > 1e-12) || !std::isfinite(length)) {
        q[0] = 1.0f;
        q[1] = q[2] = q[3] = 0.0f;
        return;
    }
    for (int i = 0; i < 4; ++i) q[i] = static_cast<float>(q[i] / length);
}

void AnglesToQuaternion(const float degrees[3], float q[4]) {
    // With row vectors the matrix of a product a*b is M(b) M(a): the turn
    // yaw * pitch * roll applies roll first.
    const rm::Vector xAxis{1, 0, 0}, yAxis{0, 1, 0}, zAxis{0, 0, 1};
    rm::Quaternion qx, qy, qz, yx, out;
    rm::QuaternionFromRotation(&qx, &xAxis, degrees[0] / kDegrees);
    rm::QuaternionFromRotation(&qy, &yAxis, degrees[1] / kDegrees);
    rm::QuaternionFromRotation(&qz, &zAxis, degrees[2] / kDegrees);
    rm::QuaternionMultiply(&yx, &qy, &qx);
    rm::QuaternionMultiply(&out, &yx, &qz);
    q[0] = out.s;
    q[1] = out.v.x;
    q[2] = out.v.y;
    q[3] = out.v.z;
    NormalizeQuaternion(q);
}

void QuaternionToAngles(const float q[4], float degrees[3]) {
    float unit[4] = {q[0], q[1], q[2], q[3]};
    NormalizeQuaternion(unit);
    rm::Quaternion quaternion{unit[0], {unit[1], unit[2], unit[3]}};
    rm::Matrix4D m;
    rm::MatrixFromQuaternion(m, &quaternion);
    // m = Rz * Rx * Ry: row 2 is (cx sy, -sx, cx cy), m[0][1] = sz cx,
    // m[1][1] = cz cx.
    const float sx = std::clamp(-m[2][1], -1.0f, 1.0f);
    float x = std::asin(sx), y, z;
    if (std::fabs(sx) < 0.99999f) {
        y = std::atan2(m[2][0], m[2][2]);
        z = std::atan2(m[0][1], m[1][1]);
    } else {  // pitch of +-90: only yaw - roll is known; keep roll 0
        z = 0.0f;
        y = std::atan2(-m[0][2], m[0][0]);
    }
    degrees[0] = x * kDegrees;
    degrees[1] = y * kDegrees;
    degrees[2] = z * kDegrees;
    for (int i = 0; i < 3; ++i) {
        if (degrees[i] <= -180.0f) degrees[i] += 360.0f;
        if (std::fabs(degrees[i]) < 5e-5f) degrees[i] = 0.0f;
    }
}

// ---------------------------------------------------------------------------

bool PoseFigure::Attach(int figureHandle) {
    parts_.clear();
    figure_ = -1;
    SceneObject* root = ::FindPart(figureHandle);
    if (!root) return false;
    figure_ = figureHandle;
    Collect(root, std::string(), -1, 0, &parts_);
    return true;
}

int PoseFigure::FindPart(const std::string& path) const {
    for (size_t i = 0; i < parts_.size(); ++i) {
        if (parts_[i].path == path) return static_cast<int>(i);
    }
    return -1;
}

PartPose PoseFigure::Get(int part) const {
    PartPose pose;
    if (part < 0 || part >= static_cast<int>(parts_.size())) return pose;
    const SceneObject* record = FindObject(parts_[size_t(part)].handle);
    if (!record) return parts_[size_t(part)].rest;
    std::copy(record->position, record->position + 3, pose.position);
    std::copy(record->rotation, record->rotation + 4, pose.rotation);
    return pose;
}

PartPose PoseFigure::Shown(int part) const {
    PartPose pose = Get(part);
    if (part < 0 || part >= static_cast<int>(parts_.size())) return pose;
    const SceneObject* record = FindObject(parts_[size_t(part)].handle);
    if (!record || !record->frame || !record->innerFrame) return pose;
    rm::Quaternion q;
    if (rm::Succeeded(record->innerFrame->GetQuaternion(record->frame, &q))) {
        const float turn[4] = {q.s, q.v.x, q.v.y, q.v.z};
        // Keep the record's sign: q and -q are the same turn.
        float dot = 0.0f;
        for (int i = 0; i < 4; ++i) dot += turn[i] * pose.rotation[i];
        for (int i = 0; i < 4; ++i) pose.rotation[i] = dot < 0.0f ? -turn[i] : turn[i];
    }
    const SceneObject* parent = record->parent;
    rm::Vector at;
    if (parent && parent->innerFrame && rm::Succeeded(record->frame->GetPosition(parent->innerFrame, &at))) {
        // The player places a part at its position times its parent's
        // scale factors.
        float factor[3] = {1.0f, 1.0f, 1.0f};
        if (IsKind(parent, kKindPart)) {
            factor[0] = parent->wScale * parent->scale;
            factor[1] = parent->hScale * parent->scale;
            factor[2] = parent->dScale * parent->scale;
        }
        const float v[3] = {at.x, at.y, at.z};
        for (int i = 0; i < 3; ++i) {
            if (factor[i] != 0.0f) pose.position[i] = v[i] / factor[i];
        }
    }
    return pose;
}

void PoseFigure::SyncFromFrames() {
    for (size_t i = 0; i < parts_.size(); ++i) {
        SceneObject* record = ::FindPart(parts_[i].handle);
        if (!record) continue;
        const PartPose shown = Shown(static_cast<int>(i));
        // Only where the frames differ from the record: a record that holds
        // what is shown keeps its exact numbers.
        if (SamePartPose(shown, Get(static_cast<int>(i)), 1e-6f)) continue;
        std::copy(shown.position, shown.position + 3, record->position);
        std::copy(shown.rotation, shown.rotation + 4, record->rotation);
    }
}

void PoseFigure::Set(int part, const PartPose& pose) {
    if (part < 0 || part >= static_cast<int>(parts_.size())) return;
    SceneObject* record = ::FindPart(parts_[size_t(part)].handle);
    if (!record) return;
    // A key record of our own, never in the table: the player's ApplyKey at
    // the end of a key puts the pose on the frames and into the record,
    // exactly as a 0-second AppendMotion of this pose at the next Render.
    SceneObject key{};
    key.parent = record;
    key.flags = kHasPosition | kHasQuaternion;
    std::copy(pose.position, pose.position + 3, key.position);
    std::copy(pose.rotation, pose.rotation + 4, key.rotation);
    ApplyKey(&key, kShortProgress, 1.0f);
}

Pose PoseFigure::Current() const {
    Pose pose(parts_.size());
    for (size_t i = 0; i < parts_.size(); ++i) pose[i] = Get(static_cast<int>(i));
    return pose;
}

void PoseFigure::Apply(const Pose& pose) {
    if (pose.size() != parts_.size()) return;
    for (size_t i = 0; i < parts_.size(); ++i) Set(static_cast<int>(i), pose[i]);
}

Pose PoseFigure::Rest() const {
    Pose pose(parts_.size());
    for (size_t i = 0; i < parts_.size(); ++i) pose[i] = parts_[i].rest;
    return pose;
}

bool PoseFigure::DiffersFromRest(int part, float tolerance) const {
    if (part < 0 || part >= static_cast<int>(parts_.size())) return false;
    return !SamePartPose(Get(part), parts_[size_t(part)].rest, tolerance);
}

int PoseFigure::ApplyMdf(const char* text, size_t size) {
    SceneObject* motion = ParseMotion(text, size);
    if (!motion) return 0;
    int keyed = 0;
    for (size_t i = 0; i < parts_.size(); ++i) {
        const int32_t node = FindChildByPath(motion, parts_[i].path.c_str());
        const SceneObject* record = node >= 0 ? FindObject(node) : nullptr;
        if (!record || !(record->flags & (kHasPosition | kHasQuaternion))) continue;
        PartPose pose = Get(static_cast<int>(i));
        if (record->flags & kHasPosition) std::copy(record->position, record->position + 3, pose.position);
        if (record->flags & kHasQuaternion) std::copy(record->rotation, record->rotation + 4, pose.rotation);
        Set(static_cast<int>(i), pose);
        ++keyed;
    }
    DeleteObject(motion->handle);
    return keyed;
}

int PoseFigure::PickRay(const float origin[3], const float direction[3]) const {
    int best = -1;
    float bestDistance = std::numeric_limits<float>::max();
    for (size_t i = 0; i < parts_.size(); ++i) {
        const SceneObject* record = FindObject(parts_[i].handle);
        if (!record || !record->visual || !record->innerFrame) continue;
        // The ray in the part's own coordinates, where its vertices are.
        rm::Vector worldOrigin{origin[0], origin[1], origin[2]};
        rm::Vector worldAhead{origin[0] + direction[0], origin[1] + direction[1], origin[2] + direction[2]};
        rm::Vector o, ahead, d;
        record->innerFrame->InverseTransform(&o, &worldOrigin);
        record->innerFrame->InverseTransform(&ahead, &worldAhead);
        rm::VectorSubtract(&d, &ahead, &o);
        const std::vector<rm::Vector>& vertices = record->visual->Vertices();
        for (const rm::MeshBuilder::FaceRecord& face : record->visual->Faces()) {
            const std::vector<unsigned>& index = face.vertexIndices;
            for (size_t k = 2; k < index.size(); ++k) {
                if (index[0] >= vertices.size() || index[k - 1] >= vertices.size() ||
                    index[k] >= vertices.size())
                    continue;
                // Both windings: a part is picked from inside as well.
                const float hit =
                    HitTriangle(o, d, vertices[index[0]], vertices[index[k - 1]], vertices[index[k]]);
                // The ray's parameter is the same in every part's
                // coordinates (d is the world direction carried over).
                if (hit > 0.0f && hit < bestDistance) {
                    bestDistance = hit;
                    best = static_cast<int>(i);
                }
            }
        }
    }
    return best;
}
