// The scanning operations: words, blanks and comments, operator codes,
// reserved words, number literals and the three skips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "CompilerParts.h"

using namespace compiler;

namespace {

// Runs the compiler's scanning functions directly on small texts, without compiling anything. Scan
// bundles a text with the context over it; the functions share the cursor emit.source and leave
// words and errors in the context. A test sets or reads that cursor around a call, then checks the
// return value, the stop position and any recorded message. Several functions return false both at
// a plain end and on an error, so HasError is checked to tell them apart.
struct Scan {
    std::string text;
    // Members are initialised in the order of declaration, and the context is built from text's
    // own bytes, so text has to stay declared first.
    CompilerContext context;
    explicit Scan(std::string t)
        : text(std::move(t)), context(reinterpret_cast<const uint8_t*>(text.data()), text.size()) {}
    EmitState& emit() { return context.emit; }
    std::string word() { return std::string(context.emit.Word()); }
};

}  // namespace

// The underscore is a separator here, so "My_Func" comes out as "My", an empty word and "Func".
// Periods stay inside words, which lets a number such as 1.5 arrive in one piece.
TEST(Lexer, WordsStopAtSeparatorsAndKeepPeriodsAndTildes) {
    Scan s("My_Func ~x a.b 1.5 (");
    std::vector<std::string> words;
    std::vector<Pos> cursors;
    for (int i = 0; i < 7 && ReadWord(s.context); ++i) {
        words.push_back(s.word());
        // Taken before the step below, so the list shows where ReadWord itself left the cursor: 2
        // after "My", and 2 again for the empty word on the underscore.
        cursors.push_back(s.emit().source);
        if (s.word().empty()) s.emit().source += 1;  // step over the punctuation
    }
    EXPECT_EQ(words, (std::vector<std::string>{"My", "", "Func", "~x", "a.b", "1.5", ""}));
    // A word leaves the cursor right after it; punctuation leaves it on itself.
    EXPECT_EQ(cursors[0], 2);
    EXPECT_EQ(cursors[1], 2);
    EXPECT_EQ(cursors[6], 19);
}

// The blanks are skipped but the punctuation is not consumed, so a second call gives the same
// answer. A caller that loops on ReadWord must step over the character itself or it will not
// advance.
TEST(Lexer, EmptyWordAtPunctuationDoesNotMove) {
    Scan s("  (x");
    ASSERT_TRUE(ReadWord(s.context));
    EXPECT_EQ(s.word(), "");
    EXPECT_EQ(s.emit().source, 2);
    ASSERT_TRUE(ReadWord(s.context));
    EXPECT_EQ(s.word(), "");
    EXPECT_EQ(s.emit().source, 2);
}

// The result is the first position that is neither blank nor comment, or kNone when the text runs
// out. A comment is ended by its newline, and blanks and further comments after it are skipped
// too, so "// a\n  // b\n y" gives 13.
TEST(Lexer, BlanksCommentsAndTheEndOfText) {
    struct Case {
        const char* text;
        Pos expected;
    };
    const Case cases[] = {
        {"  \t\r\n\v\fx", 7},
        {"// only a comment", kNone},
        {"// a\n  // b\n y", 13},
        {"a / / b", 0},
        {" / / b", 1},  // a single "/" is no comment
        {"   ", kNone},
        {"", kNone},
        {"\x80", 0},  // bytes from 0x80 up are not blanks
    };
    for (const Case& c : cases) {
        Scan s(c.text);
        EXPECT_EQ(SkipBlank(s.emit(), 0), c.expected) << c.text;
    }
}

// Whichever comes first ends the text, the given length or a NUL. The bytes "cd" behind the NUL
// are not reached, although the length includes them.
TEST(Lexer, TextEndsAtItsLengthOrFirstNul) {
    const char bytes[] = {'a', 'b', 0, 'c', 'd'};
    CompilerContext context(reinterpret_cast<const uint8_t*>(bytes), sizeof bytes);
    ASSERT_TRUE(ReadWord(context));
    EXPECT_EQ(context.emit.Word(), "ab");
    EXPECT_FALSE(ReadWord(context));

    // No NUL at all: the length alone ends the text.
    const char unterminated[] = {'x', 'y', 'z'};
    CompilerContext other(reinterpret_cast<const uint8_t*>(unterminated), 2);
    ASSERT_TRUE(ReadWord(other));
    EXPECT_EQ(other.emit.Word(), "xy");
}

