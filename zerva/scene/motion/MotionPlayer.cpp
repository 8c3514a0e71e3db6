// The motion player: playback entries, their key chains, the active list.
//
// Bookkeeping that keeps the player away from freed records: every entry and
// key the player makes is marked with its role, and every record an entry
// or key drives carries a count of such references. When DeleteObject frees
// a record (MotionRecordFreed), a record with neither is passed over at
// once; otherwise the player drops every pointer it holds to it before the
// record is cleared.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "machine/Machine.h"
#include "rm/rm.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

enum Role : uint8_t { kNoRole = 0, kEntryRole = 1, kKeyRole = 2 };

SceneObject* g_active[kActiveListSize];
int g_activeCount = 0;
// Keyed by record address (records never move; DeleteObject marks a record
// being deleted by changing its handle, so the handle cannot be the key).
std::unordered_map<const SceneObject*, Role> g_role;
std::unordered_map<const SceneObject*, uint32_t> g_refs;  // entries and keys whose `parent` it is

float Clock() { return static_cast<float>(ElapsedSeconds()); }

Role RoleOf(const SceneObject* record) {
    auto found = g_role.find(record);
    return found == g_role.end() ? kNoRole : found->second;
}
void SetRole(const SceneObject* record, Role role) {
    if (role == kNoRole) {
        g_role.erase(record);
    } else {
        g_role[record] = role;
    }
}
void AddReference(const SceneObject* record) {
    if (record) ++g_refs[record];
}
void DropReference(const SceneObject* record) {
    auto found = g_refs.find(record);
    if (found == g_refs.end()) return;
    if (--found->second == 0) g_refs.erase(found);
}
bool Referenced(const SceneObject* record) { return g_refs.count(record) != 0; }

// The key after `record` in its entry's chain. A chain holds only keys:
// records a program hung below a key end it.
SceneObject* NextKey(const SceneObject* record) {
    SceneObject* next = record->firstChild;
    return next && RoleOf(next) == kKeyRole ? next : nullptr;
}

void RemoveActive(int index) {
    std::memmove(&g_active[index], &g_active[index + 1],
                 sizeof(SceneObject*) * static_cast<size_t>(g_activeCount - index - 1));
    g_active[--g_activeCount] = nullptr;
}

// Frees one entry the player has already taken out of the active list and
// out of every queue. The key chain is taken apart first so that no deep
// recursion runs and no key is looked for in a child list it is not in.
// Records a program hung below an entry or key (LoadMesh on its handle) stay
// in that record's child list and are deleted with it.
void FreeEntry(SceneObject* entry) {
    std::vector<SceneObject*> chain{entry};
    for (SceneObject* key = NextKey(entry); key; key = NextKey(key)) chain.push_back(key);
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        SceneObject* next = chain[i + 1];
        chain[i]->firstChild = next->nextSibling;  // only what was hung below it
        next->nextSibling = nullptr;
    }
    for (size_t i = chain.size(); i-- > 0;) {
        SceneObject* record = chain[i];
        DropReference(record->parent);
        record->parent = nullptr;
        record->link = nullptr;
        SetRole(record, kNoRole);
        DeleteObject(record->handle);
    }
}

// Frees `entry` and every entry queued behind it.
void FreeQueue(SceneObject* entry) {
    while (entry) {
        SceneObject* next = entry->link;
        FreeEntry(entry);
        entry = next;
    }
}

bool DiffersFrom(const float* a, const float* b, int count) {
    for (int i = 0; i < count; ++i) {
        if (a[i] != b[i]) return true;
    }
    return false;
}

SceneObject* NewEntry(SceneObject* object, SceneObject* motion, float seconds) {
    SceneObject* entry = NewObject();
    if (!entry) return nullptr;
    std::memcpy(entry->kind, kKindMotion, 4);
    entry->duration = seconds;
    entry->parent = object;  // not in the object's child list
    SetRole(entry, kEntryRole);
    AddReference(object);
    BuildKeys(object, motion, entry);
    return entry;
}

