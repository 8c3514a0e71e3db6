// The joystick through SDL2 and the mouse stick.
//
// SDL2 is loaded with dlopen when the joystick is first opened, not linked:
// the command line's paths that run no program (--check, --listing) then
// start without SDL and the sound, X11 and Wayland libraries it pulls in.
// Without the library the joystick counts as a system that failed to start.
#include "input/Joystick.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cmath>
#include <cstring>

#include "KelUtils.h"
#include "machine/Opcodes.h"
#include "machine/Registration.h"

namespace {

// The device state and the mouse values are kept apart and only combined in GetStick and
// GetStickButton, so a poll never overwrites the mouse stick. `opened` can be true while `device`
// is null: the subsystem runs but no joystick was found.
struct Stick {
    bool opened = false;  // SDL's joystick subsystem started by us
    SDL_Joystick* device = nullptr;
    JoystickState state{};
    float mouseX = 0.0f;
    float mouseY = 0.0f;
    uint8_t mouseButtons[kStickButtons] = {};
};

Stick g_stick;

// The SDL functions used here, looked up in the loaded library.
struct SdlFunctions {
    // decltype takes only the signature from SDL's header; it makes no reference to the symbol, so
    // nothing has to be linked.
    decltype(&SDL_SetHint) setHint = nullptr;
    decltype(&SDL_InitSubSystem) initSubSystem = nullptr;
    decltype(&SDL_QuitSubSystem) quitSubSystem = nullptr;
    decltype(&SDL_NumJoysticks) numJoysticks = nullptr;
    decltype(&SDL_JoystickOpen) joystickOpen = nullptr;
    decltype(&SDL_JoystickClose) joystickClose = nullptr;
    decltype(&SDL_JoystickUpdate) joystickUpdate = nullptr;
    decltype(&SDL_JoystickGetAttached) joystickGetAttached = nullptr;
    decltype(&SDL_JoystickNumAxes) joystickNumAxes = nullptr;
    decltype(&SDL_JoystickGetAxis) joystickGetAxis = nullptr;
    decltype(&SDL_JoystickNumHats) joystickNumHats = nullptr;
    decltype(&SDL_JoystickGetHat) joystickGetHat = nullptr;
    decltype(&SDL_JoystickNumButtons) joystickNumButtons = nullptr;
    decltype(&SDL_JoystickGetButton) joystickGetButton = nullptr;
};

// All null until LoadSdl succeeds; callers reach these pointers only after that, or behind a check
// of `device` or `opened`.
SdlFunctions g_sdl;

// The type of `out` decides the cast, so each field gets its own signature. A missing symbol gives
// false, which ends the && chain in LoadSdl.
template <typename Function>
bool Find(void* library, const char* name, Function* out) {
    *out = reinterpret_cast<Function>(dlsym(library, name));
    return *out != nullptr;
}

// Loads SDL2 once (it stays loaded); false when it or one of its functions
// is missing.
bool LoadSdl() {
    // The static runs its initialiser once and remembers failure as well, so a later OpenJoystick
    // does not try to load the library again.
    static const bool loaded = [] {
        void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        // Filled locally and copied only when complete, so g_sdl is never left with some pointers
        // null.
        SdlFunctions f;
        const bool all = Find(library, "SDL_SetHint", &f.setHint) &&
                         Find(library, "SDL_InitSubSystem", &f.initSubSystem) &&
                         Find(library, "SDL_QuitSubSystem", &f.quitSubSystem) &&
                         Find(library, "SDL_NumJoysticks", &f.numJoysticks) &&
                         Find(library, "SDL_JoystickOpen", &f.joystickOpen) &&
                         Find(library, "SDL_JoystickClose", &f.joystickClose) &&
                         Find(library, "SDL_JoystickUpdate", &f.joystickUpdate) &&
                         Find(library, "SDL_JoystickGetAttached", &f.joystickGetAttached) &&
                         Find(library, "SDL_JoystickNumAxes", &f.joystickNumAxes) &&
                         Find(library, "SDL_JoystickGetAxis", &f.joystickGetAxis) &&
                         Find(library, "SDL_JoystickNumHats", &f.joystickNumHats) &&
                         Find(library, "SDL_JoystickGetHat", &f.joystickGetHat) &&
                         Find(library, "SDL_JoystickNumButtons", &f.joystickNumButtons) &&
                         Find(library, "SDL_JoystickGetButton", &f.joystickGetButton);
        if (all) g_sdl = f;
        return all;
    }();
    return loaded;
}

constexpr float kAxisUnit = 0.001f;
constexpr float kMousePixel = 0.0033333334f;  // 1/300 of the stick per pixel
// Zero cannot mean centred, because it is the angle for up.
constexpr uint32_t kPovCentred = 0xFFFFFFFFu;

// Maps SDL's 16-bit range to the -1000..1000 scale: 32767 gives 1000, 16384 gives 500, and -32768
// comes to about -1000.03, which rounds to -1000.
int32_t ScaleAxis(int16_t value) {
    long scaled = std::lround(double(value) * kAxisRange / 32767.0);
    if (scaled > kAxisRange) scaled = kAxisRange;
    if (scaled < -kAxisRange) scaled = -kAxisRange;
    return int32_t(scaled);
}

// Each eighth of a turn is 4500, so right-down is 13500. Any combination not listed, such as up
// with down, counts as centred.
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

// Builds the state from zero, so axes and buttons the device lacks read 0 and missing hats read
// centred; extra ones beyond the arrays are ignored.
void ReadState(SDL_Joystick* device, JoystickState* out) {
    JoystickState s{};
    // The order of this array fixes which SDL axis number lands in which field, for example axis 3
    // in rx.
    int32_t* axes[] = {&s.x, &s.y, &s.z, &s.rx, &s.ry, &s.rz, &s.sliders[0], &s.sliders[1]};
    const int axisCount = g_sdl.joystickNumAxes(device);
    for (int i = 0; i < 8 && i < axisCount; ++i) *axes[i] = ScaleAxis(g_sdl.joystickGetAxis(device, i));
    const int hatCount = g_sdl.joystickNumHats(device);
    for (int i = 0; i < 4; ++i)
        s.pov[i] = i < hatCount ? HatToPov(g_sdl.joystickGetHat(device, i)) : kPovCentred;
    const int buttonCount = g_sdl.joystickNumButtons(device);
    for (int i = 0; i < kStickButtons && i < buttonCount; ++i)
        s.buttons[i] = g_sdl.joystickGetButton(device, i) ? 0x80 : 0;
    *out = s;
}

// 150 pixels give 0.5 and 450 are cut to 1.0, while -450 gives -1.5.
float MouseAxis(int pixels) {
    float value = float(pixels) * kMousePixel;
    return value > 1.0f ? 1.0f : value;
}

void OnGetStick(MachineContext& context) { ResultFloat(context, GetStick(ArgInt(context, 0))); }
void OnGetStickButton(MachineContext& context) { ResultInt(context, GetStickButton(ArgInt(context, 0))); }

}  // namespace

