// The motion player on a loaded figure with a controlled clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "figure/Figure.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

constexpr float kHalfSqrt2 = 0.70710678f;

class MotionPlayerTest : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        figure_ = LoadFigure(stage_, "model\\figure.adf");
        ASSERT_NE(figure_, nullptr);
        body_ = Part(figure_, "body");
        arm_ = Part(figure_, "body.arm");
        ASSERT_TRUE(body_ && arm_);
    }

    // A motion from MDF text; its handle.
    static int Motion(const std::string& text) {
        SceneObject* root = ParseMotion(text.data(), text.size());
        EXPECT_NE(root, nullptr);
        return root ? root->handle : -1;
    }
    // A motion that moves the body to (x, y, z).
    static int BodyTo(float x, float y, float z) {
        return Motion("partsname \"body\"\nposition (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                      std::to_string(z) + ")\n");
    }
    static void Render(double seconds) {
        AdvanceClock(seconds);
        PlayMotions();
    }
    static int KeyCount(const SceneObject* entry) {
        int count = 0;
        for (const SceneObject* key = entry->firstChild; IsKind(key, kKindMotion); key = key->firstChild)
            ++count;
        return count;
    }

    SceneObject* figure_ = nullptr;
    SceneObject* body_ = nullptr;
    SceneObject* arm_ = nullptr;
};

TEST_F(MotionPlayerTest, PosesInterpolateAndLandOnTheKeys) {
    int raise = LoadMotion("model\\raise.mdf");
    ASSERT_GE(raise, 0);
    AppendMotion(figure_->handle, raise, 2.0f);
    ASSERT_EQ(ActiveMotionCount(), 1);
    SceneObject* entry = ActiveMotion(0);
    EXPECT_EQ(entry->parent, figure_);
    EXPECT_EQ(figure_->link, entry);
    EXPECT_EQ(KeyCount(entry), 2);  // body and arm; the figure has no tail
    EXPECT_EQ(IsMoving(figure_->handle), 1);

    Render(1.0);
    ExpectVector(LocalPosition(body_), 0, 2, 0);
    ExpectTurn(LocalTurn(body_), std::cos(M_PI / 8), 0, std::sin(M_PI / 8), 0);
    // The arm interpolates in its own units; its frame is scaled by the
    // body's width factor 2.
    ExpectVector(LocalPosition(arm_), 2, 2, 4);
    EXPECT_EQ(body_->position[1], 1.0f);  // the start pose stays until the end

    Render(1.5);
    ExpectVector(LocalPosition(body_), 0, 3, 0);
    ExpectTurn(LocalTurn(body_), kHalfSqrt2, 0, kHalfSqrt2, 0);
    ExpectVector(LocalPosition(arm_), 2, 2, 5);
    EXPECT_EQ(body_->position[1], 3.0f);
    EXPECT_FLOAT_EQ(body_->rotation[2], kHalfSqrt2);
    EXPECT_EQ(arm_->position[2], 5.0f);
    EXPECT_EQ(IsMoving(figure_->handle), 0);
    EXPECT_EQ(ActiveMotionCount(), 0);
    EXPECT_EQ(figure_->link, nullptr);
    // The motion itself is unchanged and can be played again. Now the pose
    // equals the keys: no frame is touched (a frame moved behind the
    // player's back stays where it was put).
    EXPECT_EQ(FindObject(raise)->firstChild->position[1], 3.0f);
    body_->frame->SetPosition(body_->parent->innerFrame, 9, 9, 9);
    AppendMotion(figure_->handle, raise, 1.0f);
    Render(0.5);
    Render(0.6);
    ExpectVector(LocalPosition(body_), 9, 9, 9);
    ExpectTurn(LocalTurn(body_), kHalfSqrt2, 0, kHalfSqrt2, 0);
}

// A motion root with a position of its own (as Locate gives it) drives the
// figure itself, placed directly on the stage.
TEST_F(MotionPlayerTest, RootKeysDriveTheFigureOnItsStage) {
    SceneObject* motion = FindObject(BodyTo(0, 5, 0));
    motion->position[0] = 3.0f;
    motion->flags = kHasPosition;
    AppendMotion(figure_->handle, motion->handle, 1.0f);
    Render(0.5);
    ExpectVector(LocalPosition(figure_), 1.5f, 0, 0);
    ExpectVector(LocalPosition(body_), 0, 3, 0);
    Render(0.6);
    ExpectVector(LocalPosition(figure_), 3, 0, 0);
    EXPECT_EQ(figure_->position[0], 3.0f);
}

