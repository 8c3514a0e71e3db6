// The check of a program text while it is edited: the compiler's error and
// the warnings pass's warnings, each at its byte offset in the text. Kept
// apart from the Qt sources: the compiler's headers use names that Qt
// defines as macros.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ProgramFinding {
    size_t offset = 0;  // in bytes from the start of the text
    std::string message;
    bool warning = false;
};

// At most one error (the compiler stops at the first) and every warning,
// in order of place; a warning's notes join its message on lines of their own.
// `programFile` (empty: unsaved) is where the missing-file warning looks from.
std::vector<ProgramFinding> CheckProgramText(const char* text, size_t length,
                                             const std::string& programFile = "");
