// Helpers shared by the scene built-ins (not part of the public header).
#pragma once

#include <string>

#include "rm/rm.h"
#include "scene/ObjectTable.h"

struct _KelHall;

namespace scene_detail {

constexpr float kDegreesToRadians = 0.017453292f;

// The retained-mode root of the published hall, or null.
rm::Root* HallRoot();
// The scene frame of the record's stage (null when the record has none).
rm::Frame* StageSceneFrame(const SceneObject* record);
// The parent's inner frame, or null.
rm::Frame* ParentInnerFrame(const SceneObject* record);
// The text of a broadcast string value ("C"), or false when it has none.
bool BroadcastText(const char* key, std::string* text);
// True when a record could be taken now without failing.
bool TableHasRoom();
// Frees a record that was just taken and never made visible to the scene.
void DiscardRecord(SceneObject* record);

}  // namespace scene_detail
