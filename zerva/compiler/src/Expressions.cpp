// Expressions: operands, the operator tail with its precedence, variable
// reads, built-in calls and user-function calls.
#include <array>
#include <cstring>
#include <vector>

#include "Internal.h"
#include "machine/Builtins.h"
#include "machine/Opcodes.h"

namespace compiler {

// Compiles expressions in one pass over the source text, emitting machine code as each operand and
// operator is recognised. CompileExpression handles one operand, trying number, built-in, user
// function and variable in that order, and then hands over to CompileOperatorTail, which calls it
// back for every right operand. The routines share context.emit: source is the reading position
// and word holds the word read last, empty when a separator came next, so ReadWord has to run
// before CompileExpression. A false result from the two call routines can also mean that the word
// is not theirs, and HasError tells this from a failure.
Nesting::Nesting(CompilerContext& context) : context_(context) {
    // The count goes up even when the limit is passed, and the destructor takes it down in either
    // case, so the two stay balanced. A depth equal to kMaxNesting is still accepted.
    ok = ++context_.nesting <= kMaxNesting;
    if (!ok && !context_.HasError()) RecordError(context_, msg::TooDeep, context_.emit.source);
}

Nesting::~Nesting() { --context_.nesting; }

// The conversion applies to the value compiled last, so callers emit it before the PUSH that saves
// that value.
void EmitConversion(EmitState& emit, char letter) {
    switch (letter) {
        case 'f': EmitByte(emit, op::X2f); break;
        case 'i': EmitByte(emit, op::X2i); break;
        case 'v': EmitByte(emit, op::X2v); break;
        default: break;
    }
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The machine's built-in table searched from its last record to its first,
// through an index by first character (names compared by length first).
const BuiltinRecord* LookUpBuiltin(std::string_view word) {
    struct Entry {
        const BuiltinRecord* record;
        size_t length;
    };
    // Built once, on the first lookup, and kept for the rest of the run.
    static const auto buckets = [] {
        std::array<std::vector<Entry>, 256> table;
        // Filling from the end puts later records first in their bucket, so if records 3 and 40
        // had the same name, the lookup would find 40.
        for (int i = kBuiltinCount - 1; i >= 0; --i) {
            const BuiltinRecord& record = builtinTable[i];
            // The cast keeps the index within 0 to 255; where char is signed, a byte above 127
            // would otherwise become a negative index.
            table[static_cast<uint8_t>(record.name[0])].push_back({&record, std::strlen(record.name)});
        }
        return table;
    }();
    if (word.empty()) return nullptr;
    for (const Entry& entry : buckets[static_cast<uint8_t>(word[0])]) {
        // Equal lengths are established first, so memcmp stays inside both names; word is a view
        // and need not end in a zero.
        if (entry.length == word.size() && std::memcmp(entry.record->name, word.data(), word.size()) == 0) {
            return entry.record;
        }
    }
    return nullptr;
}

bool CompileStringLiteral(FunctionRecord& record, Pos quote, int limit) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    Pos end = quote + 1;
    while (end < emit.textLength && emit.text[end] != '"') ++end;
    EmitByte(emit, op::STRING);
    // Bytes are copied as they stand, with no escape sequences, up to the next quote. The zero
    // emitted afterwards marks the end, so an empty literal is STRING followed by that zero alone.
    for (Pos i = quote + 1; i < end; ++i) EmitByte(emit, emit.text[i]);
    if (end >= emit.textLength) {
        context.errorMessage = msg::StringConstant;  // the position stays as recorded
        return false;
    }
    EmitByte(emit, 0);
    emit.source = end + 1;
    ReadWord(context);
    return CompileOperatorTail(record, limit);
}

}  // namespace

