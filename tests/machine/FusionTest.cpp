// The translated fast path runs instruction groups (a whole statement, a
// comparison with its IFGOTO, a loop's increment with its jump, ...) in one
// step. Single-stepping (a budget of one instruction) takes none of them, so
// random programs in the compiler's shapes must leave the same state either
// way: after the same number of instructions, at a fault, or at the
// program's end.
#include <random>
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "MachineSnapshot.h"
#include "RandomProgram.h"

namespace {

class FusionTest : public MachineTest {};

TEST_F(FusionTest, SteppedAndFreeRunningProgramsAgree) {
    if (!InstructionBudgetAvailable()) GTEST_SKIP() << "built without the instruction budget";
    int compared = 0, faulted = 0;
    for (uint32_t round = 0; round < 600; ++round) {
        RandomProgram maker(round * 7919u + 13u, /*calls=*/false, /*renders=*/false);
        const CodeBuilder c = maker.Make();
        const int budget = 20 + static_cast<int>((round * 2654435761u >> 7) % 600);

        FreshMachine();
        context_ = Start(c);
        SetInstructionBudget(static_cast<uint64_t>(budget));
        const SliceResult freeResult = RunSlice();
        const MachineSnapshot free = TakeSnapshot(*context_);

        FreshMachine();
        context_ = Start(c);
        SetInstructionBudget(1);
        SliceResult stepResult = SliceResult::BudgetOut;
        for (int i = 0; i < budget && stepResult == SliceResult::BudgetOut && ActiveContext() != nullptr; ++i)
            stepResult = RunSlice();
        const MachineSnapshot steps = TakeSnapshot(*context_);

        ++compared;
        if (!free.active) ++faulted;
        ASSERT_EQ(freeResult, stepResult) << "round " << round;
        ASSERT_EQ(free.active, steps.active) << "round " << round;
        ASSERT_EQ(free.pc, steps.pc) << "round " << round;
        ASSERT_EQ(free.top, steps.top) << "round " << round;
        ASSERT_EQ(free.frameBase, steps.frameBase) << "round " << round;
        ASSERT_EQ(free.depth, steps.depth) << "round " << round;
        ASSERT_EQ(free.tags, steps.tags) << "round " << round;
        ASSERT_EQ(free.values, steps.values) << "round " << round;
    }
    SetInstructionBudget(0);
    EXPECT_GT(faulted, 10);              // some programs end in a fault
    EXPECT_GT(compared - faulted, 100);  // many run out of budget
}

// The same holds for each budget from 1 to the length of one pass: a group
// that the budget cannot cover whole runs instruction by instruction.
TEST_F(FusionTest, EveryBudgetStopsAtTheSameInstruction) {
    if (!InstructionBudgetAvailable()) GTEST_SKIP() << "built without the instruction budget";
    CodeBuilder c;
    c.MkStack("iif").MkLocStack("ifi");
    const uint32_t body = c.Here();
    // g1 = g0 * 3 + l(-1) % 7;  if (g1 < 500) g2 = g2 + 0.5; g0++;
    c.Byte(1).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::PUSH).Byte(3).Op(op::Mul).Op(op::PUSH);
    c.Byte(-1)
        .Op(op::LoadLocal)
        .Op(op::PUSH)
        .Short(7)
        .Op(op::Mod)
        .Op(op::Add)
        .Ops(op::StoreGlobal, op::ClearStack);
    c.Byte(1).Op(op::LoadGlobal).Op(op::PUSH).Short(500).Op(op::Lt);
    const uint32_t skip = c.Jump(op::IFGOTO);
    c.Byte(2).Op(op::PUSH).Byte(2).Op(op::LoadGlobal).Op(op::PUSH).Float(0.5f).Op(op::Add);
    c.Ops(op::StoreGlobal, op::ClearStack);
    c.Patch(skip, c.Here());
    c.Byte(0).Op(op::PostInc).Op(op::ClearStack);
    c.JumpTo(op::GOTO, body);
    for (int budget = 1; budget <= 120; ++budget) {
        FreshMachine();
        context_ = Start(c);
        SetInstructionBudget(static_cast<uint64_t>(budget));
        ASSERT_EQ(RunSlice(), SliceResult::BudgetOut);
        const MachineSnapshot free = TakeSnapshot(*context_);
        FreshMachine();
        context_ = Start(c);
        SetInstructionBudget(1);
        for (int i = 0; i < budget; ++i) ASSERT_EQ(RunSlice(), SliceResult::BudgetOut);
        const MachineSnapshot steps = TakeSnapshot(*context_);
        ASSERT_TRUE(free.active && steps.active);
        ASSERT_EQ(free.pc, steps.pc) << "budget " << budget;
        ASSERT_EQ(free.top, steps.top) << "budget " << budget;
        ASSERT_EQ(free.tags, steps.tags) << "budget " << budget;
        ASSERT_EQ(free.values, steps.values) << "budget " << budget;
    }
    SetInstructionBudget(0);
}

}  // namespace

