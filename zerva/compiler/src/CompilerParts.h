// The compiler's building blocks: the cursor record, the symbol tables, the
// scanning operations and the compile operations of every construct. It is
// private to the compiler (and its tests); everyone else uses Compiler.h.
//
// The text is read in place as bytes with a length: positions are offsets
// from its start, kNone stands for "no position", and the text ends at its
// length or at its first NUL byte, whichever comes first. Nothing here reads
// or writes outside the text or the code buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KelUtils.h"
#include "compiler/Compiler.h"

namespace compiler {

using Pos = std::int64_t;
inline constexpr Pos kNone = -1;
// "No such variable" from the table lookups (-1 is a valid local index).
inline constexpr int64_t kNoSlot = INT64_MIN;

inline constexpr int kWordCapacity = 512;  // a word has at most 511 characters
inline constexpr int kNameLength = 31;     // characters kept of a name
inline constexpr int kMaxSignatureLetters = 14;
inline constexpr int kMaxLocalSlots = 256;
inline constexpr uint32_t kTableBlock = 64;         // tables grow in blocks of 64 entries
inline constexpr uint32_t kMaxGlobalSlots = 65536;  // the machine's value area
inline constexpr uint32_t kInitialCodeSize = 4096;
inline constexpr uint32_t kMaxCodeSize = 1u << 30;
inline constexpr int kReservedBytesPerFunction = 10;
// Deepest nesting of expressions, statements and blocks the compiler accepts;
// deeper text is rejected instead of exhausting the thread's stack.
inline constexpr int kMaxNesting = 2000;

// The operators the lexer reads. A token names what was written; what it
// compiles to, how long it is and how tightly it binds come from OperatorOf.
enum class Token : uint8_t {
    None,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Lt,
    Gt,
    Le,
    Ge,
    Eq,
    Ne,
    ShiftLeft,
    ShiftRight,
    BitAnd,
    BitOr,
    LogicalAnd,
    LogicalOr,
    PostInc,
    PostDec,
    Not,
    Assign,
    Question,
    AddAssign,
    SubAssign,
    MulAssign,
    DivAssign,
    ModAssign,
    ShlAssign,
    ShrAssign,
    AndAssign,
    OrAssign,
};

// How tightly operators bind, lower binding tighter. An operand compiled
// with limit L takes in every operator whose level is below L.
namespace level {
inline constexpr int Unary = 20;           // "++" and "--"; also the limit of a "-" operand
inline constexpr int Multiplicative = 30;  // "*", "/", "%"
inline constexpr int Additive = 40;        // "+", "-"
inline constexpr int Shift = 50;           // "<<", ">>"
inline constexpr int Relational = 60;      // "<", ">", "<=", ">="
inline constexpr int Equal = 70;           // "=="
inline constexpr int NotEqual = 80;        // "!="
inline constexpr int BitAnd = 90;          // "&"
inline constexpr int BitOr = 100;          // "|"
inline constexpr int LogicalAnd = 110;     // "&&"
inline constexpr int LogicalOr = 120;      // "||"
inline constexpr int Conditional = 130;    // "?": read, then rejected
inline constexpr int Assignment = 140;     // "+=" and the like: read, then rejected
inline constexpr int Expression = 1000;    // the limit of a whole expression
inline constexpr int None = 32767;         // no operator ("=", "!", anything else): ends every
                                           // operand; as a limit, takes in every operator
}  // namespace level

struct OperatorInfo {
    uint8_t length;  // characters of its text
    int level;       // see `level`
    uint8_t opcode;  // the instruction it compiles to (a compound assignment: that of its
                     // operation); 0: none
    uint8_t code;    // its code in the lexer's listing: the opcode of its instruction ("?",
                     // "=" and "!" those of IFGOTO, StoreLocal and NOT), or 0x70 to 0x78
                     // for "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "|="
};
const OperatorInfo& OperatorOf(Token token);
bool IsCompoundAssignment(Token token);

// The compiler's messages, exactly as users see them.
namespace msg {
inline constexpr char WordTooLong[] = "Variable Size is limited  to length of 511.";
inline constexpr char MissingSemicolonScan[] = "Missing ';'";
inline constexpr char SyntaxError[] = "Syntax Error";
inline constexpr char ParenNotFoundScan[] = "')' not found";
inline constexpr char CannotEvaluate[] = "Cannot Evaluate Value/";
inline constexpr char ValueExpectedPunct[] = "Value Expected.";
inline constexpr char ParenExpected[] = "')' Expected.";
inline constexpr char StringConstant[] = "StringConstantError";
inline constexpr char ValueExpectedReserved[] = "Value expected.";
inline constexpr char VariableNotFound[] = "Variable Not Found.";
inline constexpr char SemicolonExpected[] = "';' expected";
inline constexpr char LocalSubscript[] = "cannot use [] to local variable.";
inline constexpr char BracketExpected[] = "']' expected";
inline constexpr char NoArguments[] = "no arguments.";
inline constexpr char InvalidArgumentValue[] = "Invalid argument value.";
inline constexpr char InvalidArguments[] = "Invalid arguments.";
inline constexpr char BuiltinParenNotFound[] = "')'not found.";
inline constexpr char FunctionArguments[] = "Function Arguments'( )' not found";
inline constexpr char ParameterError[] = "Parameter Error.";
inline constexpr char MissingBody[] = "missing function body '{'.";
inline constexpr char BraceExpectedBody[] = "'}' expected.";
inline constexpr char ExpectingOpenBrace[] = "expecting '{'.";
inline constexpr char ExpectingCloseBrace[] = "expecting '}'.";
inline constexpr char MissingCloseBrace[] = "missing '}'";
inline constexpr char UnknownWord[] = "Unknown Word.";
inline constexpr char UnknownVariable[] = "unknown variable.";
inline constexpr char ArrayBracket[] = "']' expected for an array.";
inline constexpr char BadCalc[] = "Bad calc.";
inline constexpr char MissingSemicolon[] = "missing ';'.";
inline constexpr char EmptyCondition[] = "'( )' mismatch.";
inline constexpr char ConditionParen[] = " ')' expected.";
inline constexpr char IfNeedsParens[] = "if statement needs '( )'.";
inline constexpr char WhileNeedsParens[] = "while statement needs '( )'.";
inline constexpr char ForNeedsParens[] = "for statement needs '( )'.";
inline constexpr char ForSyntax[] = "for(...;...;...) Syntax Error.";
inline constexpr char NoLoopBreak[] = "No Loop to break";
inline constexpr char NoLoopContinue[] = "No Loop to continue.";
inline constexpr char SyntaxErrorTop[] = "SyntaxError";
inline constexpr char ArrayMissing[] = "']' missing.";
inline constexpr char ArrayConst[] = "Syntax Error Array[ const ].";
inline constexpr char MissingSemicolonTop[] = "missing ;";
inline constexpr char FunctionNameUsed[] = "function name already used.";
inline constexpr char NoStatements[] = "No Statements.";
inline constexpr char NestedFunction[] = "Function codes in a Function Error.";
inline constexpr char TooManyLocals[] = "Too many local variables.";
inline constexpr char TooManyGlobals[] = "Too many global variables.";
inline constexpr char TooDeep[] = "Too deeply nested.";
inline constexpr char TooLarge[] = "Program too large.";
inline constexpr char NulCharacter[] = "NUL character in program.";
}  // namespace msg

// A growable array in the shared heap: grows to the next multiple of 64
// entries that holds what is added; new memory is zero-filled. `slack`
// extra zero entries stay after the last one (1 keeps a letter array
// NUL-terminated).
template <typename T, uint32_t slack = 0>
struct BlockArray {
    T* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;

