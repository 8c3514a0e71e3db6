// Scanning the program text in place: blanks and comments, words, operator
// codes, reserved words, number literals and the skips over statements,
// parenthesised and braced regions.
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "CompilerParts.h"
#include "machine/Opcodes.h"

namespace compiler {

namespace {

// Reads the program text directly, with no separate token list. The shared cursor is emit.source:
// ReadWord moves it past a word and leaves emit.word pointing into the text, while ScanOperator
// just looks ahead and leaves the move to its caller. The functions that skip statements and
// bracketed regions move the cursor on success, and SkipBraces hands each "(" to SkipParentheses.
// Reserved words and operators are found in fixed tables, and ParseNumber turns a word into a
// 32-bit integer or a float.
constexpr const char* kReservedWords[49] = {
    "abstruct", "boolean",   "break",      "byte",     "case",      "cast",         "catch",
    "char",     "class",     "const",      "continue", "default",   "do",           "double",
    "else",     "extends",   "final",      "finally",  "float",     "for",          "futuregeneric",
    "goto",     "if",        "implements", "import",   "inner",     "instanceof",   "int",
    "operator", "outer",     "package",    "private",  "protected", "public",       "rest",
    "return",   "short",     "static",     "super",    "switch",    "synchronized", "this",
    "throws",   "transient", "try",        "var",      "void",      "volatile",     "while"};

// Low 32 bits of the integer part of `value`, as two's complement.
int32_t LowBits(double value) {
    // NaN and infinity have no integer part to take bits from, so they give 0.
    if (!std::isfinite(value)) return 0;
    double whole = std::trunc(value);
    // The remainder keeps the sign of whole, so a negative one is moved up by 4294967296.
    // 4294967298 gives 2, and -1 gives 4294967295, which the casts below turn back into -1.
    double low = std::fmod(whole, 4294967296.0);  // exact
    if (low < 0) low += 4294967296.0;
    // The step through uint32_t is needed because converting a double above 2147483647 straight to
    // int32_t is undefined.
    return static_cast<int32_t>(static_cast<uint32_t>(low));
}

float ToFloat(double value) {
    // Values past the largest float round to infinity.
    constexpr double kOverflow = 3.4028235677973366e38;
    // The threshold is the midpoint between the largest float and 2 to the power 128, where
    // rounding to nearest goes over to infinity. The tests must come before the cast, which is
    // undefined for values outside the range of float.
    if (value >= kOverflow) return INFINITY;
    if (value <= -kOverflow) return -INFINITY;
    return static_cast<float>(value);
}

}  // namespace

Pos SkipBlankSlow(const EmitState& emit, Pos position) {
    // A negative position is answered with kNone, so nothing in front of the text is read.
    if (position < 0) return kNone;
    const uint8_t* text = emit.text;
    const Pos length = emit.textLength;
    Pos p = position;
    for (;;) {
        while (p < length && IsBlank(text[p])) ++p;
        // The skip stops at the newline, not past it, and the loop goes round again for the blanks
        // and comments that follow. A single "/" is returned as an ordinary character.
        if (p + 1 < length && text[p] == '/' && text[p + 1] == '/') {
            while (p < length && text[p] != '\n') ++p;
            continue;
        }
        break;
    }
    return p < length ? p : kNone;
}

// True has two meanings: a word was read and source stands behind it, or a separator comes next,
// the word is empty and source rests on that separator. At the end of the text the result is false
// and the previous word stays in place.
bool ReadWord(CompilerContext& context) {
    EmitState& emit = context.emit;
    Pos p = SkipBlank(emit, emit.source);
    if (p == kNone) return false;
    emit.word = "";
    emit.wordLength = 0;
    if (IsSeparator(emit.text[p])) {
        emit.source = p;
        return true;
    }
    Pos end = p;
    while (end < emit.textLength && !IsSeparator(emit.text[end])) ++end;
    // The longest accepted word has kWordCapacity - 1 characters, and the error is placed on the
    // first one beyond that. By then the word is already empty, and source has not moved.
    if (end - p > kWordCapacity - 1) {
        RecordError(context, msg::WordTooLong, p + (kWordCapacity - 1));
        return false;
    }
    // The word is not copied and has no terminator, so it must be used together with wordLength.
    emit.word = reinterpret_cast<const char*>(emit.text + p);
    emit.wordLength = int(end - p);
    emit.source = end;
    return true;
}

namespace {

constexpr OperatorInfo kNoOperator = {1, level::None, 0, 0};

// One row per token, in the order of Token.
constexpr OperatorInfo kOperators[] = {
    kNoOperator,                                             // None
    {1, level::Additive, op::Add, op::Add},                  // +
    {1, level::Additive, op::Sub, op::Sub},                  // -
    {1, level::Multiplicative, op::Mul, op::Mul},            // *
    {1, level::Multiplicative, op::Div, op::Div},            // /
    {1, level::Multiplicative, op::Mod, op::Mod},            // %
    {1, level::Relational, op::Lt, op::Lt},                  // <
    {1, level::Relational, op::Gt, op::Gt},                  // >
    {2, level::Relational, op::Le, op::Le},                  // <=
    {2, level::Relational, op::Ge, op::Ge},                  // >=
    {2, level::Equal, op::Eq, op::Eq},                       // ==
    {2, level::NotEqual, op::Ne, op::Ne},                    // !=
    {2, level::Shift, op::ShiftLeft, op::ShiftLeft},         // <<
    {2, level::Shift, op::ShiftRight, op::ShiftRight},       // >>
    {1, level::BitAnd, op::BitAnd, op::BitAnd},              // &
    {1, level::BitOr, op::BitOr, op::BitOr},                 // |
    {2, level::LogicalAnd, op::LogicalAnd, op::LogicalAnd},  // &&
    {2, level::LogicalOr, op::LogicalOr, op::LogicalOr},     // ||
    {2, level::Unary, op::PostInc, op::PostInc},             // ++
    {2, level::Unary, op::PostDec, op::PostDec},             // --
    {1, level::None, op::NOT, op::NOT},                      // !
    {1, level::None, 0, op::StoreLocal},                     // =
    {1, level::Conditional, 0, op::IFGOTO},                  // ?
    {2, level::Assignment, op::Add, 0x70},                   // +=
    {2, level::Assignment, op::Sub, 0x71},                   // -=
    {2, level::Assignment, op::Mul, 0x72},                   // *=
    {2, level::Assignment, op::Div, 0x73},                   // /=
    {2, level::Assignment, op::Mod, 0x74},                   // %=
    {3, level::Assignment, op::ShiftLeft, 0x75},             // <<=
    {3, level::Assignment, op::ShiftRight, 0x76},            // >>=
    {2, level::Assignment, op::BitAnd, 0x77},                // &=
    {2, level::Assignment, op::BitOr, 0x78},                 // |=
};
// This checks the number of rows, not their order: two swapped rows would still compile and give
// both tokens the wrong level and opcode.
static_assert(std::size(kOperators) == size_t(Token::OrAssign) + 1);

}  // namespace

// A token outside the table gets the same values as Token::None. The reference is to static data
// and stays valid.
const OperatorInfo& OperatorOf(Token token) {
    const size_t index = size_t(token);
    return index < std::size(kOperators) ? kOperators[index] : kNoOperator;
}

// Relies on the compound tokens being consecutive in Token; any token inserted between AddAssign
// and OrAssign would count as an assignment.
bool IsCompoundAssignment(Token token) { return token >= Token::AddAssign && token <= Token::OrAssign; }

// Takes the longest spelling that fits, so "<<=" yields ShlAssign and not ShiftLeft with "=" left
// over. Callers move on by the length in the token's row.
Token ScanOperator(const EmitState& emit, Pos position) {
    const uint8_t c = emit.At(position);
    const uint8_t c1 = emit.At(position + 1);
    const uint8_t c2 = emit.At(position + 2);
    switch (c) {
        case '<':
            if (c1 == '=') return Token::Le;
            if (c1 == '<') return c2 == '=' ? Token::ShlAssign : Token::ShiftLeft;
            return Token::Lt;
        case '>':
            if (c1 == '=') return Token::Ge;
            if (c1 == '>') return c2 == '=' ? Token::ShrAssign : Token::ShiftRight;
            return Token::Gt;
        case '+':
            if (c1 == '+') return Token::PostInc;
            return c1 == '=' ? Token::AddAssign : Token::Add;
        case '-':
            if (c1 == '-') return Token::PostDec;
            return c1 == '=' ? Token::SubAssign : Token::Sub;
        case '&':
            if (c1 == '=') return Token::AndAssign;
            return c1 == '&' ? Token::LogicalAnd : Token::BitAnd;
        case '|':
            if (c1 == '=') return Token::OrAssign;
            return c1 == '|' ? Token::LogicalOr : Token::BitOr;
        case '!': return c1 == '=' ? Token::Ne : Token::Not;
        case '=': return c1 == '=' ? Token::Eq : Token::Assign;
        case '*': return c1 == '=' ? Token::MulAssign : Token::Mul;
        case '/': return c1 == '=' ? Token::DivAssign : Token::Div;
        case '%': return c1 == '=' ? Token::ModAssign : Token::Mod;
        case '?': return Token::Question;
        default: return Token::None;
    }
}

// Compound assignments have codes apart from their plain operators: "+=" gives 0x70, "+" gives
// op::Add. Where no operator stands, the result is 0.
uint8_t OperatorCode(const EmitState& emit, Pos position) {
    return OperatorOf(ScanOperator(emit, position)).code;
}

// Works back from a code to its spelling length, with the first matching row deciding. Zero and
// unknown codes count as one character.
int OperatorLength(uint8_t code) {
    if (code == 0) return 1;
    for (const OperatorInfo& info : kOperators) {
        if (info.code == code) return info.length;
    }
    return 1;
}

int ReservedWordIndex(std::string_view word) {
    // Entries by first letter, each list from entry 49 down to entry 1.
    static const auto buckets = [] {
        std::array<std::vector<int>, 256> table;
        // Numbers start at 1 so that 0 can mean "not reserved": "break" is 3 and "while" is 49.
        // Callers receive these numbers, so inserting a word renumbers all that follow it.
        for (int i = 49; i >= 1; --i) table[static_cast<uint8_t>(kReservedWords[i - 1][0])].push_back(i);
        return table;
    }();
    if (word.empty()) return 0;
    for (const int i : buckets[static_cast<uint8_t>(word[0])]) {
        const char* entry = kReservedWords[i - 1];
        // The whole length has to agree, so "do" does not match "double", and memcmp stays inside
        // both strings.
        if (std::strlen(entry) == word.size() && std::memcmp(word.data(), entry, word.size()) == 0) return i;
    }
    return 0;
}

// Leaves source on the ";" or "{" it finds, not behind it. On failure source is not moved, and the
// error refers to the starting position.
bool SkipToSemicolon(CompilerContext& context) {
    EmitState& emit = context.emit;
    const Pos start = emit.source;
    if (start < 0 || start >= emit.textLength) {
        RecordError(context, msg::SyntaxError, start);
        return false;
    }
    Pos p = start;
    for (;;) {
        if (p == kNone) {
            RecordError(context, msg::MissingSemicolonScan, start);
            return false;
        }
        const uint8_t c = emit.text[p];
        if (c == ';' || c == '{') {
            emit.source = p;
            return true;
        }
        // The enclosing block closes before any ";" was met, so the search must not run on into
        // the code behind it.
        if (c == '}') {
            RecordError(context, msg::MissingSemicolonScan, start);
            return false;
        }
        // Stepping with SkipBlank passes over comments, so a ";" inside one does not end the
        // search.
        p = SkipBlank(emit, p + 1);
    }
}

// False has two meanings: no "(" comes next and nothing is recorded, or the region never closes
// and an error is recorded. source moves on success alone.
bool SkipParentheses(CompilerContext& context) {
    EmitState& emit = context.emit;
    const Pos start = emit.source;
    const Pos open = SkipBlank(emit, start);
    if (open == kNone || emit.text[open] != '(') return false;
    size_t depth = 1;
    Pos q = open + 1;
    while (q < emit.textLength) {
        const uint8_t c = emit.text[q];
        // Parentheses inside comments must not be counted. The second walk below has to follow the
        // same rule, or the two would disagree.
        if (c == '/' && emit.At(q + 1) == '/') {
            while (q < emit.textLength && emit.text[q] != '\n') ++q;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            emit.source = q + 1;
            return true;
        }
        ++q;
    }
    // The text ended inside the region: walk it again to find the innermost
    // "(" that was never closed.
    std::vector<Pos> unclosed;
    for (q = open; q < emit.textLength; ++q) {
        const uint8_t c = emit.text[q];
        if (c == '/' && emit.At(q + 1) == '/') {
            while (q + 1 < emit.textLength && emit.text[q + 1] != '\n') ++q;
        } else if (c == '(') {
            unclosed.push_back(q);
        } else if (c == ')') {
            // The stack cannot be empty here, because the first walk met the same parentheses and
            // its depth never fell to zero.
            unclosed.pop_back();
        }
    }
    // For "(a (b" positions 0 and 3 remain and 3 is reported. For "(a (b)" just the outer one is
    // left, and the error goes to start, which may lie on blanks before it.
    RecordError(context, msg::ParenNotFoundScan, unclosed.size() == 1 ? start : unclosed.back());
    return false;
}

bool SkipBraces(CompilerContext& context) {
    EmitState& emit = context.emit;
    const Pos start = emit.source;
    const Pos open = SkipBlank(emit, start);
    if (open == kNone || emit.text[open] != '{') return false;
    size_t depth = 1;
    Pos q = open + 1;
    while (q < emit.textLength) {
        const uint8_t c = emit.text[q];
        if (c == '/' && emit.At(q + 1) == '/') {
            while (q < emit.textLength && emit.text[q] != '\n') ++q;
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) {
                emit.source = q + 1;
                return true;
            }
        } else if (c == '(') {
            // Parenthesised regions are skipped whole, so braces inside them do not change depth.
            // SkipParentheses works from source, which is therefore set to q for the call and put
            // back to start if it fails.
            emit.source = q;
            if (!SkipParentheses(context)) {
                emit.source = start;
                return false;
            }
            q = emit.source;
            continue;
        }
        ++q;
    }
    // An unclosed brace records no error here and gives the same false as a missing "{", whereas
    // an unclosed parenthesis has already recorded one.
    emit.source = start;
    return false;
}

