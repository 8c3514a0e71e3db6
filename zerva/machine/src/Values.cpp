/*
 * Reads typed values out of an array of 32-bit cells and turns them into text. ReadValue copies
 * the raw cells; ValueText and ValueJson then pick the format from the type and reinterpret cells
 * as floats where needed.
 */
#include "machine/Values.h"

#include <charconv>
#include <cmath>

std::optional<Value> ReadValue(const int32_t* cells, size_t cellCount, int64_t cell, ValueType type) {
    const int width = CellsOf(type);
    // The sign test must come before the unsigned casts. A width of 3 at cell 8 of 10 gives 11 >
    // 10, so nothing is read.
    if (!cells || cell < 0 || uint64_t(cell) + uint64_t(width) > cellCount) return std::nullopt;
    Value value;
    value.type = type;
    for (int k = 0; k < width; ++k) value.cells[k] = cells[cell + k];
    return value;
}

std::string FloatText(float value) {
    char buffer[64];
    // to_chars writes no terminating zero, so the string ends at result.ptr.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string ValueText(const Value& value) {
    const int32_t* v = value.cells;
    switch (value.type) {
        case ValueType::Float: return FloatText(CellFloat(v[0]));
        case ValueType::Vector:
            return FloatText(CellFloat(v[0])) + " " + FloatText(CellFloat(v[1])) + " " +
                   FloatText(CellFloat(v[2]));
        default: return std::to_string(v[0]);
    }
}

namespace {

std::string JsonFloat(float value) {
    // JSON has no number for NaN or infinity, so these become quoted strings.
    if (std::isnan(value)) return "\"nan\"";
    if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
    return FloatText(value);
}

}  // namespace

std::string ValueJson(const Value& value) {
    const int32_t* v = value.cells;
    switch (value.type) {
        case ValueType::Float: return JsonFloat(CellFloat(v[0]));
        case ValueType::Vector:
            return "[" + JsonFloat(CellFloat(v[0])) + "," + JsonFloat(CellFloat(v[1])) + "," +
                   JsonFloat(CellFloat(v[2])) + "]";
        default: return std::to_string(v[0]);
    }
}
