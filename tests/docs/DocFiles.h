// Reading the documents and splitting Markdown into what the checks need.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace docs_test {

std::filesystem::path SourceDir();  // the top of the source tree
std::filesystem::path BinaryDir();  // the top of the build tree
std::string ReadFile(const std::filesystem::path& path);

// One run of the built zerva program: its exit status (-1 when it did not
// exit on its own), what it wrote on stdout and, apart, on stderr, so that a
// failure shows the program's own messages (and a sanitizer's report).
struct ProgramRun {
    int status = -1;
    std::string output;
    std::string errors;
};
// Runs bin/zerva with `arguments` (already quoted for the shell) from
// `folder`.
ProgramRun RunZerva(const std::string& arguments, const std::filesystem::path& folder = ".");

// One heading of a Markdown text with the text up to the next heading of the
// same or a higher level.
struct Section {
    int level = 0;
    std::string title;
    std::string body;
};
std::vector<Section> SplitSections(const std::string& markdown);

// The fenced code blocks of a text, each with the line before its opening
// fence and its info string ("```text" gives "text").
struct CodeBlock {
    std::string lineBefore;
    std::string info;
    std::string code;
};
std::vector<CodeBlock> CodeBlocks(const std::string& markdown);

}  // namespace docs_test
