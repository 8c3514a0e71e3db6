// Value types and their letters, reading a value from cells, and the plain
// and JSON texts of a value.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "machine/Values.h"

namespace {

// Each row is checked in both directions, from type to letter and from letter back to type, so two
// types cannot share a letter. Void uses the digit '0' while None uses the character '\0'; the two
// are different letters and must stay apart.
TEST(ValuesTest, TypeLettersAndNames) {
    struct Case {
        ValueType type;
        char letter;
        const char* name;
        int cells;
    };
    const Case cases[] = {
        {ValueType::Int, 'i', "int", 1},           {ValueType::Float, 'f', "float", 1},
        {ValueType::Vector, 'v', "vector", 3},     {ValueType::String, 's', "string", 1},
        {ValueType::Function, 'p', "function", 1}, {ValueType::Object, 'm', "object", 1},
        {ValueType::Void, '0', "void", 1},         {ValueType::Dimension, 'd', "dimension", 1},
        {ValueType::None, '\0', "?", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TypeLetter(c.type), c.letter);
        EXPECT_EQ(TypeOfLetter(c.letter), c.type);
        EXPECT_STREQ(TypeName(c.type), c.name);
        EXPECT_EQ(CellsOf(c.type), c.cells);
    }
    // The vector's other tags and letters that name no type.
    for (char letter : {'y', 'z', 'x', 'I', '1', '?'})
        EXPECT_EQ(TypeOfLetter(letter), ValueType::None) << letter;
    // Only a type that passes IsVariableType counts here as one a variable may have; strings fail
    // although they fill one cell just as an int does.
    EXPECT_TRUE(IsVariableType(ValueType::Int) && IsVariableType(ValueType::Float) &&
                IsVariableType(ValueType::Vector));
    EXPECT_FALSE(IsVariableType(ValueType::Void) || IsVariableType(ValueType::String) ||
                 IsVariableType(ValueType::None));
}

// A value is read only if all its cells lie inside the array. With four cells, a vector at cell 1
// covers 1 to 3 and fits, while one at cell 2 would need cell 4 and is refused.
TEST(ValuesTest, ReadValueStaysInsideTheCells) {
    const std::vector<int32_t> cells = {7, FloatCell(1.5f), FloatCell(-2.0f), FloatCell(0.25f)};
    struct Case {
        int64_t cell;
        ValueType type;
        bool inside;
    };
    // The last two rows guard the range check itself: adding a vector's three cells to INT64_MAX -
    // 1 would overflow a signed 64-bit integer, so the check must refuse such a cell without
    // forming that sum.
    const Case cases[] = {
        {0, ValueType::Int, true},          {3, ValueType::Float, true},
        {4, ValueType::Int, false},         {-1, ValueType::Int, false},
        {1, ValueType::Vector, true},       {2, ValueType::Vector, false},
        {INT64_MAX, ValueType::Int, false}, {INT64_MAX - 1, ValueType::Vector, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        const std::optional<Value> value = ReadValue(cells.data(), cells.size(), c.cell, c.type);
        ASSERT_EQ(value.has_value(), c.inside);
        // A refused read has nothing to dereference, so the comparison of cells applies to the
        // inside rows alone.
        if (!value) continue;
        EXPECT_EQ(value->type, c.type);
        for (int k = 0; k < CellsOf(c.type); ++k) EXPECT_EQ(value->cells[k], cells[size_t(c.cell) + k]);
    }
    // A null array gives no value even when the count claims four cells.
    EXPECT_FALSE(ReadValue(nullptr, 4, 0, ValueType::Int));
    EXPECT_EQ(ValueText(*ReadValue(cells.data(), cells.size(), 1, ValueType::Vector)), "1.5 -2 0.25");
}

// The value always carries three cells; a one-cell type uses the first and leaves the others zero.
Value Scalar(ValueType type, int32_t cell) { return Value{type, {cell, 0, 0}}; }
Value Vector(float x, float y, float z) {
    return Value{ValueType::Vector, {FloatCell(x), FloatCell(y), FloatCell(z)}};
}

// The plain text and the JSON differ in two ways: a vector becomes an array, and infinities and
// NaN become quoted strings because JSON has no number for them. The sign of a NaN shows in the
// plain text but is dropped in JSON, whereas negative zero keeps its sign in both.
TEST(ValuesTest, TextAndJson) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    struct Case {
        Value value;
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {Scalar(ValueType::Int, 0), "0", "0"},
        {Scalar(ValueType::Int, -42), "-42", "-42"},
        {Scalar(ValueType::Int, INT32_MIN), "-2147483648", "-2147483648"},
        // Any other type shows its cell as an integer.
        {Scalar(ValueType::Object, 3), "3", "3"},
        {Scalar(ValueType::None, -1), "-1", "-1"},
        {Scalar(ValueType::Float, FloatCell(0.5f)), "0.5", "0.5"},
        {Scalar(ValueType::Float, FloatCell(0.1f)), "0.1", "0.1"},
        {Scalar(ValueType::Float, FloatCell(-0.0f)), "-0", "-0"},
        {Scalar(ValueType::Float, FloatCell(1e20f)), "1e+20", "1e+20"},
        {Scalar(ValueType::Float, FloatCell(std::numeric_limits<float>::max())), "3.4028235e+38",
         "3.4028235e+38"},
        {Scalar(ValueType::Float, FloatCell(std::numeric_limits<float>::denorm_min())), "1e-45", "1e-45"},
        {Scalar(ValueType::Float, FloatCell(kInf)), "inf", "\"inf\""},
        {Scalar(ValueType::Float, FloatCell(-kInf)), "-inf", "\"-inf\""},
        {Scalar(ValueType::Float, FloatCell(nan)), "nan", "\"nan\""},
        {Scalar(ValueType::Float, FloatCell(-nan)), "-nan", "\"nan\""},
        {Vector(1, -0.0f, 0.25f), "1 -0 0.25", "[1,-0,0.25]"},
        {Vector(nan, kInf, -kInf), "nan inf -inf", "[\"nan\",\"inf\",\"-inf\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValueText(c.value), c.text);
        EXPECT_EQ(ValueJson(c.value), c.json);
    }
    // Every float's text reads back as the same bits.
    for (float f : {0.1f, 1.0f / 3, 16777217.0f, -1e-38f, 123456.789f}) {
        // The text must carry enough digits to tell neighbouring floats apart. The literal
        // 16777217 is 2^24 + 1, which a float cannot hold, so the value tested there is already
        // 16777216.
        const std::string text = FloatText(f);
        float back = 0;
        const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(read.ec, std::errc()) << text;
        // Comparing the cells compares bit patterns, which is stricter than comparing floats: 0
        // and -0 are equal as floats but differ as cells.
        EXPECT_EQ(FloatCell(back), FloatCell(f)) << text;
    }
}

}  // namespace
