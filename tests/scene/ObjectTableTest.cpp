// The object table on its own: handles, lookups, trees, deletion and reset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scene/ObjectTable.h"

namespace {

// The kind is copied as four raw bytes, so `kind` must point to at least four readable ones. The
// answer is null when the table has no free record, which the test of the 8001 limit relies on.
SceneObject* Make(const char* kind, SceneObject* parent = nullptr, const char* name = nullptr) {
    SceneObject* record = NewObject();
    if (!record) return nullptr;
    std::memcpy(record->kind, kind, 4);
    if (parent) AppendChild(parent, record);
    SetObjectName(record, name);
    return record;
}

// Walks the sibling chain from first to last, so comparing the result with a literal list checks
// membership and order at once. A parent without children gives an empty vector.
std::vector<int32_t> ChildHandles(const SceneObject* parent) {
    std::vector<int32_t> handles;
    for (const SceneObject* c = parent->firstChild; c; c = c->nextSibling) handles.push_back(c->handle);
    return handles;
}

// The table is shared by the whole process. Emptying it on both sides of a test is what lets the
// tests write handles as literal numbers counted from 0.
class ObjectTableTest : public ::testing::Test {
protected:
    void SetUp() override { ResetObjects(); }
    void TearDown() override { ResetObjects(); }
};

TEST_F(ObjectTableTest, NewObjectsTakeTheLowestFreeHandle) {
    struct Case {
        const char* what;
        std::vector<int32_t> deleted;   // of the handles 0 .. 5
        std::vector<int32_t> expected;  // handles of the next creations
    };
    // After handles 4 and 1 are deleted, the next three creations get 1, 4 and then 6: the holes
    // fill from the bottom whatever the order of deletion, and only then does the table grow.
    const Case cases[] = {
        {"nothing deleted", {}, {6, 7}},
        {"one deleted", {3}, {3, 6}},
        {"two deleted, created in handle order", {4, 1}, {1, 4, 6}},
        {"the first deleted", {0}, {0, 6}},
        {"the last deleted", {5}, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so each row needs its own reset to begin at handle
        // 0.
        ResetObjects();
        for (int32_t i = 0; i < 6; ++i) ASSERT_EQ(Make(kKindPart)->handle, i);
        for (int32_t h : c.deleted) DeleteObject(h);
        for (int32_t h : c.expected) EXPECT_EQ(Make(kKindPart)->handle, h);
    }
}

// The part is handle 0, the camera 1 and the light 2, which is then freed. A typed lookup must
// refuse both a live record of another kind and a freed handle.
TEST_F(ObjectTableTest, LookupsRejectUnknownFreedAndWrongKinds) {
    SceneObject* part = Make(kKindPart);
    SceneObject* camera = Make(kKindCamera);
    SceneObject* freed = Make(kKindLight);
    DeleteObject(freed->handle);
    EXPECT_EQ(freed->handle, -1);

    EXPECT_EQ(FindObject(-1), nullptr);
    EXPECT_EQ(FindObject(ObjectCount()), nullptr);
    EXPECT_EQ(FindObject(2), nullptr);
    EXPECT_EQ(FindObject(0), part);
    EXPECT_EQ(FindPart(0), part);
    EXPECT_EQ(FindPart(1), nullptr);
    EXPECT_EQ(FindCamera(1), camera);
    EXPECT_EQ(FindCamera(0), nullptr);
    EXPECT_EQ(FindCamera(2), nullptr);
}

// The loop includes kMaxObjectHandle, so handles 0 to 8000 make 8001 records. Deleting 1234 opens
// exactly one hole; the next record takes it and the table is full again.
TEST_F(ObjectTableTest, HoldsAtMost8001RecordsAndReusesAFreedOne) {
    for (int32_t i = 0; i <= kMaxObjectHandle; ++i) ASSERT_NE(Make(kKindMotion), nullptr) << i;
    EXPECT_EQ(ObjectCount(), 8001);
    EXPECT_EQ(NewObject(), nullptr);
    DeleteObject(1234);
    SceneObject* again = Make(kKindMotion);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->handle, 1234);
    EXPECT_EQ(NewObject(), nullptr);
}

// Creation order gives root 0, a 1, b 2, c 3, b1 4 and b11 5. Deleting b must free 2, 4 and 5 and
// link a straight to c.
TEST_F(ObjectTableTest, DeleteFreesTheSubtreeAndKeepsTheSiblingsInOrder) {
    SceneObject* root = Make(kKindPart);
    SceneObject* a = Make(kKindPart, root, "a");
    SceneObject* b = Make(kKindPart, root, "b");
    SceneObject* c = Make(kKindPart, root, "c");
    SceneObject* b1 = Make(kKindPart, b, "b1");
    Make(kKindPart, b1, "b11");
    EXPECT_EQ(ChildHandles(root), (std::vector<int32_t>{a->handle, b->handle, c->handle}));

    DeleteObject(b->handle);
    EXPECT_EQ(ChildHandles(root), (std::vector<int32_t>{a->handle, c->handle}));
    for (int32_t h : {2, 4, 5}) EXPECT_EQ(FindObject(h), nullptr) << h;
    // The freed handles come back lowest first.
    EXPECT_EQ(Make(kKindPart)->handle, 2);
    EXPECT_EQ(Make(kKindPart)->handle, 4);

    DeleteObject(root->handle);
    // Handles 2 and 4 were taken again above by records without a parent, so deleting the root
    // must spare them while everything that was below it goes.
    for (int32_t h = 0; h < ObjectCount(); ++h) {
        if (h == 2 || h == 4) continue;
        EXPECT_EQ(FindObject(h), nullptr) << h;
    }
}

// Playback entries point at their target without being its child, and
// keys are chained through firstChild; deleting them must neither loop nor
// touch the target's children.
TEST_F(ObjectTableTest, DeletingRecordsOutsideTheirParentsListIsSafe) {
    // The handles are target 0, child 1, entry 2, key1 3 and key2 4. Target's own list holds only
    // child, although entry and key1 also name target as their parent.
    SceneObject* target = Make(kKindPart);
    SceneObject* child = Make(kKindPart, target, "arm");
    SceneObject* entry = Make(kKindMotion);
    entry->parent = target;
    SceneObject* key1 = Make(kKindMotion);
    SceneObject* key2 = Make(kKindMotion);
    key1->parent = target;
    key2->parent = child;
    entry->firstChild = key1;
    key1->firstChild = key2;

    DeleteObject(entry->handle);
    EXPECT_EQ(FindObject(2), nullptr);
    EXPECT_EQ(FindObject(3), nullptr);
    EXPECT_EQ(FindObject(4), nullptr);
    EXPECT_EQ(target->firstChild, child);
    EXPECT_EQ(child->nextSibling, nullptr);
}

// The deepest tree the table can hold: one chain of 8001 records.
TEST_F(ObjectTableTest, DeletesTheDeepestPossibleTree) {
    // Each new record becomes the only child of the one before, so handle i sits i levels below
    // the root. The path needs 8000 segments to reach handle 8000.
    SceneObject* parent = Make(kKindPart);
    for (int32_t i = 1; i <= kMaxObjectHandle; ++i) parent = Make(kKindPart, parent, "n");
    ASSERT_EQ(NewObject(), nullptr);
    std::string path = "n";
    for (int i = 1; i < kMaxObjectHandle; ++i) path += ".n";
    EXPECT_EQ(FindChildByPath(FindObject(0), path.c_str()), kMaxObjectHandle);
    DeleteObject(0);
    for (int32_t h = 0; h <= kMaxObjectHandle; ++h) ASSERT_EQ(FindObject(h), nullptr) << h;
    EXPECT_EQ(Make(kKindPart)->handle, 0);
}

// With handle 7 deleted, the next record would take 7. After the reset it takes 0, so the reset
// forgets the holes as well as the records.
TEST_F(ObjectTableTest, ResetEmptiesTheTableAndStartsAgainAtZero) {
    for (int i = 0; i < 10; ++i) Make(kKindPart);
    DeleteObject(7);
    ResetObjects();
    EXPECT_EQ(ObjectCount(), 0);
    EXPECT_EQ(FindObject(0), nullptr);
    EXPECT_EQ(Make(kKindPart)->handle, 0);
    EXPECT_EQ(Make(kKindPart)->handle, 1);
}

TEST_F(ObjectTableTest, FindChildByPathSearchesOneLevelPerSegment) {
    SceneObject* figure = Make(kKindPart);
    SceneObject* body = Make(kKindPart, figure, "body");
    SceneObject* arm = Make(kKindPart, body, "arm");
    SceneObject* hand = Make(kKindPart, arm, "hand");
    // A second "body" without an arm: the dotted search goes on past it.
    Make(kKindPart, figure, "leg");
    SceneObject* body2 = Make(kKindPart, figure, "body");
    SceneObject* tail = Make(kKindPart, body2, "tail");
    // The stored name keeps only 31 of these 40 characters, so a lookup has to cut its segment the
    // same way: 31 times n followed by "xyz" still finds this part.
    const std::string longName(40, 'n');
    SceneObject* longPart = Make(kKindPart, figure, longName.c_str());
    SceneObject* unnamed = Make(kKindPart, figure, "");

    struct Case {
        std::string path;
        int32_t expected;
    };
    // A plain "body" finds the first of the two bodies, while "body.tail" is found only under the
    // second. An empty path finds the child with the empty name, not the figure itself.
    const Case cases[] = {
        {"body", body->handle},
        {"arm", -1},  // a grandchild needs its parent's name
        {"body.arm", arm->handle},
        {"body.arm.hand", hand->handle},
        {"body.tail", tail->handle},
        {"body.arm.foot", -1},
        {"Body", -1},  // case matters
        {"", unnamed->handle},
        {"body.", -1},
        {".arm", -1},
        {longName, longPart->handle},  // compared on 31 characters
        {longName.substr(0, 31) + "xyz", longPart->handle},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindChildByPath(figure, c.path.c_str()), c.expected) << "«" << c.path << "»";
    }
    // A null path, a null start and a part without children all answer -1, the same as a name that
    // is not found.
    EXPECT_EQ(FindChildByPath(figure, nullptr), -1);
    EXPECT_EQ(FindChildByPath(nullptr, "body"), -1);
    EXPECT_EQ(FindChildByPath(hand, "x"), -1);
}

