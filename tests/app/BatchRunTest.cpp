// Headless runs for batch work: wall-clock limits, recordings read back
// through FFmpeg's libraries, the progress line, JSON results, message
// boxes and --quiet.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "VideoReader.h"
#include "app/Headless.h"

namespace {

std::string ProgramFile(const std::string& test, const std::string& text) {
    const std::string path = TestFolder(test) + "/program.txt";
    WriteFile(path, text);
    return path;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The example of a program that computes before it draws: about 30
// million rounds before the first Render, which the old instruction-count
// rule cut off with a wrong s.
constexpr const char kComputeFirst[] =
    "int s;\nint i;\nvoid main() {\n  for (i = 0; i < 30000000; i++) s = s + i % 7;\n  Render();\n}\n";

TEST(BatchRun, ComputingBeforeTheFirstRenderCompletes) {
    std::vector<std::string> args{"--headless", "--globals", ProgramFile("compute", kComputeFirst)};
#ifdef ZERVA_SANITIZED_BUILD
    // The sanitizers make the machine about ten times slower: past the
    // default 10 s; the default is what the plain build checks.
    args.insert(args.begin() + 1, {"--stall", "300"});
#endif
    const CliResult run = RunCli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "s int 89999995\ni int 30000000\n");
}

// When a limit stops the run it says which one and the line the program was
// at, exits 4, and still prints the globals and writes the picture.
TEST(BatchRun, WallClockLimitsNameTheLine) {
    const std::string busy = ProgramFile("busy",
                                         "int n;\n"
                                         "void spin() {\n"
                                         "  while (1) { n = n + 1; }\n"
                                         "}\n"
                                         "void main() { Render(); spin(); }\n");
    const std::string folder = std::filesystem::path(busy).parent_path().string();
    CliResult run = RunCli({"--headless", "--stall", "1", "--shot", folder + "/busy.png", "--globals", busy});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(Count(run.err, busy + ":3: stopped: no Render for 1 s (--stall)\n"), 1u) << run.err;
    EXPECT_EQ(run.out.rfind("n int ", 0), 0u) << run.out;
    EXPECT_TRUE(std::filesystem::exists(folder + "/busy.png"));

    // --stall 0 never stops; --timeout still does, with fractions of seconds.
    run = RunCli({"--headless", "--stall", "0", "--timeout", "0.5", busy});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.err.find(busy + ":3: stopped: the run took 0.5 s (--timeout)"), std::string::npos)
        << run.err;

    // --timeout ends a loop that renders; frames stay far below the count asked for.
    const std::string rendering = ProgramFile("rendering",
                                              "int n;\n"
                                              "void main() {\n"
                                              "  CreateStage();\n"
                                              "  while (1) {\n"
                                              "    n = n + 1;\n"
                                              "    Render();\n"
                                              "  }\n"
                                              "}\n");
    run = RunCli({"--headless", "--timeout", "1", "--frames", "100000000", "--format", "json", "--globals",
                  rendering});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.err.find(rendering + ":"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": stopped: the run took 1 s (--timeout)"), std::string::npos) << run.err;
    const nlohmann::json results = nlohmann::json::parse(run.out);
    EXPECT_EQ(results["exitReason"], "timeout");
    EXPECT_GT(results["framesDrawn"].get<long>(), 0);
    EXPECT_LT(results["framesDrawn"].get<long>(), 100000000);

    // A run that ends in time is not stopped.
    run = RunCli({"--headless", "--timeout", "30", "--stall", "5", "--frames", "5", "--globals", rendering});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "n int 5\n");

    // The demo: the program is named "(demo)".
    run = RunCli({"--headless", "--quiet", "--timeout", "0.2", "--frames", "100000000"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.err.rfind("zerva: (demo):", 0), 0u) << run.err;
}

struct Shot {
    DecodedFrame picture;
    std::string error;
};

// The demo's picture after `frames` frames, as --shot writes it.
Shot DemoShot(const std::string& folder, int frames) {
    Shot shot;
    const std::string path = folder + "/shot" + std::to_string(frames) + ".png";
    const CliResult run =
        RunCli({"--headless", "--quiet", "--frames", std::to_string(frames), "--shot", path});
    if (run.status != 0 || !ReadPng(path, &shot.picture)) shot.error = "no shot: " + run.err;
    return shot;
}

