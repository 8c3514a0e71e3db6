// The warnings pass: each warning on a small program at its place, none on
// correct programs, and the compiler's decisions and code images untouched
// by it (the images of the example programs as they were before warnings
// existed, recorded in programs/images.txt). Also the text faults the
// compiler now reports: a NUL byte, and lone CRs as line ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "compiler/Compiler.h"
#include "compiler/Warnings.h"

namespace {

namespace fs = std::filesystem;

// Feeds short programs to CollectWarnings and checks the name, line and column of what comes back,
// then checks that correct programs give nothing. Expected places are literal numbers, so changing
// a program's text means counting its lines and columns again. The later tests also call
// CompileText and turn its errorOffset into a line and column with LocateOffset. A compile result
// is freed with FreeCodeImage whether or not the compile succeeded. Two tests read program files
// from the source tree, and ReadFile answers an empty string for a file it cannot open.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// With the default options fileFound is unset, so missing-file is not checked unless a test passes
// a search of its own.
std::vector<Warning> Warnings(const std::string& text, const WarningOptions& options = {}) {
    return CollectWarnings(text.c_str(), text.size(), options);
}

// Gives one row per warning, such as "4:7 call-value: ...", for failure output. An empty list
// gives an empty string.
std::string Describe(const std::vector<Warning>& warnings) {
    std::string out;
    for (const Warning& w : warnings)
        out +=
            std::to_string(w.line) + ":" + std::to_string(w.column) + " " + w.name + ": " + w.message + "\n";
    return out;
}

// A program that must give exactly one warning, with its place. Lines and columns count from 1: in
// "int x = f();" the f is at 1:9.
struct Case {
    const char* name;
    const char* program;
    int line;
    int column;
};

// The column marks the token at fault, not the start of the statement. For "a++" it is the
// operator and for a duplicate it is the second declaration's name. In the last row it is the
// opening quote of "arm(", because that parenthesis is inside a string.
const Case kCases[] = {
    {"call-value", "int x;\nvoid f() { }\nvoid main() {\n  x = f() + 1;\n}\n", 4, 7},
    {"call-value", "void f() { }\nvoid main() { if (f()) { } }\n", 2, 19},
    {"call-value", "int x = f();\nvoid f() { }\n", 1, 9},
    {"return-does-nothing", "int x;\nvoid f() {\n  x = 1;\n  return;\n  x = 2;\n}\n", 4, 3},
    {"float-increment", "float a = 1.5;\nvoid main() { a++; }\n", 2, 16},
    {"float-increment", "void main() { vector v; v = vector(1, 2, 3); v--; }\n", 1, 47},
    {"float-increment", "float a;\nint x;\nvoid main() { x = a++; }\n", 3, 20},
    {"float-remainder", "int x;\nvoid main() { x = 7.5 % 2; }\n", 2, 23},
    {"float-remainder", "float a = 8.5;\nvoid main() { a %= 3; }\n", 2, 17},
    {"float-remainder", "int x;\nfloat y;\nvoid main() { x = 9 % (y * 2); }\n", 3, 21},
    {"reserved-name", "int while;\n", 1, 5},
    {"reserved-name", "void main() { int class; class = 1; }\n", 1, 19},
    {"builtin-name", "int move;\n", 1, 5},
    {"builtin-name", "void Render() { }\n", 1, 6},
    {"empty-declaration", "int x;\nint;\n", 2, 1},
    {"empty-declaration", "void main() { float; }\n", 1, 15},
    {"duplicate-global", "int x = 5;\nfloat x = 2.5;\n", 2, 7},
    {"duplicate-global", "void f() { }\nint f;\n", 2, 5},
    {"duplicate-local", "void main() {\n  int i = 0;\n  { float i = 1.5; }\n}\n", 3, 11},
    {"duplicate-local", "void f(int a) { int a = 0; }\n", 1, 21},
    {"duplicate-function", "int n;\nvoid f() { n = 1; }\nvoid f() { n = 2; }\n", 3, 6},
    {"duplicate-main", "void main() { }\nvoid main() { }\n", 2, 6},
    {"malformed-number", "float x = 1.5.2;\n", 1, 11},
    {"malformed-number", "int x = 0x;\n", 1, 9},
    {"malformed-number", "int x = 1e3;\n", 1, 9},
    {"malformed-number", "int x = 0x12g5;\n", 1, 9},
    {"long-name", "int abcdefghijabcdefghijabcdefghijab;\n", 1, 5},
    {"string-argument", "int s;\nint m;\nvoid main() { m = LoadMesh(s, 3); }\n", 3, 31},
    {"string-argument", "int f;\nint n;\nvoid main() { n = GetParts(f, f); }\n", 3, 31},
    {"unassigned-local", "int x;\nvoid main() {\n  int k;\n  x = k + 1;\n}\n", 4, 7},
    {"unassigned-local", "int x;\nvoid main() {\n  int k;\n  if (x) { k = 1; }\n  else { x = k; }\n}\n", 5,
     14},
    {"unassigned-local", "void main() {\n  int n;\n  n++;\n}\n", 3, 3},
    {"unassigned-local", "int x;\nvoid main() {\n  x = later;\n  int later = 1;\n}\n", 3, 7},
    {"unbalanced-parenthesis", "int x;\nvoid main() {\n  x = 1;\n  x = (2 + 3;\n  x = 4;\n}\n", 4, 7},
    {"unbalanced-parenthesis", "void main() {\n  Render(;\n  {\n  }\n}\n", 2, 9},
    {"unbalanced-parenthesis", "int p;\nvoid main() {\n  p = GetParts(0, \"arm(\");\n}\n", 3, 19},
};

TEST(Warnings, EachWarningAtItsPlace) {
    std::set<std::string> covered;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " in:\n" + c.program);
        const std::vector<Warning> warnings = Warnings(c.program);
        // Exactly one, so a program that also sets off a second warning fails too. The assertion
        // has to stop the test, since the lines below index the first element.
        ASSERT_EQ(warnings.size(), 1u) << Describe(warnings);
        EXPECT_EQ(warnings[0].name, c.name);
        EXPECT_EQ(warnings[0].line, c.line);
        EXPECT_EQ(warnings[0].column, c.column);
        EXPECT_FALSE(warnings[0].message.empty());
        covered.insert(c.name);
    }
    // missing-file needs a file search; every other warning has a case here.
    for (const std::string& name : WarningNames()) {
        if (name == "missing-file") continue;
        // A warning added to WarningNames() without a row in kCases fails here.
        EXPECT_TRUE(covered.count(name)) << name << " has no case";
    }
}