namespace {

// A variable read whose variable is the very slot the read's index was just
// written to (or a vector reaching into it) sees the index, not the cell's
// old value: the joined paths must notice.
TEST_F(FusionTest, AReadOfTheSlotItselfSeesTheIndex) {
    struct Case {
        const char* name;
        CodeBuilder code;
        int32_t cell;   // where the read's value lands
        int32_t value;  // its value there
        char tag;
    };
    std::vector<Case> cases;
    {  // LOADBYTE 2, LoadGlobal with the top slot at cell 2
        CodeBuilder c;
        c.MkStack("ii").Byte(55).Byte(2).Op(op::LoadGlobal).Op(op::RETURN);
        cases.push_back({"global at the top slot", c, 2, 2, 'i'});
    }
    {  // PUSH, LOADBYTE 3, LoadGlobal: the new slot is cell 3
        CodeBuilder c;
        c.MkStack("ii").Byte(1).Op(op::PUSH).Byte(3).Op(op::LoadGlobal).Op(op::RETURN);
        cases.push_back({"global at the pushed slot", c, 3, 3, 'i'});
    }
    {  // a vector global at cell 0 whose z cell is the pushed slot (cell 2)
        CodeBuilder c;
        c.MkStack("vi").Byte(77).Op(op::POP).Op(op::PUSH).Byte(0).Op(op::LoadGlobal).Op(op::RETURN);
        cases.push_back({"vector reaching the pushed slot", c, 4, 0, 'z'});
    }
    {  // LOADBYTE -1, LoadLocal with the top slot at the local's cell
        CodeBuilder c;
        c.MkStack("").MkLocStack("ii").Byte(9).Op(op::POP).Byte(-1).Op(op::LoadLocal).Op(op::RETURN);
        cases.push_back({"local at the top slot", c, 1, -1, 'i'});
    }
    for (const Case& k : cases) {
        FreshMachine();
        ASSERT_EQ(Run(k.code), SliceResult::Ended) << k.name;
        EXPECT_EQ(Cell(k.cell), k.value) << k.name;
        EXPECT_EQ(Tag(k.cell), k.tag) << k.name;
    }
}

}  // namespace

namespace {

// MkLocStack copies short type lists in place and longer ones in bulk: the
// frame is the same either way, right up to the end of the image.
TEST_F(FusionTest, FrameTypeListsOfEveryLengthAreCopied) {
    for (size_t length : {0u, 1u, 14u, 15u, 16u, 17u, 40u}) {
        std::string letters;
        for (size_t i = 0; i < length; ++i) letters += "ifvyzm"[i % 6];
        for (bool atTheEnd : {false, true}) {
            CodeBuilder c;
            c.MkStack("ii").MkLocStack(letters);
            if (!atTheEnd) c.Op(op::RETURN);
            FreshMachine();
            // At the end of the image the list is followed by nothing: the next
            // fetch leaves the image.
            const SliceResult result = Run(c);
            EXPECT_EQ(result, atTheEnd ? SliceResult::Fault : SliceResult::Ended) << length;
            const int32_t start = 2;
            for (size_t i = 0; i < length; ++i)
                EXPECT_EQ(Tag(start + static_cast<int32_t>(i)), letters[i]) << length << " " << i;
            EXPECT_EQ(Tag(start + static_cast<int32_t>(length)), 0) << length;
            EXPECT_EQ(context_->frameStart, start) << length;
            EXPECT_EQ(context_->frameBase - context_->valueArea, start + static_cast<int32_t>(length))
                << length;
        }
    }
}

}  // namespace
