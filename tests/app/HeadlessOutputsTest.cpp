// The files of headless runs on their failure paths: full disks, names
// that must not be written, signals, zero-frame recordings, GIF rates, and
// the words zerva uses for them (ranges, exit reasons, JSON "error").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "VideoReader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ProgramFile(const std::string& folder, const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    WriteFile(path, text);
    return path;
}

constexpr const char kRendering[] = "int n;\nvoid main() { CreateStage(); while (1) { n++; Render(); } }\n";

// The names in `folder` (temporaries start with ".").
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool HasTemporary(const std::string& folder) {
    for (const std::string& name : Names(folder))
        if (name[0] == '.') return true;
    return false;
}

// Starts zerva_cli with its standard output and error in FOLDER/out and
// FOLDER/err; answers its process id.
pid_t StartCli(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> store{CliPath()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, (folder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A small tmpfs of its own, unmounted at the end; not there where mounting
// is not allowed.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, const std::string& size) : m_folder(folder) {
        fs::create_directories(folder);
        m_mounted =
            mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// A full disk: every output fails with the system's reason, in the JSON's
// "error" and on standard error; no temporary stays, an existing picture
// keeps its bytes, numbered pictures written before the failure are whole.
TEST(HeadlessOutputs, AFullDiskFailsEveryOutputAndLeavesNothingHalfWritten) {
    const std::string folder = TestFolder("full-disk");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* size;
        const char* exitReason;
    } cases[] = {
        {"shot", {"--shot", "DISK/shot.png"}, "8k", "shot-failed"},
        {"numbered", {"--record", "DISK/f%03d.png"}, "200k", "record-failed"},
        {"mp4", {"--record", "DISK/a.mp4", "--frames", "120"}, "32k", "record-failed"},
        {"webm", {"--record", "DISK/a.webm"}, "32k", "record-failed"},
        {"gif", {"--record", "DISK/a.gif"}, "32k", "record-failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk = folder + "/" + c.name;
        const SmallDisk mounted(disk, c.size);
        if (!mounted.Mounted())
            GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << std::strerror(errno);
        // A picture that is there before keeps its bytes.
        WriteFile(disk + "/shot.png", "old picture");
        std::vector<std::string> args{"--headless", "--quiet",  "--frames", "60",
                                      "--globals",  "--format", "json"};
        for (std::string option : c.options) {
            if (option.rfind("DISK/", 0) == 0) option = disk + option.substr(4);
            args.push_back(option);
        }
        const CliResult run = RunCli(args);  // the demo: pictures that do not compress to nothing
        EXPECT_EQ(run.status, 3) << run.err;
        ASSERT_FALSE(run.out.empty()) << run.err;
        const nlohmann::json results = nlohmann::json::parse(run.out);
        EXPECT_EQ(results["exitReason"], c.exitReason);
        const std::string error = results.value("error", "");
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        EXPECT_NE(run.err.find("zerva: " + error + "\n"), std::string::npos) << run.err;
        EXPECT_FALSE(HasTemporary(disk)) << Names(disk).size();
        EXPECT_EQ(ReadFileBytes(disk + "/shot.png"), "old picture");
        for (const std::string& name : Names(disk)) {
            if (name == "shot.png") continue;
            EXPECT_EQ(name.rfind("f", 0), 0u) << name << ": no recording is left";
            DecodedFrame frame;
            EXPECT_TRUE(ReadPng(disk + "/" + name, &frame)) << name;
            EXPECT_EQ(frame.width, 640) << name;
        }
        if (std::string(c.name) == "numbered") {
            EXPECT_GT(Names(disk).size(), 2u) << "some pictures fit";
        }
    }
}

// Names that must not be written are refused before the run (status 2),
// and nothing is written to them.
TEST(HeadlessOutputs, NamesThatMustNotBeWrittenAreRefusedBeforeTheRun) {
    const std::string folder = TestFolder("names");
    const std::string program = ProgramFile(folder, "victim.png", kRendering);
    const std::string videoProgram = ProgramFile(folder, "prog.mp4", kRendering);
    const std::string plain = ProgramFile(folder, "spin.txt", kRendering);
    ProgramFile(folder, "spin_copy2.txt", "keep me");
    ProgramFile(folder, "f0003.png", "keep me too");
    mkfifo((folder + "/fifo.mp4").c_str(), 0644);
    mkfifo((folder + "/fifo.png").c_str(), 0644);
    fs::create_directories(folder + "/dir.png");
    fs::create_symlink(program, folder + "/link.png");
    fs::create_symlink("/dev/null", folder + "/null.png");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--shot", program, program}, "is the program file"},
        {{"--shot", folder + "/link.png", program}, "is the program file"},
        {{"--record", videoProgram, videoProgram}, "would write the program file"},
        {{"--record", folder + "/spin_copy%d.txt", plain}, "must end in .png"},
        {{"--record", folder + "/h%d.mp4", plain}, "must end in .png"},
        {{"--shot", folder + "/same.mp4", "--record", folder + "/same.mp4", plain}, "must end in .png"},
        {{"--shot", folder + "/x.jpg", plain}, "must end in .png"},
        {{"--shot", folder + "/f0003.png", "--record", folder + "/f%04d.png", plain},
         "would write the --shot picture"},
        {{"--record", folder + "/victim%d.png", ProgramFile(folder, "victim7.png", kRendering)},
         "would write the program file"},
        {{"--shot", folder + "/dir.png", plain}, "is a folder"},
        {{"--shot", folder + "/fifo.png", plain}, "is not a regular file"},
        {{"--record", folder + "/fifo.mp4", plain}, "is not a regular file"},
        {{"--shot", folder + "/null.png", plain}, "is not a regular file"},
        {{"--record", folder + "/missing/a.webm", plain}, "no folder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--headless", "--frames", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const auto start = std::chrono::steady_clock::now();
        const CliResult run = RunCli(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "no wait on a FIFO";
    }
    EXPECT_EQ(ReadFileBytes(program), kRendering);
    EXPECT_EQ(ReadFileBytes(videoProgram), kRendering);
    EXPECT_EQ(ReadFileBytes(folder + "/spin_copy2.txt"), "keep me");
    EXPECT_EQ(ReadFileBytes(folder + "/f0003.png"), "keep me too");
    struct stat info;
    ASSERT_EQ(stat((folder + "/fifo.mp4").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(HasTemporary(folder));

    // A symbolic link to a regular file is written through.
    WriteFile(folder + "/real.png", "");
    fs::create_symlink(folder + "/real.png", folder + "/through.png");
    const CliResult run = RunCli({"--headless", "--frames", "2", "--shot", folder + "/through.png", plain});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(folder + "/through.png"));
    DecodedFrame frame;
    EXPECT_TRUE(ReadPng(folder + "/real.png", &frame));
}

// A recording that got no frame writes no file, for every kind and every
// way of getting none, and says so: status 3, "record-failed".
TEST(HeadlessOutputs, ZeroFrameRecordingsWriteNoFile) {
    const std::string folder = TestFolder("zero");
    const std::string rendering = ProgramFile(folder, "rendering.txt", kRendering);
    const std::string silent = ProgramFile(folder, "silent.txt", "int n;\nvoid main() { n = 1; }\n");
    struct Way {
        const char* name;
        std::vector<std::string> options;
        std::string program;
    } ways[] = {
        {"--frames 0", {"--frames", "0"}, rendering},
        {"--every past --frames", {"--frames", "3", "--every", "5"}, rendering},
        {"no Render", {}, silent},
    };
    for (const char* kind : {"z.mp4", "z.webm", "z.gif", "z%d.png"}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(kind) + ", " + way.name);
            std::vector<std::string> args{"--headless", "--quiet",  "--globals",        "--format",
                                          "json",       "--record", folder + "/" + kind};
            args.insert(args.end(), way.options.begin(), way.options.end());
            args.push_back(way.program);
            const CliResult run = RunCli(args);
            EXPECT_EQ(run.status, 3) << run.err;
            const nlohmann::json results = nlohmann::json::parse(run.out);
            EXPECT_EQ(results["exitReason"], "record-failed");
            EXPECT_EQ(results["error"],
                      "cannot record to " + folder + "/" + kind + ": no frame was recorded");
            EXPECT_EQ(Names(folder), (std::vector<std::string>{"rendering.txt", "silent.txt"}));
        }
    }
}

// SIGINT, SIGTERM and SIGHUP end the run at the next frame: the recording
// is finished and plays, the JSON says "signal", the status is 128 + N. A
// program that never renders is ended as well. A second signal ends zerva
// at once, leaving no temporary.
TEST(HeadlessOutputs, SignalsEndTheRunWithAFinishedRecording) {
    const std::string folder = TestFolder("signals");
    const std::string rendering = ProgramFile(folder, "rendering.txt", kRendering);
    const std::string spinning =
        ProgramFile(folder, "spinning.txt", "int n;\nvoid main() { while (1) { n++; } }\n");

    auto start = [&](const std::vector<std::string>& args) { return StartCli(args, folder); };
    // Waits until the run has drawn frames (its temporary is there) or computes.
    auto settle = [&](const std::string& recording) {
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (recording.empty() ? i >= 10 : HasTemporary(folder) && i >= 10) return;
        }
    };

    struct Case {
        int signal;
        const char* recording;
        const std::string* program;
    } cases[] = {
        {SIGINT, "int.mp4", &rendering},
        {SIGTERM, "term.webm", &rendering},
        {SIGHUP, "hup.gif", &rendering},
        {SIGTERM, "", &spinning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + c.recording);
        std::vector<std::string> args{"--headless", "--quiet",   "--stall",  "0",   "--frames",
                                      "100000000",  "--globals", "--format", "json"};
        if (*c.recording) args.insert(args.end(), {"--record", folder + "/" + c.recording});
        args.push_back(*c.program);
        const pid_t pid = start(args);
        ASSERT_GT(pid, 0);
        settle(*c.recording ? folder + "/" + c.recording : "");
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string err = ReadFileBytes(folder + "/err");
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << err;
        EXPECT_NE(err.find(": stopped: SIG"), std::string::npos) << err;
        const nlohmann::json results = nlohmann::json::parse(ReadFileBytes(folder + "/out"));
        EXPECT_EQ(results["exitReason"], "signal");
        EXPECT_GT(results["globals"][0]["value"].get<long>(), 0);
        EXPECT_FALSE(HasTemporary(folder));
        if (*c.recording) {
            const DecodedVideo video = DecodeVideo(folder + "/" + c.recording);
            EXPECT_EQ(video.error, "");
            EXPECT_GT(video.frames.size(), 0u);
            EXPECT_EQ(long(video.frames.size()), results["framesDrawn"].get<long>());
        }
    }

    // Two signals in a row: the second ends zerva at once (or the first
    // had already ended the run); either way no temporary is left.
    const pid_t pid = start({"--headless", "--quiet", "--frames", "100000000", "--size", "2048x2048",
                             "--record", folder + "/twice.webm", rendering});
    ASSERT_GT(pid, 0);
    settle(folder + "/twice.webm");
    kill(pid, SIGTERM);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM))
        << status;
    EXPECT_FALSE(HasTemporary(folder));
}

