// The joystick module with no device, with SDL's virtual joystick, and with
// the mouse stick, directly and through the built-ins.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "KelUtils.h"
#include "input/Joystick.h"
#include "machine/Machine.h"
#include "machine/Testing.h"
#include "machine/Registration.h"
#ifdef ZERVA_HAVE_COMPILER
#include "compiler/Compiler.h"
#endif

namespace {

struct Box {
    std::string text, caption;
};
// Messages in the order they were shown. SetUp empties the list, so a test can count the ones it
// caused itself.
std::vector<Box> g_boxes;
// The handler is a plain function pointer without user data, so the record has to be global. Both
// texts are copied into strings and stay readable after the call that showed the message has
// returned.
void RecordBox(const char* text, const char* caption) { g_boxes.push_back({text, caption}); }

class JoystickTest : public ::testing::Test {
protected:
    // The mouse offset and the emulated buttons belong to the module and outlive a fixture object,
    // so they are put back to zero here. Otherwise a drag left by one test would add to the axes
    // read in the next.
    void SetUp() override {
        // Our own reference to the subsystem keeps virtual devices alive
        // across the module's open and close.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        g_boxes.clear();
        KelSetMessageBoxHandler(RecordBox);
        SetMouseStick(0, 0);
        for (int i = 0; i < kStickButtons; ++i) SetMouseStickButton(i, 0);
    }
    // Runs after a skip or a failed assertion too, hence the checks for a device and a handle that
    // may never have been made. The module closes first and the subsystem reference goes last,
    // because the SDL calls in between need the subsystem running.
    void TearDown() override {
        CloseJoystick();
        if (virtualIndex_ >= 0) SDL_JoystickDetachVirtual(virtualIndex_);
        if (handle_) SDL_JoystickClose(handle_);
        KelSetMessageBoxHandler(nullptr);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    // Attaches a virtual joystick (3 axes, 8 buttons, 1 hat) and keeps a
    // handle to drive it. Skips when a real joystick is attached, since the
    // module opens the first one.
    void AttachVirtual() {
        // GTEST_SKIP and the ASSERT macros return from this helper only, not from the test that
        // called it. A caller therefore has to look at IsSkipped() before it goes on.
        if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "a joystick is attached to this machine";
        virtualIndex_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 3, 8, 1);
        ASSERT_GE(virtualIndex_, 0) << SDL_GetError();
        // SDL counts the opens of a device, so this handle stays usable when the module opens and
        // closes the same joystick.
        handle_ = SDL_JoystickOpen(virtualIndex_);
        ASSERT_NE(handle_, nullptr) << SDL_GetError();
    }

    // -1 means that nothing is attached. A test that detaches the device itself must set it back,
    // or TearDown would detach a second time.
    int virtualIndex_ = -1;
    SDL_Joystick* handle_ = nullptr;
};

TEST_F(JoystickTest, WithoutJoystickOneMessageAndTheMouseAlone) {
    if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "a joystick is attached to this machine";
    EXPECT_EQ(OpenJoystick(nullptr, nullptr), kJoystickNotFound);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, "Joystick not found.\nUse Left Button");
    EXPECT_EQ(g_boxes[0].caption, "Joystick Emulation");
    EXPECT_TRUE(JoystickOpened());
    EXPECT_FALSE(JoystickHasDevice());
    // Polling counts as a success here: with no device, the emulated stick is a valid state and
    // not a lost input.
    EXPECT_EQ(PollJoystick(), kJoystickOk);

    // Before, during and after a drag.
    EXPECT_EQ(GetStick(0), 0.0f);
    // A drag of 300 pixels is full deflection, so 150 gives 0.5 and -60 gives -0.2.
    SetMouseStick(150, -60);
    EXPECT_FLOAT_EQ(GetStick(0), 0.5f);
    EXPECT_FLOAT_EQ(GetStick(1), -0.2f);
    SetMouseStick(0, 0);
    EXPECT_EQ(GetStick(0), 0.0f);
    // Polling and reading without a device must not show the message again.
    EXPECT_EQ(g_boxes.size(), 1u);

    CloseJoystick();
    EXPECT_FALSE(JoystickOpened());
}

