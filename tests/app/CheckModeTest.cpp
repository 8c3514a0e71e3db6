// zerva --check with warnings: the text form after the compile error, the
// switches (--warnings=error|none, -W no-NAME), the JSON list, and the file
// search behind missing-file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CliRunner.h"

namespace {

// TestFolder empties the folder it returns, so two programs needed at the same time must use
// different test names. The returned path is also the prefix expected in each message.
std::string Program(const std::string& test, const std::string& text) {
    const std::string path = TestFolder(test) + "/prog.txt";
    WriteFile(path, text);
    return path;
}

// Each of the two statements draws one warning: a++ on a float at 4:4, where the ++ stands, and 7
// % a with a float operand at 5:9, where the % stands.
const char kTwoWarnings[] = "float a = 1.5;\nint x;\nvoid main() {\n  a++;\n  x = 7 % a;\n}\n";

TEST(CheckMode, WarningsOnStandardErrorAndTheStatus) {
    const std::string file = Program("check-warnings", kTwoWarnings);
    const CliResult run = RunCli({"--check", file});
    EXPECT_EQ(run.status, 0) << "warnings do not fail the check";
    EXPECT_EQ(run.out, "");
    // A find result of 0 means the text starts with this, so nothing is printed before the first
    // warning.
    EXPECT_EQ(run.err.find(file + ":4:4: warning: "), 0u) << run.err;
    // The newline joins the end of the first warning to the start of the second, which proves
    // their order and that no line comes between them.
    EXPECT_NE(run.err.find(" [float-increment]\n" + file + ":5:9: warning: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" [float-remainder]\n"), std::string::npos) << run.err;

    // Status is 1 when --warnings=error is in force and at least one warning is left; with both
    // names switched off it is 0 again. Where --warnings is given twice the later one wins, so
    // none followed by error reports both.
    struct Case {
        std::vector<std::string> options;
        int status;
        bool increment, remainder;
    } cases[] = {
        {{"--warnings=error"}, 1, true, true},
        {{"--warnings", "none"}, 0, false, false},
        {{"--warnings=none", "--warnings=error"}, 1, true, true},
        {{"-W", "no-float-increment"}, 0, false, true},
        {{"-Wno-float-remainder", "--warnings=error"}, 1, true, false},
        {{"-W", "no-float-increment", "-W", "no-float-remainder", "--warnings=error"}, 0, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.begin(), "--check");
        args.push_back(file);
        SCOPED_TRACE(testing::PrintToString(args));
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Both sides are bool, so a warning that should be absent fails the test just as a missing
        // one does.
        EXPECT_EQ(r.err.find("[float-increment]") != std::string::npos, c.increment) << r.err;
        EXPECT_EQ(r.err.find("[float-remainder]") != std::string::npos, c.remainder) << r.err;
    }
}

TEST(CheckMode, ErrorFirstThenTheNote) {
    const std::string file = Program("check-note", "int x;\nvoid main() {\n  x = 1;\n  x = (2 + 3;\n}\n");
    const CliResult run = RunCli({"--check", file});
    EXPECT_EQ(run.status, 1);
    // The compiler stops at the opening brace of main, 2:13, which says little about the cause.
    // The note that follows directly points to the unclosed parenthesis at 4:7.
    EXPECT_EQ(run.err.find(file + ":2:13: Syntax Error\n" + file + ":4:7: note: "), 0u) << run.err;
    EXPECT_NE(run.err.find("[unbalanced-parenthesis]\n"), std::string::npos) << run.err;
}

TEST(CheckMode, JsonListOfErrorsAndWarnings) {
    const std::string file = Program("check-json", "int x = 1.5.2;\nvoid main() { x = ; }\n");
    const CliResult run = RunCli({"--check", "--format", "json", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::string expected =
        "[{\"file\": \"" + file +
        "\", \"line\": 2, \"column\": 19, \"severity\": \"error\", \"name\": null, \"message\": \"Value "
        "Expected.\"},\n {\"file\": \"" +
        file + "\", \"line\": 1, \"column\": 9, \"severity\": \"warning\", \"name\": \"malformed-number\", ";
    EXPECT_EQ(run.out.substr(0, expected.size()), expected) << run.out;
    // The wording of the warning is left open; just the end of the last object and of the list is
    // compared.
    EXPECT_EQ(run.out.substr(run.out.size() - 4), "\"}]\n") << run.out;

    const CliResult clean = RunCli({"--check", "--format=json", Program("check-json-clean", "int x;\n")});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, "[]\n");
}

TEST(CheckMode, MissingFileLooksBesideTheProgram) {
    const std::string file = Program("check-files",
                                     "int m;\nvoid main() {\n  m = LoadMesh(0, \"Here.X\");\n"
                                     "  m = LoadMesh(0, \"model\\cube.x\");\n"
                                     "  m = LoadMotion(\"gone.mdf\");\n}\n");
    // The name on disk is lower case while the program asks for Here.X, so the search has to
    // ignore case to find it.
    WriteFile(std::filesystem::path(file).parent_path().string() + "/here.x", "xof 0303txt 0032\n");
    const CliResult run = RunCli({"--check", file});
    EXPECT_EQ(run.status, 0);
    // here.x beside the program (any letter case), model\cube.x beside zerva.
    EXPECT_EQ(run.err.find(file + ":5:18: warning: the file \"gone.mdf\""), 0u) << run.err;
    // First and last position agree when the tag occurs no more than once, so neither of the two
    // LoadMesh names was reported.
    EXPECT_EQ(run.err.find("[missing-file]"), run.err.rfind("[missing-file]")) << run.err;
}

TEST(CheckMode, SwitchesBelongToCheck) {
    const std::string file = Program("check-usage", "int x;\n");
    for (const std::vector<std::string>& args : {
             // The first entry spells out its type so that the element type of the list can be
             // deduced; the others convert to it.
             std::vector<std::string>{"--check", "-W", "no-such-warning", file},
             {"--check", "--warnings=some", file},
             {"--headless", "--warnings=error", file},
             {"--listing", "-W", "no-call-value", file},
             {"--listing", "--format", "json", file},
         }) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CliResult run = RunCli(args);
        EXPECT_EQ(run.status, 2) << run.err;
    }
}

// A NUL byte in the file is an error at its place, in --check and in runs.
TEST(CheckMode, NulByteInTheFile) {
    // The length is passed because a plain C string would end at the NUL. Of the 33 bytes the NUL
    // is the 30th, after the eight characters of "  x = 1;", hence column 9.
    const std::string file = Program("check-nul", std::string("int x;\nvoid main() {\n  x = 1;\0\n}\n", 33));
    const CliResult check = RunCli({"--check", file});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, file + ":3:9: NUL character in program.\n");
    const CliResult run = RunCli({"--headless", "--quiet", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(file + ":3:9: NUL character in program."), std::string::npos) << run.err;
}

}  // namespace