// --timeout bounds a write that blocks: on a frozen file system (a loop
// ext4 image under fsfreeze) the picture's write waits until zerva gives up
// on it 10 s after the limit, says so and ends with status 4 (the process
// goes once the frozen write returns).
TEST(HeadlessOutputs, TimeoutBoundsAWriteThatBlocks) {
    const std::string folder = TestFolder("frozen");
    const std::string program = ProgramFile(folder, "p.txt", kRendering);
    const std::string image = folder + "/disk.img", disk = folder + "/disk";
    fs::create_directories(disk);
    const bool ready =
        std::system(("truncate -s 8M " + image + " && mkfs.ext4 -q -F " + image +
                     " >/dev/null 2>&1 && mount -o loop " + image + " " + disk + " 2>/dev/null")
                        .c_str()) == 0;
    if (!ready) GTEST_SKIP() << "no loop-mounted ext4 here (needs root, mkfs.ext4 and loop devices)";
    const bool frozen = std::system(("fsfreeze -f " + disk).c_str()) == 0;
    if (!frozen) {
        std::system(("umount " + disk).c_str());
        GTEST_SKIP() << "fsfreeze is not allowed here";
    }
    const pid_t pid = StartCli(
        {"--headless", "--quiet", "--frames", "2", "--timeout", "1", "--shot", disk + "/s.png", program},
        folder);
    std::string err;
    for (int i = 0; i < 300 && err.find("--timeout") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        err = ReadFileBytes(folder + "/err");
    }
    std::system(("fsfreeze -u " + disk).c_str());
    int status = 0;
    waitpid(pid, &status, 0);
    std::system(("umount " + disk).c_str());
    EXPECT_EQ(err,
              "zerva: " + program + ": stopped: still not done 10 s after the run took 1 s (--timeout)\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
}

// GIF rates above 100 are refused at the command line; 100 records, and
// FFmpeg's own lines show only with --verbose.
TEST(HeadlessOutputs, GifRatesAndFfmpegsOwnLog) {
    const std::string folder = TestFolder("gif");
    const std::string program = ProgramFile(folder, "p.txt", kRendering);
    CliResult run = RunCli({"--headless", "--quiet", "--record", folder + "/a.gif", "--fps", "101", program});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--fps for a GIF is 1 to 100"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder + "/a.gif"));

    run = RunCli(
        {"--headless", "--quiet", "--frames", "10", "--record", folder + "/a.gif", "--fps", "100", program});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(DecodeVideo(folder + "/a.gif").frames.size(), 10u);

    run = RunCli({"--headless", "--quiet", "--frames", "3", "--record", folder + "/a.mp4", program});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    run = RunCli(
        {"--headless", "--quiet", "--verbose", "--frames", "3", "--record", folder + "/a.mp4", program});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("libx264 @"), std::string::npos) << run.err;

    // Recordings are bounded in size; the picture alone is not.
    run = RunCli({"--headless", "--size", "4097x64", "--record", folder + "/big.webm", program});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("at most 4096x4096"), std::string::npos) << run.err;
}