bool CompileExpression(FunctionRecord& record, int limit) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    // Held until this call returns, its operator tail included. In 1+2+3 each right operand gives
    // its level back before the next operator is read, so long chains do not use up the limit,
    // while every open parenthesis or unary sign keeps one more level.
    Nesting nesting(context);
    if (!nesting.ok) return false;
    if (context.HasError()) return false;
    const Pos p = SkipBlank(emit, emit.source);
    if (p == kNone) {
        RecordError(context, msg::CannotEvaluate, emit.source);
        return false;
    }
    // A non-empty word is the start of the operand and source already stands behind it. An empty
    // word means that the operand begins with the punctuation at p.
    if (emit.wordLength > 0) {
        const char first = emit.word[0];
        if (IsDigit(first) || first == '.') {
            const NumberLiteral number = ParseNumber(emit.Word());
            if (number.isFloat)
                EmitFloat(emit, number.real);
            else
                EmitInteger(emit, number.integer);
            return CompileOperatorTail(record, limit);
        }
        // A built-in name wins over a user function, and a function over a variable of the same
        // name. The error check after each attempt keeps a faulty call from being tried again as
        // something else.
        if (CompileBuiltinCall(record)) return CompileOperatorTail(record, limit);
        if (context.HasError()) return false;
        if (CompileFunctionCall(record)) return CompileOperatorTail(record, limit);
        if (context.HasError()) return false;
        if (!CompileVariableRead(record)) return false;
        return CompileOperatorTail(record, limit);
    }
    const uint8_t c = emit.text[p];
    const uint8_t next = emit.At(p + 1);
    if (c == '(') {
        emit.source = p + 1;
        ReadWord(context);
        // The inner expression gets the full limit, whatever the caller's is; the tail after ")"
        // returns to the caller's. A failure inside is not tested here because it stays recorded,
        // and both ways out below then return false.
        CompileExpression(record, level::Expression);
        const Pos q = SkipBlank(emit, emit.source);
        if (q != kNone && emit.text[q] == ')') {
            emit.source = q + 1;
            ReadWord(context);
            return CompileOperatorTail(record, limit);
        }
        if (!context.HasError()) RecordError(context, msg::ParenExpected, emit.source);
        return false;
    }
    if ((c == '+' && next == '+') || (c == '-' && next == '-')) {
        // There is no prefix increment or decrement.
        emit.source = p + 2;
        ReadWord(context);
        RecordError(context, msg::SyntaxError, emit.source);
        return false;
    }
    if (c == ')' || c == ';') {
        RecordError(context, msg::ValueExpectedPunct, p);
        return false;
    }
    if (c == '"') return CompileStringLiteral(record, p, limit);
    // "--" was refused above, while "- -a" with a blank arrives here twice and is negated twice.
    // The operand takes operators of a level below Unary; the others are left for the tail, after
    // Neg.
    if (c == '-') {
        emit.source = p + 1;
        ReadWord(context);
        if (!CompileExpression(record, level::Unary)) return false;
        EmitByte(emit, op::Neg);
        ReadWord(context);
        return CompileOperatorTail(record, limit);
    }
    if (c == '!') {
        emit.source = p + 1;
        ReadWord(context);
        if (!CompileExpression(record, level::None)) return false;
        EmitByte(emit, op::NOT);
        ReadWord(context);
        return CompileOperatorTail(record, limit);
    }
    RecordError(context, msg::SyntaxError, emit.source);
    return false;
}

