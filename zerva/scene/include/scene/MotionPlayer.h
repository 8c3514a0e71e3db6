// The motion player.
//
// Playing a motion on an object makes a playback entry (a "mot" record
// whose `parent` is the target) with a chain of keys (one "mot" record per
// matched node, chained through `firstChild`, each key's `parent` the part
// it drives). Every Render runs `PlayMotions`, which advances the active
// entries on the machine clock and moves and turns the parts.
//
// Entries and keys are ordinary object-table records. The player keeps
// pointers to them and to their targets; `DeleteObject` must call
// `MotionRecordFreed` for every record it frees so that the player drops
// those pointers at once and never acts on a freed (or reused) record.
#pragma once

struct SceneObject;

constexpr int kActiveListSize = 8192;     // room in the active list
constexpr int kAppendMotionLimit = 100;   // AppendMotion ignored above this many active
constexpr float kShortDuration = 0.001f;  // shorter entries complete at once
constexpr float kShortProgress = 1.2f;    // progress given to short entries
constexpr float kFinishTime = 10000.0f;   // `elapsed` set by FinishMotion

// Script-level operations (handles as the script passes them; bad handles do
// nothing, IsMoving answers 0).
void AppendMotion(int object, int motion, float seconds);
void AddMotion(int object, int motion, float seconds);
void StopMotion(int object);
void FinishMotion(int object);
int IsMoving(int object);

// Plays `motion` (may be null: the entry only lasts its seconds) on `object`
// now, alongside anything else. The motion is copied into keys; it may be
// deleted afterwards (the timed transforms pass a temporary record).
// Nothing happens when `object` is null or no record is free.
void StartPlayback(SceneObject* object, SceneObject* motion, float seconds);

// Appends one key per node of `node`'s subtree that matches a part of
// `target` by name and carries flags, children before their parent, behind
// `last`. Answers the new last record (null when a record could not be had).
SceneObject* BuildKeys(SceneObject* target, SceneObject* node, SceneObject* last);

// Advances every active entry to the machine clock; run by Render before
// the scene is drawn.
void PlayMotions();

// Moves and turns the key's part toward the key: `progress` is the share of
// the entry played so far (may exceed 1), `step` this frame's share.
void ApplyKey(SceneObject* key, float progress, float step);

// Orientation quaternion (s, x, y, z) of the frame whose axes are the
// direction `d` (z) and the up vector `u` (y).
void QuaternionFromAxes(const float d[3], const float u[3], float out[4]);

// Empties the active list; the table reset frees the records itself.
void ClearActiveMotions();

// Called by DeleteObject for each record it frees, after the record's
// children are deleted and before the record is zeroed (its fields other
// than `handle` still readable). The player removes every reference it holds to the record:
// an entry whose target is freed ends at the next PlayMotions; a key whose
// part is freed is skipped; a freed entry is taken out of its queue (the
// next queued entry, if any, takes its place). Never calls DeleteObject.
void MotionRecordFreed(SceneObject* record);

// The active list, for tests and the scene's inspection.
int ActiveMotionCount();
SceneObject* ActiveMotion(int index);  // null outside 0 .. count-1