TEST(Warnings, MissingFileAsksTheSearch) {
    // After C++ unescaping the program holds a single backslash in model\cube.x, and the search is
    // expected to get the name in just that form.
    const std::string program =
        "int s;\nint m;\nvoid main() {\n  m = LoadMesh(s, \"model\\cube.x\");\n  m = LoadAdf(s, "
        "\"no.adf\");\n"
        "  m = LoadMotion(\"kick.mdf\");\n}\n";
    std::vector<std::string> asked;
    WarningOptions options;
    // The names are copied into strings because a string_view owns no characters. Just the first
    // file counts as found, so the other two calls must warn.
    options.fileFound = [&](std::string_view name) {
        asked.emplace_back(name);
        return name == "model\\cube.x";
    };
    const std::vector<Warning> warnings = Warnings(program, options);
    // The search is asked once for each name, in program order, and also for the file that exists.
    EXPECT_EQ(asked, (std::vector<std::string>{"model\\cube.x", "no.adf", "kick.mdf"}));
    ASSERT_EQ(warnings.size(), 2u) << Describe(warnings);
    EXPECT_EQ(warnings[0].name, "missing-file");
    EXPECT_EQ(warnings[0].line, 5);
    // Column 18 is the opening quote of "no.adf", the second argument, not the start of the call.
    EXPECT_EQ(warnings[0].column, 18);
    EXPECT_NE(warnings[0].message.find("no.adf"), std::string::npos);
    EXPECT_EQ(warnings[1].line, 6);
    // Without a search the warning is not checked.
    EXPECT_TRUE(Warnings(program).empty()) << Describe(Warnings(program));
}

TEST(Warnings, SwitchedOffByName) {
    const std::string program = "float a;\nint while;\nvoid main() { a++; }\n";
    // Both warnings must appear first, or the check below could pass without the option doing
    // anything.
    ASSERT_EQ(Warnings(program).size(), 2u);
    WarningOptions options;
    // Disabling goes by the warning's name and leaves the others alone, so the reserved name
    // "while" is still reported.
    options.disabled = {"float-increment"};
    const std::vector<Warning> warnings = Warnings(program, options);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].name, "reserved-name");
}

