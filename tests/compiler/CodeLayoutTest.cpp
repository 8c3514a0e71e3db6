// The emitted code, byte for byte: the image layout, expressions, the call
// sequence and the jumps of if/else, while, for, break and continue.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/Compiler.h"
#include "machine/Disassemble.h"
#include "machine/Opcodes.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compile(const std::string& text) {
    CompileResult result = CompileText(text.data(), text.size());
    EXPECT_STREQ(result.errorMessage ? result.errorMessage : "", "") << text;
    Bytes bytes(result.image.code, result.image.code + result.image.size);
    FreeCodeImage(result.image);
    return bytes;
}

// The listing without the zero bytes that nothing executes (BRK lines).
std::string Listing(const std::string& text) {
    const Bytes code = Compile(text);
    std::istringstream lines(Disassemble(code.data(), code.size()));
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (line.size() < 5 || line.compare(line.size() - 5, 5, ": BRK") != 0) kept += line + "\n";
    }
    return kept;
}

// The code of an expression: the initialiser of x in
// «int a; int b; int c; int ar[3]; int x = <expression>;».
Bytes ExpressionCode(const std::string& expression) {
    const Bytes code = Compile("int a; int b; int c; int ar[3]; int x = " + expression + ";");
    // MkStack with 7 letters, then LOADBYTE 6 and PUSH; after the expression:
    // StoreGlobal, ClearStack, GOTO, BRK, 10 reserved bytes, 4 zero bytes.
    const size_t start = 9 + 3, tail = 2 + 5 + 1 + 10 + 4;
    if (code.size() < start + tail) return {};
    return Bytes(code.begin() + start, code.end() - tail);
}

