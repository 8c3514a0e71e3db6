// The pose model on the sample fighter: set and reset, angles, MDF written
// and read back (same transforms, same picture, played like a hand-written
// file), mirror, undo, the sequence player against a program's Renders, and
// picking a part through the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "SceneFixture.h"
#include "figure/Figure.h"
#include "machine/Machine.h"
#include "pose/Pose.h"
#include "rm/rm.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

// Checks poses, pose files, undo history, the sequence player and the studio camera against
// separate evidence: world positions, rendered pixels, or frames captured from a running program.
// Tests of plain functions stand alone; those that need a scene use the PoseTest fixture, where
// LoadFighter() has to run before figure_, Part() or SomePose() is of use. Frames() copies a
// figure's transforms by value and ExpectSameFrames() compares two such copies, so a run can still
// be compared after its objects are gone. The tests that run programs share g_frames: they zero it
// before setting the time base and raise it after each captured frame.
const std::string kSource = ZERVA_SOURCE_DIR;

// The headless run's clock: frame * 10^7 / 60 in 100 ns stamps.
uint64_t g_frames = 0;
// Time moves only when a test raises g_frames, so a run gives the same stamps however fast the
// machine is. The constant start is 500 s in 100 ns units; the stamp of the frame is added to it.
uint64_t HeadlessClock() { return 5'000'000'000ull + SequenceFrameStamp(long(g_frames)); }

// One part's frames: position relative to the parent's inner frame and the
// inner frame's turn relative to the part's frame.
struct FrameState {
    rm::Vector position;
    rm::Quaternion turn;
};

// Results follow the order of parts(), so entry i of two snapshots is the same part as long as
// both figures come from the same model. Handles are looked up on each call, and each part's
// record must still exist and have a parent.
std::vector<FrameState> Frames(const PoseFigure& figure) {
    std::vector<FrameState> out;
    for (const PosePart& part : figure.parts()) {
        const SceneObject* record = FindObject(part.handle);
        FrameState state;
        record->frame->GetPosition(record->parent->innerFrame, &state.position);
        record->innerFrame->GetQuaternion(record->frame, &state.turn);
        out.push_back(state);
    }
    return out;
}

// A tolerance of exactly 0 selects bitwise-strict comparison of values, anything else a comparison
// with room for rounding. The size check comes first because both branches index `b` by the length
// of `a`; when it fails, it ends this helper but not the calling test.
void ExpectSameFrames(const std::vector<FrameState>& a, const std::vector<FrameState>& b, float tolerance,
                      const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    // Here the sign of the quaternion counts too: q and -q are the same turn but would fail.
    if (tolerance == 0.0f) {  // the very same numbers
        for (size_t i = 0; i < a.size(); ++i) {
            const float x[7] = {a[i].position.x, a[i].position.y, a[i].position.z, a[i].turn.s,
                                a[i].turn.v.x,   a[i].turn.v.y,   a[i].turn.v.z};
            const float y[7] = {b[i].position.x, b[i].position.y, b[i].position.z, b[i].turn.s,
                                b[i].turn.v.x,   b[i].turn.v.y,   b[i].turn.v.z};
            for (int k = 0; k < 7; ++k) EXPECT_EQ(x[k], y[k]) << what << " part " << i << " value " << k;
        }
        return;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].position.x, b[i].position.x, tolerance) << what << " part " << i;
        EXPECT_NEAR(a[i].position.y, b[i].position.y, tolerance) << what << " part " << i;
        EXPECT_NEAR(a[i].position.z, b[i].position.z, tolerance) << what << " part " << i;
        // For unit quaternions the dot product is the cosine of half the angle between the turns,
        // and its absolute value treats q and -q as equal. A tolerance of 2e-6 therefore admits
        // about 0.004 rad, or 0.23 degrees.
        const float dot = a[i].turn.s * b[i].turn.s + a[i].turn.v.x * b[i].turn.v.x +
                          a[i].turn.v.y * b[i].turn.v.y + a[i].turn.v.z * b[i].turn.v.z;
        EXPECT_NEAR(std::fabs(dot), 1.0f, tolerance) << what << " part " << i;
    }
}

