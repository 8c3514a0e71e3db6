// The built-in demo program, run when there is no "autoexec.txt" beside the
// program. It uses the sample content in model/.
#include "app/App.h"

namespace {

// A raw string, so line breaks and the single backslashes in names like "model\cube.x" reach the
// zerva compiler exactly as typed; the text must not contain the closing delimiter. In the demo,
// ar serves twice: clones() fills ar[0] to ar[4] with clones, which stay in the stage, and main
// then overwrites them with motions. The loop queues the kicks only while IsMoving gives 0, so
// holding button 0 does not pile them up, and Render in each pass is what a headless run counts as
// a frame.
constexpr const char kDemoProgram[] = R"zerva(// zerva demo: the fighter, its kicks and a few cubes.
// Drag with the left mouse button or push a joystick: up and down move the
// camera, left and right turn the fighter. Button 0 (the right button
// during a drag) starts the kicks again; button 1 ends them at once.
int c = 0;
float tm;
int ar[10];

void clones(int k)
{
    int i;
    for (i = 0; i < 5; i++) {
        ar[i] = Clone(k);
        Locate(ar[i], vector(-5, 2 * i - 1, 3 + i));
    }
}

void main()
{
    int stage;
    int fig;
    int cam;
    int lit;
    int k;
    stage = CreateStage();
    Color(stage, 0x404050);
    c = LoadMesh(stage, "model\cube.x");
    Locate(c, vector(-5, 0, -15));
    clones(c);
    k = Clone(c);
    Locate(k, vector(5, 1, 4));
    fig = LoadAdf(stage, "model\fighter.adf");
    Color(GetParts(fig, "body"), 0xFF0000);
    ar[0] = LoadMotion("model\standby.mdf");
    ar[1] = LoadMotion("model\kick1.mdf");
    ar[2] = LoadMotion("model\kick2.mdf");
    ar[3] = LoadMotion("model\kick3.mdf");
    ar[4] = LoadMotion("model\kick4.mdf");
    ar[5] = LoadMotion("model\kick5.mdf");
    AppendMotion(fig, ar[0], 0.4);
    AppendMotion(fig, ar[1], 0.3);
    AppendMotion(fig, ar[0], 0.3);
    AppendMotion(fig, ar[2], 0.3);
    AppendMotion(fig, ar[3], 0.2);
    AppendMotion(fig, ar[4], 0.3);
    AppendMotion(fig, ar[5], 0.3);
    AppendMotion(fig, ar[0], 0.4);
    cam = CreateCamera(fig, 10, 10, 620, 440);
    lit = CreateLight(cam);
    Move(cam, vector(0, 0, -10), 0);
    while (1) {
        tm = GetTime();
        if (GetStickButton(0)) {
            if (IsMoving(fig) == 0) {
                AppendMotion(fig, ar[0], 0.4);
                AppendMotion(fig, ar[1], 0.3);
                AppendMotion(fig, ar[0], 0.3);
                AppendMotion(fig, ar[2], 0.3);
                AppendMotion(fig, ar[3], 0.2);
                AppendMotion(fig, ar[4], 0.3);
                AppendMotion(fig, ar[5], 0.3);
                AppendMotion(fig, ar[0], 0.4);
            }
        } else {
            Move(cam, vector(0, 0, GetStick(1) * 0.3), 0);
            Right(fig, GetStick(0) * 10, 0);
        }
        if (GetStickButton(1)) {
            FinishMotion(fig);
        }
        LookAt(cam, fig);
        if (Distance(fig, c) < 3) {
            Color(c, 0xFFFFFF00);
        } else if (Distance(fig, c) > 20) {
            Color(c, 0xFF00FF00);
        } else {
            Color(c, 0xFFFF00FF);
        }
        Render();
    }
}
)zerva";

}  // namespace

// Points at static storage, so the caller neither frees it nor has to copy it. The headless runner
// compares the document's text with this one to tell the demo from an autoexec.txt.
const char* AppDemoProgram() { return kDemoProgram; }
