// Hand-made images that would step outside the code, the cells, the
// variables or the frames end the program (slice result 1, no active
// context) without touching memory outside the context.
#include <random>
#include <string>

#include "MachineFixture.h"
#include "MachineSnapshot.h"

namespace {

// Runs malformed, random and generated programs to check that the interpreter confines itself to
// its context. Hand-made images must end in a fault that also deactivates the program. Random
// images run under an instruction budget, and the stack top and program counter are checked
// between slices. Generated endless loops are executed twice, in one slice and one instruction per
// slice, and the two final machine states must match. Each program starts on a fresh machine, so
// no state leaks from one to the next.
class BoundsTest : public MachineTest {};

// The name is more than a label: FaultsEndTheProgram searches its text to decide whether the image
// keeps the appended Render. A new case whose fault lies at the end of the image must use one of
// the recognised wordings.
struct FaultCase {
    const char* name;
    CodeBuilder code;
};

TEST_F(BoundsTest, FaultsEndTheProgram) {
    // Each pass raises the top by one cell and never lowers it, so the loop must hit the end of
    // the cells.
    auto loopPushing = [] {
        CodeBuilder c;
        c.Int(1);
        uint32_t loop = c.Here();
        c.Op(op::PUSH).Int(1).JumpTo(op::GOTO, loop);
        return c;
    };
    auto loopPopping = [] {
        CodeBuilder c;
        c.Int(1);
        uint32_t loop = c.Here();
        c.Op(op::POP).Int(1).JumpTo(op::GOTO, loop);
        return c;
    };
    auto lastCellVector = [] {
        CodeBuilder c;
        // The 'i' tags fill cells 0 to 65533. A vector takes three cells, so one starting at 65534
        // would need cell 65536, one past the last.
        c.MkStack(std::string(kCellCount - 2, 'i') + "v");  // cell 65534 tagged 'v'
        c.Load(kCellCount - 2).Op(op::LoadGlobal);
        return c;
    };
    auto marks = [] {
        CodeBuilder c;
        // The <= makes one mark more than the stack holds.
        for (int i = 0; i <= kMarkStackSize; ++i) c.Op(op::MarkFrame);
        return c;
    };
    // Indexes sit just outside the valid range where possible: kCellCount is the first cell past
    // the end. MkLocStack("ii") makes locals -2 and -1, so -3 lies below the frame and 0 above it.
    // In "iv" the vector tag is at -1 and its other two cells would fall outside. MkStack("")
    // leaves no globals, so an operator that needs an operand beneath the top reaches below cell
    // 0.
    std::vector<FaultCase> cases = {
        {"code ends without BRK", CodeBuilder().Op(op::PUSH)},
        {"empty image", CodeBuilder()},
        {"truncated LOAD", CodeBuilder().Op(op::LOAD).Raw8(1)},
        {"truncated LOADSHORT", CodeBuilder().Op(op::LOADSHORT).Raw8(1)},
        {"truncated LOADBYTE", CodeBuilder().Op(op::LOADBYTE)},
        {"truncated LOADFLOAT", CodeBuilder().Op(op::LOADFLOAT).Raw16(0)},
        {"truncated GOTO", CodeBuilder().Op(op::GOTO).Raw8(0)},
        {"STRING without NUL", CodeBuilder().Op(op::STRING).Raw8('a')},
        {"MkStack without NUL", CodeBuilder().Op(op::MkStack).Raw8('i')},
        {"MkLocStack without NUL", CodeBuilder().Op(op::MkLocStack).Raw8('i')},
        {"GOTO past the end", CodeBuilder().Op(op::GOTO).Raw32(1000)},
        {"GOTO before the start", CodeBuilder().Op(op::GOTO).Raw32(static_cast<uint32_t>(-100))},
        {"IFGOTO past the end", CodeBuilder().Int(0).Op(op::IFGOTO).Raw32(0x7FFFFFFF)},
        {"LoadGlobal past the cells", CodeBuilder().Load(kCellCount).Op(op::LoadGlobal)},
        {"LoadGlobal with a negative index", CodeBuilder().Int(-1).Op(op::LoadGlobal)},
        {"StoreGlobal past the cells",
         CodeBuilder().Load(kCellCount).Op(op::PUSH).Int(1).Op(op::StoreGlobal)},
        {"StoreGlobal below cell 0", CodeBuilder().MkStack("").Int(1).Op(op::StoreGlobal)},
        {"LoadLocal outside any frame", CodeBuilder().Int(-1).Op(op::LoadLocal)},
        {"LoadLocal below the frame", CodeBuilder().MkLocStack("ii").Int(-3).Op(op::LoadLocal)},
        {"LoadLocal with a positive index", CodeBuilder().MkLocStack("ii").Int(0).Op(op::LoadLocal)},
        {"vector local reaching past the frame", CodeBuilder().MkLocStack("iv").Int(-1).Op(op::LoadLocal)},
        {"StoreLocal below the frame",
         CodeBuilder().MkLocStack("i").Int(-2).Op(op::PUSH).Int(1).Op(op::StoreLocal)},
        {"Post++ past the cells", CodeBuilder().Load(kCellCount).Op(op::PostInc)},
        {"Post++ of a local outside the frame", CodeBuilder().MkLocStack("i").Int(-2).Op(op::PostInc)},
        {"PUSH past the last cell", loopPushing()},
        {"POP below cell 0", loopPopping()},
        {"VECTOR below cell 0", CodeBuilder().MkStack("").Op(op::VECTOR)},
        {"binary operator below cell 0", CodeBuilder().MkStack("").Int(1).Op(op::Add)},
        {"vector global in the last two cells", lastCellVector()},
        {"MkStack longer than the cells", CodeBuilder().MkStack(std::string(kCellCount, 'i'))},
        {"MkLocStack past the cells", CodeBuilder().MkLocStack(std::string(kCellCount / 2, 'i'))},
        {"too many pending marks", marks()},
        {"built-in arguments below cell 0", CodeBuilder().MkStack("").Int(1).Op(op::CreateCamera)},
        {"atan2 below cell 0", CodeBuilder().MkStack("").Float(1).Op(op::Atan2)},
    };
    for (FaultCase& k : cases) {
        SCOPED_TRACE(k.name);
        FreshMachine();
        // Gives a case that wrongly survives a defined end: the slice returns Rendered, which
        // fails the check below.
        k.code.Op(op::Render);
        // With Render appended, the lone PUSH would run on into it and return Rendered, and
        // LOADBYTE would take the opcode as its operand.
        if (std::string(k.name).find("truncated") != std::string::npos ||
            std::string(k.name).find("without NUL") != std::string::npos ||
            std::string(k.name) == "code ends without BRK" || std::string(k.name) == "empty image") {
            // These must not have the Render appended: the image ends inside them.
            CodeBuilder bare;
            const auto& bytes = k.code.Bytes();
            // Copies everything but the last byte, which is the one-byte Render opcode. For the
            // empty image that leaves nothing.
            for (size_t i = 0; i + 1 < bytes.size(); ++i) bare.Op(bytes[i]);
            k.code = bare;
        }
        EXPECT_EQ(Run(k.code), SliceResult::Fault);
        EXPECT_EQ(ActiveContext(), nullptr);
        // A faulted program cannot be resumed; another slice finds nothing to run.
        EXPECT_EQ(RunSlice(), SliceResult::Inactive);
    }
}

// A code image of random bytes never escapes its context, whatever it does.
TEST_F(BoundsTest, RandomImagesStayInsideTheirContext) {
    // Random GOTOs can form endless loops, which only the budget can interrupt.
    if (!InstructionBudgetAvailable()) GTEST_SKIP() << "built without the instruction budget";
    // These two handlers make random code exercise the string, integer and vector helpers with
    // whatever tags the cells happen to hold.
    ASSERT_TRUE(RegisterBuiltin(op::LoadMesh, [](MachineContext& c) {
        (void)ArgString(c, 1);
        ResultInt(c, ArgInt(c, 0));
    }));
    ASSERT_TRUE(
        RegisterBuiltin(op::GetLocation, [](MachineContext& c) { ResultVector(c, ArgVector(c, 0)); }));
    // The fixed seed repeats the same images in every run, so a failing round can be reproduced.
    std::mt19937 random(12345);
    // Bias towards real instructions so that programs get somewhere.
    const std::vector<uint8_t> common = {
        op::PUSH,       op::POP,        op::LOADBYTE, op::LoadGlobal, op::StoreGlobal, op::LoadLocal,
        op::StoreLocal, op::CALL,       op::RETURN,   op::MarkFrame,  op::MkLocStack,  op::MkStack,
        op::STRING,     op::ClearStack, op::VECTOR,   op::Add,        op::Div,         op::X2v,
        op::PostInc,    op::GOTO,       op::IFGOTO,   op::LoadMesh,   op::GetLocation, op::PushVec,
        op::Eq,         op::Neg};
    for (int round = 0; round < 3000; ++round) {
        FreshMachine();
        CodeBuilder c;
        const int length = 1 + static_cast<int>(random() % 96);
        for (int i = 0; i < length; ++i) {
            uint32_t r = random();
            // One byte in three is arbitrary, the rest come from the list. Low bits make the
            // choice and higher bits the value. Bytes following an opcode serve as its operand, so
            // jump targets and indexes are random too.
            c.Op(r % 3 == 0 ? static_cast<uint8_t>(r >> 8) : common[(r >> 8) % common.size()]);
        }
        context_ = Start(c);
        SetInstructionBudget(5000);
        // Up to four slices are run because a program can stop at a Render or at the budget and
        // then carry on; a finished or faulted one ends the loop.
        for (int slice = 0; slice < 4 && ActiveContext() != nullptr; ++slice) {
            SliceResult result = RunSlice();
            ASSERT_NE(result, SliceResult::Paused);
            if (MachineContext* active = ActiveContext()) {
                ASSERT_GE(active->top, active->valueArea);
                ASSERT_LT(active->top, active->valueArea + kCellCount);
                // Equality is allowed: after the last byte has been consumed the counter stands
                // one past it, and only fetching from there is a fault.
                ASSERT_LE(active->pc, active->codeSize);
            }
        }
    }
    SetInstructionBudget(0);
}

}  // namespace

