// The scene the pose editor and `zerva --pose` show a figure in: a stage
// with its default lights, one camera that orbits the figure, a lamp on it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "KelWorld.h"
#include "figure/Figure.h"
#include "pose/Pose.h"
#include "rm/rm.h"
#include "scene/ObjectTable.h"

namespace {

constexpr float kRadians = 0.017453292f;
// Zoom's limit of 300 stays below this, so zooming out does not push the target past the back
// plane.
constexpr float kBackPlane = 400.0f;
constexpr float kLampLevel = 0.4f;
constexpr uint32_t kBackground = 0xFF303038;

_KelCamera* Camera(void* camera) { return static_cast<_KelCamera*>(camera); }

}  // namespace

// Reuses the published hall, or makes one on the view and publishes it for later callers. Each
// later step needs the one before: stage, lights, window, main camera, lamp.
bool PoseStudio::Open(KelWindow* view, int width, int height) {
    _KelHall* hall = PublishedHall();
    if (!hall && view) {
        hall = KelCreateHall(view);
        KelCBSendValue(kKeyHall, static_cast<void*>(hall));
    }
    if (!hall || !hall->d3drm || !view) return false;
    _KelStage* stage = KelCreateStage(hall);
    if (!stage) return false;
    stage_ = NewStageObject(stage);
    if (stage_ < 0) return false;
    BuildStageLights(stage_);
    stage->sceneFrame->SetSceneBackground(kBackground);

    window_ = KelWinCreate(view, "", 0, 0, std::max(width, 10), std::max(height, 10), true);
    KelCreateMainCamera(stage, window_);
    _KelCamera* camera = stage->mainCamera;
    if (!camera || !camera->outerFrame || !camera->cameraFrame) return false;
    // Stored only once both camera frames are known to exist, so the other methods test camera_
    // alone before using them.
    camera_ = camera;
    camera->renderInterval = 0;
    if (camera->viewport) camera->viewport->SetBack(kBackPlane);
    rm::Frame* lampFrame = nullptr;
    rm::Light* lamp = nullptr;
    // The lamp hangs below the camera frame and so lights the figure from wherever the camera
    // orbits. Failing to make it does not fail Open.
    if (rm::Succeeded(hall->d3drm->CreateFrame(camera->cameraFrame, &lampFrame)) &&
        rm::Succeeded(
            hall->d3drm->CreateLightRGB(rm::D3DRMLIGHT_POINT, kLampLevel, kLampLevel, kLampLevel, &lamp)))
        lampFrame->AddLight(lamp);
    if (lamp) lamp->Release();
    if (lampFrame) lampFrame->Release();
    PlaceCamera();
    return true;
}

bool PoseStudio::LoadFigure(const std::string& path) {
    std::string bytes;
    // The file is read before the old figure is deleted, so an unreadable or empty file leaves the
    // present figure in place.
    if (stage_ < 0 || !ReadPoseFile(path, &bytes) || bytes.empty()) return false;
    if (figure_.figure() >= 0) DeleteObject(figure_.figure());
    // Assigned in place, so pointers and references obtained from figure() stay valid, but they
    // now see the new figure's parts.
    figure_ = PoseFigure();
    const size_t slash = path.find_last_of('/');
    // The directory keeps its trailing slash: "models/a.adf" gives "models/", and a bare "a.adf"
    // gives "./".
    const std::string directory = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    const int handle = LoadAdfText(stage_, bytes.data(), bytes.size(), directory);
    if (handle < 0 || !figure_.Attach(handle)) return false;
    FrameFigure();
    return true;
}