// Takes operators while their level is strictly below limit, so a lower level binds tighter and
// equal levels group to the left. In a - b - c the operand b is compiled with the level of "-",
// stops at the second "-", and the first Sub is emitted before c is read.
bool CompileOperatorTail(FunctionRecord& record, int limit) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (context.HasError()) return false;
    Pos p = SkipBlank(emit, emit.source);
    if (p == kNone) {
        RecordError(context, msg::SyntaxError, emit.source);
        return false;
    }
    // Scanning does not move source. It advances once the operator is accepted, so one whose level
    // is too high stays in place for the enclosing tail.
    Token token = ScanOperator(emit, p);
    while (OperatorOf(token).level < limit) {
        if (token == Token::Question) {
            // "?" has no meaning of its own; its code would be a jump without target.
            RecordError(context, msg::SyntaxError, p);
            return false;
        }
        if (IsCompoundAssignment(token)) {
            // Compound assignments are statements, not operators.
            RecordError(context, msg::BadCalc, p);
            return false;
        }
        const OperatorInfo& info = OperatorOf(token);
        emit.source = p + info.length;
        // Saves the left value while the right operand is computed; the operator's own opcode
        // follows both.
        EmitByte(emit, op::PUSH);
        ReadWord(context);
        CompileExpression(record, info.level);
        // An error in the right operand (the nesting limit, say) stands; the
        // statement must not go on to record another one over it.
        if (context.HasError()) return false;
        EmitByte(emit, info.opcode);
        p = SkipBlank(emit, emit.source);
        if (p == kNone) break;
        token = ScanOperator(emit, p);
    }
    return true;
}

// Emits the variable's slot number first and then what to do with it: a load, a post-increment or
// decrement, or a subscript sum followed by a load.
bool CompileVariableRead(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (context.HasError()) return false;
    const Pos p = SkipBlank(emit, emit.source);
    if (p == kNone) {
        RecordError(context, msg::CannotEvaluate, emit.source);
        return false;
    }
    if (ReservedWordIndex(emit.Word()) != 0) {
        RecordError(context, msg::ValueExpectedReserved, emit.source);
        return false;
    }
    const int64_t index = FindVariable(record, emit.Word());
    if (index == kNoSlot) {
        RecordError(context, msg::VariableNotFound, emit.source);
        return false;
    }
    EmitInteger(emit, int32_t(index));
    emit.source = p;
    if (!ReadWord(context)) {  // a word right after the variable is passed over
        if (!WordTooLongRecorded(context)) RecordError(context, msg::SyntaxError, emit.source);
        return false;
    }
    const Pos q = SkipBlank(emit, emit.source);
    if (q == kNone) {
        RecordError(context, msg::SemicolonExpected, emit.source);
        return false;
    }
    const uint8_t c = emit.text[q];
    const uint8_t next = emit.At(q + 1);
    // PostInc and PostDec take the place of the load and work from the slot number just emitted.
    if (c == '+' && next == '+') {
        EmitByte(emit, op::PostInc);
        emit.source = q + 2;
        return true;
    }
    if (c == '-' && next == '-') {
        EmitByte(emit, op::PostDec);
        emit.source = q + 2;
        return true;
    }
    if (c != '[') {
        // The sign of the index tells the kinds apart: negative for locals, zero and up for
        // globals.
        EmitByte(emit, index < 0 ? op::LoadLocal : op::LoadGlobal);
        return true;
    }
    if (index < 0) {
        RecordError(context, msg::LocalSubscript, q);
        return false;
    }
    emit.source = q + 1;
    // The subscript is added to the base slot. For a global at slot 5, a[2] emits 5, PUSH, 2, Add,
    // LoadGlobal and so reads slot 7.
    EmitByte(emit, op::PUSH);
    ReadWord(context);
    CompileExpression(record, level::Expression);
    const Pos r = SkipBlank(emit, emit.source);
    if (r != kNone && emit.text[r] == ']') {
        EmitByte(emit, op::Add);
        EmitByte(emit, op::LoadGlobal);
        emit.source = r + 1;
        return true;
    }
    RecordError(context, msg::BracketExpected, q);
    return false;
}

