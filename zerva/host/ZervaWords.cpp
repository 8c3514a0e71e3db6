// Kept apart from the Qt sources: the compiler's headers use names that Qt
// defines as macros.
#include "ZervaWords.h"

#include "compiler/Compiler.h"
#include "machine/Builtins.h"

bool IsZervaTypeWord(std::string_view word) { return word == "int" || word == "float" || word == "vector"; }

bool IsZervaStatementWord(std::string_view word) { return !IsZervaTypeWord(word) && IsReservedWord(word); }

bool IsZervaBuiltinName(std::string_view word) { return FindBuiltin(word) != nullptr; }

bool IsZervaSeparator(char c) { return IsWordSeparator(c); }
