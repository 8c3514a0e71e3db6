// Motions: the MDF reader, motion trees and the motion player.
//
// A loaded motion is a tree of "mot" records mirroring a figure's part tree
// by names. Playing a motion on an object makes a playback entry (a "mot"
// record whose `parent` is the target) with a chain of keys (one "mot" record
// per matched node, chained through `firstChild`, each key's `parent` the
// part it drives). Every Render runs `PlayMotions`, which advances the
// active entries on the machine clock and moves and turns the parts.
//
// Entries and keys are ordinary object-table records. The player keeps
// pointers to them and to their targets; `DeleteObject` must call
// `MotionRecordFreed` for every record it frees so that the player drops
// those pointers at once and never acts on a freed (or reused) record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SceneObject;

// ---------------------------------------------------------------------------
// Number reading of the MDF and ADF readers (locale-independent)

// "%f": skips leading white space, then reads an optional sign, digits with
// an optional decimal point and an optional exponent, stopping at the first
// character that cannot continue the number (or at `end`). False when no
// number starts there. Values beyond the float range become +-infinity.
bool ReadDecimal(const char* begin, const char* end, float* out);
// "%X": skips leading white space, an optional 0x or 0X, then reads
// hexadecimal digits of either case (values above 0xFFFFFFFF saturate).
// False when no digit starts there.
bool ReadHex(const char* begin, const char* end, uint32_t* out);

// ---------------------------------------------------------------------------
// Files named by programs

// Reads the file "path.exe" followed directly by `name` (no separator added;
// "path.exe" ends in one), found with the rm path rule ("\\" is "/",
// segments matched case-insensitively when the name does not exist as
// written). False when `name` is null, "path.exe" is unset or empty, the
// joined name does not fit 260 bytes with its NUL, or the file is missing,
// not a regular file, larger than kMaxDataFileBytes or unreadable.
// `joined`, when given, receives the joined name as written (also on a
// failed read).
constexpr std::uintmax_t kMaxDataFileBytes = std::uintmax_t(64) << 20;
bool ReadProgramFile(const char* name, std::string* bytes, std::string* joined = nullptr);

// ---------------------------------------------------------------------------
// MDF text

enum class MdfKey : uint8_t {
    PartName,    // "partsname" "a.b.c"
    Position,    // "position" (x, y, z)
    Quaternion,  // "quaternion" (s, x, y, z)
    Scale,       // "scale" = f
    WScale,      // "wscale" = f
    HScale,      // "hscale" = f
    DScale,      // "dscale" = f
    Reflex,      // "reflex" = f
    Shading,     // "shading" = hex
    BaseColor,   // "basecolor" = hex
};

// One well-formed line of an MDF file.
struct MdfStatement {
    MdfKey key;
    int line;            // 1-based line number where the statement starts
    std::string path;    // PartName: the dotted name path between the quotes
    float values[4];     // Position: x, y, z; Quaternion: s, x, y, z; scales: [0]
    uint32_t hex;        // Shading, BaseColor
};

struct MdfScan {
    std::vector<MdfStatement> statements;  // in file order
    std::vector<int> skippedLines;         // 1-based: unknown words and malformed lines
};

// Reads MDF text. Accepts any bytes; reading stops at the first NUL byte or
// at `size`. Blank and comment lines are neither statements nor skipped.
MdfScan ScanMdf(const char* text, size_t size);

// Builds a motion tree from MDF text: a root record (kind "mot", no name,
// flags 0) with one node per distinct part path. Data lines before any
// "partsname", and lines of a part name that got no record, are ignored.
// Returns the root, or null when no record is free for it.
SceneObject* ParseMotion(const char* text, size_t size, MdfScan* scan = nullptr);

// The node for a dotted name path below a motion root, created (with its
// missing ancestors) when new. Null for an empty path or a full table.
SceneObject* FindOrCreateMotionNode(SceneObject* root, const char* path);

// LoadMotion: reads "path.exe" followed by `fileName` (path rule of the rm
// resolver: "\\" is "/", segments matched case-insensitively when needed).
// Answers the motion handle, or -1 (no "path.exe", joined path of 260 bytes
// or more, missing or unreadable file, full table).
int LoadMotion(const char* fileName);

// ---------------------------------------------------------------------------
// Playback

constexpr int kActiveListSize = 8192;      // room in the active list
constexpr int kAppendMotionLimit = 100;    // AppendMotion ignored above this many active
constexpr float kShortDuration = 0.001f;   // shorter entries complete at once
constexpr float kShortProgress = 1.2f;     // progress given to short entries
constexpr float kFinishTime = 10000.0f;    // `elapsed` set by FinishMotion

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

// Installs the handlers of LoadMotion, AppendMotion, AddMotion, StopMotion,
// FinishMotion and IsMoving with the machine. Called by RegisterSceneBuiltins.
void RegisterMotionBuiltins();