// Takes the bounding box of all mesh vertices in scene coordinates, aims at its centre, and backs
// off until a sphere around the box fits the view. It uses the pose shown at the moment, not the
// rest pose.
void PoseStudio::FrameFigure() {
    float low[3], high[3];
    for (int i = 0; i < 3; ++i) {
        // Starting the bounds inside out lets the first vertex set both of them.
        low[i] = std::numeric_limits<float>::max();
        high[i] = -std::numeric_limits<float>::max();
    }
    bool any = false;
    for (const PosePart& part : figure_.parts()) {
        const SceneObject* record = FindObject(part.handle);
        if (!record || !record->visual || !record->innerFrame) continue;
        for (const rm::Vector& v : record->visual->Vertices()) {
            rm::Vector world;
            record->innerFrame->Transform(&world, &v);
            const float p[3] = {world.x, world.y, world.z};
            for (int i = 0; i < 3; ++i) {
                low[i] = std::min(low[i], p[i]);
                high[i] = std::max(high[i], p[i]);
            }
            any = true;
        }
    }
    float radius = 3.0f;
    if (any) {
        float sum = 0.0f;
        for (int i = 0; i < 3; ++i) {
            target_[i] = (low[i] + high[i]) * 0.5f;
            sum += (high[i] - low[i]) * (high[i] - low[i]);
        }
        // Half the box's diagonal: a box of 2 x 4 x 4 has a diagonal of 6 and a radius of 3. The
        // floor of 0.1 keeps the distance above zero when all vertices coincide.
        radius = std::max(0.1f, 0.5f * std::sqrt(sum));
    } else {
        target_[0] = target_[1] = target_[2] = 0.0f;
    }
    // The smaller side of the window sees field * small / large at the
    // front plane's distance.
    float ratio = 0.5f;
    _KelCamera* camera = Camera(camera_);
    if (camera && camera->viewport && camera->viewport->GetFront() > 0.0f) {
        const float w = float(camera->viewport->GetWidth()), h = float(camera->viewport->GetHeight());
        ratio = camera->viewport->GetField() / camera->viewport->GetFront() * std::min(w, h) / std::max(w, h);
    }
    // The extra 5 percent leaves a margin. With field 0.5, front 1 and a 640 x 480 window the
    // ratio is 0.375, so a radius of 3 gives a distance of 8.4.
    distance_ = radius / ratio * 1.05f;
    yaw_ = 0.0f;
    pitch_ = 8.0f;
    PlaceCamera();
}

// Turns target_, yaw_, pitch_ and distance_ into the camera's frames. Methods that change any of
// these must call it for the change to show.
void PoseStudio::PlaceCamera() {
    _KelCamera* camera = Camera(camera_);
    if (!camera) return;
    const float yaw = yaw_ * kRadians, pitch = pitch_ * kRadians;
    // The figure faces -z: the camera starts on that side, looking along +z.
    const float offset[3] = {-std::sin(yaw) * std::cos(pitch) * distance_, std::sin(pitch) * distance_,
                             -std::cos(yaw) * std::cos(pitch) * distance_};
    rm::Frame* scene = camera->stage ? camera->stage->sceneFrame : nullptr;
    camera->outerFrame->SetPosition(scene, target_[0] + offset[0], target_[1] + offset[1],
                                    target_[2] + offset[2]);
    camera->cameraFrame->SetPosition(camera->outerFrame, 0.0f, 0.0f, 0.0f);
    // The outer frame only carries the position and the inner one the turn. The view direction is
    // the offset reversed, which points at the target.
    camera->cameraFrame->SetOrientation(scene, -offset[0], -offset[1], -offset[2], 0.0f, 1.0f, 0.0f);
}

void PoseStudio::Orbit(float yawDegrees, float pitchDegrees) {
    yaw_ = std::fmod(yaw_ + yawDegrees, 360.0f);
    // Stopping short of 90 degrees keeps the view direction from lining up with the fixed up
    // vector in PlaceCamera, where the camera's roll would be undefined.
    pitch_ = std::clamp(pitch_ + pitchDegrees, -89.0f, 89.0f);
    PlaceCamera();
}

