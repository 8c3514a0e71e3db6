// The program level: pass 1 fills the symbol tables, pass 2 emits the code
// image (global layout, initialisers, function offsets, the jump to main,
// the function bodies).
#include <cstring>
#include <string>

#include "Internal.h"
#include "machine/Opcodes.h"

namespace compiler {

namespace {

// Compilation makes two walks over the same source text. ScanProgram walks it first and emits no
// code: it makes a function record for each function, gives globals their slots and has
// ScanParameters and ScanBody collect the locals. GenerateProgram needs those tables, so it must
// run second. It rewinds the source, lets GenerateGlobals emit the slot layout, the initialisers
// and a placeholder address for each function, and then CompileFunction fills in the bodies. Both
// walks share the emit state, whose source position and current word move forward with each read,
// so every step depends on where the one before it stopped.
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Function names count only up to kNameLength characters, so two longer names that agree that far
// are one function. The record, the index and the lookups of pass 2 must use the same cut, or a
// long name would be stored under one key and sought under another. The result is a view into the
// argument, whose storage has to outlive it.
std::string_view CutName(std::string_view name) {
    return name.size() > size_t(kNameLength) ? name.substr(0, kNameLength) : name;
}

// The letter a top-level type word gives: "dimension" takes the letter of
// the latest int, float or vector declaration ('i' before any).
char TopLevelLetter(ValueType type, char& lastLetter) {
    if (type == ValueType::Dimension) return lastLetter;
    const char letter = LetterOf(type);
    // A type word without a letter leaves the remembered one alone, so after "float a; void f()
    // {…}" a following "dimension b;" still takes the letter of float.
    if (letter) lastLetter = letter;
    return letter;
}

// Where a declared name stands: the word just read, or (for an empty name)
// the character after the type word.
Pos NamePosition(const EmitState& emit) {
    // After a read the source stands just past the word, so the start is found by going back its
    // length: source 20 and length 4 give 16.
    if (emit.wordLength > 0) return emit.source - emit.wordLength;
    return emit.source;
}

}  // namespace

// Walks the top-level declarations once, choosing the case by the character after the name: "("
// for a function, ";" or "=" for a variable, "[" for an array. Several early returns record no
// error, because GenerateGlobals walks the same text again and reports what it finds there. Both
// passes must keep the same rule for the letters, which is why each starts lastLetter at 'i'.
void ScanProgram(CompilerContext& context) {
    EmitState& emit = context.emit;
    emit.source = emit.sourceStart;
    if (!ReadWord(context)) return;
    Pos previousNameEnd = emit.sourceStart;
    char lastLetter = 'i';
    for (;;) {
        const ValueType type = TypeOfWord(emit.Word());
        if (type == ValueType::None) return;  // pass 2 reports it
        const char letter = TopLevelLetter(type, lastLetter);
        const bool isVoid = type == ValueType::Void;
        if (!ReadWord(context)) {
            if (!WordTooLongRecorded(context))
                RecordError(context, msg::SyntaxError, SkipBlank(emit, previousNameEnd));
            return;
        }
        const std::string name(emit.Word());
        const Pos namePosition = NamePosition(emit);
        previousNameEnd = emit.source;
        const Pos q = SkipBlank(emit, emit.source);
        const uint8_t c = emit.At(q);
        if (c == '(') {
            FunctionRecord& record = NewFunctionRecord(context);
            // The cut bounds the copy into the record. The full name is kept as well, for
            // declaring the global below.
            std::string_view cut = CutName(name);
            std::memcpy(record.name, cut.data(), cut.size());
            record.namePosition = namePosition;
            record.resultType = letter;
            record.sourcePosition = emit.source;
            if (!cut.empty()) {
                context.functionIndex.Set(cut, uint32_t(context.functions.size() - 1));
            }
            // Pass 1 ends where the parameter list fails; a failed body scan
            // leaves its error for pass 2 to confirm or replace.
            const bool parametersRead = ScanParameters(record);
            // Has to be taken between the two scans: at this point the record holds just the
            // parameters, while ScanBody adds the locals of the body to the same count.
            record.parameterSlots = record.LocalCount();
            if (!parametersRead) return;
            ScanBody(record);
            if (record.LocalCount() > uint32_t(kMaxLocalSlots)) {
                RecordError(context, msg::TooManyLocals, namePosition);
            }
            // A function also occupies a global slot, of letter 'p', where its code address is
            // stored at run time. A second function of the same name meets a 'p' and passes; any
            // other letter means that a variable already owns the name.
            if (!name.empty()) {
                const int64_t slot = DeclareGlobal(context, name, 'p', namePosition);
                if (slot != kNoSlot && context.globalLetters[uint32_t(slot)] != 'p') {
                    RecordError(context, msg::FunctionNameUsed, emit.source);
                }
            }
        } else if (c == ';' || c == '=') {
            if (isVoid)
                RecordError(context, msg::SyntaxError, namePosition);
            else
                DeclareGlobal(context, name, letter, namePosition);
            if (c == ';') {
                emit.source = q + 1;
            } else {
                // The initialiser is compiled by pass 2 only.
                if (!SkipToSemicolon(context)) return;
                // SkipToSemicolon can succeed on a character other than ";", so the character has
                // to be tested before it is stepped over.
                if (emit.text[emit.source] != ';') return;
                emit.source += 1;
            }
        } else if (c == '[') {
            const Pos digits = SkipBlank(emit, q + 1);
            if (digits == kNone) {
                RecordError(context, msg::SyntaxErrorTop, emit.textLength - 1);
                return;
            }
            uint64_t elements = 0;
            Pos p = digits;
            while (p < emit.textLength && IsDigit(emit.text[p])) {
                elements = elements * 10 + (emit.text[p] - '0');
                // Capping inside the loop keeps a long run of digits from overflowing the count
                // and lets the later cast to 32 bits keep its value. Once over the limit the count
                // stays there: ten times the capped value is again too large, so each further
                // digit sets it back to kMaxGlobalSlots + 1.
                if (elements > kMaxGlobalSlots) elements = kMaxGlobalSlots + 1;  // too many anyway
                ++p;
            }
            const Pos r = SkipBlank(emit, p);
            if (r == kNone) {
                RecordError(context, msg::SyntaxErrorTop, emit.textLength - 1);
                return;
            }
            if (emit.text[r] != ']') {
                RecordError(context, msg::ArrayMissing, r - 1);
            } else {
                // Vector and void arrays are rejected by pass 2.
                if (isVoid)
                    RecordError(context, msg::SyntaxError, namePosition);
                else if (letter != 'v')
                    DeclareGlobalArray(context, name, letter, uint32_t(elements), namePosition);
                emit.source = r + 1;
                if (!SkipToSemicolon(context)) return;
                if (emit.text[emit.source] != ';') return;
                emit.source += 1;
            }
        } else {
            RecordError(context, msg::SyntaxErrorTop, q);
            return;
        }
        if (!ReadWord(context)) return;
    }
}

// Expects the source just before the "(", which ScanProgram has already seen, and leaves it just
// past the ")". Each parameter becomes a local of the record, in order, and adds its letters to
// the signature. A comma is merely stepped over. False means that the list could not be read to
// its end; for an unknown word no error is recorded here.
bool ScanParameters(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    const Pos open = SkipBlank(emit, emit.source);
    emit.source = open + 1;
    Pos previousEnd = open;
    for (;;) {
        if (!ReadWord(context)) return false;
        const std::string_view word = emit.Word();
        if (word.empty()) {
            const uint8_t c = emit.text[emit.source];
            if (c == ')') {
                emit.source += 1;
                return true;
            }
            if (c == ',') {
                emit.source += 1;
                continue;
            }
            RecordError(context, msg::SyntaxError, emit.source);
            return false;
        }
        const ValueType type = TypeOfWord(word);
        if (IsVariableType(type)) {
            const char letter = LetterOf(type);
            if (!ReadWord(context)) {
                if (!WordTooLongRecorded(context)) RecordError(context, msg::SyntaxError, emit.source);
                return false;
            }
            DeclareLocal(record, emit.Word(), letter);
            // A vector takes three letters, one for each component, so an 'i' parameter followed
            // by a vector gives "ivyz", four letters. The three are added together or not at all,
            // and a parameter whose letters do not fit is still declared as a local.
            const int needed = letter == 'v' ? 3 : 1;
            if (record.signatureLength + needed <= kMaxSignatureLetters) {
                if (letter == 'v') {
                    std::memcpy(record.signature + record.signatureLength, "vyz", 3);
                } else {
                    record.signature[record.signatureLength] = letter;
                }
                record.signatureLength += needed;
            }
            previousEnd = emit.source;
            continue;
        }
        if (type == ValueType::Void) {
            // The error is recorded but the scan goes on, so parameters after a "void" are still
            // declared.
            RecordError(context, msg::SyntaxError, previousEnd);
            continue;
        }
        return false;
    }
}

// Collects the local declarations from the "{" to its matching "}", calling itself for inner
// braces. The inner calls use the same record, so a variable declared in a nested block belongs to
// the frame of the whole function. Other statements are only skipped. The Nesting guard lives as
// long as the call, and the recursion stops where it is not ok.
bool ScanBody(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    Nesting nesting(context);
    if (!nesting.ok) return false;
    const Pos q = SkipBlank(emit, emit.source);
    if (q == kNone) {
        RecordError(context, msg::NoStatements, kNone);
        return false;
    }
    if (emit.text[q] != '{') RecordError(context, msg::NoStatements, q);
    emit.source = q + 1;
    if (!ReadWord(context)) return false;
    for (;;) {
        const ValueType type = TypeOfWord(emit.Word());
        // The word "dimension" matches neither branch, so it is passed over alone and the next
        // round starts with the word after it.
        if (type != ValueType::None && type != ValueType::Dimension) {
            const char letter = LetterOf(type);
            if (!ReadWord(context)) {
                if (!WordTooLongRecorded(context)) RecordError(context, msg::SyntaxError, emit.source);
                return false;
            }
            const std::string name(emit.Word());
            const Pos namePosition = NamePosition(emit);
            const Pos r = SkipBlank(emit, emit.source);
            const uint8_t c = emit.At(r);
            if (c == '(') {
                if (!name.empty()) {
                    RecordError(context, msg::NestedFunction, r);
                    return false;
                }
                // A type word right before "(" is a call such as vector(…).
                if (!SkipToSemicolon(context)) return false;
                if (emit.text[emit.source] != ';') {
                    RecordError(context, msg::NestedFunction, emit.source);
                    return false;
                }
                emit.source += 1;
            } else if (c == ';' || c == '=') {
                if (type == ValueType::Void)
                    RecordError(context, msg::SyntaxError, namePosition);
                else
                    DeclareLocal(record, name, letter);
            } else {
                RecordError(context, msg::SyntaxError, r);
            }
        } else if (type == ValueType::None) {
            const Pos s = SkipBlank(emit, emit.source);
            if (s != kNone && emit.text[s] == '}') {
                emit.source = s + 1;
                return true;
            }
            if (emit.At(emit.source) == '{') {
                if (!ScanBody(record)) return false;
            } else {
                // The skip ends at a ";" for a simple statement; a stop elsewhere is handed to
                // ScanBody, which expects a "{". The two semicolons in the head of a "for"
                // therefore use up a round each before its body is entered.
                if (!SkipToSemicolon(context)) return false;
                if (emit.text[emit.source] == ';') {
                    emit.source += 1;
                } else if (!ScanBody(record)) {
                    return false;
                }
            }
        }
        if (!ReadWord(context)) return false;
    }
}

// Emits the code that runs before main: first the type letters of the global slots, closed by a
// zero byte, then the stores in source order. It repeats the walk of ScanProgram and declares
// nothing itself, so each name must already have its slot.
bool GenerateGlobals(CompilerContext& context) {
    EmitState& emit = context.emit;
    if (context.GlobalCount() > 0) {
        EmitByte(emit, op::MkStack);
        for (uint32_t i = 0; i < context.GlobalCount(); ++i)
            EmitByte(emit, uint8_t(context.globalLetters[i]));
        EmitByte(emit, 0);
    }
    // Top-level initialisers are compiled by the same expression code as bodies, which needs a
    // function record. This one is given no name, and GenerateProgram passes over records with an
    // empty name.
    context.globalScope = &NewFunctionRecord(context);
    FunctionRecord& scope = *context.globalScope;
    if (!ReadWord(context)) return true;
    Pos previousNameEnd = emit.sourceStart;
    char lastLetter = 'i';

    // The slot pass 1 gave a declared name; none only when pass 1 could not
    // declare it, in which case an error stands.
    auto slotOf = [&](const std::string& name, Pos position, int64_t& slot) {
        slot = FindGlobal(context, CutName(name));
        if (slot != kNoSlot) return true;
        if (!context.HasError()) RecordError(context, msg::SyntaxError, position);
        return false;
    };

    for (;;) {
        const ValueType type = TypeOfWord(emit.Word());
        if (type == ValueType::None) {
            RecordError(context, msg::SyntaxError, emit.source);
            return false;
        }
        const char letter = TopLevelLetter(type, lastLetter);
        const bool isVoid = type == ValueType::Void;
        if (!ReadWord(context)) {
            if (!WordTooLongRecorded(context))
                RecordError(context, msg::SyntaxError, SkipBlank(emit, previousNameEnd));
            return false;
        }
        const std::string name(emit.Word());
        const Pos namePosition = NamePosition(emit);
        previousNameEnd = emit.source;
        const Pos q = SkipBlank(emit, emit.source);
        const uint8_t c = emit.At(q);
        int64_t slot = kNoSlot;
        if (c == '(') {
            if (name.empty()) {
                RecordError(context, msg::SyntaxError, q);
                return false;
            }
            if (!slotOf(name, namePosition, slot)) return false;
            // The slot is pushed first and the address loaded second, the order StoreGlobal needs.
            // The address is still unknown, so four zero bytes hold its place until
            // GenerateProgram patches them.
            EmitInteger(emit, int32_t(slot));
            EmitByte(emit, op::PUSH);
            EmitByte(emit, op::LOAD);
            const uint32_t field = emit.codeSize;
            EmitInt32(emit, 0);
            EmitByte(emit, op::StoreGlobal);
            EmitByte(emit, op::ClearStack);
            // The lookup goes by name, so when two functions share one, both rounds find the same
            // record and the later field replaces the earlier. A record that no declaration
            // reaches here gets no field and is not compiled.
            if (FunctionRecord* function = FindFunction(context, CutName(name))) {
                function->addressSlot = field;
            }
            SkipParentheses(context);
            SkipBraces(context);
        } else if (c == ';') {
            if (isVoid) {
                RecordError(context, msg::SyntaxError, namePosition);
                return false;
            }
            // A plain variable needs no code: its slot comes from the letters emitted at the
            // start.
            emit.source = q + 1;
        } else if (c == '=') {
            if (isVoid) {
                RecordError(context, msg::SyntaxError, namePosition);
                return false;
            }
            emit.source = q + 1;
            if (!slotOf(name, namePosition, slot)) return false;
            // With slot 2, "int a = 5;" becomes: integer 2, PUSH, the code for 5, StoreGlobal,
            // ClearStack.
            MarkStatement(context, namePosition);
            EmitInteger(emit, int32_t(slot));
            EmitByte(emit, op::PUSH);
            ReadWord(context);
            if (!CompileExpression(scope, level::Expression)) return false;
            const Pos r = SkipBlank(emit, emit.source);
            if (r == kNone || emit.text[r] != ';') {
                RecordError(context, msg::MissingSemicolonTop, emit.source);
                return false;
            }
            emit.source = r + 1;
            EmitByte(emit, op::StoreGlobal);
            EmitByte(emit, op::ClearStack);
        } else if (c == '[') {
            Pos p = SkipBlank(emit, q + 1);
            while (p != kNone && p < emit.textLength && IsDigit(emit.text[p])) ++p;
            const Pos r = SkipBlank(emit, p);
            if (r == kNone || emit.text[r] != ']') {
                RecordError(context, msg::ArrayConst, r);
                return false;
            }
            if (isVoid) {
                RecordError(context, msg::SyntaxError, namePosition);
                return false;
            }
            if (letter == 'v') {
                // Elements are single cells, so an array cannot hold vectors.
                RecordError(context, msg::ArrayConst, q);
                return false;
            }
            const Pos s = SkipBlank(emit, r + 1);
            if (s == kNone || emit.text[s] != ';') {
                RecordError(context, msg::MissingSemicolonTop, emit.source);
                return false;
            }
            emit.source = s + 1;
        } else {
            RecordError(context, msg::SyntaxErrorTop, q);
            return false;
        }
        if (!ReadWord(context)) return true;
    }
}

// Starts again from the position that pass 1 saved just after the name, so the parameter list is
// skipped first. A record without a source position has nothing to compile and counts as success.
bool CompileFunction(FunctionRecord& record) {
    CompilerContext& context = *record.owner;
    EmitState& emit = context.emit;
    if (record.sourcePosition == kNone) return true;
    emit.source = record.sourcePosition;
    if (!SkipParentheses(context)) return false;
    const Pos p = SkipBlank(emit, emit.source);
    if (p == kNone || emit.text[p] != '{') {
        RecordError(context, msg::MissingBody, emit.source);
        return false;
    }
    // The source is put on the "{", not past it, because CompileFunctionBody looks for the brace
    // itself.
    emit.source = p;
    // The whole frame is laid out once, from the locals that pass 1 found. This is why a bare
    // local declaration in the body emits nothing.
    EmitByte(emit, op::MkLocStack);
    for (const char letter : FrameTypeString(record)) EmitByte(emit, uint8_t(letter));
    EmitByte(emit, 0);
    // Zero means "not inside a loop". No loop can start at offset 0, because the global code and
    // the entry jump come before every body.
    emit.breakTarget = emit.continueTarget = 0;
    return CompileFunctionBody(record);
}

// Builds the image in a fixed order: global code, entry jump, a reserved zeroed area, then the
// bodies. Places that refer to code not yet emitted are written as zeros and patched once the
// offset is known. A false return leaves an unfinished image.
bool GenerateProgram(CompilerContext& context) {
    EmitState& emit = context.emit;
    emit.source = emit.sourceStart;
    emit.codeStart = static_cast<uint8_t*>(KelMalloc(kInitialCodeSize));
    emit.codeCapacity = kInitialCodeSize;
    emit.codeSize = 0;
    if (!GenerateGlobals(context)) return false;
    EmitByte(emit, op::GOTO);
    const uint32_t entry = emit.codeSize;
    EmitInt32(emit, 0);
    EmitByte(emit, op::BRK);
    for (size_t i = 0; i < context.functions.size() * kReservedBytesPerFunction; ++i) EmitByte(emit, 0);
    bool entrySet = false;
    // The test reads i before lowering it, so three records are visited as 2, 1, 0 and the
    // unsigned index does not wrap. Bodies thus lie in the image in the reverse of record order.
    for (size_t i = context.functions.size(); i-- > 0;) {
        FunctionRecord& record = *context.functions[i];
        if (record.name[0] == 0 || record.addressSlot < 0) continue;
        // The entry is the main that is compiled: the last one defined.
        if (!entrySet && std::strcmp(record.name, "main") == 0) {
            PatchJump(emit, entry, emit.codeSize);
            entrySet = true;
        }
        // Fills the field that GenerateGlobals left in this function's store, so that the global
        // slot receives the offset where the body begins. codeStart and codeEnd then bracket the
        // body, the end lying one past its last byte.
        PatchInt32(emit, uint32_t(record.addressSlot), int32_t(emit.codeSize));
        record.codeStart = emit.codeSize;
        if (!CompileFunction(record)) return false;
        record.codeEnd = emit.codeSize;
    }
    for (int i = 0; i < 4; ++i) EmitByte(emit, 0);
    return true;
}

}  // namespace compiler
