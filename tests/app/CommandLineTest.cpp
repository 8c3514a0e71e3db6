// The zerva command line, run as a separate process: the headless runner
// with its picture and globals, --check, --listing, usage and file errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "compiler/Compiler.h"
#include "machine/Disassemble.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Pixels are stored row by row from the top left, three bytes each. At does not check its
// arguments, so x and y must lie inside the picture. In a picture 160 wide, At(50, 25) reads from
// byte (25 * 160 + 50) * 3 = 12150 and packs the three bytes as 0xRRGGBB.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    uint32_t At(int x, int y) const {
        const unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

bool LoadPng(const std::string& path, Picture* out) {
    int channels = 0;
    // The last argument asks for three channels whatever the file holds, which is what Picture::At
    // relies on; channels receives the file's own count and is not used.
    unsigned char* data = stbi_load(path.c_str(), &out->width, &out->height, &channels, 3);
    if (!data) return false;
    // The pixels are copied so that the library's buffer can be freed here and Picture owns its
    // data.
    out->rgb.assign(data, data + size_t(out->width) * out->height * 3);
    stbi_image_free(data);
    return true;
}

// A program file in a fresh folder.
std::string ProgramFile(const std::string& test, const std::string& text) {
    const std::string path = TestFolder(test) + "/program.txt";
    WriteFile(path, text);
    return path;
}

constexpr uint32_t kDemoBackground = 0x404050;  // the demo stage's colour

TEST(CommandLine, DemoPictureShowsTheFigureInFrontOfTheCamera) {
    const std::string shot = TestFolder("demo") + "/demo.png";
    // No program file is named, so the built-in demo is what gets drawn, at the default size of
    // 640x480.
    const CliResult run = RunCli({"--headless", "--shot", shot});
    ASSERT_EQ(run.status, 0) << run.err;
    Picture picture;
    ASSERT_TRUE(LoadPng(shot, &picture));
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);

    // The camera window covers (10, 10) to (630, 450); around it the view is black.
    EXPECT_EQ(picture.At(5, 5), 0x000000u);
    // This point is 5 pixels right of the window and 20 below it, as (5, 5) is 5 pixels outside at
    // the other corner.
    EXPECT_EQ(picture.At(635, 470), 0x000000u);
    // Its corners show the stage's colour.
    EXPECT_EQ(picture.At(15, 15), kDemoBackground);
    EXPECT_EQ(picture.At(620, 440), kDemoBackground);
    EXPECT_EQ(picture.At(600, 300), kDemoBackground);

    // The figure stands in the middle: most of the central band is not background.
    int covered = 0, total = 0;
    // The band is 40 pixels wide and 100 high, 4000 in all, so more than 3000 must differ from the
    // background. The share leaves room for gaps in the figure's outline.
    for (int y = 140; y < 240; ++y) {
        for (int x = 300; x < 340; ++x) {
            ++total;
            if (picture.At(x, y) != kDemoBackground) ++covered;
        }
    }
    EXPECT_GT(covered, total * 3 / 4) << covered << " of " << total;
}

TEST(CommandLine, SizeAndFramesShapeTheRun) {
    const std::string folder = TestFolder("size");
    const std::string program = folder + "/count.txt";
    // The loop has no end of its own; --frames has to stop it. n is raised before each Render, so
    // seven frames leave it at 7. The camera window takes the top left 100x50 pixels of the
    // picture, which puts (50, 25) in its middle and (150, 80) outside.
    WriteFile(program,
              "int n;\nvoid main() {\n  int s;\n  s = CreateStage();\n  Color(s, 0xFF2040);\n"
              "  CreateCamera(s, 0, 0, 100, 50);\n  while (1) { n = n + 1; Render(); }\n}\n");
    const std::string shot = folder + "/count.png";
    const CliResult run =
        RunCli({"--headless", "--frames", "7", "--size=160x90", "--shot", shot, "--globals", program});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "n int 7\n");
    Picture picture;
    ASSERT_TRUE(LoadPng(shot, &picture));
    EXPECT_EQ(picture.width, 160);
    EXPECT_EQ(picture.height, 90);
    EXPECT_EQ(picture.At(50, 25), 0xFF2040u) << "inside the camera window";
    EXPECT_EQ(picture.At(150, 80), 0x000000u) << "outside it";
}