    BlockArray() = default;
    BlockArray(const BlockArray&) = delete;
    BlockArray& operator=(const BlockArray&) = delete;
    ~BlockArray() { _KelFree(data); }

    // Makes room for `extra` more entries and counts them; returns the first.
    uint32_t Append(uint32_t extra) {
        uint32_t first = count;
        uint64_t needed = uint64_t(count) + extra;
        if (needed > capacity) {
            uint64_t blocks = (needed + kTableBlock - 1) / kTableBlock;
            uint64_t newCapacity = blocks * kTableBlock;
            uint64_t bytes = (newCapacity + slack) * sizeof(T);
            if (bytes > 0xFFFFFFFFull) bytes = 0xFFFFFFFFull;  // the heap then reports exhaustion
            data = static_cast<T*>(KelRealloc(data, static_cast<unsigned>(bytes)));
            capacity = static_cast<uint32_t>(newCapacity);
        }
        count = static_cast<uint32_t>(needed);
        return first;
    }
    T& operator[](uint32_t i) { return data[i]; }
    const T& operator[](uint32_t i) const { return data[i]; }
};

// Character classes of the text.
struct CharacterClasses {
    bool separator[256] = {};
    bool blank[256] = {};
    constexpr CharacterClasses() {
        const char* separators = " !\"#$%&'()=-^|\\{}[]`@*:+;_/?<>,\n\t\r";
        for (const char* c = separators; *c; ++c) separator[static_cast<uint8_t>(*c)] = true;
        separator[0] = true;  // the end of the text
        for (const char* c = " \t\n\v\f\r"; *c; ++c) blank[static_cast<uint8_t>(*c)] = true;
    }
};
inline constexpr CharacterClasses kCharacterClasses;

inline bool IsSeparator(uint8_t c) { return kCharacterClasses.separator[c]; }
inline bool IsBlank(uint8_t c) { return kCharacterClasses.blank[c]; }

// A stored name: 31 characters and a NUL.
struct NameEntry {
    char text[kNameLength + 1];
};

// Finds the latest entry stored under a name (names of at most 31
// characters): open addressing with linear probing, no allocation per name.
// Tables never give slots back, so the latest entry of a name is its highest
// slot, which is what a search from the last slot finds first.
class NameIndex {
public:
    static constexpr uint32_t kMissing = 0xFFFFFFFFu;
    uint32_t Find(std::string_view name) const;
    void Set(std::string_view name, uint32_t value);

private:
    struct Entry {
        uint32_t hash;
        uint32_t value;  // kMissing: unused entry
    };
    struct Key {
        uint8_t length;
        char text[kNameLength];
    };
    std::vector<Entry> entries_;  // probed
    std::vector<Key> keys_;       // parallel, read on a hash match only
    size_t used_ = 0;
};

struct CompilerContext;

struct FunctionRecord {
    CompilerContext* owner = nullptr;
    char name[kNameLength + 1] = {};
    Pos namePosition = kNone;          // first character of the name in the text
    BlockArray<NameEntry> localNames;  // one entry per local slot
    NameIndex localIndex;
    Pos sourcePosition = kNone;  // right after the name
    char resultType = 0;         // 'i', 'f', 'v', or 0 for none
    char signature[kMaxSignatureLetters + 1] = {};
    int signatureLength = 0;
    BlockArray<char, 1> localLetters;  // one letter per local slot, NUL-terminated
    int64_t addressSlot = -1;          // code position of the operand receiving the offset; -1: none
    uint32_t parameterSlots = 0;       // the first local slots, filled by the parameters
    uint32_t codeStart = 0;            // the compiled code [codeStart, codeEnd); empty: not compiled
    uint32_t codeEnd = 0;