TEST(Warnings, MessagesNameWhatHappensAndTheCut) {
    const std::vector<Warning> number = Warnings("float x = 1.5.2;\nint y = 1e3;\n");
    ASSERT_EQ(number.size(), 2u);
    // The text "15.2" does not occur in "1.5.2", so a message that merely quotes the source cannot
    // pass.
    EXPECT_NE(number[0].message.find("15.2"), std::string::npos) << number[0].message;
    // The colon right after the 1 matters: "reads as 1e3" would not match.
    EXPECT_NE(number[1].message.find("reads as 1:"), std::string::npos) << number[1].message;
    const std::vector<Warning> longName = Warnings("int abcdefghijabcdefghijabcdefghijab;\n");
    ASSERT_EQ(longName.size(), 1u);
    // The declared name has 32 letters and the message must show the first 31. Without the quotes
    // in the search text the full name would match as well.
    EXPECT_NE(longName[0].message.find("'abcdefghijabcdefghijabcdefghija'"), std::string::npos);
}

// An unclosed "(" that the compiler's skip never closes is a note beside
// its "Syntax Error" at the function's "{".
TEST(Warnings, UnclosedParenthesisIsANoteBesideTheError) {
    const std::string program = "int x;\nvoid main() {\n  x = 1;\n  x = (2 + 3;\n  x = 4;\n}\n";
    CompileResult result = CompileText(program.c_str(), program.size());
    ASSERT_STREQ(result.errorMessage, "Syntax Error");
    EXPECT_EQ(LocateOffset(program.c_str(), program.size(), result.errorOffset).line, 2);
    FreeCodeImage(result.image);
    const std::vector<Warning> warnings = Warnings(program);
    ASSERT_EQ(warnings.size(), 1u);
    // The note flag tells this apart from an ordinary warning, since the compile has already
    // failed with an error.
    EXPECT_TRUE(warnings[0].note);
    EXPECT_EQ(warnings[0].line, 4);
}

TEST(Warnings, QuietInLoopsAndBranchesThatAssignFirst) {
    // Each program comes close to a warning. In the first, k is read above its assignment, but an
    // earlier pass of the loop may have set it. In the last, a void call stands as the step of a
    // for, where its value is not used.
    for (const char* program : {
             "int x;\nvoid main() { int k; while (x < 3) { if (x > 0) { x = k; } k = 1; x++; } }\n",
             "int x;\nvoid main() { int k; if (x) { k = 1; } else { k = 2; } x = k; }\n",
             "int x;\nvoid main() { int i; for (i = 0; i < 3; i++) { x = x + i; } }\n",
             "int x;\nvoid f(int a) { x = a % 2; }\nvoid main() { f(3); }\n",
             "float t;\nvoid main() { float a = 1.5; a += 1; t = a * 2; }\n",
             "int x;\nvoid f() { }\nvoid main() { int i; for (i = 0; i < 2; f()) { i++; } }\n",
         }) {
        // The streamed text is evaluated only on failure, so the second run of the pass costs
        // nothing when the check holds.
        EXPECT_TRUE(Warnings(program).empty()) << program << Describe(Warnings(program));
    }
}

TEST(Warnings, QuietOnTheExamplesAndTheGuide) {
    const fs::path source = ZERVA_SOURCE_DIR;
    size_t files = 0;
    for (const fs::path& folder :
         {source / "examples", source / "examples/guide", source / "tests/compiler/programs"}) {
        // The iterator does not go into subfolders, which is why the guide folder is listed
        // separately.
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".txt") continue;
            const std::string text = ReadFile(entry.path());
            EXPECT_TRUE(Warnings(text).empty()) << entry.path() << "\n" << Describe(Warnings(text));
            ++files;
        }
    }
    // A lower bound keeps the test from passing when the folders hold hardly any programs.
    EXPECT_GE(files, 16u);
}

