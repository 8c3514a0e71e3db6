// Every MDF motion of model/ reads without a skipped line, names only parts
// the fighter has, and turns every one of them with a unit quaternion, so
// that queuing any two motions moves the whole figure from pose to pose.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ModelFiles.h"
#include "scene/MdfReader.h"
#include "scene/ObjectTable.h"

namespace {

using model_test::FigurePartNames;
using model_test::FilesWithExtension;
using model_test::ModelDir;
using model_test::ReadFile;

TEST(MotionFilesTest, EveryMotionReadsWholeAndDrivesTheFighter) {
    const std::set<std::string> parts = FigurePartNames(ModelDir() / "fighter.adf");
    ASSERT_GE(parts.size(), 12u);

    auto files = FilesWithExtension(ModelDir(), ".mdf");
    std::set<std::string> names;
    for (const auto& file : files) names.insert(file.filename().string());
    const std::set<std::string> expected = {"standby.mdf", "kick1.mdf", "kick2.mdf",
                                            "kick3.mdf",   "kick4.mdf", "kick5.mdf"};
    for (const auto& name : expected) EXPECT_EQ(names.count(name), 1u) << name;

    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::string text = ReadFile(file);
        MdfScan scan = ScanMdf(text.data(), text.size());
        EXPECT_TRUE(scan.skippedLines.empty())
            << scan.skippedLines.size() << " skipped, first at line " << scan.skippedLines[0];

        std::map<std::string, int> turns;
        std::string current;
        for (const MdfStatement& s : scan.statements) {
            if (s.key == MdfKey::PartName) {
                current = s.path;
                EXPECT_EQ(parts.count(current), 1u) << "line " << s.line << ": " << current;
            } else if (s.key == MdfKey::Quaternion) {
                ASSERT_FALSE(current.empty()) << "line " << s.line;
                float n = std::sqrt(s.values[0] * s.values[0] + s.values[1] * s.values[1] +
                                    s.values[2] * s.values[2] + s.values[3] * s.values[3]);
                EXPECT_NEAR(n, 1.0f, 1e-5f) << "line " << s.line;
                ++turns[current];
            }
        }
        for (const auto& part : parts) EXPECT_EQ(turns[part], 1) << part << " has no single turn";
    }
}

// Each motion read into a motion tree: its nodes are exactly the fighter's
// parts, hung by their dotted names, each with its turn and the body with its
// position as well, so that the player finds a part for every node.
void CollectPaths(const SceneObject* node, const std::string& prefix,
                  std::map<std::string, uint32_t>* paths) {
    for (const SceneObject* c = node->firstChild; c; c = c->nextSibling) {
        std::string path = prefix.empty() ? c->name : prefix + "." + c->name;
        (*paths)[path] = c->flags;
        CollectPaths(c, path, paths);
    }
}

TEST(MotionFilesTest, MotionTreesMirrorTheFighter) {
    const std::set<std::string> parts = FigurePartNames(ModelDir() / "fighter.adf");
    for (const auto& file : FilesWithExtension(ModelDir(), ".mdf")) {
        SCOPED_TRACE(file.filename().string());
        std::string text = ReadFile(file);
        SceneObject* root = ParseMotion(text.data(), text.size());
        ASSERT_NE(root, nullptr);
        std::map<std::string, uint32_t> paths;
        CollectPaths(root, "", &paths);
        std::set<std::string> names;
        for (const auto& [path, flags] : paths) {
            names.insert(path);
            EXPECT_NE(flags & kHasQuaternion, 0u) << path;
        }
        EXPECT_EQ(names, parts);
        EXPECT_EQ(paths["body"], kHasQuaternion | kHasPosition);
        ResetObjects();
    }
}

}  // namespace
