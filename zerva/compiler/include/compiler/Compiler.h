// The zerva compiler: program text to a code image for the machine.
//
// CompileText compiles a text of bytes with a length in two passes (a NUL
// byte before the length is the error "NUL character in program.", the text
// before it compiled as usual) and reports at most one error: a fixed
// English message and the offset in the text where it was found. The image
// always comes from the shared heap; on failure it is incomplete and must
// not be run. The caller owns it (FreeCodeImage, or RunCodeImage to start
// it). One compilation at a time: the compiler is not re-entrant.
//
// RegisterCompiler installs CompileText as the machine's compiler, so that
// the machine's CompileSource (and with it TrialMain) compiles through it
// and fills the machine's compile error record. The application does it in
// AppRegisterAll; calling it once more does no harm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "machine/Machine.h"
#include "machine/Values.h"

// Where a statement's code begins and which text it came from: the code
// offset of its first instruction and the text offset of its first
// character. A lone ";" and statements that emit no code have none; of two
// statements starting at the same code offset the later one is kept.
struct StatementStart {
    uint32_t codeOffset = 0;
    int64_t textOffset = 0;
};

// A global variable of the image: its name, its type letter ('i', 'f' or
// 'v'), its first cell in the value area and, for an array, its length
// (0 for a single variable). Functions are listed apart.
struct GlobalSymbol {
    std::string name;
    char type = 0;
    uint32_t slot = 0;
    uint32_t elements = 0;
};

// A parameter or local of a function: its name, its type letter ('i', 'f' or
// 'v') and its place in the frame, counted back from the frame base as the
// code addresses it (-1 is the last cell of the frame).
struct LocalSymbol {
    std::string name;
    char type = 0;
    int32_t frameOffset = 0;
    bool parameter = false;
};

// A compiled function: its name, its result letter (0: none), the code from
// its MkLocStack up to the end of its body [codeStart, codeEnd), and its
// parameters (first, in order) and locals in the order of their cells.
struct FunctionSymbol {
    std::string name;
    char resultType = 0;
    uint32_t codeStart = 0;
    uint32_t codeEnd = 0;
    std::vector<LocalSymbol> locals;
};

struct CompileResult {
    CodeImage image;
    const char* errorMessage = nullptr;  // null: compiled without error
    int64_t errorOffset = -1;            // offset in the text; -1: no position
    // Every statement start of the image, in increasing code offset: the
    // statements of the bodies (a for's initialisation, condition and update
    // each count), a function's closing brace, and the global initialisers.
    // The code image itself carries no trace of them.
    std::vector<StatementStart> statements;
    // The symbol tables as the image lays them out (empty on an error):
    // globals in order of their cells, functions in order of their code.
    std::vector<GlobalSymbol> globals;
    std::vector<FunctionSymbol> functions;
};

CompileResult CompileText(const char* text, size_t length);

void RegisterCompiler();

// Whether `word` is one of the language's reserved words (which no name
// may be).
bool IsReservedWord(std::string_view word);
// Whether the byte `c` ends a word (a name, reserved word or number) of the
// text, as the compiler reads it; bytes of UTF-8 characters never do.
bool IsWordSeparator(char c);
// The type a type word names: Int, Float, Vector, Void or Dimension for
// "int", "float", "vector", "void" and "dimension"; None for another word.
ValueType TypeOfWord(std::string_view word);

// What a word of a program is, as an editor marks it: a type word that
// declares a variable (int, float, vector), another reserved word, the name
// of a built-in, or anything else.
enum class WordClass { Other, TypeWord, ReservedWord, BuiltinName };
WordClass ClassifyWord(std::string_view word);

// Line and column (both from 1; the column counts bytes, a tab is one) of an
// offset in a text, for showing an error. A line ends with LF, CR LF or a
// lone CR. {0, 0} for -1 (no position). An
// offset at or past the end names the place just after the last character.
struct TextLocation {
    int line = 0;
    int column = 0;
};
TextLocation LocateOffset(const char* text, size_t length, int64_t offset);
// The same for many offsets of one text: the offsets where its lines start
// (up to its first NUL; the first is 0), and the line or the location of an
// offset found in them by binary search.
std::vector<size_t> LineStarts(const char* text, size_t length);
int LineOfOffset(const std::vector<size_t>& lineStarts, int64_t offset);
TextLocation LocateOffset(const std::vector<size_t>& lineStarts, int64_t offset);

// The text offset of the statement whose code holds `codeOffset`: the last
// statement start at or before it; -1 when there is none.
int64_t TextOffsetOfCode(const std::vector<StatementStart>& statements, uint32_t codeOffset);