// Gives the world position of the origin of the part's outer frame. A part's own turn sits on its
// inner frame, so turning a part moves the result for its children, not for itself. The path must
// name a part of the figure, because the index is used as it comes.
rm::Vector WorldOf(const PoseFigure& figure, const char* path) {
    const SceneObject* record = FindObject(figure.parts()[size_t(figure.FindPart(path))].handle);
    rm::Vector zero, world;
    record->frame->Transform(&world, &zero);
    return world;
}

class PoseTest : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        // Programs and the fixture find the sample content as "model\...".
        KelCBSendValue(kKeyPathExe, (kSource + "/").c_str());
        // The folder carries the name of the running test, so tests don't overwrite each other's
        // files.
        folder_ = std::string(ZERVA_BINARY_DIR) + "/test-output/pose/" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run left, so a file found later was written by this run. Nothing
        // is removed afterwards, so the output can be looked at once the test has ended.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }

    // A stage of its own and the fighter on it, attached to `figure_`.
    void LoadFighter() {
        _KelStage* stage = KelCreateStage(Hall());
        stage_ = NewStageObject(stage);
        BuildStageLights(stage_);
        ASSERT_TRUE(figure_.Attach(LoadAdf(stage_, "model\\fighter.adf")));
        // The count matters beyond this check: a file written with all parts is expected to hold
        // 14 names.
        ASSERT_EQ(figure_.parts().size(), 14u);
    }

    int Part(const char* path) const { return figure_.FindPart(path); }

    // A pose with the right arm, the left leg and the body changed.
    Pose SomePose() const {
        // Starts from the rest pose and changes exactly three parts, so a file with only the
        // differing parts must hold three names. The body gets both a turn and a new height but
        // still counts once.
        Pose pose = figure_.Rest();
        const float arm[3] = {-40, 15, 60}, thigh[3] = {-70, 0, 0}, body[3] = {0, 20, 0};
        AnglesToQuaternion(arm, pose[size_t(Part("body.rarm"))].rotation);
        AnglesToQuaternion(thigh, pose[size_t(Part("body.lthigh"))].rotation);
        AnglesToQuaternion(body, pose[size_t(Part("body"))].rotation);
        pose[size_t(Part("body"))].position[1] = -0.25f;
        return pose;
    }

    std::string folder_;
    int stage_ = -1;
    PoseFigure figure_;
};

TEST(PoseAngles, QuaternionsAndAnglesRoundTrip) {
    // The first angle stays within 90 degrees either way while the other two go nearly to 180. At
    // 90 the other two would turn about the same axis and many pairs would give one quaternion, so
    // the angles could not be compared one by one.
    const float cases[][3] = {{0, 0, 0},     {30, 0, 0},     {0, 45, 0},     {0, 0, -60},
                              {20, -35, 50}, {-80, 170, 10}, {89, 10, -120}, {-45, -179, 179}};
    for (const auto& angles : cases) {
        float q[4], back[3];
        AnglesToQuaternion(angles, q);
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5f);
        QuaternionToAngles(q, back);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], angles[i], 2e-3f) << angles[0] << " " << angles[1];
    }
    // A yaw of 90 turns +z towards +x, as the frames turn (row vectors).
    const float yaw[3] = {0, 90, 0};
    float q[4];
    AnglesToQuaternion(yaw, q);
    rm::Quaternion turn{q[0], {q[1], q[2], q[3]}};
    rm::Vector z{0, 0, 1}, turned;
    rm::Matrix4D m;
    rm::MatrixFromQuaternion(m, &turn);
    // Multiplies the row vector by the matrix, so (0, 0, 1) picks out row 2. The expected x of 1
    // is m[2][0]; a turn the other way would give -1.
    turned = {z.x * m[0][0] + z.y * m[1][0] + z.z * m[2][0], z.x * m[0][1] + z.y * m[1][1] + z.z * m[2][1],
              z.x * m[0][2] + z.y * m[1][2] + z.z * m[2][2]};
    EXPECT_NEAR(turned.x, 1.0f, 1e-5f);
    EXPECT_NEAR(turned.z, 0.0f, 1e-5f);
}

