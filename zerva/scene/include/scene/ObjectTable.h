// The scene object table: every stage, camera, light, mesh part, figure and
// motion a program makes is named by an integer handle that maps to one
// `SceneObject` record here. Records also serve the motion player internally
// (motion nodes, playback entries, keys). Records form trees (parent, first
// child, next sibling) that mirror the frame hierarchy of the scene.
//
// One table per process, shared by all machine contexts, created on first
// use and emptied when a program starts or a machine context is released.
// Only the interpreter thread touches it; there is no locking.
//
// Records live in one block that never moves, so a record pointer stays valid
// until that record is freed (after which the slot may be handed out again).
#pragma once

#include <cstdint>
#include <string>

struct KelWindow;
struct _KelHall;
struct _KelStage;
struct _KelCamera;

namespace rm {
class Frame;
class MeshBuilder;
class Light;
class Texture;
}  // namespace rm

// Room in the block, and the highest handle that can exist (8001 records).
constexpr int32_t kObjectTableCapacity = 16384;
constexpr int32_t kMaxObjectHandle = 8000;

// Kind tags: three lower-case letters and a NUL; all zero marks a free record.
inline constexpr char kKindStage[4] = "stg";
inline constexpr char kKindCamera[4] = "cam";
inline constexpr char kKindLight[4] = "lit";
inline constexpr char kKindPart[4] = "pat";
inline constexpr char kKindMotion[4] = "mot";

// Attribute bits of `flags`: which fields a figure part, motion node or key
// was given.
constexpr uint32_t kHasPosition = 0x1;  // absolute position key
constexpr uint32_t kHasScale = 0x2;
constexpr uint32_t kHasHScale = 0x4;
constexpr uint32_t kHasWScale = 0x8;
constexpr uint32_t kHasDScale = 0x10;
constexpr uint32_t kHasBaseColor = 0x20;
constexpr uint32_t kHasShading = 0x40;
constexpr uint32_t kHasReflex = 0x80;
constexpr uint32_t kHasQuaternion = 0x100;  // `rotation` holds s, x, y, z
constexpr uint32_t kHasTexture = 0x400;
constexpr uint32_t kRelativeMove = 0x800;    // `position` is a move in the object's own axes
constexpr uint32_t kRotationSteps = 0x1000;  // rotation[1..3] hold pitch, yaw, roll (radians)

constexpr int kObjectNameSize = 32;  // names hold at most 31 characters

struct SceneObject {
    int32_t handle;           // own index; -1 once freed
    char kind[4];             // kKind...; all zero when free
    rm::Frame* frame;         // outer frame: the one that is positioned
    rm::Frame* innerFrame;    // child of `frame`: turned; children attach here and
                              // distances/directions are measured from it
    rm::MeshBuilder* visual;  // parts: the mesh builder
    rm::Light* light;         // lights: the light; stages: the stage's ambient light
    SceneObject* stage;       // the stage record it belongs to (a stage: itself)
    rm::Texture* texture;     // parts: the texture applied (ApplyTexture); the record
                              // holds one reference of its own, released when the
                              // texture is replaced and when the record is freed
    KelWindow* window;        // cameras: the child window of the 3D view
    int32_t textureWrapped;   // parts: 1 once a texture wrap was made for the part
    SceneObject* parent;
    _KelStage* worldStage;    // stages: the world library's stage
    _KelCamera* worldCamera;  // cameras: the world library's camera
    SceneObject* firstChild;
    SceneObject* nextSibling;
    // Motion data, copied as one run by CopyMotionData (duration ... flags).
    float duration;      // playback entries: play time in seconds
    float elapsed;       // playback entries: seconds played so far
    float lastTime;      // playback entries: clock at the last update
    float position[3];   // parts, cameras: position relative to the parent's
                         // innerFrame; motion nodes and keys: the key position
    float scale;         // uniform factor; cameras: front plane set by Zoom
    float hScale;        // y factor
    float wScale;        // x factor
    float dScale;        // z factor
    uint32_t baseColor;  // 0xAARRGGBB
    uint32_t shading;    // render quality of the mesh builder
    float reflex;        // reflection value
    float rotation[4];   // quaternion s, x, y, z; or 0, pitch, yaw, roll steps
    SceneObject* link;   // objects: the entry driving them; entries: the next queued
    uint32_t flags;      // kHas... bits
    char name[kObjectNameSize];
};

// True when the record is live and of the given kind (kKind...).
bool IsKind(const SceneObject* record, const char* kind);

// Copies the motion data fields (`duration` through `flags`) from `from`.
void CopyMotionData(SceneObject* to, const SceneObject* from);

// Stores `name` cut to 31 characters (null stores the empty name).
void SetObjectName(SceneObject* record, const char* name);

// --- The table --------------------------------------------------------------

