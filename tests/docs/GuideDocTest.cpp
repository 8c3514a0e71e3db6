// docs/guide.md and its programs: every program the guide shows is a file of
// examples/guide/ shown exactly as it is, and every one of them compiles and
// runs headless in the real program, leaving the globals the guide says.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "DocFiles.h"
#include "compiler/Compiler.h"

namespace {

using namespace docs_test;
namespace fs = std::filesystem;

// An HTML comment on the line before a code block names the program file shown there. It does not
// appear on the rendered page, and the tests read it back through CodeBlock::lineBefore.
const std::string kMarkPrefix = "<!-- file: ";
const std::string kMarkSuffix = " -->";

// Gives the paths relative to the source folder and with forward slashes, in the form that the
// marks in the guide and Expected::file use, so they compare as plain strings. directory_iterator
// does not descend, so programs in subfolders such as exercises are not in the set.
std::set<std::string> GuidePrograms() {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(SourceDir() / "examples/guide"))
        if (entry.path().extension() == ".txt")
            files.insert("examples/guide/" + entry.path().filename().string());
    return files;
}

TEST(GuideDoc, EveryProgramShownIsAGuideFileAsItStands) {
    const std::string guide = ReadFile(SourceDir() / "docs/guide.md");
    std::map<std::string, int> shown;
    for (const CodeBlock& b : CodeBlocks(guide)) {
        if (b.info == "text") continue;  // pictures drawn in text, output
        ASSERT_EQ(b.info, "") << "a code block is a program file or \"text\"";
        const std::string& mark = b.lineBefore;
        // The size test must come before the compare: it keeps mark.size() - kMarkSuffix.size()
        // from wrapping below zero on a short line. Being strict, it also refuses a mark with an
        // empty file name.
        ASSERT_TRUE(mark.rfind(kMarkPrefix, 0) == 0 &&
                    mark.size() > kMarkPrefix.size() + kMarkSuffix.size() &&
                    mark.compare(mark.size() - kMarkSuffix.size(), kMarkSuffix.size(), kMarkSuffix) == 0)
            << "a program in the guide names its file:\n"
            << b.code;
        // The prefix has 11 characters and the suffix 4. A mark of 39 characters naming
        // examples/guide/first.txt gives substr(11, 24), which is just that path.
        const std::string file =
            mark.substr(kMarkPrefix.size(), mark.size() - kMarkPrefix.size() - kMarkSuffix.size());
        EXPECT_EQ(b.code, ReadFile(SourceDir() / file)) << file << " differs from the guide";
        // Counted instead of put in a set, so that a program shown twice fails below as well as
        // one not shown.
        ++shown[file];
    }
    const std::set<std::string> files = GuidePrograms();
    // Without a lower bound, an empty folder would let the loop over the files pass without
    // checking anything.
    ASSERT_GE(files.size(), 5u);
    // The [] lookup adds a count of 0 for a file the guide does not show, which fails here. The
    // loop after it accepts such entries, since their names come from files.
    for (const std::string& f : files) EXPECT_EQ(shown[f], 1) << f << " is shown once in the guide";
    for (const auto& [f, n] : shown) EXPECT_TRUE(files.count(f)) << f << " is not in examples/guide";
}

TEST(GuideDoc, EveryProgramCompiles) {
    for (const std::string& file : GuidePrograms()) {
        const std::string text = ReadFile(SourceDir() / file);
        EXPECT_EQ(text.rfind("// ", 0), 0u) << file << " starts with a comment saying what it shows";
        CompileResult result = CompileText(text.c_str(), text.size());
        // The message is streamed only when the expectation fails, and then the pointer is not
        // null.
        EXPECT_EQ(result.errorMessage, nullptr) << file << ": " << result.errorMessage;
        FreeCodeImage(result.image);
    }
}

#ifdef ZERVA_DOCS_HAVE_PROGRAM
ProgramRun RunHeadless(const std::string& file, int frames) {
    return RunZerva("--headless --frames " + std::to_string(frames) + " --globals '" +
                    (SourceDir() / file).string() + "'");
}

// What the guide says each program leaves in its globals ("name type value"
// lines of --globals), after the frames given.
struct Expected {
    const char* file;
    int frames;
    // An empty list means that only the exit status is checked.
    std::vector<std::string> lines;
};

TEST(GuideDoc, EveryProgramRunsHeadlessAndLeavesWhatTheGuideSays) {
    const Expected cases[] = {
        {"examples/guide/first.txt", 60, {"stage int 0"}},
        {"examples/guide/types.txt",
         1,
         {"half int 3", "exact float 3.5", "mixed int 3", "scaled vector 2 4 6", "nudged vector 1 2 5",
          "length float 5", "cut int 2", "same int 1"}},
        {"examples/guide/arrays.txt", 1, {"total int 30", "squares[3] int 9"}},
        {"examples/guide/functions.txt", 1, {"result float 12.5"}},
        {"examples/guide/statements.txt", 1, {"evens int 5", "found int 7", "grade int 2"}},
        {"examples/guide/axes.txt", 3, {}},
        {"examples/guide/fighter.txt", 120, {}},
        {"examples/guide/stick.txt", 30, {}},
        {"examples/guide/kick.txt", 60, {}},
    };
    std::set<std::string> checked;
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.file);
        checked.insert(c.file);
        const ProgramRun run = RunHeadless(c.file, c.frames);
        EXPECT_EQ(run.status, 0) << run.output << run.errors;
        // The line ends on both sides make this a match of a whole line: "total int 30" is not
        // found in "total int 300". The one put before the output lets its first line match too.
        for (const std::string& line : c.lines)
            EXPECT_NE(("\n" + run.output).find("\n" + line + "\n"), std::string::npos) << line << " in\n"
                                                                                       << run.output;
    }
    // A program added to examples/guide fails here until it has an entry in cases.
    for (const std::string& f : GuidePrograms()) EXPECT_TRUE(checked.count(f)) << f << " is not run here";
}
#endif

}  // namespace