    uint32_t LocalCount() const { return localNames.count; }
};

// The cursor record every compile operation shares.
struct EmitState {
    CompilerContext* owner = nullptr;
    uint8_t* codeStart = nullptr;  // the code buffer, which becomes the image
    uint32_t codeSize = 0;         // write cursor (offset from codeStart)
    uint32_t codeCapacity = 0;
    const uint8_t* text = nullptr;
    Pos textLength = 0;
    Pos sourceStart = 0;
    Pos source = 0;  // read cursor
    // The current word: at most 511 characters of the text (which never
    // changes, so the word is read in place).
    const char* word = "";
    int wordLength = 0;
    uint32_t breakTarget = 0;  // 0 outside loops
    uint32_t continueTarget = 0;

    uint8_t At(Pos p) const { return p >= 0 && p < textLength ? text[p] : 0; }
    std::string_view Word() const { return std::string_view(word, size_t(wordLength)); }
};

Pos SkipBlankSlow(const EmitState& emit, Pos position);
// The first character at or after `position` that is neither blank nor in a
// "//" comment; kNone when only blanks and comments remain.
inline Pos SkipBlank(const EmitState& emit, Pos position) {
    if (position >= 0 && position < emit.textLength) {
        const uint8_t c = emit.text[position];
        if (!kCharacterClasses.blank[c] && c != '/') return position;
    }
    return SkipBlankSlow(emit, position);
}

void EmitByteSlow(EmitState& emit, uint8_t byte);
inline void EmitByte(EmitState& emit, uint8_t byte) {
    if (emit.codeSize < emit.codeCapacity)
        emit.codeStart[emit.codeSize++] = byte;
    else
        EmitByteSlow(emit, byte);
}

struct CompilerContext {
    std::vector<std::unique_ptr<FunctionRecord>> functions;  // in order of creation
    NameIndex functionIndex;
    BlockArray<NameEntry> globalNames;
    BlockArray<char, 1> globalLetters;  // NUL-terminated
    NameIndex globalIndex;
    EmitState emit;
    FunctionRecord* globalScope = nullptr;
    // The error record: the last message recorded and its position.
    const char* errorMessage = nullptr;
    Pos errorPosition = kNone;
    int nesting = 0;
    bool codeOverflow = false;
    std::vector<StatementStart> statements;  // see CompileResult

