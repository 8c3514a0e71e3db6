// Warnings: a pass over program text, apart from compiling, that points out
// code the compiler accepts but that does something else than it reads
// (a call's value inside an expression, a `return;` that does not leave,
// `%` on floats and the like). It never changes what CompileText accepts,
// reports or emits.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One warning: its place (1-based line and column, the column counted in
// bytes), its stable short name (as in "[call-value]"), and the message that
// says what will happen and how to write what was meant. A note belongs to
// the warning or error before it and carries the name of that warning.
struct Warning {
    int line = 0;
    int column = 0;
    std::string name;
    std::string message;
    bool note = false;
};

struct WarningOptions {
    // Answers whether a file name a program gives as a string literal (to
    // LoadMesh, LoadAdf, LoadMotion) is found where the program's loads would
    // look for it. Unset: the missing-file warning is not checked.
    std::function<bool(std::string_view name)> fileFound;
    // Names switched off ("-W no-NAME").
    std::vector<std::string> disabled;
};

// The short names of every warning the pass gives, in the order of the
// documentation.
const std::vector<std::string>& WarningNames();

// The warnings of a text of bytes with a length, in order of place.
std::vector<Warning> CollectWarnings(const char* text, size_t length, const WarningOptions& options = {});
