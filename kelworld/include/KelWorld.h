// KelWorld: the world library. A hall is one window with its retained-mode
// root and the stages shown in it; a stage is one scene (a root frame); a
// camera draws a stage into a window of its own through a device and a
// viewport. `KelRenderScene` draws every stage of the hall published under
// "hall".
//
// The records are allocated zero-filled from the shared heap; callers read
// and write their fields directly. A stage or camera lives until
// `KelDeleteStage` / `KelDeleteCamera` (or the release at exit). Failures are
// reported with `KelMessageBox` (caption "D3DRM Sample", or "Application
// Message" for the driver enumeration) and answered with null; the library
// never ends the process.
#pragma once

#include <cstdint>

#include "KelWindow.h"
#include "rm/rm.h"

struct _KelStage;
struct _KelCamera;

struct _KelHall {
    KelWindow* window;   // the window the hall renders into
    _KelStage** stages;  // grows in steps of 50 entries
    int32_t stageCount;
    int showCommand;  // 1 when made by KelCreateHall
    void* instance;   // set by KelCreateDefaultHall only
    rm::Root* d3drm;  // the retained-mode root
    int paused;       // while 1 nothing is rendered
    int active;       // 1 once a main camera exists; 0 after release
    // Kept for the record's layout; the rm layer draws through its own
    // contexts, so there is no display object, surface or clipper here.
    void* directDraw4;
    void* directDraw;
    void* primarySurface;
    void* clipper;
};

struct _KelStage {
    _KelCamera* mainCamera;  // null until a main camera is made
    _KelCamera* symmCamera;  // also on the sub-camera list, or null
    rm::Frame* sceneFrame;   // the stage's root frame (no parent)
    _KelHall* hall;
    _KelCamera* firstSubcamera;  // linked through `next` in creation order
    rm::Texture* backgroundTexture;
};

struct _KelCamera {
    int ready;                 // 1 while device and viewport work
    rm::Device* device;        // built on `window`
    rm::WinDevice* winDevice;  // the device's window-device interface
    rm::Viewport* viewport;    // the whole client area of `window`
    rm::Frame* outerFrame;     // child of the stage's sceneFrame
    rm::Frame* cameraFrame;    // child of outerFrame; the view looks along it
    _KelStage* stage;
    _KelCamera* next;  // next sub-camera of the stage
    KelWindow* window;
    int renderInterval;  // a sub-camera is drawn every renderInterval frames (6)
    int phase;           // frame counter compared with renderInterval
    int driverIndex;     // driver the device is built for
    int ownsWindow;      // 1 when the library made `window`: it goes with the camera
};

// An in-memory surface: `pitch` bytes per row, RGB masks red 0x000000FF,
// green 0x0000FF00, blue 0x00FF0000. The pixels belong to the surface.
struct _KelMemSurface {
    int width;
    int height;
    int bitsPerPixel;
    int pitch;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    unsigned char* pixels;  // pitch * height zero-filled bytes
};

// --- Hall and windows -------------------------------------------------------

// The hall on `window`: retained-mode root, model search path, the
// "D3D.mediapath" listener; published under "kelworld.hall". Null (after a
// message box) when the root cannot be made.
_KelHall* KelCreateHall(KelWindow* window);
// A top-level window "KelStage" at (10, 10), 320 by 240; null on failure.
KelWindow* KelCreateWindow(void* instance);
// A visible child window "KelStagesub" of the hall's window at (10, 10), 220 by 180.
KelWindow* KelCreateSubwindow(_KelHall* hall);
_KelHall* KelCreateDefaultHall(void* instance, int showCommand);
void KelShowDefaultHall(_KelHall* hall);
// The stand-alone loop over the window system's queue: at most 51 messages
// between two renders; answers the wParam of WM_QUIT.
int KelOpenHall(_KelHall* hall);
// Negative coordinates become 10; x above 2048 becomes 480, y above 2048 360.
void KelSetPosition(KelWindow* window, int x, int y);
// Same corrections for width and height; the window keeps its place.
void KelSetSize(KelWindow* window, int width, int height);
// Null for a non-positive size, a depth other than 8, 16, 24 or 32, or a
// size whose byte count does not fit in 31 bits.
_KelMemSurface* KelCreateMemSurface(int width, int height, int bitsPerPixel);
void KelFreeMemSurface(_KelMemSurface* surface);

// --- Stages and cameras -----------------------------------------------------

// Null (after a message box) when the scene frame cannot be made.
_KelStage* KelCreateStage(_KelHall* hall);
// Null when its frames cannot be made, or (after a notice) when its window
// would take the camera windows past the render-target budget
// (rm::kMaxDevicePixels).
_KelCamera* KelCreateCamera(_KelStage* stage, KelWindow* window);
_KelCamera* KelCreateCamera(_KelStage* stage);
_KelCamera* KelCreateSubcamera(_KelStage* stage, KelWindow* window);
_KelCamera* KelCreateSubcamera(_KelStage* stage);
// Null window: a new child window. Answers the stage.
_KelStage* KelCreateMainCamera(_KelStage* stage, KelWindow* window);
_KelStage* KelCreateMainCamera(_KelStage* stage);
_KelStage* KelCreateSymmCamera(_KelStage* stage, KelWindow* window);
_KelStage* KelCreateSymmCamera(_KelStage* stage);

// Frees a camera: unlinks it from its stage, takes its frames out of the
// scene, releases its device, viewport and frames, drops its paint callback
// and destroys the window if the library made it.
void KelDeleteCamera(_KelCamera* camera);
// Frees a stage: every camera of it (KelDeleteCamera), its background, its
// scene frame and its slot in the hall's list. Both leave a record alone
// that the library did not make or has freed already.
void KelDeleteStage(_KelStage* stage);

// --- Rendering --------------------------------------------------------------

// Draws every stage of the hall published under "hall"; 0 when nothing was
// drawn (no hall, paused, or no main camera yet).
int KelRenderScene();
// Three nested spinning meshes ("sphere.x", "cube.x" through the search
// path) and three lights. A stage without main camera gets one on a new
// child window, and the hall becomes active. 0 after a reported failure.
int KelSetDefaultScenario(_KelStage* stage);

// --- Release ----------------------------------------------------------------

// Releases the cameras' devices, viewports and frames, the stages' scene
// frames and background textures and the root of the hall published under
// "kelworld.hall" (each field is cleared; one already null is skipped), empties
// the hall's stage slots and clears its `active`. Runs once: also at process
// exit or library unload when nobody called it. The host calls it when its
// window closes.
void KelReleaseWorld();