TEST_F(PoseTest, SettingAPartMovesItsChildrenAndResetPutsItBack) {
    LoadFighter();
    const rm::Vector handBefore = WorldOf(figure_, "body.larm.lforearm.lhand");
    const rm::Vector otherBefore = WorldOf(figure_, "body.rarm.rforearm.rhand");
    PartPose arm = figure_.Get(Part("body.larm"));
    const float raise[3] = {0, 0, 90};
    AnglesToQuaternion(raise, arm.rotation);
    figure_.Set(Part("body.larm"), arm);

    EXPECT_TRUE(figure_.DiffersFromRest(Part("body.larm")));
    // The forearm moved in the world but does not differ: a pose is stored relative to the parent,
    // so only the part that was set counts as changed.
    EXPECT_FALSE(figure_.DiffersFromRest(Part("body.larm.lforearm")));
    const rm::Vector handAfter = WorldOf(figure_, "body.larm.lforearm.lhand");
    EXPECT_GT(std::fabs(handAfter.y - handBefore.y), 1.0f);  // the hand went up with the arm
    // The right arm hangs from the body, not from the left arm, so it must stay where it was.
    const rm::Vector otherAfter = WorldOf(figure_, "body.rarm.rforearm.rhand");
    EXPECT_NEAR(otherAfter.y, otherBefore.y, 1e-6f);
    // The frames hold what the record says.
    rm::Quaternion q;
    const SceneObject* record = FindObject(figure_.parts()[size_t(Part("body.larm"))].handle);
    record->innerFrame->GetQuaternion(record->frame, &q);
    // Compares the record's quaternion with the frame's through the absolute dot product, since
    // either may carry the opposite sign.
    const float dot =
        q.s * arm.rotation[0] + q.v.x * arm.rotation[1] + q.v.y * arm.rotation[2] + q.v.z * arm.rotation[3];
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);

    figure_.Apply(figure_.Rest());
    const rm::Vector handReset = WorldOf(figure_, "body.larm.lforearm.lhand");
    EXPECT_NEAR(handReset.x, handBefore.x, 1e-5f);
    EXPECT_NEAR(handReset.y, handBefore.y, 1e-5f);
    EXPECT_NEAR(handReset.z, handBefore.z, 1e-5f);
}

TEST_F(PoseTest, SavedPoseReadsBackToTheSameTransformsAndPicture) {
    LoadFighter();
    KelWindow* window = KelWinCreate(View(), "", 0, 0, 320, 240, true);
    KelCreateMainCamera(FindObject(stage_)->worldStage, window);
    _KelCamera* camera = FindObject(stage_)->worldStage->mainCamera;
    ASSERT_NE(camera, nullptr);
    camera->outerFrame->SetPosition(nullptr, 0, 0, -12);
    camera->viewport->SetBack(400);
    // Renders before reading, so the returned pixels show the pose the figure has at the time of
    // the call.
    auto picture = [&] {
        KelRenderScene();
        return camera->device->Picture();
    };

    Pose pose = SomePose();
    // A quaternion of length 2 is written normalised.
    for (float& v : pose[size_t(Part("body.rarm"))].rotation) v *= 2.0f;
    figure_.Apply(pose);
    // Taken once, before the loop changes the figure, as the reference for both kinds of file.
    const std::vector<FrameState> posed = Frames(figure_);
    const Pose current = figure_.Current();
    const std::vector<uint32_t> posedPicture = picture();

    for (bool onlyDiffering : {true, false}) {
        SCOPED_TRACE(onlyDiffering ? "only differing" : "all parts");
        const std::string text = WriteMdf(figure_, current, {onlyDiffering, "test pose"});
        const MdfScan scan = ScanMdf(text.data(), text.size());
        EXPECT_TRUE(scan.skippedLines.empty());
        int names = 0;
        for (const MdfStatement& s : scan.statements) {
            if (s.key == MdfKey::PartName) ++names;
            if (s.key == MdfKey::Quaternion) {
                const float* q = s.values;
                EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5f);
            }
        }
        // The three are body, body.rarm and body.lthigh, the parts SomePose() changes.
        EXPECT_EQ(names, onlyDiffering ? 3 : 14);

        // Back to rest first, so that whatever matches afterwards came from the file. It also
        // covers the short file, which says nothing about the eleven unchanged parts.
        figure_.Apply(figure_.Rest());
        // Proves that the pose is visible in the picture at all; otherwise the pixel comparison
        // below would pass on an empty view.
        EXPECT_NE(picture(), posedPicture);
        EXPECT_EQ(figure_.ApplyMdf(text.data(), text.size()), names);
        for (size_t i = 0; i < current.size(); ++i) {
            PartPose expected = current[i];
            // The pose held in memory may still have the doubled quaternion, but the file holds
            // the unit one, so the expectation is brought to unit length before comparing.
            NormalizeQuaternion(expected.rotation);
            EXPECT_TRUE(SamePartPose(figure_.Get(int(i)), expected, 2e-6f)) << figure_.parts()[i].path;
        }
        ExpectSameFrames(Frames(figure_), posed, 2e-6f, "read back");
        const std::vector<uint32_t> again = picture();
        size_t differing = 0;
        for (size_t i = 0; i < again.size(); ++i) differing += again[i] != posedPicture[i];
        // Rounding in the text may move an edge by a pixel. For 320 by 240 the allowance is 76800
        // / 2000, that is 38 pixels.
        EXPECT_LE(differing, again.size() / 2000) << "pixels that differ";
    }
}

