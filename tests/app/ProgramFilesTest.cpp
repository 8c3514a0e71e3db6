// Files a program names: looked for beside the program, beside the figure
// that names them, beside the executable and in the installed data folder;
// and the one line (and JSON entry) that says why a load failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "CliRunner.h"
#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "loader.h"
#include "machine/Machine.h"
#include "rm/rm.h"
#include "scene/ProgramFiles.h"

namespace {

namespace fs = std::filesystem;

std::string Source(const std::string& relative) { return std::string(ZERVA_SOURCE_DIR) + "/" + relative; }

void Copy(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A file of `size` bytes that begins with `head` and is otherwise a hole.
void SparseFile(const std::string& path, const std::string& head, uintmax_t size) {
    WriteFile(path, head);
    fs::resize_file(path, size);
}

std::string Program(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

nlohmann::json Results(const CliResult& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
}

const std::string kExeFolder = std::string(ZERVA_BINARY_DIR) + "/bin";

// A program in a folder of its own loads a mesh, a motion and a figure
// beside it by relative names (any case, either slash), a mesh by absolute
// name, and a figure whose parts (one of them glTF) and texture sit beside
// the ADF in a subfolder; nothing fails.
TEST(ProgramFiles, AProgramFindsItsOwnFilesBesideIt) {
    const std::string folder = TestFolder("own-files");
    Copy(Source("model/sphere.x"), folder + "/ball.x");
    Copy(Source("model/standby.mdf"), folder + "/Walk.mdf");
    Copy(Source("model/cube.x"), folder + "/figs/part.x");
    Copy(Source("model/hair.bmp"), folder + "/figs/skin.bmp");
    // A part in another format, with the buffer and texture it names.
    for (const char* file : {"pieces.gltf", "pieces.bin", "pieces.png"})
        Copy(Source(std::string("tests/retained/data/formats/") + file), folder + "/figs/" + file);
    WriteFile(folder + "/figs/toy.adf",
              "partsname \"body\"\nfilename \"part.x\"\ntexture \"skin.bmp\"\n"
              "partsname \"body.head\"\nfilename \"part.x\"\nposition (0, 2, 0)\n"
              "partsname \"body.toy\"\nfilename \"Pieces.GLTF\"\nposition (2, 0, 0)\n");
    const std::string elsewhere = TestFolder("own-files-abs");
    Copy(Source("model/cube.x"), elsewhere + "/abs.x");
    const std::string program = folder + "/prog.txt";
    WriteFile(program, Program({"int st;", "int m;", "int a;", "int f;", "int mo;", "void main()", "{",
                                "    st = CreateStage();", "    m = LoadMesh(st, \"BALL.X\");",
                                "    a = LoadMesh(st, \"" + elsewhere + "/abs.x\");",
                                "    f = LoadAdf(st, \"figs\\toy.adf\");",
                                "    mo = LoadMotion(\"walk.mdf\");", "    Render();", "}"}));
    const nlohmann::json results =
        Results(RunCli({"--headless", "--frames", "1", "--globals", "--format", "json", program}));
    ASSERT_TRUE(results.is_object());
    for (const auto& global : results["globals"]) EXPECT_GE(global["value"].get<int>(), 0) << global["name"];
    EXPECT_EQ(results["loadFailures"], nlohmann::json::array());
}

// Old programs name the samples as "model\\fighter.adf": found beside the
// executable as before, the figure's parts beside the figure.
TEST(ProgramFiles, SamplePathsResolveAsBefore) {
    const std::string folder = TestFolder("samples");
    const std::string program = folder + "/old.txt";
    WriteFile(program, Program({"int st;", "int f;", "int m;", "int c;", "void main()", "{",
                                "    st = CreateStage();", "    f = LoadAdf(st, \"model\\fighter.adf\");",
                                "    m = LoadMotion(\"Model\\Kick1.MDF\");",
                                "    c = LoadMesh(st, \"model/cube.x\");", "    Render();", "}"}));
    const nlohmann::json results =
        Results(RunCli({"--headless", "--frames", "1", "--globals", "--format", "json", program}));
    ASSERT_TRUE(results.is_object());
    for (const auto& global : results["globals"]) EXPECT_GE(global["value"].get<int>(), 0) << global["name"];
    EXPECT_EQ(results["loadFailures"], nlohmann::json::array());
}

struct FailureCase {
    int line;
    const char* builtin;
    const char* file;
    const char* reason;  // the start of the reason
    bool found;          // a file was found but failed ("path" set)
};

// Every kind of failure says its built-in, line, file, the folders looked in
// (or the file found) and why, on standard error and in the JSON; the
// program still gets its failure value (the mesh part its handle).
TEST(ProgramFiles, EachFailureSaysItsLineAndWhy) {
    const std::string folder = TestFolder("failures");
    WriteFile(folder + "/bad.x", "hello, I am no model\n");
    WriteFile(folder + "/bad.obj", "\x01\x02\x03 not an obj \xff\n");
    SparseFile(folder + "/huge.x", "xof 0303txt 0032\n", (uintmax_t(32) << 20) + 1);
    SparseFile(folder + "/huge.adf", "partsname \"a\"\n", (uintmax_t(64) << 20) + 1);
    WriteFile(folder + "/empty.adf", "");
    fs::create_directories(folder + "/dir.mdf");
    for (const char* file : {"pieces.obj", "pieces.mtl"})
        Copy(Source(std::string("tests/retained/data/formats/") + file), folder + "/" + file);
    WriteFile(folder + "/parts.adf", "partsname \"body\"\nfilename \"gone.x\"\ntexture \"gone.bmp\"\n");
    const std::string program = folder + "/fail.txt";
    WriteFile(program, Program({"int st;", "int h;", "void main()", "{", "    st = CreateStage();",
                                "    h = LoadMesh(st, \"nothere.x\");",        // 6
                                "    h = LoadMesh(st, \"C:\\models\\a.x\");",  // 7
                                "    h = LoadMesh(st, \"bad.x\");",            // 8
                                "    h = LoadMesh(st, \"bad.obj\");",          // 9
                                "    h = LoadMesh(st, \"huge.x\");",           // 10
                                "    h = LoadAdf(st, \"empty.adf\");",         // 11
                                "    h = LoadAdf(st, \"huge.adf\");",          // 12
                                "    h = LoadMotion(\"dir.mdf\");",            // 13
                                "    h = LoadMotion(\"nothere.mdf\");",        // 14
                                "    h = LoadAdf(st, \"parts.adf\");",         // 15
                                "    h = LoadMesh(st, \"nothere.x\");",        // 16: said once
                                "    h = LoadMesh(st, \"pieces.obj\");",       // 17: its texture is missing
                                "    Render();", "}"}));
    const std::vector<FailureCase> cases = {
        {6, "LoadMesh", "nothere.x", "not found", false},
        {7, "LoadMesh", "C:\\models\\a.x", "not found: a drive name", false},
        {8, "LoadMesh", "bad.x", "not a model", true},
        {9, "LoadMesh", "bad.obj", "not a model", true},
        {10, "LoadMesh", "huge.x", "over a limit", true},
        {11, "LoadAdf", "empty.adf", "empty", true},
        {12, "LoadAdf", "huge.adf", "over a limit", true},
        {13, "LoadMotion", "dir.mdf", "not a regular file", true},
        {14, "LoadMotion", "nothere.mdf", "not found", false},
        {15, "LoadAdf", "gone.x", "not found", false},
        {15, "LoadAdf", "gone.bmp", "not found", false},
        {17, "LoadMesh", "pieces.png", "not found", false},
    };
    const CliResult run = RunCli({"--headless", "--frames", "1", "--globals", "--format", "json", program});
    const nlohmann::json results = Results(run);
    ASSERT_TRUE(results.is_object()) << run.out;
    const nlohmann::json& failures = results["loadFailures"];
    ASSERT_EQ(failures.size(), cases.size()) << failures.dump(1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const FailureCase& c = cases[i];
        const nlohmann::json& f = failures[i];
        SCOPED_TRACE(f.dump());
        EXPECT_EQ(f["builtin"], c.builtin);
        EXPECT_EQ(f["line"], c.line);
        EXPECT_EQ(f["file"], c.file);
        EXPECT_EQ(f["reason"].get<std::string>().rfind(c.reason, 0), 0u);
        const std::string path = f["path"];
        EXPECT_EQ(!path.empty(), c.found);
        if (!c.found && c.line != 7) {
            EXPECT_EQ(f["lookedIn"][0], folder);
            EXPECT_NE(std::find(f["lookedIn"].begin(), f["lookedIn"].end(), kExeFolder), f["lookedIn"].end());
        }
        std::string line = "zerva: " + program + ":" + std::to_string(c.line) + ": " + c.builtin + ": \"" +
                           c.file + "\" " + c.reason;
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }
    EXPECT_NE(run.err.find("LoadMesh: \"nothere.x\" not found (looked in " + folder + ", "),
              std::string::npos)
        << run.err;
    // The mesh part is there (empty) as before.
    EXPECT_GE(results["globals"][1]["value"].get<int>(), 0);

    // --quiet says nothing; the JSON still lists every failure.
    const CliResult quiet =
        RunCli({"--headless", "--quiet", "--frames", "1", "--globals", "--format", "json", program});
    EXPECT_EQ(quiet.err.find("LoadMesh"), std::string::npos) << quiet.err;
    EXPECT_EQ(Results(quiet)["loadFailures"].size(), cases.size());
}

// An installed zerva (bin/ and share/zerva/ side by side) finds the files a
// program names in the data folder after its own folder and the
// executable's.
TEST(ProgramFiles, TheInstalledDataFolderIsLookedInLast) {
    const std::string root = TestFolder("installed");
    for (const char* file :
         {"zerva_cli", "zerva-xloader", "libKelUtils.so", "libKelRetained.so", "libKelWorld.so"})
        Copy(kExeFolder + "/" + file, root + "/usr/bin/" + file);
    fs::permissions(root + "/usr/bin/zerva_cli", fs::perms::owner_exec, fs::perm_options::add);
    Copy(Source("model/cube.x"), root + "/usr/share/zerva/model/shipped.x");
    const std::string folder = TestFolder("installed-user");
    const std::string program = folder + "/p.txt";
    WriteFile(program, Program({"int st;", "int m;", "int g;", "void main()", "{", "    st = CreateStage();",
                                "    m = LoadMesh(st, \"model\\shipped.x\");",
                                "    g = LoadMesh(st, \"gone.x\");", "    Render();", "}"}));
    const CliResult run = RunProgram(root + "/usr/bin/zerva_cli", {"--headless", "--frames", "1", "--globals",
                                                                   "--format", "json", program});
    const nlohmann::json results = Results(run);
    ASSERT_TRUE(results.is_object()) << run.err;
    ASSERT_EQ(results["loadFailures"].size(), 1u) << run.out;
    EXPECT_EQ(results["loadFailures"][0]["file"], "gone.x");
    EXPECT_EQ(results["loadFailures"][0]["lookedIn"],
              nlohmann::json::array({folder, root + "/usr/bin", root + "/usr/share/zerva"}));
}

// The search itself, as the warnings pass and the loaders ask it.
TEST(ProgramFiles, TheSearchOrderIsProgramNamingFileExecutableData) {
    const std::string root = TestFolder("order");
    for (const char* place : {"program", "naming", "exe", "data"}) {
        fs::create_directories(root + "/" + place);
        WriteFile(root + "/" + place + "/" + place + ".txt", place);
        WriteFile(root + "/" + place + "/all.txt", place);
    }
    KelCBSendValue(kKeyPathProgram, (root + "/program/").c_str());
    KelCBSendValue(kKeyPathExe, (root + "/exe/").c_str());
    KelCBSendValue(kKeyPathData, (root + "/data/").c_str());
    const std::string naming = root + "/naming/";
    EXPECT_EQ(FindProgramFile("ALL.TXT", naming.c_str()).path, root + "/program/all.txt");
    EXPECT_EQ(FindProgramFile("naming.txt", naming.c_str()).path, root + "/naming/naming.txt");
    EXPECT_EQ(FindProgramFile("exe.txt", naming.c_str()).path, root + "/exe/exe.txt");
    EXPECT_EQ(FindProgramFile("data.txt", naming.c_str()).path, root + "/data/data.txt");
    EXPECT_EQ(FindProgramFile("..\\data\\Data.txt").path, root + "/program/../data/data.txt");
    EXPECT_EQ(FindProgramFile((root + "/exe/exe.txt").c_str()).path, root + "/exe/exe.txt");
    const ProgramFileSearch missing = FindProgramFile("none.txt", naming.c_str());
    EXPECT_TRUE(missing.path.empty());
    EXPECT_EQ(missing.lookedIn,
              (std::vector<std::string>{root + "/program", root + "/naming", root + "/exe", root + "/data"}));
    EXPECT_TRUE(FindProgramFile("c:\\program\\program.txt").driveName);
    EXPECT_TRUE(FindProgramFile("c:\\program\\program.txt").path.empty());
    // A name that does not fit once joined counts as missing in that folder.
    EXPECT_TRUE(FindProgramFile((std::string(300, 'a') + "/../all.txt").c_str()).path.empty());
    // Before a program runs: its file names the folder.
    EXPECT_EQ(FindProgramFileFor(root + "/naming/prog.txt", "all.txt").path, root + "/naming/all.txt");
    EXPECT_EQ(FindProgramFileFor("", "all.txt").path, root + "/exe/all.txt");
    // An unsaved document: only the executable's and the data folder.
    KelCBSendValue(kKeyPathProgram, static_cast<const char*>(nullptr));
    EXPECT_EQ(FindProgramFile("all.txt").path, root + "/exe/all.txt");
    KelCBSendValue(kKeyPathExe, static_cast<const char*>(nullptr));
    KelCBSendValue(kKeyPathData, static_cast<const char*>(nullptr));
}

std::vector<std::string> g_notices;
void Notice(const char* text) { g_notices.push_back(text); }

class ProgramFilesInWindow : public AppFixture {};

// In the window the notice names the saved document; a loader that takes
// too long fails the file as "timed out".
TEST_F(ProgramFilesInWindow, ALoadThatTimesOutSaysSo) {
    const std::string folder = TestFolder("timeout");
    Copy(Source("model/sphere.x"), folder + "/slow.x");
    // A loader given 1 ms per file answers neither the first try nor the
    // second one on a fresh loader.
    rm::detail::SetXLoaderTimeout(1);
    g_notices.clear();
    KelSetNoticeHandler(Notice);

    const std::string program = folder + "/win.txt";
    AppSetDocument(Program({"int st;", "int m;", "void main()", "{", "    st = CreateStage();",
                            "    m = LoadMesh(st, \"slow.x\");", "    Render();", "}"}),
                   program);
    ASSERT_NE(AppStart(NewView()), nullptr);
    for (int i = 0; i < 3 && ActiveContext(); ++i) Idle();
    KelSetNoticeHandler(nullptr);
    rm::detail::SetXLoaderTimeout(60000);
    const std::string said = program + ":6: LoadMesh: \"slow.x\" timed out";
    EXPECT_TRUE(std::any_of(g_notices.begin(), g_notices.end(), [&](const std::string& notice) {
        return notice.rfind(said, 0) == 0;
    })) << (g_notices.empty() ? std::string("no notice") : g_notices[0]);
    ASSERT_EQ(LoadFailures().size(), 1u);
    EXPECT_EQ(LoadFailures()[0].path, folder + "/slow.x");
    AppReleaseWorld();
}

}  // namespace