Bytes Float(float value) {
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return {op::LOADFLOAT, b[0], b[1], b[2], b[3]};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(CodeLayout, TheFiftyFourByteImage) {
    const Bytes expected = Cat({
        {0xC0, 'i', 'p', 0x00},                             // MkStack "ip"
        {0x09, 0x00, 0x06, 0x09, 0x00, 0x02, 0x0D},         // c = 0
        {0x09, 0x01, 0x06, 0x05, 47, 0, 0, 0, 0x02, 0x0D},  // main's offset into its slot
        {0x0E, 25, 0, 0, 0, 0x00},                          // GOTO main, BRK
        Bytes(20, 0),                                       // two reserved records
        {0xC1, 0x00, 0x04},                                 // main
        Bytes(4, 0),
    });
    EXPECT_EQ(Compile("int c=0; void main() { }"), expected);
    EXPECT_EQ(expected.size(), 54u);
}

TEST(CodeLayout, EmptyTextsGiveTheEmptyImage) {
    const Bytes expected = Cat({{0x0E, 0, 0, 0, 0, 0x00}, Bytes(10, 0), Bytes(4, 0)});
    EXPECT_EQ(Compile(""), expected);
    EXPECT_EQ(Compile("  // nothing but a comment\n\n"), expected);
}

TEST(CodeLayout, AssignmentOfTheWorkedExample) {
    // x is cell 3 (int), a is cell 4 (float).
    const Bytes code = Compile("int p; int q; int r; int x; float a; void main() { x = a + 2; }");
    const Bytes body = {0xC1, 0x00, 0x09, 0x03, 0x06, 0x09, 0x04, 0x01,
                        0x06, 0x09, 0x02, 0x60, 0x02, 0x0D, 0x04};
    ASSERT_GE(code.size(), body.size() + 4);
    EXPECT_EQ(Bytes(code.end() - 4 - body.size(), code.end() - 4), body);
}

TEST(CodeLayout, BodiesAreLaidOutLastDefinedFirst) {
    EXPECT_EQ(Listing("void f() { } void g() { } void main() { }"),
              "0: MkStack \"ppp\"\n"
              "5: LOADBYTE 0\n7: PUSH\n8: LOAD 87\n13: StoreGlobal\n14: ClearStack\n"
              "15: LOADBYTE 1\n17: PUSH\n18: LOAD 84\n23: StoreGlobal\n24: ClearStack\n"
              "25: LOADBYTE 2\n27: PUSH\n28: LOAD 81\n33: StoreGlobal\n34: ClearStack\n"
              "35: GOTO +45 -> 81\n"
              "81: MkLocStack \"\"\n83: RETURN\n"    // main
              "84: MkLocStack \"\"\n86: RETURN\n"    // g
              "87: MkLocStack \"\"\n89: RETURN\n");  // f
}

TEST(CodeLayout, CallSequence) {
    // f without result: arguments follow MarkFrame directly. g with a result:
    // the placeholder, then PUSH, so each argument meets its parameter's slot.
    // Every argument is converted to its parameter's type.
    const std::string listing =
        Listing("void f(int a, float b) { } float g(int a) { int c; } void main() { f(1, 2); g(3); }");
    const std::string mainBody =
        "81: MkLocStack \"\"\n"
        "83: MarkFrame\n84: LOADBYTE 1\n86: x2i\n87: PUSH\n88: LOADBYTE 2\n90: x2f\n91: PUSH\n"
        "92: LOADBYTE 0\n94: LoadGlobal\n95: CALL\n96: ClearStack\n"
        "97: MarkFrame\n98: LOADBYTE 0\n100: x2f\n101: PUSH\n102: LOADBYTE 3\n104: x2i\n105: PUSH\n"
        "106: LOADBYTE 1\n108: LoadGlobal\n109: CALL\n110: ClearStack\n"
        "111: RETURN\n"
        "112: MkLocStack \"fii\"\n117: RETURN\n"  // g: result, a, c
        "118: MkLocStack \"if\"\n122: RETURN\n";  // f: a, b
    ASSERT_NE(listing.find("81: MkLocStack"), std::string::npos) << listing;
    EXPECT_EQ(listing.substr(listing.find("81: MkLocStack")), mainBody);
}

// The part of a listing from main's body on (main at offset 40 after
// «int a;» or «int i;» and the reserved bytes of two records).
std::string MainBody(const std::string& text) {
    const std::string listing = Listing(text);
    const size_t at = listing.find("40: MkLocStack");
    return at == std::string::npos ? listing : listing.substr(at);
}

TEST(CodeLayout, IfElseJumps) {
    EXPECT_EQ(MainBody("int a; void main() { if (a) { a = 1; } else if (a == 2) { a = 3; } }"),
              "40: MkLocStack \"\"\n"
              "42: LOADBYTE 0\n44: LoadGlobal\n45: IFGOTO +16 -> 62\n"
              "50: LOADBYTE 0\n52: PUSH\n53: LOADBYTE 1\n55: StoreGlobal\n56: ClearStack\n"
              "57: GOTO +23 -> 81\n"
              "62: LOADBYTE 0\n64: LoadGlobal\n65: PUSH\n66: LOADBYTE 2\n68: EQ(==)\n"
              "69: IFGOTO +11 -> 81\n"
              "74: LOADBYTE 0\n76: PUSH\n77: LOADBYTE 3\n79: StoreGlobal\n80: ClearStack\n"
              "81: RETURN\n");
    // A simple then-part keeps its ";" outside: the ClearStack follows the jump target.
    EXPECT_EQ(MainBody("int a; void main() { if (a) a = 1; }"),
              "40: MkLocStack \"\"\n"
              "42: LOADBYTE 0\n44: LoadGlobal\n45: IFGOTO +10 -> 56\n"
              "50: LOADBYTE 0\n52: PUSH\n53: LOADBYTE 1\n55: StoreGlobal\n"
              "56: ClearStack\n57: RETURN\n");
}

TEST(CodeLayout, WhileWithBreakAndContinue) {
    EXPECT_EQ(MainBody("int i; void main() { while (i < 5) { if (i == 3) { break; } i++; continue; } }"),
              "40: MkLocStack \"\"\n"
              "42: LOADBYTE 0\n44: LoadGlobal\n45: PUSH\n46: LOADBYTE 5\n48: lt(<)\n"
              "49: IFGOTO +37 -> 87\n"
              "54: LOADBYTE 0\n56: LoadGlobal\n57: PUSH\n58: LOADBYTE 3\n60: EQ(==)\n"
              "61: IFGOTO +11 -> 73\n"
              "66: LOADBYTE 0\n68: GOTO -20 -> 49\n"  // break: a zero, then the loop's IFGOTO
              "73: LOADBYTE 0\n75: Post++\n76: ClearStack\n"
              "77: GOTO -36 -> 42\n"  // continue: the condition
              "82: GOTO -41 -> 42\n"
              "87: RETURN\n");
}

TEST(CodeLayout, ForWithContinue) {
    EXPECT_EQ(MainBody("int i; void main() { for (i = 0; i < 5; i++) { continue; } }"),
              "40: MkLocStack \"\"\n"
              "42: LOADBYTE 0\n44: PUSH\n45: LOADBYTE 0\n47: StoreGlobal\n"  // init
              "48: LOADBYTE 0\n50: LoadGlobal\n51: PUSH\n52: LOADBYTE 5\n54: lt(<)\n"
              "55: IFGOTO +27 -> 83\n"
              "60: GOTO +12 -> 73\n"
              "65: LOADBYTE 0\n67: Post++\n68: GOTO -21 -> 48\n"  // update, then condition
              "73: GOTO -9 -> 65\n"                               // body: continue
              "78: GOTO -14 -> 65\n"
              "83: RETURN\n");
}

TEST(CodeLayout, ExpressionForms) {
    using namespace op;
    struct Case {
        const char* expression;
        Bytes code;
    };
    const Bytes a = {LOADBYTE, 0, LoadGlobal}, b = {LOADBYTE, 1, LoadGlobal}, c = {LOADBYTE, 2, LoadGlobal};
    const Case cases[] = {
        {"1 + 2 + 3", {LOADBYTE, 1, PUSH, LOADBYTE, 2, Add, PUSH, LOADBYTE, 3, Add}},
        {"1+2+3", {LOADBYTE, 1, PUSH, LOADBYTE, 2, Add, PUSH, LOADBYTE, 3, Add}},
        {"2*(3)+4", {LOADBYTE, 2, PUSH, LOADBYTE, 3, Mul, PUSH, LOADBYTE, 4, Add}},
        {"a-b-c", Cat({a, {PUSH}, b, {Sub, PUSH}, c, {Sub}})},
        {"a == b != c", Cat({a, {PUSH}, b, {Eq, PUSH}, c, {Ne}})},
        {"a != b == c", Cat({a, {PUSH}, b, {PUSH}, c, {Eq, Ne}})},
        {"-a*b", Cat({a, {Neg, PUSH}, b, {Mul}})},
        {"c * -a + b", Cat({c, {PUSH}, a, {Neg, Mul, PUSH}, b, {Add}})},
        {"!a && b", Cat({a, {PUSH}, b, {LogicalAnd, NOT}})},
        {"a || b << c", Cat({a, {PUSH}, b, {PUSH}, c, {ShiftLeft, LogicalOr}})},
        {"a & b | c", Cat({a, {PUSH}, b, {BitAnd, PUSH}, c, {BitOr}})},
        {"a b", a},
        {"a++", {LOADBYTE, 0, PostInc}},
        {"b--", {LOADBYTE, 1, PostDec}},
        {"ar[a]", Cat({{LOADBYTE, 3, PUSH}, a, {Add, LoadGlobal}})},
        {"ar[ a ]", Cat({{LOADBYTE, 3, PUSH}, a, {Add, LoadGlobal}})},
        {"0x404050", {LOAD, 0x50, 0x40, 0x40, 0x00}},
        {"300", {LOADSHORT, 0x2C, 0x01}},
        {"-5", {LOADBYTE, 5, Neg}},
        {"-32768", {LOAD, 0x00, 0x80, 0x00, 0x00, Neg}},  // 32768 needs 32 bits
        {"127", {LOADBYTE, 127}},
        {"128", {LOADSHORT, 128, 0}},
        {"-10.0", Cat({Float(10.0f), {Neg}})},
        {"1.2.3", Float(12.3f)},
        {"\"C:\\x\\\"", {STRING, 'C', ':', '\\', 'x', '\\', 0}},
        {"\"a;b\" + 1", {STRING, 'a', ';', 'b', 0, PUSH, LOADBYTE, 1, Add}},
        {"sin(a)", Cat({a, {X2f, Sin}})},
        {"atan2(1, b)", Cat({{LOADBYTE, 1, X2f, PUSH}, b, {X2f, Atan2}})},
        {"Locate(a, 5)", Cat({a, {X2i, PUSH, LOADBYTE, 5, X2v, Locate}})},
        {"LoadMotion(\"m\")", {STRING, 'm', 0, LoadMotion}},
        {"GetTime() * 2", {GetTime, PUSH, LOADBYTE, 2, Mul}},
        {"vector(1, 2, 3)", {LOADBYTE, 1, X2f, PUSH, LOADBYTE, 2, X2f, PUSH, LOADBYTE, 3, X2f, VECTOR}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ExpressionCode(test.expression), test.code) << test.expression;
    }
}

}  // namespace
