#include "Globals.h"

#include <cstring>

#include "compiler/Compiler.h"
#include "debugger/Debugger.h"

std::vector<GlobalVariable> ListGlobals(const CompileResult& program) {
    std::vector<GlobalVariable> globals;
    if (program.errorMessage) return globals;
    for (const GlobalSymbol& symbol : program.globals)
        globals.push_back({symbol.name, symbol.type, symbol.slot, symbol.elements});
    return globals;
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
        case 'f': *out = FloatText(CellFloat(cells, cell)); break;
        case 'v':
            *out = FloatText(CellFloat(cells, cell)) + " " + FloatText(CellFloat(cells, cell + 1)) + " " +
                   FloatText(CellFloat(cells, cell + 2));
            break;
        default: *out = std::to_string(cells[cell]); break;
    }
    return true;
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
            out +=
                variable.name + "[" + std::to_string(k) + "] " + TypeName(variable.type) + " " + value + "\n";
        }
    }
    return out;
}
