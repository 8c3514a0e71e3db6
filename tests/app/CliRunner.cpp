/*
 * Starts a program as a child process and hands back its exit status and output as strings. RunCli
 * passes its arguments on to RunProgram, which sends the child's output to files in a TestFolder,
 * waits for the child to end, then reads the files and deletes the folder. That folder is named
 * "run", so a test that used the same name would lose its files at the next call.
 */
#include "CliRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The process id keeps test processes that run side by side apart. Within one process, a second
// call with the same name deletes what the first one left.
std::string TestFolder(const std::string& name) {
    const std::string folder =
        std::string(ZERVA_BINARY_DIR) + "/tests/app/work/" + name + "-" + std::to_string(getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::string CliPath() { return std::string(ZERVA_BINARY_DIR) + "/bin/zerva_cli"; }

CliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnvironment) {
    const std::string folder = TestFolder("run");
    const std::string outPath = folder + "/out", errPath = folder + "/err";

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& e : extraEnvironment) env.push_back(e);
    std::vector<char*> envp;
    // Pointers are taken once env is complete, because a push_back could move the strings.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    CliResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // A child ended by a signal, like one that could not be started, keeps status -1.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    std::filesystem::remove_all(folder);
    return result;
}

CliResult RunCli(const std::vector<std::string>& args) { return RunProgram(CliPath(), args); }