TEST_F(ObjectTableTest, NamesAreCutTo31Characters) {
    SceneObject* part = Make(kKindPart, nullptr, std::string(50, 'q').c_str());
    EXPECT_EQ(std::strlen(part->name), 31u);
}

// The limit is 259 characters for prefix and name together: 100 + 159 fits and 100 + 160 does not.
// Either half may use up the whole length, as 0 + 259 shows.
TEST(JoinFilePathTest, AJoinedNameMustFitThePathLimit) {
    struct Case {
        size_t prefixLength, nameLength;
        bool fits;
    };
    const Case cases[] = {{10, 20, true}, {100, 159, true}, {100, 160, false},
                          {0, 259, true}, {0, 260, false},  {300, 1, false}};
    for (const Case& c : cases) {
        // `out` starts with old text so that a failed join is seen to clear it rather than leave
        // it as it was.
        std::string prefix(c.prefixLength, 'p'), name(c.nameLength, 'n'), out = "old";
        EXPECT_EQ(JoinFilePath(prefix.c_str(), name.c_str(), &out), c.fits)
            << c.prefixLength << "+" << c.nameLength;
        EXPECT_EQ(out, c.fits ? prefix + name : std::string());
    }
    std::string out;
    EXPECT_FALSE(JoinFilePath(nullptr, "a", &out));
    EXPECT_FALSE(JoinFilePath("a", nullptr, &out));
}

}  // namespace
