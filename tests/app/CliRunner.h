// Runs the command-line program (tests/app's zerva_cli) as a child process
// and collects its exit status and output.
#pragma once

#include <string>
#include <vector>

struct CliResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args`; `extraEnvironment` entries ("NAME=value") are
// added to the environment.
CliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnvironment = {});
// Runs zerva_cli from the build's bin folder.
CliResult RunCli(const std::vector<std::string>& args);
std::string CliPath();

// A fresh folder under the build tree for one test's files.
std::string TestFolder(const std::string& name);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