// Uses the leading part of word that forms a number and ignores the rest, so "12ab" gives 12.
// Signs are not handled; CompileExpression emits Neg for a leading "-".
NumberLiteral ParseNumber(std::string_view word) {
    NumberLiteral result;
    if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        // Collecting the digits in a double lets large literals wrap in LowBits instead of
        // overflowing an int: 0xFFFFFFFF becomes 4294967295 and then -1.
        double value = 0.0;
        for (size_t i = 2; i < word.size(); ++i) {
            const char c = word[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                break;
            value = value * 16.0 + digit;
        }
        result.integer = LowBits(value);
        return result;
    }
    double value = 0.0;
    bool sawPoint = false;
    int fraction = 0;
    for (const char c : word) {
        if (c == '.') {
            // Each point restarts the count of fraction digits while value keeps all digits:
            // "1.2.3" collects 123 with one fraction digit and comes out as about 12.3.
            sawPoint = true;
            fraction = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10.0 + (c - '0');
            if (sawPoint) ++fraction;
        } else {
            break;
        }
    }
    if (!sawPoint) {
        // Decimal literals wrap in the same way, so 2147483648 becomes -2147483648.
        result.integer = LowBits(value);
        return result;
    }
    // The digits were gathered as one whole number, so 2.75 is 275 scaled down twice, and "5." is
    // a float with no scaling. Repeated multiplication by 0.1 can round differently from a single
    // division, so replacing it may change results slightly.
    for (int i = 0; i < fraction; ++i) value *= 0.1;
    result.isFloat = true;
    result.real = ToFloat(value);
    return result;
}

}  // namespace compiler