// Entries and keys never drive anything themselves.
bool CanBeDriven(const SceneObject* object) { return object && RoleOf(object) == kNoRole; }

// Every entry the player holds: the active ones and those queued behind them.
template <typename Visit>
void ForEachEntry(Visit visit) {
    for (int i = 0; i < g_activeCount; ++i) {
        for (SceneObject* entry = g_active[i]; entry; entry = entry->link) visit(entry);
    }
}

rm::Frame* StageFrame(const SceneObject* object) { return object->stage ? object->stage->frame : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------

void QuaternionFromAxes(const float d[3], const float u[3], float out[4]) {
    float t = (u[1] * d[2] - d[1] * u[2]) + u[1] + d[2] + 1.0f;
    if (!(t > 0.0f)) {
        out[0] = 1.0f;
        out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    // The vector part is taken with the sign the frames use for their own
    // quaternions (SetQuaternion, AddRotation), so that a slerp that starts
    // from this value starts at the frame's actual orientation.
    float S = 2.0f * std::sqrt(t);
    out[1] = (u[2] - d[1]) / S;
    out[2] = (d[0] - (d[1] * u[0] - u[1] * d[0])) / S;
    out[3] = ((d[0] * u[2] - u[0] * d[2]) - u[0]) / S;
    out[0] = S * 0.25f;
}

SceneObject* BuildKeys(SceneObject* target, SceneObject* node, SceneObject* last) {
    if (!target || !node) return last;
    if (!last) return nullptr;
    for (SceneObject* child = node->firstChild; child; child = child->nextSibling) {
        int32_t part = FindChildByPath(target, child->name);
        SceneObject* partRecord = part >= 0 ? FindObject(part) : nullptr;
        if (partRecord) {
            last = BuildKeys(partRecord, child, last);
            if (!last) return nullptr;
        }
    }
    if (node->flags != 0) {
        SceneObject* key = NewObject();
        if (!key) return nullptr;
        CopyMotionData(key, node);
        key->link = nullptr;
        std::memcpy(key->kind, kKindMotion, 4);
        key->parent = target;
        SetRole(key, kKeyRole);
        AddReference(target);
        last->firstChild = key;
        return key;
    }
    return last;
}

void ApplyKey(SceneObject* key, float progress, float step) {
    if (!key) return;
    SceneObject* target = key->parent;
    if (!target || IsKind(target, kKindStage) || key->flags == 0) return;
    if (!target->frame || !target->innerFrame) return;
    const float alpha = std::min(progress, 1.0f);
    rm::Frame* inner = target->innerFrame;
    SceneObject* parent = target->parent;
    rm::Frame* parentInner = parent ? parent->innerFrame : nullptr;

    if (key->flags & kRotationSteps) {
        const float pitch = key->rotation[1], yaw = key->rotation[2], roll = key->rotation[3];
        if (pitch != 0.0f || yaw != 0.0f || roll != 0.0f) {
            rm::Frame* stageFrame = StageFrame(target);
            rm::Vector d, u, r;
            inner->GetOrientation(stageFrame, &d, &u);
            rm::VectorCrossProduct(&r, &d, &u);
            if (yaw != 0.0f) inner->AddRotation(rm::D3DRMCOMBINE_AFTER, u.x, u.y, u.z, step * yaw);
            if (pitch != 0.0f) inner->AddRotation(rm::D3DRMCOMBINE_AFTER, r.x, r.y, r.z, step * pitch);
            if (roll != 0.0f) inner->AddRotation(rm::D3DRMCOMBINE_AFTER, d.x, d.y, d.z, step * roll);
            inner->GetOrientation(stageFrame, &d, &u);
            const float direction[3] = {d.x, d.y, d.z}, up[3] = {u.x, u.y, u.z};
            QuaternionFromAxes(direction, up, target->rotation);
        }
    }
    if ((key->flags & kHasQuaternion) && DiffersFrom(target->rotation, key->rotation, 4)) {
        rm::Quaternion from{target->rotation[0],
                            {target->rotation[1], target->rotation[2], target->rotation[3]}};
        rm::Quaternion to{key->rotation[0], {key->rotation[1], key->rotation[2], key->rotation[3]}};
        rm::Quaternion q;
        rm::QuaternionSlerp(&q, &from, &to, alpha);
        inner->SetQuaternion(target->frame, &q);
        if (progress > 1.0f) std::copy(key->rotation, key->rotation + 4, target->rotation);
    }
    if ((key->flags & kHasPosition) && DiffersFrom(target->position, key->position, 3)) {
        float v[3];
        for (int i = 0; i < 3; ++i) v[i] = (1.0f - alpha) * target->position[i] + alpha * key->position[i];
        if (parentInner) {
            // Only parts carry scale factors: a stage's stay 0 and a camera's
            // `scale` is its front plane, so objects placed directly on a
            // stage or a camera are not scaled.
            if (IsKind(parent, kKindPart)) {
                v[0] *= parent->wScale * parent->scale;
                v[1] *= parent->hScale * parent->scale;
                v[2] *= parent->dScale * parent->scale;
            }
            target->frame->SetPosition(parentInner, v[0], v[1], v[2]);
        }
        if (progress > 1.0f) std::copy(key->position, key->position + 3, target->position);
    }
    // A relative key holds an offset, not a place: comparing it with the
    // object's position would stop a move whenever the two happen to meet.
    // A zero offset moves nothing by itself.
    if ((key->flags & kRelativeMove) && parentInner) {
        rm::Vector offset{key->position[0], key->position[1], key->position[2]};
        rm::Vector world, there, current;
        inner->Transform(&world, &offset);
        parentInner->InverseTransform(&there, &world);
        target->frame->GetPosition(parentInner, &current);
        float moved[3] = {current.x + step * (there.x - current.x), current.y + step * (there.y - current.y),
                          current.z + step * (there.z - current.z)};
        target->frame->SetPosition(parentInner, moved[0], moved[1], moved[2]);
        std::copy(moved, moved + 3, target->position);
    }
}

void StartPlayback(SceneObject* object, SceneObject* motion, float seconds) {
    if (!CanBeDriven(object)) return;
    if (g_activeCount >= kActiveListSize) return;
    SceneObject* entry = NewEntry(object, motion, seconds);
    if (!entry) return;
    entry->lastTime = Clock();
    g_active[g_activeCount++] = entry;
}

void AddMotion(int object, int motion, float seconds) {
    SceneObject* target = FindObject(object);
    if (!target) return;
    StartPlayback(target, FindObject(motion), seconds);
}

void AppendMotion(int object, int motion, float seconds) {
    if (motion < 0 || g_activeCount > kAppendMotionLimit) return;
    SceneObject* target = FindObject(object);
    if (!CanBeDriven(target)) return;
    SceneObject* entry = NewEntry(target, FindObject(motion), seconds);
    if (!entry) return;
    entry->link = nullptr;
    if (!target->link) {
        entry->lastTime = Clock();
        g_active[g_activeCount++] = entry;
        target->link = entry;
    } else {
        SceneObject* last = target->link;
        while (last->link) last = last->link;
        last->link = entry;
    }
}

void PlayMotions() {
    const float now = Clock();
    int i = 0;
    while (i < g_activeCount) {
        SceneObject* entry = g_active[i];
        if (!IsKind(entry, kKindMotion)) {
            RemoveActive(i);
            continue;
        }
        SceneObject* target = entry->parent;
        if (!target) {  // the target was deleted: the entry and its queue end
            RemoveActive(i);
            FreeQueue(entry);
            continue;
        }
        float dt = now - entry->lastTime;
        entry->elapsed += dt;
        if (entry->elapsed > entry->duration) dt = std::max(dt - (entry->elapsed - entry->duration), 0.0f);
        entry->lastTime = now;
        float progress, step;
        if (entry->duration < kShortDuration) {
            progress = kShortProgress;
            step = 1.0f;
        } else {
            progress = entry->elapsed / entry->duration;
            step = dt / entry->duration;
        }
        target->link = entry;
        for (SceneObject* key = NextKey(entry); key; key = NextKey(key)) ApplyKey(key, progress, step);
        if (progress > 1.0f) {
            SceneObject* next = entry->link;
            entry->link = nullptr;
            if (!next) {
                target->link = nullptr;
                RemoveActive(i);
                FreeEntry(entry);
                continue;
            }
            target->link = next;
            next->lastTime = Clock();
            g_active[i] = next;
            FreeEntry(entry);
        }
        ++i;
    }
}

void StopMotion(int object) {
    SceneObject* target = FindObject(object);
    if (!target) return;
    int i = 0;
    while (i < g_activeCount) {
        SceneObject* entry = g_active[i];
        if (entry && entry->parent == target) {
            target->link = nullptr;
            RemoveActive(i);
            FreeQueue(entry);
            continue;
        }
        ++i;
    }
}

void FinishMotion(int object) {
    SceneObject* target = FindObject(object);
    if (!target) return;
    for (int i = 0; i < g_activeCount; ++i) {
        SceneObject* entry = g_active[i];
        if (!entry || entry->parent != target) continue;
        SceneObject* last = entry;
        while (last->link) {
            SceneObject* next = last->link;
            last->link = nullptr;
            FreeEntry(last);
            last = next;
        }
        target->link = last;
        last->elapsed = kFinishTime;
        g_active[i] = last;
    }
}

int IsMoving(int object) {
    SceneObject* target = FindObject(object);
    if (!target || IsKind(target, kKindStage)) return 0;
    for (int i = 0; i < g_activeCount; ++i) {
        if (g_active[i] && g_active[i]->parent == target) return 1;
    }
    return 0;
}

void ClearActiveMotions() {
    std::fill(g_active, g_active + kActiveListSize, nullptr);
    g_activeCount = 0;
    g_role.clear();
    g_refs.clear();
}

int ActiveMotionCount() { return g_activeCount; }

SceneObject* ActiveMotion(int index) {
    return index >= 0 && index < g_activeCount ? g_active[index] : nullptr;
}

void MotionRecordFreed(SceneObject* record) {
    if (!record) return;
    const Role role = RoleOf(record);
    const bool referenced = Referenced(record);
    if (role == kNoRole && !referenced) return;

    if (referenced) {  // entries and keys that drive it lose their target
        ForEachEntry([&](SceneObject* entry) {
            if (entry->parent == record) entry->parent = nullptr;
            for (SceneObject* key = NextKey(entry); key; key = NextKey(key)) {
                if (key->parent == record) key->parent = nullptr;
            }
        });
        g_refs.erase(record);
    }

    if (role == kKeyRole) {  // deleted from outside: take it out of its chain
        ForEachEntry([&](SceneObject* entry) {
            for (SceneObject* link = entry; link; link = NextKey(link)) {
                if (link->firstChild == record) {
                    // The keys after it went with it, as its children; what
                    // was hung below `link` stays there.
                    link->firstChild = record->nextSibling;
                    break;
                }
            }
        });
        DropReference(record->parent);
    } else if (role == kEntryRole) {  // deleted from outside: take it out of its queue
        SceneObject* target = record->parent;
        SceneObject* next = record->link;
        for (int i = 0; i < g_activeCount; ++i) {
            if (g_active[i] == record) {
                if (next) {
                    next->lastTime = Clock();
                    g_active[i] = next;
                } else {
                    RemoveActive(i);
                }
                if (target && target->link == record) target->link = next;
                break;
            }
            bool unlinked = false;
            for (SceneObject* entry = g_active[i]; entry; entry = entry->link) {
                if (entry->link == record) {
                    entry->link = next;
                    unlinked = true;
                    break;
                }
            }
            if (unlinked) break;
        }
        DropReference(target);
    }
    SetRole(record, kNoRole);
}
