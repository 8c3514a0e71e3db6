// The object table: one block of records, the lowest free handle first.
#include "scene/ObjectTable.h"

#include <cstdlib>
#include <cstring>

namespace {

SceneObject* g_records = nullptr;
int32_t g_count = -1;        // -1: the block does not exist yet
int32_t g_searchStart = 0;
ObjectTableHooks g_hooks{};

void EnsureTable() {
    if (g_count >= 0) return;
    g_records = static_cast<SceneObject*>(std::calloc(kObjectTableCapacity, sizeof(SceneObject)));
    if (!g_records) std::abort();
    g_count = 0;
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
    if (!parent || !child) return;
    child->parent = parent;
    child->nextSibling = nullptr;
    SceneObject** slot = &parent->firstChild;
    while (*slot) slot = &(*slot)->nextSibling;
    *slot = child;
}

int32_t ObjectCount() { return g_count; }

void SetObjectTableHooks(const ObjectTableHooks& hooks) { g_hooks = hooks; }

bool JoinFilePath(const char* prefix, const char* name, std::string* out) {
    out->clear();
    if (!prefix || !name) return false;
    size_t length = std::strlen(prefix) + std::strlen(name);
    if (length + 1 > kMaxPathBytes) return false;
    out->append(prefix).append(name);
    return true;
}
