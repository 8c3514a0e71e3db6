/*
 * Turns the compiler's table of globals into typed descriptions, then prints their values from a
 * block of cells. The two steps share only the GlobalVariable list, so the values can come from a
 * running program or from a saved copy.
 */
#include "Globals.h"

#include "compiler/Compiler.h"
#include "machine/Values.h"

std::vector<GlobalVariable> ListGlobals(const CompileResult& program) {
    std::vector<GlobalVariable> globals;
    if (program.errorMessage) return globals;
    for (const GlobalSymbol& symbol : program.globals)
        globals.push_back({symbol.name, TypeOfLetter(symbol.type), symbol.slot, symbol.elements});
    return globals;
}

std::string FormatGlobals(const std::vector<GlobalVariable>& globals, const int32_t* cells,
                          size_t cellCount) {
    std::string out;
    for (const GlobalVariable& variable : globals) {
        const char* type = TypeName(variable.type);
        if (variable.elements == 0) {
            const std::optional<Value> value = ReadValue(cells, cellCount, variable.cell, variable.type);
            if (value) out += variable.name + " " + type + " " + ValueText(*value) + "\n";
            continue;
        }
        for (uint32_t k = 0; k < variable.elements; ++k) {
            // Elements lie one after another: with a width of 3 and first cell 4, element 2 is
            // read at 4 + 2 * 3 = 10.
            const std::optional<Value> value = ReadValue(
                cells, cellCount, int64_t(variable.cell) + k * CellsOf(variable.type), variable.type);
            // Later elements lie even higher, so none of them could be read either.
            if (!value) break;
            out += variable.name + "[" + std::to_string(k) + "] " + type + " " + ValueText(*value) + "\n";
        }
    }
    return out;
}
