// Stages and cameras: creation, building and rebuilding a camera's device
// (on creation, on window size changes and on a driver switch), the stage's
// background image, and the release of everything at unload.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "WorldInternal.h"
#include "rm/rm.h"

namespace {

constexpr const char* kCaption = "D3DRM Sample";
constexpr int kStageGrowth = 50;

int g_cameraCounter = 0;
bool g_driverSwitchRegistered = false;
bool g_backgroundRegistered = false;
bool g_released = false;

// Every stage made and not yet deleted: the one "view.background" listener
// walks them.
std::vector<_KelStage*>& LiveStages() {
    static auto* stages = new std::vector<_KelStage*>();
    return *stages;
}

// Every camera made and not yet deleted: only those are freed.
std::unordered_set<_KelCamera*>& LiveCameras() {
    static auto* cameras = new std::unordered_set<_KelCamera*>();
    return *cameras;
}

template <typename T>
void ReleaseInto(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

_KelHall* PublishedHall(const char* key) { return static_cast<_KelHall*>(KelCBGetPointer(key)); }

rm::Root* RootOf(_KelStage* stage) { return stage && stage->hall ? stage->hall->d3drm : nullptr; }

void ClearBackground(_KelStage* stage) {
    if (stage->sceneFrame) stage->sceneFrame->SetSceneBackgroundImage(nullptr);
    ReleaseInto(stage->backgroundTexture);
}

// "view.background" for one stage: a texture file name sets the stage's
// background image; null (or anything but a string) clears it, and so does
// a file that does not load.
void SetBackground(_KelStage* stage, const char* file) {
    rm::Root* root = RootOf(stage);
    if (!file || !root || !stage->sceneFrame) {
        ClearBackground(stage);
        return;
    }
    rm::Texture* texture = nullptr;
    if (rm::Failed(root->LoadTexture(file, &texture)) || !texture) {
        ClearBackground(stage);
        return;
    }
    stage->sceneFrame->SetSceneBackgroundImage(texture);
    ReleaseInto(stage->backgroundTexture);
    stage->backgroundTexture = texture;
}

// One listener for all stages (one per stage would grow the listener table
// with every stage ever made).
void OnBackground(const char*, _KelCBData* data, void*) {
    const char* file = KelCBTextOf(data);
    // A copy: a listener of a later key may make or delete stages.
    const std::vector<_KelStage*> stages = LiveStages();
    for (_KelStage* stage : stages) SetBackground(stage, file);
}

void OnDriverSwitch(const char*, _KelCBData* data, void*) {
    if (!data) return;
    const int n = data->value.i;
    DriverList& drivers = Drivers();
    if (n < 0 || n >= drivers.driverCount) return;
    drivers.current = n;
    _KelHall* hall = PublishedHall(kKeyHall);
    if (!hall) return;
    for (int i = 0; i < hall->stageCount; ++i) {
        _KelStage* stage = hall->stages[i];
        if (!stage) continue;
        if (stage->mainCamera) RefreshDevice(stage->mainCamera, n);
        for (_KelCamera* camera = stage->firstSubcamera; camera; camera = camera->next)
            RefreshDevice(camera, n);
        if (stage->symmCamera) RefreshDevice(stage->symmCamera, n);
    }
}

// Depth buffering through the device's low-level face: W-buffering when the
// hardware offers it, else a plain depth buffer. Answers whether the last
// render state was set.
bool ConfigureDepthBuffer(rm::Device* device) {
    rm::Direct3DDevice2* d3d = nullptr;
    if (rm::Failed(device->GetDirect3DDevice2(&d3d)) || !d3d) return false;
    rm::DeviceDesc hardware, software;
    rm::Result result = d3d->GetCaps(&hardware, &software);
    if (rm::Succeeded(result)) {
        if (hardware.triangleRasterCaps & rm::D3DPRASTERCAPS_WBUFFER) {
            d3d->SetRenderState(rm::D3DRENDERSTATE_ZENABLE, rm::D3DZB_TRUE);
            d3d->SetRenderState(rm::D3DRENDERSTATE_ZWRITEENABLE, 1);
            d3d->SetRenderState(rm::D3DRENDERSTATE_ZFUNC, rm::D3DCMP_LESSEQUAL);
            result = d3d->SetRenderState(rm::D3DRENDERSTATE_ZENABLE, rm::D3DZB_USEW);
        } else {
            result = d3d->SetRenderState(rm::D3DRENDERSTATE_ZENABLE, rm::D3DZB_TRUE);
        }
    }
    d3d->Release();
    return rm::Succeeded(result);
}

void MarkWholeViewport(_KelCamera* camera, int width, int height) {
    if (camera->viewport) camera->viewport->ForceUpdate(0, 0, width, height);
}

void OnPaint(KelWindow* window, unsigned, uint32_t wParam, int32_t, void* userData) {
    auto* camera = static_cast<_KelCamera*>(userData);
    _KelHall* hall = camera->stage ? camera->stage->hall : nullptr;
    if (wParam == 1) {
        if (hall) hall->paused = 1;
        return;
    }
    if (hall) hall->paused = 0;
    if (!camera->ready || !camera->viewport || !camera->device) return;
    const KelRect client = KelWinClientRect(window);
    const int w = client.Width();
    const int h = client.Height();
    if (static_cast<int>(camera->viewport->GetWidth()) == w &&
        static_cast<int>(camera->viewport->GetHeight()) == h) {
        MarkWholeViewport(camera, w, h);
        return;
    }
    const int deviceWidth = static_cast<int>(camera->device->GetWidth());
    const int deviceHeight = static_cast<int>(camera->device->GetHeight());
    if (w > deviceWidth || h > deviceHeight) {
        BuildDevice(camera);
        return;
    }
    if (w != deviceWidth || h != deviceHeight) BuildDevice(camera);
    // A failed rebuild leaves the camera without a viewport: not ready.
    if (!camera->viewport) return;
    camera->ready = 1;
    MarkWholeViewport(camera, w, h);
}

}  // namespace

void NoticeRenderTargetBudget(int width, int height) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "camera window %d x %d not made: camera windows are limited to %lld Mi pixels in all",
                  width, height, rm::MaxDevicePixels() >> 20);
    KelNotice(text);
}

