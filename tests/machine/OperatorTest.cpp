// Operators and conversions: the tag tables, truncation, the comparison
// tolerance, the vector rules, NOT, NEG and the increments.
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "MachineFixture.h"

namespace {

struct Vec {
    float x, y, z;
};
// Holds only the pointer, so the text must outlive the table row; the tables below pass string
// literals.
struct Str {
    const char* text;
};
using Value = std::variant<int32_t, float, Vec, Str>;

// Leaves the value in the top slot and emits no PUSH. A caller that needs a second operand emits
// PUSH itself, so that the next value lands above this one instead of over it.
void Emit(CodeBuilder& c, const Value& v) {
    if (auto* i = std::get_if<int32_t>(&v)) {
        c.Load(*i);
    } else if (auto* f = std::get_if<float>(&v)) {
        c.Float(*f);
    } else if (auto* w = std::get_if<Vec>(&v)) {
        c.Vector(w->x, w->y, w->z);
    } else {
        c.String(std::get<Str>(v).text);
    }
}

// Text for failure traces only. The f suffix keeps 3.0f apart from 3, which matters because
// operand types choose the rule under test.
std::string Describe(const Value& v) {
    if (auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (auto* f = std::get_if<float>(&v)) return std::to_string(*f) + "f";
    if (auto* w = std::get_if<Vec>(&v)) {
        return "(" + std::to_string(w->x) + "," + std::to_string(w->y) + "," + std::to_string(w->z) + ")";
    }
    return std::string("\"") + std::get<Str>(v).text + "\"";
}

class OperatorTest : public MachineTest {
protected:
    // Checks the top slot against an expected value (tag and contents).
    void ExpectTop(const Value& expected) {
        const int32_t t = TopIndex();
        if (auto* i = std::get_if<int32_t>(&expected)) {
            EXPECT_EQ(Tag(t), 'i');
            EXPECT_EQ(Cell(t), *i);
        } else if (auto* f = std::get_if<float>(&expected)) {
            EXPECT_EQ(Tag(t), 'f');
            // NaN compares unequal even to itself, so the row dividing 0.0f by 0.0f needs this
            // branch.
            if (std::isnan(*f)) {
                EXPECT_TRUE(std::isnan(CellF(t))) << CellF(t);
            } else {
                EXPECT_FLOAT_EQ(CellF(t), *f);
            }
        } else if (auto* w = std::get_if<Vec>(&expected)) {
            // The top index of a vector is that of its first cell: x sits there under tag 'v',
            // with y and z in the two cells above under their own tags.
            EXPECT_EQ(Tag(t), 'v');
            EXPECT_EQ(Tag(t + 1), 'y');
            EXPECT_EQ(Tag(t + 2), 'z');
            EXPECT_FLOAT_EQ(CellF(t), w->x);
            EXPECT_FLOAT_EQ(CellF(t + 1), w->y);
            EXPECT_FLOAT_EQ(CellF(t + 2), w->z);
        }
    }
};

// Left is pushed and right stays in the top slot when the opcode runs. The C++ type of a literal
// picks the operand type: multiplying Vec{1, 2, 3} by 2.0f gives {2, 4, 6}, while multiplying it
// by 2 leaves it unchanged.
struct BinaryCase {
    uint8_t opcode;
    Value left, right, result;
};

TEST_F(OperatorTest, BinaryOperatorTable) {
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    const float inf = std::numeric_limits<float>::infinity();
    // An int on the left truncates a float on the right before the operation: 7 / 2.5f becomes 7 /
    // 2 = 3, not 2.8 cut to 2, and 7 / 0.5f becomes a division by zero, hence 0. A float added to
    // or subtracted from a vector touches z alone, and comparisons read a vector through its z.
    // Within the tolerance, 1.00005f against 1 is Eq, Le and Gt at once. Shift counts wrap at 32,
    // so 1 shifted left by 33 is 2.
    const std::vector<BinaryCase> cases = {
        // Integer arithmetic, truncating division, wrap-around.
        {op::Div, 7, 2, 3},
        {op::Div, -7, 2, -3},
        {op::Mod, 7, -2, 1},
        {op::Mod, -7, 2, -1},
        {op::Add, kMax, 1, kMin},
        {op::Mul, 65536, 65536, 0},
        {op::Sub, kMin, 1, kMax},
        // Division and remainder by zero and the overflowing quotient give 0.
        {op::Div, 7, 0, 0},
        {op::Div, kMin, -1, 0},
        {op::Mod, 7, 0, 0},
        {op::Mod, kMin, -1, 0},
        // Mixed int and float: the left operand decides.
        {op::Div, 7, 2.5f, 3},
        {op::Add, 1, 2.9f, 3},
        {op::Add, 1, -2.9f, -1},
        {op::Div, 2.5f, 2, 1.25f},
        {op::Add, 2.5f, 1, 3.5f},
        {op::Mul, 1.5f, 2.0f, 3.0f},
        {op::Div, 1.0f, 0.0f, inf},
        {op::Div, 0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()},
        {op::Div, 7, 0.5f, 0},
        // A scalar left with anything else on the right stays as it is.
        {op::Mul, 2, Vec{1, 2, 3}, 2},
        {op::Add, 2.5f, Vec{1, 2, 3}, 2.5f},
        {op::Add, 4, Str{"abc"}, 4},
        // Vectors.
        {op::Add, Vec{1, 2, 3}, Vec{10, 20, 30}, Vec{11, 22, 33}},
        {op::Sub, Vec{1, 2, 3}, Vec{10, 20, 30}, Vec{-9, -18, -27}},
        {op::Mul, Vec{1, 2, 3}, Vec{2, 3, 4}, Vec{2, 6, 12}},
        {op::Div, Vec{2, 6, 12}, Vec{2, 3, 4}, Vec{1, 2, 3}},
        {op::Mul, Vec{1, 2, 3}, 2.0f, Vec{2, 4, 6}},
        {op::Div, Vec{2, 4, 6}, 2.0f, Vec{1, 2, 3}},
        {op::Add, Vec{1, 2, 3}, 2.0f, Vec{1, 2, 5}},
        {op::Sub, Vec{1, 2, 3}, 2.0f, Vec{1, 2, 1}},
        {op::Add, Vec{1, 2, 3}, 2, Vec{1, 2, 3}},
        {op::Mul, Vec{1, 2, 3}, 2, Vec{1, 2, 3}},
        // Comparisons: exact on two ints, otherwise as floats with 0.0001.
        {op::Eq, 3, 3, 1},
        {op::Eq, 3, 4, 0},
        {op::Lt, -1, 0, 1},
        {op::Ge, 3, 3, 1},
        {op::Eq, 1.00005f, 1, 1},
        {op::Eq, 1.0002f, 1, 0},
        {op::Ne, 1.00005f, 1, 0},
        {op::Ne, 1.0002f, 1, 1},
        {op::Gt, 1.00005f, 1, 1},
        {op::Lt, 0.99995f, 1, 1},
        {op::Le, 1.00005f, 1, 1},
        {op::Le, 1.0002f, 1, 0},
        {op::Ge, 0.99995f, 1, 1},
        {op::Ge, 0.9998f, 1, 0},
        {op::Eq, 3, 3.00001f, 1},
        {op::Eq, Vec{7, 8, 5}, 5, 1},
        {op::Lt, 4, Vec{9, 9, 5}, 1},
        {op::Gt, Vec{0, 0, 1}, Vec{5, 5, 0}, 1},
        // The integer operators of codes 0x7A..0x7F.
        {op::LogicalOr, 0, 2, 1},
        {op::LogicalOr, 0, 0, 0},
        {op::LogicalAnd, 5, 0, 0},
        {op::LogicalAnd, 5, -3, 1},
        {op::LogicalAnd, 0.5f, 1, 0},
        {op::ShiftLeft, 1, 33, 2},
        {op::ShiftLeft, 2.9f, 1, 4},
        {op::ShiftRight, -8, 1, -4},
        {op::ShiftRight, kMin, 31, -1},
        {op::BitAnd, 6, 3, 2},
        {op::BitOr, 6, 3, 7},
        {op::BitOr, 6, 1.5f, 7},
    };
    for (const BinaryCase& k : cases) {
        // Names the row in each failure message, as all rows share the same checks.
        SCOPED_TRACE(std::string(OpcodeListingName(k.opcode)) + " " + Describe(k.left) + " " +
                     Describe(k.right));
        // Each row gets its own machine, so the empty tags checked below cannot be affected by
        // cells an earlier row used.
        FreshMachine();
        CodeBuilder c;
        Emit(c, k.left);
        c.Op(op::PUSH);
        Emit(c, k.right);
        // Render ends the slice but keeps the context active, so the result can still be read from
        // its cells.
        c.Op(k.opcode).Op(op::Render);
        // A row that does not reach Render ends the whole test here, while a wrong value below is
        // reported and the next row still runs.
        ASSERT_EQ(Run(c), SliceResult::Rendered);
        EXPECT_EQ(TopIndex(), kStackStartCell) << "the result replaces the left operand";
        ExpectTop(k.result);
        // The right operand's slot is emptied.
        const int32_t leftCells = std::holds_alternative<Vec>(k.result) ? 3 : 1;
        // The right operand began after one cell or three, depending on the left one. The loop
        // runs from the end of the result to three cells past that point, the width of the widest
        // operand. For two vectors compared, the result takes one cell and the five above it must
        // be empty, which includes the left operand's old y and z.
        const int32_t rightStart = kStackStartCell + (std::holds_alternative<Vec>(k.left) ? 3 : 1);
        for (int32_t i = kStackStartCell + leftCells; i < rightStart + 3; ++i)
            EXPECT_EQ(Tag(i), 0) << "cell " << i;
    }
}

// The remainder is taken on the bit pattern: 1.0f is 1065353216 as an integer, and modulo 7 that
// leaves 4. The cell then holds the integer 4 although its tag still says 'f'.
TEST_F(OperatorTest, ModKeepsTheLeftTagAndReadsRawCells) {
    ASSERT_EQ(Run(CodeBuilder().Float(1.0f).Op(op::PUSH).Load(7).Op(op::Mod).Op(op::Render)),
              SliceResult::Rendered);
    EXPECT_EQ(TopTag(), 'f');
    EXPECT_EQ(TopInt(), std::bit_cast<int32_t>(1.0f) % 7);
}

// Each program creates one string, so a count of 0 means the operator released it and 1 means it
// is still held. Arithmetic with a scalar on the left releases it; the comparison and the addition
// to a vector do not.
TEST_F(OperatorTest, StringRightOperandsOfArithmeticAreReleased) {
    struct Case {
        uint8_t opcode;
        Value left;
        uint32_t blocksLeft;
    };
    const std::vector<Case> cases = {
        {op::Add, 1, 0},
        {op::Div, 2.0f, 0},
        {op::Eq, 1, 1},
        {op::Add, Vec{1, 2, 3}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(OpcodeListingName(k.opcode)) + " " + Describe(k.left));
        // Empties the string heap, without which blocks held by an earlier row would be counted
        // again.
        FreshMachine();
        CodeBuilder c;
        Emit(c, k.left);
        c.Op(op::PUSH).String("text").Op(k.opcode).Op(op::Render);
        ASSERT_EQ(Run(c), SliceResult::Rendered);
        EXPECT_EQ(StringHeapUsedBlocks(), k.blocksLeft);
    }
}

struct UnaryCase {
    const char* name;
    Value operand;
    uint8_t opcode;
    Value result;
};

TEST_F(OperatorTest, ConversionsNegationAndNot) {
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    // A vector becomes a scalar through its length, so {3, 4, 0} gives 5, and a scalar becomes a
    // vector with the value in z. Strings convert to zero whatever their digits say. Floats that
    // do not fit an int, NaN included, give the most negative int, and negating that int wraps
    // back to itself. NOT yields an int even for a float and tests the number, not the bits: -0.0f
    // counts as zero although its sign bit is set.
    const std::vector<UnaryCase> cases = {
        {"x2i of -2.7", -2.7f, op::X2i, -2},
        {"x2i of 2.7", 2.7f, op::X2i, 2},
        {"x2i of a vector is its length", Vec{3, 4, 0}, op::X2i, 5},
        {"x2i of a string", Str{"12"}, op::X2i, 0},
        {"x2i out of range", 1e10f, op::X2i, kMin},
        {"x2i of NaN", std::numeric_limits<float>::quiet_NaN(), op::X2i, kMin},
        {"x2i of an int", 42, op::X2i, 42},
        {"x2m converts as x2i", 2.5f, op::X2m, 2},
        {"x2f of an int", 3, op::X2f, 3.0f},
        {"x2f of a vector is its length", Vec{1, 2, 2}, op::X2f, 3.0f},
        {"x2f of a string", Str{"1.5"}, op::X2f, 0.0f},
        {"x2f of a float", 1.25f, op::X2f, 1.25f},
        {"x2v of a float", 2.5f, op::X2v, Vec{0, 0, 2.5f}},
        {"x2v of an int", -4, op::X2v, Vec{0, 0, -4}},
        {"x2v of a string", Str{"v"}, op::X2v, Vec{0, 0, 0}},
        {"x2v of a vector", Vec{1, 2, 3}, op::X2v, Vec{1, 2, 3}},
        {"NEG of an int", 5, op::Neg, -5},
        {"NEG of the most negative int", kMin, op::Neg, kMin},
        {"NEG of a float", 1.5f, op::Neg, -1.5f},
        {"NEG of a vector", Vec{1, -2, 3}, op::Neg, Vec{-1, 2, -3}},
        {"NOT of 0", 0, op::NOT, 1},
        {"NOT of 7", 7, op::NOT, 0},
        {"NOT of 0.0", 0.0f, op::NOT, 1},
        {"NOT of -0.0", -0.0f, op::NOT, 1},
        {"NOT of 0.5", 0.5f, op::NOT, 0},
        {"NOT of a vector leaves it", Vec{0, 0, 0}, op::NOT, Vec{0, 0, 0}},
    };
    for (const UnaryCase& k : cases) {
        SCOPED_TRACE(k.name);
        FreshMachine();
        CodeBuilder c;
        Emit(c, k.operand);
        c.Op(k.opcode).Op(op::Render);
        ASSERT_EQ(Run(c), SliceResult::Rendered);
        EXPECT_EQ(TopIndex(), kStackStartCell);
        ExpectTop(k.result);
        // A vector that shrinks to a scalar leaves two cells above the top, and their tags must be
        // cleared.
        if (!std::holds_alternative<Vec>(k.result) && std::holds_alternative<Vec>(k.operand)) {
            if (k.opcode != op::NOT) {
                EXPECT_EQ(Tag(kStackStartCell + 1), 0);
                EXPECT_EQ(Tag(kStackStartCell + 2), 0);
            }
        }
    }
}

// Unlike scalar arithmetic with a string on the right, the conversion overwrites the slot and
// leaves the string's block in use.
TEST_F(OperatorTest, ConvertingAStringDoesNotReleaseIt) {
    ASSERT_EQ(Run(CodeBuilder().String("keep").Op(op::X2i).Op(op::Render)), SliceResult::Rendered);
    EXPECT_EQ(StringHeapUsedBlocks(), 1u);
}

TEST_F(OperatorTest, ObjectValuesConvertThroughTheHook) {
    // The handle is returned as z, so the expected vector {1, 2, 0} shows both that the hook was
    // called and that it was given handle 0. SetUp clears the hook before the next test.
    SetObjectPositionHook([](int32_t handle) { return VectorValue{1.0f, 2.0f, static_cast<float>(handle)}; });
    CodeBuilder c;
    c.Int(1).Op(op::PushMesh).Op(op::X2v).Op(op::Render);
    ASSERT_EQ(Run(c), SliceResult::Rendered);
    EXPECT_EQ(TopIndex(), kStackStartCell + 2);
    ExpectTop(Vec{1, 2, 0});
    FreshMachine();
    ASSERT_EQ(Run(CodeBuilder().Int(1).Op(op::PushMesh).Op(op::X2f).Op(op::Render)), SliceResult::Rendered);
    ExpectTop(0.0f);
}

// Increments address a variable by index and treat its cell as an integer.
TEST_F(OperatorTest, IncrementsWorkOnTheRawCell) {
    // The variable starts at 5. The first number is what the expression yields, the second what
    // the variable holds afterwards; they differ only for the postfix forms.
    struct Case {
        uint8_t opcode;
        int32_t yielded;
        int32_t after;
    };
    const std::vector<Case> cases = {
        {op::PostInc, 5, 6}, {op::PostDec, 5, 4}, {op::PreInc, 6, 6}, {op::PreDec, 4, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(OpcodeListingName(k.opcode));
        for (bool local : {false, true}) {
            SCOPED_TRACE(local ? "local" : "global");
            FreshMachine();
            CodeBuilder c;
            // The two globals take cells 0 and 1, so global index 1 is cell 1.
            c.MkStack("ii");
            if (local) {
                c.MkLocStack("ii");  // locals at cells 2 and 3: indices -2, -1
                // A store takes the index from below and the value from the top slot. It leaves
                // the value on the stack, so ClearStack drops it before the increment is set up.
                c.Int(-1).Op(op::PUSH).Int(5).Ops(op::StoreLocal, op::ClearStack);
                // The increment takes its index straight from the top slot, with no PUSH, and
                // replaces it with the yielded value.
                c.Int(-1).Op(k.opcode).Op(op::Render);
            } else {
                c.Int(1).Op(op::PUSH).Int(5).Ops(op::StoreGlobal, op::ClearStack);
                c.Int(1).Op(k.opcode).Op(op::Render);
            }
            ASSERT_EQ(Run(c), SliceResult::Rendered);
            EXPECT_EQ(TopTag(), 'i');
            EXPECT_EQ(TopInt(), k.yielded);
            // Reads the variable's own cell, since the top slot shows only the yielded value.
            // Local index -1 is cell 3.
            EXPECT_EQ(Cell(local ? 3 : 1), k.after);
        }
    }
    // On a float variable the bit pattern changes by one.
    FreshMachine();
    CodeBuilder c;
    c.MkStack("f").Int(0).Op(op::PUSH).Float(1.0f).Ops(op::StoreGlobal, op::ClearStack);
    c.Int(0).Op(op::PostInc).Op(op::Render);
    ASSERT_EQ(Run(c), SliceResult::Rendered);
    // Adding one to the bits gives the next float above 1.0f, not 2.0f.
    EXPECT_EQ(Cell(0), std::bit_cast<int32_t>(1.0f) + 1);
    EXPECT_EQ(Tag(0), 'f');
}

// StoreGlobal converts to the variable's declared type and leaves the value.
TEST_F(OperatorTest, StoresConvertToTheDeclaredType) {
    // One letter stands for one cell, so "vyz" declares a single vector variable.
    struct Case {
        const char* letters;
        Value stored;
        Value result;
    };
    const std::vector<Case> cases = {
        {"i", 2.9f, 2},
        {"f", 3, 3.0f},
        {"vyz", 2.5f, Vec{0, 0, 2.5f}},
        {"i", Vec{3, 4, 0}, 5},
        {"f", Vec{0, 3, 4}, 5.0f},
        {"vyz", Vec{1, 2, 3}, Vec{1, 2, 3}},
        {"p", 77, 77},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.letters) + " := " + Describe(k.stored));
        FreshMachine();
        CodeBuilder c;
        c.MkStack(k.letters).Int(0).Op(op::PUSH);
        Emit(c, k.stored);
        c.Op(op::StoreGlobal).Op(op::Render);
        ASSERT_EQ(Run(c), SliceResult::Rendered);
        // The stack begins right above the globals: at cell 1 after "i", at cell 3 after "vyz".
        const int32_t start = static_cast<int32_t>(std::string(k.letters).size());
        // The index was pushed at this cell with the value above it. The store drops the index and
        // leaves the converted value in its place, so the expression yields what was stored, not
        // what was given: 2.9f into an "i" yields 2.
        EXPECT_EQ(TopIndex(), start);
        ExpectTop(k.result);
        // The global holds the same cells and keeps its declared tag.
        EXPECT_EQ(Tag(0), k.letters[0]);
        EXPECT_EQ(Cell(0), Cell(start));
        const int32_t cells = std::holds_alternative<Vec>(k.result) ? 3 : 1;
        EXPECT_EQ(Tag(start + cells), 0) << "the slot above is emptied";
        // Loading it back gives the stored value.
        FreshMachine();
        // Starts an empty image; appending to the old one would put the load behind a Render that
        // ends the slice first.
        c = CodeBuilder();
        c.MkStack(k.letters).Int(0).Op(op::PUSH);
        Emit(c, k.stored);
        // ClearStack removes the value the store left, so what is checked next can only come from
        // LoadGlobal.
        c.Ops(op::StoreGlobal, op::ClearStack).Int(0).Op(op::LoadGlobal).Op(op::Render);
        ASSERT_EQ(Run(c), SliceResult::Rendered);
        // ExpectTop demands tag 'i' for an int, and that demand is not made of a value loaded from
        // a 'p' variable.
        if (k.letters[0] != 'p') ExpectTop(k.result);
    }
}

}  // namespace