// mp4 has its index (moov) before the pictures (mdat).
TEST(HeadlessOutputs, Mp4HasItsIndexFirst) {
    const std::string folder = TestFolder("faststart");
    const CliResult run = RunCli({"--headless", "--quiet", "--frames", "10", "--record", folder + "/a.mp4"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadFileBytes(folder + "/a.mp4");
    const size_t moov = bytes.find("moov"), mdat = bytes.find("mdat");
    ASSERT_NE(moov, std::string::npos);
    ASSERT_NE(mdat, std::string::npos);
    EXPECT_LT(moov, mdat);
}

// The words: ranges in usage messages, the exit reasons in --help, the
// JSON's virtualTime, watch text beside JSON, an empty FILE.
TEST(HeadlessOutputs, MessagesSayWhatTheyMean) {
    const std::string folder = TestFolder("words");
    const std::string program = ProgramFile(folder, "p.txt", kRendering);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--frames", "100000001"}, "--frames needs a number of frames from 0 to 100000000"},
        {{"--watch-limit", "1000000000"}, "--watch-limit needs a number from 1 to 100000000 (of stops)"},
        {{"--watch-at", "0"}, "--watch-at needs a number from 1 to 100000000 (a line)"},
        {{"--stall", "1e308"}, "--stall needs a number of seconds from 0 to 1000000"},
        {{"--timeout", "1000001"}, "--timeout needs a number of seconds above 0 and at most 1000000"},
        {{"--record", "a.mp4", "--every", "0"}, "--every needs a number of frames from 1 to 100000000"},
        {{"--record", "a.mp4", "--fps", "1001"}, "--fps needs a frame rate from 1 to 1000"},
        {{"--size", "8193x10"}, "each 1 to 8192"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(program);
        const CliResult run = RunCli(args);
        EXPECT_EQ(run.status, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }

    const CliResult help = RunCli({"--help"});
    for (const char* reason :
         {"frames", "ended", "fault", "timeout", "stall", "signal", "record-failed", "shot-failed"})
        EXPECT_NE(help.out.find("\n  " + std::string(reason) + " "), std::string::npos) << reason;

    CliResult run = RunCli({"--headless", "--frames", "2", "--globals", "--format", "json", program});
    EXPECT_NE(run.out.find("\"virtualTime\":0.0333333,"), std::string::npos) << run.out;

    // --watch-at beside --format json: the JSON alone on standard output.
    run = RunCli({"--headless", "--quiet", "--frames", "2", "--watch-at", "2", "--globals", "--format",
                  "json", program});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["framesDrawn"], 2);
    EXPECT_NE(run.err.find("stop at line 2"), std::string::npos) << run.err;

    for (const char* mode : {"--headless", "--check", "--listing"}) {
        run = RunCli({mode, ""});
        EXPECT_EQ(run.status, 3) << mode;
        EXPECT_EQ(run.err, "zerva: no program file given\n") << mode;
    }
}

// A fault in the code that starts the program (its globals fill the value
// area) names a line too.
TEST(HeadlessOutputs, FaultsBeforeTheFirstStatementNameALine) {
    const std::string folder = TestFolder("fault-line");
    const std::string program =
        ProgramFile(folder, "p.txt", "int ar[65534];\nvoid main() {\n  int a;\n  a = 1;\n}\n");
    const CliResult run = RunCli({"--headless", "--quiet", program});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.err, "zerva: " + program + ":4: stopped: the value area (65536 cells) ran out\n");
}

}  // namespace
