// Joystick input: one joystick per process, read through SDL's joystick
// subsystem (no SDL window; background events allowed, so the stick reads
// whether or not a zerva window has the focus), combined on every read with
// the mouse stick that the view feeds from left-button drags.
//
// Results keep the shape of the interface scripts were written for: the
// open answers 0 or a negative HRESULT-style code, axes run from -1000 to
// 1000, and a pressed button's byte has its high bit (0x80) set.
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>

struct KelWindow;

inline constexpr int32_t kJoystickOk = 0;
// No joystick could be opened (E_FAIL).
inline constexpr int32_t kJoystickNotFound = static_cast<int32_t>(0x80004005u);
// SDL's joystick subsystem could not start (E_UNEXPECTED).
inline constexpr int32_t kJoystickSystemFailed = static_cast<int32_t>(0x8000FFFFu);
// The device is gone; the last state stays (DIERR_INPUTLOST).
inline constexpr int32_t kJoystickInputLost = static_cast<int32_t>(0x8007001Eu);

inline constexpr int kStickButtons = 32;
inline constexpr int32_t kAxisRange = 1000;  // axes run from -kAxisRange to kAxisRange

// The last state read from the device; all zero while there is none.
struct JoystickState {
    int32_t x, y, z;                 // axes 0, 1, 2
    int32_t rx, ry, rz;              // axes 3, 4, 5
    int32_t sliders[2];              // axes 6, 7
    uint32_t pov[4];                 // hats: hundredths of a degree clockwise from up; 0xFFFFFFFF centred
    uint8_t buttons[kStickButtons];  // 0x80 while pressed
};

// Opens the first attached joystick that opens. `window` and `instance` are
// accepted for the callers' sake and not needed. With no joystick, shows
// "Joystick not found.\nUse Left Button" (caption "Joystick Emulation")
// through KelMessageBox and answers kJoystickNotFound; the mouse stick keeps
// working. An open joystick is closed first.
int32_t OpenJoystick(KelWindow* window, void* instance);
// Closes the device and SDL's joystick subsystem. The mouse stick keeps its values.
void CloseJoystick();
// Reads the device's state; without a device does nothing (answers 0); when
// the device is gone the last state stays (kJoystickInputLost).
int32_t PollJoystick();

// Axis 0 / 1: device axis x 0.001 plus the mouse stick; axis 2: device z
// x 0.001; other axes 0.0. Polls first.
float GetStick(int axis);
// 1 while device button `button` or emulated button `button` is down, else
// 0; buttons outside 0..31 answer 0 without polling.
int GetStickButton(int button);

// The mouse stick from a drag of (dx, dy) pixels, right and up positive:
// each becomes d / 300, cut to at most 1.0 (no lower limit).
void SetMouseStick(int dx, int dy);
// Emulated button `button` (0..31; others are ignored) := `state`.
void SetMouseStickButton(int button, uint8_t state);

// Registers the GetStick and GetStickButton built-ins with the machine.
void RegisterInputBuiltins();

// For tests and the host.
bool JoystickOpened();     // between OpenJoystick and CloseJoystick
bool JoystickHasDevice();  // a device was opened
const JoystickState& LastJoystickState();
float MouseStickX();
float MouseStickY();
