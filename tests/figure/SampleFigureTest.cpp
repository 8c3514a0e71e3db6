// The sample figure and motions of model/ load cleanly and play.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "WorldFixture.h"
#include "figure/Figure.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

class SampleFigureTest : public WorldFixture {
protected:
    // The base SetUp has to run first: it points kKeyPathExe at the test data, and the last line
    // here redirects it to the source root. A skip ends SetUp early and keeps the test body from
    // running.
    void SetUp() override {
        WorldFixture::SetUp();
        root_ = std::string(ZERVA_SOURCE_DIR) + "/";
        if (!std::filesystem::exists(root_ + "model/fighter.adf")) GTEST_SKIP() << "no sample figure";
        KelCBSendValue(kKeyPathExe, root_.c_str());
    }
    // Binary mode keeps CR LF pairs as they are in the file. A file that cannot be opened reads as
    // an empty string.
    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    // Counts all descendants but not the node itself: two children, one with a child of its own,
    // give (1 + 0) + (1 + 1) = 3.
    static int CountParts(const SceneObject* node) {
        int count = 0;
        for (const SceneObject* c = node->firstChild; c; c = c->nextSibling) count += 1 + CountParts(c);
        return count;
    }
    std::string root_;
};

TEST_F(SampleFigureTest, EveryStatementReadsAndEveryMotionPlays) {
    std::string adf = Read(root_ + "model/fighter.adf");
    EXPECT_EQ(ScanAdf(adf.data(), adf.size()).skippedLines, std::vector<int>{});
    SceneObject* fighter = LoadFigure(stage_, "model\\fighter.adf");
    ASSERT_NE(fighter, nullptr);
    EXPECT_EQ(CountParts(fighter), 14);
    for (const char* name : {"standby", "kick1", "kick2", "kick3", "kick4", "kick5"}) {
        SCOPED_TRACE(name);
        std::string mdf = Read(root_ + "model/" + name + ".mdf");
        EXPECT_EQ(ScanMdf(mdf.data(), mdf.size()).skippedLines, std::vector<int>{});
        int motion = LoadMotion((std::string("model\\") + name + ".mdf").c_str());
        ASSERT_GE(motion, 0);
        AppendMotion(fighter->handle, motion, 0.5f);
        SceneObject* entry = ActiveMotion(0);
        ASSERT_NE(entry, nullptr);
        int keys = 0;
        for (const SceneObject* key = entry->firstChild; key; key = key->firstChild) ++keys;
        EXPECT_GT(keys, 1);
        // 0.6 seconds outlasts the 0.5 second transition, so the motion must be over before the
        // next one is appended and looked up as entry 0.
        AdvanceClock(0.6);
        PlayMotions();
        EXPECT_EQ(IsMoving(fighter->handle), 0);
    }
}

}  // namespace