bool CompileBuiltinCall(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (emit.wordLength == 0) return false;
    if (SkipBlank(emit, emit.source) == kNone) return false;
    const BuiltinRecord* builtin = LookUpBuiltin(emit.Word());
    if (!builtin) return false;
    const Pos q = SkipBlank(emit, emit.source);
    // q needs no test for kNone, since the same skip from the same position succeeded at the top.
    if (emit.text[q] != '(') {
        RecordError(context, msg::NoArguments, emit.source);
        return false;
    }
    emit.source = q + 1;
    // One letter stands for one argument, a vector included, unlike in a user function's
    // signature. The bound of 15 ends the count if no terminator comes earlier.
    const size_t letters = strnlen(builtin->arguments, 15);
    for (size_t i = 0; i < letters; ++i) {
        ReadWord(context);
        if (!CompileExpression(record, level::Expression)) {
            RecordError(context, msg::InvalidArgumentValue, emit.source);
            return false;
        }
        EmitConversion(emit, builtin->arguments[i]);
        // The last argument is not pushed but stays the current value when the opcode runs: two
        // arguments give first, PUSH, second, opcode, each with its conversion.
        if (i + 1 == letters) break;
        EmitByte(emit, op::PUSH);
        const Pos r = SkipBlank(emit, emit.source);
        if (r == kNone || emit.text[r] != ',') {
            RecordError(context, msg::InvalidArguments, emit.source);
            return false;
        }
        emit.source = r + 1;
    }
    const Pos r = SkipBlank(emit, emit.source);
    if (r != kNone && emit.text[r] == ')') {
        EmitByte(emit, builtin->opcode);
        emit.source = r + 1;
        return true;
    }
    // A surplus argument ends up here too, because the comma after the last expected one is not
    // ")".
    RecordError(context, msg::BuiltinParenNotFound, emit.source);
    return false;
}

// The emitted order is MarkFrame, the result placeholder if there is one, the arguments, then the
// callee's slot, LoadGlobal and CALL. Every argument is pushed, even the last, because the
// callee's value is loaded after them.
bool CompileFunctionCall(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    FunctionRecord* callee = FindFunction(context, emit.Word());
    if (!callee) return false;
    const Pos q = SkipBlank(emit, emit.source);
    if (q == kNone) {
        RecordError(context, msg::SyntaxError, emit.source);
        return false;
    }
    if (emit.text[q] != '(') {
        RecordError(context, msg::FunctionArguments, emit.source);
        return false;
    }
    emit.source = q + 1;
    EmitByte(emit, op::MarkFrame);
    if (callee->resultType) {
        // The result placeholder has its own slot, so every argument lands in
        // its parameter's slot of the callee's frame.
        EmitInteger(emit, 0);
        EmitConversion(emit, callee->resultType);
        EmitByte(emit, op::PUSH);
    }
    int position = 0;
    while (position < 15) {
        const char letter = callee->signature[position];
        if (!letter) break;
        ReadWord(context);
        CompileExpression(record, level::Expression);
        // The callee's frame retags its slots without converting them, so each
        // argument is converted to its parameter's type here.
        EmitConversion(emit, letter);
        EmitByte(emit, op::PUSH);
        // A vector is one expression but covers three signature positions. With a float at
        // position 0 and a vector at 1, the next letter is read at 4.
        position += letter == 'v' ? 3 : 1;
        if (position >= 15 || !callee->signature[position]) break;
        const Pos r = SkipBlank(emit, emit.source);
        if (r == kNone || emit.text[r] != ',') {
            RecordError(context, msg::ParameterError, emit.source);
            return false;
        }
        emit.source = r + 1;
    }
    const Pos r = SkipBlank(emit, emit.source);
    if (r == kNone || emit.text[r] != ')') {
        RecordError(context, msg::ParameterError, emit.source);
        return false;
    }
    const int64_t slot = FindGlobal(context, callee->name);
    if (slot == kNoSlot) {
        // Only when the function's slot could not be declared (an error stands).
        if (!context.HasError()) RecordError(context, msg::SyntaxError, emit.source);
        return false;
    }
    EmitInteger(emit, int32_t(slot));
    EmitByte(emit, op::LoadGlobal);
    EmitByte(emit, op::CALL);
    emit.source = r + 1;
    return true;
}

}  // namespace compiler