// The images as the compiler made them before the warnings pass existed.
TEST(Warnings, CodeImagesUnchanged) {
    const fs::path source = ZERVA_SOURCE_DIR;
    std::istringstream table(ReadFile(source / "tests/compiler/programs/images.txt"));
    std::string file, hash;
    uint32_t size = 0;
    size_t count = 0;
    // Each row is a path, a size and a hash separated by white space, so a path cannot contain a
    // space. The loop ends at the first row that does not parse.
    while (table >> file >> size >> hash) {
        SCOPED_TRACE(file);
        const std::string text = ReadFile(source / file);
        // An unreadable file comes back empty, so a wrong path in the table stops here instead of
        // showing up as a hash mismatch.
        ASSERT_FALSE(text.empty());
        CompileResult result = CompileText(text.c_str(), text.size());
        EXPECT_EQ(result.errorMessage, nullptr);
        // Each byte is XORed in before the multiplication, and the product wraps modulo 2^64.
        // Swapping the two steps gives a different hash and breaks the comparison with the table.
        uint64_t h = 1469598103934665603ull;  // FNV-1a of the image's bytes
        for (uint32_t k = 0; k < result.image.size; ++k) {
            h ^= result.image.code[k];
            h *= 1099511628211ull;
        }
        char text16[17];
        // Sixteen lowercase digits with leading zeros, plus the terminator, fill the 17
        // characters. The table must use the same form because the hashes are compared as text.
        std::snprintf(text16, sizeof text16, "%016llx", static_cast<unsigned long long>(h));
        EXPECT_EQ(result.image.size, size);
        EXPECT_EQ(text16, hash);
        FreeCodeImage(result.image);
        ++count;
    }
    EXPECT_GE(count, 20u);
}

// There are no expectations on the results; the test passes if each call returns.
TEST(Warnings, SurvivesDeepAndBrokenText) {
    std::string deep = "int x;\nvoid main() { x = ";
    // A pass that recursed once per parenthesis would go 100000 calls deep here.
    for (int i = 0; i < 100000; ++i) deep += "(";
    deep += "1; }\n";
    (void)Warnings(deep);
    std::string loops = "int x;\nvoid main() { ";
    // Each while is the body of the one before it. A pass that visited every loop body twice would
    // reach the innermost statement 2^3000 times.
    for (int i = 0; i < 3000; ++i) loops += "while (x) ";
    loops += "x = 1; }\n";
    (void)Warnings(loops);
    for (const char* broken :
         {"void main() {", "int x = \"abc", "void f(int", "int a[", "void main() { x = f(", "{}}{"})
        (void)Warnings(broken);
}

TEST(CompileFaults, NulByteIsAnErrorAtItsPlace) {
    // The length is given because construction from a plain literal would stop at the NUL and drop
    // it.
    const std::string program("int x;\nvoid main() {\n  x = 1;\0 x = 2;\n}\n", 36);
    CompileResult result = CompileText(program.c_str(), program.size());
    EXPECT_STREQ(result.errorMessage, "NUL character in program.");
    const TextLocation at = LocateOffset(program.c_str(), program.size(), result.errorOffset);
    EXPECT_EQ(at.line, 3);
    // The NUL follows the eight characters of "  x = 1;", so it stands in column 9.
    EXPECT_EQ(at.column, 9);
    FreeCodeImage(result.image);
    // Also where the text before it has an error of its own.
    const std::string early("int x = ;\0", 10);
    result = CompileText(early.c_str(), early.size());
    EXPECT_STREQ(result.errorMessage, "NUL character in program.");
    // The missing value would be reported at the ";" at offset 8. The NUL at offset 9 must win
    // although it comes later.
    EXPECT_EQ(result.errorOffset, 9);
    FreeCodeImage(result.image);
}

TEST(CompileFaults, LoneCarriageReturnsEndLines) {
    const std::string cr = "int a;\rint b;\r\rvoid main() {\r  a = ;\r}\r";
    CompileResult result = CompileText(cr.c_str(), cr.size());
    ASSERT_STREQ(result.errorMessage, "Value Expected.");
    const TextLocation at = LocateOffset(cr.c_str(), cr.size(), result.errorOffset);
    EXPECT_EQ(at.line, 5);
    EXPECT_EQ(at.column, 7);
    FreeCodeImage(result.image);
    const std::string crlf = "int a;\r\nvoid main() {\r\n  a = ;\r\n}\r\n";
    result = CompileText(crlf.c_str(), crlf.size());
    const TextLocation both = LocateOffset(crlf.c_str(), crlf.size(), result.errorOffset);
    EXPECT_EQ(both.line, 3);
    EXPECT_EQ(both.column, 7);
    FreeCodeImage(result.image);
}

}  // namespace