bool RenderTargetFits(int width, int height) {
    const long long asked = static_cast<long long>(std::max(width, 0)) * std::max(height, 0);
    return rm::DevicePixelsInUse() + asked <= rm::MaxDevicePixels();
}

void RegisterDriverSwitch() {
    if (g_driverSwitchRegistered) return;
    g_driverSwitchRegistered = true;
    KelCBRegister(kKeyDriverInUse, OnDriverSwitch, nullptr);
}

void ResetCameraCounterForTesting() { g_cameraCounter = 0; }
void ResetReleaseForTesting() { g_released = false; }

_KelStage* KelCreateStage(_KelHall* hall) {
    if (!hall) return nullptr;
    auto* stage = static_cast<_KelStage*>(KelMalloc(sizeof(_KelStage)));
    stage->hall = hall;
    if (!hall->d3drm || rm::Failed(hall->d3drm->CreateFrame(nullptr, &stage->sceneFrame)) ||
        !stage->sceneFrame) {
        // The caller gets no stage; ending the process is the application's
        // decision, not the library's.
        KelMessageBox("Failed to create the master scene frame.", kCaption);
        _KelFree(stage);
        return nullptr;
    }
    if (hall->stageCount % kStageGrowth == 0) {
        const unsigned entries = static_cast<unsigned>(hall->stageCount + kStageGrowth);
        hall->stages = static_cast<_KelStage**>(
            KelRealloc(hall->stages, entries * static_cast<unsigned>(sizeof(_KelStage*))));
    }
    hall->stages[hall->stageCount++] = stage;
    LiveStages().push_back(stage);
    if (!g_backgroundRegistered) {
        g_backgroundRegistered = true;
        KelCBRegister(kKeyViewBackground, OnBackground, nullptr);
    }
    return stage;
}

int BuildDevice(_KelCamera* camera) {
    const KelRect client = KelWinClientRect(camera->window);
    const int w = client.Width();
    const int h = client.Height();
    ReleaseInto(camera->viewport);
    // The window device holds the device too: both go before a new one is
    // made, so that a rebuild does not count two render targets.
    ReleaseInto(camera->winDevice);
    ReleaseInto(camera->device);
    camera->ready = 0;
    rm::Root* root = RootOf(camera->stage);
    if (!root) return 0;

    const DriverList& drivers = Drivers();
    rm::Device* device = nullptr;
    bool statesSet = false;
    if (drivers.driverCount > 0) {
        const rm::Result made =
            root->CreateDeviceFromWindow(camera->window, DriverGuid(camera->driverIndex), w, h, &device);
        if (made == rm::RMERR_BADALLOC) {
            // Over the render-target budget: no other driver would do better,
            // and the program goes on (no quit message).
            NoticeRenderTargetBudget(w, h);
            return 0;
        }
        if (rm::Succeeded(made)) statesSet = ConfigureDepthBuffer(device);
    }
    if (!device || !statesSet) {
        // Devices of lower drivers stand in when this one cannot be made.
        for (int lower = camera->driverIndex - 1; lower >= 0; --lower) {
            rm::Device* standIn = nullptr;
            if (rm::Succeeded(
                    root->CreateDeviceFromWindow(camera->window, DriverGuid(lower), w, h, &standIn))) {
                ReleaseInto(device);
                device = standIn;
                break;
            }
        }
    }
    if (!device) {
        KelMessageBox("Failed to create device from Clipper.", kCaption);
        KelWinPost(nullptr, WM_DESTROY, 0, 0);
        return 0;
    }
    camera->device = device;

    if (rm::Failed(device->GetWinDevice(&camera->winDevice)) || !camera->winDevice) {
        camera->winDevice = nullptr;
        KelMessageBox("Failed to create the window device.", kCaption);
        return 0;
    }

    if (rm::Failed(root->CreateViewport(device, camera->cameraFrame, 0, 0, w, h, &camera->viewport)) ||
        !camera->viewport) {
        camera->viewport = nullptr;
        KelMessageBox("Failed to create a new viewport  2.", kCaption);
        KelWinPost(nullptr, WM_DESTROY, 0, 0);
        return 0;
    }
    const bool gouraud = KelCBGetValue(kKeyQuality) == nullptr || FirstCharSetting(kKeyQuality) == 'G';
    device->SetQuality(gouraud ? rm::D3DRMRENDER_GOURAUD : rm::D3DRMRENDER_FLAT);
    camera->ready = 1;
    MarkWholeViewport(camera, w, h);
    static bool firstDevice = true;
    if (firstDevice) {
        firstDevice = false;
        ScheduleReleaseAtExit();
    }
    return 1;
}

