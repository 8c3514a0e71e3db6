// The string heap: block counts, search, growth, release and stray handles.
#include <cstdio>
#include <string>

#include "MachineFixture.h"

namespace {

class StringHeapTest : public MachineTest {};

TEST_F(StringHeapTest, BlockCountFollowsTheLength) {
    struct Case {
        size_t length;
        uint32_t blocks;
    };
    for (const Case& k : {Case{0, 1}, Case{30, 1}, Case{31, 2}, Case{63, 3}, Case{200, 7}}) {
        SCOPED_TRACE(k.length);
        FreshMachine();
        int32_t a = StringHeapMake(std::string(k.length, 'a').c_str());
        int32_t b = StringHeapMake("next");
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, static_cast<int32_t>(k.blocks));
        EXPECT_EQ(StringHeapUsedBlocks(), k.blocks + 1);
        EXPECT_EQ(std::string(StringHeapGet(a)), std::string(k.length, 'a'));
    }
}

TEST_F(StringHeapTest, LiteralsInAProgramOccupyTheirBlocks) {
    const std::string s31(31, 'x'), s30(30, 'y');
    ASSERT_EQ(Run(CodeBuilder().String(s31).Op(op::PUSH).String(s31).Op(op::PUSH).String(s30).Op(op::Render)),
              SliceResult::Rendered);
    EXPECT_EQ(StringHeapUsedBlocks(), 5u);
    EXPECT_EQ(Cell(kStackStartCell), 0);
    EXPECT_EQ(Cell(kStackStartCell + 1), 2);
    EXPECT_EQ(Cell(kStackStartCell + 2), 4);
}

TEST_F(StringHeapTest, ReleasingTwiceHasNoFurtherEffect) {
    int32_t a = StringHeapMake(std::string(40, 'a').c_str());  // blocks 0, 1
    int32_t b = StringHeapMake("b");                           // block 2
    StringHeapRelease(a);
    EXPECT_EQ(StringHeapUsedBlocks(), 1u);
    EXPECT_EQ(StringHeapHint(), 0u);
    StringHeapMake("c");  // takes block 0, hint 1
    StringHeapRelease(b);
    StringHeapRelease(b);
    EXPECT_EQ(StringHeapUsedBlocks(), 1u);
    EXPECT_EQ(StringHeapHint(), 2u) << "the second release leaves the hint alone";
    EXPECT_TRUE(StringHeapBlockUsed(0));
    StringHeapRelease(-1);
    StringHeapRelease(1 << 30);
    EXPECT_EQ(StringHeapUsedBlocks(), 1u);
}

TEST_F(StringHeapTest, SearchSkipsRunsThatAreTooShort) {
    int32_t a = StringHeapMake("a");                           // 0
    int32_t b = StringHeapMake(std::string(40, 'b').c_str());  // 1, 2
    int32_t c = StringHeapMake("c");                           // 3
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 3);
    StringHeapRelease(b);
    EXPECT_EQ(StringHeapHint(), 1u);
    // Three blocks do not fit in 1..2: the search resumes after block 3.
    EXPECT_EQ(StringHeapMake(std::string(70, 'd').c_str()), 4);
    EXPECT_EQ(StringHeapHint(), 7u);
    // The search does not go back below the hint.
    EXPECT_EQ(StringHeapMake("e"), 7);
}

TEST_F(StringHeapTest, GrowsBy128Blocks) {
    EXPECT_EQ(StringHeapCapacity(), 0u);
    StringHeapMake("first");
    EXPECT_EQ(StringHeapCapacity(), 4096u);
    for (int i = 1; i < 127; ++i) StringHeapMake("s");
    EXPECT_EQ(StringHeapCapacity(), 4096u);
    // The 128th one-block string leaves no more than one block after its
    // position, so the heap grows first.
    EXPECT_EQ(StringHeapMake("s"), 127);
    EXPECT_EQ(StringHeapCapacity(), 8192u);
    EXPECT_FALSE(StringHeapBlockUsed(128));
    // A string longer than the whole store grows it until it fits.
    FreshMachine();
    int32_t big = StringHeapMake(std::string(10000, 'z').c_str());
    EXPECT_EQ(big, 0);
    EXPECT_GE(StringHeapCapacity(), 10001u);
    EXPECT_EQ(StringHeapCapacity() % 4096, 0u);
    EXPECT_EQ(std::string(StringHeapGet(big)).size(), 10000u);
}

TEST_F(StringHeapTest, HandlesOutsideTheHeapGiveNull) {
    EXPECT_EQ(StringHeapGet(0), nullptr) << "empty heap";
    StringHeapMake("x");
    EXPECT_NE(StringHeapGet(0), nullptr);
    EXPECT_EQ(StringHeapGet(-1), nullptr);
    EXPECT_EQ(StringHeapGet(128), nullptr);
    EXPECT_NE(StringHeapGet(127), nullptr) << "a free block still has an address";
}

TEST_F(StringHeapTest, TextBeyondTheLimitFails) {
    EXPECT_EQ(StringHeapMake(std::string(kStringHeapMaxBytes, 'q').c_str()), -1);
    EXPECT_EQ(StringHeapMake("ok"), 0);
}

// A stray handle into the middle of a string (a number passed where a string
// is expected) cannot read or free beyond the heap.
TEST_F(StringHeapTest, StrayHandlesStayInsideTheHeap) {
    // Fill the last block of the first store completely with text.
    for (int i = 0; i < 126; ++i) StringHeapMake("f");
    int32_t tail = StringHeapMake(std::string(31 + 32, 't').c_str());
    ASSERT_GE(tail, 0);
    StringHeapRelease(tail + 1);  // the middle of that string
    const char* text = StringHeapGet(static_cast<int32_t>(StringHeapCapacity() / 32 - 1));
    ASSERT_NE(text, nullptr);
    EXPECT_LE(std::string(text).size(), 31u);
    EXPECT_TRUE(StringHeapBlockUsed(static_cast<uint32_t>(tail)));
}

// Filled to the limit one string at a time (linear time: the store doubles):
// handles follow each other, texts stay intact across every growth, and the
// first string that does not fit gets -1 with the store at the limit.
TEST_F(StringHeapTest, FillsToTheLimit) {
    const int32_t blocks = static_cast<int32_t>(kStringHeapMaxBytes / 32);
    char text[32];
    int32_t made = 0;
    for (;; ++made) {
        std::snprintf(text, sizeof text, "s%d", made);
        const int32_t handle = StringHeapMake(text);
        if (handle < 0) break;
        ASSERT_EQ(handle, made);
    }
    // A one-block string needs a block after it, so the last block stays free.
    EXPECT_EQ(made, blocks - 1);
    EXPECT_EQ(StringHeapCapacity(), kStringHeapMaxBytes);
    EXPECT_EQ(StringHeapUsedBlocks(), static_cast<uint32_t>(blocks - 1));
    for (int32_t handle : {0, 1, 127, 128, 4095, 123456, blocks / 2, blocks - 2}) {
        std::snprintf(text, sizeof text, "s%d", handle);
        ASSERT_NE(StringHeapGet(handle), nullptr) << handle;
        EXPECT_STREQ(StringHeapGet(handle), text) << handle;
    }
    EXPECT_EQ(StringHeapMake("more"), -1);
    StringHeapRelease(1000);
    EXPECT_EQ(StringHeapMake("again"), 1000) << "a freed block is found again at the limit";
    EXPECT_STREQ(StringHeapGet(1001), "s1001");
}

}  // namespace