TEST_F(MotionPlayerTest, AppendMotionQueuesEightMotions) {
    int motions[8];
    for (int i = 0; i < 8; ++i) motions[i] = BodyTo(static_cast<float>(i + 1), 0, 0);
    for (int motion : motions) AppendMotion(figure_->handle, motion, 1.0f);
    EXPECT_EQ(ActiveMotionCount(), 1);  // the others wait in the queue
    float startY = 1.0f;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        Render(0.5);
        ExpectVector(LocalPosition(body_), i + 0.5f, startY / 2, 0);
        EXPECT_EQ(IsMoving(figure_->handle), 1);
        Render(0.6);  // past the end: lands, and the next one takes over
        ExpectVector(LocalPosition(body_), i + 1.0f, 0, 0);
        EXPECT_EQ(IsMoving(figure_->handle), i < 7 ? 1 : 0);
        EXPECT_EQ(ActiveMotionCount(), i < 7 ? 1 : 0);
        startY = 0.0f;
    }
}

TEST_F(MotionPlayerTest, AddMotionPlaysAlongside) {
    AppendMotion(figure_->handle, BodyTo(4, 1, 0), 2.0f);
    AddMotion(figure_->handle, Motion("partsname \"body.arm\"\nposition (1, 2, 7)\n"), 1.0f);
    ASSERT_EQ(ActiveMotionCount(), 2);
    Render(0.5);
    ExpectVector(LocalPosition(body_), 1, 1, 0);
    ExpectVector(LocalPosition(arm_), 2, 2, 5);
    // The entry processed last in a frame names the figure's current entry.
    EXPECT_EQ(figure_->link, ActiveMotion(1));

    Render(0.6);  // the arm's entry ends; it was processed last
    ExpectVector(LocalPosition(arm_), 2, 2, 7);
    EXPECT_EQ(ActiveMotionCount(), 1);
    EXPECT_EQ(figure_->link, nullptr);
    EXPECT_EQ(IsMoving(figure_->handle), 1);
    Render(1.0);
    ExpectVector(LocalPosition(body_), 4, 1, 0);
    EXPECT_EQ(IsMoving(figure_->handle), 0);
}

TEST_F(MotionPlayerTest, FinishMotionJumpsToTheEndOfTheLastQueued) {
    for (int x = 1; x <= 3; ++x) AppendMotion(figure_->handle, BodyTo(static_cast<float>(x), 0, 0), 5.0f);
    Render(1.0);
    SceneObject* first = ActiveMotion(0);
    const int firstHandle = first->handle, secondHandle = first->link->handle;
    SceneObject* third = first->link->link;
    FinishMotion(figure_->handle);
    EXPECT_EQ(FindObject(firstHandle), nullptr);
    EXPECT_EQ(FindObject(secondHandle), nullptr);
    ASSERT_EQ(ActiveMotionCount(), 1);
    EXPECT_EQ(ActiveMotion(0), third);
    EXPECT_EQ(figure_->link, third);
    EXPECT_EQ(third->elapsed, 10000.0f);
    Render(0.1);
    ExpectVector(LocalPosition(body_), 3, 0, 0);
    EXPECT_EQ(IsMoving(figure_->handle), 0);
}

TEST_F(MotionPlayerTest, StopMotionLeavesThePartsWhereTheyAre) {
    AppendMotion(figure_->handle, BodyTo(2, 1, 0), 2.0f);
    AppendMotion(figure_->handle, BodyTo(9, 9, 9), 2.0f);
    Render(1.0);
    const int entry = ActiveMotion(0)->handle, queued = ActiveMotion(0)->link->handle;
    StopMotion(figure_->handle);
    EXPECT_EQ(IsMoving(figure_->handle), 0);
    EXPECT_EQ(ActiveMotionCount(), 0);
    EXPECT_EQ(figure_->link, nullptr);
    EXPECT_EQ(FindObject(entry), nullptr);
    EXPECT_EQ(FindObject(queued), nullptr);
    Render(3.0);
    ExpectVector(LocalPosition(body_), 1, 1, 0);
}

TEST_F(MotionPlayerTest, ShortEntriesCompleteAtTheNextRender) {
    for (float seconds : {0.0f, 0.0009f, -1.0f}) {
        SCOPED_TRACE(seconds);
        AppendMotion(figure_->handle, BodyTo(seconds, 5, 0), seconds);
        PlayMotions();  // no time has passed
        ExpectVector(LocalPosition(body_), seconds, 5, 0);
        EXPECT_EQ(IsMoving(figure_->handle), 0);
    }
}