TEST_F(PoseTest, EditorFilePlaysInAProgramLikeAHandWrittenOne) {
    // The hand-written motion: its own spacing, order and comments, no
    // position lines.
    const std::string hand =
        "# a kick written by hand\n"
        "partsname \"body.rthigh\"\n"
        "quaternion ( 0.707107 ,0.707107, 0, 0 )\n"
        "\n"
        "partsname   \"body.rthigh.rshin\"\n"
        "quaternion (0.866025, -0.5, 0.0, 0.0)\n"
        "partsname \"body\"\n"
        "quaternion (0.984808, 0, 0.173648, 0)\n";
    LoadFighter();
    // The numbers are the cosine and sine of half angles: the thigh turns 90 degrees about x, the
    // shin -60 about x and the body 20 about y. The return value counts the three named parts
    // despite the uneven spacing.
    ASSERT_EQ(figure_.ApplyMdf(hand.data(), hand.size()), 3);
    const std::string written = WriteMdf(figure_, figure_.Current(), {true, "kick"});
    std::string unused;
    WritePoseFile(folder_ + "/hand.mdf", hand);
    ASSERT_TRUE(WritePoseFile(folder_ + "/editor.mdf", written));
    ASSERT_TRUE(ReadPoseFile(folder_ + "/editor.mdf", &unused));
    // What is read must equal what was written byte for byte, line ends included.
    EXPECT_EQ(unused, written);

    // The fixture set the source directory as the program's path, so the files are named relative
    // to it. This works on the text of the path alone.
    const std::string relative = std::filesystem::path(folder_).lexically_relative(kSource).string();
    std::vector<std::vector<FrameState>> runs[2];
    for (int run = 0; run < 2; ++run) {
        const std::string file = relative + (run == 0 ? "/hand.mdf" : "/editor.mdf");
        const std::string program =
            "int stage;\nint fighter;\nint kick;\n"
            "void main()\n{\n"
            "    stage = CreateStage();\n"
            "    fighter = LoadAdf(stage, \"model\\fighter.adf\");\n"
            "    kick = LoadMotion(\"" +
            file +
            "\");\n"
            "    AppendMotion(fighter, kick, 0.5);\n"
            "    while (1) { Render(); }\n}\n";
        // The counter goes back to zero before the time base is taken, so both runs start from the
        // same stamp and frame n means the same moment in each.
        g_frames = 0;
        SetTimeSource(HeadlessClock);
        SetTimeBase();
        ASSERT_TRUE(Start(program));
        ASSERT_GE(GlobalInt("kick"), 0) << "LoadMotion refused " << file;
        PoseFigure figure;
        // The motion lasts 0.5 s, 30 frames at 60 a second, so the last ten compare the figure
        // after its end.
        for (int frame = 0; frame < 40; ++frame) {
            Slice();
            // The fighter is made by the program itself, so its handle is read only after the
            // program has run its first slice.
            if (frame == 0) {
                ASSERT_TRUE(figure.Attach(GlobalInt("fighter")));
            }
            runs[run].push_back(Frames(figure));
            // Raised after the snapshot, so the first slice runs at frame 0.
            ++g_frames;
        }
    }
    for (size_t frame = 0; frame < runs[0].size(); ++frame)
        ExpectSameFrames(runs[1][frame], runs[0][frame], 2e-6f, "frame " + std::to_string(frame));
}