void RefreshDevice(_KelCamera* camera, int driver) {
    if (!camera->ready) return;
    const KelRect client = KelWinClientRect(camera->window);
    camera->driverIndex = driver;
    BuildDevice(camera);
    MarkWholeViewport(camera, client.Width(), client.Height());
}

_KelCamera* KelCreateCamera(_KelStage* stage, KelWindow* window) {
    if (!stage || !stage->sceneFrame) return nullptr;
    rm::Root* root = RootOf(stage);
    const KelRect client = KelWinClientRect(window);
    if (!RenderTargetFits(client.Width(), client.Height())) {
        NoticeRenderTargetBudget(client.Width(), client.Height());
        return nullptr;
    }
    auto* camera = static_cast<_KelCamera*>(KelMalloc(sizeof(_KelCamera)));
    camera->window = window;
    camera->stage = stage;
    camera->renderInterval = 6;
    camera->phase = g_cameraCounter++;

    if (!root || rm::Failed(root->CreateFrame(stage->sceneFrame, &camera->outerFrame)) ||
        !camera->outerFrame || rm::Failed(root->CreateFrame(camera->outerFrame, &camera->cameraFrame)) ||
        !camera->cameraFrame) {
        KelMessageBox("Failed to create the camera's frame.", kCaption);
        ReleaseInto(camera->outerFrame);
        _KelFree(camera);
        return nullptr;
    }
    camera->driverIndex = CurrentDriver();  // enumerates when not done yet
    BuildDevice(camera);
    if (camera->viewport) {
        camera->viewport->SetFront(0.01f);
        camera->viewport->SetBack(30.0f);
        camera->viewport->SetField(0.005f);
    }
    RefreshDevice(camera, camera->driverIndex);
    KelMessageAddCallback(WM_PAINT, OnPaint, window, camera);
    LiveCameras().insert(camera);
    return camera;
}

namespace {

// A camera on a window made here: the window goes with the camera.
_KelCamera* OwningWindow(_KelCamera* camera, KelWindow* window) {
    if (camera) {
        camera->ownsWindow = 1;
    } else if (window) {
        KelWinDestroy(window);
    }
    return camera;
}

}  // namespace

_KelCamera* KelCreateCamera(_KelStage* stage) {
    if (!stage) return nullptr;
    KelWindow* window = KelCreateSubwindow(stage->hall);
    return OwningWindow(KelCreateCamera(stage, window), window);
}

_KelCamera* KelCreateSubcamera(_KelStage* stage, KelWindow* window) {
    _KelCamera* camera = KelCreateCamera(stage, window);
    if (!camera) return nullptr;
    if (!stage->firstSubcamera) {
        stage->firstSubcamera = camera;
    } else {
        _KelCamera* last = stage->firstSubcamera;
        while (last->next) last = last->next;
        last->next = camera;
    }
    return camera;
}

_KelCamera* KelCreateSubcamera(_KelStage* stage) {
    if (!stage) return nullptr;
    KelWindow* window = KelCreateSubwindow(stage->hall);
    return OwningWindow(KelCreateSubcamera(stage, window), window);
}

