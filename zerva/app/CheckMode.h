// zerva --check: compile a program, print its error and its warnings.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct CheckOptions {
    enum class Warnings { Shown, Errors, None };
    Warnings warnings = Warnings::Shown;  // --warnings=error|none
    std::vector<std::string> disabled;    // -W no-NAME
    bool json = false;                    // --format json
    bool formatGiven = false;             // --format was on the command line
    bool warningOptionGiven = false;      // --warnings or -W was
};

// Reads --warnings, -W (also -WNAME joined) and --format into `options`:
// answers whether `arg` was one of them; `problem` says what is wrong with
// its value. `takeValue` gives the option's value (after "=" or the next
// argument).
bool ParseCheckOption(const std::string& arg, const std::function<bool(std::string*)>& takeValue,
                      CheckOptions* options, std::string* problem);

// Compiles FILE and prints its compile error and warnings (text on standard
// error, or with json one JSON list on standard output). Answers the exit
// status: 0 compiled, 1 did not compile (or a warning with --warnings=error),
// 3 unreadable.
int RunCheck(const std::string& path, const CheckOptions& options);

// Whether a file a program names (as in LoadMesh(s, "model\x.x")) is found
// from the program's folder or the executable's.
bool ProgramFileFound(const std::string& programPath, std::string_view name);
