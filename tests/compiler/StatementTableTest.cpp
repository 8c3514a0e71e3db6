// The statement table beside the code image: where each statement's code
// begins and which line and column of the text it came from.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/Compiler.h"
#include "machine/Disassemble.h"

namespace {

struct Start {
    uint32_t code;
    std::string where;  // "line:column"
    bool operator==(const Start&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Start& s) { return out << s.code << "@" << s.where; }

std::vector<Start> Starts(const std::string& text, CompileResult* kept = nullptr) {
    CompileResult result = CompileText(text.data(), text.size());
    EXPECT_EQ(result.errorMessage, nullptr) << result.errorMessage;
    std::vector<Start> starts;
    for (const StatementStart& s : result.statements) {
        const TextLocation at = LocateOffset(text.data(), text.size(), s.textOffset);
        starts.push_back({s.codeOffset, std::to_string(at.line) + ":" + std::to_string(at.column)});
    }
    if (kept)
        *kept = std::move(result);
    else
        FreeCodeImage(result.image);
    return starts;
}

// The offsets at which the disassembly lists an instruction.
std::set<uint32_t> InstructionOffsets(const CodeImage& image) {
    std::set<uint32_t> offsets;
    std::istringstream lines(Disassemble(image.code, image.size));
    std::string line;
    while (std::getline(lines, line)) offsets.insert(uint32_t(std::stoul(line)));
    return offsets;
}

TEST(StatementTable, ForLoopHasItsInitialisationConditionAndUpdate) {
    const std::string text =
        "int g = 2;\n"
        "void main() {\n"
        "  int a;\n"
        "  for (a = 0; a < 3; a++) {\n"
        "    g = g + a;\n"
        "  }\n"
        "}\n";
    // 4: g's initialiser; 50: a = 0 (the declaration before it has no code);
    // 56: the condition, which the loop jumps back to; 73: the update;
    // 81: the body (its ";" is no statement of its own); 99: the closing
    // brace's RETURN.
    const std::vector<Start> expected = {{4, "1:5"},   {50, "4:8"}, {56, "4:15"},
                                         {73, "4:22"}, {81, "5:5"}, {99, "7:1"}};
    EXPECT_EQ(Starts(text), expected);
}

TEST(StatementTable, EveryFormStartsOnAnInstructionAndOnItsOwnLine) {
    // One statement form per line; the table must name each of these lines.
    const std::string text =
        "int n = 1;\n"                     // 1 global initialiser
        "float f;\n"                       // 2 no code
        "int twice(int x) {\n"             // 3
        "  n = x * 2;\n"                   // 4 assignment
        "}\n"                              // 5 closing brace
        "void main() {\n"                  // 6
        "  int i = 0;\n"                   // 7 local with initialiser
        "  if (n > 0) {\n"                 // 8 if
        "    n = twice(n);\n"              // 9 assignment with a call
        "  } else {\n"                     // 10
        "    n = 0;\n"                     // 11 else branch
        "  }\n"                            // 12
        "  while (i < 10) {\n"             // 13 while
        "    i++;\n"                       // 14 post increment
        "    if (i == 5) { continue; }\n"  // 15 if, continue
        "    if (i == 8) { break; }\n"     // 16 if, break
        "  }\n"                            // 17
        "  Sleep(0.0);\n"                  // 18 built-in call
        "  ;\n"                            // 19 empty statement: none
        "}\n";                             // 20 closing brace
    CompileResult result;
    const std::vector<Start> starts = Starts(text, &result);
    const std::set<uint32_t> instructions = InstructionOffsets(result.image);
    std::set<int> lines;
    uint32_t previous = 0;
    for (const Start& s : starts) {
        EXPECT_TRUE(instructions.count(s.code)) << s;
        EXPECT_GE(s.code, previous) << s;
        previous = s.code;
        lines.insert(std::stoi(s.where));
    }
    FreeCodeImage(result.image);
    const std::set<int> expected = {1, 4, 5, 7, 8, 9, 11, 13, 14, 15, 16, 18, 20};
    for (int line : expected) EXPECT_TRUE(lines.count(line)) << "line " << line;
    for (int line : lines) EXPECT_TRUE(expected.count(line)) << "unexpected line " << line;
}

TEST(StatementTable, CodeOffsetsMapBackToTheirStatement) {
    const std::vector<StatementStart> starts = {{10, 100}, {20, 200}, {35, 300}};
    struct Case {
        uint32_t code;
        int64_t text;
    };
    const Case cases[] = {{0, -1},   {9, -1},   {10, 100}, {19, 100},
                          {20, 200}, {34, 200}, {35, 300}, {9999, 300}};
    for (const Case& c : cases) EXPECT_EQ(TextOffsetOfCode(starts, c.code), c.text) << c.code;
    EXPECT_EQ(TextOffsetOfCode({}, 5), -1);
}

TEST(StatementTable, AFailedCompileStillAnswersATable) {
    const std::string text = "void main() { n = 1 }";
    CompileResult result = CompileText(text.data(), text.size());
    ASSERT_NE(result.errorMessage, nullptr);
    for (const StatementStart& s : result.statements) EXPECT_LE(s.codeOffset, result.image.size);
    FreeCodeImage(result.image);
}

}  // namespace
