/*
 * Runs the compiler and then the warnings pass over the same text and merges what they report into
 * one list sorted by byte offset. The compiler answers with an offset, while warnings come as line
 * and column and are converted through a table of line starts. Notes are folded into the finding
 * before them while the order of the passes still holds, so the sort has to come last.
 */
#include "ProgramCheck.h"

#include <algorithm>

#include "compiler/Compiler.h"
#include "compiler/Warnings.h"
#include "machine/Machine.h"
#include "scene/ProgramFiles.h"

namespace {

// The byte offset of a 1-based line and byte column, clamped to the text.
size_t OffsetOf(const std::vector<size_t>& lineStarts, size_t length, int line, int column) {
    const size_t start = lineStarts[size_t(std::clamp(line, 1, int(lineStarts.size())) - 1)];
    return std::min(length, start + size_t(std::max(0, column - 1)));
}

}  // namespace

std::vector<ProgramFinding> CheckProgramText(const char* text, size_t length,
                                             const std::string& programFile) {
    std::vector<ProgramFinding> findings;
    CompileResult compiled = CompileText(text, length);
    FreeCodeImage(compiled.image);  // only the error is wanted
    if (compiled.errorMessage) {
        ProgramFinding error;
        error.offset = size_t(std::clamp<int64_t>(compiled.errorOffset, 0, int64_t(length)));
        error.message = compiled.errorMessage;
        findings.push_back(std::move(error));
    }
    WarningOptions options;
    options.fileFound = [&programFile](std::string_view name) {
        return !FindProgramFileFor(programFile, std::string(name).c_str()).path.empty();
    };
    const std::vector<Warning> warnings = CollectWarnings(text, length, options);
    std::vector<size_t> lineStarts{0};
    if (!warnings.empty())
        for (size_t i = 0; i < length; ++i)
            if (text[i] == '\n') lineStarts.push_back(i + 1);
    for (const Warning& w : warnings) {
        // A note with no finding before it falls through and becomes an entry of its own.
        if (w.note && !findings.empty()) {
            findings.back().message += "\n" + w.message;
            continue;
        }
        ProgramFinding warning;
        warning.offset = OffsetOf(lineStarts, length, w.line, w.column);
        warning.message = w.name.empty() ? w.message : w.message + " [" + w.name + "]";
        warning.warning = true;
        findings.push_back(std::move(warning));
    }
    // Stable, so at equal offsets the compile error, pushed first, stays ahead of the warnings.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const ProgramFinding& a, const ProgramFinding& b) { return a.offset < b.offset; });
    return findings;
}
