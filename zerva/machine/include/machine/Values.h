// The values a program holds in its cells: their types, the one-letter codes
// that name a type in tags, symbol tables and the built-in table, and the
// texts that show a value (plain and JSON).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A value's type. Each type's code is the letter that stands for it in a
// cell's tag, a symbol's type and a built-in's signature.
enum class ValueType : char {
    None = 0,   // no value: an empty cell's tag, an unknown letter
    Int = 'i',  // also an object handle in a built-in's signature
    Float = 'f',
    Vector = 'v',     // three float cells; tagged 'v', 'y', 'z'
    String = 's',     // a string heap handle
    Function = 'p',   // a code offset
    Object = 'm',     // an object handle
    Void = '0',       // a function or built-in without a result
    Dimension = 'd',  // an array declaration's type word
};

// The tags of a vector's second and third cells (its first is Vector's).
inline constexpr char kVectorYTag = 'y';
inline constexpr char kVectorZTag = 'z';

constexpr char TypeLetter(ValueType type) { return static_cast<char>(type); }

// The type a letter stands for; None for a letter that names none.
constexpr ValueType TypeOfLetter(char letter) {
    switch (letter) {
        case 'i': return ValueType::Int;
        case 'f': return ValueType::Float;
        case 'v': return ValueType::Vector;
        case 's': return ValueType::String;
        case 'p': return ValueType::Function;
        case 'm': return ValueType::Object;
        case '0': return ValueType::Void;
        case 'd': return ValueType::Dimension;
        default: return ValueType::None;
    }
}

// Cells a value of `type` takes: 3 for a vector, else 1.
constexpr int CellsOf(ValueType type) { return type == ValueType::Vector ? 3 : 1; }

// Whether a variable may be declared of `type` (int, float, vector).
constexpr bool IsVariableType(ValueType type) {
    return type == ValueType::Int || type == ValueType::Float || type == ValueType::Vector;
}

// The type's word as the language writes it ("int", "float", "vector",
// "string", "void", "dimension"), "function" and "object" for those tags,
// "?" for None.
constexpr const char* TypeName(ValueType type) {
    switch (type) {
        case ValueType::Int: return "int";
        case ValueType::Float: return "float";
        case ValueType::Vector: return "vector";
        case ValueType::String: return "string";
        case ValueType::Function: return "function";
        case ValueType::Object: return "object";
        case ValueType::Void: return "void";
        case ValueType::Dimension: return "dimension";
        case ValueType::None: break;
    }
    return "?";
}

// The type TypeName names `name`; None for any other text.
constexpr ValueType TypeOfName(std::string_view name) {
    for (ValueType type : {ValueType::Int, ValueType::Float, ValueType::Vector, ValueType::String,
                           ValueType::Function, ValueType::Object, ValueType::Void, ValueType::Dimension}) {
        if (name == TypeName(type)) return type;
    }
    return ValueType::None;
}

// The float a cell's bits hold, and the cell of a float.
inline float CellFloat(int32_t cell) { return std::bit_cast<float>(cell); }
inline int32_t FloatCell(float value) { return std::bit_cast<int32_t>(value); }

// A value as read from cells: its type and its cells (one, or three for a
// vector).
struct Value {
    ValueType type = ValueType::None;
    int32_t cells[3] = {};
};

// The value of `type` whose first cell is `cell` of `cells` (`cellCount` of
// them); nothing when `cells` is null or the value's cells lie outside.
std::optional<Value> ReadValue(const int32_t* cells, size_t cellCount, int64_t cell, ValueType type);

// The shortest text that reads back as `value` ("0.5", "-0", "inf", "nan").
std::string FloatText(float value);

// A value as text: a float as FloatText, a vector as "x y z", any other type
// as its cell's integer.
std::string ValueText(const Value& value);

// A value as JSON: a number, a vector as [x,y,z]; NaN and infinities, which
// JSON has no numbers for, as the strings "nan", "inf" and "-inf".
std::string ValueJson(const Value& value);
