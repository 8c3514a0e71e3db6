// Motion trees from MDF text, and LoadMotion's file rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "WorldFixture.h"
#include "scene/MdfReader.h"
#include "scene/ObjectTable.h"

namespace {

SceneObject* Parse(const std::string& text) { return ParseMotion(text.data(), text.size()); }

std::vector<std::string> ChildNames(const SceneObject* node) {
    std::vector<std::string> names;
    for (const SceneObject* c = node->firstChild; c; c = c->nextSibling) names.push_back(c->name);
    return names;
}

using MotionTreeTest = WorldFixture;

TEST_F(MotionTreeTest, NodesCarryTheirValuesAndBits) {
    SceneObject* root = Parse(
        "partsname \"body\"\nposition (1, 2, 3)\nquaternion (1, 0, 0, 0)\n"
        "partsname \"body.arm\"\nscale = 0\nwscale = x\nhscale = 2\ndscale = 3\nreflex = 4\n"
        "shading = 1\nbasecolor = ff112233\n");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(IsKind(root, kKindMotion));
    EXPECT_EQ(root->flags, 0u);
    EXPECT_STREQ(root->name, "");
    ASSERT_EQ(ChildNames(root), std::vector<std::string>{"body"});
    SceneObject* body = root->firstChild;
    EXPECT_EQ(body->flags, 0x101u);
    EXPECT_EQ(body->position[0], 1.0f);
    EXPECT_EQ(body->position[2], 3.0f);
    EXPECT_EQ(body->rotation[0], 1.0f);
    // Untouched fields keep the node defaults.
    EXPECT_EQ(body->scale, 1.0f);
    EXPECT_EQ(body->reflex, 1.0f);

    ASSERT_EQ(ChildNames(body), std::vector<std::string>{"arm"});
    SceneObject* arm = body->firstChild;
    EXPECT_EQ(arm->parent, body);
    EXPECT_EQ(arm->flags, 0x2u | 0x8 | 0x4 | 0x10 | 0x80 | 0x40 | 0x20);
    EXPECT_FLOAT_EQ(arm->scale, 0.01f);
    EXPECT_FLOAT_EQ(arm->wScale, 1.0f);
    EXPECT_FLOAT_EQ(arm->hScale, 2.0f);
    EXPECT_FLOAT_EQ(arm->dScale, 3.0f);
    EXPECT_FLOAT_EQ(arm->reflex, 4.0f);
    EXPECT_EQ(arm->shading, 1u);
    EXPECT_EQ(arm->baseColor, 0xFF112233u);
    EXPECT_EQ(arm->position[0], 0.0f);
}

TEST_F(MotionTreeTest, PathsBuildTheTreeInOrderOfFirstMention) {
    SceneObject* root = Parse(
        "position (9, 9, 9)\n"  // before any part name: ignored
        "partsname \"a.b\"\nposition (1, 0, 0)\n"
        "partsname \"c\"\n"
        "partsname \"a\"\nposition (2, 0, 0)\n"
        "partsname \"a.b\"\nposition (3, 0, 0)\n"
        "partsname \"a.d.e\"\n");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->flags, 0u);
    ASSERT_EQ(ChildNames(root), (std::vector<std::string>{"a", "c"}));
    SceneObject* a = root->firstChild;
    EXPECT_EQ(a->position[0], 2.0f);
    ASSERT_EQ(ChildNames(a), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(a->firstChild->position[0], 3.0f);  // the later line overwrote the first
    EXPECT_EQ(ChildNames(a->firstChild->nextSibling), std::vector<std::string>{"e"});
}

TEST_F(MotionTreeTest, UnusualPathsNeverOverrun) {
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> topLevel;
    };
    const std::string longName(40, 'n');
    std::string deep;
    for (int i = 0; i < 1500; ++i) deep += "a.";
    deep += "z";
    const Case cases[] = {
        {"empty path", "", {}},
        {"names are cut to 31 characters", longName, {std::string(31, 'n')}},
        {"a path starting with a dot", ".x", {}},
        {"a path of 3001 characters is cut to 1023", deep, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetObjects();
        SceneObject* root = Parse("partsname \"" + c.path + "\"\nposition (1, 1, 1)\n");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(ChildNames(root), c.topLevel);
    }
    // The deep path: one node per segment of the cut copy.
    int depth = 0;
    for (SceneObject* node = FindObject(0); node->firstChild; node = node->firstChild) ++depth;
    EXPECT_EQ(depth, 512);
}

// Out of records the load stops: nothing of the motion is kept, and the
// parse does not go on through the rest of the file.
TEST_F(MotionTreeTest, AFullTableStopsTheLoadAndKeepsNothing) {
    // Leave room for the root and one node only.
    while (ObjectCount() <= kMaxObjectHandle - 2) {
        SceneObject* filler = NewObject();
        ASSERT_NE(filler, nullptr);
        std::memcpy(filler->kind, kKindPart, 4);
    }
    const std::string text = "partsname \"a.b\"\nposition (1, 2, 3)\npartsname \"c\"\nscale = 2\n";
    MotionParseEnd end = MotionParseEnd::Complete;
    EXPECT_EQ(ParseMotion(text.data(), text.size(), nullptr, &end), nullptr);
    EXPECT_EQ(end, MotionParseEnd::OutOfRecords);
    EXPECT_NE(Parse("partsname \"a\"\n"), nullptr);  // the root and node a were given back
    EXPECT_EQ(ParseMotion("", 0), nullptr);          // no record for another root
}

// A file of a great many part names: distinct ones run into the record
// limit and answer nothing; the same few names again and again make those
// few nodes, their last values kept.
TEST_F(MotionTreeTest, HugeFilesEndAtTheRecordLimitOrMakeFewNodes) {
    std::string distinct, repeated;
    for (int i = 0; i < 200000; ++i) {
        distinct += "partsname \"p" + std::to_string(i) + "\"\nposition (1, 2, 3)\n";
        repeated +=
            "partsname \"p" + std::to_string(i % 20) + ".q\"\nscale = " + std::to_string(i % 7 + 1) + "\n";
    }
    MotionParseEnd end = MotionParseEnd::Complete;
    const int32_t first = ObjectCount();
    EXPECT_EQ(ParseMotion(distinct.data(), distinct.size(), nullptr, &end), nullptr);
    EXPECT_EQ(end, MotionParseEnd::OutOfRecords);
    EXPECT_EQ(NewObject()->handle, first);  // everything was given back
    ResetObjects();
    SceneObject* root = ParseMotion(repeated.data(), repeated.size(), nullptr, &end);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(end, MotionParseEnd::Complete);
    EXPECT_EQ(ObjectCount(), 41);  // the root, p0 .. p19 and their q
    EXPECT_FLOAT_EQ(FindObject(FindChildByPath(root, "p19.q"))->scale, float(199999 % 7 + 1));
}

TEST_F(MotionTreeTest, ALoadStopsWhenAskedAndKeepsNothing) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "partsname \"p" + std::to_string(i % 50) + "\"\n";
    RequestLoadStop();
    MotionParseEnd end = MotionParseEnd::Complete;
    const int32_t first = ObjectCount();
    EXPECT_EQ(ParseMotion(text.data(), text.size(), nullptr, &end), nullptr);
    EXPECT_EQ(end, MotionParseEnd::Stopped);
    EXPECT_EQ(NewObject()->handle, first);
    ClearLoadStop();
}