TEST_F(JoystickTest, MouseStickScalingCutsOnlyAbove) {
    struct Case {
        int pixels;
        float stick;
    } cases[] = {{0, 0.0f}, {150, 0.5f}, {300, 1.0f}, {450, 1.0f}, {-150, -0.5f}, {-600, -2.0f}};
    // The module is not opened in this test, so the mouse stick has to work without it. 450 pixels
    // would be 1.5 and is cut to 1.0, while -600 pixels passes through as -2.0. Programs can see
    // this asymmetry, so it is pinned here.
    for (const Case& c : cases) {
        SetMouseStick(c.pixels, c.pixels);
        EXPECT_FLOAT_EQ(GetStick(0), c.stick) << c.pixels;
        EXPECT_FLOAT_EQ(GetStick(1), c.stick) << c.pixels;
        EXPECT_EQ(GetStick(2), 0.0f) << "axis 2 ignores the mouse";
        EXPECT_EQ(GetStick(3), 0.0f);
        EXPECT_EQ(GetStick(-1), 0.0f);
    }
}

TEST_F(JoystickTest, EmulatedButtonsAndInvalidNumbers) {
    SetMouseStickButton(0, 1);
    // 31 is the highest button number accepted. Any nonzero state counts as pressed and reads back
    // as exactly 1, even when 0x80 was stored.
    SetMouseStickButton(31, 0x80);
    SetMouseStickButton(32, 1);  // ignored
    SetMouseStickButton(-1, 1);  // ignored
    EXPECT_EQ(GetStickButton(0), 1);
    EXPECT_EQ(GetStickButton(1), 0);
    EXPECT_EQ(GetStickButton(31), 1);
    EXPECT_EQ(GetStickButton(32), 0);
    EXPECT_EQ(GetStickButton(-1), 0);
    SetMouseStickButton(0, 0);
    EXPECT_EQ(GetStickButton(0), 0);
}

TEST_F(JoystickTest, VirtualJoystickAxesAndButtonsCombineWithTheMouse) {
    AttachVirtual();
    // The skip inside AttachVirtual ended only that helper.
    if (IsSkipped()) return;
    ASSERT_EQ(OpenJoystick(nullptr, nullptr), kJoystickOk);
    EXPECT_TRUE(g_boxes.empty());
    ASSERT_TRUE(JoystickHasDevice());

    // Both ends must reach the full 1000, so -32768 and -32767 give the same -1000. In between the
    // value is proportional: 16384 / 32767 * 1000 is 500.02 and becomes 500.
    struct Case {
        int16_t raw;
        int32_t scaled;
    } cases[] = {{0, 0}, {32767, 1000}, {-32768, -1000}, {-32767, -1000}, {16384, 500}, {-3277, -100}};
    for (const Case& c : cases) {
        SDL_JoystickSetVirtualAxis(handle_, 0, c.raw);
        SDL_JoystickSetVirtualAxis(handle_, 1, c.raw);
        SDL_JoystickSetVirtualAxis(handle_, 2, c.raw);
        EXPECT_EQ(PollJoystick(), kJoystickOk);
        EXPECT_EQ(LastJoystickState().x, c.scaled) << c.raw;
        EXPECT_EQ(LastJoystickState().y, c.scaled) << c.raw;
        EXPECT_EQ(LastJoystickState().z, c.scaled) << c.raw;
        // GetStick turns thousandths into a fraction: 500 becomes 0.5.
        EXPECT_FLOAT_EQ(GetStick(2), float(c.scaled) * 0.001f);
    }

    // Fully right plus a drag of 150 pixels to the right.
    SDL_JoystickSetVirtualAxis(handle_, 0, 32767);
    // There is no PollJoystick before the read, so GetStick must fetch the new axis value itself.
    // The device gives 1.0 and the mouse 0.5; their sum of 1.5 is not cut, since the upper limit
    // applies to the mouse part alone.
    SetMouseStick(150, 0);
    EXPECT_FLOAT_EQ(GetStick(0), 1.5f);
    SetMouseStick(450, 450);
    SDL_JoystickSetVirtualAxis(handle_, 2, 0);
    EXPECT_EQ(GetStick(2), 0.0f) << "axis 2 ignores the mouse";
    SetMouseStick(0, 0);

    // Buttons: the device byte has its high bit; either source counts.
    SDL_JoystickSetVirtualButton(handle_, 0, SDL_PRESSED);
    // This read also refreshes the state that the next line inspects, so the two must stay in this
    // order.
    EXPECT_EQ(GetStickButton(0), 1);
    EXPECT_EQ(LastJoystickState().buttons[0], 0x80);
    EXPECT_EQ(GetStickButton(1), 0);
    SDL_JoystickSetVirtualButton(handle_, 0, SDL_RELEASED);
    EXPECT_EQ(GetStickButton(0), 0);
    SetMouseStickButton(0, 1);
    EXPECT_EQ(GetStickButton(0), 1);
    SetMouseStickButton(0, 0);
    EXPECT_EQ(GetStickButton(32), 0);

    // The hat as a point of view; the others are centred.
    SDL_JoystickSetVirtualHat(handle_, 0, SDL_HAT_RIGHT);
    PollJoystick();
    // A point of view is counted in hundredths of a degree clockwise from up, so right is 9000.
    // All bits set means centred.
    EXPECT_EQ(LastJoystickState().pov[0], 9000u);
    EXPECT_EQ(LastJoystickState().pov[1], 0xFFFFFFFFu);
}

