// Helpers shared by the compiler's source files.
#pragma once

#include <string_view>

#include "CompilerParts.h"

namespace compiler {

// Counts one level of nesting for as long as it lives; `ok` is false (and
// "Too deeply nested." recorded) past kMaxNesting.
class Nesting {
public:
    explicit Nesting(CompilerContext& context);
    ~Nesting();
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool ok;

private:
    CompilerContext& context_;
};

// x2f, x2i or x2v for the letters 'f', 'i' and 'v'; nothing for others.
void EmitConversion(EmitState& emit, char letter);

// The letter of a variable's type (int, float, vector); 0 for other types.
inline char LetterOf(ValueType type) { return IsVariableType(type) ? TypeLetter(type) : 0; }

// True when the last ReadWord failed on an over-long word (its own message
// stands) rather than at the end of the text.
inline bool WordTooLongRecorded(const CompilerContext& context) {
    return context.errorMessage == msg::WordTooLong;
}

inline Pos Before(Pos position) { return position > 0 ? position - 1 : 0; }

}  // namespace compiler