// Every failure leaves the device null, so reads then return the mouse stick alone.
int32_t OpenJoystick(KelWindow*, void*) {
    CloseJoystick();
    // CloseJoystick leaves the last state in place and GetStick adds it even without a device, so
    // the old stick's deflection would linger if this were not cleared.
    g_stick.state = JoystickState{};
    if (!LoadSdl()) return kJoystickSystemFailed;
    // Hints have to be set before the subsystem starts, as SDL reads them during initialisation.
    g_sdl.setHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // The program handles its own termination signals; SDL would swallow them.
    g_sdl.setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (g_sdl.initSubSystem(SDL_INIT_JOYSTICK) != 0) return kJoystickSystemFailed;
    // Set before the search for a device, so that CloseJoystick shuts the subsystem down even when
    // no joystick was found.
    g_stick.opened = true;
    const int count = g_sdl.numJoysticks();
    // An index that fails to open leaves the pointer null, and the loop goes on to the next one.
    for (int i = 0; i < count && !g_stick.device; ++i) g_stick.device = g_sdl.joystickOpen(i);
    if (!g_stick.device) {
        KelMessageBox("Joystick not found.\nUse Left Button", "Joystick Emulation");
        return kJoystickNotFound;
    }
    return kJoystickOk;
}

// The device is closed before its subsystem is shut down. Clearing the pointer and the flag makes
// a second call do nothing, which OpenJoystick relies on when nothing is open.
void CloseJoystick() {
    if (g_stick.device) {
        g_sdl.joystickClose(g_stick.device);
        g_stick.device = nullptr;
    }
    if (g_stick.opened) {
        g_sdl.quitSubSystem(SDL_INIT_JOYSTICK);
        g_stick.opened = false;
    }
}

int32_t PollJoystick() {
    if (!g_stick.device) return kJoystickOk;
    g_sdl.joystickUpdate();
    // Leaves before ReadState, so the last values stay; the device pointer is kept too, until
    // CloseJoystick.
    if (!g_sdl.joystickGetAttached(g_stick.device)) return kJoystickInputLost;
    ReadState(g_stick.device, &g_stick.state);
    return kJoystickOk;
}

// The poll's result is ignored, so a lost device keeps giving its last values. The sum is not
// limited: a device x of 500 with a 90-pixel drag gives 0.8, and 1000 with 300 pixels gives 2.0.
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
    // Checked before the poll and before either array is indexed with a number that comes from a
    // script.
    if (button < 0 || button >= kStickButtons) return 0;
    PollJoystick();
    return (g_stick.state.buttons[button] & 0x80) || g_stick.mouseButtons[button] ? 1 : 0;
}

// Replaces the previous offset instead of adding to it, so (0, 0) centres the stick.
void SetMouseStick(int dx, int dy) {
    g_stick.mouseX = MouseAxis(dx);
    g_stick.mouseY = MouseAxis(dy);
}

// Any non-zero state counts as pressed in GetStickButton, unlike device buttons, which are tested
// for 0x80.
void SetMouseStickButton(int button, uint8_t state) {
    if (button >= 0 && button < kStickButtons) g_stick.mouseButtons[button] = state;
}

// Ties the two opcodes to the handlers above, which pass script argument 0 on, so each script call
// polls the device afresh.
void RegisterInputBuiltins() {
    RegisterBuiltin(op::GetStick, OnGetStick);
    RegisterBuiltin(op::GetStickButton, OnGetStickButton);
}

// Also true after OpenJoystick answered kJoystickNotFound; JoystickHasDevice tells the two cases
// apart.
bool JoystickOpened() { return g_stick.opened; }
bool JoystickHasDevice() { return g_stick.device != nullptr; }
const JoystickState& LastJoystickState() { return g_stick.state; }
float MouseStickX() { return g_stick.mouseX; }
float MouseStickY() { return g_stick.mouseY; }
