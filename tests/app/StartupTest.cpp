// The program `zerva` loads Qt only for its window, FFmpeg only for a
// video or GIF recording and SDL only when a program runs: the command
// line's other paths start without them. What the dynamic loader loads is read from its own trace
// (LD_DEBUG=files on standard error).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "CliRunner.h"

extern char** environ;

namespace {

const std::string kZerva = std::string(ZERVA_BINARY_DIR) + "/bin/zerva";
const char kTiny[] = "int a;\nvoid main()\n{\n    a = 1 + 2;\n    Render();\n}\n";

// Whether the trace has the loader open a file whose name (or path) holds
// `library`: "file=libQt6Core.so.6 [0];  needed by ..." for what is linked,
// "file=/…/libzerva-window.so [0];  dynamically loaded by ..." for dlopen.
bool Loaded(const std::string& trace, const std::string& library) {
    for (size_t at = trace.find("file="); at != std::string::npos; at = trace.find("file=", at + 1)) {
        const size_t end = trace.find_first_of(" \n", at);
        if (trace.substr(at, end - at).find(library) != std::string::npos) return true;
    }
    return false;
}

struct StartupCase {
    std::vector<std::string> args;  // "TINY" is the tiny program's path
    bool ffmpeg;                    // whether the recorder's module is loaded
    bool sdl;                       // whether SDL is (a program runs: the joystick opens)
};

TEST(ProgramStartup, LoadsNeitherQtNorFfmpegWithoutWindowOrRecording) {
    const std::string folder = TestFolder("startup");
    const std::string tiny = folder + "/tiny.txt";
    WriteFile(tiny, kTiny);
    const std::vector<StartupCase> cases = {
        {{"--check", "TINY"}, false, false},
        {{"--listing", "TINY"}, false, false},
        {{"--help"}, false, false},
        {{"--version"}, false, false},
        {{"--headless", "--frames", "1", "--shot", folder + "/tiny.png", "TINY"}, false, true},
        {{"--headless", "--frames", "2", "--record", folder + "/tiny.gif", "TINY"}, true, true},
    };
    for (StartupCase c : cases) {
        for (std::string& a : c.args)
            if (a == "TINY") a = tiny;
        SCOPED_TRACE(c.args[0] + (c.args.size() > 3 ? " " + c.args[3] : ""));
        const CliResult run = RunProgram(kZerva, c.args, {"LD_DEBUG=files", "XDG_CONFIG_HOME=" + folder});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(Loaded(run.err, "libQt6")) << "Qt loaded";
        EXPECT_FALSE(Loaded(run.err, "libzerva-window.so")) << "window module loaded";
        EXPECT_EQ(Loaded(run.err, "libavcodec"), c.ffmpeg);
        EXPECT_EQ(Loaded(run.err, "libzerva-ffmpeg.so"), c.ffmpeg);
        EXPECT_EQ(Loaded(run.err, "libSDL2"), c.sdl);
    }
    EXPECT_GT(std::filesystem::file_size(folder + "/tiny.gif"), 0u) << "the recording was written";
    EXPECT_GT(std::filesystem::file_size(folder + "/tiny.png"), 0u);
    std::filesystem::remove_all(folder);
}

// Without a headless option the program opens its window from the module;
// it is still running once Qt is loaded, and ends on SIGTERM.
TEST(ProgramStartup, OpensTheWindowThroughItsModule) {
    const std::string folder = TestFolder("startup-window");
    const std::string tiny = folder + "/tiny.txt", trace = folder + "/trace";
    WriteFile(tiny, kTiny);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const char* e : {"LD_DEBUG=files", "QT_QPA_PLATFORM=offscreen"}) env.emplace_back(e);
    env.push_back("XDG_CONFIG_HOME=" + folder);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {kZerva, tiny};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, kZerva.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    bool up = false, exited = false;
    int status = 0;
    for (int i = 0; i < 600 && !up && !exited; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        exited = waitpid(pid, &status, WNOHANG) == pid;
        const std::string text = ReadFileBytes(trace);
        up = Loaded(text, "libzerva-window.so") && Loaded(text, "libQt6Widgets");
    }
    if (!exited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    EXPECT_TRUE(up) << ReadFileBytes(trace).substr(0, 4000);
    EXPECT_FALSE(exited) << "the window program ended by itself, status " << status;
    if (!exited) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
