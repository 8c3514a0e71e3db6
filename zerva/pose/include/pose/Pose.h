// Poses of a loaded figure, without any toolkit: the model of the pose
// editor and of `zerva --pose`.
//
// A pose is, for every part of a figure, the position relative to its
// parent and the orientation quaternion (s, x, y, z) that a motion key
// gives it. The model acts on the scene itself: a part's pose lives in its
// record's `position` and `rotation` fields (the values the motion player
// interpolates from) and is put on its frames through the player's own
// ApplyKey, so children follow and the picture is the one a program shows.
// Poses are written as MDF text that LoadMotion reads unchanged, and a
// sequence of poses is played by the machine's own motion player
// (AppendMotion, PlayMotions) on a clock of 60 frames a second, the clock of
// a headless run.
//
// Everything here uses the one object table and motion player of the
// process, on the interpreter thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SceneObject;
struct KelWindow;
struct _KelHall;

namespace rm {
class Frame;
class Viewport;
}  // namespace rm

// ---------------------------------------------------------------------------
// One part's pose and whole poses

struct PartPose {
    float position[3] = {0, 0, 0};
    float rotation[4] = {1, 0, 0, 0};  // s, x, y, z
};

// One PartPose per part, in the order of PoseFigure::parts().
using Pose = std::vector<PartPose>;

// Whether two part poses are the same within `tolerance` (q and -q are the
// same turn).
bool SamePartPose(const PartPose& a, const PartPose& b, float tolerance = 1e-5f);

// The unit quaternion of `q` (a zero quaternion becomes (1, 0, 0, 0)).
void NormalizeQuaternion(float q[4]);

// Angles in degrees about the parent's x, y and z axes <-> a quaternion.
// The turn applies z first, then x, then y (roll, pitch, yaw), all in the
// parent's axes. QuaternionToAngles answers angles in (-180, 180], x in
// [-90, 90].
void AnglesToQuaternion(const float degrees[3], float q[4]);
void QuaternionToAngles(const float q[4], float degrees[3]);

// ---------------------------------------------------------------------------
// The parts of a loaded figure

struct PosePart {
    std::string path;  // dotted name as in MDF files: "body.larm.lforearm"
    std::string name;  // the last segment
    int handle = -1;   // the part's record
    int parent = -1;   // index of the parent part; -1 below the figure root
    int depth = 0;     // 0 for the top-level parts
    PartPose rest;     // the pose the figure was loaded with
};

class PoseFigure {
public:
    // Takes the figure whose root record is `figureHandle` (as LoadAdf
    // answers); its current pose becomes the rest pose. False when the
    // handle names no part.
    bool Attach(int figureHandle);
    int figure() const { return figure_; }
    // Depth-first, children in the ADF's order (parents before children).
    const std::vector<PosePart>& parts() const { return parts_; }
    // The index of a dotted path, or -1.
    int FindPart(const std::string& path) const;

    // The pose the part's record holds: while a motion plays, the pose its
    // keys interpolate from, else the pose shown.
    PartPose Get(int part) const;
    // The pose the part's frames show.
    PartPose Shown(int part) const;
    // Takes what the frames show into the records, as after motions that
    // were stopped part-way (Get then answers what is shown).
    void SyncFromFrames();
    // Puts the pose on the part's record and frames (ApplyKey at the end of
    // a key). Indexes outside the parts do nothing.
    void Set(int part, const PartPose& pose);
    Pose Current() const;
    void Apply(const Pose& pose);  // a pose of another size is ignored
    Pose Rest() const;
    bool DiffersFromRest(int part, float tolerance = 1e-5f) const;

    // Reads MDF text as LoadMotion does and puts each position and
    // quaternion key of a part of this figure on it; the other parts keep
    // their pose. Answers the number of parts that got a key.
    int ApplyMdf(const char* text, size_t size);

    // The part hit by the ray from `origin` along `direction` (both in
    // scene-root coordinates): the nearest face of the parts' meshes; -1
    // when none is hit.
    int PickRay(const float origin[3], const float direction[3]) const;

private:
    int figure_ = -1;
    std::vector<PosePart> parts_;
};

// ---------------------------------------------------------------------------
// MDF text

struct MdfWriteOptions {
    bool onlyDiffering = true;  // only parts that differ from the rest pose
    std::string comment;        // first line, after "# " (may be empty)
};

// The pose as MDF text: for each part written, its "partsname" line and its
// "position" and normalised "quaternion" lines, in the parts' order.
std::string WriteMdf(const PoseFigure& figure, const Pose& pose, const MdfWriteOptions& options);

// ---------------------------------------------------------------------------
// Mirror left <-> right

// Pairs of part names (last segments) that mirror each other.
using MirrorMap = std::vector<std::pair<std::string, std::string>>;

// The sample fighter's names: larm/rarm, lforearm/rforearm, lhand/rhand,
// lthigh/rthigh, lshin/rshin, lfoot/rfoot.
MirrorMap DefaultMirrorMap();
// "left=right" a line; blank lines and lines starting with '#' are skipped.
// Lines without '=' are reported in `bad` (1-based) and skipped.
MirrorMap ParseMirrorMap(const std::string& text, std::vector<int>* bad = nullptr);
std::string MirrorMapText(const MirrorMap& map);
// The dotted path with every segment named in the map replaced by its
// partner.
std::string MirrorPath(const std::string& path, const MirrorMap& map);
// The pose reflected in the figure's x = 0 plane: each part takes its
// partner's pose, reflected (x negated; the quaternion's y and z negated).
// A part without a partner in this figure is reflected in place.
Pose MirrorPose(const PoseFigure& figure, const Pose& pose, const MirrorMap& map);

