// The shipped content as programs use it: every example compiles and runs
// its frames on a headless hall with all its meshes, figures and motions
// found, and the fighter's motions put its joints where the poses were
// designed to put them (which checks the figure file, the motions and their
// quaternion convention against the figure loader and the motion player).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "KelWorld.h"
#include "ModelFiles.h"
#include "compiler/Compiler.h"
#include "figure/Figure.h"
#include "machine/Machine.h"
#include "machine/Registration.h"
#include "rm/rm.h"
#include "scene/ObjectTable.h"
#ifdef ZERVA_MODEL_HAVE_INPUT
#include "input/Joystick.h"
#endif

namespace {

using model_test::ExamplesDir;
using model_test::FilesWithExtension;
using model_test::ReadFile;

// Time moves only when a test adds to this or FakeSleep runs, so the frames come out the same on a
// slow or a fast computer.
uint64_t g_clock = 1'000'000'000ull;  // 100 ns units
uint64_t FakeTime() { return g_clock; }
// One millisecond is 10,000 units of 100 ns. The call returns at once and just moves the clock, so
// a program that sleeps does not hold up the test.
void FakeSleep(uint32_t milliseconds) { g_clock += uint64_t{milliseconds} * 10'000u; }

class ContentProgramsTest : public ::testing::Test {
protected:
    // Runs once for the whole suite: the window, view and hall are shared by all its tests. The
    // view needs its frame and the hall needs the view, so they are made in that order, and the
    // built-ins must be registered before any example is compiled.
    static void SetUpTestSuite() {
        KelWindow* frame = KelWinCreate(nullptr, "zerva", 0, 0, 800, 600, true);
        view_ = KelWinCreate(frame, "view", 0, 0, 800, 600, true);
        hall_ = KelCreateHall(view_);
        KelCBSendValue(kKeyHall, static_cast<void*>(hall_));
        KelCBSendValue(kKeyCMainWindow, static_cast<void*>(view_));
        RegisterSceneBuiltins();
        RegisterFigureBuiltins();
        RegisterCompiler();
#ifdef ZERVA_MODEL_HAVE_INPUT
        RegisterInputBuiltins();
#endif
    }

    // Programs and objects outlive a single test because the hall is shared, so both are cleared
    // here as well as in TearDown. The program is stopped first, before the objects it may be
    // using are reset.
    void SetUp() override {
        StopActiveProgram();
        ResetObjects();
        // Programs name the content as "model\..." beside the program.
        KelCBSendValue(kKeyPathExe, (std::string(ZERVA_SOURCE_DIR) + "/").c_str());
        SetTimeSource(FakeTime);
        SetSleepFunction(FakeSleep);
        // Has to follow SetTimeSource so that the base is taken from the fake clock. The clock is
        // not set back between tests, which is why each test takes a new base.
        SetTimeBase();
    }

    void TearDown() override {
        StopActiveProgram();
        ResetObjects();
    }

    // Compiles the text and makes it the active program without running a slice; the caller drives
    // it with RunSlice. A compile error is reported as a test failure with up to 40 characters of
    // the source from the place of the error, and the image is freed. On success context_ points
    // at the new program.
    bool Start(const std::string& text) {
        CodeImage image = CompileSource(text.c_str());
        if (compileErrorMessage) {
            std::string at = compileErrorPosition ? std::string(compileErrorPosition).substr(0, 40) : "";
            ADD_FAILURE() << "compile error: " << compileErrorMessage << " at «" << at << "»";
            FreeCodeImage(image);
            return false;
        }
        if (!RunCodeImage(image)) return false;
        context_ = ActiveContext();
        return context_ != nullptr;
    }

    // Reads a global variable of the program by its cell number. context_ is not cleared when the
    // program ends, and the pose test reads its results this way after ActiveContext has become
    // null.
    float Cell(int cell) const { return CellFloat(context_->valueArea[cell]); }

    static KelWindow* view_;
    static _KelHall* hall_;
    MachineContext* context_ = nullptr;
};

KelWindow* ContentProgramsTest::view_ = nullptr;
_KelHall* ContentProgramsTest::hall_ = nullptr;

TEST_F(ContentProgramsTest, EveryExampleCompilesAndSaysWhatItShows) {
    auto files = FilesWithExtension(ExamplesDir(), ".txt");
    ASSERT_GE(files.size(), 8u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::string text = ReadFile(file);
        EXPECT_EQ(text.rfind("// ", 0), 0u) << "starts with a comment saying what it shows";
        CodeImage image = CompileSource(text.c_str());
        // The message parts below are evaluated only if the check fails, and the error message is
        // then not null, so it can be streamed.
        EXPECT_EQ(compileErrorMessage, nullptr)
            << compileErrorMessage << " at «"
            << (compileErrorPosition ? std::string(compileErrorPosition).substr(0, 40) : "") << "»";
        FreeCodeImage(image);
    }
}

// With ZERVA_MODEL_PICTURES set to a folder, the view as the example left it
// is written there as <example>.ppm, for looking at the content by eye.
void SavePicture(KelWindow* view, const std::string& name) {
    // Unset and empty both mean that no picture is written.
    const char* dir = std::getenv("ZERVA_MODEL_PICTURES");
    if (!dir || !*dir) return;
    KelPicture picture = KelWinCompose(view);
    std::ofstream out(std::string(dir) + "/" + name + ".ppm", std::ios::binary);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    for (uint32_t p : picture.pixels) {
        // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: the pixel 0xFF8000 is
        // written as the bytes 255, 128, 0.
        const char rgb[3] = {char((p >> 16) & 255), char((p >> 8) & 255), char(p & 255)};
        out.write(rgb, 3);
    }
}

// The table of examples fills these by position, so the order of the fields must not change
// without it: {14, 0, 1, 2, 6, 1} means 14 meshes, none empty, 1 camera, 2 lights, 6 motions and 1
// textured part.
struct Census {
    int meshes = 0;  // parts with geometry
    int empty = 0;   // parts whose mesh builder holds nothing
    int cameras = 0;
    int lights = 0;    // the stage's default light included
    int motions = 0;   // loaded motion roots
    int textured = 0;  // parts with a texture image loaded
};

// Walks the handles from 0 and skips those that no longer name an object. One part may add to two
// counts, as a mesh and as a textured part.
Census CountObjects() {
    Census c;
    for (int32_t h = 0; h < ObjectCount(); ++h) {
        SceneObject* o = FindObject(h);
        if (!o) continue;
        if (IsKind(o, kKindPart) && o->visual) {
            (o->visual->GetFaceCount() > 0 ? c.meshes : c.empty)++;
        }
        if (IsKind(o, kKindCamera)) ++c.cameras;
        if (IsKind(o, kKindLight)) ++c.lights;
        // Motions can have child motions; counting only those without a parent makes a loaded
        // motion count once, however many nodes it has.
        if (IsKind(o, kKindMotion) && !o->parent) ++c.motions;
        if (IsKind(o, kKindPart) && o->texture) ++c.textured;
    }
    return c;
}

struct ExampleCase {
    const char* file;
    bool usesStick;
    Census expected;
};

TEST_F(ContentProgramsTest, ExamplesRunWithAllTheirContent) {
    // These counts follow the example files: adding a light, a clone or a motion to an example
    // means changing its row here.
    const ExampleCase cases[] = {
        {"spin.txt", false, {1, 0, 1, 1, 0, 0}},     {"figure.txt", false, {14, 0, 1, 2, 6, 1}},
        {"cameras.txt", false, {14, 0, 4, 1, 2, 1}}, {"lights.txt", false, {3, 0, 1, 3, 0, 0}},
        {"clones.txt", false, {13, 0, 1, 2, 0, 0}},  {"moves.txt", false, {1, 0, 1, 2, 0, 0}},
        {"stick.txt", true, {14, 0, 1, 1, 2, 1}},    {"demo.txt", true, {21, 0, 1, 2, 6, 1}},
        {"poses.txt", false, {14, 0, 1, 2, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Without this check the example would fail to compile with a less helpful message. The
        // remaining examples still run.
        if (c.usesStick && !RegisteredBuiltin(0xD4)) {
            ADD_FAILURE() << "GetStick is not registered: the input built-ins are missing";
            continue;
        }
        if (!Start(ReadFile(ExamplesDir() / c.file))) continue;
        // 150 frames of 1/30 s are about five seconds of program time. An example that ends
        // earlier fails too, since every slice has to stop in Render.
        for (int frame = 0; frame < 150; ++frame) {
            SliceResult result = RunSlice();
            if (result != SliceResult::Rendered) {
                ADD_FAILURE() << "frame " << frame << " ended with " << static_cast<int>(result)
                              << ", not in Render";
                break;
            }
            // 333,333 units of 100 ns are 33.3 ms.
            g_clock += 333'333;  // 1/30 s
        }
        // The picture and the census both need the objects as the last frame left them, so they
        // come before the reset below.
        SavePicture(view_, c.file);
        Census got = CountObjects();
        EXPECT_EQ(got.meshes, c.expected.meshes);
        EXPECT_EQ(got.empty, 0) << "a mesh file was not found";
        EXPECT_EQ(got.cameras, c.expected.cameras);
        EXPECT_EQ(got.lights, c.expected.lights);
        EXPECT_EQ(got.motions, c.expected.motions);
        EXPECT_EQ(got.textured, c.expected.textured) << "the hair texture did not load";
        // Cleared after each example, or the next census would include these objects as well.
        StopActiveProgram();
        ResetObjects();
    }
}

#ifdef ZERVA_MODEL_HAVE_INPUT
// In stick.txt a mouse drag upwards walks the fighter the way it faces
// (its -z axis) and a drag to the right turns it.
TEST_F(ContentProgramsTest, StickExampleWalksTheFighterWhereItFaces) {
    // The first slice runs the program up to its first Render, by which time the fighter must have
    // been loaded.
    ASSERT_TRUE(Start(ReadFile(ExamplesDir() / "stick.txt")));
    ASSERT_EQ(RunSlice(), SliceResult::Rendered);
    // Cell 2 of the program's globals holds the fighter's handle. Declaring another variable ahead
    // of it in stick.txt would move it.
    SceneObject* fighter = FindObject(context_->valueArea[2]);
    ASSERT_NE(fighter, nullptr);
    ASSERT_TRUE(IsKind(fighter, kKindPart));
    rm::Vector start, end;
    fighter->frame->GetPosition(nullptr, &start);
    SetMouseStick(0, 150);
    for (int frame = 0; frame < 30; ++frame) {
        ASSERT_EQ(RunSlice(), SliceResult::Rendered);
        g_clock += 333'333;
    }
    // The stick position is held outside the program, so it is let go here rather than left pushed
    // for whatever runs next.
    SetMouseStick(0, 0);
    fighter->frame->GetPosition(nullptr, &end);
    // 30 frames at 0.5 times 0.2 each give 3 units along -z. The x check shows that a straight
    // drag does not also move the fighter sideways.
    EXPECT_NEAR(end.z - start.z, -30 * 0.5f * 0.2f, 0.01f);
    EXPECT_NEAR(end.x, start.x, 1e-4f);
}
#endif

// Joint positions (stage coordinates) of the head, the hands and the feet
// after each motion has played to its end, as scripts/make-model.py designed
// the poses ("fighter" is the pose of the figure file itself).
struct PoseCase {
    // Also the file name without .mdf, except for "fighter", which loads no motion. The joints
    // stand in the order head, left hand, right hand, left foot, right foot, which the names and
    // the program's variables in the test must match.
    const char* motion;
    float joints[5][3];
};

const PoseCase kPoses[] = {
    {"fighter",
     {{0.000f, 1.580f, 0.000f},
      {1.051f, -0.551f, 0.000f},
      {-1.051f, -0.551f, 0.000f},
      {0.280f, -2.570f, 0.000f},
      {-0.280f, -2.570f, 0.000f}}},
    {"standby",
     {{0.000f, 1.460f, 0.000f},
      {0.898f, 0.924f, -0.969f},
      {-0.426f, 0.924f, -1.251f},
      {0.425f, -2.600f, -0.334f},
      {-0.422f, -2.553f, 0.538f}}},
    {"kick1",
     {{0.000f, 1.465f, 0.429f},
      {0.677f, 0.974f, -0.759f},
      {-0.677f, 0.974f, -0.759f},
      {0.280f, -2.631f, 0.028f},
      {-0.280f, -0.548f, -2.210f}}},
    {"kick2",
     {{1.423f, 1.095f, 0.000f},
      {1.421f, 0.096f, -1.291f},
      {0.129f, 1.295f, -0.758f},
      {0.689f, -2.768f, -0.102f},
      {-2.201f, -0.162f, 0.153f}}},
    {"kick3",
     {{0.000f, 1.415f, 0.842f},
      {1.452f, 0.522f, -0.612f},
      {-1.452f, 0.522f, -0.612f},
      {0.280f, -2.591f, 0.127f},
      {-0.280f, 1.582f, -1.028f}}},
    {"kick4",
     {{0.000f, 0.767f, -1.467f},
      {0.698f, -0.396f, -2.154f},
      {-0.698f, -0.396f, -2.154f},
      {0.280f, -2.759f, -0.136f},
      {-0.280f, -1.008f, 2.079f}}},
    {"kick5",
     {{0.000f, 1.595f, -0.479f},
      {0.665f, 1.008f, -1.981f},
      {-0.665f, 1.008f, -1.981f},
      {0.280f, -2.504f, -0.088f},
      {-0.280f, -0.932f, -0.879f}}},
};

// For each pose a small program is built that loads the figure, plays the motion and stores five
// joint locations in its globals; the test then compares those cells with the table.
TEST_F(ContentProgramsTest, MotionsPutTheFightersJointsInTheirPoses) {
    const char* names[5] = {"head", "left hand", "right hand", "left foot", "right foot"};
    for (const auto& pose : kPoses) {
        SCOPED_TRACE(pose.motion);
        std::string play;
        if (std::string(pose.motion) != "fighter") {
            // From the figure file's pose to the motion's, then once more to
            // the same pose (which must change nothing).
            play = std::string("m = LoadMotion(\"model\\") + pose.motion +
                   ".mdf\");\n"
                   "AppendMotion(fig, m, 0.5); AppendMotion(fig, m, 0.3);\n"
                   "Render(); Sleep(1); Render(); Sleep(1); Render();\n";
        }
        // The five vectors are declared first so that they fill cells 0 to 14, three cells each in
        // joint order. Declaring anything before them would shift every result.
        std::string text =
            "vector head; vector lhand; vector rhand; vector lfoot; vector rfoot;\n"
            "int stage; int fig; int m;\n"
            "void main() {\n"
            "stage = CreateStage();\n"
            "fig = LoadAdf(stage, \"model\\fighter.adf\");\n" +
            play +
            "head = GetLocation(GetParts(fig, \"body.head\"));\n"
            "lhand = GetLocation(GetParts(fig, \"body.larm.lforearm.lhand\"));\n"
            "rhand = GetLocation(GetParts(fig, \"body.rarm.rforearm.rhand\"));\n"
            "lfoot = GetLocation(GetParts(fig, \"body.lthigh.lshin.lfoot\"));\n"
            "rfoot = GetLocation(GetParts(fig, \"body.rthigh.rshin.rfoot\"));\n"
            "}\n";
        ASSERT_TRUE(Start(text));
        // Program time passes only through the Sleep calls, as this loop leaves the clock alone.
        // The limit of 20 slices keeps a program that never ends from hanging the test.
        for (int i = 0; i < 20 && ActiveContext(); ++i) RunSlice();
        ASSERT_EQ(ActiveContext(), nullptr) << "the program did not end";
        for (int j = 0; j < 5; ++j) {
            for (int k = 0; k < 3; ++k) {
                // Joint j starts at cell 3 * j: the right hand is joint 2, so its y is cell 7,
                // which for "fighter" must be near -0.551. The tolerance of 0.01 leaves room for
                // the table's three decimals.
                EXPECT_NEAR(Cell(3 * j + k), pose.joints[j][k], 0.01f) << names[j] << " axis " << k;
            }
        }
    }
}

}  // namespace
