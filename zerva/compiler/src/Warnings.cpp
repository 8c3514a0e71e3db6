// The warnings pass. It reads the text on its own, as tokens, with the
// language's own rules for words, numbers, strings and comments, and walks the
// declarations, statements and expressions as the compiler would. It never
// touches the compiler's state: what compiles and what it compiles to stays as
// it is.
#include "compiler/Warnings.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "CompilerParts.h"
#include "machine/Builtins.h"

namespace {

using compiler::IsBlank;
using compiler::IsSeparator;

// Word covers names, keywords and numbers alike; IsNumberWord tells numbers apart later. Blanks
// and comments give no token.
enum class Kind { Word, String, Punct };

// The text is a view into the source, so the source must outlive the tokens. For a string the
// offset is that of its opening quote.
struct Tok {
    Kind kind;
    size_t offset;
    std::string_view text;  // a string's text without its quotes
    bool closed = true;     // a string literal that has its closing quote
};

// The first match wins, so the three-character operators must stay ahead of their two-character
// beginnings: otherwise "<<=" would be read as "<<" and "=".
constexpr std::string_view kOperators[] = {"<<=", ">>=", "<=", ">=", "<<", ">>", "++", "--", "+=", "-=",
                                           "&=",  "&&",  "|=", "||", "!=", "==", "*=", "/=", "%="};

// Cuts the text in one pass; each branch moves p forward, so the loop ends on any input. A "//"
// inside a string is plain text here because the string branch takes in everything up to the
// closing quote.
std::vector<Tok> Tokenize(const char* text, size_t length) {
    std::vector<Tok> tokens;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t p = 0;
    while (p < length) {
        const uint8_t c = bytes[p];
        if (IsBlank(c)) {
            ++p;
        } else if (c == '/' && p + 1 < length && bytes[p + 1] == '/') {
            while (p < length && bytes[p] != '\n') ++p;
        } else if (c == '"') {
            // A string may run over line ends. Without a closing quote it takes the rest of the
            // text, and p then stops at the length instead of one past it.
            size_t end = p + 1;
            while (end < length && bytes[end] != '"') ++end;
            const bool closed = end < length;
            tokens.push_back({Kind::String, p, std::string_view(text + p + 1, end - p - 1), closed});
            p = closed ? end + 1 : end;
        } else if (IsSeparator(c)) {
            size_t size = 1;
            // Every operator of two or three characters has one of these second.
            const bool longer = p + 1 < length && std::strchr("=<>+-&|", text[p + 1]) && text[p + 1] != 0;
            // The test for a longer operator is just a filter. In "=-1" the second character
            // passes it, but no operator matches, so "=" stays a token of its own.
            for (const std::string_view op : kOperators) {
                if (!longer) break;
                const size_t n = op.size();
                if (p + n <= length && std::memcmp(text + p, op.data(), n) == 0) {
                    size = n;
                    break;
                }
            }
            tokens.push_back({Kind::Punct, p, std::string_view(text + p, size)});
            p += size;
        } else {
            // The first byte is neither blank nor a separator, so the word has at least one
            // character.
            size_t end = p;
            while (end < length && !IsSeparator(bytes[end])) ++end;
            tokens.push_back({Kind::Word, p, std::string_view(text + p, end - p)});
            p = end;
        }
    }
    return tokens;
}

// The built-in a name calls, as the compiler's search finds it (the last
// record of a name); null for none.
const BuiltinRecord* Builtin(std::string_view name) {
    // Built once, on the first call. Assigning through the key lets a later record of the same
    // name replace an earlier one.
    static const auto byName = [] {
        std::unordered_map<std::string_view, const BuiltinRecord*> table;
        for (const BuiltinRecord& record : builtinTable) table[record.name] = &record;
        return table;
    }();
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

std::string Quote(std::string_view s) {
    std::string quoted(1, '\'');
    quoted.append(s);
    quoted += '\'';
    return quoted;
}

// The declared type of a symbol's letter; a function's letter reads "void".
const char* DeclaredTypeName(char letter) {
    const ValueType type = TypeOfLetter(letter);
    return TypeName(IsVariableType(type) ? type : ValueType::Void);
}

// Callers take a zero letter to mean that the word is no type.
char LetterOfTypeWord(std::string_view word) { return TypeLetter(TypeOfWord(word)); }

// The first character decides, so "12abc" counts as a number too; MalformedNumber then explains
// how it reads.
bool IsNumberWord(std::string_view word) {
    return !word.empty() && ((word[0] >= '0' && word[0] <= '9') || word[0] == '.');
}

// The unknown type '?' is not counted, so doubtful operands cause no float warning.
bool Floaty(char type) { return type == 'f' || type == 'v'; }

// A smaller level binds tighter. Tokens that are no binary operator give None, which must not be
// below any limit passed to Expression, or its loop would run on over ";" and ")". A plain "=" is
// not in the table, so an assignment is not taken as part of an expression.
int Precedence(const Tok& t) {
    if (t.kind != Kind::Punct) return compiler::level::None;
    struct Level {
        std::string_view text;
        int level;
    };
    static constexpr Level kLevels[] = {
        {"*", 30},   {"/", 30},   {"%", 30},   {"+", 40},   {"-", 40},    {"<<", 50},  {">>", 50},
        {"<", 60},   {">", 60},   {"<=", 60},  {">=", 60},  {"==", 70},   {"!=", 80},  {"&", 90},
        {"|", 100},  {"&&", 110}, {"||", 120}, {"?", 130},  {"+=", 140},  {"-=", 140}, {"*=", 140},
        {"/=", 140}, {"%=", 140}, {"&=", 140}, {"|=", 140}, {"<<=", 140}, {">>=", 140}};
    for (const Level& l : kLevels)
        if (l.text == t.text) return l.level;
    return compiler::level::None;
}

bool IsCompound(std::string_view op) {
    return op == "+=" || op == "-=" || op == "*=" || op == "/=" || op == "%=" || op == "<<=" || op == ">>=" ||
           op == "&=" || op == "|=";
}

// Writes the shortest digits that give the same value back. A float without a point or exponent
// gets ".0", so 2.0 shows as "2.0" and not as the int 2.
std::string NumberText(const compiler::NumberLiteral& number) {
    char buffer[32];
    const auto end = number.isFloat ? std::to_chars(buffer, buffer + sizeof buffer, number.real)
                                    : std::to_chars(buffer, buffer + sizeof buffer, number.integer);
    std::string text(buffer, end.ptr);
    if (number.isFloat && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Why a number literal reads as something else than it looks; empty when it
// reads as written.
std::string MalformedNumber(std::string_view word) {
    // The value comes from the compiler's own ParseNumber, so the message shows what the program
    // will really use.
    const std::string value = NumberText(compiler::ParseNumber(word));
    if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        // Counts the usable part: "0x1G" stops with digits at 3, so the message names '0x1' as the
        // part that is read. If digits is still 2, no hexadecimal digit followed the prefix.
        size_t digits = 2;
        while (digits < word.size() && std::isxdigit(static_cast<unsigned char>(word[digits]))) ++digits;
        if (digits == 2)
            return Quote(word) + " reads as 0: a hexadecimal number needs digits after 0x, as in 0x1F";
        if (digits < word.size())
            return Quote(word) + " reads as " + value + " (" + Quote(word.substr(0, digits)) +
                   "): the rest of the word is ignored; write only hexadecimal digits after 0x";
        return {};
    }
    // Takes digits and points as far as they go. "12abc" stops at index 2 and is reported as
    // ending at 'a'; "1e3" stops at 'e' and gets the hint on exponents; "1.2.3" is used up whole
    // and is caught by its two points.
    size_t points = 0, end = 0;
    while (end < word.size() && (std::isdigit(static_cast<unsigned char>(word[end])) || word[end] == '.')) {
        if (word[end] == '.') ++points;
        ++end;
    }
    if (end < word.size()) {
        const bool exponent = word[end] == 'e' || word[end] == 'E';
        return Quote(word) + " reads as " + value + ": the number ends at " + Quote(word.substr(end, 1)) +
               " and the rest of the word is ignored; " +
               (exponent ? "there is no exponent form, write the number out in digits (1e3 is 1000)"
                         : "write digits only");
    }
    if (points > 1)
        return Quote(word) + " reads as " + value +
               ": each further '.' starts the fraction again; write one number with one decimal point";
    return {};
}

// Offsets count characters of the text, the other positions count tokens. nameToken is where the
// scan for parameters starts.
struct Function {
    std::string name;
    size_t nameOffset = 0;
    size_t nameToken = 0;
    char result = 0;
    size_t bodyOpen = 0;  // token index of "{"; bodyClose: of its "}" (or the end)
    size_t bodyClose = 0;
};

// Functions share this table with the variables, under type 'p', so that a clash between the two
// kinds is noticed.
struct Global {
    char type = 0;  // 'i', 'f', 'v', 'p' (a function)
    bool array = false;
    size_t offset = 0;
};

// One entry per name and function. The parameter flag matters for unassigned-local, since a
// parameter arrives with a value.
struct Local {
    char type = 0;
    bool parameter = false;
    size_t offset = 0;
};

// Holds the state of one analysis. The constructor prepares the tokens and the bracket tables,
// then Run is called once. The walking methods share the cursor i_ and the bound end_: each reads
// tokens at i_, moves it past what it understood and does not look at tokens from end_ on. Whoever
// starts a walk must set both first.
class Pass {
public:
    Pass(const char* text, size_t length, const WarningOptions& options)
        : text_(text), length_(length), options_(options), t_(Tokenize(text, length)) {
        // Lines end as LocateOffset counts them: LF, CR LF or a lone CR.
        lineStarts_.push_back(0);
        // For CR LF just the LF starts a line, so the pair counts once: "a\r\nb\rc" has line
        // starts 0, 3 and 5.
        for (size_t k = 0; k < length; ++k) {
            if (text[k] == '\n' || (text[k] == '\r' && (k + 1 >= length || text[k + 1] != '\n')))
                lineStarts_.push_back(k + 1);
        }
        // Every "(" of the text as the compiler's skips see it (comments
        // passed over, quotes not special): closed or not.
        std::vector<size_t> rawOpen;
        // Pairs the parentheses with a stack of offsets. A ")" with nothing open is passed over
        // and does not disturb later pairs.
        for (size_t q = 0; q < length; ++q) {
            if (text[q] == '/' && q + 1 < length && text[q + 1] == '/') {
                while (q < length && text[q] != '\n') ++q;
                continue;
            }
            if (text[q] == '(') rawOpen.push_back(q);
            if (text[q] == ')' && !rawOpen.empty()) {
                rawMatch_[rawOpen.back()] = q;
                rawOpen.pop_back();
            }
        }
        // Storing kNoMatch tells an unclosed "(" from one that this scan did not see at all;
        // RawMatch treats the two differently.
        for (const size_t q : rawOpen) rawMatch_[q] = kNoMatch;
        // The count of tokens stands for "no closing brace". It works as an end index, so callers
        // need no special case. Unlike the raw table, this one is made from tokens, so braces in
        // strings do not count.
        braceMatch_.assign(t_.size(), t_.size());
        std::vector<size_t> open;
        for (size_t k = 0; k < t_.size(); ++k) {
            if (t_[k].kind != Kind::Punct) continue;
            if (t_[k].text == "{") open.push_back(k);
            if (t_[k].text == "}" && !open.empty()) {
                braceMatch_[open.back()] = k;
                open.pop_back();
            }
        }
    }

    std::vector<Warning> Run() {
        // Comes first so that initialisers and bodies know the functions and globals declared
        // further down.
        ScanDeclarations();
        // With no locals set, names in a global's initialiser resolve to globals alone.
        for (const auto& [first, last] : initialisers_) {
            local_ = nullptr;
            i_ = first;
            end_ = last;
            Expression(compiler::level::Expression);
        }
        for (const Function& f : functions_) AnalyseFunction(f);
        // Warnings are found in order of analysis, not of text. The stable sort keeps those at the
        // same place in the order they were found.
        std::stable_sort(out_.begin(), out_.end(), [](const Warning& a, const Warning& b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        // Moves the list out, so a second call would not give the same result.
        return std::move(out_);
    }

private:
    // --- reporting -------------------------------------------------------------

    void Warn(size_t offset, const char* name, const std::string& message, bool note = false) {
        // Each warning passes through here, so a disabled name is dropped at this one place.
        if (std::find(options_.disabled.begin(), options_.disabled.end(), name) != options_.disabled.end())
            return;
        const size_t line = LineOf(offset);
        out_.push_back({int(line), int(offset - lineStarts_[line - 1]) + 1, name, message, note});
    }

    size_t LineOf(size_t offset) const {
        return size_t(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - lineStarts_.begin());
    }

    // --- tokens ----------------------------------------------------------------

    bool AtEnd() const { return i_ >= end_; }
    // An index at or past end_ answers false, so callers may look one or two tokens ahead without
    // a test of their own. A string holding just ";" does not match because its kind differs. The
    // punct must not be empty, as its first character is read.
    bool Is(size_t index, std::string_view punct) const {
        if (index >= end_ || t_[index].kind != Kind::Punct) return false;
        const std::string_view text = t_[index].text;
        return text.size() == punct.size() && text[0] == punct[0] && (text.size() == 1 || text == punct);
    }
    bool IsWord(size_t index) const { return index < end_ && t_[index].kind == Kind::Word; }
    bool IsWord(size_t index, std::string_view word) const { return IsWord(index) && t_[index].text == word; }
    // Moves past the next ";" of the statement (not past a brace).
    void SkipStatement() {
        while (!AtEnd() && !Is(i_, ";") && !Is(i_, "{") && !Is(i_, "}")) ++i_;
        // A brace is left in place so that Block can see where the body ends or opens.
        if (Is(i_, ";")) ++i_;
    }
    // The index of the "}" that closes the "{" at `open`; the end when none.
    size_t MatchingBrace(size_t open) const { return braceMatch_[open]; }

    // --- declarations ----------------------------------------------------------

    void CheckName(const Tok& name, bool function) {
        // A reserved word is reported as such even if it also names a built-in. The length is
        // tested apart from that, so one name can get two warnings.
        const std::string_view n = name.text;
        if (IsReservedWord(n)) {
            Warn(name.offset, "reserved-name",
                 Quote(n) + " is a reserved word: the declaration is accepted, but " +
                     (function ? "the function cannot be called" : "the name cannot be used as a value") +
                     "; choose another name");
        } else if (Builtin(n)) {
            Warn(name.offset, "builtin-name",
                 Quote(n) + " is the name of a built-in: " +
                     (function ? "every call of " + Quote(n) + " reaches the built-in, never this function"
                               : "every use of " + Quote(n) + " means the built-in, never this variable") +
                     "; choose another name");
        }
        if (n.size() > size_t(compiler::kNameLength)) {
            Warn(name.offset, "long-name",
                 "the name is longer than " + std::to_string(compiler::kNameLength) +
                     " characters: zerva keeps " + Quote(n.substr(0, compiler::kNameLength)) +
                     " and no use of the name finds it (\"Variable Not Found.\"); use at most " +
                     std::to_string(compiler::kNameLength) + " characters");
        }
    }

    // Mirrors the compiler's table, where the first declaration keeps the name. A repeat with the
    // same type and form is passed over in silence; one that differs is reported, since its type
    // has no effect.
    void DeclareGlobal(const Tok& name, char type, bool array) {
        CheckName(name, false);
        const std::string_view key = name.text;
        const auto found = globals_.find(key);
        if (found == globals_.end()) {
            globals_[key] = {type, array, name.offset};
            return;
        }
        const Global& first = found->second;
        // Functions met earlier in the text are already in the table, so this catches a variable
        // declared after a function of that name.
        if (first.type == 'p') {
            Warn(name.offset, "duplicate-global",
                 Quote(name.text) + " already names the function on line " +
                     std::to_string(LineOf(first.offset)) +
                     ": this declaration makes no variable and the name stays the function's; choose another "
                     "name");
        } else if (first.type != type || first.array != array) {
            Warn(
                name.offset, "duplicate-global",
                Quote(name.text) + " is already declared as " + DeclaredTypeName(first.type) +
                    (first.array ? " array" : "") + " on line " + std::to_string(LineOf(first.offset)) +
                    ": this declaration makes no new variable and the first one stands; choose another name");
        }
    }

    void DeclareFunction(const Tok& name, size_t nameToken, char result, size_t open) {
        CheckName(name, true);
        const std::string_view key = name.text;
        const auto found = globals_.find(key);
        if (found != globals_.end() && found->second.type == 'p') {
            const size_t line = LineOf(found->second.offset);
            if (key == "main")
                Warn(name.offset, "duplicate-main",
                     "a second main (the first is on line " + std::to_string(line) +
                         "): only the last main is compiled and run, the others are left out; keep one main");
            else
                Warn(name.offset, "duplicate-function",
                     Quote(name.text) + " is already defined on line " + std::to_string(line) +
                         ": every call reaches this later definition and the earlier one is left out; rename "
                         "one of them");
            // The entry moves on to the newest definition, so a third one reports the line of the
            // second.
            found->second.offset = name.offset;
        } else if (found == globals_.end()) {
            globals_[key] = {'p', false, name.offset};
        }
        // Earlier definitions stay in the list and their bodies are analysed too, while byName_
        // points to the last one.
        functions_.push_back({std::string(key), name.offset, nameToken, result, open, MatchingBrace(open)});
        byName_[key] = functions_.size() - 1;
    }

    // The top-level declarations, as the compiler's first pass reads them.
    void ScanDeclarations() {
        i_ = 0;
        end_ = t_.size();
        // A token that fits no declaration ends the scan. What was collected up to there is kept
        // and still analysed.
        while (!AtEnd()) {
            const Tok& type = t_[i_];
            const char letter = type.kind == Kind::Word ? LetterOfTypeWord(type.text) : 0;
            if (!letter) return;  // not a declaration: the compiler reports it
            ++i_;
            if (Is(i_, ";")) {
                Warn(type.offset, "empty-declaration",
                     Quote(type.text) + " without a name declares nothing; write a name before the ';'");
                ++i_;
                continue;
            }
            if (!IsWord(i_)) return;
            const size_t nameToken = i_;
            const Tok& name = t_[i_++];
            if (Is(i_, "(")) {
                while (!AtEnd() && !Is(i_, "{")) ++i_;
                if (AtEnd()) return;
                DeclareFunction(name, nameToken, letter, i_);
                // Jumps over the body, which AnalyseFunction walks later. For an unclosed body
                // bodyClose is the count of tokens, so the cursor lands past the end and the loop
                // stops.
                i_ = functions_.back().bodyClose + 1;
            } else if (Is(i_, ";")) {
                // Type words with the letter '0' make no variable, so nothing is recorded for
                // them.
                if (letter != '0') DeclareGlobal(name, letter, false);
                ++i_;
            } else if (Is(i_, "=")) {
                if (letter != '0') DeclareGlobal(name, letter, false);
                const size_t first = ++i_;
                while (!AtEnd() && !Is(i_, ";")) ++i_;
                // Keeps the range up to, but not including, the ";". It is walked later, because
                // the expression may name functions that this scan has not reached yet.
                initialisers_.push_back({first, i_});
                ++i_;
            } else if (Is(i_, "[")) {
                // The tokens from "[" to the ";" are passed over without being walked as
                // expressions.
                DeclareGlobal(name, letter, true);
                while (!AtEnd() && !Is(i_, ";")) ++i_;
                ++i_;
            } else {
                return;
            }
        }
    }

    void DeclareLocal(std::map<std::string_view, Local>& locals, const Tok& name, char type, bool parameter) {
        CheckName(name, false);
        const std::string_view key = name.text;
        const auto found = locals.find(key);
        if (found == locals.end()) {
            locals[key] = {type, parameter, name.offset};
            return;
        }
        const Local& first = found->second;
        // A repeat of a plain local with the same type is silent, as it changes nothing. A repeat
        // of a parameter is reported even with the same type: in "int f(int a)", a body with "int
        // a = 0;" still works on the parameter.
        if (first.parameter || first.type != type) {
            Warn(
                name.offset, "duplicate-local",
                Quote(name.text) + " is already declared as " + (first.parameter ? "a parameter (" : "") +
                    DeclaredTypeName(first.type) + (first.parameter ? ")" : "") + " on line " +
                    std::to_string(LineOf(first.offset)) +
                    ": a function has one set of locals (blocks open no scope), so this declaration makes no "
                    "new variable; choose another name");
        }
    }

    // --- functions -------------------------------------------------------------

    void AnalyseFunction(const Function& f) {
        // Lives for this one call; local_ points to it during the walk and is cleared at the end,
        // so that it does not dangle.
        std::map<std::string_view, Local> locals;
        // Parameters: between the "(" after the name and the body.
        const size_t k = f.nameToken;
        end_ = f.bodyOpen;
        // The bound keeps p + 1 inside the header. After a match p also skips the name, so that
        // the name is not taken for a type word.
        for (size_t p = k + 1; p + 1 < f.bodyOpen; ++p) {
            const char letter = t_[p].kind == Kind::Word ? LetterOfTypeWord(t_[p].text) : 0;
            if ((letter == 'i' || letter == 'f' || letter == 'v') && IsWord(p + 1)) {
                DeclareLocal(locals, t_[p + 1], letter, true);
                ++p;
            }
        }
        // Every local of the body, at whatever depth, before any statement.
        end_ = std::min(f.bodyClose, t_.size());
        // Takes a type word, a name and then ";" or "=" as a declaration. Collecting them ahead of
        // the walk gives a local its type even where it is used above its declaration.
        for (size_t p = f.bodyOpen + 1; p + 1 < end_; ++p) {
            const char letter = t_[p].kind == Kind::Word ? LetterOfTypeWord(t_[p].text) : 0;
            if ((letter == 'i' || letter == 'f' || letter == 'v') && IsWord(p + 1) &&
                (Is(p + 2, ";") || Is(p + 2, "="))) {
                DeclareLocal(locals, t_[p + 1], letter, false);
            }
        }
        local_ = &locals;
        // Both sets belong to one function, so the same local name is judged afresh in the next
        // one.
        assigned_.clear();
        warnedUnassigned_.clear();
        for (const auto& [name, local] : locals)
            if (local.parameter) assigned_.insert(name);
        CheckParentheses(f);
        i_ = f.bodyOpen;
        depth_ = 0;
        // Nesting that is too deep ends the walk of one body; the next function starts anew.
        abandoned_ = false;
        Block();
        local_ = nullptr;
    }

    // An unclosed "(" inside a body: the compiler's skip over the body runs
    // past it and reports "Syntax Error" at the function's "{".
    void CheckParentheses(const Function& f) {
        std::vector<std::pair<size_t, int>> open;  // token index, ";" still allowed (a for header)
        for (size_t k = f.bodyOpen + 1; k < end_; ++k) {
            if (t_[k].kind != Kind::Punct) continue;
            const std::string_view c = t_[k].text;
            if (c == "(") {
                // Just an outermost "for (" may hold semicolons. In "for (i = 0; i < 3; ++i)" the
                // count goes from 2 to 1 to 0; a third ";" finds it at 0 and is reported, as is a
                // ";" in a parenthesis nested inside.
                open.push_back({k, open.empty() && IsWord(k - 1, "for") ? 2 : 0});
            } else if (c == ")") {
                if (!open.empty()) open.pop_back();
            } else if (!open.empty() && (c == "{" || c == "}" || (c == ";" && open.size() > 1) ||
                                         (c == ";" && open.front().second-- <= 0))) {
                // The innermost open parenthesis is the one named.
                const size_t paren = t_[open.back().first].offset;
                // A later ")" elsewhere in the text may still satisfy the compiler's skip. The two
                // cases get different messages, and the flag goes on to Warn as its note argument.
                const bool neverClosed = !RawParenthesisCloses(paren);
                Warn(paren, "unbalanced-parenthesis",
                     neverClosed
                         ? "this '(' is never closed: the compiler cannot find the end of the function "
                           "and reports \"Syntax Error\" at its '{'; add the missing ')' here"
                         : "this '(' is not closed before the statement ends; add the missing ')' here",
                     neverClosed);
                // Stops after the first finding: with one "(" open, the nesting of all that
                // follows is in doubt.
                return;
            }
        }
        // Quotes mean nothing to that skip: a "(" inside a string opens a
        // region as well.
        if (RawBodySkips(t_[f.bodyOpen].offset)) return;
        // Reached when the tokens gave no finding but the raw skip still fails. The first string
        // holding a "(" gets the warning.
        for (size_t k = f.bodyOpen + 1; k < end_; ++k) {
            if (t_[k].kind != Kind::String || t_[k].text.find('(') == std::string_view::npos) continue;
            Warn(t_[k].offset, "unbalanced-parenthesis",
                 "the '(' inside this string counts when the compiler looks for the end of the function: it "
                 "finds no ')' for it and reports \"Syntax Error\" at the function's '{'; a string in a "
                 "function body cannot hold an unmatched '('",
                 true);
            return;
        }
    }

    // Whether the compiler's skip over the braced body at `open` finds its
    // end: each "(" on the way must find its ")".
    bool RawBodySkips(size_t open) const {
        // The walk starts on the "{" itself, so depth is at least 1 before a "}" can lower it.
        size_t depth = 0;
        for (size_t q = open; q < length_; ++q) {
            const char c = text_[q];
            if (c == '/' && q + 1 < length_ && text_[q + 1] == '/') {
                while (q < length_ && text_[q] != '\n') ++q;
                continue;
            }
            if (c == '{') ++depth;
            if (c == '}' && --depth == 0) return true;
            if (c == '(') {
                // Jumps to the ")", so braces between the two are not counted. The test for
                // kNoMatch has to come before the loop's ++q, which would wrap SIZE_MAX round to 0
                // and start over.
                q = RawMatch(q);
                if (q == kNoMatch) return false;
            }
        }
        return false;
    }

    // Whether the compiler's skip over a parenthesised region (comments
    // passed over, quotes not special) finds the ")" of the "(" at `open`.
    bool RawParenthesisCloses(size_t open) const { return RawMatch(open) != kNoMatch; }

    // The ")" of the "(" at `open` for those skips; kNoMatch when none. The
    // table of the whole text answers, unless a "//" inside a string hid the
    // "(" from it.
    size_t RawMatch(size_t open) const {
        // After f("a//b"); the "(" of a g(1); on the same line is missing from the table, since
        // the scan of the whole text took the rest of the line for a comment. The search below
        // then starts at the "(" itself.
        const auto known = rawMatch_.find(open);
        if (known != rawMatch_.end()) return known->second;
        size_t depth = 0;
        for (size_t q = open; q < length_; ++q) {
            if (text_[q] == '/' && q + 1 < length_ && text_[q + 1] == '/') {
                while (q < length_ && text_[q] != '\n') ++q;
                continue;
            }
            if (text_[q] == '(') ++depth;
            if (text_[q] == ')' && --depth == 0) return q;
        }
        return kNoMatch;
    }

    // --- statements ------------------------------------------------------------

    struct DepthGuard {
        // Limits the recursion of the walk, so that deeply nested input cannot exhaust the stack.
        // The flag is just set here; the walkers test it and return. The destructor lowers the
        // count on each way out.
        explicit DepthGuard(Pass& pass) : pass_(pass) {
            if (++pass_.depth_ > compiler::kMaxNesting) pass_.abandoned_ = true;
        }
        ~DepthGuard() { --pass_.depth_; }
        Pass& pass_;
    };

    void Block() {
        DepthGuard guard(*this);
        if (abandoned_ || !Is(i_, "{")) return;
        ++i_;
        while (!AtEnd() && !abandoned_ && !Is(i_, "}")) {
            const size_t before = i_;
            Statement();
            // A statement that consumed nothing, such as one starting at a token it does not know,
            // must not hold the loop in place.
            if (i_ == before) ++i_;
        }
        if (Is(i_, "}")) ++i_;
    }

    void Statement() {
        DepthGuard guard(*this);
        if (abandoned_ || AtEnd()) return;
        const Tok& t = t_[i_];
        if (Is(i_, "{")) return Block();
        if (Is(i_, ";")) {
            ++i_;
            return;
        }
        // No statement starts with a string or with other punctuation, so its tokens are skipped.
        if (t.kind != Kind::Word) {
            SkipStatement();
            return;
        }
        const std::string_view w = t.text;
        const char letter = LetterOfTypeWord(w);
        // A type word followed by "(" is not a declaration; it falls through and is read as a
        // call.
        if (letter && letter != 'd' && !Is(i_ + 1, "(")) {
            ++i_;
            if (Is(i_, ";")) {
                Warn(t.offset, "empty-declaration",
                     Quote(w) + " without a name declares nothing; write a name before the ';'");
            } else if (IsWord(i_) && Is(i_ + 1, "=")) {
                const Tok& name = t_[i_];
                i_ += 2;
                // The value is walked before the name counts as assigned, so "int k = k;" reports
                // k when nothing was stored in it before.
                Expression(compiler::level::Expression);
                Assign(name.text);
            }
            SkipStatement();
        } else if (w == "if") {
            ++i_;
            Condition();
            // The state before the branch is kept because the else part must not see what the then
            // part stored.
            const std::set<std::string_view> before = assigned_;
            Statement();
            if (IsWord(i_, "else")) {
                const std::set<std::string_view> afterThen = assigned_;
                assigned_ = before;
                ++i_;
                Statement();
                // A local stored in either branch counts as assigned afterwards. This favours
                // silence: after "if (a) x = 1; else y = 2;" neither x nor y is reported, though
                // just one of them was stored.
                assigned_.insert(afterThen.begin(), afterThen.end());
            }
        } else if (w == "while") {
            // Starts at the keyword, so assignments in the loop's header are found as well as
            // those in its body.
            const size_t start = i_;
            AssumeLoopAssignments(start, [this] {
                ++i_;
                Condition();
                Statement();
            });
        } else if (w == "for") {
            const size_t start = i_;
            AssumeLoopAssignments(start, [this] {
                ++i_;
                if (!Is(i_, "(")) return SkipStatement();
                ++i_;
                // The header is read in text order, so the update is walked before the body. An
                // empty part is no trouble: Operand answers '?' at a ";" or ")" without moving,
                // and the test after it steps on.
                SimpleStatement();
                if (Is(i_, ";")) ++i_;
                Expression(compiler::level::Expression);
                if (Is(i_, ";")) ++i_;
                // Through Expression this call would be reported as call-value, which is meant for
                // calls whose value is used.
                if (IsWord(i_) && byName_.count(t_[i_].text) && Is(i_ + 1, "(")) {
                    ++i_;
                    Arguments();  // a call as the update: its value is not used
                } else {
                    Expression(compiler::level::Expression);
                }
                if (Is(i_, ")")) ++i_;
                Statement();
            });
        } else if (w == "return") {
            // Just the bare form is reported. A return with a value is skipped without walking the
            // value.
            if (Is(i_ + 1, ";"))
                Warn(t.offset, "return-does-nothing",
                     "'return;' does nothing: the function goes on with the next statement and ends only at "
                     "its closing '}'; put the rest in an if or else, or leave a loop with break");
            SkipStatement();
        } else if (w == "dimension" || w == "break" || w == "continue") {
            SkipStatement();
        } else {
            // Reads what it can; SkipStatement then passes anything left over up to the ";".
            SimpleStatement();
            SkipStatement();
        }
    }

    // Walks a loop with every local the loop assigns counted as assigned
    // from its start: a later iteration reads what an earlier one stored.
    // Inside a loop the outermost loop's scan has counted them already.
    template <typename Walk>
    void AssumeLoopAssignments(size_t start, Walk walk) {
        // The range of the outermost loop covers the loops inside it, so one scan is enough and
        // nested loops do not cost a scan each.
        if (loopDepth_ == 0) {
            const size_t end = StatementEnd(start);
            // Looks for a name directly followed by an assigning operator; Assign drops names that
            // are not locals. So in "while (n) { s = s + 1; }" the read of s is not reported, even
            // if nothing was stored in it before the loop.
            for (size_t k = start; k + 1 < end; ++k) {
                if (!IsWord(k)) continue;
                const Tok& next = t_[k + 1];
                if (next.kind == Kind::Punct &&
                    (next.text == "=" || next.text == "++" || next.text == "--" || IsCompound(next.text)))
                    Assign(t_[k].text);
            }
        }
        ++loopDepth_;
        walk();
        --loopDepth_;
    }

    // The token index after the statement that starts at `k`, by its shape only.
    size_t StatementEnd(size_t k) {
        // Recurses for a body without braces: in "while (a) if (b) x = 1; else y = 2;" the while
        // hands on to the if, whose else carries the end to the second ";".
        DepthGuard guard(*this);
        if (abandoned_ || k >= end_) return end_;
        // For an unclosed brace the match is the count of tokens, and the minimum brings it back
        // to end_.
        if (Is(k, "{")) return std::min(MatchingBrace(k) + 1, end_);
        const auto afterParentheses = [this](size_t p) {
            if (!Is(p, "(")) return p;
            int depth = 0;
            for (; p < end_; ++p) {
                if (Is(p, "(")) ++depth;
                if (Is(p, ")") && --depth == 0) return p + 1;
                // A brace inside the parentheses means that the ")" is missing; the header is
                // taken to end there.
                if (Is(p, "{") || Is(p, "}")) return p;
            }
            return p;
        };
        if (IsWord(k, "while") || IsWord(k, "for")) return StatementEnd(afterParentheses(k + 1));
        if (IsWord(k, "if")) {
            const size_t then = StatementEnd(afterParentheses(k + 1));
            return IsWord(then, "else") ? StatementEnd(then + 1) : then;
        }
        while (k < end_ && !Is(k, ";") && !Is(k, "{") && !Is(k, "}")) ++k;
        return Is(k, ";") ? k + 1 : k;
    }

    void Condition() {
        // Without a "(" nothing is consumed, and the caller goes on with the statement at the same
        // token.
        if (!Is(i_, "(")) return;
        ++i_;
        Expression(compiler::level::Expression);
        if (Is(i_, ")")) ++i_;
    }

    // A call or an assignment, without its ";".
    void SimpleStatement() {
        if (!IsWord(i_)) return;
        const Tok& t = t_[i_];
        if (Is(i_ + 1, "(")) {
            // Built-ins are looked up first, which agrees with the builtin-name warning: a user
            // function of that name is not reached.
            if (const BuiltinRecord* b = Builtin(t.text)) {
                ++i_;
                BuiltinArguments(*b, t);
            } else {
                // A call as a statement leaves its value unused, so call-value is not raised here
                // as it is in Operand.
                ++i_;
                Arguments();
            }
            return;
        }
        ++i_;
        if (Is(i_, "[")) {
            ++i_;
            // Elements are neither checked as read nor marked as assigned; just the index and the
            // stored value are walked.
            Expression(compiler::level::Expression);
            if (Is(i_, "]")) ++i_;
            if (Is(i_, "=")) {
                ++i_;
                Expression(compiler::level::Expression);
            }
        } else if (Is(i_, "++") || Is(i_, "--")) {
            Increment(t, t_[i_]);
            ++i_;
        } else if (Is(i_, "=")) {
            ++i_;
            // The right side comes before Assign, so "x = x + 1;" still reports an x that holds
            // nothing yet.
            Expression(compiler::level::Expression);
            Assign(t.text);
        } else if (i_ < end_ && t_[i_].kind == Kind::Punct && IsCompound(t_[i_].text)) {
            const Tok& op = t_[i_++];
            // A compound assignment uses the old value, so it counts as a read first and as a
            // store after its right side.
            Read(t);
            const char right = Expression(compiler::level::Expression);
            if (op.text == "%=" && (Floaty(TypeOf(t.text)) || Floaty(right))) FloatRemainder(op);
            Assign(t.text);
        }
    }

    // --- expressions -----------------------------------------------------------

    char Expression(int limit) {
        // Precedence climbing: reads an operand, then takes operators that bind tighter than the
        // limit. The result is the type letter of the value: 'i', 'f', 'v', 's' for a string, or
        // '?' when it is not known.
        DepthGuard guard(*this);
        if (abandoned_ || AtEnd()) return '?';
        char type = Operand();
        while (!AtEnd() && !abandoned_) {
            const Tok& op = t_[i_];
            const int prec = Precedence(op);
            // An equal level stops the inner call, which makes operators group to the left: "a - b
            // - c" is (a - b) - c. In "2 + 3 * 4" the right side of "+" is read with limit 40, so
            // "*" at 30 is still taken into it.
            if (prec >= limit) break;
            ++i_;
            const char right = Expression(prec);
            if (op.text == "%") {
                if (Floaty(type) || Floaty(right)) FloatRemainder(op);
                type = 'i';
            } else if (prec <= 40) {
                // For * / + and -, a vector on either side gives a vector. Next comes unknown,
                // which hides float or int so that no warning rests on a guess; int with float
                // gives float.
                type = type == 'v' || right == 'v'   ? 'v'
                       : type == '?' || right == '?' ? '?'
                       : type == 'f' || right == 'f' ? 'f'
                                                     : 'i';
            } else {
                // Operators above level 40, such as shifts and comparisons, count as giving an
                // int.
                type = 'i';
            }
        }
        return type;
    }

    char Operand() {
        // The caller must have made sure that i_ is before end_; Expression does so before it
        // calls.
        const Tok& t = t_[i_];
        if (t.kind == Kind::String) {
            ++i_;
            return 's';
        }
        if (t.kind == Kind::Punct) {
            if (t.text == "(") {
                ++i_;
                const char type = Expression(compiler::level::Expression);
                if (Is(i_, ")")) ++i_;
                return type;
            }
            if (t.text == "-") {
                ++i_;
                return Expression(compiler::level::Unary);
            }
            if (t.text == "!") {
                ++i_;
                // With the limit None the operand of "!" runs on over the binary operators that
                // follow: "!a == b" is read as !(a == b).
                Expression(compiler::level::None);
                return 'i';
            }
            // The token is not consumed. Callers that loop compare i_ with its earlier value and
            // so notice that nothing was read.
            return '?';
        }
        ++i_;
        if (IsNumberWord(t.text)) {
            const std::string why = MalformedNumber(t.text);
            if (!why.empty()) Warn(t.offset, "malformed-number", why);
            return compiler::ParseNumber(t.text).isFloat ? 'f' : 'i';
        }
        // The order of these lookups decides what a name means: a built-in first, then a user
        // function, then a variable.
        if (const BuiltinRecord* b = Builtin(t.text)) {
            if (!Is(i_, "(")) return '?';
            BuiltinArguments(*b, t);
            return BuiltinHasResult(*b) ? b->resultType : '?';
        }
        const auto function = byName_.find(t.text);
        if (function != byName_.end()) {
            Warn(t.offset, "call-value",
                 "the value of a function call inside an expression is always 0; call it as a statement and "
                 "pass results through a global");
            if (Is(i_, "(")) Arguments();
            // The type stays unknown, so the result of the call adds no float warning to the one
            // just given.
            return '?';
        }
        if (IsReservedWord(t.text)) return '?';
        const char type = TypeOf(t.text);
        // An indexed name returns before Read, so it is not checked as an unassigned local.
        if (Is(i_, "[")) {
            ++i_;
            Expression(compiler::level::Expression);
            if (Is(i_, "]")) ++i_;
            return type;
        }
        if (Is(i_, "++") || Is(i_, "--")) {
            Increment(t, t_[i_]);
            ++i_;
            return type;
        }
        Read(t);
        return type;
    }

    // "(" arguments ")" of a user function; `i_` on the "(".
    void Arguments() {
        if (!Is(i_, "(")) return;
        ++i_;
        while (!AtEnd() && !abandoned_ && !Is(i_, ")")) {
            // Ends the loop when an argument consumed nothing and no comma follows. If tokens were
            // read but the comma is missing, the next round carries on with what comes next.
            const size_t before = i_;
            Expression(compiler::level::Expression);
            if (Is(i_, ","))
                ++i_;
            else if (i_ == before)
                break;
        }
        if (Is(i_, ")")) ++i_;
    }

    void BuiltinArguments(const BuiltinRecord& b, const Tok& name) {
        if (!Is(i_, "(")) return;
        ++i_;
        // The record has one letter per parameter. Arguments beyond its length are still walked
        // for warnings of their own, without a check of their kind.
        const size_t letters = std::strlen(b.arguments);
        for (size_t k = 0; !AtEnd() && !abandoned_ && !Is(i_, ")"); ++k) {
            const size_t first = i_;
            if (k < letters && b.arguments[k] == 's') {
                // The whole argument must be one string token, so a string joined to something by
                // an operator does not pass.
                const bool literal =
                    t_[first].kind == Kind::String && (Is(first + 1, ",") || Is(first + 1, ")"));
                if (!literal) {
                    Warn(t_[first].offset, "string-argument",
                         "argument " + std::to_string(k + 1) + " of " + std::string(name.text) +
                             " must be a string in double quotes: anything else gives no string and " +
                             std::string(name.text) +
                             " answers -1; write the text itself, as \"model\\fighter.adf\"");
                } else if (IsFileLoader(b) && options_.fileFound && !options_.fileFound(t_[first].text)) {
                    Warn(t_[first].offset, "missing-file",
                         "the file \"" + std::string(t_[first].text) +
                             "\" is not found from the program's folder: " + std::string(name.text) +
                             " will answer -1; check the name, or put the file beside the program");
                }
            }
            // Runs after the string check in either case, so that the cursor passes the argument
            // and problems inside it are found too.
            Expression(compiler::level::Expression);
            if (Is(i_, ","))
                ++i_;
            else if (i_ == first)
                break;
        }
        if (Is(i_, ")")) ++i_;
    }

    static bool IsFileLoader(const BuiltinRecord& b) {
        return b.opcode == op::LoadMesh || b.opcode == op::LoadAdf || b.opcode == op::LoadMotion;
    }

    // --- variables -------------------------------------------------------------

    const Local* FindLocal(std::string_view name) const {
        // No locals are set while global initialisers are walked. The returned pointer leads into
        // the map of the function at hand and ends with it.
        if (!local_) return nullptr;
        const auto found = local_->find(name);
        return found == local_->end() ? nullptr : &found->second;
    }

    char TypeOf(std::string_view name) const {
        // Follows the compiler's Lookup, which does not find names over the limit, so the type is
        // left unknown. After that a local hides a global, as in FindVariable.
        if (name.size() > size_t(compiler::kNameLength)) return '?';
        if (const Local* l = FindLocal(name)) return l->type;
        const auto found = globals_.find(name);
        return found == globals_.end() || found->second.type == 'p' ? '?' : found->second.type;
    }

    void Read(const Tok& name) {
        const Local* l = FindLocal(name.text);
        // Globals and parameters are left out; the check is for locals of the body.
        if (!l || l->parameter) return;
        const std::string_view key = name.text;
        // One warning per local and function is enough; later reads of the same name stay silent.
        if (assigned_.count(key) || warnedUnassigned_.count(key)) return;
        warnedUnassigned_.insert(key);
        Warn(name.offset, "unassigned-local",
             Quote(name.text) +
                 " is read before anything is stored in it: a local starts with whatever its cell held; give "
                 "it a value first, as in " +
                 DeclaredTypeName(l->type) + " " + std::string(key) + " = " +
                 (l->type == 'v' ? "vector(0, 0, 0)" : "0") + ";");
    }

    void Assign(std::string_view name) {
        if (FindLocal(name)) assigned_.insert(name);
    }

    void Increment(const Tok& name, const Tok& op) {
        // The operator reads the old value before it stores, so the order of these two calls
        // matters: the other way round an unassigned local would go unnoticed.
        Read(name);
        Assign(name.text);
        const char type = TypeOf(name.text);
        if (!Floaty(type)) return;
        const bool up = op.text == "++";
        Warn(op.offset, "float-increment",
             std::string("'") + std::string(op.text) + "' on the " + DeclaredTypeName(type) + " " +
                 Quote(name.text) + " adds " + (up ? "1" : "-1") + " to the bits of its " +
                 (type == 'v' ? "x cell" : "cell") + ", not to its value (1.5++ gives 1.5000001); write " +
                 std::string(name.text) + (up ? " += 1;" : " -= 1;"));
    }

    void FloatRemainder(const Tok& op) {
        // The second figure in the message comes about so: 8.5 has the bits 0x41080000, which is
        // 1091043328 as a whole number; its remainder by 3 is 1, and the bits 1 read as a float
        // are about 1e-45.
        Warn(op.offset, "float-remainder",
             std::string("'") + std::string(op.text) +
                 "' with a float operand takes the cells' bits as whole numbers (7.5 % 2 gives 0, 8.5 % 3 "
                 "gives "
                 "1e-45); store the value in an int variable first (int k = a;) and take k % b");
    }

    const char* text_;
    size_t length_;
    // A reference, so the caller's options must live until Run has returned.
    const WarningOptions& options_;
    std::vector<Tok> t_;
    size_t i_ = 0;
    // The first token index out of reach: the end of the text, of an initialiser, of a function
    // header or of a body, depending on what is being walked.
    size_t end_ = 0;
    int depth_ = 0;
    // Above 0 inside a loop, where AssumeLoopAssignments need not scan again.
    int loopDepth_ = 0;
    // Ascending, with 0 as its first entry, which the binary search in LineOf relies on.
    std::vector<size_t> lineStarts_;
    static constexpr size_t kNoMatch = SIZE_MAX;
    std::unordered_map<size_t, size_t> rawMatch_;  // per "(" offset: its ")" offset
    std::vector<size_t> braceMatch_;               // per "{" token: its "}" (the count of tokens: none)
    // Set when the nesting passes the limit; the rest of the current walk is then given up without
    // a warning.
    bool abandoned_ = false;
    std::vector<Warning> out_;
    std::unordered_map<std::string_view, Global> globals_;  // views into the text
    std::vector<Function> functions_;
    // Holds an index into functions_ and not a pointer, since that vector still grows while the
    // declarations are scanned.
    std::unordered_map<std::string_view, size_t> byName_;
    std::vector<std::pair<size_t, size_t>> initialisers_;
    const std::map<std::string_view, Local>* local_ = nullptr;
    // Names that count as stored at the current point of the walk; an if with an else saves,
    // resets and merges it.
    std::set<std::string_view> assigned_;
    std::set<std::string_view> warnedUnassigned_;
};

}  // namespace

// These are the names that Warn is called with and that options can disable. A new kind of warning
// has to be added here as well, as nothing ties the two together.
const std::vector<std::string>& WarningNames() {
    static const std::vector<std::string> names = {
        "call-value",      "return-does-nothing", "float-increment",   "float-remainder",
        "reserved-name",   "builtin-name",        "empty-declaration", "duplicate-global",
        "duplicate-local", "duplicate-function",  "duplicate-main",    "malformed-number",
        "long-name",       "string-argument",     "unassigned-local",  "unbalanced-parenthesis",
        "missing-file"};
    return names;
}

std::vector<Warning> CollectWarnings(const char* text, size_t length, const WarningOptions& options) {
    if (!text) return {};
    // Cuts the text at its first NUL as the CompilerContext constructor does, so that warnings
    // cover the same text that is compiled.
    if (const void* nul = std::memchr(text, 0, length)) length = size_t(static_cast<const char*>(nul) - text);
    return Pass(text, length, options).Run();
}
