// Reading the documents and splitting Markdown into what the checks need.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace docs_test {

std::filesystem::path SourceDir();  // the top of the source tree
std::filesystem::path BinaryDir();  // the top of the build tree
std::string ReadFile(const std::filesystem::path& path);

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
