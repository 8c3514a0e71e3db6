// Context records handed out again, and the debug hook's pauses.
#include <cstring>
#include <vector>

#include "MachineFixture.h"
#include "RandomProgram.h"
#include "machine/Testing.h"

namespace {

class LifecycleTest : public MachineTest {};

// A program that ends every way there is, a thousand times in a row: each
// one starts, and the records of ended programs are handed out again.
TEST_F(LifecycleTest, AThousandProgramsInARowAllStart) {
    for (int i = 0; i < 1000; ++i) {
        CodeBuilder c;
        c.MkStack("i").Byte(static_cast<int8_t>(i % 100)).Op(op::PUSH);
        SliceResult expected = SliceResult::Ended;
        switch (i % 4) {
            case 0: c.Op(op::RETURN); break;  // ends, record kept for its scene
            case 1:
                c.Short(30000).Ops(op::PUSH, op::POP, op::POP, op::POP, op::POP);
                expected = SliceResult::Fault;
                break;  // fault
            case 2:
                c.Op(op::Render);
                expected = SliceResult::Rendered;
                break;  // stays active until the next start
            default:
                c.Op(op::BRK);
                expected = SliceResult::Ended;
                break;  // Exit: reset at once
        }
        ASSERT_EQ(RunCodeImage(c.Image()), 1) << "program " << i;
        MachineContext* context = ActiveContext();
        ASSERT_NE(context, nullptr) << "program " << i;
        ASSERT_EQ(RunSlice(), expected) << "program " << i;
        if (i % 4 == 0) {
            EXPECT_EQ(ActiveContext(), nullptr);
            EXPECT_NE(context->valueArea, nullptr)
                << "an ended program keeps its record until another starts";
        }
        ASSERT_LE(ContextsHandedOut(), 2) << "program " << i;
    }
}

TEST_F(LifecycleTest, AResetRecordIsHandedOutAgain) {
    std::vector<MachineContext*> records;
    for (int i = 0; i < kContextCount; ++i) records.push_back(VLInitialize());
    ASSERT_NE(records.back(), nullptr);
    EXPECT_EQ(VLInitialize(), nullptr) << "256 handed out and none reset";
    ResetContext(records[17]);
    EXPECT_EQ(ContextsHandedOut(), kContextCount - 1);
    MachineContext* again = VLInitialize();
    EXPECT_EQ(again, records[17]);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->top - again->valueArea, kStackStartCell);
    EXPECT_EQ(again->valueArea[kStackStartCell], 0);
    EXPECT_EQ(VLInitialize(), nullptr);
    // Handed out but never run, none of them counts as ended: a new program
    // finds no record.
    EXPECT_EQ(RunCodeImage(CodeBuilder().Op(op::Render).Image()), 0);
}

// The hook below pauses before every instruction once; it lets the
// instruction run when the program resumes at the pc it paused at, and after
// `limit` instructions it pauses for good.
struct PauseEverywhere {
    uint32_t pausedAt = UINT32_MAX;
    uint64_t ran = 0;
    uint64_t limit = 0;
    uint64_t pauses = 0;
    bool sawStateOfThePc = true;
};

bool PauseOnce(const MachineContext& context, uint32_t pc, void* user) {
    auto* p = static_cast<PauseEverywhere*>(user);
    if (context.pc != pc) p->sawStateOfThePc = false;
    if (p->ran >= p->limit) return true;
    if (pc == p->pausedAt) {
        p->pausedAt = UINT32_MAX;
        ++p->ran;
        return false;
    }
    p->pausedAt = pc;
    ++p->pauses;
    return true;
}

struct Final {
    bool active;
    std::vector<int32_t> values;
    std::vector<uint8_t> tags;
    uint32_t pc;
    int64_t top, frameBase;
    int32_t frameStart, depth, markCount;
    std::vector<uint32_t> frames;
    bool operator==(const Final&) const = default;
};

Final TakeFinal(const MachineContext& c) {
    Final f{};
    f.active = ActiveContext() == &c;
    if (c.valueArea == nullptr) return f;
    f.values.assign(c.valueArea, c.valueArea + kCellCount);
    f.tags.assign(c.tagArea, c.tagArea + kCellCount);
    f.pc = c.pc;
    f.top = c.top - c.valueArea;
    f.frameBase = c.frameBase - c.valueArea;
    f.frameStart = c.frameStart;
    f.depth = c.depth;
    f.markCount = c.markCount;
    f.frames.assign(c.returnStack, c.returnStack + 5 * std::max(0, std::min(c.depth, kMaxCallDepth)));
    return f;
}

// Pausing at every instruction of a random program and resuming each time
// ends in the same state as running the same instructions undisturbed.
TEST_F(LifecycleTest, PausingAtEveryInstructionChangesNothing) {
    if (!InstructionBudgetAvailable()) GTEST_SKIP() << "built without the instruction budget";
    int paused = 0;
    for (uint32_t round = 0; round < 120; ++round) {
        RandomProgram maker(round * 7727u + 5u, true, false);
        const CodeBuilder code = maker.Make();
        const uint64_t limit = 20 + (round * 2654435761u >> 11) % 400;

        FreshMachine();
        MachineContext* plain = Start(code);
        SetInstructionBudget(limit);
        const SliceResult plainResult = RunSlice();
        SetInstructionBudget(0);
        const Final undisturbed = TakeFinal(*plain);

        FreshMachine();
        MachineContext* stepped = Start(code);
        PauseEverywhere state;
        state.limit = limit;
        DebugHook hook{PauseOnce, &state};
        stepped->debug = &hook;
        SliceResult result = SliceResult::Inactive;
        for (uint64_t slices = 0; slices < 4 * limit + 8 && ActiveContext() == stepped; ++slices) {
            result = RunSlice();
            if (result == SliceResult::Paused && state.ran >= state.limit) break;
        }
        EXPECT_EQ(TranslatedInstructionsForTesting(), 0u) << "a hooked run takes no translated path";
        if (undisturbed.active) {
            ++paused;
            ASSERT_EQ(plainResult, SliceResult::BudgetOut) << "round " << round;
            ASSERT_EQ(result, SliceResult::Paused) << "round " << round;
            EXPECT_EQ(state.pauses, state.ran) << "every instruction run was paused before once";
            EXPECT_EQ(ActiveContext(), stepped) << "a pause leaves the context active";
        }
        stepped->debug = nullptr;
        EXPECT_TRUE(state.sawStateOfThePc) << "round " << round;
        ASSERT_TRUE(TakeFinal(*stepped) == undisturbed) << "round " << round;
    }
    EXPECT_GT(paused, 40);
}

// The first instruction of a slice is asked about too; a pause there runs
// nothing.
TEST_F(LifecycleTest, APauseBeforeTheFirstInstructionRunsNothing) {
    CodeBuilder c;
    c.MkStack("i").Byte(5).Op(op::Render);
    context_ = Start(c);
    DebugHook hook{[](const MachineContext&, uint32_t, void*) { return true; }, nullptr};
    context_->debug = &hook;
    EXPECT_EQ(RunSlice(), SliceResult::Paused);
    EXPECT_EQ(context_->pc, 0u);
    EXPECT_EQ(TopIndex(), kStackStartCell);
    EXPECT_EQ(ActiveContext(), context_);
    context_->debug = nullptr;
    EXPECT_EQ(RunSlice(), SliceResult::Rendered);
    EXPECT_EQ(Cell(1), 5);
}

}  // namespace