TEST_F(MotionTreeTest, LoadMotionReadsProgramRelativeFiles) {
    struct Case {
        const char* what;
        const char* name;
        bool loads;
    };
    const Case cases[] = {
        {"as written", "Model/raise.mdf", true},
        {"backslashes and other letter case", "model\\RAISE.MDF", true},
        {"missing file", "model\\none.mdf", false},
        {"a directory", "model", false},
        {"an empty file still makes a motion", "model\\empty.mdf", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int handle = LoadMotion(c.name);
        EXPECT_EQ(handle >= 0, c.loads);
        if (c.loads) {
            EXPECT_TRUE(IsKind(FindObject(handle), kKindMotion));
        }
    }
    SceneObject* raise = FindObject(LoadMotion("model\\raise.mdf"));
    ASSERT_NE(raise, nullptr);
    EXPECT_EQ(ChildNames(raise), (std::vector<std::string>{"body", "tail"}));
    EXPECT_EQ(FindObject(LoadMotion("model\\empty.mdf"))->firstChild, nullptr);

    KelCBSendValue(kKeyPathExe, "");
    EXPECT_EQ(LoadMotion("Model/raise.mdf"), -1);
    KelCBSendValue(kKeyPathExe, static_cast<const char*>(nullptr));
    EXPECT_EQ(LoadMotion("Model/raise.mdf"), -1);
}

// The joined name must fit 260 bytes with its NUL: 259 characters load, 260
// count as a missing file.
TEST_F(MotionTreeTest, JoinedNamesLongerThan259CharactersAreMissingFiles) {
    std::filesystem::path base = std::filesystem::path(ZERVA_BINARY_DIR) / "figure-long-names";
    std::filesystem::remove_all(base);
    std::string prefix = base.string() + "/";
    // Build a nested folder so that prefix + name reaches the lengths wanted.
    std::string folders;
    while (prefix.size() + folders.size() < 200) folders += std::string(20, 'd') + "/";
    std::filesystem::create_directories(prefix + folders);
    KelCBSendValue(kKeyPathExe, prefix.c_str());
    for (size_t total : {259u, 260u}) {
        SCOPED_TRACE(total);
        std::string file = std::string(total - prefix.size() - folders.size() - 4, 'm') + ".mdf";
        std::string name = folders + file;
        ASSERT_EQ(prefix.size() + name.size(), total);
        std::ofstream(prefix + name) << "partsname \"a\"\nposition (1, 1, 1)\n";
        EXPECT_EQ(LoadMotion(name.c_str()) >= 0, total == 259);
    }
    std::filesystem::remove_all(base);
}

}  // namespace