// A zeroed record with the lowest free handle (kind still zero: the caller
// sets it), or null when 8001 records are in use.
SceneObject* NewObject();
// The live record of `handle`, or null.
SceneObject* FindObject(int32_t handle);
// As FindObject, and the kind must be "pat" / "cam".
SceneObject* FindPart(int32_t handle);
SceneObject* FindCamera(int32_t handle);
// Sets the child's parent and appends it to the end of the parent's children.
void AppendChild(SceneObject* parent, SceneObject* child);
// Records handed out since the last reset (handles 0 .. ObjectCount()-1 exist).
int32_t ObjectCount();
// Frees the record with its whole subtree, taking its frames out of the
// scene (lights, cameras, parts); a camera or stage frees its world-library
// record too (KelDeleteCamera, KelDeleteStage).
// Children are freed before their parent; MotionRecordFreed (Motion.h) runs
// for every freed record before it is cleared. An unknown handle does nothing.
void DeleteObject(int32_t handle);
// Empties the table: frees every camera and stage of the world library
// (devices, render targets, scene frames, their slots in the hall's list),
// and empties the motion player's active list (ClearActiveMotions).
void ResetObjects();

// Whether NewObject would find a record now.
bool ObjectTableHasRoom();

// --- Long loads -------------------------------------------------------------
// A figure or motion file being parsed checks this flag as it goes; set (from
// any thread, or a signal handler: the window's Stop) it stops the load,
// which then answers -1 and keeps nothing, and every later load fails at
// once (the loader's too), until the table is emptied for the next program.
void RequestLoadStop();
bool LoadStopRequested();
void ClearLoadStop();
// Called by those loads as they go, at most every 50 ms: the window keeps its
// events going there (and may RequestLoadStop). Null: none.
void SetLoadProgressHook(void (*hook)());
void LoadProgress();

// --- Creators ---------------------------------------------------------------
// Each takes a record with NewObject and sets its kind; -1 / null when the
// table is full.

// Kind "stg": frame = innerFrame = the stage's sceneFrame, stage = itself.
int32_t NewStageObject(_KelStage* stage);
// Kind "cam" under the object `parentHandle`: frame = outerFrame,
// innerFrame = cameraFrame, stage = the parent's stage.
int32_t NewCameraObject(int32_t parentHandle, _KelCamera* camera);
// Kind "pat" under `parent` (may be null) with the part defaults: scale
// factors and reflex 1.0, baseColor 0xFFFFFFFF, stage = the parent's stage.
// No scene objects are made.
SceneObject* NewPartObject(SceneObject* parent);
// Kind "lit", no other field set.
SceneObject* NewLightObject();

// --- Stages, cameras, lights ------------------------------------------------

// The default parallel-point light and the stage's ambient light. False,
// after a message box, when the lights cannot be made (the caller deletes
// the stage).
bool BuildStageLights(int32_t stageHandle);
// After a display-device switch: restores every camera's front plane (when
// zoomed) and back plane.
void RefreshCameraPlanes();

// --- Mesh parts -------------------------------------------------------------

// Under the parent: reloads the parent's child of that name when the parent
// is a part that has one, else makes a new part from the X file (prefixed by
// "path.xfile"). Answers the part's handle, -1 when the parent is unknown or
// the table is full.
int32_t LoadMeshPart(int32_t parentHandle, const char* name, const char* file);
// The creation half of LoadMeshPart.
int32_t CreateMeshPart(int32_t parentHandle, const char* file);
// A direct child by name, or by a dotted path one level per segment; -1.
int32_t FindChildByPath(const SceneObject* record, const char* path);
// Makes the cylinder texture wrap for a part (once, marked in
// `textureWrapped`) and sets the texture on its mesh builder (null removes
// it); stores it in `texture`, taking a reference for the record and
// releasing the one it held before. The figure loader and Clone use it.
void ApplyTexture(SceneObject* part, rm::Texture* texture);
void MakeTextureWrap(SceneObject* part);

// --- File names -------------------------------------------------------------

// Longest joined file name, terminating NUL included.
constexpr size_t kMaxPathBytes = 260;
// `prefix` followed directly by `name` (no separator added). False, leaving
// `out` empty, when either is null or the result does not fit kMaxPathBytes;
// such a name is treated as a missing file.
bool JoinFilePath(const char* prefix, const char* name, std::string* out);

// --- Hall ---------------------------------------------------------------

// The hall published under "hall", or null.
_KelHall* PublishedHall();

// --- Machine ----------------------------------------------------------------

// Installs every scene built-in handler with the machine (the motion
// built-ins too, through RegisterMotionBuiltins; the figure loader's LoadAdf
// is registered by RegisterFigureBuiltins), and the machine hooks: table
// reset (ResetObjects), x2v of object values, and Render's PlayMotions and
// KelRenderScene. Safe to call more than once.
void RegisterSceneBuiltins();
