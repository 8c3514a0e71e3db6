// The compiler's entry points and its registration with the machine.
#include "compiler/Compiler.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "CompilerParts.h"
#include "machine/Builtins.h"

namespace {

// The globals in order of their cells. A named slot starts a variable;
// unnamed slots of its type after it are the elements of an array (a
// vector's y and z cells are no elements).
std::vector<GlobalSymbol> GlobalSymbols(const compiler::CompilerContext& context) {
    std::vector<GlobalSymbol> globals;
    const uint32_t count = context.GlobalCount();
    uint32_t slot = 0;
    while (slot < count) {
        const char* name = context.globalNames[slot].text;
        const char letter = context.globalLetters[slot];
        if (name[0] == 0) {  // an unnamed slot no variable claims
            ++slot;
            continue;
        }
        // A vector claims its three cells at once, so the scan resumes after its z cell.
        const uint32_t width = letter == 'v' ? 3 : 1;
        uint32_t next = slot + width;
        // A slot with another letter or with a name ends the run: an int array of 4 at slot 5
        // stops with next at 9 and is listed with 4 elements.
        while (letter != 'v' && next < count && context.globalNames[next].text[0] == 0 &&
               context.globalLetters[next] == letter) {
            ++next;
        }
        if (letter == 'i' || letter == 'f' || letter == 'v') {
            // A run no longer than one variable counts as single, so an array of one element is
            // listed with length 0.
            globals.push_back({name, letter, slot, next - slot > width ? next - slot : 0});
        }
        slot = next;
    }
    return globals;
}

// The compiled functions in order of their code, with their frames.
std::vector<FunctionSymbol> FunctionSymbols(const compiler::CompilerContext& context) {
    std::vector<FunctionSymbol> functions;
    for (const auto& record : context.functions) {
        // An empty code range marks a function that was not compiled; it has no code an offset
        // could fall in.
        if (record->codeEnd <= record->codeStart) continue;
        FunctionSymbol function;
        function.name = record->name;
        function.resultType = record->resultType;
        function.codeStart = record->codeStart;
        function.codeEnd = record->codeEnd;
        const uint32_t count = record->LocalCount();
        for (uint32_t slot = 0; slot < count; ++slot) {
            const char letter = record->localLetters[slot];
            // The y and z cells belong to the vector listed at its first cell. They still count in
            // the slot numbers, so with a vector and then an int in 4 slots, the vector gets -4
            // and the int -1.
            if (letter == 'y' || letter == 'z') continue;
            function.locals.push_back({record->localNames[slot].text, letter, int32_t(slot) - int32_t(count),
                                       slot < record->parameterSlots});
        }
        functions.push_back(std::move(function));
    }
    std::sort(functions.begin(), functions.end(),
              [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.codeStart < b.codeStart; });
    return functions;
}

}  // namespace

CompileResult CompileText(const char* text, size_t length) {
    static const char kEmpty[] = "";
    if (!text) {
        text = kEmpty;
        length = 0;
    }
    compiler::CompilerContext context(reinterpret_cast<const uint8_t*>(text), length);
    // Both passes run on the same context, the second even after the first has recorded an error.
    compiler::ScanProgram(context);
    compiler::GenerateProgram(context);
    // Checked after both passes; the message carries no text position, so the error offset comes
    // out as -1.
    if (context.codeOverflow) compiler::RecordError(context, compiler::msg::TooLarge, compiler::kNone);
    CompileResult result;
    // The size is read before ReleaseCode takes the buffer out of the context. From then on the
    // caller has to free it, on an error too.
    result.image.size = context.emit.codeSize;
    result.image.code = context.ReleaseCode();
    result.errorMessage = context.errorMessage;
    result.errorOffset = context.errorMessage ? context.errorPosition : -1;
    if (result.errorOffset > context.emit.textLength) result.errorOffset = context.emit.textLength;
    // The text ends at a NUL byte, and what the compiler found missing
    // there comes from the cut: a NUL before the length is the error.
    if (const void* nul = length ? std::memchr(text, 0, length) : nullptr) {
        result.errorMessage = compiler::msg::NulCharacter;
        result.errorOffset = static_cast<const char*>(nul) - text;
    }
    // Handed over on an error as well, unlike the symbol tables below.
    result.statements = std::move(context.statements);
    if (!result.errorMessage) {
        result.globals = GlobalSymbols(context);
        result.functions = FunctionSymbols(context);
    }
    return result;
}

