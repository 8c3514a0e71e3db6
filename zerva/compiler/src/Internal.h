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

enum class TypeWord { None, Int, Float, Vector, Void, Dimension };

inline TypeWord ClassifyTypeWord(std::string_view word) {
    if (word == "int") return TypeWord::Int;
    if (word == "float") return TypeWord::Float;
    if (word == "vector") return TypeWord::Vector;
    if (word == "void") return TypeWord::Void;
    if (word == "dimension") return TypeWord::Dimension;
    return TypeWord::None;
}

inline char LetterOf(TypeWord type) {
    switch (type) {
        case TypeWord::Int: return 'i';
        case TypeWord::Float: return 'f';
        case TypeWord::Vector: return 'v';
        default: return 0;
    }
}

// True when the last ReadWord failed on an over-long word (its own message
// stands) rather than at the end of the text.
inline bool WordTooLongRecorded(const CompilerContext& context) {
    return context.errorMessage == msg::WordTooLong;
}

inline Pos Before(Pos position) { return position > 0 ? position - 1 : 0; }

}  // namespace compiler
