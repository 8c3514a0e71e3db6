// LoadAdf and the motion built-ins called from a compiled program.
#include <gtest/gtest.h>

#include <string>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "SceneFixture.h"
#include "figure/Figure.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

// Runs a compiled script that calls the figure and motion built-ins, then checks the script's
// globals and the object table from C++. SetUp registers the built-ins and sets the base folder
// before a test compiles anything.
class FigureProgramTest : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        RegisterFigureBuiltins();
        const std::string data = std::string(ZERVA_SOURCE_DIR) + "/tests/figure/data/";
        // File names in the script are resolved against this folder; with an empty path LoadMotion
        // returns -1.
        KelCBSendValue(kKeyPathExe, data.c_str());
    }
};

TEST_F(FigureProgramTest, AProgramLoadsAFigureAndQueuesMotions) {
    ASSERT_TRUE(Run(R"(
int s; int f; int m; int arm; int a; int b; int c; int bad; int none;
void main() {
  s = CreateStage();
  f = LoadAdf(s, "model\figure.adf");
  m = LoadMotion("model\raise.mdf");
  arm = GetParts(f, "body.arm");
  AppendMotion(f, m, 1.0);
  AppendMotion(f, m, 1.0);
  AddMotion(arm, m, 1.0);
  Render();
  a = IsMoving(f);
  Sleep(1.5);
  Render();
  b = IsMoving(f);
  FinishMotion(f);
  Render();
  c = IsMoving(f) + IsMoving(arm) * 10;
  bad = LoadAdf(s, "model\none.adf");
  none = LoadMotion("model\none.mdf");
}
)"));
    const int figure = GlobalInt("f");
    // Stops here on a failed load, since the lines below dereference what the handle finds.
    ASSERT_TRUE(IsKind(FindObject(figure), kKindPart));
    EXPECT_TRUE(IsKind(FindObject(GlobalInt("m")), kKindMotion));
    EXPECT_EQ(FindObject(GlobalInt("arm"))->parent, FindObject(FindChildByPath(FindObject(figure), "body")));
    EXPECT_EQ(GlobalInt("a"), 1);
    EXPECT_EQ(GlobalInt("b"), 1);  // the second queued motion plays
    // The arm counts as ten, so 1 would mean the figure still moves, 10 the arm, 11 both.
    EXPECT_EQ(GlobalInt("c"), 0);
    EXPECT_EQ(GlobalInt("bad"), -1);
    EXPECT_EQ(GlobalInt("none"), -1);
    SceneObject* body = FindObject(FindChildByPath(FindObject(figure), "body"));
    // The record keeps its start height of 1 until an entry ends, so 3 shows that the motion
    // landed.
    EXPECT_EQ(body->position[1], 3.0f);
}

}  // namespace