// ---------------------------------------------------------------------------
// Undo and redo

class PoseHistory {
public:
    // Records `before` as the pose to go back to. A change with the same
    // non-empty `mergeKey` as the last one (a drag, typing in a field) joins
    // it. Clears the redo list.
    void Record(const Pose& before, const std::string& mergeKey = {});
    // Ends merging: the next change is a step of its own.
    void Seal() { mergeKey_.clear(); }
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    // Given the current pose, answers the one to show and keeps `current`
    // for the way back. False (and nothing changes) when there is none.
    bool Undo(const Pose& current, Pose* out);
    bool Redo(const Pose& current, Pose* out);
    void Clear();

private:
    std::vector<Pose> undo_;
    std::vector<Pose> redo_;
    std::string mergeKey_;
};

// ---------------------------------------------------------------------------
// A sequence of poses played as a program plays them

struct SequenceStep {
    std::string file;      // the MDF file the step plays
    float seconds = 0.5f;  // AppendMotion's time
};

constexpr int kSequenceFramesPerSecond = 60;

// The machine clock's reading after `frame` frames of a headless run, in
// 100 ns stamps from the run's start (frame * 10^7 / 60, as that clock).
uint64_t SequenceFrameStamp(long frame);

class SequencePlayer {
public:
    ~SequencePlayer();
    // Loads each step's file as LoadMotion reads it (`files[i]` holds the
    // bytes of step i) for the figure. Stops anything the figure plays.
    void Setup(PoseFigure* figure, const std::vector<SequenceStep>& steps,
               const std::vector<std::string>& fileBytes);
    // Puts the figure in the pose a program that loads the figure and calls
    // AppendMotion for each step, in order, shows at its Render of frame
    // `frame` (frame 0 is the first Render). Plays forward from the frame
    // shown before, or from the start for an earlier frame. Owns the
    // machine clock (SetTimeSource) while it plays.
    void ShowFrame(long frame);
    long frame() const { return frame_; }
    // The first frame at which nothing plays any more (the queue is empty).
    long EndFrame();
    // Stops what the figure plays, its records taking the pose shown; the
    // next ShowFrame starts again.
    void Stop();
    // Removes the loaded motions and stops the figure.
    void Clear();
    bool empty() const { return motions_.empty(); }

private:
    void Restart();
    PoseFigure* figure_ = nullptr;
    std::vector<SequenceStep> steps_;
    std::vector<int> motions_;
    long frame_ = -1;
    long endFrame_ = -1;
};

// The program lines that play the steps on the figure named `figureVariable`:
// one "int NAME;" and "NAME = LoadMotion("FILE");" per distinct file, then
// "AppendMotion(FIGURE, NAME, SECONDS);" per step. `programDirectory` is the
// folder program names are taken from ("path.exe"); files are written
// relative to it ("model\kick.mdf", "..\poses\kick.mdf"), or as they are
// when it is empty.
std::string SequenceCode(const std::vector<SequenceStep>& steps, const std::string& figureVariable,
                         const std::string& programDirectory);

// ---------------------------------------------------------------------------
// A scene to look at a figure in (the editor's view and `zerva --pose`)

class PoseStudio {
public:
    // A stage with its lights, a main camera in a child window of `view`
    // (`width` x `height` at 0, 0) with a lamp on it, on the hall published
    // under "hall" (made on `view` when none is). False when no hall can be
    // had.
    bool Open(KelWindow* view, int width, int height);
    // Loads the ADF file at `path` (any folder; its parts are found beside
    // it) as the one figure on the stage, replacing the one before; frames
    // the camera on it. False when the file cannot be read or is empty.
    bool LoadFigure(const std::string& path);
    PoseFigure& figure() { return figure_; }
    bool hasFigure() const { return figure_.figure() >= 0; }

    // The camera orbits the point it looks at: yaw and pitch in degrees,
    // distance in units.
    void Orbit(float yawDegrees, float pitchDegrees);
    void Pan(float dx, float dy);  // in units of the view plane
    void Zoom(float factor);       // distance *= factor
    void FrameFigure();            // looks at the whole figure from the front
    float distance() const { return distance_; }

    // The ray through pixel (x, y) of the camera window, in scene-root
    // coordinates.
    bool RayAt(int x, int y, float origin[3], float direction[3]) const;
    // The window pixel of a scene-root point; false behind the camera.
    bool Project(const float world[3], float* x, float* y) const;
    // The scene-root position of a part's joint (its frame's origin), and
    // the axes its quaternion turns about (rows x, y, z: its outer frame's,
    // which are its parent's) in scene-root terms.
    bool JointFrame(int part, float origin[3], float axes[3][3]) const;

    // Draws the stage into the camera window.
    void Render();
    KelWindow* cameraWindow() const { return window_; }
    void Resize(int width, int height);

private:
    void PlaceCamera();
    int stage_ = -1;
    void* camera_ = nullptr;  // _KelCamera
    KelWindow* window_ = nullptr;
    PoseFigure figure_;
    float target_[3] = {0, 0, 0};
    float yaw_ = 0, pitch_ = 10, distance_ = 12;
};

// Reads a whole file (at most 64 MiB, a regular file). False when it
// cannot be read.
bool ReadPoseFile(const std::string& path, std::string* bytes);
// Writes `bytes` to a temporary name beside `path` and renames it into
// place. False (nothing replaced) when that fails.
bool WritePoseFile(const std::string& path, const std::string& bytes);
