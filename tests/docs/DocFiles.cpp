/*
 * Reads files, runs the built program through the shell and cuts Markdown into pieces for the
 * document tests. The Markdown side is a plain line scan: SplitSections cuts a page at its
 * headings, and CodeBlocks then takes the fenced blocks out of a section's body. Both recognise a
 * fence only by three backquotes at the start of a line.
 */
#include "DocFiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace docs_test {

std::filesystem::path SourceDir() { return ZERVA_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return ZERVA_BINARY_DIR; }

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ProgramRun RunZerva(const std::string& arguments, const std::filesystem::path& folder) {
    // The process id keeps test processes running side by side from sharing one stderr file.
    const std::filesystem::path errors =
        std::filesystem::temp_directory_path() / ("docs-tests-stderr-" + std::to_string(getpid()));
    const std::string command = "cd '" + folder.string() + "' && '" + (BinaryDir() / "bin/zerva").string() +
                                "' " + arguments + " 2>'" + errors.string() + "'";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited for the command, when its stderr is complete.
    run.errors = ReadFile(errors);
    std::filesystem::remove(errors);
    return run;
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// A body ends at the next heading of any level, and text before the first heading is dropped.
std::vector<Section> SplitSections(const std::string& markdown) {
    std::vector<Section> sections;
    bool inFence = false;
    for (const std::string& line : Lines(markdown)) {
        // Inside a fence, a line starting with '#' is code, not a heading. The fence lines stay in
        // the body, where CodeBlocks looks for them.
        if (line.rfind("```", 0) == 0) inFence = !inFence;
        size_t hashes = 0;
        while (!inFence && hashes < line.size() && line[hashes] == '#') ++hashes;
        if (hashes > 0 && hashes < line.size() && line[hashes] == ' ') {
            sections.push_back({int(hashes), line.substr(hashes + 1), {}});
            continue;
        }
        if (!sections.empty()) sections.back().body += line + "\n";
    }
    return sections;
}

std::vector<CodeBlock> CodeBlocks(const std::string& markdown) {
    std::vector<CodeBlock> blocks;
    const std::vector<std::string> lines = Lines(markdown);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0) continue;
        CodeBlock block;
        block.info = lines[i].substr(3);
        for (size_t back = i; back-- > 0;) {
            if (lines[back].empty()) continue;
            block.lineBefore = lines[back];
            break;
        }
        size_t j = i + 1;
        for (; j < lines.size() && lines[j].rfind("```", 0) != 0; ++j) block.code += lines[j] + "\n";
        blocks.push_back(block);
        // Leaves i on the closing fence, so the loop's ++i steps past it instead of opening a new
        // block there. An unclosed block runs to the end of the text.
        i = j;
    }
    return blocks;
}

}  // namespace docs_test