TEST(PoseMirror, NamesMapLeftToRightAndBack) {
    const MirrorMap map = DefaultMirrorMap();
    const struct {
        const char* path;
        const char* mirrored;
    } cases[] = {{"body", "body"},
                 {"body.larm", "body.rarm"},
                 {"body.rarm.rforearm.rhand", "body.larm.lforearm.lhand"},
                 {"body.lthigh.lshin.lfoot", "body.rthigh.rshin.rfoot"},
                 {"body.head", "body.head"},
                 {"larmor", "larmor"}};
    // Names are matched as whole pieces between dots: "body.rarm.rforearm.rhand" has three pieces
    // swapped, while "larmor" stays although it begins with "larm". Parts without a partner keep
    // their names.
    for (const auto& c : cases) EXPECT_EQ(MirrorPath(c.path, map), c.mirrored) << c.path;

    std::vector<int> bad;
    const MirrorMap parsed =
        ParseMirrorMap("# pairs\nleftWing = rightWing\n\nnoequals\nlarm=rarm\n=x\n", &bad);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0], (std::pair<std::string, std::string>{"leftWing", "rightWing"}));
    EXPECT_EQ(bad, (std::vector<int>{4, 6}));
    EXPECT_EQ(ParseMirrorMap(MirrorMapText(map)), map);
    EXPECT_EQ(MirrorPath("a.leftWing.b", parsed), "a.rightWing.b");
}

TEST_F(PoseTest, MirrorPutsTheLeftPoseOnTheRightSide) {
    LoadFighter();
    Pose pose = figure_.Rest();
    const float arm[3] = {-50, 20, 70}, knee[3] = {40, 0, 0};
    AnglesToQuaternion(arm, pose[size_t(Part("body.larm"))].rotation);
    AnglesToQuaternion(knee, pose[size_t(Part("body.lthigh.lshin"))].rotation);
    figure_.Apply(pose);
    // Measured now, because applying the mirrored pose below moves the left side.
    const rm::Vector hand = WorldOf(figure_, "body.larm.lforearm.lhand");
    const rm::Vector foot = WorldOf(figure_, "body.lthigh.lshin.lfoot");

    const Pose mirrored = MirrorPose(figure_, figure_.Current(), DefaultMirrorMap());
    figure_.Apply(mirrored);
    const rm::Vector rightHand = WorldOf(figure_, "body.rarm.rforearm.rhand");
    const rm::Vector rightFoot = WorldOf(figure_, "body.rthigh.rshin.rfoot");
    // The mirror plane is x = 0: a hand at (2, 5, 1) must have its partner at (-2, 5, 1).
    EXPECT_NEAR(rightHand.x, -hand.x, 1e-4f);
    EXPECT_NEAR(rightHand.y, hand.y, 1e-4f);
    EXPECT_NEAR(rightHand.z, hand.z, 1e-4f);
    EXPECT_NEAR(rightFoot.x, -foot.x, 1e-4f);
    EXPECT_NEAR(rightFoot.z, foot.z, 1e-4f);
    // The left side took the right side's rest pose.
    EXPECT_FALSE(figure_.DiffersFromRest(Part("body.larm")));
    EXPECT_TRUE(figure_.DiffersFromRest(Part("body.rarm")));
    // Twice is no change.
    const Pose twice = MirrorPose(figure_, mirrored, DefaultMirrorMap());
    for (size_t i = 0; i < pose.size(); ++i) EXPECT_TRUE(SamePartPose(twice[i], pose[i])) << i;
}