// 511 letters pass and the 512th is refused. The error sits on that letter: two blanks plus 511
// give 513.
TEST(Lexer, WordLengthLimit) {
    Scan ok(std::string(511, 'a') + " ");
    ASSERT_TRUE(ReadWord(ok.context));
    EXPECT_EQ(ok.word().size(), 511u);
    EXPECT_FALSE(ok.context.HasError());

    Scan tooLong("  " + std::string(512, 'a'));
    EXPECT_FALSE(ReadWord(tooLong.context));
    EXPECT_STREQ(tooLong.context.errorMessage, "Variable Size is limited  to length of 511.");
    EXPECT_EQ(tooLong.context.errorPosition, 2 + 511);

    // Running out of text also returns false but records no error, and the cursor stays where it
    // was instead of moving over the blanks.
    Scan end("   ");
    EXPECT_FALSE(ReadWord(end.context));
    EXPECT_FALSE(end.context.HasError());
    EXPECT_EQ(end.emit().source, 0);
}

// The longest operator wins: "<<=b" is 0x75 with length 3, while the blank in "< <=" leaves a
// plain "<". Text that is no operator gives code 0, for which OperatorLength still answers 1.
TEST(Lexer, OperatorCodesAndLengths) {
    struct Case {
        const char* text;
        uint8_t code;
        int length;
    };
    const Case cases[] = {
        {"+", 0x60, 1},    {"-", 0x61, 1},  {"*", 0x62, 1},  {"/", 0x63, 1},   {"%", 0x68, 1},
        {"<", 0x64, 1},    {">", 0x65, 1},  {"!=", 0x66, 2}, {"==", 0x67, 2},  {"<=", 0x69, 2},
        {">=", 0x6A, 2},   {"++", 0x6B, 2}, {"--", 0x6C, 2}, {"+=", 0x70, 2},  {"-=", 0x71, 2},
        {"*=", 0x72, 2},   {"/=", 0x73, 2}, {"%=", 0x74, 2}, {"<<=", 0x75, 3}, {">>=", 0x76, 3},
        {"&=", 0x77, 2},   {"|=", 0x78, 2}, {"||", 0x7A, 2}, {"&&", 0x7B, 2},  {"<<", 0x7C, 2},
        {">>", 0x7D, 2},   {"&", 0x7E, 1},  {"|", 0x7F, 1},  {"?", 0x08, 1},   {"=", 0xC2, 1},
        {"!", 0xD0, 1},    {"^", 0, 1},     {"^=", 0, 1},    {"~", 0, 1},      {"< <=", 0x64, 1},
        {"<<=b", 0x75, 3}, {"a", 0, 1},     {"", 0, 1},
    };
    for (const Case& c : cases) {
        Scan s(c.text);
        const uint8_t code = OperatorCode(s.emit(), 0);
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(OperatorLength(code), c.length) << c.text;
    }
}

// 0 means not reserved, so a hit is numbered from 1. The whole word must match, including case:
// "Return" and "retur" both miss. The spelling "abstruct" is the one the table holds.
TEST(Lexer, ReservedWords) {
    EXPECT_EQ(ReservedWordIndex("abstruct"), 1);
    EXPECT_EQ(ReservedWordIndex("return"), 36);
    EXPECT_EQ(ReservedWordIndex("while"), 49);
    EXPECT_EQ(ReservedWordIndex("Return"), 0);
    EXPECT_EQ(ReservedWordIndex("dimension"), 0);
    EXPECT_EQ(ReservedWordIndex("main"), 0);
    EXPECT_EQ(ReservedWordIndex("retur"), 0);
}

