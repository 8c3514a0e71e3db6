// Instruction encoding, the top-slot discipline, the opcode groups, slice
// results, and the two worked examples stepped instruction by instruction.
#include <cmath>

#include "MachineFixture.h"
#include "machine/Testing.h"

namespace {

// The stack starts at this cell as long as a program has run no MkStack; after a MkStack it starts
// right behind the globals instead.
constexpr int32_t S0 = kStackStartCell;

// RunTo and Step both set the budget to one instruction and leave it there, so a test that wants
// to run freely again must call SetInstructionBudget(0) first.
class InstructionTest : public MachineTest {
protected:
    // Executes single instructions until pc reaches `target`.
    void RunTo(uint32_t target) {
        SetInstructionBudget(1);
        // The instruction at the target is not executed. The target must be the start of an
        // instruction on the program's path, and the cap of 10000 steps turns a target that is
        // never reached into a failure instead of a hang.
        for (int i = 0; i < 10000 && context_->pc != target; ++i)
            ASSERT_EQ(RunSlice(), SliceResult::BudgetOut);
        ASSERT_EQ(context_->pc, target);
    }
    void Step() {
        SetInstructionBudget(1);
        // The instruction must leave the program running and must not end the slice by itself, so
        // Step does not fit Render, BRK or an outermost RETURN.
        ASSERT_EQ(RunSlice(), SliceResult::BudgetOut);
        ASSERT_EQ(ActiveContext(), context_);
    }
};

// One cell's expected state. A double holds any int32_t and any float exactly, so a single field
// serves both tags; with tag 0 the value is not compared.
struct Expect {
    int32_t cell;
    char tag;
    double value;  // read as int for 'i', as float for 'f'
};
// The state after one instruction: the index of the top slot, and just those cells worth checking
// at that point.
struct StepRow {
    const char* instruction;
    int32_t top;
    std::vector<Expect> cells;
};

// «x = a + 2;» with x the int global at cell 3 and a the float global at 4.
TEST_F(InstructionTest, AssignmentExampleRunsStepByStep) {
    if (!InstructionBudgetAvailable()) GTEST_SKIP() << "built without the instruction budget";
    CodeBuilder c;
    // Five globals take cells 0 to 4, so the stack begins at cell 5, the S used below.
    c.MkStack("iiiif");
    // An assignment pushes the variable's cell index first and then the value; StoreGlobal takes
    // both, and ClearStack drops the value it leaves behind.
    c.Int(4).Op(op::PUSH).Float(1.5f).Op(op::StoreGlobal).Op(op::ClearStack);  // a = 1.5
    const uint32_t start = c.Here();
    c.Ops(0x09, 0x03, 0x06, 0x09, 0x04, 0x01, 0x06, 0x09, 0x02, 0x60, 0x02, 0x0D);
    c.Op(op::Render);
    context_ = Start(c);
    RunTo(start);
    const int32_t S = 5;
    ASSERT_EQ(TopIndex(), S);

    // The float operand makes the sum float: 1.5 + 2 = 3.5. StoreGlobal then converts to the type
    // of the target, so cell 3, tagged 'i', gets 3, and the converted 3 also stays in slot S as
    // the value of the assignment. PUSH shows a new slot with tag 0, and add(+) must empty the
    // slot it gives up.
    const std::vector<StepRow> rows = {
        {"LOADBYTE 3", S, {{S, 'i', 3}}},
        {"PUSH", S + 1, {{S + 1, 0, 0}}},
        {"LOADBYTE 4", S + 1, {{S + 1, 'i', 4}}},
        {"LoadGlobal", S + 1, {{S + 1, 'f', 1.5}}},
        {"PUSH", S + 2, {{S + 2, 0, 0}}},
        {"LOADBYTE 2", S + 2, {{S + 2, 'i', 2}}},
        {"add(+)", S + 1, {{S + 1, 'f', 3.5}, {S + 2, 0, 0}}},
        {"StoreGlobal", S, {{3, 'i', 3}, {S, 'i', 3}, {S + 1, 0, 0}}},
        {"ClearStack", S, {{S, 0, 0}}},
    };
    for (const StepRow& row : rows) {
        SCOPED_TRACE(row.instruction);
        Step();
        EXPECT_EQ(TopIndex(), row.top);
        // The tag pointer has to move in step with the value pointer, or a cell would be read with
        // another cell's type.
        EXPECT_EQ(context_->tagTop - context_->tagArea, row.top);
        for (const Expect& e : row.cells) {
            EXPECT_EQ(Tag(e.cell), e.tag) << "cell " << e.cell;
            if (e.tag == 'i') {
                EXPECT_EQ(Cell(e.cell), static_cast<int32_t>(e.value)) << "cell " << e.cell;
            } else if (e.tag == 'f') {
                EXPECT_FLOAT_EQ(CellF(e.cell), static_cast<float>(e.value)) << "cell " << e.cell;
            }
        }
    }
    // A budget of 0 lifts the limit. The nine rows used up the statement, so Render is next.
    SetInstructionBudget(0);
    EXPECT_EQ(RunSlice(), SliceResult::Rendered);
}

// «F(7);» with F(int p) { int q; ... } whose offset is in global cell 5.
TEST_F(InstructionTest, CallExampleBuildsAndRemovesTheFrame) {
    if (!InstructionBudgetAvailable()) GTEST_SKIP() << "built without the instruction budget";
    CodeBuilder c;
    c.MkStack("iiiiip");
    c.Int(5).Op(op::PUSH);
    // The function's offset is not known yet, so a placeholder is loaded and PatchInt fills it in
    // once the code is laid out. The same holds for the GOTO that jumps over the function to main.
    const uint32_t slot = c.LoadPlaceholder();
    c.Ops(op::StoreGlobal, op::ClearStack);
    const uint32_t toMain = c.Jump(op::GOTO);
    c.Op(op::BRK);
    const uint32_t f = c.Here();
    // The list covers the parameter as well as the local: the first 'i' is p, the second q.
    c.MkLocStack("ii");
    const uint32_t body = c.Here();
    // q = p + 1;
    c.Int(-1)
        .Op(op::PUSH)
        .Int(-2)
        .Op(op::LoadLocal)
        .Op(op::PUSH)
        .Int(1)
        .Ops(op::Add, op::StoreLocal, op::ClearStack);
    const uint32_t ret = c.Here();
    c.Op(op::RETURN);
    const uint32_t main = c.Here();
    c.MkLocStack("");
    // MarkFrame must come before the arguments, as it records the slot where they begin. The 7
    // then goes into S, and the function's offset, read from global cell 5, into S + 1, where CALL
    // picks it up.
    c.Op(op::MarkFrame).Int(7).Op(op::PUSH).Int(5).Op(op::LoadGlobal);
    const uint32_t call = c.Here();
    c.Op(op::CALL).Op(op::ClearStack).Op(op::Render);
    c.PatchInt(slot, static_cast<int32_t>(f));
    c.Patch(toMain, main);
    context_ = Start(c);

    RunTo(call);
    // Six globals fill cells 0 to 5, and main's empty MkLocStack adds none, so the first argument
    // lands in cell 6.
    const int32_t S = 6;
    EXPECT_EQ(context_->markCount, 1);
    EXPECT_EQ(context_->callMark - context_->valueArea, S);
    // CALL uses up the mark: the frame base moves to S, where the arguments start, and the count
    // of open marks drops back to 0.
    Step();  // CALL
    EXPECT_EQ(context_->pc, f);
    EXPECT_EQ(TopIndex(), S);
    EXPECT_EQ(context_->frameBase - context_->valueArea, S);
    EXPECT_EQ(context_->depth, 1);
    EXPECT_EQ(context_->returnStack[0], call + 1) << "returns directly after CALL";
    EXPECT_EQ(context_->markCount, 0);
    EXPECT_EQ(Tag(S + 1), 0) << "the offset's slot is emptied";

    // The callee's MkLocStack lays its types over the argument already in place, so p has its
    // value 7 without any copying. The base and the top move past both cells, from S to S + 2.
    Step();  // MkLocStack "ii"
    EXPECT_EQ(context_->pc, body);
    EXPECT_EQ(TopIndex(), S + 2);
    EXPECT_EQ(context_->frameBase - context_->valueArea, S + 2);
    EXPECT_EQ(context_->tagFrameBase - context_->tagArea, S + 2);
    EXPECT_EQ(Tag(S), 'i');
    EXPECT_EQ(Tag(S + 1), 'i');
    EXPECT_EQ(Tag(S + 2), 0);
    EXPECT_EQ(Cell(S), 7);

    RunTo(ret);
    EXPECT_EQ(Cell(S + 1), 8) << "q = p + 1 through local indices -1 and -2";
    // RETURN drops the frame and puts the top back on its first cell. F leaves no value of its
    // own, so that slot still shows the argument 7 until the ClearStack after the call empties it.
    Step();  // RETURN
    EXPECT_EQ(context_->pc, call + 1);
    EXPECT_EQ(TopIndex(), S);
    EXPECT_EQ(TopInt(), 7);
    EXPECT_EQ(TopTag(), 'i');
    EXPECT_EQ(context_->depth, 0);
    Step();  // the ClearStack after CALL runs
    EXPECT_EQ(TopTag(), 0);
    SetInstructionBudget(0);
    EXPECT_EQ(RunSlice(), SliceResult::Rendered);
}

// The expected value is the raw 32-bit cell, which is why float cases give the bit pattern through
// std::bit_cast.
struct DisciplineCase {
    const char* name;
    CodeBuilder code;  // ends before Render
    int32_t top;
    char tag;
    int32_t value;  // raw cell, checked when tag != 0
};

TEST_F(InstructionTest, TopSlotDiscipline) {
    // The tag of the current slot decides how far the stack moves. PUSH goes 0 cells from an empty
    // slot, 1 from a scalar and 3 from a vector, so after a vector at S0 the next slot is S0 + 3.
    // POP from there meets the 'z' tag at S0 + 2 and goes on to the x cell at S0. VECTOR changes
    // tags but converts nothing: the ints 1, 2, 3 leave a raw 1 in the x cell, not the bits of
    // 1.0f.
    std::vector<DisciplineCase> cases = {
        {"no MkStack: stack at cell 32768, empty", CodeBuilder(), S0, 0, 0},
        {"PUSH on an empty slot stays", CodeBuilder().Op(op::PUSH), S0, 0, 0},
        {"PUSH on a scalar moves one", CodeBuilder().Int(1).Op(op::PUSH), S0 + 1, 0, 0},
        {"PUSH on a vector moves three", CodeBuilder().Vector(1, 2, 3).Op(op::PUSH), S0 + 3, 0, 0},
        {"POP onto a z cell lands on x", CodeBuilder().Vector(1, 2, 3).Op(op::PUSH).Int(5).Op(op::POP), S0,
         'v', std::bit_cast<int32_t>(1.0f)},
        {"POP onto a scalar", CodeBuilder().Int(4).Op(op::PUSH).Int(5).Op(op::POP), S0, 'i', 4},
        {"LOADBYTE 0xFF", CodeBuilder().Op(op::LOADBYTE).Raw8(0xFF), S0, 'i', -1},
        {"LOADSHORT 0x8000", CodeBuilder().Op(op::LOADSHORT).Raw16(0x8000), S0, 'i', -32768},
        {"LOAD", CodeBuilder().Load(0x12345678), S0, 'i', 0x12345678},
        {"LOADFLOAT", CodeBuilder().Float(2.5f), S0, 'f', std::bit_cast<int32_t>(2.5f)},
        {"ClearStack keeps top", CodeBuilder().Int(1).Op(op::PUSH).Int(2).Op(op::ClearStack), S0 + 1, 0, 0},
        {"VECTOR tags three cells",
         CodeBuilder().Int(1).Op(op::PUSH).Int(2).Op(op::PUSH).Int(3).Op(op::VECTOR), S0, 'v', 1},
        {"MkStack starts the stack after the globals", CodeBuilder().MkStack("ifvyz"), 5, 0, 0},
        {"PushInt", CodeBuilder().Int(3).Op(op::PushInt), S0 + 1, 'i', 0},
        {"PushFloat skips one more cell", CodeBuilder().Int(3).Op(op::PushFloat), S0 + 2, 'f', 0},
        {"PushMesh skips one more cell", CodeBuilder().Int(3).Op(op::PushMesh), S0 + 2, 'm', 0},
        {"PushString", CodeBuilder().Int(3).Op(op::PushString), S0 + 1, 's', 0},
        {"PushVec", CodeBuilder().Int(3).Op(op::PushVec), S0 + 1, 'v', 0},
    };
    // The loop takes a non-const reference because it appends Render to the code of each case.
    for (DisciplineCase& k : cases) {
        SCOPED_TRACE(k.name);
        FreshMachine();
        k.code.Op(op::Render);
        ASSERT_EQ(Run(k.code), SliceResult::Rendered);
        EXPECT_EQ(TopIndex(), k.top);
        EXPECT_EQ(TopTag(), k.tag);
        // An empty slot has no defined value to compare, so just its tag and position count.
        if (k.tag != 0) {
            EXPECT_EQ(TopInt(), k.value);
        }
    }
}

TEST_F(InstructionTest, VectorAndPushVecTagAllThreeCells) {
    // The int occupies S0, so PushVec opens its three cells from S0 + 1.
    ASSERT_EQ(Run(CodeBuilder().Int(1).Op(op::PushVec).Op(op::Render)), SliceResult::Rendered);
    EXPECT_EQ(Tag(S0 + 1), 'v');
    EXPECT_EQ(Tag(S0 + 2), 'y');
    EXPECT_EQ(Tag(S0 + 3), 'z');
    FreshMachine();
    // ClearStack has to empty the y and z cells too, though the top slot is the x cell; POP goes
    // by these tags to find where a vector starts.
    ASSERT_EQ(Run(CodeBuilder().Vector(1, 2, 3).Op(op::ClearStack).Op(op::Render)), SliceResult::Rendered);
    EXPECT_EQ(Tag(S0), 0);
    EXPECT_EQ(Tag(S0 + 1), 0);
    EXPECT_EQ(Tag(S0 + 2), 0);
}

// IFGOTO tests the raw cell: -0.0 (0x80000000) is not zero.
TEST_F(InstructionTest, IfGotoTestsTheRawCell) {
    // The jump is taken when the condition cell is zero, so jumps is true for a false condition.
    struct Case {
        const char* name;
        CodeBuilder condition;
        bool jumps;
    };
    std::vector<Case> cases = {
        {"int 0", CodeBuilder().Int(0), true},
        {"int 1", CodeBuilder().Int(1), false},
        {"+0.0", CodeBuilder().Float(0.0f), true},
        {"-0.0", CodeBuilder().Float(-0.0f), false},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        FreshMachine();
        CodeBuilder c = k.condition;
        uint32_t j = c.Jump(op::IFGOTO);
        // Both ways end in Render but leave different numbers: 1 when execution falls through, 2
        // when the jump was taken.
        c.Int(1).Op(op::Render);
        c.Patch(j, c.Here());
        c.Int(2).Op(op::Render);
        ASSERT_EQ(Run(c), SliceResult::Rendered);
        EXPECT_EQ(TopInt(), k.jumps ? 2 : 1);
    }
}

TEST_F(InstructionTest, BranchOffsetsAreRelativeToTheOffsetField) {
    if (!InstructionBudgetAvailable()) GTEST_SKIP() << "built without the instruction budget";
    // GOTO -1 jumps back onto itself: an endless loop that never yields.
    CodeBuilder loop;
    // PUSH on an empty slot changes nothing; it is there to move GOTO to offset 1. Its field is
    // then at 2, and 2 - 1 = 1 leads back to the GOTO, so the final pc of 1 differs from the start
    // of the program.
    loop.Op(op::PUSH);
    loop.Op(op::GOTO).Raw32(static_cast<uint32_t>(-1));
    context_ = Start(loop);
    // The loop has no instruction that ends a slice, so without a budget RunSlice would not come
    // back.
    SetInstructionBudget(1000);
    EXPECT_EQ(RunSlice(), SliceResult::BudgetOut);
    EXPECT_EQ(ActiveContext(), context_);
    EXPECT_EQ(context_->pc, 1u);

    // GOTO 0 executes its own offset field: the first byte 0x00 is BRK.
    FreshMachine();
    EXPECT_EQ(Run(CodeBuilder().Op(op::GOTO).Raw32(0)), SliceResult::Ended);
}

TEST_F(InstructionTest, StringsAreMadeAndReleasedByTheStackInstructions) {
    ASSERT_EQ(Run(CodeBuilder().String("hello").Op(op::Render)), SliceResult::Rendered);
    EXPECT_EQ(TopTag(), 's');
    EXPECT_STREQ(StringHeapGet(TopInt()), "hello");
    // The heap count shows that the string in the top slot is still held after the slice.
    EXPECT_EQ(StringHeapUsedBlocks(), 1u);

    FreshMachine();
    // The first string goes at ClearStack, and PUSH then stays on the emptied slot. The second
    // string sits below the int: the first POP drops the int, and the second one leaves the slot
    // of "b" and must release it.
    ASSERT_EQ(Run(CodeBuilder()
                      .String("a")
                      .Op(op::ClearStack)
                      .Op(op::PUSH)
                      .String("b")
                      .Op(op::PUSH)
                      .Int(1)
                      .Op(op::POP)
                      .Op(op::POP)
                      .Op(op::Render)),
              SliceResult::Rendered);
    EXPECT_EQ(StringHeapUsedBlocks(), 0u) << "ClearStack and POP release the strings they empty";
}

// Byte values that are no listed instruction, by group.
TEST_F(InstructionTest, UnlistedBytesAreNoOpsOrStopTheSlice) {
    // These bytes pass without effect, so the 9 loaded before them is still on top at Render. They
    // have no listing name either.
    std::vector<int> noOps = {0x30, 0x31, 0x86, 0x87, 0xA3, 0xA4, 0xAF};
    for (int b = 0x33; b <= 0x3F; ++b) noOps.push_back(b);
    for (int b = 0x8A; b <= 0x9F; ++b) noOps.push_back(b);
    for (int b = 0xCA; b <= 0xCF; ++b) noOps.push_back(b);
    // These bytes end the slice with InvalidOpcode but do not end the program.
    std::vector<int> invalid = {0x0F, 0x50, 0x51, 0x52, 0x5C, 0x5D, 0x5E, 0x5F, 0xE4};
    for (int b = 0x10; b <= 0x2F; ++b) invalid.push_back(b);
    for (int b = 0x55; b <= 0x5A; ++b) invalid.push_back(b);
    for (int b = 0x70; b <= 0x79; ++b) invalid.push_back(b);
    for (int b = 0xB4; b <= 0xBE; ++b) invalid.push_back(b);
    for (int b = 0xD8; b <= 0xE0; ++b) invalid.push_back(b);
    for (int b = 0xE6; b <= 0xFF; ++b) invalid.push_back(b);

    for (int b : noOps) {
        SCOPED_TRACE(b);
        FreshMachine();
        EXPECT_EQ(Run(CodeBuilder().Int(9).Op(static_cast<uint8_t>(b)).Op(op::Render)),
                  SliceResult::Rendered);
        EXPECT_EQ(TopInt(), 9);
        EXPECT_EQ(OpcodeListingName(static_cast<uint8_t>(b)), nullptr);
    }
    for (int b : invalid) {
        SCOPED_TRACE(b);
        FreshMachine();
        EXPECT_EQ(Run(CodeBuilder().Int(9).Op(static_cast<uint8_t>(b)).Int(8).Op(op::Render)),
                  SliceResult::InvalidOpcode);
        EXPECT_EQ(ActiveContext(), context_) << "an invalid opcode leaves the program running";
        // Loading 9 takes two bytes and the invalid opcode one, so pc is already past it at 3.
        // That is what lets the next slice go on and load 8 over the 9 instead of stopping at the
        // same byte again.
        EXPECT_EQ(context_->pc, 3u);
        EXPECT_EQ(RunSlice(), SliceResult::Rendered) << "the next slice continues after the byte";
        EXPECT_EQ(TopInt(), 8);
    }
}

TEST_F(InstructionTest, SliceResults) {
    int resets = 0;
    // The hook is a lambda without captures and so cannot reach the local resets directly; a
    // static pointer needs no capture and leads it there.
    static int* counter;
    counter = &resets;
    SetResetObjectsHook([] { ++*counter; });

    EXPECT_EQ(RunSlice(), SliceResult::Inactive) << "no active context";

    // Render ends the slice and the next slice goes on after it.
    context_ = Start(CodeBuilder().Int(1).Op(op::Render).Int(2).Op(op::BRK));
    EXPECT_EQ(resets, 1) << "VLDispatch empties the object table";
    EXPECT_EQ(RunSlice(), SliceResult::Rendered);
    EXPECT_EQ(ActiveContext(), context_);
    // Two bytes for loading 1 and one for Render: pc already points behind Render when the slice
    // ends.
    EXPECT_EQ(context_->pc, 3u);
    // BRK ends the program and resets the context.
    EXPECT_EQ(RunSlice(), SliceResult::Ended);
    EXPECT_EQ(ActiveContext(), nullptr);
    EXPECT_EQ(context_->valueArea, nullptr);
    EXPECT_EQ(context_->code, nullptr);
    EXPECT_EQ(context_->pc, 0u);
    // One call came from the dispatch and one from the reset that BRK causes.
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(RunSlice(), SliceResult::Inactive);

    // RETURN at the outermost level ends the program and keeps the context.
    context_ = Start(CodeBuilder().MkLocStack("").Int(5).Op(op::RETURN));
    EXPECT_EQ(RunSlice(), SliceResult::Ended);
    EXPECT_EQ(ActiveContext(), nullptr);
    EXPECT_NE(context_->valueArea, nullptr) << "the scene stays as the program left it";
    // Only the dispatch in Start adds to the count here. The previous program had already ended,
    // so there was nothing to stop, and an outermost RETURN does not reset.
    EXPECT_EQ(resets, 3);

    // div(/) on a string left operand stops the slice; the program stays.
    context_ = Start(CodeBuilder().String("x").Op(op::PUSH).Int(2).Op(op::Div).Int(7).Op(op::Render));
    EXPECT_EQ(RunSlice(), SliceResult::InvalidOpcode);
    EXPECT_EQ(ActiveContext(), context_);
    EXPECT_EQ(RunSlice(), SliceResult::Rendered);
    EXPECT_EQ(TopInt(), 7);
}

TEST_F(InstructionTest, StopAndRestart) {
    int resets = 0;
    static int* counter;
    counter = &resets;
    SetResetObjectsHook([] { ++*counter; });
    MachineContext* first = Start(CodeBuilder().Op(op::Render));
    MachineContext* second = Start(CodeBuilder().Op(op::Render));
    // A stopped program's record is not handed out again at once; the second start gets a new one.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->valueArea, nullptr) << "starting a program stops the previous one";
    EXPECT_EQ(ActiveContext(), second);
    StopActiveProgram();
    EXPECT_EQ(ActiveContext(), nullptr);
    EXPECT_EQ(second->valueArea, nullptr);
    EXPECT_EQ(resets, 4);  // dispatch, reset, dispatch, reset
}

TEST_F(InstructionTest, ContextTableHoldsTwoHundredFiftySixRecords) {
    // All kContextCount calls can succeed only if no record was handed out before, so this test
    // must begin on a fresh machine.
    for (int i = 0; i < kContextCount; ++i) ASSERT_NE(VLInitialize(), nullptr) << i;
    EXPECT_EQ(VLInitialize(), nullptr);
    EXPECT_EQ(ContextsHandedOut(), kContextCount);
    // With the table used up, RunCodeImage frees the image and starts nothing.
    EXPECT_EQ(RunCodeImage(CodeBuilder().Op(op::Render).Image()), 0);
    EXPECT_EQ(ActiveContext(), nullptr);
    EXPECT_EQ(RunSlice(), SliceResult::Inactive);
}

TEST_F(InstructionTest, FreshContextLayout) {
    MachineContext* c = VLInitialize();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pc, 0u);
    EXPECT_EQ(c->code, nullptr);
    // The pointers are compared as distances from the start of their own area, since the addresses
    // differ from run to run.
    EXPECT_EQ(c->top - c->valueArea, kStackStartCell);
    EXPECT_EQ(c->frameBase - c->valueArea, kStackStartCell);
    EXPECT_EQ(c->tagTop - c->tagArea, kStackStartCell);
    EXPECT_EQ(c->callMark, nullptr);
    EXPECT_EQ(c->returnTop, c->returnStack);
    EXPECT_EQ(c->depth, 0);
    // Checking one cell in 4096 samples the whole area without a comparison for each cell.
    for (int i = 0; i < kCellCount; i += 4096) {
        EXPECT_EQ(c->valueArea[i], 0);
        EXPECT_EQ(c->tagArea[i], 0);
    }
    EXPECT_EQ(ActiveContext(), nullptr) << "VLInitialize activates nothing";
    // Dispatching a context without code ends the first slice safely.
    VLDispatch(c);
    // A fault, unlike an invalid opcode, also deactivates the program, so no further slice would
    // run it.
    EXPECT_EQ(RunSlice(), SliceResult::Fault);
    EXPECT_EQ(ActiveContext(), nullptr);
}

TEST_F(InstructionTest, InstructionBudgetEndsTheSlice) {
    if (!InstructionBudgetAvailable()) GTEST_SKIP() << "built without the instruction budget";
    CodeBuilder c;
    c.Int(1).Op(op::PUSH).Int(2).Op(op::Add).Op(op::Render);
    context_ = Start(c);
    SetInstructionBudget(3);
    EXPECT_EQ(RunSlice(), SliceResult::BudgetOut);
    EXPECT_EQ(ActiveContext(), context_);
    // Three instructions ran: load 1 at offset 0, PUSH at 2 and load 2 at 3, which leaves pc at 5
    // on the add.
    EXPECT_EQ(context_->pc, 5u);
    // The budget counts anew for each slice, so add and Render need two of the next three.
    EXPECT_EQ(RunSlice(), SliceResult::Rendered) << "the remaining two instructions fit the next slice";
    EXPECT_EQ(TopInt(), 3);
    SetInstructionBudget(0);
}

}  // namespace