TEST(PoseHistoryTest, UndoRedoAndMergedSteps) {
    // A pose of one part whose height serves as a label, so each expected result can be read as a
    // plain number.
    auto pose = [](float y) {
        Pose p(1);
        p[0].position[1] = y;
        return p;
    };
    PoseHistory history;
    EXPECT_FALSE(history.CanUndo());
    Pose shown;
    EXPECT_FALSE(history.Undo(pose(0), &shown));

    // Record() takes the pose as it was before a change, while Undo() and Redo() take the pose now
    // shown, so that the opposite step can return to it.
    history.Record(pose(0));          // 0 -> 1
    history.Record(pose(1), "drag");  // 1 -> 2 -> 3 as one step
    history.Record(pose(2), "drag");
    history.Seal();
    history.Record(pose(3), "drag");  // 3 -> 4: a new step after Seal

    // From 4 the first undo gives 3, since Seal() kept the last drag apart. The next gives 1 and
    // passes over 2, because the two earlier drags were merged and keep the pose from before the
    // first.
    ASSERT_TRUE(history.Undo(pose(4), &shown));
    EXPECT_EQ(shown[0].position[1], 3);
    ASSERT_TRUE(history.Undo(pose(3), &shown));
    EXPECT_EQ(shown[0].position[1], 1);
    ASSERT_TRUE(history.Redo(pose(1), &shown));
    EXPECT_EQ(shown[0].position[1], 3);
    ASSERT_TRUE(history.Undo(pose(3), &shown));
    ASSERT_TRUE(history.Undo(pose(1), &shown));
    EXPECT_EQ(shown[0].position[1], 0);
    EXPECT_FALSE(history.CanUndo());
    EXPECT_TRUE(history.CanRedo());
    // Keeping the redo steps would let a redo jump to a pose that does not follow from this
    // change.
    history.Record(pose(0));  // a new change forgets what could be redone
    EXPECT_FALSE(history.CanRedo());
}

TEST_F(PoseTest, UndoRedoOfEditsOnTheFigure) {
    LoadFighter();
    PoseHistory history;
    const Pose rest = figure_.Current();
    history.Record(figure_.Current());
    figure_.Apply(SomePose());
    const Pose posed = figure_.Current();
    history.Record(figure_.Current());
    figure_.Apply(MirrorPose(figure_, figure_.Current(), DefaultMirrorMap()));
    Pose shown;
    // The history knows nothing of the figure: it only fills `shown`, and the pose takes effect
    // when the test applies it.
    ASSERT_TRUE(history.Undo(figure_.Current(), &shown));
    figure_.Apply(shown);
    for (size_t i = 0; i < posed.size(); ++i) EXPECT_TRUE(SamePartPose(figure_.Get(int(i)), posed[i])) << i;
    ASSERT_TRUE(history.Undo(figure_.Current(), &shown));
    figure_.Apply(shown);
    for (size_t i = 0; i < rest.size(); ++i) EXPECT_TRUE(SamePartPose(figure_.Get(int(i)), rest[i])) << i;
    ASSERT_TRUE(history.Redo(figure_.Current(), &shown));
    figure_.Apply(shown);
    for (size_t i = 0; i < posed.size(); ++i) EXPECT_TRUE(SamePartPose(figure_.Get(int(i)), posed[i])) << i;
}