// --globals for programs that end in different ways, each checked as a
// whole listing.
TEST(CommandLine, GlobalsListings) {
    // The options go between the fixed switches and the file name. The listings follow from the
    // programs: 1.5 * 3 gives 4.5, 30 renders of 1/60 s give 0.5, and with --frames 0 the global n
    // shows 0 and not its initialiser 4. Globals appear in the order of declaration, arrays with
    // one line per element.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* program;
        const char* listing;
    } cases[] = {
        {"scalars and vectors",
         {},
         "int a = 3;\nfloat f;\nvector v;\nvoid main() { f = 1.5 * a; v = vector(1, -2, 0.25); }\n",
         "a int 3\nf float 4.5\nv vector 1 -2 0.25\n"},
        {"arrays element by element",
         {},
         "int ar[3];\nfloat fr[2];\nvoid main() { int i; for (i = 0; i < 3; i++) { ar[i] = i * i; } fr[1] = "
         "0.1; }\n",
         "ar[0] int 0\nar[1] int 1\nar[2] int 4\nfr[0] float 0\nfr[1] float 0.1\n"},
        {"functions are not listed",
         {},
         "int g;\nvoid twice(int x) { g = x * 2; }\nvoid main() { twice(21); }\n",
         "g int 42\n"},
        {"the clock advances 1/60 s per Render",
         {},
         "float t;\nvoid main() { int i; for (i = 0; i < 30; i++) { Render(); } t = GetTime(); }\n",
         "t float 0.5\n"},
        {"Sleep advances the clock without waiting",
         {},
         "float t;\nvoid main() { Sleep(2.5); t = GetTime(); }\n",
         "t float 2.5\n"},
        {"the run stops after N frames",
         {"--frames", "3"},
         "int n;\nvoid main() { while (1) { n++; Render(); } }\n",
         "n int 3\n"},
        {"no frames: nothing runs, not even the initialisers",
         {"--frames", "0"},
         "int n = 4;\nvoid main() { while (1) { n++; Render(); } }\n",
         "n int 0\n"},
        {"after Exit the values the program computed",
         {},
         "int x;\nvoid main() { x = 7; Render(); x = 8; Exit(); }\n",
         "x int 8\n"},
        {"Exit before the first Render", {}, "int x;\nvoid main() { x = 7; Exit(); }\n", "x int 7\n"},
        {"without main: the initialisers' values",
         {},
         "int x = 5;\nfloat y = 2.5;\n",
         "x int 5\ny float 2.5\n"},
        {"no globals", {}, "void main() { }\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--headless", "--globals"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The folder is emptied and filled again for each case, which works because the run before
        // it has already ended.
        args.push_back(ProgramFile("globals", c.program));
        const CliResult run = RunCli(args);
        // Reaching the frame limit and calling Exit both count as success, the same as returning
        // from main.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.listing);
    }
}

TEST(CommandLine, ProgramThatStopsRenderingEndsTheRun) {
    const std::string program =
        ProgramFile("stall", "int n;\nvoid main() { Render(); n = 1; while (1) { } }\n");
    // The program renders once, sets n and then spins without another Render, so the one-second
    // limit has to end it. Status 4 sets this apart from a normal end.
    const CliResult run = RunCli({"--headless", "--stall", "1", "--globals", program});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.err.find(program + ":2: stopped: no Render for 1 s (--stall)"), std::string::npos)
        << run.err;
    // The globals are still printed after a stall, with the value set since the last Render.
    EXPECT_EQ(run.out, "n int 1\n");
}

// Compile errors look the same from every mode: FILE:LINE:COLUMN: message.
TEST(CommandLine, CompileErrorsAndCheck) {
    // Column 7 is the semicolon, the place where a value should have stood.
    const std::string bad = ProgramFile("bad", "int a;\nvoid main() {\n  a = ;\n}\n");
    const std::string expected = bad + ":3:7: Value Expected.\n";
    // The picture would go into the folder that ProgramFile has just made, so its absence later is
    // due to the failed compile and not to a missing folder.
    const std::string shot = std::filesystem::path(bad).parent_path().string() + "/never.png";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--check", bad},
                                                 {"--listing", bad},
                                                 {"--headless", "--shot", shot, bad}}) {
        SCOPED_TRACE(args[0]);
        const CliResult run = RunCli(args);
        EXPECT_EQ(run.status, 1);
        // The message is searched for, not compared as a whole, so a mode may print more around
        // it.
        EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(shot)) << "no picture for a program that does not compile";

    const CliResult good = RunCli({"--check", ProgramFile("good", "int a;\nvoid main() { a = 1; }\n")});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, "");
    EXPECT_EQ(good.err, "");
}

