// Statements of function bodies: declarations, blocks, calls, assignments,
// if/else, while, for, break and continue.
#include "Internal.h"
#include "machine/Opcodes.h"

namespace compiler {

namespace {

// Function bodies are compiled in one forward walk, each statement being turned into code as it is
// read. The caller reads a word, and the routine it calls decides from that word and the next
// character what the statement is. CompileFunctionBody and CompileBlock run the lists,
// CompileStatement picks the kind, and if, while and for come back through CompileStatementOrBlock
// for their inner statements. Forward jumps get an empty field that is patched when the target is
// reached, while the break and continue targets are shared through the emit state. A false result
// without a recorded error can mean just "not this kind".
bool IsLocalTypeWord(std::string_view word) { return IsVariableType(TypeOfWord(word)); }

// Returns the offset of the four-byte target field, not of the opcode: an opcode at 100 gives 101,
// and the next instruction starts at 105. The caller must hand the offset to PatchJump once the
// target is known, or the field keeps its zero. An offset stays usable even if the code buffer
// moves.
uint32_t EmitJump(EmitState& emit, uint8_t opcode) {
    EmitByte(emit, opcode);
    const uint32_t field = emit.codeSize;
    EmitInt32(emit, 0);
    return field;
}

void EmitJumpTo(EmitState& emit, uint8_t opcode, uint32_t target) {
    const uint32_t field = EmitJump(emit, opcode);
    PatchJump(emit, field, target);
}

// A local declaration led by "int", "float" or "vector": nothing for a bare
// name, the store for an initialiser; the ";" is consumed.
bool CompileLocalDeclaration(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (!ReadWord(context)) return false;
    if (SkipBlank(emit, emit.source) == kNone) return false;
    // A true result does not mean that the assignment was good: an error it recorded still stands
    // in the context. CompileStatement therefore looks at HasError after this call, not at the
    // result.
    if (!CompileAssignment(record)) return true;  // the body goes on with its next word
    if (!SkipToSemicolon(context)) return false;
    if (emit.text[emit.source] != ';') return false;
    emit.source += 1;
    return true;
}

// "void" in a body: a variable cannot be void, so «void x;» and «void x = …»
// are rejected at the name; anything else is passed over to its ";".
bool CompileVoidDeclaration(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    const Pos name = SkipBlank(emit, emit.source);
    if (name != kNone && !IsSeparator(emit.text[name])) {
        Pos end = name;
        while (end < emit.textLength && !IsSeparator(emit.text[end])) ++end;
        const Pos after = SkipBlank(emit, end);
        if (after != kNone && (emit.text[after] == ';' || emit.text[after] == '=')) {
            RecordError(context, msg::SyntaxError, name);
            return false;
        }
    }
    if (!SkipToSemicolon(context)) return false;
    if (emit.text[emit.source] != ';') return false;
    emit.source += 1;
    return true;
}

// "dimension" in a body declares nothing; the ";" that ends it is then
// compiled as an empty statement.
bool CompileDimension(FunctionRecord& record) { return SkipToSemicolon(*record.owner); }

// Jumps back to the loop's own IFGOTO, which is already emitted, instead of forward to the unknown
// end. With the IFGOTO at offset 40, a break loads 0 and goes to 40, and from there the one
// patched exit field leads out. No list of open break jumps has to be kept.
bool CompileBreak(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (emit.breakTarget == 0) {
        RecordError(context, msg::NoLoopBreak, emit.source);
        return false;
    }
    // The zero makes the loop's IFGOTO take its exit.
    EmitInteger(emit, 0);
    EmitJumpTo(emit, op::GOTO, emit.breakTarget);
    const Pos r = SkipBlank(emit, emit.source);
    if (r == kNone || emit.text[r] != ';') {
        RecordError(context, msg::SemicolonExpected, emit.source);
        return false;
    }
    emit.source = r + 1;
    return true;
}

// The target is already emitted here as well: the condition of a while, or the update part of a
// for. No value is loaded, since the condition is computed afresh from there.
bool CompileContinue(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (emit.continueTarget == 0) {
        RecordError(context, msg::NoLoopContinue, emit.source);
        return false;
    }
    EmitJumpTo(emit, op::GOTO, emit.continueTarget);
    const Pos r = SkipBlank(emit, emit.source);
    if (r == kNone || emit.text[r] != ';') {
        RecordError(context, msg::SemicolonExpected, emit.source);
        return false;
    }
    emit.source = r + 1;
    return true;
}

// A statement of a block or body failed: make sure a message stands.
bool ReportStatementFailure(CompilerContext& context, bool inBody) {
    // The first error is the most exact one, so it is kept, and a general message is added only
    // when a statement failed silently. The result is false in every case, which lets callers
    // return it directly.
    if (context.HasError()) return false;
    EmitState& emit = context.emit;
    const Pos q = SkipBlank(emit, emit.source);
    if (q != kNone)
        RecordError(context, msg::MissingCloseBrace, q);
    else if (inBody)
        RecordError(context, msg::BraceExpectedBody, Before(emit.source));
    else
        RecordError(context, msg::ExpectingCloseBrace, kNone);
    return false;
}

// Saves the targets of the enclosing loop and puts them back on every way out, early error returns
// included. After an inner loop ends, a break thus refers to the outer loop again, or to none when
// the saved value is 0. It holds a reference, so it must not outlive the emit state.
struct LoopTargets {
    EmitState& emit;
    uint32_t breakTarget, continueTarget;
    explicit LoopTargets(EmitState& e)
        : emit(e), breakTarget(e.breakTarget), continueTarget(e.continueTarget) {}
    ~LoopTargets() {
        emit.breakTarget = breakTarget;
        emit.continueTarget = continueTarget;
    }
};

}  // namespace

// Compiles the list from "{" to "}" and closes it with a RETURN, so execution cannot run on into
// the next body. An assignment takes two rounds: it leaves its ";" in place, and the next round
// compiles that as an empty statement, which emits ClearStack.
bool CompileFunctionBody(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    const Pos p = SkipBlank(emit, emit.source);
    if (p == kNone || emit.text[p] != '{') {
        RecordError(context, msg::MissingBody, emit.source);
        return false;
    }
    emit.source = p + 1;
    if (!ReadWord(context)) {
        if (!WordTooLongRecorded(context)) RecordError(context, msg::BraceExpectedBody, Before(emit.source));
        return false;
    }
    for (;;) {
        const std::string_view word = emit.Word();
        if (word.empty() && emit.At(emit.source) == '}') {
            MarkStatement(context, emit.source);
            EmitByte(emit, op::RETURN);
            emit.source += 1;
            return true;
        }
        if (word.empty() && emit.At(emit.source) == '{') {
            if (!CompileBlock(record)) return false;
        } else if (IsLocalTypeWord(word) && emit.At(SkipBlank(emit, emit.source)) != '(') {
            MarkStatement(context, emit.source - emit.wordLength);
            if (!CompileLocalDeclaration(record)) return ReportStatementFailure(context, true);
        } else if (word == "void") {
            if (!CompileVoidDeclaration(record)) return ReportStatementFailure(context, true);
        } else if (word == "dimension") {
            if (!CompileDimension(record)) return ReportStatementFailure(context, true);
        } else if (!CompileStatement(record)) {
            return ReportStatementFailure(context, true);
        }
        if (!ReadWord(context)) {
            if (!WordTooLongRecorded(context))
                RecordError(context, msg::BraceExpectedBody, Before(emit.source));
            return false;
        }
    }
}

// The first statement is handled before the loop. An empty block "{}" works because
// CompileStatement accepts a "}" without consuming it, and the loop then finds the brace and steps
// past it. Every false return leaves an error recorded, so callers need not add one.
bool CompileBlock(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    const Pos p = SkipBlank(emit, emit.source);
    if (p == kNone) {
        RecordError(context, msg::SyntaxError, emit.source);
        return false;
    }
    if (emit.text[p] != '{') {
        RecordError(context, msg::ExpectingOpenBrace, p);
        return false;
    }
    emit.source = p + 1;
    ReadWord(context);
    if (!CompileStatementOrBlock(record)) return ReportStatementFailure(context, false);
    for (;;) {
        if (context.HasError()) return false;
        const bool read = ReadWord(context);
        const Pos q = SkipBlank(emit, emit.source);
        if (!read || q == kNone) {
            if (!context.HasError()) RecordError(context, msg::ExpectingCloseBrace, kNone);
            return false;
        }
        // Blanks are stepped over here so that the next statement starts on a real character.
        emit.source = q;
        if (emit.text[q] == '}') {
            emit.source = q + 1;
            return true;
        }
        if (!CompileStatementOrBlock(record)) return ReportStatementFailure(context, false);
    }
}

// The nested statements of blocks, if, while and for come through here, so this one guard covers
// the recursion between them. The caller must have read the next word already, because
// CompileStatement works from the current one.
bool CompileStatementOrBlock(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    Nesting nesting(context);
    if (!nesting.ok) return false;
    const Pos p = SkipBlank(context.emit, context.emit.source);
    if (p == kNone) return false;
    if (context.emit.text[p] == '{') return CompileBlock(record);
    return CompileStatement(record);
}

// Tries the kinds in turn: declaration, built-in call, function call, keyword, assignment. Each
// try may succeed, fail with an error, or decline without one, hence the HasError test between
// them. A try that declines must leave the source and the current word as they were, since the
// next one starts from the same place.
bool CompileStatement(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    const Pos p = SkipBlank(emit, emit.source);
    if (p == kNone) return false;
    const std::string_view word = emit.Word();
    // A lone ";" (also the one after an assignment) is no statement of its own.
    if (!word.empty()) MarkStatement(context, emit.source - emit.wordLength);
    if (emit.text[p] == ';' && word.empty()) {
        // This is where the value stack is emptied between statements: the ";" that an assignment
        // leaves behind arrives here.
        EmitByte(emit, op::ClearStack);
        emit.source = p + 1;
        return true;
    }
    if (emit.text[p] == '}') return true;  // the enclosing list ends here
    if (word.empty()) return false;
    if ((IsLocalTypeWord(word) || word == "void") && emit.text[p] != '(') {
        if (word == "void")
            CompileVoidDeclaration(record);
        else
            CompileLocalDeclaration(record);
        return !context.HasError();
    }
    if (context.HasError()) return false;
    if (CompileBuiltinCall(record)) return true;
    if (context.HasError()) return false;
    if (CompileFunctionCall(record)) return true;
    if (context.HasError()) return false;
    if (word == "if") return CompileIf(record);
    if (word == "break") return CompileBreak(record);
    if (word == "continue") return CompileContinue(record);
    if (word == "while") return CompileWhile(record);
    if (word == "for") return CompileFor(record);
    // A name followed by "(" that neither call routine accepted is declined here too, without an
    // error, and so ends in the unknown word message below.
    if (CompileAssignment(record)) return true;
    if (context.HasError()) return false;
    RecordError(context, msg::UnknownWord, emit.source);
    return false;
}

// Emits the target slot first and the value second, then a store that uses both. The sign of the
// index tells the two kinds of variable apart: negative is a local, zero or more a global, and
// kNoSlot is an unknown name. On success the source stands before the ";", which is left for the
// caller.
bool CompileAssignment(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (context.HasError()) return false;
    if (emit.wordLength == 0) return false;
    // Copied, because the reads below replace the current word while the name may still be needed.
    const std::string name(emit.Word());
    const Pos q = SkipBlank(emit, emit.source);
    const uint8_t c = emit.At(q);
    const uint8_t c1 = q == kNone ? 0 : emit.At(q + 1);
    const uint8_t c2 = q == kNone ? 0 : emit.At(q + 2);

    auto finish = [&]() {
        const Pos r = SkipBlank(emit, emit.source);
        if (r != kNone && emit.text[r] == ';') return true;  // the ";" stays
        RecordError(context, msg::MissingSemicolon, r);
        return false;
    };
    auto target = [&](int64_t& index) {
        index = FindVariable(record, name);
        if (index != kNoSlot) return true;
        RecordError(context, msg::UnknownVariable, emit.source);
        return false;
    };

    int64_t index = kNoSlot;
    if (c == '(') return false;  // a call, not an assignment
    if (c == '[') {
        if (!target(index)) return false;
        // Arrays live in global slots only, so a local cannot take a subscript.
        if (index < 0) {
            RecordError(context, msg::LocalSubscript, q);
            return false;
        }
        emit.source = q + 1;
        // The element's slot is computed at run time as the base plus the subscript: base 5 and
        // subscript 2 give slot 7. It is pushed before the value is compiled, so that StoreGlobal
        // finds it beneath.
        EmitInteger(emit, int32_t(index));
        EmitByte(emit, op::PUSH);
        ReadWord(context);
        CompileExpression(record, level::Expression);
        EmitByte(emit, op::Add);
        EmitByte(emit, op::PUSH);
        const Pos r = SkipBlank(emit, emit.source);
        if (r == kNone || emit.text[r] != ']') {
            RecordError(context, msg::ArrayBracket, emit.source);
            return false;
        }
        const Pos s = SkipBlank(emit, r + 1);
        if (s == kNone || emit.text[s] != '=') {
            RecordError(context, msg::SyntaxError, emit.source);
            return false;
        }
        emit.source = s + 1;
        ReadWord(context);
        CompileExpression(record, level::Expression);
        EmitByte(emit, op::StoreGlobal);
        return finish();
    }
    if ((c == '+' && c1 == '+') || (c == '-' && c1 == '-')) {
        if (!target(index)) return false;
        emit.source = q + 2;
        // The opcode works on the slot number itself, so nothing is pushed, and the same opcode
        // serves locals and globals because the sign of the index goes with it.
        EmitInteger(emit, int32_t(index));
        EmitByte(emit, c == '+' ? op::PostInc : op::PostDec);
        return finish();
    }
    if (c == '=') {
        if (!target(index)) return false;
        emit.source = q + 1;
        EmitInteger(emit, int32_t(index));
        EmitByte(emit, op::PUSH);
        if (!ReadWord(context)) return false;
        if (!CompileExpression(record, level::Expression)) return false;
        EmitByte(emit, index < 0 ? op::StoreLocal : op::StoreGlobal);
        return finish();
    }
    // A compound assignment has its "=" as second character, as in "a += 2", or as third, as in "a
    // <<= 1". With neither, the word stands alone and no code is needed.
    if (c1 != '=' && c2 != '=') {
        // A bare name: nothing to do.
        const Pos r = SkipBlank(emit, emit.source);
        if (r != kNone && emit.text[r] == ';') return true;
        RecordError(context, msg::MissingSemicolon, r);
        return false;
    }
    const Token token = ScanOperator(emit, q);
    if (token == Token::None) {
        RecordError(context, msg::BadCalc, q);
        return false;
    }
    if (!target(index)) return false;
    // Past the "=" that brought us here: "<<=" and ">>=" are three characters,
    // everything else (including a mistyped "==" or "<=") is taken as two.
    emit.source = q + ((token == Token::ShlAssign || token == Token::ShrAssign) ? 3 : 2);
    // The slot is emitted twice: the first copy waits for the store, the second is used up by the
    // load of the old value. For "a += 2" with slot 4 this gives: integer 4, PUSH, integer 4,
    // LoadGlobal, PUSH, the code for 2, the add, StoreGlobal.
    EmitInteger(emit, int32_t(index));
    EmitByte(emit, op::PUSH);
    EmitInteger(emit, int32_t(index));
    EmitByte(emit, index < 0 ? op::LoadLocal : op::LoadGlobal);
    EmitByte(emit, op::PUSH);
    if (!ReadWord(context)) return false;
    if (!CompileExpression(record, level::Expression)) return false;
    // A mistyped "a == 3" gets this far, since its second character is "=". It must be stopped
    // before OperatorOf is asked for the operation of a compound token.
    if (!IsCompoundAssignment(token)) {
        RecordError(context, msg::UnknownVariable, emit.source);
        return false;
    }
    const uint8_t operation = OperatorOf(token).opcode;
    EmitByte(emit, operation);
    EmitByte(emit, index < 0 ? op::StoreLocal : op::StoreGlobal);
    return finish();
}

// The source must stand exactly on the "(", and ends just past the ")". The value is left
// unpushed, ready for the IFGOTO that the caller emits straight after. An empty "()" is an error,
// not a true condition.
bool CompileCondition(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (context.HasError()) return false;
    if (emit.At(emit.source) != '(') return false;
    const Pos r = SkipBlank(emit, emit.source + 1);
    if (r != kNone && emit.text[r] == ')') {
        RecordError(context, msg::EmptyCondition, r);
        return false;
    }
    emit.source = r == kNone ? emit.textLength : r;
    ReadWord(context);
    if (!CompileExpression(record, level::Expression)) return false;
    const Pos s = SkipBlank(emit, emit.source);
    if (s != kNone && emit.text[s] == ')') {
        emit.source = s + 1;
        return true;
    }
    RecordError(context, msg::ConditionParen, emit.source);
    return false;
}

// IFGOTO jumps when the condition is zero, so it leads past the first branch. Example: IFGOTO at
// 50, first branch from 55 to 69, GOTO at 70, second branch from 75 to 89. The field at 51 is
// patched to 75 and the one at 71 to 90.
bool CompileIf(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (emit.Word() != "if") return false;
    if (context.HasError()) return false;
    const Pos q = SkipBlank(emit, emit.source);
    if (q == kNone || emit.text[q] != '(') {
        RecordError(context, msg::IfNeedsParens, q);
        return false;
    }
    emit.source = q;
    if (!CompileCondition(record)) return false;
    const uint32_t skipThen = EmitJump(emit, op::IFGOTO);
    ReadWord(context);
    if (!CompileStatementOrBlock(record)) return false;
    const Pos s = SkipBlank(emit, emit.source);
    if (s != kNone) {
        emit.source = s;
        // The letters are compared in the text without reading a word, so that a statement which
        // is not an "else" remains for the caller. The separator test keeps a name such as
        // "elsewhere" from matching.
        const bool isElse = emit.At(s) == 'e' && emit.At(s + 1) == 'l' && emit.At(s + 2) == 's' &&
                            emit.At(s + 3) == 'e' && IsSeparator(emit.At(s + 4));
        if (isElse) {
            ReadWord(context);  // "else"
            if (SkipBlank(emit, emit.source) != kNone) {
                const uint32_t skipElse = EmitJump(emit, op::GOTO);
                // Must be taken after the GOTO is emitted: a false condition has to land behind
                // that jump, or it would skip the second branch as well.
                const uint32_t elseStart = emit.codeSize;
                ReadWord(context);
                if (!CompileStatementOrBlock(record)) return false;
                PatchJump(emit, skipElse, emit.codeSize);
                PatchJump(emit, skipThen, elseStart);
                return true;
            }
        }
    }
    PatchJump(emit, skipThen, emit.codeSize);
    return true;
}

// Layout: condition, IFGOTO to the exit, body, GOTO back to the condition. With the condition at
// 20 and the IFGOTO at 30, a body from 35 to 49 is followed by the GOTO at 50, and the exit field
// at 31 is patched to 55.
bool CompileWhile(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (emit.Word() != "while") return false;
    const Pos q = SkipBlank(emit, emit.source);
    if (q == kNone || emit.text[q] != '(') {
        RecordError(context, msg::WhileNeedsParens, q);
        return false;
    }
    LoopTargets saved(emit);
    emit.source = q;
    const uint32_t loop = emit.codeSize;
    emit.continueTarget = loop;
    if (!CompileCondition(record)) return false;
    // Points at the IFGOTO about to be emitted, not at the exit, so that the zero loaded by a
    // break decides the jump.
    emit.breakTarget = emit.codeSize;
    const uint32_t exit = EmitJump(emit, op::IFGOTO);
    ReadWord(context);
    if (!CompileStatementOrBlock(record)) return false;
    EmitJumpTo(emit, op::GOTO, loop);
    PatchJump(emit, exit, emit.codeSize);
    return true;
}

// The update stands before the body in the source and is emitted in that order too, so jumps
// restore the running order. Example: condition at 30, IFGOTO at 40, GOTO at 45, update at 50,
// GOTO 30 at 58, body at 63, GOTO 50 at 80, exit at 85. The field at 46 is patched to 63 and the
// one at 41 to 85.
bool CompileFor(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (emit.Word() != "for") return false;
    const Pos q = SkipBlank(emit, emit.source);
    if (q == kNone || emit.text[q] != '(') {
        RecordError(context, msg::ForNeedsParens, q);
        return false;
    }
    LoopTargets saved(emit);
    emit.source = q + 1;
    ReadWord(context);
    // An assignment leaves its ";" in place, and the check below relies on finding it. Success is
    // judged by HasError, not by the result.
    CompileStatement(record);  // the initialisation
    if (context.HasError()) return false;
    const uint32_t condition = emit.codeSize;
    const Pos r = SkipBlank(emit, emit.source);
    if (r == kNone || emit.text[r] != ';') {
        RecordError(context, msg::SyntaxError, emit.source);
        return false;
    }
    emit.source = r + 1;
    // Condition and update get marks of their own, because each is run again on every turn, apart
    // from the initialisation.
    if (const Pos c = SkipBlank(emit, emit.source); c != kNone) MarkStatement(context, c);
    ReadWord(context);
    if (!CompileExpression(record, level::Expression)) return false;
    const Pos s = SkipBlank(emit, emit.source);
    if (s == kNone || emit.text[s] != ';') {
        RecordError(context, msg::ForSyntax, emit.source);
        return false;
    }
    emit.source = s + 1;
    emit.breakTarget = emit.codeSize;
    const uint32_t exit = EmitJump(emit, op::IFGOTO);
    const uint32_t toBody = EmitJump(emit, op::GOTO);
    const uint32_t update = emit.codeSize;
    // A continue must still run the update before the condition is tested again, so it goes here
    // and not to the condition.
    emit.continueTarget = update;
    if (const Pos u = SkipBlank(emit, emit.source); u != kNone) MarkStatement(context, u);
    ReadWord(context);
    CompileExpression(record, level::Expression);  // the update
    const Pos t = SkipBlank(emit, emit.source);
    if (t == kNone || emit.text[t] != ')') {
        RecordError(context, msg::ForSyntax, emit.source);
        return false;
    }
    emit.source = t + 1;
    EmitJumpTo(emit, op::GOTO, condition);
    // The body starts only now, behind the update and its jump, so this is the first moment its
    // offset is known.
    PatchJump(emit, toBody, emit.codeSize);
    ReadWord(context);
    if (!CompileStatementOrBlock(record)) return false;
    EmitJumpTo(emit, op::GOTO, update);
    PatchJump(emit, exit, emit.codeSize);
    return true;
}

}  // namespace compiler