TEST_F(PoseTest, SequencePlayerShowsWhatAProgramShowsAtEveryFrame) {
    // Durations that end on frame boundaries and between them.
    const std::vector<SequenceStep> steps = {{"model/standby.mdf", 0.4f},
                                             {"model/kick1.mdf", 0.25f},
                                             {"model/kick3.mdf", 0.0f},
                                             {"model/standby.mdf", 0.35f}};
    // Must queue the same files with the same durations as `steps`, or the frame by frame
    // comparison has no meaning.
    const std::string program =
        "int stage;\nint fighter;\nint guard;\nint kick;\nint high;\n"
        "void main()\n{\n"
        "    stage = CreateStage();\n"
        "    fighter = LoadAdf(stage, \"model\\fighter.adf\");\n"
        "    guard = LoadMotion(\"model\\standby.mdf\");\n"
        "    kick = LoadMotion(\"model\\kick1.mdf\");\n"
        "    high = LoadMotion(\"model\\kick3.mdf\");\n"
        "    AppendMotion(fighter, guard, 0.4);\n"
        "    AppendMotion(fighter, kick, 0.25);\n"
        "    AppendMotion(fighter, high, 0.0);\n"
        "    AppendMotion(fighter, guard, 0.35);\n"
        "    while (1) { Render(); }\n}\n";
    g_frames = 0;
    SetTimeSource(HeadlessClock);
    SetTimeBase();
    ASSERT_TRUE(Start(program));
    // Fifteen frames more than the steps take, so the figure is also seen standing still at the
    // end.
    constexpr int kFrames = 75;
    std::vector<std::vector<FrameState>> machine;
    std::vector<int> moving;
    PoseFigure programFigure;
    for (int frame = 0; frame < kFrames; ++frame) {
        Slice();
        if (frame == 0) {
            ASSERT_TRUE(programFigure.Attach(GlobalInt("fighter")));
        }
        machine.push_back(Frames(programFigure));
        moving.push_back(IsMoving(GlobalInt("fighter")));
        ++g_frames;
    }
    // The program's figure goes before the player's own is loaded. The snapshots are plain values,
    // so they outlive the objects; programFigure is not used again.
    StopActiveProgram();
    ResetObjects();

    LoadFighter();
    std::vector<std::string> bytes;
    // One entry for each step in the same order, so bytes[i] belongs to steps[i]; a file used
    // twice is read twice.
    for (const SequenceStep& step : steps) {
        bytes.emplace_back();
        ASSERT_TRUE(ReadPoseFile(kSource + "/" + step.file, &bytes.back()));
    }
    SequencePlayer player;
    player.Setup(&figure_, steps, bytes);
    // Forward frame by frame, then scrubbing back and forth.
    for (int frame = 0; frame < kFrames; ++frame) {
        player.ShowFrame(frame);
        // Tolerance 0 asks for the very same numbers, so the player has to do the same arithmetic
        // as the running program, not just come close.
        ExpectSameFrames(Frames(figure_), machine[size_t(frame)], 0.0f, "frame " + std::to_string(frame));
    }
    // Jumps both ways must give what playing straight through gave, so no frame may depend on the
    // one shown before. 24 and 25 lie where the first step ends, 0 and 74 are the two ends of the
    // recording.
    for (int frame : {60, 3, 40, 41, 0, 74, 24, 25}) {
        player.ShowFrame(frame);
        ExpectSameFrames(Frames(figure_), machine[size_t(frame)], 0.0f, "scrub to " + std::to_string(frame));
    }
    // The end: the first frame at which the program's figure stood still.
    long end = 0;
    while (end < kFrames && moving[size_t(end)]) ++end;
    // Had the figure never stopped, `end` would just be the loop's limit and say nothing about
    // EndFrame().
    ASSERT_LT(end, kFrames);
    EXPECT_EQ(player.EndFrame(), end);

    // Stopped part-way, the figure takes any pose put on it, also one its
    // records held when the step began (the rest pose here).
    player.ShowFrame(10);
    // Frame 10 lies inside the first step of 24 frames. The arm must be visibly away from rest
    // here, or putting the rest pose back would prove nothing.
    EXPECT_FALSE(
        SamePartPose(figure_.Shown(Part("body.larm")), figure_.Rest()[size_t(Part("body.larm"))], 1e-3f));
    // Stop() comes before Apply(), so that the half-played step no longer has a hold on the figure
    // when the pose is set.
    player.Stop();
    figure_.Apply(figure_.Rest());
    for (size_t i = 0; i < figure_.parts().size(); ++i)
        EXPECT_TRUE(SamePartPose(figure_.Shown(int(i)), figure_.Rest()[i], 1e-5f)) << figure_.parts()[i].path;
}

