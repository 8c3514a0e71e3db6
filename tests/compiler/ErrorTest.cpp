// The messages users meet and the positions they are shown at, and texts
// that must compile without error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/Compiler.h"
#include "CompilerParts.h"
#include "machine/Machine.h"

namespace {

// Compiles short program texts and checks the one message each failure yields and the offset it is
// blamed on. ExpectError carries most rejected programs: it compiles, compares the message exactly
// and turns a piece of the source into the expected offset. Tests that build huge or nested texts
// call CompileString themselves and compute the offset by arithmetic. The rest cover texts that
// must pass, the conversion of offsets to lines and columns, and the global error record filled by
// CompileSource, which needs RegisterCompiler first. Images are freed after failed compiles too.
struct ErrorCase {
    std::string text;
    const char* message;
    const char* at;  // the text from the error position on; null: no position
};

// Passes the length along with the pointer, so the compiler is told where the text ends. The
// caller has to free result.image, whether or not a message came back.
CompileResult CompileString(const std::string& text) { return CompileText(text.data(), text.size()); }

// A null anchor demands offset -1, the value for a message without a position. The text is cut to
// 100 characters for the failure output because some callers pass several hundred.
void ExpectError(const std::string& text, const char* message, const char* at) {
    CompileResult result = CompileString(text);
    const std::string shown = text.size() > 100 ? text.substr(0, 100) + "..." : text;
    EXPECT_STREQ(result.errorMessage, message) << shown;
    if (at == nullptr) {
        EXPECT_EQ(result.errorOffset, -1) << shown;
    } else {
        // The last occurrence counts, so an anchor may also appear earlier in the text: in "int x;
        // int y = 3 x;" the anchor " x;" gives 16, not 3. An empty anchor gives the length of the
        // text, which stands for an error at its very end.
        const size_t expected = text.rfind(at);
        ASSERT_NE(expected, std::string::npos) << "bad test anchor: " << at;
        EXPECT_EQ(result.errorOffset, int64_t(expected))
            << shown << "\n  reported at: "
            << (result.errorOffset >= 0 ? text.substr(size_t(result.errorOffset), 60) : "<none>");
    }
    FreeCodeImage(result.image);
}

// Messages are compared to the letter, and several differ just in case, spacing or a full stop:
// "Value Expected." and "Value expected.", "Syntax Error" and "SyntaxError", "Missing ';'" and
// "missing ;". Unifying the wording in the compiler breaks rows here.
TEST(CompileErrors, MessagesAndPositions) {
    // The offset is where the compiler stood when it gave up, often just behind the word at fault:
    // "int x = y;" is blamed at 9, the ";" after y. The row with the empty anchor expects 19, the
    // length of "int x; void x() { }". The row with 512 letters expects 515, four characters of
    // "int " plus 511.
    const ErrorCase cases[] = {
        // Built-in calls.
        {"void main() { sin(1, 2); }", "')'not found.", ", 2); }"},
        {"void main() { atan2(1); }", "Invalid arguments.", "); }"},
        {"float t; void main() { t = GetTime; }", "no arguments.", "; }"},
        {"void main() { Render; }", "no arguments.", "; }"},
        {"void main() { Color(cubee, 1); }", "Invalid argument value.", ", 1); }"},
        // User-function calls.
        {"void f(int a) { } void main() { f(1, 2); }", "Parameter Error.", ", 2); }"},
        {"void f() { } void main() { f(1); }", "Parameter Error.", "1); }"},
        {"void h(vector p, vector q, vector r, vector s, int e, int i, vector t) { }\n"
         "void main() { h(1, 2, 3, 4, 5, 6, 7); }",
         "Parameter Error.", ", 7); }"},  // t takes no argument
        {"void f() { } int x; void main() { x = f; }", "Function Arguments'( )' not found", "; }"},
        {"void main() { undefined(); }", "Unknown Word.", "(); }"},
        // Operands.
        {"int x = (1;", "')' Expected.", ";"},
        {"int x = \"abc; void main() { }", "StringConstantError", nullptr},
        {"int i; void main() { i = ++i; }", "Syntax Error", "; }"},
        {"int x = ;", "Value Expected.", ";"},
        {"int x = return;", "Value expected.", ";"},
        {"int x = y;", "Variable Not Found.", ";"},
        {"int x = 1 ? 2;", "Syntax Error", "? 2;"},
        {"int " + std::string(40, 'n') + "; int x = " + std::string(40, 'n') + ";", "Variable Not Found.",
         ";"},
        {"void " + std::string(40, 'f') + "() { } void main() { " + std::string(40, 'f') + "(); }",
         "Unknown Word.", "(); }"},
        {"void f() { int " + std::string(40, 'l') + "; " + std::string(40, 'l') + " = 1; }",
         "unknown variable.", " = 1; }"},
        {"int x; int a; void main() { x = a += 1; }", "Bad calc.", "+= 1; }"},
        {"void main() { int loc; loc = loc[1]; }", "cannot use [] to local variable.", "[1]; }"},
        {"int a[3]; int x = a[1;", "']' expected", "[1;"},
        {"int x = 1", "Missing ';'", " = 1"},  // pass 1's message stands
        // Statements.
        {"void main() { break; }", "No Loop to break", "; }"},
        {"void main() { continue; }", "No Loop to continue.", "; }"},
        {"void main() { while (1) { break x; } }", "';' expected", " x; } }"},
        {"int x; void main() { x <= 3; }", "unknown variable.", "; }"},
        {"void main() { y = 3; }", "unknown variable.", " = 3; }"},
        {"int x; void main() { x @= 3; }", "Bad calc.", "@= 3; }"},
        {"int x; void main() { (x); }", "missing '}'", "(x); }"},
        {"int x; void main() { return x; }", "missing ';'.", "x; }"},
        {"void main() { int x = 1 { } }", "missing ';'.", "{ } }"},
        {"int x; void main() { if x; }", "if statement needs '( )'.", "x; }"},
        {"int x; void main() { while x; }", "while statement needs '( )'.", "x; }"},
        {"int x; void main() { for x; }", "for statement needs '( )'.", "x; }"},
        {"void main() { if () { } }", "'( )' mismatch.", ") { } }"},
        {"int x; void main() { if (x; ) { } }", " ')' expected.", "; ) { } }"},
        {"int i; void main() { for (;i<5;i++) { } }", "Syntax Error", "i<5;i++) { } }"},
        {"int i; void main() { for (i = 0; i < 5; i = i + 1) { } }", "for(...;...;...) Syntax Error.",
         "= i + 1) { } }"},
        {"int i; void main() { for (i = 0; i < 5 ) { } }", "for(...;...;...) Syntax Error.", " ) { } }"},
        {"int a[2]; void main() { a[1 = 2; }", "']' expected for an array.", " = 2; }"},
        {"int a[2]; void main() { a[1] += 2; }", "Syntax Error", "] += 2; }"},
        {"int x; void main() { if (x) x = 1; else x = 2; }", "Bad calc.", "x = 2; }"},
        {"void main() { int a, b; }", "Syntax Error", ", b; }"},
        // Program structure.
        {"foo x;", "Syntax Error", " x;"},
        {"int", "Syntax Error", "int"},
        {"int a; int", "Syntax Error", "; int"},
        {"int x", "SyntaxError", nullptr},
        {"int x : 1;", "SyntaxError", ": 1;"},
        {"int a[N];", "Syntax Error Array[ const ].", "N];"},
        {"int x; int y = 3 x;", "missing ;", " x;"},
        {"void f(void) { }", "Syntax Error", "(void) { }"},
        {"int x; void x() { }", "function name already used.", ""},
        {"void main() { void g() { } }", "Function codes in a Function Error.", "() { } }"},
        {"void f() x = 1; }", "Syntax Error", " = 1; }"},
        {"void main() { x = 1;", "Syntax Error", "{ x = 1;"},
        {"int x; void main() { x = \"{\"; }", "Syntax Error", "{ x = \"{\"; }"},
        // Declarations that cannot work are rejected.
        {"void x;", "Syntax Error", "x;"},
        {"int a; void x = 3;", "Syntax Error", "x = 3;"},
        {"void main() { void v; }", "Syntax Error", "v; }"},
        {"vector va[3];", "Syntax Error Array[ const ].", "[3];"},
        {"void (int a) { }", "Syntax Error", "(int a) { }"},
        // The lexer.
        {"int " + std::string(512, 'w') + ";", "Variable Size is limited  to length of 511.", "w;"},

    };
    for (const ErrorCase& c : cases) ExpectError(c.text, c.message, c.at);
}

// Puts an overlong word in each place where a different part of the compiler meets it: a global's
// name, the start of a statement, an operand and a local's name. The length message has to survive
// in all four, rather than turn into "unknown variable." or "Variable Not Found."
TEST(CompileErrors, OverlongWordsAreReportedAsSuch) {
    const std::string texts[] = {
        "int " + std::string(512, 'w') + ";",
        "void main() { " + std::string(600, 'w') + " = 1; }",
        "int x; void main() { x = " + std::string(600, 'w') + "; }",
        "void main() { int " + std::string(600, 'w') + "; }",
    };
    // The last three words have 600 letters, which shows that the offset marks the letter that
    // breaks the limit and not the end of the word. In the second text the word starts at 14, so
    // 525 is expected.
    for (const std::string& text : texts) {
        CompileResult result = CompileString(text);
        EXPECT_STREQ(result.errorMessage, "Variable Size is limited  to length of 511.")
            << text.substr(0, 30);
        // At the 512th character of the word.
        EXPECT_EQ(result.errorOffset, int64_t(text.find("ww") + 511)) << text.substr(0, 30);
        FreeCodeImage(result.image);
    }
}

// A vector takes three slots and an int one, so 85 vectors fill 255 and the limit can be met
// exactly and then passed by a single int.
TEST(CompileErrors, TooManyLocalsIsRejectedAtTheFunctionName) {
    std::string body;
    for (int i = 0; i < 85; ++i) body += "vector v" + std::to_string(i) + "; ";
    // 255 slots of vectors plus one int: 256 is the limit, one more is too many.
    const std::string fits = "void big() { " + body + "int last; } void main() { }";
    CompileResult ok = CompileString(fits);
    EXPECT_EQ(ok.errorMessage, nullptr);
    FreeCodeImage(ok.image);
    // 255 + 1 + 1 = 257 slots. The error points back to the function's name, not to the
    // declaration that went over.
    ExpectError("void big() { " + body + "int last; int over; } void main() { }", "Too many local variables.",
                "big() {");
    // Parameters draw on the same slots as locals: 2 + 255 = 257, although the body alone would
    // fit.
    ExpectError("void f(int a, int b) { " + body + "} void main() { }", "Too many local variables.",
                "f(int a");
}

// With recursion per level and no limit, inputs like these would overflow the call stack and end
// the test process. Each kind of nesting therefore has to stop with a message: parentheses, both
// prefix operators, blocks in a body and blocks under an if.
TEST(CompileErrors, DeepNestingIsRejectedWithoutExhaustingTheStack) {
    std::string minus;
    // The blank keeps neighbouring signs apart; without it two of them would be read as the
    // operator "--" and the text would not nest.
    for (int i = 0; i < 100000; ++i) minus += "- ";
    std::string negations(50000, '!');
    // The braces are balanced so that depth is the one thing wrong. A body left open is rejected
    // with "Syntax Error" instead, as the table above shows, and the limit would not be tested.
    const std::string texts[] = {
        "int x = " + std::string(100000, '(') + "1;",
        "int x = " + minus + "1;",
        "int x = " + negations + "1;",
        "void main() { " + std::string(100000, '{') + std::string(100000, '}') + " }",
        "void main() { if (1) " + std::string(100000, '{') + std::string(100000, '}') + " }",
    };
    for (const std::string& text : texts) {
        CompileResult result = CompileString(text);
        EXPECT_STREQ(result.errorMessage, "Too deeply nested.") << text.substr(0, 40);
        FreeCodeImage(result.image);
    }
    // "int x = " has 8 characters, so the parenthesis at 8 + kMaxNesting is the first one beyond
    // the permitted depth. Changing the constant moves this expectation with it.
    CompileResult result = CompileString(texts[0]);
    EXPECT_EQ(result.errorOffset, 8 + compiler::kMaxNesting);  // where the limit is passed
    FreeCodeImage(result.image);
}

// Two messages that used to mislead: an error later in the text replaced
// the one that stopped the compiler.
TEST(CompileErrors, TheFirstFailureIsTheOneReported) {
    // A broken parameter list ends pass 1 there: main is never reached.
    ExpectError("void f(int a; int b) { } void main() { }", "Syntax Error", "; int b)");
    // The nesting limit reached inside a right operand stands; the statement
    // does not go on to ask for its ";".
    std::string deep, closing;
    // 1001 levels at two nestings each are just enough to pass the limit, so raising kMaxNesting
    // means raising this count as well.
    for (int i = 0; i < 1001; ++i) {
        deep += "1+(";
        closing += ")";
    }
    // The text is complete and balanced, with its ";" in place, so any message other than the
    // nesting one would be a follow-up error that replaced the first.
    const std::string text = "int x; void main() { x = " + deep + "1" + closing + "; }";
    CompileResult result = CompileString(text);
    EXPECT_STREQ(result.errorMessage, "Too deeply nested.");
    // Each level nests twice (the operand and the parenthesis), so the limit
    // is passed inside the 1000th level.
    EXPECT_GT(result.errorOffset, int64_t(std::string("int x; void main() { x = ").size()) + 2900);
    // The two bounds leave a window rather than one exact offset. The text has 4033 characters: 25
    // before the expression, 3003 of opening levels, the "1", 1001 closing parentheses and "; }".
    // The error must lie from 2926 to 3031, near the innermost level, whereas a complaint about
    // the ";" would be at 4030.
    EXPECT_LT(result.errorOffset, int64_t(text.size()) - 1001);
    FreeCodeImage(result.image);
}

// The counterpart of the limit tests: the nesting limit must leave room for long but plausible
// programs. Lowering kMaxNesting may break this one first.
TEST(CompileErrors, ModerateNestingCompiles) {
    std::string chain = "int x; void main() { if (x == 0) { x = 1; }";
    // Adds 299 branches to the first if, which makes a chain of 300 conditions.
    for (int i = 1; i < 300; ++i) chain += " else if (x == " + std::to_string(i) + ") { x = 1; }";
    chain += " }";
    const std::string parens = "int y = " + std::string(500, '(') + "1" + std::string(500, ')') + ";";
    for (const std::string& text : {chain, parens}) {
        CompileResult result = CompileString(text);
        EXPECT_EQ(result.errorMessage, nullptr) << text.substr(0, 60);
        FreeCodeImage(result.image);
    }
}

// Guards leniency that looks like a mistake but is accepted: a name declared twice, arrays of size
// 0 or without a size, a global used before its declaration, an undeclared x after return. "{ {
// break } }" passes even though "break;" outside a loop is an error in the table above. Just the
// absence of a message is checked, not the code produced.
TEST(CompileErrors, TextsThatCompile) {
    const char* texts[] = {
        "",
        "// just a comment",
        "int c ;",
        "void f() { } int f; void main() { f(); }",  // f names the function's slot
        "int a; float a; void main() { a = 1.5; }",
        "int a[0]; int a[]; int b;",
        "void main() { return; x; }",
        "void main() { { } ; ; }",
        "void main() { if (1) { } else if (2) { } else { } }",
        "void main() { { break } }",
        "void f(int a, float b) { } void main() { f(1, 2.5); }",
        "int v = later; int later = 2;",
        "vector g; int k; void main() { g = vector(1, 2, 3); k = g; }",
        "void main() { float f = 0; { float g = 1; } vector v = vector(1, 2, 3); }",
        "dimension d; int i; dimension e[4];",
        "void main() { dimension q; }",
        "int x = 0x404050; float y = .5; float z = 5.; int w = 1e3;",
        "void main() { LoadMotion(\"C:\\x\\\"); }",
        "void main() { Sleep(0.1); Render(); render(); exit(); }",
    };
    for (const char* text : texts) {
        CompileResult result = CompileString(text);
        EXPECT_STREQ(result.errorMessage ? result.errorMessage : "", "") << text;
        FreeCodeImage(result.image);
    }
}

// Lines and columns count from 1, and 0, 0 stands for no position. Both forms of LocateOffset, the
// one that reads the text and the one that uses the LineStarts table, must agree.
TEST(CompileErrors, LocateOffsetGivesLinesAndColumns) {
    const std::string text = "int a;\nvoid main() {\n\tx = 1;\n}\n";
    struct Case {
        int64_t offset;
        int line, column;
    };
    const Case cases[] = {{0, 1, 1}, {5, 1, 6}, {6, 1, 7}, {7, 2, 1}, {22, 3, 2}, {-1, 0, 0}, {1000, 5, 1}};
    const std::vector<size_t> starts = LineStarts(text.data(), text.size());
    for (const Case& c : cases) {
        const TextLocation at = LocateOffset(text.data(), text.size(), c.offset);
        EXPECT_EQ(at.line, c.line) << c.offset;
        EXPECT_EQ(at.column, c.column) << c.offset;
        const TextLocation fromTable = LocateOffset(starts, c.offset);
        EXPECT_EQ(fromTable.line, c.line) << c.offset;
        EXPECT_EQ(fromTable.column, c.column) << c.offset;
    }
    // The line-start table gives what counting gives at every offset, also for
    // texts without a final newline, with empty lines, a NUL inside, or empty.
    for (const std::string& other :
         {std::string("a\n\nbc"), std::string("\n\n"), std::string("x\ny\0z\nw"), std::string()}) {
        const std::vector<size_t> table = LineStarts(other.data(), other.size());
        // Runs from one before the text to one past its end, so the "no position" value and the
        // clamping are compared as well as the offsets inside.
        for (int64_t offset = -1; offset <= int64_t(other.size()) + 1; ++offset) {
            const TextLocation a = LocateOffset(other.data(), other.size(), offset);
            const TextLocation b = LocateOffset(table, offset);
            EXPECT_EQ(a.line, b.line) << offset;
            EXPECT_EQ(a.column, b.column) << offset;
        }
    }
    CompileResult result = CompileString(text);
    const TextLocation at = LocateOffset(text.data(), text.size(), result.errorOffset);
    EXPECT_STREQ(result.errorMessage, "unknown variable.");
    EXPECT_EQ(at.line, 3);
    EXPECT_EQ(at.column, 3);
    FreeCodeImage(result.image);
}

// CompileSource reports through the globals compileErrorMessage and compileErrorPosition instead
// of a result structure, so the second compile runs in the same test to see what the first one
// left there.
TEST(CompileErrors, MachineCompileSourceFillsTheErrorRecord) {
    RegisterCompiler();
    const char* text = "int x; void main() { x = ; }";
    CodeImage image = CompileSource(text);
    EXPECT_STREQ(compileErrorMessage, "Value Expected.");
    // The position is a pointer into the caller's own text, not into a copy, so it is useful only
    // while that text lives. Offset 25 is the ";" where a value was due.
    EXPECT_EQ(compileErrorPosition, text + 25);
    FreeCodeImage(image);

    // A successful compile must clear both globals, or the caller would take the earlier failure
    // for a new one.
    image = CompileSource("int c=0; void main() { }");
    EXPECT_EQ(compileErrorMessage, nullptr);
    EXPECT_EQ(compileErrorPosition, nullptr);
    EXPECT_EQ(image.size, 54u);
    FreeCodeImage(image);
}

}  // namespace
