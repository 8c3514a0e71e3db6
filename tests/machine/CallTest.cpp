// User-function calls: frames, call marks, results, depth limit and bad targets.
#include <limits>

#include "MachineFixture.h"

namespace {

// Assembles small programs by hand and runs each for one slice, then checks the fixture's context,
// cells and top slot. Programs that declare functions first store their code offsets in globals,
// then jump over the bodies to main. Each call there places a mark, lays out its arguments above
// it, loads the callee's offset from its global and runs CALL. Declare must therefore come before
// Define, and Define before Run, because the stored offset stays 0 until it is patched.
class CallTest : public MachineTest {
protected:
    // Stores a function's code offset into global `slot`; patched by Define.
    struct Function {
        int32_t slot;
        // Position of the LOAD's four operand bytes in the image, not the function's offset.
        uint32_t operand;
    };
    Function Declare(CodeBuilder& c, int32_t slot) {
        c.Int(slot).Op(op::PUSH);
        Function f{slot, c.LoadPlaceholder()};
        c.Ops(op::StoreGlobal, op::ClearStack);
        return f;
    }
    // Call this exactly where the body starts. PatchInt writes that absolute offset, whereas Patch
    // would write a distance from the operand.
    void Define(CodeBuilder& c, const Function& f, const std::string& frame) {
        c.PatchInt(f.operand, static_cast<int32_t>(c.Here()));
        c.MkLocStack(frame);
    }
    // The call sequence: the arguments are already in place after MarkFrame.
    void Call(CodeBuilder& c, const Function& f) { c.Int(f.slot).Op(op::LoadGlobal).Op(op::CALL); }
};

// R() { if (n) { n--; R(); } } called from main with n = D: D + 1 calls deep.
TEST_F(CallTest, DepthLimitIs1022Calls) {
    struct Case {
        int32_t n;
        SliceResult result;
        bool active;
    };
    // n = 1021 makes 1021 nested calls plus the one from main, 1022 in all; one more must fault.
    for (const Case& k : {Case{1021, SliceResult::Rendered, true}, Case{1022, SliceResult::Fault, false}}) {
        SCOPED_TRACE(k.n + 1);
        FreshMachine();
        CodeBuilder c;
        c.MkStack("ip");
        Function r = Declare(c, 1);
        c.Int(0).Op(op::PUSH).Load(k.n).Ops(op::StoreGlobal, op::ClearStack);
        uint32_t toMain = c.Jump(op::GOTO);
        c.Op(op::BRK);
        Define(c, r, "");
        c.Int(0).Op(op::LoadGlobal);
        // IFGOTO jumps when the value is zero, so the recursion stops at n = 0.
        uint32_t done = c.Jump(op::IFGOTO);
        c.Int(0).Op(op::PostDec).Op(op::ClearStack);
        c.Op(op::MarkFrame);
        Call(c, r);
        c.Op(op::ClearStack);
        c.Patch(done, c.Here());
        c.Op(op::RETURN);
        c.Patch(toMain, c.Here());
        c.MkLocStack("").Op(op::MarkFrame);
        Call(c, r);
        c.Op(op::ClearStack).Op(op::Render);
        EXPECT_EQ(Run(c), k.result);
        EXPECT_EQ(ActiveContext() != nullptr, k.active);
        EXPECT_NE(context_->valueArea, nullptr) << "call overflow does not reset the context";
        if (k.active) {
            EXPECT_EQ(context_->depth, 0);
            EXPECT_EQ(Cell(0), 0);
        }
    }
}

// f(int a, int b) { A = a; B = b; }  g(int x) { x = x + 10; }
TEST_F(CallTest, EachCallUsesItsOwnMark) {
    struct Case {
        const char* source;
        bool nestedFirst;
        int32_t a, b;
    };
    // g adds 10, so g(2) gives 12 as b, and g(1) gives 11 as a.
    for (const Case& k : {Case{"f(1, g(2))", false, 1, 12}, Case{"f(g(1), 2)", true, 11, 2}}) {
        SCOPED_TRACE(k.source);
        FreshMachine();
        CodeBuilder c;
        c.MkStack("iipp");
        Function f = Declare(c, 2);
        Function g = Declare(c, 3);
        uint32_t toMain = c.Jump(op::GOTO);
        c.Op(op::BRK);
        Define(c, f, "ii");
        // Locals count down from the frame's end: with "ii", a is -2 and b is -1.
        c.Int(0).Op(op::PUSH).Int(-2).Op(op::LoadLocal).Ops(op::StoreGlobal, op::ClearStack);
        c.Int(1).Op(op::PUSH).Int(-1).Op(op::LoadLocal).Ops(op::StoreGlobal, op::ClearStack);
        c.Op(op::RETURN);
        Define(c, g, "i");
        // g has no separate result slot: x is its first frame slot, so the changed x is what the
        // caller finds after RETURN.
        c.Int(-1).Op(op::PUSH).Int(-1).Op(op::LoadLocal).Op(op::PUSH).Int(10).Ops(op::Add, op::StoreLocal);
        c.Ops(op::ClearStack, op::RETURN);
        c.Patch(toMain, c.Here());
        c.MkLocStack("").Op(op::MarkFrame);
        if (k.nestedFirst) {
            // Two marks in a row: f's stays pending with no arguments yet while g's call takes the
            // inner one.
            c.Op(op::MarkFrame).Int(1).Op(op::PUSH);
            Call(c, g);
            c.Op(op::PUSH).Int(2).Op(op::PUSH);
        } else {
            // Here f's first argument already lies between the two marks, and g's frame must not
            // take it in.
            c.Int(1).Op(op::PUSH).Op(op::MarkFrame).Int(2).Op(op::PUSH);
            Call(c, g);
            c.Op(op::PUSH);
        }
        Call(c, f);
        c.Op(op::ClearStack).Op(op::Render);
        ASSERT_EQ(Run(c), SliceResult::Rendered);
        EXPECT_EQ(Cell(0), k.a);
        EXPECT_EQ(Cell(1), k.b);
        // Each CALL has used up its own mark.
        EXPECT_EQ(context_->markCount, 0);
    }
}

// «h() + 1» where h's result slot holds 41: the PUSH after CALL must run.
TEST_F(CallTest, CallValueIsTheFirstFrameSlotAndTheNextByteRuns) {
    CodeBuilder c;
    c.MkStack("p");
    Function h = Declare(c, 0);
    uint32_t toMain = c.Jump(op::GOTO);
    c.Op(op::BRK);
    Define(c, h, "i");
    c.Int(-1).Op(op::PUSH).Int(41).Ops(op::StoreLocal, op::ClearStack, op::RETURN);
    c.Patch(toMain, c.Here());
    c.MkLocStack("").Op(op::MarkFrame).Int(0).Op(op::X2i);
    Call(c, h);
    // If RETURN resumed one byte too far, this PUSH would be lost and the constant 1 would
    // overwrite 41.
    c.Op(op::PUSH).Int(1).Op(op::Add).Op(op::Render);
    ASSERT_EQ(Run(c), SliceResult::Rendered);
    // Cell 0 is the function's global and main's frame is empty, so the result lands in cell 1.
    EXPECT_EQ(TopIndex(), 1);
    EXPECT_EQ(TopTag(), 'i');
    EXPECT_EQ(TopInt(), 42);
}

// A function with a result and a parameter: placeholder, PUSH, argument, PUSH.
TEST_F(CallTest, ResultSlotComesBeforeTheParameters) {
    CodeBuilder c;
    c.MkStack("p");
    Function twice = Declare(c, 0);
    uint32_t toMain = c.Jump(op::GOTO);
    c.Op(op::BRK);
    Define(c, twice, "fi");  // float result (-2), int parameter (-1)
    c.Int(-2).Op(op::PUSH).Int(-1).Op(op::LoadLocal).Op(op::PUSH).Int(2).Ops(op::Mul, op::StoreLocal);
    c.Ops(op::ClearStack, op::RETURN);
    c.Patch(toMain, c.Here());
    c.MkLocStack("").Op(op::MarkFrame).Int(0).Op(op::X2f).Op(op::PUSH).Int(21).Op(op::PUSH);
    Call(c, twice);
    c.Op(op::Render);
    ASSERT_EQ(Run(c), SliceResult::Rendered);
    // The product 21 * 2 is an int, but storing it in the float result slot keeps that slot's tag.
    EXPECT_EQ(TopTag(), 'f');
    EXPECT_FLOAT_EQ(TopFloat(), 42.0f);
}

TEST_F(CallTest, BadCallsEndTheProgram) {
    // A marker outside the offsets used here, since the real offset is known only once each case's
    // code is built.
    constexpr int32_t kRealFunction = std::numeric_limits<int32_t>::min();
    struct Case {
        const char* name;
        bool mark;
        int32_t target;  // kRealFunction: the offset of a real function
    };
    // Offset 3 is inside the image but holds the GOTO: MkStack "p" takes three bytes (opcode,
    // letter, terminator). The last case has a valid target, so only the missing mark can cause
    // its fault.
    const std::vector<Case> cases = {
        {"slot not yet initialised (offset 0)", true, 0},
        {"offset not at a function's first instruction", true, 3},
        {"offset past the image", true, 100000},
        {"negative offset", true, -5},
        {"no MarkFrame before CALL", false, kRealFunction},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FreshMachine();
        CodeBuilder c;
        c.MkStack("p");
        uint32_t toMain = c.Jump(op::GOTO);
        uint32_t function = c.Here();
        c.MkLocStack("").Op(op::RETURN);
        c.Patch(toMain, c.Here());
        if (k.mark) c.Op(op::MarkFrame);
        c.Load(k.target == kRealFunction ? static_cast<int32_t>(function) : k.target)
            .Op(op::CALL)
            .Op(op::Render);
        EXPECT_EQ(Run(c), SliceResult::Fault);
        EXPECT_EQ(ActiveContext(), nullptr);
        // The fault deactivates the context but leaves its value area allocated.
        EXPECT_NE(context_->valueArea, nullptr);
    }
}

}  // namespace
