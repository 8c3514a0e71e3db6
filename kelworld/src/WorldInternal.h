// Operations shared by the parts of the world library and reached by its
// tests; the exported contract is KelWorld.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KelWorld.h"

// --- Drivers ----------------------------------------------------------------

constexpr int kMaxDrivers = 5;
constexpr int kDriverNameSize = 50;  // 49 characters and a terminating zero

// Colour models and render depth bits of a device description.
constexpr uint32_t kColorMono = 1;
constexpr uint32_t kColorRGB = 2;
constexpr uint32_t kDepth1 = 0x4000;
constexpr uint32_t kDepth2 = 0x2000;
constexpr uint32_t kDepth4 = 0x1000;
constexpr uint32_t kDepth8 = 0x800;
constexpr uint32_t kDepth16 = 0x400;
constexpr uint32_t kDepth24 = 0x200;
constexpr uint32_t kDepth32 = 0x100;

// The render depth bit of a screen depth in bits per pixel; 0 for a depth no
// device can match.
uint32_t DepthBit(int bitsPerPixel);

// One device as the enumeration offers it: a hardware and a software
// description; the hardware one counts when its colour model is not 0.
struct DeviceOffer {
    std::string name;
    int id;  // the rm driver this offer stands for
    uint32_t hardwareColorModel;
    uint32_t hardwareDepths;
    uint32_t softwareColorModel;
    uint32_t softwareDepths;
};

struct DriverRecord {
    int id;  // the rm driver
    char name[kDriverNameSize];
};

struct DriverList {
    DriverRecord drivers[kMaxDrivers];
    int driverCount;  // 0 until enumerated
    int current;      // -1 until enumerated
    int rgbDriver;    // last software RGB driver seen, 0 if none
    int screenDepth;
    bool chosenHardware;
    bool chosenMono;
};

DriverList& Drivers();

// A setting read by its first character: the first byte of the key's value,
// or the string's first character when a string was sent; 0 when missing.
char FirstCharSetting(const char* key);

// Applies the selection rule to `offers` in order, filling the driver list
// and publishing "kelworld.driver.%d", "kelworld.rgbdriver",
// "kelworld.driver.count" and "kelworld.driver.inuse". Answers 1 when at
// least one driver was recorded; otherwise reports and answers 0.
int ChooseDrivers(const std::vector<DeviceOffer>& offers, int screenDepth);
// Enumerates the rm layer's drivers once (a later call after a success
// returns at once).
int EnumerateDrivers();
int CurrentDriver();
// The rm driver of driver `index`, clamped into the list; -1 with no drivers.
int DriverGuid(int index);
// Forgets the driver list so that the next request enumerates again.
void ResetDriversForTesting();

// --- Stages and cameras -----------------------------------------------------

int BuildDevice(_KelCamera* camera);
// Whether a render target of this size fits the budget beside the live ones.
bool RenderTargetFits(int width, int height);
// The notice of a camera window past the render-target budget.
void NoticeRenderTargetBudget(int width, int height);
void RefreshDevice(_KelCamera* camera, int driver);
void DestroyStage(_KelStage* stage);
void DestroyCamera(_KelCamera* camera);
// Listener on "kelworld.driver.inuse"; registered once per process.
void RegisterDriverSwitch();
// The library-wide camera counter that gives each new camera its phase.
void ResetCameraCounterForTesting();
// Makes KelReleaseWorld run at process exit or library unload; called when
// the first hall and the first device are made.
void ScheduleReleaseAtExit();
// Lets the release run again (it normally runs once per process).
void ResetReleaseForTesting();

// --- Search path --------------------------------------------------------

constexpr size_t kPathBufferSize = 512;

// The search paths a new hall adds, in order: the SDK path followed by
// "/D3DRM/Media", then "exe.path", its "/model" folder and the default media
// directory. A path that does not fit the 512-byte buffer is skipped.
// `exePath` null means "exe.path" was not published.
std::vector<std::string> HallSearchPaths(const char* sdkPath, const char* exePath, const char* defaultMedia);
// The default media directory: "model" beside the running program.
std::string DefaultMediaDirectory();

// --- Rendering --------------------------------------------------------------

// The frame clock: low 32 bits of the time in 100 ns units. Null restores
// the system clock.
void KelSetFrameClock(uint32_t (*clock)());
int RenderAll(_KelHall* hall);
int RenderCamera(_KelCamera* camera, rm::Frame* scene);
// Forgets the frame ring, the previous frame's time and the count of camera
// renderings, as at load.
void ResetRenderStateForTesting();
// How many times RenderCamera was called.
uint32_t CameraRenderCount();
