// The joystick through SDL2 and the mouse stick.
#include "input/Joystick.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "KelUtils.h"
#include "machine/Opcodes.h"
#include "machine/Registration.h"

namespace {

struct Stick {
    bool opened = false;  // SDL's joystick subsystem started by us
    SDL_Joystick* device = nullptr;
    JoystickState state{};
    float mouseX = 0.0f;
    float mouseY = 0.0f;
    uint8_t mouseButtons[kStickButtons] = {};
};

Stick g_stick;

constexpr float kAxisUnit = 0.001f;
constexpr float kMousePixel = 0.0033333334f;  // 1/300 of the stick per pixel
constexpr uint32_t kPovCentred = 0xFFFFFFFFu;

int32_t ScaleAxis(int16_t value) {
    long scaled = std::lround(double(value) * kAxisRange / 32767.0);
    if (scaled > kAxisRange) scaled = kAxisRange;
    if (scaled < -kAxisRange) scaled = -kAxisRange;
    return int32_t(scaled);
}

uint32_t HatToPov(uint8_t hat) {
    switch (hat) {
        case SDL_HAT_UP: return 0;
        case SDL_HAT_RIGHTUP: return 4500;
        case SDL_HAT_RIGHT: return 9000;
        case SDL_HAT_RIGHTDOWN: return 13500;
        case SDL_HAT_DOWN: return 18000;
        case SDL_HAT_LEFTDOWN: return 22500;
        case SDL_HAT_LEFT: return 27000;
        case SDL_HAT_LEFTUP: return 31500;
        default: return kPovCentred;
    }
}

void ReadState(SDL_Joystick* device, JoystickState* out) {
    JoystickState s{};
    int32_t* axes[] = {&s.x, &s.y, &s.z, &s.rx, &s.ry, &s.rz, &s.sliders[0], &s.sliders[1]};
    const int axisCount = SDL_JoystickNumAxes(device);
    for (int i = 0; i < 8 && i < axisCount; ++i) *axes[i] = ScaleAxis(SDL_JoystickGetAxis(device, i));
    const int hatCount = SDL_JoystickNumHats(device);
    for (int i = 0; i < 4; ++i)
        s.pov[i] = i < hatCount ? HatToPov(SDL_JoystickGetHat(device, i)) : kPovCentred;
    const int buttonCount = SDL_JoystickNumButtons(device);
    for (int i = 0; i < kStickButtons && i < buttonCount; ++i)
        s.buttons[i] = SDL_JoystickGetButton(device, i) ? 0x80 : 0;
    *out = s;
}

float MouseAxis(int pixels) {
    float value = float(pixels) * kMousePixel;
    return value > 1.0f ? 1.0f : value;
}

void OnGetStick(MachineContext& context) { ResultFloat(context, GetStick(ArgInt(context, 0))); }
void OnGetStickButton(MachineContext& context) { ResultInt(context, GetStickButton(ArgInt(context, 0))); }

}  // namespace

int32_t OpenJoystick(KelWindow*, void*) {
    CloseJoystick();
    g_stick.state = JoystickState{};
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // The program handles its own termination signals; SDL would swallow them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return kJoystickSystemFailed;
    g_stick.opened = true;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count && !g_stick.device; ++i) g_stick.device = SDL_JoystickOpen(i);
    if (!g_stick.device) {
        KelMessageBox("Joystick not found.\nUse Left Button", "Joystick Emulation");
        return kJoystickNotFound;
    }
    return kJoystickOk;
}

void CloseJoystick() {
    if (g_stick.device) {
        SDL_JoystickClose(g_stick.device);
        g_stick.device = nullptr;
    }
    if (g_stick.opened) {
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        g_stick.opened = false;
    }
}

int32_t PollJoystick() {
    if (!g_stick.device) return kJoystickOk;
    SDL_JoystickUpdate();
    if (!SDL_JoystickGetAttached(g_stick.device)) return kJoystickInputLost;
    ReadState(g_stick.device, &g_stick.state);
    return kJoystickOk;
}

float GetStick(int axis) {
    PollJoystick();
    switch (axis) {
        case 0: return float(g_stick.state.x) * kAxisUnit + g_stick.mouseX;
        case 1: return float(g_stick.state.y) * kAxisUnit + g_stick.mouseY;
        case 2: return float(g_stick.state.z) * kAxisUnit;
        default: return 0.0f;
    }
}

int GetStickButton(int button) {
    if (button < 0 || button >= kStickButtons) return 0;
    PollJoystick();
    return (g_stick.state.buttons[button] & 0x80) || g_stick.mouseButtons[button] ? 1 : 0;
}

void SetMouseStick(int dx, int dy) {
    g_stick.mouseX = MouseAxis(dx);
    g_stick.mouseY = MouseAxis(dy);
}

void SetMouseStickButton(int button, uint8_t state) {
    if (button >= 0 && button < kStickButtons) g_stick.mouseButtons[button] = state;
}

void RegisterInputBuiltins() {
    RegisterBuiltin(op::GetStick, OnGetStick);
    RegisterBuiltin(op::GetStickButton, OnGetStickButton);
}

bool JoystickOpened() { return g_stick.opened; }
bool JoystickHasDevice() { return g_stick.device != nullptr; }
const JoystickState& LastJoystickState() { return g_stick.state; }
float MouseStickX() { return g_stick.mouseX; }
float MouseStickY() { return g_stick.mouseY; }
