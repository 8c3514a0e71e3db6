#include "Globals.h"

#include <charconv>
#include <cstring>

#include "compiler/CompilerParts.h"

std::vector<GlobalVariable> ListGlobals(const char* text, size_t length) {
    std::vector<GlobalVariable> globals;
    compiler::CompilerContext context(reinterpret_cast<const uint8_t*>(text ? text : ""),
                                      text ? length : 0);
    compiler::ScanProgram(context);
    if (!context.HasError()) compiler::GenerateProgram(context);
    if (context.HasError() || context.codeOverflow) return globals;

    const uint32_t count = context.GlobalCount();
    uint32_t slot = 0;
    while (slot < count) {
        const char* name = context.globalNames[slot].text;
        const char letter = context.globalLetters[slot];
        if (name[0] == 0) {  // an unnamed slot no variable claims
            ++slot;
            continue;
        }
        GlobalVariable variable;
        variable.name = name;
        variable.type = letter;
        variable.cell = slot;
        const uint32_t width = letter == 'v' ? 3 : 1;
        uint32_t next = slot + width;
        // Array elements follow their first element as unnamed slots of the same type.
        while (next < count && context.globalNames[next].text[0] == 0 &&
               context.globalLetters[next] == letter && letter != 'v') {
            ++next;
        }
        if (next - slot > width) variable.elements = next - slot;
        slot = next;
        if (letter == 'i' || letter == 'f' || letter == 'v') globals.push_back(variable);
    }
    return globals;
}

std::string FormatFloat(float value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

namespace {

float CellFloat(const int32_t* cells, size_t index) {
    float value;
    std::memcpy(&value, &cells[index], sizeof value);
    return value;
}

// The value of the variable of type `type` at `cell`; false when it lies
// outside the cells.
bool FormatValue(char type, const int32_t* cells, size_t cellCount, size_t cell, std::string* out) {
    const size_t width = type == 'v' ? 3 : 1;
    if (!cells || cell + width > cellCount) return false;
    switch (type) {
        case 'f': *out = FormatFloat(CellFloat(cells, cell)); break;
        case 'v':
            *out = FormatFloat(CellFloat(cells, cell)) + " " + FormatFloat(CellFloat(cells, cell + 1)) +
                   " " + FormatFloat(CellFloat(cells, cell + 2));
            break;
        default: *out = std::to_string(cells[cell]); break;
    }
    return true;
}

const char* TypeName(char type) {
    switch (type) {
        case 'i': return "int";
        case 'f': return "float";
        case 'v': return "vector";
        default: return "?";
    }
}

}  // namespace

std::string FormatGlobals(const std::vector<GlobalVariable>& globals, const int32_t* cells,
                          size_t cellCount) {
    std::string out;
    for (const GlobalVariable& variable : globals) {
        std::string value;
        if (variable.elements == 0) {
            if (!FormatValue(variable.type, cells, cellCount, variable.cell, &value)) continue;
            out += variable.name + " " + TypeName(variable.type) + " " + value + "\n";
            continue;
        }
        for (uint32_t k = 0; k < variable.elements; ++k) {
            if (!FormatValue(variable.type, cells, cellCount, size_t(variable.cell) + k, &value)) break;
            out += variable.name + "[" + std::to_string(k) + "] " + TypeName(variable.type) + " " +
                   value + "\n";
        }
    }
    return out;
}