    CompilerContext(const uint8_t* text, size_t length);
    ~CompilerContext();
    CompilerContext(const CompilerContext&) = delete;
    CompilerContext& operator=(const CompilerContext&) = delete;

    uint32_t GlobalCount() const { return globalNames.count; }
    bool HasError() const { return errorMessage != nullptr; }
    // Takes the code buffer away from the context (the caller frees it).
    uint8_t* ReleaseCode();
};

void RecordError(CompilerContext& context, const char* message, Pos position);
// Records that a statement starting at text `position` begins at the current
// code offset (replacing a start recorded at the same offset).
void MarkStatement(CompilerContext& context, Pos position);

// ---------------------------------------------------------------------------
// Characters, words and operators

// Reads the next word (in place). False at the end of the text
// (nothing recorded, cursor unchanged) or for a word over 511 characters.
bool ReadWord(CompilerContext& context);
// The operator at `position` (Token::None for none); moves nothing.
Token ScanOperator(const EmitState& emit, Pos position);
// The listing code of the operator at `position` (0 for none), and the
// length of the operator with a code (1 for 0 and unknown codes).
uint8_t OperatorCode(const EmitState& emit, Pos position);
int OperatorLength(uint8_t code);
// 1 to 49 for a reserved word, 0 otherwise.
int ReservedWordIndex(std::string_view word);
bool SkipToSemicolon(CompilerContext& context);
bool SkipParentheses(CompilerContext& context);
bool SkipBraces(CompilerContext& context);

// The value of a number literal word (its first character a digit or ".").
struct NumberLiteral {
    bool isFloat = false;
    int32_t integer = 0;
    float real = 0.0f;
};
NumberLiteral ParseNumber(std::string_view word);

// ---------------------------------------------------------------------------
// Symbol tables

// Slot of `name`, appending one slot (three for 'v') if it is new. kNoSlot
// (with an error at `position`) when the value area would overflow.
int64_t DeclareGlobal(CompilerContext& context, std::string_view name, char letter, Pos position);
int64_t DeclareGlobalArray(CompilerContext& context, std::string_view name, char letter, uint32_t elements,
                           Pos position);
int64_t FindGlobal(const CompilerContext& context, std::string_view name);
void DeclareLocal(FunctionRecord& record, std::string_view name, char letter);
int64_t FindLocal(const FunctionRecord& record, std::string_view name);
int64_t FindVariable(const FunctionRecord& record, std::string_view name);
FunctionRecord& NewFunctionRecord(CompilerContext& context);
// The last-created function record named `name`; null for none.
FunctionRecord* FindFunction(CompilerContext& context, std::string_view name);
// The frame type string of a function: its result letters, then its locals.
std::string FrameTypeString(const FunctionRecord& record);

// ---------------------------------------------------------------------------
// Code emission

void EmitInt32(EmitState& emit, int32_t value);
void EmitInteger(EmitState& emit, int32_t value);
void EmitFloat(EmitState& emit, float value);
// Writes a 32-bit offset at code position `field` so that the jump lands on
// `target` (offsets are relative to the field itself).
void PatchJump(EmitState& emit, uint32_t field, uint32_t target);
void PatchInt32(EmitState& emit, uint32_t field, int32_t value);

// ---------------------------------------------------------------------------
// Expressions, statements and the program

bool CompileExpression(FunctionRecord& record, int limit);
bool CompileOperatorTail(FunctionRecord& record, int limit);
bool CompileVariableRead(FunctionRecord& record);
bool CompileBuiltinCall(FunctionRecord& record);
bool CompileFunctionCall(FunctionRecord& record);

bool CompileFunctionBody(FunctionRecord& record);
bool CompileBlock(FunctionRecord& record);
bool CompileStatementOrBlock(FunctionRecord& record);
bool CompileStatement(FunctionRecord& record);
bool CompileAssignment(FunctionRecord& record);
bool CompileCondition(FunctionRecord& record);
bool CompileIf(FunctionRecord& record);
bool CompileWhile(FunctionRecord& record);
bool CompileFor(FunctionRecord& record);

void ScanProgram(CompilerContext& context);
bool ScanParameters(FunctionRecord& record);
bool ScanBody(FunctionRecord& record);
bool GenerateProgram(CompilerContext& context);
bool GenerateGlobals(CompilerContext& context);
bool CompileFunction(FunctionRecord& record);

}  // namespace compiler