// --record of the demo for 30 frames, in every kind: the file reads back
// with 30 frames of the view's size, and frame 15 is --shot's picture after
// 15 frames within the encoder's tolerance.
TEST(BatchRun, RecordingsOfTheDemoReadBack) {
    const std::string folder = TestFolder("record");
    const Shot shot = DemoShot(folder, 15);
    ASSERT_EQ(shot.error, "");
    ASSERT_EQ(shot.picture.width, 640);

    struct Case {
        const char* name;
        const char* codec;
        double meanTolerance;
    } cases[] = {{"demo.mp4", "h264", 2.5}, {"demo.webm", "vp9", 4.0}, {"demo.gif", "gif", 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        const CliResult run = RunCli({"--headless", "--frames", "30", "--record", path});
        ASSERT_EQ(run.status, 0) << run.err;
        const DecodedVideo video = DecodeVideo(path);
        ASSERT_EQ(video.error, "");
        EXPECT_EQ(video.codec, c.codec);
        ASSERT_EQ(video.frames.size(), 30u);
        if (std::string(c.codec) != "gif") {
            EXPECT_NEAR(video.framesPerSecond, 60.0, 0.01);
        }
        for (const DecodedFrame& f : video.frames) {
            ASSERT_EQ(f.width, 640);
            ASSERT_EQ(f.height, 480);
        }
        const PictureDifference same = ComparePictures(video.frames[14], shot.picture);
        std::printf(
            "%s: frame 15 against --shot: mean difference %.2f, %.2f%% of pixels off by more than 48\n",
            c.name, same.mean, same.farShare * 100);
        EXPECT_LT(same.mean, c.meanTolerance);
        EXPECT_LT(same.farShare, 0.01);
        // The figure moves: the first frame is further from the shot than frame 15.
        EXPECT_GT(ComparePictures(video.frames[0], shot.picture).mean, same.mean);
    }

    // Numbered PNGs are the --shot pictures exactly.
    std::filesystem::create_directories(folder + "/frames");
    const CliResult run = RunCli({"--headless", "--frames", "30", "--record", folder + "/frames/f%04d.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (int n = 1; n <= 30; ++n)
        EXPECT_TRUE(std::filesystem::exists(folder + "/frames/f" + std::string(n < 10 ? "000" : "00") +
                                            std::to_string(n) + ".png"))
            << n;
    EXPECT_FALSE(std::filesystem::exists(folder + "/frames/f0031.png"));
    DecodedFrame fifteenth;
    ASSERT_TRUE(ReadPng(folder + "/frames/f0015.png", &fifteenth));
    EXPECT_EQ(ComparePictures(fifteenth, shot.picture).mean, 0.0);
}

// --every keeps frames N, 2N, ...; --fps sets the file's rate; --size the
// recorded size.
TEST(BatchRun, EveryFpsAndSizeShapeTheRecording) {
    const std::string folder = TestFolder("every");
    const Shot shot = DemoShot(folder, 30);
    ASSERT_EQ(shot.error, "");
    const std::string path = folder + "/every.mp4";
    CliResult run =
        RunCli({"--headless", "--quiet", "--frames", "30", "--record", path, "--every", "10", "--fps", "6"});
    ASSERT_EQ(run.status, 0) << run.err;
    DecodedVideo video = DecodeVideo(path);
    ASSERT_EQ(video.error, "");
    ASSERT_EQ(video.frames.size(), 3u);
    EXPECT_NEAR(video.framesPerSecond, 6.0, 0.01);
    EXPECT_LT(ComparePictures(video.frames[2], shot.picture).mean, 2.5) << "the third kept frame is frame 30";

    run = RunCli(
        {"--headless", "--quiet", "--frames", "4", "--size", "321x201", "--record", folder + "/small.webm"});
    ASSERT_EQ(run.status, 0) << run.err;
    video = DecodeVideo(folder + "/small.webm");
    ASSERT_EQ(video.frames.size(), 4u);
    EXPECT_EQ(video.frames[0].width, 322) << "4:2:0 video repeats the odd column";
    EXPECT_EQ(video.frames[0].height, 202);
    // The added column and row repeat the picture's last ones.
    for (int y : {10, 100, 190})
        EXPECT_LT(std::abs(int(video.frames[0].At(321, y) & 0xFF) - int(video.frames[0].At(320, y) & 0xFF)),
                  12)
            << y;
    for (int x : {10, 160, 300})
        EXPECT_LT(std::abs(int(video.frames[0].At(x, 201) & 0xFF) - int(video.frames[0].At(x, 200) & 0xFF)),
                  12)
            << x;

    // A run that a limit stops leaves a finished file of the frames drawn so far.
    run = RunCli({"--headless", "--quiet", "--timeout", "1", "--frames", "100000000", "--record",
                  folder + "/cut.webm"});
    EXPECT_EQ(run.status, 4) << run.err;
    video = DecodeVideo(folder + "/cut.webm");
    EXPECT_EQ(video.error, "");
    EXPECT_GT(video.frames.size(), 0u);

    // A program that ends early records the frames it drew.
    run = RunCli(
        {"--headless", "--record", folder + "/short.gif",
         ProgramFile("short", "void main() { int k; CreateStage(); for (k = 0; k < 3; k++) Render(); }\n")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(DecodeVideo(folder + "/short.gif").frames.size(), 3u);
}

TEST(BatchRun, RecordingErrors) {
    const std::string folder = TestFolder("record-errors");
    const std::string program = ProgramFile("record-errors", "void main() { Render(); }\n");
    // A folder that is not there is found before the run.
    for (const std::string& target : {folder + "/no/such/folder/a.mp4", folder + "/no/such/folder/f%d.png"}) {
        SCOPED_TRACE(target);
        const CliResult run = RunCli({"--headless", "--record", target, program});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("zerva: --record " + target + ": no folder"), std::string::npos) << run.err;
    }
    // A program that does not compile leaves no recording behind.
    const CliResult bad = RunCli(
        {"--headless", "--record", folder + "/bad.mp4", ProgramFile("bad", "void main() { a = ; }\n")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_FALSE(std::filesystem::exists(folder + "/bad.mp4"));
}

// The JSON object holds what the text form holds, for runs that end in
// each way.
TEST(BatchRun, JsonResultsHoldWhatTheTextHolds) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* program;
        const char* exitReason;
        long frames;
        double virtualTime;
    } cases[] = {
        {"frames",
         {"--frames", "30"},
         "int n = 2;\nfloat f;\nvector v;\nint ar[3];\nfloat fr[2];\n"
         "void main() { ar[1] = -4; fr[0] = 0.25; v = vector(1, -2, 0.5); while (1) { n++; f = GetTime(); "
         "Render(); } }\n",
         "frames",
         30,
         0.5},
        // Sleep waits 1.5 s from the last Render less the frame's 1/60 s, in
        // whole milliseconds.
        {"ended",
         {},
         "int x;\nvoid main() { x = 7; Render(); Sleep(1.5); x = 8; Exit(); }\n",
         "ended",
         1,
         1.0 / 60 + 1.483},
        {"stall", {"--stall", "0.3"}, "int n;\nvoid main() { n = 5; while (1) { } }\n", "stall", 0, 0},
        {"no globals", {}, "void main() { }\n", "ended", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = ProgramFile("json", c.program);
        std::vector<std::string> args{"--headless", "--globals"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(program);
        const CliResult text = RunCli(args);
        args.insert(args.begin() + 2, {"--format", "json"});
        const CliResult json = RunCli(args);
        EXPECT_EQ(json.status, text.status);
        ASSERT_FALSE(json.out.empty()) << json.err;
        ASSERT_EQ(json.out.back(), '\n');
        EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line";
        const nlohmann::json results = nlohmann::json::parse(json.out);
        EXPECT_EQ(results["exitReason"], c.exitReason);
        EXPECT_EQ(results["framesDrawn"], c.frames);
        EXPECT_NEAR(results["virtualTime"].get<double>(), c.virtualTime, 1e-6);

        // Rebuild the text form from the object.
        std::ostringstream rebuilt;
        for (const nlohmann::json& g : results["globals"]) {
            const std::string name = g["name"], type = g["type"];
            auto number = [&](const nlohmann::json& v) {
                std::ostringstream out;
                if (type == "int") {
                    out << v.get<long>();
                } else {
                    char digits[64];
                    out << std::string(digits,
                                       std::to_chars(digits, digits + sizeof digits, v.get<float>()).ptr);
                }
                return out.str();
            };
            auto value = [&](const nlohmann::json& v) {
                if (type != "vector") return number(v);
                return number(v[0]) + " " + number(v[1]) + " " + number(v[2]);
            };
            const nlohmann::json& v = g["value"];
            if (v.is_array() && type != "vector") {
                for (size_t k = 0; k < v.size(); ++k)
                    rebuilt << name << "[" << k << "] " << type << " " << value(v[k]) << "\n";
            } else {
                rebuilt << name << " " << type << " " << value(v) << "\n";
            }
        }
        EXPECT_EQ(rebuilt.str(), text.out);
    }
}

// Message boxes: one "zerva: " line per distinct text; --quiet none.
TEST(BatchRun, MessageBoxesAndQuiet) {
    const std::string program =
        ProgramFile("boxes", "void main() { int k; for (k = 0; k < 3; k++) Render(); }\n");
    CliResult run = RunCli({"--headless", program});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Count(run.err, "zerva: Joystick Emulation: Joystick not found. / Use Left Button\n"), 1u)
        << run.err;
    EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
    run = RunCli({"--headless", "--quiet", program});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// The progress line only on a terminal: the same run through a pipe (as
// every RunCli) prints nothing, through a pseudo-terminal it shows.
TEST(BatchRun, ProgressLineOnlyOnATerminal) {
    const std::string program =
        ProgramFile("progress", "void main() { CreateStage(); while (1) Render(); }\n");
    const CliResult piped = RunCli({"--headless", "--quiet", "--frames", "40", program});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string cli = CliPath();
        execl(cli.c_str(), cli.c_str(), "--headless", "--frames", "40", program.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, size_t(n));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(shown.find("frame 40/40  "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
}

TEST(BatchRun, ProgressLineText) {
    EXPECT_EQ(HeadlessProgressLine(120, 600, 2.5), "frame 120/600  48.0 fps  0:02.5 elapsed  0:10.0 left");
    EXPECT_EQ(HeadlessProgressLine(600, 600, 10), "frame 600/600  60.0 fps  0:10.0 elapsed  0:00.0 left");
    EXPECT_EQ(HeadlessProgressLine(0, 60, 0), "frame 0/60  0.0 fps  0:00.0 elapsed  ?:??.? left");
    EXPECT_EQ(HeadlessProgressLine(1, 3000, 1.5), "frame 1/3000  0.7 fps  0:01.5 elapsed  1:14:58.5 left");
    EXPECT_EQ(HeadlessProgressLine(10, 100000, 40),
              "frame 10/100000  0.2 fps  0:40.0 elapsed  111:06:00.0 left");
}

TEST(BatchRun, UsageErrors) {
    const std::string good = ProgramFile("batch-usage", "void main() { }\n");
    const std::vector<std::string> usageErrors[] = {
        {"--headless", "--timeout", "0", good},
        {"--headless", "--timeout", "soon", good},
        {"--headless", "--timeout", good},
        {"--headless", "--stall", "-1", good},
        {"--headless", "--stall", "1e3", good},
        {"--headless", "--record", "out.avi", good},
        {"--headless", "--record", "f%s.png", good},
        {"--headless", "--record", "f%d%d.png", good},
        {"--headless", "--record", "a.mp4", "--fps", "0", good},
        {"--headless", "--record", "a.mp4", "--every", "0", good},
        {"--headless", "--fps", "30", good},
        {"--headless", "--every", "2", good},
        {"--headless", "--format", "json", good},
        {"--headless", "--globals", "--format", "xml", good},
        {"--record", "a.mp4", good},
        {"--quiet", good},
        {"--check", "--timeout", "3", good},
    };
    for (const std::vector<std::string>& args : usageErrors) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        const CliResult run = RunCli(args);
        EXPECT_EQ(run.status, 2) << line << run.err;
        EXPECT_NE(run.err, "") << line;
    }
}

// A program that stops on a fault is no success: the run says why and
// where, and ends with status 5; a program that returns or calls Exit is.
TEST(BatchRun, AFaultEndsTheRunWithItsReasonAndLine) {
    std::string locals;
    for (int i = 0; i < 24; ++i) locals += "  vector v" + std::to_string(i) + ";\n";
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::string message;  // "" : nothing on standard error
        const char* reason;   // the JSON exitReason
    };
    const Case cases[] = {
        {"overflow", "int n;\nvoid f(int k) {\n  n = k;\n  f(k + 1);\n}\nvoid main() { f(0); }\n", 5,
         ":4: stopped: call overflow (more than 1022 calls in progress)\n", "fault"},
        {"cells", "void f(int k) {\n" + locals + "  f(k + 1);\n}\nvoid main() { f(0); }\n", 5,
         ":26: stopped: the value area (65536 cells) ran out\n", "fault"},
        {"returns", "int n;\nvoid main() { n = 3; }\n", 0, "", "ended"},
        {"exits", "int n;\nvoid main() { n = 3; Exit(); }\n", 0, "", "ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = ProgramFile(std::string("fault_") + c.name, c.text);
        CliResult run = RunCli({"--headless", "--quiet", "--globals", "--format", "json", program});
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err, "zerva: " + program + c.message);
        }
        EXPECT_EQ(nlohmann::json::parse(run.out)["exitReason"], c.reason) << run.out;
    }
}

// A load the loader never answers (a stand-in loader that only sleeps)
// waits no longer than what is left of the limits: the run ends by the
// limit, and the message names the load and the time measured.
TEST(BatchRun, ABlockedLoadEndsByTheLimitAndIsNamed) {
    // zerva_cli and its libraries beside a zerva-xloader that never answers.
    const std::string bin = TestFolder("blocked-load-bin");
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(CliPath()).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name == "zerva_cli" || (name.rfind("libKel", 0) == 0 && entry.path().extension() == ".so"))
            std::filesystem::copy_file(entry.path(), bin + "/" + name);
    }
    WriteFile(bin + "/zerva-xloader", "#!/bin/sh\nexec sleep 600\n");
    std::filesystem::permissions(bin + "/zerva-xloader", std::filesystem::perms::owner_all);
    const std::string program = ProgramFile("blocked-load",
                                            "int s;\n"
                                            "int m;\n"
                                            "void main() {\n"
                                            "  s = CreateStage();\n"
                                            "  Render();\n"
                                            "  m = LoadMesh(s, \"mesh.x\");\n"
                                            "  while (1) { Render(); }\n"
                                            "}\n");
    // Names in programs are taken relative to the program's own folder.
    WriteFile(bin + "/mesh.x", "xof 0303txt 0032\nMesh {\n 3;\n 0;0;0;,1;0;0;,0;1;0;;\n 1;\n 3;0,1,2;;\n}\n");
    struct Case {
        std::vector<std::string> limit;
        const char* said;
    };
    for (const Case& c : {Case{{"--timeout", "2"}, ": stopped: the run took 2"},
                          Case{{"--stall", "1"}, ": stopped: no Render for 1"}}) {
        std::vector<std::string> args{"--headless", "--frames", "100000000"};
        args.insert(args.end(), c.limit.begin(), c.limit.end());
        args.push_back(program);
        const auto start = std::chrono::steady_clock::now();
        const CliResult run = RunProgram(bin + "/zerva_cli", args);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 4) << run.err;
        EXPECT_LT(seconds, 30.0);  // not the loader's own 60 s
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("while loading " + bin + "/mesh.x"), std::string::npos) << run.err;
    }
}

}  // namespace
