/*
 * Checks a registry of dotted names kept as a tree, in which each segment is a node with an index,
 * a value and ordered children. Setting a name makes the nodes it lacks, while searching and
 * reading make none. Nothing here empties the registry between tests, so each test works under a
 * first segment of its own. Indexes are therefore compared with one another and not with fixed
 * numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelUtils.h"

namespace {

void* Value(intptr_t v) { return reinterpret_cast<void*>(v); }

TEST(NameRegistry, SetCreatesEachSegmentInOrder) {
    const int32_t c = KelNSSetString("nsorder.b.c");
    const int32_t a = KelNSSearchString("nsorder");
    const int32_t b = KelNSSearchString("nsorder.b");
    ASSERT_GT(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    // With a node as second argument the search starts below it, so "b" under a is "nsorder.b".
    // KelNSSetString takes that node first instead.
    EXPECT_EQ(KelNSSearchString("b", a), b);
    EXPECT_EQ(KelNSSearchString("b.c", a), c);
    // Setting again finds the same nodes.
    EXPECT_EQ(KelNSSetString("nsorder.b.c"), c);
    EXPECT_EQ(KelNSSetString(a, "b"), b);

    KelNSSet("nsorder.b.c", Value(7));
    EXPECT_EQ(KelNSGet("nsorder.b.c"), Value(7));
    EXPECT_EQ(KelNSGetAddress(c), Value(7));
    // The value belongs to the last segment; the nodes made on the way to it hold null.
    EXPECT_EQ(KelNSGet("nsorder"), nullptr);
    EXPECT_EQ(KelNSGet("nsorder.b"), nullptr);
    KelNSSet("nsorder.b.c", Value(8));
    EXPECT_EQ(KelNSGet("nsorder.b.c"), Value(8));
}

TEST(NameRegistry, SearchCreatesNothing) {
    EXPECT_EQ(KelNSSearchString("nsmissing.x"), -1);
    EXPECT_EQ(KelNSGet("nsmissing.x"), nullptr);
    EXPECT_EQ(KelNSGetChildCount("nsmissing"), 0);
    EXPECT_EQ(KelNSGetChildString("nsmissing", 0), nullptr);
    // Asked last, to show that the reads and child queries above did not create "nsmissing" as a
    // side effect.
    EXPECT_EQ(KelNSSearchString("nsmissing"), -1);
}

struct KeyCase {
    const char* stored;
    const char* looked;
    bool found;
};

TEST(NameRegistry, KeyMatching) {
    const std::string long31(31, 'x');
    const std::string stored32 = "nsmatch." + long31 + "A.v";
    const std::string looked33 = "nsmatch." + long31 + "BC.v";
    const KeyCase cases[] = {
        {"nsmatch.a.b", "nsmatch.a.b", true},       {"nsmatch.a.b", "nsmatch.A.b", false},  // case matters
        {"nsmatch.a.b", "nsmatch.a.b.", true},       // a trailing stop names the node before it
        {"nsmatch.a.b", "nsmatch.a..b", false},      // no child with an empty name
        {"nsmatch.a.b", "nsmatch.a.", false},        // the node before the stop has no value
        {stored32.c_str(), looked33.c_str(), true},  // only 31 characters count
        {"nsmatch.é.ü", "nsmatch.é.ü", true},        // bytes, nothing special
    };
    // The first five rows share one node, so each row stores a new value (101, 102, ...). A hit
    // must return this row's value, not one left by an earlier row.
    intptr_t value = 100;
    for (const KeyCase& c : cases) {
        KelNSSet(c.stored, Value(++value));
        EXPECT_EQ(KelNSGet(c.looked), c.found ? Value(value) : nullptr) << c.stored << " / " << c.looked;
    }
}

TEST(NameRegistry, LongSegmentsAreCutTo31Characters) {
    const std::string s31(31, 'q');
    const int32_t node = KelNSSetString(("nscut." + s31 + "tail").c_str());
    EXPECT_EQ(KelNSSearchString(("nscut." + s31).c_str()), node);
    EXPECT_STREQ(KelNSGetChildString("nscut", 0), s31.c_str());
    // A 31-character segment and the rest after the stop still work.
    const int32_t deeper = KelNSSetString(("nscut." + s31 + "zz.leaf").c_str());
    // The surplus "zz" is skipped up to the stop, so "leaf" becomes a child of the same
    // 31-character node.
    EXPECT_EQ(KelNSSearchString(("nscut." + s31 + ".leaf").c_str()), deeper);
    EXPECT_EQ(KelNSGetChildCount("nscut"), 1);
}

TEST(NameRegistry, TrailingAndDoubleStops) {
    const int32_t before = KelNSSetString("nsstop.k");
    const int32_t empty = KelNSSetString("nsstop.k.");
    EXPECT_NE(empty, before);
    EXPECT_STREQ(KelNSGetChildString("nsstop.k", 0), "");
    // Setting with a trailing stop made an empty-named child, yet searching the same string still
    // gives "nsstop.k".
    EXPECT_EQ(KelNSSearchString("nsstop.k."), before);
    // Now that an empty-named child exists, the double stop resolves through it.
    const int32_t leaf = KelNSSetString("nsstop.k..m");
    EXPECT_EQ(KelNSSearchString("m", empty), leaf);
    EXPECT_EQ(KelNSSearchString("nsstop.k..m"), leaf);
    EXPECT_EQ(KelNSSearchString("nsstop..k"), -1);
}

TEST(NameRegistry, ChildrenInCreationOrder) {
    KelNSSetString("nskids.zeta");
    KelNSSetString("nskids.alpha.deep");
    KelNSSetString("nskids.mid");
    // This node was made on the way to "deep", so it neither adds a fourth child nor loses its
    // second place.
    KelNSSetString("nskids.alpha");  // exists already
    EXPECT_EQ(KelNSGetChildCount("nskids"), 3);
    EXPECT_EQ(KelNSGetChildCount("nskids.mid"), 0);
    EXPECT_EQ(KelNSGetChildCount("nskids.alpha"), 1);
    const char* expected[] = {"zeta", "alpha", "mid"};
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(KelNSGetChildString("nskids", i), expected[i]);
    EXPECT_EQ(KelNSGetChildString("nskids", 3), nullptr);
    EXPECT_EQ(KelNSGetChildString("nskids", -1), nullptr);
}

TEST(NameRegistry, IndexesThatNameNoNodeAreRefused) {
    EXPECT_EQ(KelNSGetAddress(-1), nullptr);
    EXPECT_EQ(KelNSGetAddress(0x7FFFFFFF), nullptr);
    EXPECT_EQ(KelNSSetString(0x7FFFFFFF, "x"), -1);
    EXPECT_EQ(KelNSSetString(-5, "x"), -1);
    EXPECT_EQ(KelNSSearchString("x", 0x7FFFFFFF), -1);
    EXPECT_EQ(KelNSSetString(nullptr), -1);
    EXPECT_EQ(KelNSSearchString(nullptr), -1);
    KelNSSet(nullptr, Value(1));
    EXPECT_EQ(KelNSGet(nullptr), nullptr);
}

TEST(NameRegistry, GrowthKeepsNodesAcrossTheStepOf4096) {
    // Create nodes until the indexes have passed the next multiple of 4096
    // (4095, 4096, 4097 on a fresh registry), whatever was created before.
    const int32_t base = KelNSSetString("nsgrow");
    // A base of 10 gives 4096 and a base of 4096 gives 8192, so the boundary lies above base.
    const int32_t boundary = (base / 4096 + 1) * 4096;
    std::vector<int32_t> indexes;
    for (int i = 0; indexes.empty() || indexes.back() <= boundary; ++i) {
        const std::string key = "n" + std::to_string(i);
        const int32_t node = KelNSSetString(base, key.c_str());
        // The loop ends only when the indexes climb past the boundary, so a node that does not get
        // the next index must stop the test here.
        ASSERT_EQ(node, indexes.empty() ? base + 1 : indexes.back() + 1);
        KelNSSet(("nsgrow." + key).c_str(), Value(i + 1));
        indexes.push_back(node);
    }
    // Looks at every node again after the growth, by name and by index. Values start at 1 because
    // a value of 0 would equal the null of an empty node.
    for (size_t i = 0; i < indexes.size(); ++i) {
        const std::string key = "nsgrow.n" + std::to_string(i);
        ASSERT_EQ(KelNSSearchString(key.c_str()), indexes[i]) << key;
        ASSERT_EQ(KelNSGetAddress(indexes[i]), Value(static_cast<intptr_t>(i) + 1));
    }
    EXPECT_EQ(KelNSGetChildCount("nsgrow"), static_cast<int32_t>(indexes.size()));
}

}  // namespace