TEST(CommandLine, ListingIsTheMachinesDisassembly) {
    const std::string text = "int a;\nvoid main() { a = 1; Render(); }\n";
    const CliResult run = RunCli({"--listing", ProgramFile("listing", text)});
    ASSERT_EQ(run.status, 0) << run.err;
    // The same text is compiled inside the test process, which gives the code to compare the
    // child's listing with.
    CompileResult compiled = CompileText(text.c_str(), text.size());
    ASSERT_EQ(compiled.errorMessage, nullptr);
    // The disassembly line by line, each statement's source line before its
    // first instruction and the statement's line after each instruction.
    std::istringstream expected(Disassemble(compiled.image.code, compiled.image.size));
    std::istringstream listed(run.out);
    std::string want, got;
    while (std::getline(expected, want)) {
        // Source lines start with "; " and have no partner in the disassembly, so they are skipped
        // until the next instruction. If the listing runs out first, the assertion names the
        // instruction that was not found.
        do {
            ASSERT_TRUE(std::getline(listed, got)) << "missing: " << want;
        } while (got.rfind("; ", 0) == 0);
        // The listed line may go on after the instruction, since the statement's line follows it;
        // just the front part has to match.
        EXPECT_EQ(got.substr(0, want.size()), want);
    }
    // Nothing may follow the last instruction, not even another source line.
    EXPECT_FALSE(std::getline(listed, got)) << got;
    EXPECT_NE(run.out.find("; 2: void main() { a = 1; Render(); }\n"), std::string::npos) << run.out;
    FreeCodeImage(compiled.image);
    // Searching backwards from position 0 can match at the very start or not at all, which makes
    // this a test for a prefix.
    EXPECT_EQ(run.out.rfind("0: MkStack", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("Render"), std::string::npos);
}

TEST(CommandLine, HelpVersionAndUsageErrors) {
    const CliResult version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zerva " ZERVA_VERSION "\n");

    const CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"--headless", "--frames", "--size", "--shot", "--globals", "--check",
                             "--listing", "Exit status", "virtual"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;

    const std::string good = ProgramFile("usage", "void main() { }\n");
    // The list covers values that are missing, not numbers or out of range ("0x10" is a width of 0
    // and a height of 10), an unknown switch, a mode with no file or two files, two modes at once,
    // and --frames without --headless.
    const std::vector<std::string> usageErrors[] = {
        {"--headless", "--frames", "many"},
        {"--headless", "--frames"},
        {"--headless", "--frames", "-1"},
        {"--headless", "--size", "0x10"},
        {"--headless", "--size", "640"},
        {"--headless", "--shot"},
        {"--headless", "--bogus"},
        {"--check"},
        {"--check", good, good},
        {"--listing"},
        {"--check", "--headless", good},
        {"--frames", "3", good},
        {"--headless", good, good},
        {good},  // no desktop interface in this build
    };
    for (const std::vector<std::string>& args : usageErrors) {
        // The joined arguments are printed with a failure, since the loop alone would not show
        // which entry it was.
        std::string line;
        for (const std::string& a : args) line += a + " ";
        const CliResult run = RunCli(args);
        EXPECT_EQ(run.status, 2) << line << run.err;
        EXPECT_NE(run.err, "") << line;
    }
}

TEST(CommandLine, FileErrors) {
    const std::string folder = TestFolder("files");
    const std::string missing = folder + "/missing.txt";
    // Passing an error_code makes resize_file report a failure there and not throw.
    std::error_code error;
    for (const char* mode : {"--check", "--listing", "--headless"}) {
        const CliResult run = RunCli({mode, missing});
        EXPECT_EQ(run.status, 3) << mode;
        EXPECT_NE(run.err.find("cannot read"), std::string::npos) << mode << run.err;
    }
    // A program file beyond the limit (sparse, so the test costs no disk) is
    // not read into memory.
    const std::string huge = folder + "/huge.txt";
    // The file begins with a valid program, so a refusal has to come from its size.
    WriteFile(huge, "void main() { }\n");
    std::filesystem::resize_file(huge, std::uintmax_t(128) << 20, error);
    // The size asked for is 128 * 1048576 = 134217728 bytes. Where the file system does not allow
    // it, this part of the test is skipped.
    if (!error) {
        for (const char* mode : {"--check", "--headless"}) {
            const CliResult run = RunCli({mode, huge});
            EXPECT_EQ(run.status, 3) << mode << run.err;
            EXPECT_NE(run.err.find("cannot read"), std::string::npos) << mode << run.err;
        }
    }
    // The name "files" is used again, so this call empties the folder from above, huge.txt
    // included. The path in folder stays valid because the folder is made anew.
    const std::string good = ProgramFile("files", "void main() { }\n");
    const CliResult run = RunCli({"--headless", "--shot", folder + "/no/such/folder/x.png", good});
    // A picture that cannot be written is treated as a usage error, status 2, unlike the status 3
    // of an unreadable program.
    EXPECT_EQ(run.status, 2) << "found before the run";
    EXPECT_NE(run.err.find("no folder"), std::string::npos) << run.err;
}

// "autoexec.txt" beside the program replaces the demo. The program is linked
// into a folder of its own, finding its libraries through LD_LIBRARY_PATH.
TEST(CommandLine, AutoexecBesideTheProgram) {
    const std::string folder = TestFolder("autoexec");
    const std::string program = folder + "/zerva_cli";
    std::error_code error;
    std::filesystem::create_hard_link(CliPath(), program, error);
    // A hard link cannot cross file systems, so a copy is the fallback. It resets error when it
    // succeeds, and the assertion below therefore judges whichever attempt came last.
    if (error) std::filesystem::copy_file(CliPath(), program, error);
    ASSERT_FALSE(error) << error.message();
    const std::vector<std::string> environment{"LD_LIBRARY_PATH=" + std::string(ZERVA_BINARY_DIR) + "/bin"};

    // The lines end in CR LF here, which the compiler has to accept. The expected 6 is the
    // initialiser 5 plus the one added in main.
    WriteFile(folder + "/autoexec.txt", "int a = 5;\r\nvoid main() { a = a + 1; }\r\n");
    CliResult run = RunProgram(program, {"--headless", "--globals"}, environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "a int 6\n");

    WriteFile(folder + "/autoexec.txt", "int a;\nvoid main() { a = ; }\n");
    run = RunProgram(program, {"--headless"}, environment);
    EXPECT_EQ(run.status, 1);
    // The message carries the full path of autoexec.txt although no file was named; column 19 is
    // the semicolon after the equals sign.
    EXPECT_NE(run.err.find(folder + "/autoexec.txt:2:19: Value Expected."), std::string::npos) << run.err;

    // A file named on the command line wins over autoexec.txt.
    run = RunProgram(
        program, {"--headless", "--globals", ProgramFile("autoexec-file", "int b = 2;\nvoid main() { }\n")},
        environment);
    // autoexec.txt still holds the program that does not compile, so status 0 shows it was not
    // used. The named file lives in a folder of another name, because asking for "autoexec" again
    // would delete the linked program.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "b int 2\n");
}

// However a program enters (a file named to --check, --listing or
// --headless, or autoexec.txt), a byte-order mark is dropped and Shift-JIS
// becomes UTF-8, so that a file name in the program names the file on disk.
TEST(CommandLine, EveryWayInDecodesTheProgramTheSame) {
    const std::string folder = TestFolder("encodings");
    const std::string program = folder + "/zerva_cli";
    std::error_code error;
    std::filesystem::create_hard_link(CliPath(), program, error);
    if (error) std::filesystem::copy_file(CliPath(), program, error);
    ASSERT_FALSE(error) << error.message();
    const std::vector<std::string> environment{"LD_LIBRARY_PATH=" + std::string(ZERVA_BINARY_DIR) + "/bin"};
    std::filesystem::create_directories(folder + "/model");
    // The target name is written as UTF-8 bytes, so the program's text must have become UTF-8
    // before the lookup can succeed. Any valid motion file would do as content.
    std::filesystem::copy_file(std::string(ZERVA_BINARY_DIR) + "/bin/model/standby.mdf",
                               folder + "/model/\xE4\xBD\x93.mdf",  // 体.mdf
                               std::filesystem::copy_options::overwrite_existing);

    // m starts at -2, so the 0 expected later must come from LoadMotion. The program writes Model
    // with a capital and a backslash while the folder is model, so the lookup also has to bridge
    // case and separator.
    const auto text = [](const std::string& body) {
        return "int m = -2;\r\nvoid main() { m = LoadMotion(\"Model\\" + body + ".mdf\"); }\r\n";
    };
    // E4 BD 93 in UTF-8 and 91 CC in Shift-JIS are the same character, so both programs name the
    // same file.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + text("\xE4\xBD\x93")},
        {"Shift-JIS", text("\x91\xCC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder + "/program.txt";
        WriteFile(file, c.bytes);
        // These modes do not run the program, so the exit status is what shows that the text was
        // accepted.
        for (const char* mode : {"--check", "--listing"}) {
            const CliResult run = RunProgram(program, {mode, file}, environment);
            EXPECT_EQ(run.status, 0) << mode << run.err;
        }
        CliResult run = RunProgram(program, {"--headless", "--globals", file}, environment);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "m int 0\n");

        // autoexec.txt gets the same bytes as the named file. In the second round the one from the
        // first is still there during the runs above, which does no harm because a named file
        // takes precedence.
        WriteFile(folder + "/autoexec.txt", c.bytes);
        run = RunProgram(program, {"--headless", "--globals"}, environment);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "m int 0\n");
    }
}

}  // namespace
