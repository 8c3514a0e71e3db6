// The word classes of the zerva language that the editor highlights, from
// the compiler's reserved words and separators and the machine's built-in
// table.
#pragma once

#include <string_view>

bool IsZervaTypeWord(std::string_view word);       // int, float, vector
bool IsZervaStatementWord(std::string_view word);  // the other reserved words
bool IsZervaBuiltinName(std::string_view word);
// Whether a byte of UTF-8 text ends a word, as the compiler reads it.
bool IsZervaSeparator(char c);
