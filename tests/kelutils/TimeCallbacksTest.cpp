/*
 * Drives timed callbacks with a clock that the tests set by hand. Callbacks with start and end
 * offsets are added to a context, starting the context links it into a running list and notes the
 * time, and each dispatch calls what is due. Record collects the calls in a shared list that the
 * tests compare with the expected codes and order. The running list outlives a test, so the
 * fixture finishes its contexts before it gives the clock back. The last test reads the time
 * directly, from a set clock and from the system's.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "KelUtils.h"

namespace {

// The test's clock, in 100 ns units.
uint64_t fakeNow = 0;
uint64_t FakeClock() { return fakeNow; }
// The library's time unit is 1024 clock ticks. The product is 64-bit, so even units near the
// 32-bit limit keep their value.
void SetUnits(uint64_t units) { fakeNow = units * 1024; }

struct Event {
    int who;
    uint32_t elapsed;
    int32_t code;
};
std::vector<Event> events;

// The user data is a small number cast to a pointer, which tells the calls apart. On a mismatch
// ASSERT_EQ returns at once and the call is not recorded.
void Record(void* userData, uint32_t elapsed, int32_t code, _KelTimeCB* entry) {
    ASSERT_EQ(entry->userData, userData);
    events.push_back({static_cast<int>(reinterpret_cast<intptr_t>(userData)), elapsed, code});
}

void* Tag(int who) { return reinterpret_cast<void*>(static_cast<intptr_t>(who)); }

class TimeCallbacks : public testing::Test {
protected:
    void SetUp() override {
        events.clear();
        KelSetTimeSource(FakeClock);
        SetUnits(1000);
    }
    // Finishes every context the test created so that no later test calls
    // into this one's data.
    void TearDown() override {
        // State 0 marks a callback with nothing left to do until its context is started again.
        for (_KelTimeCBContext* context : contexts)
            for (_KelTimeCB* entry = context->firstCallback; entry; entry = entry->next) entry->state = 0;
        // Contexts are unlinked during a dispatch, so setting the states alone would leave them in
        // the running list.
        KelDispatchTimeCB();
        KelSetTimeSource(nullptr);
    }
    // Pass null to get a new context. Each context is remembered once, however many callbacks it
    // receives, for TearDown to finish.
    _KelTimeCBContext* Add(_KelTimeCBContext* context, int who, uint32_t start, uint32_t end) {
        context = KelAddTimeCallback(context, Record, start, end, Tag(who));
        if (std::find(contexts.begin(), contexts.end(), context) == contexts.end())
            contexts.push_back(context);
        return context;
    }
    std::vector<_KelTimeCBContext*> contexts;
};

struct CodeCase {
    const char* name;
    uint32_t start, end;
    std::vector<uint32_t> dispatchAt;  // elapsed time of each dispatch
    std::vector<int32_t> codes;        // one per call
};

// Codes are 1 for begins, 0 for running, 2 for ended and 3 for begun and ended in one call. With
// the interval 5 to 20, time 0 gives no call, 5 gives 1, 10 and 20 give 0 because the end is
// inclusive, 21 gives 2, and 30 gives nothing more.
TEST_F(TimeCallbacks, CodesAtControlledTimes) {
    const CodeCase cases[] = {
        {"zero interval, no time passed", 0, 0, {0, 1, 2}, {1, 2}},
        {"zero interval, time passed", 0, 0, {1, 2}, {3}},
        {"interval runs", 5, 20, {0, 5, 10, 20, 21, 30}, {1, 0, 0, 2}},
        {"late first dispatch", 5, 20, {25, 30}, {3}},
        {"not yet due", 50, 60, {10, 49}, {}},
    };
    for (const CodeCase& c : cases) {
        // SetUp runs once for the whole table, so each row clears the events and sets the clock
        // back itself. The row that is never due comes last because its context is still running
        // when the loop ends.
        events.clear();
        SetUnits(1000);
        _KelTimeCBContext* context = Add(nullptr, 1, c.start, c.end);
        KelStartDispatchTimeCB(context);
        for (uint32_t at : c.dispatchAt) {
            SetUnits(1000 + at);
            KelDispatchTimeCB();
        }
        std::vector<int32_t> codes;
        for (const Event& e : events) codes.push_back(e.code);
        EXPECT_EQ(codes, c.codes) << c.name;
    }
}

TEST_F(TimeCallbacks, ElapsedTimeIsPassedAndWrapsUnsigned) {
    SetUnits(0xFFFFFFF0u);  // the 32-bit clock wraps during the interval
    _KelTimeCBContext* context = Add(nullptr, 7, 0, 100);
    KelStartDispatchTimeCB(context);
    // The sum is 32-bit and wraps to 0x10. Subtracting the start 0xFFFFFFF0 without sign gives the
    // elapsed 0x20.
    SetUnits(0xFFFFFFF0u + 0x20);
    KelDispatchTimeCB();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].elapsed, 0x20u);
    EXPECT_EQ(events[0].code, KEL_TIME_BEGINS);
    EXPECT_EQ(events[0].who, 7);
}

TEST_F(TimeCallbacks, CallbacksRunInOrderOfStartOffset) {
    _KelTimeCBContext* context = Add(nullptr, 10, 10, 100);
    Add(context, 5, 5, 100);
    Add(context, 11, 10, 100);  // after the equal start offset
    Add(context, 0, 0, 100);
    EXPECT_EQ(context->longestEnd, 100u);
    // Its offset of 1 puts it second, and its end of 300 raises the context's longest end.
    Add(context, 99, 1, 300);
    EXPECT_EQ(context->longestEnd, 300u);
    KelStartDispatchTimeCB(context);
    // Past every start offset, so a single dispatch calls all five and the events show the order
    // of the list.
    SetUnits(1000 + 20);
    KelDispatchTimeCB();
    std::vector<int> order;
    for (const Event& e : events) order.push_back(e.who);
    EXPECT_EQ(order, (std::vector<int>{0, 99, 5, 10, 11}));
}

TEST_F(TimeCallbacks, AContextLeavesTheRunningListOnceAllAreFinished) {
    _KelTimeCBContext* context = Add(nullptr, 1, 0, 10);
    _KelTimeCBContext* other = Add(nullptr, 2, 0, 1000);
    KelStartDispatchTimeCB(context);
    KelStartDispatchTimeCB(other);
    EXPECT_EQ(context->next, other);
    EXPECT_EQ(other->prev, context);

    SetUnits(1000 + 11);
    KelDispatchTimeCB();              // 1 begins and ends at once
    EXPECT_EQ(context->next, other);  // unlinked only at the next dispatch
    // The first dispatch finished the callback; this one finds nothing left in the context and
    // takes it out, which makes the other context the head.
    KelDispatchTimeCB();
    EXPECT_EQ(context->next, nullptr);
    EXPECT_EQ(context->prev, nullptr);
    EXPECT_EQ(other->prev, nullptr);

    // It can be started again; it joins behind the running one.
    events.clear();
    KelStartDispatchTimeCB(context);
    EXPECT_EQ(other->next, context);
    SetUnits(1000 + 12);
    KelDispatchTimeCB();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].who, 2);
    EXPECT_EQ(events[1].who, 1);
    EXPECT_EQ(events[1].code, KEL_TIME_BEGINS);
    // Counted from the restart at 1011, not from the first start at 1000.
    EXPECT_EQ(events[1].elapsed, 1u);
}

TEST_F(TimeCallbacks, StartingTwiceKeepsOnePlaceWithTheLaterStart) {
    _KelTimeCBContext* context = Add(nullptr, 1, 0, 1000);
    _KelTimeCBContext* other = Add(nullptr, 2, 0, 1000);
    KelStartDispatchTimeCB(context);
    KelStartDispatchTimeCB(other);
    SetUnits(1000 + 30);
    // Restarting a running context moves its start time but not its place. At 1040 it reports 10
    // units, while the other context reports 40.
    KelStartDispatchTimeCB(context);
    EXPECT_EQ(context->startTime, 1030u);
    EXPECT_EQ(context->prev, nullptr);
    EXPECT_EQ(context->next, other);
    EXPECT_EQ(other->next, nullptr);
    SetUnits(1000 + 40);
    KelDispatchTimeCB();
    ASSERT_EQ(events.size(), 2u);  // each called once
    EXPECT_EQ(events[0].who, 1);
    EXPECT_EQ(events[0].elapsed, 10u);
    EXPECT_EQ(events[1].elapsed, 40u);
}

TEST_F(TimeCallbacks, ANotDueCallbackKeepsItsContextRunning) {
    _KelTimeCBContext* context = Add(nullptr, 1, 0, 0);
    Add(context, 2, 500, 600);
    // Never due in this test. It stands behind the context so that a non-null next link shows the
    // context is still in the list.
    _KelTimeCBContext* tail = Add(nullptr, 3, 10000, 10000);
    KelStartDispatchTimeCB(context);
    KelStartDispatchTimeCB(tail);
    for (int i = 1; i <= 5; ++i) {
        SetUnits(1000 + i);
        KelDispatchTimeCB();
    }
    EXPECT_EQ(context->next, tail);  // still running
    SetUnits(1000 + 500);
    KelDispatchTimeCB();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].who, 2);
    EXPECT_EQ(events[1].code, KEL_TIME_BEGINS);
}

TEST_F(TimeCallbacks, ACallbackAddedToARunningContextWaitsForTheNextStart) {
    _KelTimeCBContext* context = Add(nullptr, 1, 0, 100);
    KelStartDispatchTimeCB(context);
    // Starting a context is what arms its callbacks, so this one stays idle until the second
    // start. That start arms both, which brings the count from one call to three.
    Add(context, 2, 0, 100);
    SetUnits(1000 + 1);
    KelDispatchTimeCB();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].who, 1);
    KelStartDispatchTimeCB(context);
    SetUnits(1000 + 2);
    KelDispatchTimeCB();
    EXPECT_EQ(events.size(), 3u);
}

// Starts its context again from inside the dispatch that is calling it, so the dispatch must not
// overwrite the newly armed state when the call returns.
void RestartsAtItsEnd(void* userData, uint32_t elapsed, int32_t code, _KelTimeCB* entry) {
    Record(userData, elapsed, code, entry);
    if (code == KEL_TIME_ENDED) KelStartDispatchTimeCB(entry->context);
}

TEST_F(TimeCallbacks, ACallbackThatRestartsItsContextRunsAgain) {
    _KelTimeCBContext* context = KelAddTimeCallback(nullptr, RestartsAtItsEnd, 0, 10, Tag(4));
    // Add always installs Record, so this context is created directly and must be listed by hand
    // for TearDown.
    contexts.push_back(context);
    KelStartDispatchTimeCB(context);
    // The interval is 10 units. At 1011 the elapsed time is 11, so it ends and restarts; 1012 and
    // 1020 are then 1 and 9 units in; at 1023 it is 12 and ends again.
    for (uint64_t at : {1000, 1011, 1012, 1020, 1023, 1024}) {
        SetUnits(at);
        KelDispatchTimeCB();
    }
    std::vector<int32_t> codes;
    for (const Event& e : events) codes.push_back(e.code);
    // Ends and restarts at 1011 and at 1023, beginning again each time after.
    EXPECT_EQ(codes, (std::vector<int32_t>{1, 2, 1, 0, 2, 1}));
    EXPECT_EQ(context->startTime, 1023u);
}

TEST_F(TimeCallbacks, EmptyOrNullContextsAreNotStarted) {
    _KelTimeCBContext* empty = KelCreateTimeContext();
    ASSERT_NE(empty, nullptr);
    KelStartDispatchTimeCB(empty);
    KelStartDispatchTimeCB(nullptr);
    EXPECT_EQ(empty->next, nullptr);
    EXPECT_EQ(empty->prev, nullptr);
    KelDispatchTimeCB();
}

TEST_F(TimeCallbacks, ANullCallbackIsKeptButNeverCalled) {
    _KelTimeCBContext* context = KelAddTimeCallback(nullptr, nullptr, 0, 5, nullptr);
    contexts.push_back(context);
    KelStartDispatchTimeCB(context);
    SetUnits(1000 + 1);
    KelDispatchTimeCB();
    // The state still moves on at the start of the interval, although there is no function to
    // call.
    EXPECT_EQ(context->firstCallback->state, 2);
}

TEST(KelGetTime, CountsUnitsOf1024Ticks) {
    // Static so that the lambda can read it without a capture, which lets it convert to a plain
    // function pointer.
    static uint64_t now;
    KelSetTimeSource([] { return now; });
    const struct {
        uint64_t ticks;
        int32_t units;
    } cases[] = {
        {0, 0},
        {1023, 0},
        {1024, 1},
        {1024ull * 0x7FFFFFFF, 0x7FFFFFFF},
        {1024ull * 0x80000000ull, static_cast<int32_t>(0x80000000u)},
        {1024ull * 0x100000005ull, 5},  // truncated to 32 bits
    };
    for (const auto& c : cases) {
        now = c.ticks;
        EXPECT_EQ(KelGetTime(), c.units) << c.ticks;
    }
    KelSetTimeSource(nullptr);
    // The system clock: 100 ns units of the real-time clock, divided by 1024.
    timespec ts{};
    // The expected time is read first, so the library's reading should be equal or slightly later.
    // The unsigned difference stays right across a 32-bit wrap, and 10000 units of 102.4
    // microseconds are about 1.02 seconds.
    clock_gettime(CLOCK_REALTIME, &ts);
    const auto expected =
        static_cast<uint32_t>((static_cast<uint64_t>(ts.tv_sec) * 10'000'000u + ts.tv_nsec / 100) / 1024);
    const auto got = static_cast<uint32_t>(KelGetTime());
    EXPECT_LT(got - expected, 10000u);  // within a second
}

}  // namespace
