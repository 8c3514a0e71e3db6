#include <gtest/gtest.h>

#include <vector>

#include "KelUtils.h"

// The pools are process-wide and never given back; these tests use them up,
// so they run in a process of their own.
namespace {

int calls = 0;
void Count(void*, uint32_t, int32_t, _KelTimeCB*) { ++calls; }
uint64_t Zero() { return 0; }

TEST(TimePools, ExhaustedPoolsAddNothing) {
    KelSetTimeSource(Zero);
    // 4096 callbacks fit; each of the first 4095 gets its own context.
    std::vector<_KelTimeCBContext*> contexts;
    for (int i = 0; i < 4095; ++i) {
        _KelTimeCBContext* context = KelAddTimeCallback(nullptr, Count, 0, 10, nullptr);
        ASSERT_NE(context, nullptr) << i;
        ASSERT_NE(context->firstCallback, nullptr) << i;
        contexts.push_back(context);
    }
    _KelTimeCBContext* last = KelCreateTimeContext();
    ASSERT_NE(last, nullptr);  // context number 4096
    EXPECT_EQ(KelCreateTimeContext(), nullptr);
    EXPECT_EQ(KelAddTimeCallback(nullptr, Count, 0, 10, nullptr), nullptr);

    EXPECT_EQ(KelAddTimeCallback(last, Count, 0, 10, nullptr), last);  // callback 4096
    ASSERT_NE(last->firstCallback, nullptr);
    _KelTimeCB* only = last->firstCallback;
    EXPECT_EQ(KelAddTimeCallback(last, Count, 0, 99, nullptr), last);  // none left
    EXPECT_EQ(last->firstCallback, only);
    EXPECT_EQ(only->next, nullptr);
    EXPECT_EQ(last->longestEnd, 10u);

    // Everything taken still works.
    for (_KelTimeCBContext* context : contexts) KelStartDispatchTimeCB(context);
    KelStartDispatchTimeCB(last);
    KelDispatchTimeCB();
    EXPECT_EQ(calls, 4096);
    KelSetTimeSource(nullptr);
}

}  // namespace
