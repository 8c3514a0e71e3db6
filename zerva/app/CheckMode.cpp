/*
 * Compiles a program without running it and reports what is wrong with it. RunCheck gathers the
 * compile error and the warnings into one list of Diagnostic records, so the text and JSON forms
 * print the same data in the same order, and then derives the exit status. ParseCheckOption fills
 * the CheckOptions that steer this.
 */
#include "CheckMode.h"

#include <algorithm>
#include <cstdio>

#include "app/App.h"
#include "app/ProgramText.h"
#include "compiler/Compiler.h"
#include "compiler/Warnings.h"
#include "scene/ProgramFiles.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCompileError = 1;
constexpr int kExitFile = 3;

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up is negative and would pass the test below
        // 0x20. Through unsigned char such bytes, as in UTF-8 text, are copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct Diagnostic {
    int line = 0;
    int column = 0;
    std::string severity;  // "error", "warning", "note"
    std::string name;      // empty for an error
    std::string message;
};

std::string DiagnosticLine(const std::string& file, const Diagnostic& d) {
    std::string line = file + ":";
    if (d.line > 0) line += std::to_string(d.line) + ":" + std::to_string(d.column) + ":";
    line += " ";
    if (d.severity != "error") line += d.severity + ": ";
    line += d.message;
    if (!d.name.empty()) line += " [" + d.name + "]";
    return line + "\n";
}

std::string DiagnosticJson(const std::string& file, const Diagnostic& d) {
    return "{\"file\": " + JsonString(file) + ", \"line\": " + std::to_string(d.line) +
           ", \"column\": " + std::to_string(d.column) + ", \"severity\": " + JsonString(d.severity) +
           ", \"name\": " + (d.name.empty() ? std::string("null") : JsonString(d.name)) +
           ", \"message\": " + JsonString(d.message) + "}";
}

}  // namespace

bool ParseCheckOption(const std::string& arg, const std::function<bool(std::string*)>& takeValue,
                      CheckOptions* options, std::string* problem) {
    std::string text;
    if (arg == "--warnings") {
        if (!takeValue(&text) || (text != "error" && text != "none")) {
            *problem = "--warnings needs error or none";
            return false;
        }
        options->warnings = text == "error" ? CheckOptions::Warnings::Errors : CheckOptions::Warnings::None;
        options->warningOptionGiven = true;
    } else if (arg == "-W" || (arg.size() > 2 && arg.rfind("-W", 0) == 0)) {
        if (arg != "-W")
            text = arg.substr(2);
        else if (!takeValue(&text))
            text.clear();
        // Both "-W no-call-value" and "-Wno-call-value" end up as "call-value" here. Text without
        // the "no-" prefix gives an empty name, which is refused like an unknown one.
        const std::string name = text.rfind("no-", 0) == 0 ? text.substr(3) : std::string();
        const auto& names = WarningNames();
        if (name.empty() || std::find(names.begin(), names.end(), name) == names.end()) {
            *problem = "-W needs no-NAME with a warning's name (as -W no-call-value); see docs/errors.md";
            return false;
        }
        options->disabled.push_back(name);
        options->warningOptionGiven = true;
    } else if (arg == "--format") {
        if (!takeValue(&text) || (text != "json" && text != "text")) {
            *problem = "--format needs json or text";
            return false;
        }
        options->json = text == "json";
        options->formatGiven = true;
    } else {
        // False with `problem` untouched means the option is not one of these; false with
        // `problem` set means a bad value. Callers rely on that difference.
        return false;
    }
    return true;
}

// Whether a file the program names is found where its loads will look
// (the program's folder, the executable's, the data folder).
bool ProgramFileFound(const std::string& programPath, std::string_view name) {
    const std::string file(name);
    return !FindProgramFileFor(programPath, file.c_str()).path.empty();
}

int RunCheck(const std::string& path, const CheckOptions& options) {
    std::string text;
    if (path.empty()) {
        std::fprintf(stderr, "zerva: no program file given\n");
        return kExitFile;
    }
    if (!ReadProgramText(path, &text)) {
        std::fprintf(stderr, "zerva: cannot read %s\n", path.c_str());
        return kExitFile;
    }
    AppPublishProgramPath();
    CompileResult result = CompileText(text.c_str(), text.size());
    // The image is released at once, whether or not the compile succeeded, since only the
    // diagnostics are wanted.
    FreeCodeImage(result.image);
    std::vector<Diagnostic> diagnostics;
    if (result.errorMessage) {
        const TextLocation at = LocateOffset(text.c_str(), text.size(), result.errorOffset);
        diagnostics.push_back({at.line, at.column, "error", "", result.errorMessage});
    }
    // Notes are printed but not counted, so a note alone does not make --warnings=error fail.
    size_t warnings = 0;
    // This runs after a compile error too, so the error comes first in the list and any warnings
    // follow it.
    if (options.warnings != CheckOptions::Warnings::None) {
        WarningOptions collect;
        collect.disabled = options.disabled;
        collect.fileFound = [&path](std::string_view name) { return ProgramFileFound(path, name); };
        for (const Warning& w : CollectWarnings(text.c_str(), text.size(), collect)) {
            diagnostics.push_back({w.line, w.column, w.note ? "note" : "warning", w.name, w.message});
            if (!w.note) ++warnings;
        }
    }
    if (options.json) {
        // Without diagnostics the output is still a valid list, "[]".
        std::string out = "[";
        for (size_t i = 0; i < diagnostics.size(); ++i)
            out += std::string(i ? ",\n " : "") + DiagnosticJson(path, diagnostics[i]);
        out += "]\n";
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    } else {
        for (const Diagnostic& d : diagnostics) std::fputs(DiagnosticLine(path, d).c_str(), stderr);
    }
    if (result.errorMessage) return kExitCompileError;
    if (options.warnings == CheckOptions::Warnings::Errors && warnings > 0) return kExitCompileError;
    return kExitOk;
}