// The word classes the editor marks, and the types the type words name:
// "vector" and "dimension" are type words without being reserved, "void"
// is reserved but declares no variable.
TEST(Lexer, WordClassesAndTypeWords) {
    struct Case {
        const char* word;
        WordClass wordClass;
        ValueType type;
    };
    const Case cases[] = {
        {"int", WordClass::TypeWord, ValueType::Int},
        {"float", WordClass::TypeWord, ValueType::Float},
        {"vector", WordClass::TypeWord, ValueType::Vector},
        {"void", WordClass::ReservedWord, ValueType::Void},
        {"dimension", WordClass::Other, ValueType::Dimension},
        {"while", WordClass::ReservedWord, ValueType::None},
        {"string", WordClass::Other, ValueType::None},
        {"Int", WordClass::Other, ValueType::None},
        {"Render", WordClass::BuiltinName, ValueType::None},
        {"Vector", WordClass::BuiltinName, ValueType::None},
        {"render", WordClass::BuiltinName, ValueType::None},
        {"RENDER", WordClass::Other, ValueType::None},
        {"", WordClass::Other, ValueType::None},
    };
    // Both lookups run on the same word because neither follows from the other: "dimension" names
    // a type yet is classed as Other. Case matters too, as "vector" is a type word and "Vector" a
    // built-in name.
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyWord(c.word), c.wordClass) << c.word;
        EXPECT_EQ(TypeOfWord(c.word), c.type) << c.word;
    }
}

// A period makes the literal a float, and the last one is the decimal point while earlier ones
// drop out: "1.2.3" is 12.3. Integers keep their low 32 bits, so 4294967296 becomes 0 and
// 0x1FFFFFFFF becomes -1. Reading stops at the first character that does not fit, so "1e5" is 1,
// and a leading zero does not mean octal.
TEST(Lexer, NumberLiterals) {
    struct Case {
        const char* word;
        bool isFloat;
        double value;
    };
    const Case cases[] = {
        {"0xFFFFFFFF", false, -1},
        {"0xFFFF0000", false, -65536},
        {"0x12g5", false, 0x12},
        {"0x1G", false, 1},
        {"0x", false, 0},
        {"0X10", false, 16},
        {"0x404050", false, 4210768},
        {"0x1FFFFFFFF", false, -1},
        {"012", false, 12},
        {"12abc", false, 12},
        {"1e5", false, 1},
        {"1e3", false, 1},
        {"300", false, 300},
        {"4294967296", false, 0},
        {"2147483648", false, -2147483648.0},
        {"1.5", true, 1.5},
        {"1.2.3", true, 12.3},
        {"1.5.5", true, 15.5},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {".", true, 0.0},
        {"2.5.", true, 25.0},
        {"0.1", true, 0.1},
        {"10.0", true, 10.0},
    };
    for (const Case& c : cases) {
        const NumberLiteral n = ParseNumber(c.word);
        EXPECT_EQ(n.isFloat, c.isFloat) << c.word;
        // The float comparison is exact: for "0.1" the parser must reach the same float that
        // rounding the double 0.1 gives.
        if (c.isFloat)
            EXPECT_EQ(n.real, float(c.value)) << c.word;
        else
            EXPECT_EQ(n.integer, int32_t(int64_t(c.value))) << c.word;
    }
}

// These values exceed even a double, and converting such a number to an integer is undefined in
// C++. Integers this long must give 0 instead of wrapping as 0x1FFFFFFFF does.
TEST(Lexer, HugeNumberLiteralsStayDefined) {
    const std::string digits(400, '9');
    EXPECT_EQ(ParseNumber(digits).integer, 0);                 // beyond any integer
    EXPECT_TRUE(std::isinf(ParseNumber(digits + ".5").real));  // beyond any float
    EXPECT_EQ(ParseNumber("0x" + std::string(300, 'F')).integer, 0);
}