_KelStage* KelCreateMainCamera(_KelStage* stage, KelWindow* window) {
    if (!stage) return nullptr;
    const bool ownWindow = window == nullptr;
    if (ownWindow) window = KelCreateSubwindow(stage->hall);
    _KelCamera* camera = KelCreateCamera(stage, window);
    if (ownWindow) OwningWindow(camera, window);
    if (!camera) return stage;
    stage->mainCamera = camera;
    stage->hall->active = 1;
    stage->hall->paused = 0;
    return stage;
}

_KelStage* KelCreateMainCamera(_KelStage* stage) { return KelCreateMainCamera(stage, nullptr); }

_KelStage* KelCreateSymmCamera(_KelStage* stage, KelWindow* window) {
    _KelCamera* camera = KelCreateSubcamera(stage, window);
    if (camera) stage->symmCamera = camera;
    return stage;
}

_KelStage* KelCreateSymmCamera(_KelStage* stage) {
    if (!stage) return nullptr;
    KelWindow* window = KelCreateSubwindow(stage->hall);
    _KelCamera* camera = OwningWindow(KelCreateSubcamera(stage, window), window);
    if (camera) stage->symmCamera = camera;
    return stage;
}

void DestroyCamera(_KelCamera* camera) {
    camera->ready = 0;
    ReleaseInto(camera->viewport);
    ReleaseInto(camera->winDevice);
    ReleaseInto(camera->device);
    ReleaseInto(camera->outerFrame);
    ReleaseInto(camera->cameraFrame);
}

void DestroyStage(_KelStage* stage) {
    // Every sub-camera, the symmetric one among them, from the last to the first.
    std::vector<_KelCamera*> subcameras;
    for (_KelCamera* camera = stage->firstSubcamera; camera; camera = camera->next)
        subcameras.push_back(camera);
    for (auto it = subcameras.rbegin(); it != subcameras.rend(); ++it) DestroyCamera(*it);
    if (stage->mainCamera) DestroyCamera(stage->mainCamera);
    ClearBackground(stage);
    ReleaseInto(stage->sceneFrame);
}

namespace {

void UnlinkCamera(_KelCamera* camera) {
    _KelStage* stage = camera->stage;
    if (!stage) return;
    if (stage->mainCamera == camera) stage->mainCamera = nullptr;
    if (stage->symmCamera == camera) stage->symmCamera = nullptr;
    for (_KelCamera** slot = &stage->firstSubcamera; *slot; slot = &(*slot)->next) {
        if (*slot == camera) {
            *slot = camera->next;
            break;
        }
    }
    camera->next = nullptr;
    camera->stage = nullptr;
}

}  // namespace

void KelDeleteCamera(_KelCamera* camera) {
    // A record the library did not make (or already freed) is left alone.
    if (!camera || LiveCameras().erase(camera) == 0) return;
    UnlinkCamera(camera);
    KelMessageRemoveCallback(WM_PAINT, OnPaint, camera->window, camera);
    // Out of the scene: the frames may still hang below a part or the stage.
    if (camera->outerFrame) {
        if (rm::Frame* parent = camera->outerFrame->Parent()) parent->DeleteChild(camera->outerFrame);
    }
    DestroyCamera(camera);
    if (camera->ownsWindow && camera->window) KelWinDestroy(camera->window);
    _KelFree(camera);
}

void KelDeleteStage(_KelStage* stage) {
    auto& live = LiveStages();
    // A record the library did not make (or already freed) is left alone.
    if (!stage || std::find(live.begin(), live.end(), stage) == live.end()) return;
    while (stage->firstSubcamera) KelDeleteCamera(stage->firstSubcamera);
    if (stage->mainCamera) KelDeleteCamera(stage->mainCamera);
    ClearBackground(stage);
    ReleaseInto(stage->sceneFrame);
    if (_KelHall* hall = stage->hall) {
        for (int i = 0; i < hall->stageCount; ++i) {
            if (hall->stages[i] != stage) continue;
            std::copy(hall->stages + i + 1, hall->stages + hall->stageCount, hall->stages + i);
            hall->stages[--hall->stageCount] = nullptr;
            break;
        }
    }
    live.erase(std::remove(live.begin(), live.end(), stage), live.end());
    _KelFree(stage);
}

void KelReleaseWorld() {
    if (g_released) return;
    _KelHall* hall = PublishedHall(kKeyWorldHall);
    if (!hall) return;
    g_released = true;
    for (int i = hall->stageCount - 1; i >= 0; --i) {
        if (hall->stages[i]) DestroyStage(hall->stages[i]);
        hall->stages[i] = nullptr;
    }
    ReleaseInto(hall->d3drm);
    hall->active = 0;
}

void ScheduleReleaseAtExit() {
    // Exit handlers run in the reverse order of their registration, so one
    // registered after the GL drivers came up runs before their own
    // handlers. In a shared library the handler also runs when the library
    // is unloaded.
    std::atexit(KelReleaseWorld);
}
