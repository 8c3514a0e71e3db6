/*
 * Checks the allocation functions: new blocks and grown parts are zero, kept content survives a
 * resize, and running out of memory ends the process. Blocks are filled with nonzero bytes before
 * a resize, so that zeros found later must have been written by the functions.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "KelUtils.h"

namespace {

// True for a size of zero, where nothing is read.
bool AllZero(const void* block, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

TEST(Memory, BlocksStartZeroFilled) {
    // Size 0 must still give a block that is not null and can be freed.
    for (unsigned size : {0u, 1u, 17u, 4096u, 1u << 20}) {
        void* fromMalloc = KelMalloc(size);
        void* fromNullRealloc = KelRealloc(nullptr, size);
        ASSERT_NE(fromMalloc, nullptr);
        ASSERT_NE(fromNullRealloc, nullptr);
        EXPECT_TRUE(AllZero(fromMalloc, size)) << size;
        EXPECT_TRUE(AllZero(fromNullRealloc, size)) << size;
        _KelFree(fromMalloc);
        _KelFree(fromNullRealloc);
    }
}

TEST(Memory, ReallocKeepsContentAndZeroesGrowth) {
    // Fill the whole heap area a block may reuse with garbage first, so that
    // growth cannot look zero by accident.
    void* garbage = KelMalloc(1 << 16);
    std::memset(garbage, 0xAB, 1 << 16);
    _KelFree(garbage);

    auto* block = static_cast<unsigned char*>(KelMalloc(100));
    std::memset(block, 0x5A, 100);
    // Shrink, then grow again: the bytes cut off must come back as zero.
    block = static_cast<unsigned char*>(KelRealloc(block, 40));
    block = static_cast<unsigned char*>(KelRealloc(block, 1 << 16));
    for (int i = 0; i < 40; ++i) ASSERT_EQ(block[i], 0x5A) << i;
    EXPECT_TRUE(AllZero(block + 40, (1 << 16) - 40));
    _KelFree(block);
}

TEST(Memory, ReCallocClearsEverything) {
    // One size below, one equal to and one above the old 64 bytes; none may keep the old content.
    for (unsigned newSize : {10u, 64u, 5000u}) {
        auto* block = static_cast<unsigned char*>(KelMalloc(64));
        std::memset(block, 0xFF, 64);
        block = static_cast<unsigned char*>(KelReCalloc(block, newSize));
        EXPECT_TRUE(AllZero(block, newSize)) << newSize;
        _KelFree(block);
    }
    void* fresh = KelReCalloc(nullptr, 32);
    EXPECT_TRUE(AllZero(fresh, 32));
    _KelFree(fresh);
}

TEST(Memory, FreeOfNullDoesNothing) { _KelFree(nullptr); }

#if !defined(__SANITIZE_ADDRESS__)
TEST(MemoryDeathTest, ExhaustionEndsTheProcessWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exhaust = [] {
        // The limit applies to the child process of the death test. With 256 MB of address space,
        // a request of nearly 4 GB fails on any machine.
        rlimit limit{256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        KelMalloc(0xFFFFFF00u);
    };
    EXPECT_EXIT(exhaust(), testing::ExitedWithCode(1), "out of memory");
    // The small block still fits under the limit, so it is the growth that fails.
    const auto exhaustGrowth = [] {
        rlimit limit{256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        KelRealloc(KelMalloc(16), 0xFFFFFF00u);
    };
    EXPECT_EXIT(exhaustGrowth(), testing::ExitedWithCode(1), "out of memory");
}
#endif

}  // namespace