// Increment and relative-move keys, as the timed transforms make them.
TEST_F(MotionPlayerTest, StepKeysAddTheirShareEveryFrame) {
    SceneObject* turn = NewObject();
    std::memcpy(turn->kind, kKindMotion, 4);
    turn->flags = kRotationSteps;
    turn->rotation[2] = static_cast<float>(M_PI / 2);  // yaw
    StartPlayback(body_, turn, 1.0f);
    DeleteObject(turn->handle);  // the entry keeps its own copy
    SceneObject* stageRecord = FindObject(stage_);
    rm::Vector d, u;
    Render(0.5);
    body_->innerFrame->GetOrientation(stageRecord->frame, &d, &u);
    ExpectVector(d, kHalfSqrt2, 0, kHalfSqrt2);
    Render(0.6);  // only the 0.5 s inside the entry count
    body_->innerFrame->GetOrientation(stageRecord->frame, &d, &u);
    ExpectVector(d, 1, 0, 0);
    ExpectVector(u, 0, 1, 0);
    float expected[4];
    const float dv[3] = {d.x, d.y, d.z}, uv[3] = {u.x, u.y, u.z};
    QuaternionFromAxes(dv, uv, expected);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(body_->rotation[i], expected[i], 1e-5f);

    // A move of 2 along the arm's own z axis over 2 seconds.
    SceneObject* move = NewObject();
    std::memcpy(move->kind, kKindMotion, 4);
    move->flags = kRelativeMove;
    move->position[2] = 2.0f;
    StartPlayback(arm_, move, 2.0f);
    DeleteObject(move->handle);
    ExpectVector(LocalPosition(arm_), 2, 2, 3);
    Render(1.0);
    ExpectVector(LocalPosition(arm_), 2, 2, 4);
    Render(1.5);
    ExpectVector(LocalPosition(arm_), 2, 2, 5);
    EXPECT_FLOAT_EQ(arm_->position[2], 5.0f);
    EXPECT_EQ(IsMoving(arm_->handle), 0);
}

TEST_F(MotionPlayerTest, DeletingAPlayingFigureEndsItsEntries) {
    AppendMotion(figure_->handle, LoadMotion("model\\raise.mdf"), 2.0f);
    AppendMotion(figure_->handle, BodyTo(7, 7, 7), 2.0f);
    Render(0.5);
    const int entry = ActiveMotion(0)->handle;
    const int oldHandle = figure_->handle;
    DeleteObject(oldHandle);
    EXPECT_EQ(IsMoving(oldHandle), 0);

    // A new figure takes the freed records; the old playback must not move it.
    SceneObject* again = LoadFigure(stage_, "model\\figure.adf");
    ASSERT_EQ(again, figure_);
    SceneObject* body = Part(again, "body");
    ASSERT_EQ(body, body_);
    Render(0.5);
    ExpectVector(LocalPosition(body), 0, 1, 0);
    ExpectTurn(LocalTurn(body), 1, 0, 0, 0);
    EXPECT_EQ(ActiveMotionCount(), 0);
    EXPECT_EQ(FindObject(entry), nullptr);
    EXPECT_EQ(IsMoving(again->handle), 0);
    EXPECT_EQ(again->link, nullptr);
    Render(5.0);
    ExpectVector(LocalPosition(body), 0, 1, 0);
}

TEST_F(MotionPlayerTest, DeletingAPlayingPartSkipsItsKeys) {
    AppendMotion(figure_->handle, LoadMotion("model\\raise.mdf"), 2.0f);
    Render(0.5);
    DeleteObject(arm_->handle);
    // A new part takes the arm's record; the arm's key must not move it.
    int reused = LoadMeshPart(figure_->handle, "stranger", "");
    ASSERT_EQ(FindObject(reused), arm_);
    Render(0.5);
    ExpectVector(LocalPosition(arm_), 0, 0, 0);
    ExpectVector(LocalPosition(body_), 0, 2, 0);
    Render(1.1);
    ExpectVector(LocalPosition(body_), 0, 3, 0);
    ExpectVector(LocalPosition(arm_), 0, 0, 0);
    EXPECT_EQ(ActiveMotionCount(), 0);
}