TEST_F(JoystickTest, DeviceGoneKeepsTheLastState) {
    AttachVirtual();
    if (IsSkipped()) return;
    ASSERT_EQ(OpenJoystick(nullptr, nullptr), kJoystickOk);
    SDL_JoystickSetVirtualAxis(handle_, 0, -32768);
    SDL_JoystickSetVirtualButton(handle_, 3, SDL_PRESSED);
    // This read also brings the device's axis and button into the module's last state. Without it
    // there would be nothing to keep once the device is gone.
    EXPECT_FLOAT_EQ(GetStick(0), -1.0f);

    ASSERT_EQ(SDL_JoystickDetachVirtual(virtualIndex_), 0) << SDL_GetError();
    virtualIndex_ = -1;
    EXPECT_EQ(PollJoystick(), kJoystickInputLost);
    EXPECT_FLOAT_EQ(GetStick(0), -1.0f);
    EXPECT_EQ(GetStickButton(3), 1);

    // Opening again finds nothing and starts from a clear state.
    EXPECT_EQ(OpenJoystick(nullptr, nullptr), kJoystickNotFound);
    EXPECT_EQ(GetStick(0), 0.0f);
    EXPECT_EQ(GetStickButton(3), 0);
}

#ifdef ZERVA_HAVE_COMPILER
// The built-ins as a program sees them.
TEST_F(JoystickTest, BuiltinsThroughACompiledProgram) {
    RegisterCompiler();
    RegisterInputBuiltins();
    ResetMachineForTesting();
    // 600 pixels would be 2.0, so the program must see the second axis cut to 1.0.
    SetMouseStick(150, 600);
    SetMouseStickButton(0, 1);
    const char* program =
        "float a; float b; float z; int b0; int b1; int b32;\n"
        "void main() { a = GetStick(0); b = GetStick(1); z = GetStick(2);\n"
        "  b0 = GetStickButton(0); b1 = GetStickButton(1); b32 = GetStickButton(32); }\n";
    CodeImage image = CompileSource(program);
    ASSERT_EQ(compileErrorMessage, nullptr) << compileErrorMessage;
    ASSERT_EQ(RunCodeImage(image), 1);
    // Taken before the program runs, because ActiveContext() is null once it has ended and the
    // results are read through this pointer.
    MachineContext* context = ActiveContext();
    ASSERT_NE(context, nullptr);
    // The limit of ten slices turns a program that never ends into a failed assertion instead of a
    // hanging test.
    for (int i = 0; i < 10 && ActiveContext(); ++i) RunSlice();
    ASSERT_EQ(ActiveContext(), nullptr);
    float a, b, z;
    // The globals occupy the value area in the order of their declaration, one slot each: a, b, z,
    // b0, b1, b32. Floats are stored there as raw bits and must be copied out, while the integers
    // compare directly.
    std::memcpy(&a, &context->valueArea[0], 4);
    std::memcpy(&b, &context->valueArea[1], 4);
    std::memcpy(&z, &context->valueArea[2], 4);
    EXPECT_FLOAT_EQ(a, 0.5f);
    EXPECT_FLOAT_EQ(b, 1.0f);
    EXPECT_EQ(z, 0.0f);
    EXPECT_EQ(context->valueArea[3], 1);
    EXPECT_EQ(context->valueArea[4], 0);
    EXPECT_EQ(context->valueArea[5], 0);
    ResetMachineForTesting();
}
#endif

}  // namespace
