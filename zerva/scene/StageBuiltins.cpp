// Stages with their default lights, cameras in child windows of the 3D
// view, extra lights, Zoom and the camera-plane refresh.
#include <algorithm>
#include <cstdio>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "SceneInternal.h"
#include "SceneBuiltins.h"

using namespace scene_detail;

namespace {

// Builds stages, cameras and lights as pairs of a world or D3DRM object and a record in the object
// table. CreateStageObject makes the world stage, then its record, then has BuildStageLights add a
// parallel and an ambient light. Cameras and extra lights are then hung from the inner frame of a
// stage or of an object on it, so the stage has to exist first. ZoomCamera keeps the front plane
// in the camera record, and RefreshCameraPlanes later applies it again. Creation functions answer
// a handle, or -1 when a needed piece is missing.
constexpr float kDefaultLightPosition[3] = {7.0f, 7.0f, 0.0f};
constexpr float kParallelLightLevel = 0.4f;
constexpr float kAmbientLevel = 0.2f;
constexpr float kPointLightLevel = 0.4f;
constexpr float kCameraOffsetZ = -5.0f;
constexpr float kCameraBackPlane = 400.0f;
constexpr int kCameraMaxXY = 2047;
constexpr int kCameraMinSize = 10;
constexpr int kCameraMaxSize = 2048;
constexpr float kZoomFactor = 0.02f;
constexpr float kZoomMinFront = 0.1f;
constexpr float kZoomMaxFront = 30.0f;
constexpr float kZoomField = 0.5f;
// Lies just under kZoomMinFront, so a front plane that ZoomCamera has clamped passes the test in
// RefreshCameraPlanes.
constexpr float kRefreshThreshold = 0.09f;

constexpr const char* kLightFailureText = "A failure occurred while building the scene lights.";
constexpr const char* kFailureCaption = "D3DRM Sample";

// Takes the pointer by reference and nulls it, so a null pointer or a second call does nothing.
// Cleanup code can therefore run on whatever was created so far.
template <typename T>
void Release(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// The view the cameras' windows are children of ("gui.cmainwindow").
KelWindow* PublishedView() { return static_cast<KelWindow*>(KelCBGetPointer(kKeyCMainWindow)); }

}  // namespace

// Returns false for a handle that is no stage, a missing root or a failed D3DRM call, and the
// caller then deletes the stage. Pieces built before a failure stay attached to the records for
// that deletion to find.
bool BuildStageLights(int32_t stageHandle) {
    SceneObject* stage = FindObject(stageHandle);
    rm::Root* root = HallRoot();
    if (!IsKind(stage, kKindStage) || !root) return false;
    rm::Frame* scene = stage->innerFrame;
    SceneObject* light = NewLightObject();
    if (!light) return true;  // the stage goes without its default light
    light->stage = stage;

    // All three start null because the releases at the end run on every path, including one where
    // the first creation failed.
    rm::Frame* frame = nullptr;
    rm::Light* parallel = nullptr;
    rm::Light* ambient = nullptr;
    bool ok = rm::Succeeded(root->CreateFrame(scene, &frame));
    if (ok) {
        // Both fields name the same frame, whereas CreateLightObject fills in only the outer one.
        light->frame = light->innerFrame = frame;
        ok = rm::Succeeded(frame->SetPosition(scene, kDefaultLightPosition[0], kDefaultLightPosition[1],
                                              kDefaultLightPosition[2]));
    }
    if (ok) {
        // Negating the normalized position gives the direction from the light to the scene origin,
        // used here as the up vector while forward stays on the scene's z axis. For (7, 7, 0) that
        // is about (-0.71, -0.71, 0).
        rm::Vector p;
        frame->GetPosition(scene, &p);
        rm::VectorNormalize(&p);
        frame->SetOrientation(scene, 0.0f, 0.0f, 1.0f, -p.x, -p.y, -p.z);
        ok = rm::Succeeded(root->CreateLightRGB(rm::D3DRMLIGHT_PARALLELPOINT, kParallelLightLevel,
                                                kParallelLightLevel, kParallelLightLevel, &parallel)) &&
             rm::Succeeded(frame->AddLight(parallel));
        if (ok) light->light = parallel;
    }
    if (ok) {
        ok = rm::Succeeded(root->CreateLightRGB(rm::D3DRMLIGHT_AMBIENT, kAmbientLevel, kAmbientLevel,
                                                kAmbientLevel, &ambient)) &&
             rm::Succeeded(scene->AddLight(ambient));
        // The ambient light hangs from the scene frame itself and is kept in the stage's record;
        // the parallel light is kept in the light's own record.
        if (ok) stage->light = ambient;
    }
    // Drops only the local references. The records hold plain pointers, which stay valid because
    // the scene frame holds its child frame and the frames hold their lights.
    Release(parallel);
    Release(ambient);
    Release(frame);
    if (!ok) {
        // The stage cannot be lit: the caller answers no stage (the process
        // goes on; ending it is the application's decision alone).
        KelMessageBox(kLightFailureText, kFailureCaption);
        return false;
    }
    return true;
}

int32_t CreateStageObject() {
    _KelHall* hall = PublishedHall();
    if (!hall || !hall->d3drm) return -1;
    // A full table must not cost a world stage, its frame and its listener
    // per call: nothing would ever release them.
    if (!TableHasRoom()) return -1;
    _KelStage* stage = KelCreateStage(hall);
    if (!stage) return -1;
    int32_t handle = NewStageObject(stage);
    // Until a record exists the world stage has to be deleted directly; once it has one, deletion
    // goes through DeleteObject.
    if (handle < 0) {
        KelDeleteStage(stage);
        return -1;
    }
    if (!BuildStageLights(handle)) {
        DeleteObject(handle);  // the default light's record and the world stage go with it
        return -1;
    }
    return handle;
}

int32_t CreateCameraObject(int32_t objectHandle, int x, int y, int width, int height) {
    // Out-of-range values are pulled in rather than refused: x = -20 becomes 0, a width of 3
    // becomes 10 and a width of 5000 becomes 2048.
    x = std::clamp(x, 0, kCameraMaxXY);
    y = std::clamp(y, 0, kCameraMaxXY);
    width = std::clamp(width, kCameraMinSize, kCameraMaxSize);
    height = std::clamp(height, kCameraMinSize, kCameraMaxSize);

    SceneObject* object = FindObject(objectHandle);
    if (!object || !IsKind(object->stage, kKindStage) || !object->stage->worldStage) return -1;
    bool onStage = IsKind(object, kKindStage);
    if (!onStage && !object->innerFrame) return -1;
    // Without a record for it the camera would draw with no handle to reach it.
    if (!TableHasRoom()) return -1;
    // Past the render-target budget: no window, no camera.
    if (static_cast<long long>(width) * height + rm::DevicePixelsInUse() > rm::MaxDevicePixels()) {
        char text[200];
        // The shift turns pixels into Mi, so a limit of 67108864 would print as 64.
        std::snprintf(text, sizeof text,
                      "CreateCamera: a camera window of %d x %d would take the camera windows past %lld Mi "
                      "pixels in all; it answers -1",
                      width, height, rm::MaxDevicePixels() >> 20);
        KelNotice(text);
        return -1;
    }

    KelWindow* view = PublishedView();
    // Without a published view the window stays null and the camera is still created; the viewport
    // and device test further down covers that case.
    KelWindow* window = view ? KelWinCreate(view, "", x, y, width, height, true) : nullptr;

    _KelStage* stage = object->stage->worldStage;
    _KelCamera* camera = nullptr;
    // The first camera of a stage becomes its main camera and is read back from the stage, while
    // later ones are returned directly as subcameras.
    if (!stage->mainCamera) {
        KelCreateMainCamera(stage, window);
        camera = stage->mainCamera;
    } else {
        camera = KelCreateSubcamera(stage, window);
    }
    if (!camera || !camera->outerFrame || !camera->cameraFrame) {
        if (window) KelWinDestroy(window);
        return -1;
    }

    rm::Frame* inner = object->innerFrame;
    // On a stage the camera's outer frame keeps the parent it was created with; on any other
    // object it becomes a child, so it follows that object.
    if (!onStage) inner->AddChild(camera->outerFrame);
    // Places the camera five units behind the object's origin on its z axis, then faces it along
    // +z with +y up.
    camera->outerFrame->SetPosition(inner, 0.0f, 0.0f, kCameraOffsetZ);
    camera->cameraFrame->SetOrientation(inner, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    camera->renderInterval = 0;

    if (camera->viewport && camera->device) {
        rm::Viewport* viewport = camera->viewport;
        // The rectangle's corners are inclusive, hence the minus one: a viewport 640 wide is
        // updated from 0 to 639.
        viewport->ForceUpdate(0, 0, static_cast<int>(viewport->GetWidth()) - 1,
                              static_cast<int>(viewport->GetHeight()) - 1);
        viewport->Clear(rm::D3DRMCLEAR_ALL);
        viewport->Render(stage->sceneFrame);
        viewport->SetBack(kCameraBackPlane);
        camera->device->Update();
    }

    int32_t handle = NewCameraObject(objectHandle, camera);
    if (SceneObject* record = FindObject(handle)) record->window = window;
    return handle;
}

// The light gets a new frame with no position set, so it sits at the object's inner origin and
// moves with it.
int32_t CreateLightObject(int32_t objectHandle) {
    SceneObject* object = FindObject(objectHandle);
    if (!object || !object->stage) return -1;
    // A light needs a frame to hang from; objects without an inner frame
    // (a light, a motion) have none.
    rm::Root* root = HallRoot();
    if (!object->innerFrame || !root) return -1;
    SceneObject* record = NewLightObject();
    if (!record) return -1;

    rm::Frame* frame = nullptr;
    rm::Light* light = nullptr;
    bool ok = rm::Succeeded(root->CreateFrame(object->innerFrame, &frame)) &&
              rm::Succeeded(root->CreateLightRGB(rm::D3DRMLIGHT_POINT, kPointLightLevel, kPointLightLevel,
                                                 kPointLightLevel, &light)) &&
              rm::Succeeded(frame->AddLight(light));
    if (!ok) {
        // CreateFrame has already made the frame a child of the object, so releasing it alone
        // would leave it in the scene. The record is not linked yet and is simply discarded.
        if (frame) object->innerFrame->DeleteChild(frame);
        Release(light);
        Release(frame);
        DiscardRecord(record);
        KelMessageBox(kLightFailureText, kFailureCaption);
        return -1;
    }
    record->frame = frame;
    record->light = light;
    record->stage = object->stage;
    AppendChild(object, record);
    Release(frame);
    Release(light);
    return record->handle;
}

void ZoomCamera(int32_t cameraHandle, float amount) {
    SceneObject* record = FindCamera(cameraHandle);
    if (!record) return;
    // An amount of 100 gives a front plane of 2.0; 1 would give 0.02 and is raised to 0.1, and
    // 2000 would give 40 and is cut to 30. With the field fixed at 0.5, a larger front plane
    // narrows the viewing angle.
    float front = amount * kZoomFactor;
    if (front > kZoomMaxFront) {
        front = kZoomMaxFront;
    } else if (front < kZoomMinFront) {
        front = kZoomMinFront;
    }
    if (record->worldCamera && record->worldCamera->viewport) {
        record->worldCamera->viewport->SetFront(front);
        record->worldCamera->viewport->SetField(kZoomField);
    }
    // For a camera this field holds the front plane, not a size factor. It is stored even without
    // a viewport; ScaleSubtree changes it only on parts.
    record->scale = front;
}

// Walks every handle below ObjectCount and skips those that are no camera or have no viewport. A
// stored value of 0.09 or less leaves the front plane as it is, but the back plane is set either
// way.
void RefreshCameraPlanes() {
    int32_t count = ObjectCount();
    for (int32_t handle = 0; handle < count; ++handle) {
        SceneObject* record = FindCamera(handle);
        if (!record || !record->worldCamera || !record->worldCamera->viewport) continue;
        rm::Viewport* viewport = record->worldCamera->viewport;
        if (record->scale > kRefreshThreshold) viewport->SetFront(record->scale);
        viewport->SetBack(kCameraBackPlane);
    }
}