TEST(PoseCode, CopiedLinesLoadEachFileOnceAndQueueEveryStep) {
    const std::string directory = "/opt/zerva/bin/";
    const std::vector<SequenceStep> steps = {{"/opt/zerva/bin/model/stand.mdf", 0.5f},
                                             {"/opt/zerva/bin/model/kick.mdf", 0.25f},
                                             {"/opt/zerva/bin/model/stand.mdf", 1.0f},
                                             {"/home/u/my-kick 2.mdf", 0.3f}};
    // Four steps use three files, so "stand" is declared and loaded once but queued twice.
    // Variable names drop signs and spaces and capitalise what follows: "my-kick 2" becomes
    // poseMyKick2. A file outside the directory is reached by climbing its three levels, and 0.3f
    // is written as 0.3 without the digits of its rounding.
    EXPECT_EQ(SequenceCode(steps, "fighter", directory),
              "int poseStand;\n"
              "int poseKick;\n"
              "int poseMyKick2;\n"
              "poseStand = LoadMotion(\"model\\stand.mdf\");\n"
              "poseKick = LoadMotion(\"model\\kick.mdf\");\n"
              "poseMyKick2 = LoadMotion(\"..\\..\\..\\home\\u\\my-kick 2.mdf\");\n"
              "AppendMotion(fighter, poseStand, 0.5);\n"
              "AppendMotion(fighter, poseKick, 0.25);\n"
              "AppendMotion(fighter, poseStand, 1.0);\n"
              "AppendMotion(fighter, poseMyKick2, 0.3);\n");
}

TEST_F(PoseTest, ClickingThroughTheCameraPicksThePartUnderThePointer) {
    PoseStudio studio;
    ASSERT_TRUE(studio.Open(View(), 400, 300));
    ASSERT_TRUE(studio.LoadFigure(kSource + "/model/fighter.adf"));
    for (float turn : {0.0f, 70.0f, 180.0f}) {
        studio.Orbit(turn, 0.0f);
        // Takes parts at different depths of the tree, with the body last as the one the others
        // hang from.
        for (const char* path : {"body.head", "body.larm.lforearm", "body.rthigh.rshin", "body"}) {
            const int index = studio.figure().FindPart(path);
            const SceneObject* record = FindObject(studio.figure().parts()[size_t(index)].handle);
            rm::Box box;
            record->visual->GetBox(&box);
            // The box is in the part's own coordinates, so its middle goes through the inner
            // frame, which holds the pose, to reach the world.
            const rm::Vector middle{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2,
                                    (box.min.z + box.max.z) / 2};
            rm::Vector world;
            record->innerFrame->Transform(&world, &middle);
            const float point[3] = {world.x, world.y, world.z};
            float x = 0, y = 0, origin[3], direction[3];
            ASSERT_TRUE(studio.Project(point, &x, &y));
            // Cutting the projected position to whole pixels, as a mouse would give it, shifts the
            // ray by up to a pixel. It therefore passes near the point and not exactly through it.
            ASSERT_TRUE(studio.RayAt(int(x), int(y), origin, direction));
            // The ray passes the point within a pixel's width.
            float along = 0, length = 0;
            // along / length is how far along the ray the nearest point lies, in multiples of
            // `direction`, which need not have unit length. With an offset of (3, 4, 0) and
            // direction (2, 0, 0) it is 6 / 4 = 1.5, the nearest point is (3, 0, 0) and the
            // distance 4.
            for (int i = 0; i < 3; ++i) {
                along += (point[i] - origin[i]) * direction[i];
                length += direction[i] * direction[i];
            }
            float miss = 0;
            for (int i = 0; i < 3; ++i) {
                const float d = point[i] - origin[i] - direction[i] * along / length;
                miss += d * d;
            }
            EXPECT_LT(std::sqrt(miss), 0.05f) << path << " turn " << turn;
            // Seen from another side, a nearer part can cover the middle of this one, so the
            // picked index is compared only for the first view.
            if (turn == 0.0f) {
                EXPECT_EQ(studio.figure().PickRay(origin, direction), index) << path;
            }
        }
    }
    float origin[3], direction[3];
    ASSERT_TRUE(studio.RayAt(2, 2, origin, direction));  // a corner: background
    // A ray that meets no part gives -1, which can't be mistaken for the index 0 of a real part.
    EXPECT_EQ(studio.figure().PickRay(origin, direction), -1);
}

}  // namespace