// Success leaves the cursor on the stopping character, not behind it, and a "{" stops the skip as
// well as a ";". In the first row the ";" at 9 is inside a comment, so the stop is at 16. On
// failure the cursor stays at the start, and the error is placed there too.
TEST(Lexer, SkipToSemicolon) {
    struct Case {
        const char* text;
        Pos start;
        bool ok;
        Pos stop;
        const char* message;
    };
    const Case cases[] = {
        {"a = 1 // ; \n + 2; x", 0, true, 16, nullptr},
        {"a = \"x;y\"", 0, true, 6, nullptr},  // quotes are not special
        {"if (a) { b; }", 0, true, 7, nullptr},
        {"a = 1 }", 0, false, 0, "Missing ';'"},
        {"a = 1", 2, false, 2, "Missing ';'"},
        {"a", 1, false, 1, "Syntax Error"},
    };
    for (const Case& c : cases) {
        Scan s(c.text);
        s.emit().source = c.start;
        EXPECT_EQ(SkipToSemicolon(s.context), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s.emit().source, c.stop) << c.text;
            EXPECT_FALSE(s.context.HasError()) << c.text;
        } else {
            EXPECT_STREQ(s.context.errorMessage, c.message) << c.text;
            EXPECT_EQ(s.context.errorPosition, c.stop) << c.text;
            EXPECT_EQ(s.emit().source, c.start) << c.text;
        }
    }
}

// Success puts the cursor one past the matching ")". False has two meanings: the text did not
// begin with "(", which records nothing, or a parenthesis was left open, which records an error.
TEST(Lexer, SkipParentheses) {
    struct Case {
        const char* text;
        bool ok;
        Pos after;  // cursor on success, error position on failure
        bool recorded;
    };
    const Case cases[] = {
        {"  (a, (b), c) d", true, 13, false},
        {"(a // ) \n b)", true, 12, false},
        {"x(a)", false, 0, false},    // not on "("
        {" (a (b", false, 4, true},   // innermost unclosed "("
        {" (a b", false, 0, true},    // outermost: where the skip began
        {"(\"(\")", false, 0, true},  // quotes are not special
    };
    for (const Case& c : cases) {
        Scan s(c.text);
        EXPECT_EQ(SkipParentheses(s.context), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s.emit().source, c.after) << c.text;
        } else if (c.recorded) {
            EXPECT_STREQ(s.context.errorMessage, "')' not found") << c.text;
            EXPECT_EQ(s.context.errorPosition, c.after) << c.text;
        } else {
            EXPECT_FALSE(s.context.HasError()) << c.text;
        }
    }
}

// Braces inside parentheses or comments do not count, so those at 11 and 20 are passed over and
// the skip ends at 24, just after the one at 23.
TEST(Lexer, SkipBraces) {
    Scan nested(" { a { b ( } ) } // }\n } c");
    EXPECT_TRUE(SkipBraces(nested.context));
    EXPECT_EQ(nested.emit().source, 24);

    // An unclosed brace returns false without a message and restores the cursor, unlike an
    // unclosed parenthesis.
    Scan open(" { a { b }");
    EXPECT_FALSE(SkipBraces(open.context));
    EXPECT_FALSE(open.context.HasError());
    EXPECT_EQ(open.emit().source, 0);

    // The open parenthesis swallows the "}", so the error is about the parenthesis at 3 and not
    // about the brace.
    Scan parenthesis("{ f( }");
    EXPECT_FALSE(SkipBraces(parenthesis.context));
    EXPECT_STREQ(parenthesis.context.errorMessage, "')' not found");
    EXPECT_EQ(parenthesis.context.errorPosition, 3);
}

// The skips have no depth limit of their own: 200000 closed levels must succeed, so a version that
// recursed per level could overflow the call stack.
TEST(Lexer, DeeplyNestedRegionsDoNotExhaustTheStack) {
    Scan s(std::string(200000, '(') + std::string(200000, ')'));
    EXPECT_TRUE(SkipParentheses(s.context));
    Scan b(std::string(200000, '{'));
    EXPECT_FALSE(SkipBraces(b.context));
}