TEST_F(MotionPlayerTest, DeletingPlaybackRecordsKeepsTheQueueSound) {
    const int raise = LoadMotion("model\\raise.mdf");
    AppendMotion(figure_->handle, BodyTo(1, 1, 0), 2.0f);
    AppendMotion(figure_->handle, BodyTo(2, 1, 0), 2.0f);
    AppendMotion(figure_->handle, raise, 2.0f);
    DeleteObject(raise);  // playback keeps its own copies of the keys
    SceneObject* first = ActiveMotion(0);
    SceneObject* second = first->link;
    SceneObject* third = second->link;

    DeleteObject(second->handle);  // a queued entry leaves the queue
    EXPECT_EQ(first->link, third);
    DeleteObject(third->firstChild->firstChild->handle);  // the body's key of the third entry
    EXPECT_EQ(KeyCount(third), 1);
    DeleteObject(first->handle);  // the playing entry: the next one takes over
    ASSERT_EQ(ActiveMotionCount(), 1);
    EXPECT_EQ(ActiveMotion(0), third);
    EXPECT_EQ(figure_->link, third);
    Render(2.5);
    ExpectVector(LocalPosition(arm_), 2, 2, 5);
    ExpectVector(LocalPosition(body_), 0, 1, 0);
    EXPECT_EQ(IsMoving(figure_->handle), 0);
}

// A program may hang parts below playback records (LoadMesh on a guessed
// handle); they play no part in the playback and are freed with the record.
TEST_F(MotionPlayerTest, PartsHungBelowPlaybackRecordsGoWithThem) {
    AppendMotion(figure_->handle, LoadMotion("model\\raise.mdf"), 1.0f);
    SceneObject* entry = ActiveMotion(0);
    SceneObject* firstKey = entry->firstChild;
    SceneObject* lastKey = firstKey->firstChild;
    const int strays[] = {LoadMeshPart(entry->handle, "a", ""), LoadMeshPart(firstKey->handle, "b", ""),
                          LoadMeshPart(lastKey->handle, "c", "")};
    EXPECT_EQ(KeyCount(entry), 2);
    Render(1.1);
    ExpectVector(LocalPosition(body_), 0, 3, 0);
    ExpectVector(LocalPosition(arm_), 2, 2, 5);
    EXPECT_EQ(ActiveMotionCount(), 0);
    for (int stray : strays) EXPECT_EQ(FindObject(stray), nullptr);
    // Every live record's parent is live.
    for (int handle = 0; handle < ObjectCount(); ++handle) {
        SceneObject* record = FindObject(handle);
        if (record && record->parent) {
            EXPECT_NE(record->parent->kind[0], 0) << handle;
        }
    }
}

TEST_F(MotionPlayerTest, LimitsAndHandlesThatNameNothing) {
    const int motion = BodyTo(1, 1, 1);
    // A motion handle that names nothing: an entry without keys that lasts.
    AppendMotion(figure_->handle, 4000, 1.0f);
    EXPECT_EQ(IsMoving(figure_->handle), 1);
    EXPECT_EQ(KeyCount(ActiveMotion(0)), 0);
    Render(1.1);
    EXPECT_EQ(IsMoving(figure_->handle), 0);

    struct Case {
        const char* what;
        void (*call)(int object, int motion);
    };
    const Case ignored[] = {
        {"negative motion handle", [](int object, int) { AppendMotion(object, -1, 1.0f); }},
        {"unknown object", [](int, int m) { AppendMotion(4000, m, 1.0f); }},
        {"negative object", [](int, int m) { AddMotion(-1, m, 1.0f); }},
        {"a playback entry as target",
         [](int, int m) {
             int entry = ActiveMotion(ActiveMotionCount() - 1)->handle;
             AddMotion(entry, m, 1.0f);
         }},
    };
    AddMotion(figure_->handle, motion, 10.0f);
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.what);
        c.call(figure_->handle, motion);
        EXPECT_EQ(ActiveMotionCount(), 1);
    }
    StopMotion(4000);
    FinishMotion(-5);
    EXPECT_EQ(ActiveMotionCount(), 1);
    EXPECT_EQ(IsMoving(4000), 0);
    // A stage may be given a playback, but never counts as moving.
    AddMotion(stage_, motion, 10.0f);
    EXPECT_EQ(IsMoving(stage_), 0);
    StopMotion(stage_);

    // Up to 100 active entries AppendMotion adds one more; above, it is ignored.
    while (ActiveMotionCount() < 100) AddMotion(figure_->handle, motion, 10.0f);
    SceneObject* other = FindObject(LoadMeshPart(stage_, "other", ""));
    AppendMotion(other->handle, motion, 1.0f);
    EXPECT_EQ(ActiveMotionCount(), 101);
    EXPECT_EQ(IsMoving(other->handle), 1);
    StopMotion(other->handle);
    AddMotion(figure_->handle, motion, 10.0f);
    EXPECT_EQ(ActiveMotionCount(), 101);
    AppendMotion(other->handle, motion, 1.0f);
    EXPECT_EQ(IsMoving(other->handle), 0);
    AddMotion(other->handle, motion, 1.0f);  // AddMotion has no such limit
    EXPECT_EQ(ActiveMotionCount(), 102);

    ResetObjects();
    EXPECT_EQ(ActiveMotionCount(), 0);
}

