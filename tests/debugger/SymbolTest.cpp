// The compiler's symbol tables in CompileResult, code offsets to lines, and
// the listing with the source beside the instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/Compiler.h"
#include "debugger/Debugger.h"
#include "machine/Opcodes.h"

namespace {

const char kProgram[] =
    "int count = 3;\n"                // 1
    "float rate;\n"                   // 2
    "vector where;\n"                 // 3
    "int table[4];\n"                 // 4
    "float after;\n"                  // 5
    "void step(int n, vector v) {\n"  // 6
    "  float half;\n"                 // 7
    "  int k;\n"                      // 8
    "  half = n / 2.0;\n"             // 9
    "  for (k = 0; k < n; k++) {\n"   // 10
    "    if (k == 2) { break; }\n"    // 11
    "    table[k] = k;\n"             // 12
    "  }\n"                           // 13
    "}\n"                             // 14
    "void main() {\n"                 // 15
    "  step(count, where);\n"         // 16
    "}\n";                            // 17

struct Compiled {
    CompileResult result;
    DebugProgram program;
    explicit Compiled(const std::string& text) : result(CompileText(text.data(), text.size())) {
        program = MakeDebugProgram(text, result);
    }
    ~Compiled() { FreeCodeImage(result.image); }
};

TEST(Symbols, GlobalsHaveTheirCellsTypesAndArrayLengths) {
    Compiled c(kProgram);
    ASSERT_EQ(c.result.errorMessage, nullptr);
    struct Expect {
        const char* name;
        char type;
        uint32_t slot;
        uint32_t elements;
    };
    // Functions take a cell each (after the variables declared before them)
    // but are listed apart.
    const std::vector<Expect> expected = {{"count", 'i', 0, 0},
                                          {"rate", 'f', 1, 0},
                                          {"where", 'v', 2, 0},
                                          {"table", 'i', 5, 4},
                                          {"after", 'f', 9, 0}};
    ASSERT_EQ(c.result.globals.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(c.result.globals[i].name, expected[i].name);
        EXPECT_EQ(c.result.globals[i].type, expected[i].type);
        EXPECT_EQ(c.result.globals[i].slot, expected[i].slot);
        EXPECT_EQ(c.result.globals[i].elements, expected[i].elements);
    }
}

TEST(Symbols, FunctionsHaveCodeRangesParametersAndLocals) {
    Compiled c(kProgram);
    ASSERT_EQ(c.result.functions.size(), 2u);
    // In code order: main is compiled first (the last defined comes first).
    const FunctionSymbol& main = c.result.functions[0];
    const FunctionSymbol& step = c.result.functions[1];
    EXPECT_EQ(main.name, "main");
    EXPECT_EQ(step.name, "step");
    EXPECT_LE(main.codeEnd, step.codeStart);
    EXPECT_EQ(step.codeEnd + 4, c.result.image.size);  // four bytes end the image
    // Each range starts at its MkLocStack and every statement start of the
    // function lies inside it.
    for (const FunctionSymbol* f : {&main, &step})
        EXPECT_EQ(c.result.image.code[f->codeStart], op::MkLocStack);
    for (const StatementStart& s : c.result.statements) {
        const int line = LineOfOffset(c.program, s.textOffset);
        const FunctionSymbol* f = FunctionAt(c.program, s.codeOffset);
        if (line == 1)
            EXPECT_EQ(f, nullptr);
        else if (line <= 14)
            EXPECT_EQ(f, &c.program.functions[1]) << line;
        else
            EXPECT_EQ(f, &c.program.functions[0]) << line;
    }
    // n (-6), v (-5..-3), half (-2), k (-1): the frame the code addresses.
    ASSERT_EQ(step.locals.size(), 4u);
    const char* names[] = {"n", "v", "half", "k"};
    const char types[] = {'i', 'v', 'f', 'i'};
    const int32_t offsets[] = {-6, -5, -2, -1};
    const bool parameters[] = {true, true, false, false};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(step.locals[i].name, names[i]);
        EXPECT_EQ(step.locals[i].type, types[i]);
        EXPECT_EQ(step.locals[i].frameOffset, offsets[i]);
        EXPECT_EQ(step.locals[i].parameter, parameters[i]);
    }
    EXPECT_TRUE(main.locals.empty());
}

TEST(Symbols, AFailedCompilationHasNone) {
    const std::string text = "int a; void main() { a = ; }";
    CompileResult result = CompileText(text.data(), text.size());
    ASSERT_NE(result.errorMessage, nullptr);
    EXPECT_TRUE(result.globals.empty());
    EXPECT_TRUE(result.functions.empty());
    FreeCodeImage(result.image);
}

TEST(Lines, EveryStatementLineHasItsStatementsAndOthersNone) {
    Compiled c(kProgram);
    // Lines with code: 1 (initialiser), 9, 10 (init, condition, update), 11
    // (the if and its break), 12, 14 (closing brace), 16, 17.
    const std::vector<std::pair<int, size_t>> expected = {
        {1, 1}, {2, 0}, {7, 0}, {9, 1}, {10, 3}, {11, 2}, {12, 1}, {13, 0}, {14, 1}, {16, 1}, {17, 1}};
    for (const auto& [line, count] : expected) {
        const std::vector<uint32_t> starts = StatementsOnLine(c.program, line);
        EXPECT_EQ(starts.size(), count) << "line " << line;
        for (uint32_t offset : starts) EXPECT_EQ(LineOfCode(c.program, offset), line);
    }
    // An instruction in the middle of a statement belongs to it.
    const std::vector<uint32_t> nine = StatementsOnLine(c.program, 9);
    EXPECT_EQ(LineOfCode(c.program, nine[0] + 3), 9);
    EXPECT_EQ(LineOfCode(c.program, 0), 0);  // MkStack comes before every statement
}

TEST(Listing, EachStatementIsAnnouncedAndEachInstructionNamesItsLine) {
    Compiled c(kProgram);
    const std::string listing = ListingWithSource(c.program, c.result.image);
    // The statement of line 9 is announced with its text right before its
    // first instruction.
    const std::string nine =
        "; 9: half = n / 2.0;\n" + std::to_string(StatementsOnLine(c.program, 9)[0]) + ": ";
    EXPECT_NE(listing.find(nine), std::string::npos) << listing;
    EXPECT_NE(listing.find("; 10: for (k = 0; k < n; k++) {\n"), std::string::npos);
    // Every instruction line after the first statement carries a line.
    size_t instructions = 0, withLine = 0;
    bool started = false;
    size_t from = 0;
    while (from < listing.size()) {
        size_t end = listing.find('\n', from);
        const std::string row = listing.substr(from, end - from);
        from = end + 1;
        if (row.rfind("; ", 0) == 0) {
            started = true;
            continue;
        }
        if (!started) continue;
        ++instructions;
        if (row.find("  ; line ") != std::string::npos) ++withLine;
    }
    EXPECT_GT(instructions, 20u);
    EXPECT_EQ(withLine, instructions);
}

}  // namespace
