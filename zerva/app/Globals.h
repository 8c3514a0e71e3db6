// Listing a program's global variables with their names, types and values,
// for the command line's --globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/Compiler.h"
#include "machine/Values.h"

struct GlobalVariable {
    std::string name;
    ValueType type = ValueType::None;  // int, float or vector
    uint32_t cell = 0;                 // first cell in the value area
    uint32_t elements = 0;             // 0 for a single variable, else the array's length
};

// The globals of a compiled program's tables, in order of their cells;
// functions are left out.
std::vector<GlobalVariable> ListGlobals(const CompileResult& program);

// One line per variable ("name type value", a vector as three numbers, an
// array element by element as "name[k] type value"), reading `cells`
// (`cellCount` of them). Cells outside the range are left out.
std::string FormatGlobals(const std::vector<GlobalVariable>& globals, const int32_t* cells, size_t cellCount);