// With the table nearly full the entry is not made, or its key chain stops
// where no record was left.
TEST_F(MotionPlayerTest, AFullTableShortensTheKeyChain) {
    const int raise = LoadMotion("model\\raise.mdf");
    struct Case {
        int freeRecords;
        int active;
        int keys;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 1, 1}, Case{3, 1, 2}}) {
        SCOPED_TRACE(c.freeRecords);
        std::vector<int> fillers;
        while (SceneObject* filler = NewObject()) {
            std::memcpy(filler->kind, kKindPart, 4);
            fillers.push_back(filler->handle);
        }
        for (int i = 0; i < c.freeRecords; ++i) {
            DeleteObject(fillers.back());
            fillers.pop_back();
        }
        AppendMotion(figure_->handle, raise, 1.0f);
        ASSERT_EQ(ActiveMotionCount(), c.active);
        if (c.active) {
            EXPECT_EQ(KeyCount(ActiveMotion(0)), c.keys);
        }
        Render(1.1);
        EXPECT_EQ(ActiveMotionCount(), 0);
        for (int handle : fillers) DeleteObject(handle);
    }
}

TEST(QuaternionFromAxes, FollowsItsFormulaInTheFramesSense) {
    struct Case {
        const char* what;
        float d[3], u[3];
        float q[4];
    };
    const float h = kHalfSqrt2;
    const Case cases[] = {
        {"identity", {0, 0, 1}, {0, 1, 0}, {1, 0, 0, 0}},
        {"no positive trace", {0, 0, -1}, {0, -1, 0}, {1, 0, 0, 0}},
        {"a quarter about x", {0, -1, 0}, {0, 0, 1}, {h, h, 0, 0}},
        {"a quarter about y", {1, 0, 0}, {0, 1, 0}, {h, 0, h, 0}},
        {"a quarter about z", {0, 0, 1}, {-1, 0, 0}, {h, 0, 0, h}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float q[4];
        QuaternionFromAxes(c.d, c.u, q);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.q[i], 1e-6f);
    }
}

// The quaternion taken from a frame's axes must be the one the frame itself
// reports, or a motion that starts after a turn would jump to the mirrored pose.
TEST_F(MotionPlayerTest, QuaternionFromAxesAgreesWithTheFrame) {
    const rm::Vector axes[][2] = {
        {{0, -1, 0}, {0, 0, 1}},
        {{1, 0, 0}, {0, 1, 0}},
        {{0, 0, 1}, {-1, 0, 0}},
        {{0.6f, 0, 0.8f}, {0, 1, 0}},
        {{0, 0.6f, 0.8f}, {0, 0.8f, -0.6f}},
    };
    SceneObject* stageRecord = FindObject(stage_);
    for (const auto& pair : axes) {
        body_->innerFrame->SetOrientation(stageRecord->frame, pair[0].x, pair[0].y, pair[0].z, pair[1].x,
                                          pair[1].y, pair[1].z);
        rm::Quaternion q;
        body_->innerFrame->GetQuaternion(stageRecord->frame, &q);
        const float d[3] = {pair[0].x, pair[0].y, pair[0].z};
        const float u[3] = {pair[1].x, pair[1].y, pair[1].z};
        float fromAxes[4];
        QuaternionFromAxes(d, u, fromAxes);
        const float sign = q.s * fromAxes[0] < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(fromAxes[0], sign * q.s, 1e-5f);
        EXPECT_NEAR(fromAxes[1], sign * q.v.x, 1e-5f);
        EXPECT_NEAR(fromAxes[2], sign * q.v.y, 1e-5f);
        EXPECT_NEAR(fromAxes[3], sign * q.v.z, 1e-5f);
    }
}

}  // namespace
