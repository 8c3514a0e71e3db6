// The object table: one block of records, the lowest free handle first.
#include "scene/ObjectTable.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "rm/rm.h"
#include "scene/MotionPlayer.h"
#include "SceneInternal.h"

namespace {

SceneObject* g_records = nullptr;
int32_t g_count = -1;  // -1: the block does not exist yet
int32_t g_searchStart = 0;

// Marks a record whose deletion is under way, so that a malformed link
// (a record reached twice) cannot free it twice.
constexpr int32_t kHandleDeleting = -2;

void EnsureTable() {
    if (g_count >= 0) return;
    g_records = static_cast<SceneObject*>(
        KelRealloc(nullptr, static_cast<unsigned>(kObjectTableCapacity * sizeof(SceneObject))));
    g_count = 0;
}

template <typename T>
void ReleaseAndClear(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

void RemoveFromParentList(SceneObject* record) {
    SceneObject* parent = record->parent;
    if (!parent) return;
    for (SceneObject** slot = &parent->firstChild; *slot; slot = &(*slot)->nextSibling) {
        if (*slot == record) {
            *slot = record->nextSibling;
            return;
        }
    }
}

void TakeOutOfScene(SceneObject* record) {
    rm::Frame* parentFrame = record->parent ? record->parent->innerFrame : nullptr;
    if (IsKind(record, kKindLight) || IsKind(record, kKindPart)) {
        if (parentFrame && record->frame) parentFrame->DeleteChild(record->frame);
        if (IsKind(record, kKindPart)) ReleaseAndClear(record->texture);
    } else if (IsKind(record, kKindCamera)) {
        // The world library takes the camera's frames out of the scene and
        // frees it with its device and render target.
        KelDeleteCamera(record->worldCamera);
        record->worldCamera = nullptr;
        record->frame = record->innerFrame = nullptr;
        if (record->window) KelWinDestroy(record->window);
        record->window = nullptr;
    }
}

void DeleteRecord(SceneObject* record);

// The stage's default light is no child of the stage: it goes with the
// stage, or every create/delete cycle would keep one record taken. Nothing
// else may keep pointing at the freed (and soon reused) stage record.
void ForgetStage(SceneObject* stage) {
    for (int32_t i = 0; i < g_count; ++i) {
        SceneObject* record = &g_records[i];
        if (record->stage != stage || record == stage) continue;
        // A camera of the stage outside its tree would outlive its world
        // stage: it goes too.
        if ((IsKind(record, kKindLight) && !record->parent) || IsKind(record, kKindCamera)) {
            DeleteRecord(record);
        } else {
            record->stage = nullptr;
        }
    }
}

void DeleteRecord(SceneObject* record) {
    if (!record || record->kind[0] == 0 || record->handle == kHandleDeleting) return;
    int32_t index = static_cast<int32_t>(record - g_records);
    record->handle = kHandleDeleting;
    // Children go first, while this record's frames still exist: their
    // frames are taken out of this record's inner frame.
    SceneObject* child = record->firstChild;
    while (child) {
        SceneObject* next = child->nextSibling;
        DeleteRecord(child);
        child = next;
    }
    record->firstChild = nullptr;
    TakeOutOfScene(record);
    if (IsKind(record, kKindStage)) {
        ForgetStage(record);
        // The world stage goes with its record: scene frame, background and
        // its slot in the hall.
        KelDeleteStage(record->worldStage);
        record->worldStage = nullptr;
        record->frame = record->innerFrame = nullptr;
    }
    RemoveFromParentList(record);
    MotionRecordFreed(record);
    if (index < g_searchStart) g_searchStart = index;
    std::memset(record, 0, sizeof(SceneObject));
    record->handle = -1;
}

SceneObject* NewRecordOfKind(const char* kind) {
    SceneObject* record = NewObject();
    if (record) std::memcpy(record->kind, kind, 4);
    return record;
}

}  // namespace

bool IsKind(const SceneObject* record, const char* kind) {
    return record && std::memcmp(record->kind, kind, 4) == 0;
}

void CopyMotionData(SceneObject* to, const SceneObject* from) {
    to->duration = from->duration;
    to->elapsed = from->elapsed;
    to->lastTime = from->lastTime;
    std::memcpy(to->position, from->position, sizeof to->position);
    to->scale = from->scale;
    to->hScale = from->hScale;
    to->wScale = from->wScale;
    to->dScale = from->dScale;
    to->baseColor = from->baseColor;
    to->shading = from->shading;
    to->reflex = from->reflex;
    std::memcpy(to->rotation, from->rotation, sizeof to->rotation);
    to->link = from->link;
    to->flags = from->flags;
}

void SetObjectName(SceneObject* record, const char* name) {
    std::memset(record->name, 0, sizeof record->name);
    if (name) std::strncpy(record->name, name, kObjectNameSize - 1);
}

SceneObject* NewObject() {
    EnsureTable();
    for (int32_t i = g_searchStart; i < g_count; ++i) {
        if (g_records[i].kind[0] == 0) {
            g_searchStart = i + 1;
            std::memset(&g_records[i], 0, sizeof(SceneObject));
            g_records[i].handle = i;
            return &g_records[i];
        }
    }
    if (g_count > kMaxObjectHandle) return nullptr;
    SceneObject* record = &g_records[g_count];
    std::memset(record, 0, sizeof(SceneObject));
    record->handle = g_count++;
    // No record below `searchStart` is free (a freed one lowers it) and the
    // scan found none above: the next scan may start at the end, so that
    // filling the table is linear, not quadratic.
    g_searchStart = g_count;
    return record;
}

SceneObject* FindObject(int32_t handle) {
    EnsureTable();
    if (handle < 0 || handle >= g_count) return nullptr;
    SceneObject* record = &g_records[handle];
    return record->kind[0] ? record : nullptr;
}

SceneObject* FindPart(int32_t handle) {
    SceneObject* record = FindObject(handle);
    return IsKind(record, kKindPart) ? record : nullptr;
}

SceneObject* FindCamera(int32_t handle) {
    if (g_count < 0 || handle < 0 || handle >= g_count) return nullptr;
    SceneObject* record = &g_records[handle];
    return IsKind(record, kKindCamera) ? record : nullptr;
}

void AppendChild(SceneObject* parent, SceneObject* child) {
    if (!parent || !child || parent == child) return;
    child->parent = parent;
    child->nextSibling = nullptr;
    SceneObject** slot = &parent->firstChild;
    while (*slot) slot = &(*slot)->nextSibling;
    *slot = child;
}

int32_t ObjectCount() { return g_count; }

bool ObjectTableHasRoom() { return scene_detail::TableHasRoom(); }

namespace {
std::atomic<bool> g_loadStop{false};
std::atomic<void (*)()> g_loadProgress{nullptr};
}  // namespace

void RequestLoadStop() { g_loadStop = true; }

void SetLoadProgressHook(void (*hook)()) { g_loadProgress = hook; }

void LoadProgress() {
    void (*hook)() = g_loadProgress.load();
    if (!hook) return;
    using Clock = std::chrono::steady_clock;
    static Clock::time_point last;
    const Clock::time_point now = Clock::now();
    if (now - last < std::chrono::milliseconds(50)) return;
    last = now;
    hook();
}
bool LoadStopRequested() { return g_loadStop.load(std::memory_order_relaxed); }
void ClearLoadStop() { g_loadStop = false; }

void DeleteObject(int32_t handle) { DeleteRecord(FindObject(handle)); }

void ResetObjects() {
    if (g_count <= 0) return;
    // Cameras first (they unlink themselves from their stages), then the
    // stages with everything in their scenes.
    _KelHall* hall = nullptr;
    for (int32_t i = 0; i < g_count; ++i) {
        SceneObject* record = &g_records[i];
        if (IsKind(record, kKindCamera)) {
            TakeOutOfScene(record);
        } else if (IsKind(record, kKindPart)) {
            ReleaseAndClear(record->texture);
        }
    }
    for (int32_t i = 0; i < g_count; ++i) {
        SceneObject* record = &g_records[i];
        if (!IsKind(record, kKindStage) || !record->worldStage) continue;
        if (!hall) hall = record->worldStage->hall;
        KelDeleteStage(record->worldStage);
        record->worldStage = nullptr;
    }
    if (hall && hall->stageCount == 0) {
        _KelFree(hall->stages);
        hall->stages = nullptr;
    }
    std::memset(g_records, 0, static_cast<size_t>(g_count) * sizeof(SceneObject));
    g_count = 0;
    ClearActiveMotions();
    ClearLoadStop();
}

// --- Creators ---------------------------------------------------------------

int32_t NewStageObject(_KelStage* stage) {
    SceneObject* record = NewRecordOfKind(kKindStage);
    if (!record) return -1;
    record->worldStage = stage;
    record->frame = record->innerFrame = stage ? stage->sceneFrame : nullptr;
    record->stage = record;
    return record->handle;
}

int32_t NewCameraObject(int32_t parentHandle, _KelCamera* camera) {
    SceneObject* parent = FindObject(parentHandle);
    SceneObject* record = NewRecordOfKind(kKindCamera);
    if (!record) return -1;
    record->worldCamera = camera;
    if (camera) {
        record->frame = camera->outerFrame;
        record->innerFrame = camera->cameraFrame;
    }
    if (parent) {
        record->stage = parent->stage;
        AppendChild(parent, record);
    }
    return record->handle;
}

SceneObject* NewPartObject(SceneObject* parent) {
    SceneObject* record = NewRecordOfKind(kKindPart);
    if (!record) return nullptr;
    record->scale = record->hScale = record->wScale = record->dScale = 1.0f;
    record->reflex = 1.0f;
    record->baseColor = 0xFFFFFFFF;
    if (parent) {
        record->stage = parent->stage;
        AppendChild(parent, record);
    }
    return record;
}

SceneObject* NewLightObject() { return NewRecordOfKind(kKindLight); }

bool JoinFilePath(const char* prefix, const char* name, std::string* out) {
    out->clear();
    if (!prefix || !name) return false;
    size_t length = std::strlen(prefix) + std::strlen(name);
    if (length + 1 > kMaxPathBytes) return false;
    out->append(prefix).append(name);
    return true;
}

_KelHall* PublishedHall() { return static_cast<_KelHall*>(KelCBGetPointer(kKeyHall)); }

namespace scene_detail {

rm::Root* HallRoot() {
    _KelHall* hall = PublishedHall();
    return hall ? hall->d3drm : nullptr;
}

rm::Frame* StageSceneFrame(const SceneObject* record) {
    if (!record) return nullptr;
    const SceneObject* stage = record->stage;
    if (!IsKind(stage, kKindStage) || !stage->worldStage) return nullptr;
    return stage->worldStage->sceneFrame;
}

rm::Frame* ParentInnerFrame(const SceneObject* record) {
    return record && record->parent ? record->parent->innerFrame : nullptr;
}

bool BroadcastText(const char* key, std::string* text) {
    const char* value = KelCBGetText(key);
    if (!value) return false;
    *text = value;
    return true;
}

bool TableHasRoom() {
    EnsureTable();
    for (int32_t i = g_searchStart; i < g_count; ++i) {
        if (g_records[i].kind[0] == 0) return true;
    }
    return g_count <= kMaxObjectHandle;
}

void DiscardRecord(SceneObject* record) {
    if (!record) return;
    RemoveFromParentList(record);
    int32_t index = static_cast<int32_t>(record - g_records);
    if (index < g_searchStart) g_searchStart = index;
    std::memset(record, 0, sizeof(SceneObject));
    record->handle = -1;
}

}  // namespace scene_detail