namespace {

// Adapts CompileText to the machine's NUL-terminated interface: the length comes from strlen, only
// the image is passed on, and an error goes into the machine's record.
CodeImage CompileForMachine(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    CompileResult result = CompileText(text, length);
    if (result.errorMessage) {
        // The machine's record takes a pointer into the caller's text rather than an offset; null
        // stands for no position.
        RecordCompileError(result.errorMessage,
                           result.errorOffset >= 0 && text ? text + result.errorOffset : nullptr);
    }
    return result.image;
}

}  // namespace

void RegisterCompiler() { SetCompiler(&CompileForMachine); }

int64_t TextOffsetOfCode(const std::vector<StatementStart>& statements, uint32_t codeOffset) {
    // The binary search relies on the starts being in increasing code offset. With starts at 0, 8
    // and 20, offset 12 finds the one at 20, and the step back gives the statement at 8.
    auto after =
        std::upper_bound(statements.begin(), statements.end(), codeOffset,
                         [](uint32_t offset, const StatementStart& s) { return offset < s.codeOffset; });
    if (after == statements.begin()) return -1;
    return std::prev(after)->textOffset;
}

bool IsReservedWord(std::string_view word) { return compiler::ReservedWordIndex(word) != 0; }

// The cast keeps bytes from 0x80 up from becoming negative indexes into the 256-entry class table.
bool IsWordSeparator(char c) { return compiler::IsSeparator(static_cast<uint8_t>(c)); }

ValueType TypeOfWord(std::string_view word) {
    // TypeOfName may answer types that are no type word here; the filter turns those into None.
    const ValueType type = TypeOfName(word);
    const bool typeWord = IsVariableType(type) || type == ValueType::Void || type == ValueType::Dimension;
    return typeWord ? type : ValueType::None;
}

WordClass ClassifyWord(std::string_view word) {
    // The order of the tests decides: a variable type that is also reserved must be caught here,
    // or it would be marked as a plain reserved word.
    if (IsVariableType(TypeOfWord(word))) return WordClass::TypeWord;
    if (IsReservedWord(word)) return WordClass::ReservedWord;
    if (FindBuiltin(word)) return WordClass::BuiltinName;
    return WordClass::Other;
}

TextLocation LocateOffset(const char* text, size_t length, int64_t offset) {
    TextLocation location;
    if (offset < 0 || !text) return location;
    const void* nul = length ? std::memchr(text, 0, length) : nullptr;
    // The text stops at its first NUL, as it does for the compiler, so later offsets are clamped
    // to that place.
    if (nul) length = size_t(static_cast<const char*>(nul) - text);
    const size_t end = offset > int64_t(length) ? length : size_t(offset);
    location.line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < end; ++i) {
        // A line ends with LF, CR LF or a lone CR.
        const bool lineEnd = text[i] == '\n' || (text[i] == '\r' && (i + 1 >= length || text[i + 1] != '\n'));
        if (lineEnd) {
            ++location.line;
            lineStart = i + 1;
        }
    }
    location.column = int(end - lineStart) + 1;
    return location;
}

std::vector<size_t> LineStarts(const char* text, size_t length) {
    std::vector<size_t> starts{0};
    // Without a text there is no end marker, and LocateOffset answers {0, 0} for such a list.
    if (!text) return starts;
    const void* nul = length ? std::memchr(text, 0, length) : nullptr;
    if (nul) length = size_t(static_cast<const char*>(nul) - text);
    for (const char* p = text;
         (p = static_cast<const char*>(std::memchr(p, '\n', length - size_t(p - text))));) {
        // Stepping past the LF gives the next line's start. After a final LF nothing is left to
        // search and the loop ends, so "a\n" gives 0, 2 and the end marker 2.
        ++p;
        starts.push_back(size_t(p - text));
    }
    // One past the end of the text: where an offset is clamped to.
    starts.push_back(length);
    return starts;
}

TextLocation LocateOffset(const std::vector<size_t>& lineStarts, int64_t offset) {
    TextLocation location;
    // Fewer than two entries means the end marker is absent, so there is no length to clamp to.
    if (offset < 0 || lineStarts.size() < 2) return location;
    const size_t length = lineStarts.back();
    const size_t end = offset > int64_t(length) ? length : size_t(offset);
    // The line starts at or before `end` (the end marker is not one).
    const auto after = std::upper_bound(lineStarts.begin(), lineStarts.end() - 1, end);
    location.line = int(after - lineStarts.begin());
    location.column = int(end - *std::prev(after)) + 1;
    return location;
}

int LineOfOffset(const std::vector<size_t>& lineStarts, int64_t offset) {
    return LocateOffset(lineStarts, offset).line;
}