namespace {

// The interpreter handles some instruction pairs together; stepping one
// instruction per slice takes none of those paths. Both must agree.
TEST_F(BoundsTest, SteppedAndFreeRunningProgramsAgree) {
    if (!InstructionBudgetAvailable()) GTEST_SKIP() << "built without the instruction budget";
    std::mt19937 random(777);
    const std::vector<uint8_t> operators = {op::Add, op::Sub, op::Mul, op::Div,
                                            op::Mod, op::Lt,  op::Eq,  op::Ge};
    // Negative numbers are locals, the others globals.
    const std::vector<int8_t> variables = {0, 1, 2, 3, 6, -3, -2, -1};  // 3 is a vector global
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        CodeBuilder c;
        // Each letter tags one cell. Globals are 0 and 1 'i', 2 'f', 3 to 5 one vector and 6 'i';
        // locals are -3 'i', -2 'f' and -1 'i'.
        c.MkStack("iifvyzi").MkLocStack("ifi");
        // Taken after the set-up so that the loop does not create the variables again on each
        // pass.
        const uint32_t body = c.Here();
        // Emits code that leaves one value in the top slot. Variables are loaded in a third of the
        // cases; the others are floats from -2.5 to 3.5, small integers, an increment or
        // decrement, or a vector.
        auto operand = [&] {
            uint32_t r = random();
            int8_t v = variables[(r >> 8) % variables.size()];
            switch (r % 6) {
                case 0:
                case 1: c.Byte(v).Op(v < 0 ? op::LoadLocal : op::LoadGlobal); break;
                case 2: c.Float(static_cast<float>(static_cast<int>((r >> 12) % 7)) - 2.5f); break;
                case 3: c.Byte(static_cast<int8_t>((r >> 12) % 9)); break;
                case 4: c.Byte(v).Op((r >> 12) % 2 ? op::PostInc : op::PreDec); break;
                default: c.Vector(1.5f, -2.0f, static_cast<float>((r >> 12) % 5)); break;
            }
            uint32_t q = random();
            // Multiples of 8 convert to float; other multiples of 4 convert to vector or integer.
            // Remainders 1 and 2 below are never multiples of 4, so at most one extra operation is
            // added.
            if (q % 4 == 0) c.Op(q % 8 == 0 ? op::X2f : (q % 3 == 0 ? op::X2v : op::X2i));
            if (q % 16 == 1) c.Op(op::Neg);
            if (q % 16 == 2) c.Op(op::NOT);
        };
        const int statements = 3 + static_cast<int>(random() % 8);
        for (int i = 0; i < statements; ++i) {
            int8_t target = variables[random() % variables.size()];
            // The target index is pushed first and stays beneath the value until the store takes
            // both.
            c.Byte(target).Op(op::PUSH);
            operand();
            for (int terms = static_cast<int>(random() % 4); terms > 0; --terms) {
                c.Op(op::PUSH);
                operand();
                c.Op(operators[random() % operators.size()]);
            }
            // ClearStack drops what the store leaves, so each statement starts at the same depth.
            c.Ops(target < 0 ? op::StoreLocal : op::StoreGlobal, op::ClearStack);
        }
        // The program never ends by itself, so a slice without a fault runs until its budget is
        // used up.
        c.JumpTo(op::GOTO, body);
        const int budget = 50 + static_cast<int>(random() % 400);

        FreshMachine();
        context_ = Start(c);
        SetInstructionBudget(static_cast<uint64_t>(budget));
        // Rounds in which the program faults before the budget runs out have no final state to
        // compare and are passed over.
        if (RunSlice() != SliceResult::BudgetOut || ActiveContext() == nullptr) continue;
        const MachineSnapshot free = TakeSnapshot(*context_);

        FreshMachine();
        context_ = Start(c);
        SetInstructionBudget(1);
        bool stepped = true;
        // As many slices of one instruction as the free run had in its budget, so both stop after
        // the same number of instructions.
        for (int i = 0; i < budget && stepped; ++i)
            stepped = RunSlice() == SliceResult::BudgetOut && ActiveContext() != nullptr;
        if (!stepped) continue;
        const MachineSnapshot steps = TakeSnapshot(*context_);
        ++compared;
        ASSERT_EQ(free.pc, steps.pc) << "round " << round;
        ASSERT_EQ(free.top, steps.top) << "round " << round;
        ASSERT_EQ(free.frameBase, steps.frameBase) << "round " << round;
        ASSERT_EQ(free.depth, steps.depth) << "round " << round;
        ASSERT_EQ(free.tags, steps.tags) << "round " << round;
        ASSERT_EQ(free.values, steps.values) << "round " << round;
    }
    SetInstructionBudget(0);
    // Keeps the test from passing when nearly all of the 400 rounds were skipped.
    EXPECT_GT(compared, 100);
}

}  // namespace