void PoseStudio::Pan(float dx, float dy) {
    _KelCamera* camera = Camera(camera_);
    if (!camera) return;
    rm::Vector direction, up, right;
    rm::Frame* scene = camera->stage ? camera->stage->sceneFrame : nullptr;
    camera->cameraFrame->GetOrientation(scene, &direction, &up);
    // In these left-handed axes up x direction points right: (0, 1, 0) x (0, 0, 1) is (1, 0, 0).
    rm::VectorCrossProduct(&right, &up, &direction);
    // Moving the target takes the camera along, since PlaceCamera puts it at an offset from there.
    // Later orbits turn about the new point.
    target_[0] += right.x * dx + up.x * dy;
    target_[1] += right.y * dx + up.y * dy;
    target_[2] += right.z * dx + up.z * dy;
    PlaceCamera();
}

void PoseStudio::Zoom(float factor) {
    // Written as a negated test so that NaN is refused along with zero and negative factors.
    if (!(factor > 0.0f)) return;
    distance_ = std::clamp(distance_ * factor, 0.5f, 300.0f);
    PlaceCamera();
}

bool PoseStudio::RayAt(int x, int y, float origin[3], float direction[3]) const {
    _KelCamera* camera = Camera(camera_);
    if (!camera || !camera->viewport) return false;
    const rm::Viewport* viewport = camera->viewport;
    const float w = float(viewport->GetWidth()), h = float(viewport->GetHeight());
    // Both axes are scaled by half the larger side, matching the ratio in FrameFigure. At 640 x
    // 480 half is 320, so x reaches about the full field at the edge and y about three quarters of
    // it.
    const float half = std::max(w, h) * 0.5f;
    if (!(half > 0.0f)) return false;
    const float front = viewport->GetFront(), field = viewport->GetField();
    // The added half pixel aims at the pixel's centre. The y term is reversed because window rows
    // count downwards while the camera's y axis points up.
    const rm::Vector near{(float(x) + 0.5f - w * 0.5f) / half * field,
                          (h * 0.5f - float(y) - 0.5f) / half * field, front};
    const rm::Vector eye{0, 0, 0};
    rm::Vector from, to;
    camera->cameraFrame->Transform(&from, &eye);
    camera->cameraFrame->Transform(&to, &near);
    origin[0] = from.x;
    origin[1] = from.y;
    origin[2] = from.z;
    // The direction runs from the eye to the front plane and is not normalised; a caller that
    // needs distances along the ray must allow for its length.
    direction[0] = to.x - from.x;
    direction[1] = to.y - from.y;
    direction[2] = to.z - from.z;
    return true;
}

bool PoseStudio::Project(const float world[3], float* x, float* y) const {
    _KelCamera* camera = Camera(camera_);
    if (!camera || !camera->viewport) return false;
    rm::Vector point{world[0], world[1], world[2]};
    rm::Vector4D screen;
    if (rm::Failed(camera->viewport->Transform(&screen, &point))) return false;
    *x = screen.x;
    *y = screen.y;
    return true;
}

bool PoseStudio::JointFrame(int part, float origin[3], float axes[3][3]) const {
    if (part < 0 || part >= static_cast<int>(figure_.parts().size())) return false;
    const SceneObject* record = FindObject(figure_.parts()[size_t(part)].handle);
    if (!record || !record->frame || !record->parent || !record->parent->innerFrame) return false;
    const rm::Vector zero{0, 0, 0};
    rm::Vector joint;
    // Transforming the frame's own origin gives the joint in scene coordinates.
    record->frame->Transform(&joint, &zero);
    origin[0] = joint.x;
    origin[1] = joint.y;
    origin[2] = joint.z;
    const rm::Vector units[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        rm::Vector tip;
        record->frame->Transform(&tip, &units[i]);
        // Subtracting the joint removes the translation and leaves a pure direction. The rows are
        // not normalised, so any scale in the frames stays in their length.
        axes[i][0] = tip.x - joint.x;
        axes[i][1] = tip.y - joint.y;
        axes[i][2] = tip.z - joint.z;
    }
    return true;
}

void PoseStudio::Render() { KelRenderScene(); }

void PoseStudio::Resize(int width, int height) {
    // Uses the same minimum of 10 as Open. The camera distance is not worked out again, so fitting
    // the figure to a new window shape takes a call to FrameFigure.
    if (window_) KelWinMove(window_, 0, 0, std::max(width, 10), std::max(height, 10));
}
