// The real program under Xvfb: the demo draws the figure into its camera
// window, a program with a compile error comes up in the editor, a user's
// walk through Run, New, Open, Stop and quit, and a display that cannot be
// opened. Each case runs in a temporary folder with its own settings folder
// (XDG_CONFIG_HOME), so the user's recent files and window state stay
// untouched; the screenshots are copied to the build folder
// (host_e2e_*.png, host_e2e_walk/) to be looked at.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The environment for the program in the sanitizer build: system libraries'
// leaks at exit are not ours (the status is checked).
std::string LeakSuppressions() {
    return "LSAN_OPTIONS=suppressions=" + Quote(std::string(ZERVA_SOURCE_DIR) + "/tests/host/lsan.supp") +
           " ";
}

// Starts zerva (with `program`, or none) on a fresh Xvfb screen, waits for
// its window and `seconds` more and takes a picture of the whole screen
// into `shot`.
bool RunAndShoot(const std::string& program, int seconds, const fs::path& shot) {
    const fs::path zerva = fs::path(ZERVA_BINARY_DIR) / "bin" / "zerva";
    fs::remove(shot);
    std::string script =
        "if [ -n \"$PROGRAM\" ]; then \"$ZERVA\" \"$PROGRAM\" >/dev/null 2>&1 &\n"
        "else \"$ZERVA\" >/dev/null 2>&1 & fi\n"
        "pid=$!\n"
        "for i in $(seq 100); do\n"
        "  xdotool search --name ' - wendle$' >/dev/null 2>&1 && break\n"
        "  sleep 0.1\n"
        "done\n"
        "sleep $WAIT\n"
        "import -window root \"$SHOT\"\n"
        "kill $pid 2>/dev/null; wait $pid 2>/dev/null; exit 0\n";
    const std::string command = "ZERVA=" + Quote(zerva.string()) + " PROGRAM=" + Quote(program) +
                                " WAIT=" + std::to_string(seconds) + " SHOT=" + Quote(shot.string()) +
                                " xvfb-run -a -s '-screen 0 1024x768x24' sh -c " + Quote(script) +
                                " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && fs::exists(shot);
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xvfb-run", "xdotool", "import"})
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        std::string pattern = (fs::temp_directory_path() / "zerva_e2e_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work = pattern;
        fs::create_directories(work / "config");
        // The program started below inherits the private settings folder.
        setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    // The settings file the program wrote in the private folder.
    std::string Settings() const {
        std::ifstream in(work / "config" / "KEL Pombu" / "zerva.conf");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path work;  // the case's temporary folder
};

TEST_F(EndToEnd, TheDemoDrawsTheFigureInItsCameraWindow) {
    const fs::path bin = fs::path(ZERVA_BINARY_DIR) / "bin";
    if (fs::exists(bin / "autoexec.txt"))
        GTEST_SKIP() << "an autoexec.txt beside the program replaces the demo";
    const fs::path shot = fs::path(ZERVA_BINARY_DIR) / "host_e2e_demo.png";
    ASSERT_TRUE(RunAndShoot("", 8, shot));
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    // The demo's stage colour fills the camera window; the fighter's body
    // is red.
    int stage = 0, red = 0;
    QRect stageBox;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.rgb() == qRgb(0x40, 0x40, 0x50)) {
                ++stage;
                stageBox |= QRect(x, y, 1, 1);
            }
            if (c.red() > 150 && c.green() < 70 && c.blue() < 70) ++red;
        }
    }
    EXPECT_GT(stage, 100000);
    EXPECT_GT(red, 300);
    EXPECT_NEAR(stageBox.width(), 620, 4);
    EXPECT_NEAR(stageBox.height(), 440, 4);
}

TEST_F(EndToEnd, ACompileErrorAtStartBringsUpTheEditor) {
    const fs::path program = work / "error.txt";
    {
        std::ofstream out(program, std::ios::binary);
        out << "// A semicolon is missing after Render().\n"
               "int stage;\n"
               "void main()\n"
               "{\n"
               "    stage = CreateStage();\n"
               "    Render()\n"
               "}\n";
    }
    const fs::path shot = fs::path(ZERVA_BINARY_DIR) / "host_e2e_error.png";
    ASSERT_TRUE(RunAndShoot(program.string(), 3, shot));
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    // The editor's white page over most of the view, the error line marked,
    // no scene.
    int white = 0, marked = 0, stage = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (c == qRgb(0xFF, 0xFF, 0xFF)) ++white;
            if (c == qRgb(0xFF, 0xD8, 0xD8)) ++marked;
            if (c == qRgb(0x40, 0x40, 0x50)) ++stage;
        }
    }
    EXPECT_GT(white, 150000);
    EXPECT_GT(marked, 1000);
    EXPECT_EQ(stage, 0);
}

// The walk a user takes, under Xvfb with keys from xdotool: start with a
// program, break it in the editor and Run (the error is marked), New and
// discard the change, Open a loop that never renders and Run it, Stop it
// with Escape and again with Ctrl+Break, Open the file dialog once more to
// see it in Japanese, and quit from the menu. Screenshots stay in the build
// folder (host_e2e_walk_*.png).
TEST_F(EndToEnd, AUserBreaksAProgramStartsANewOneStopsALoopAndQuits) {
    const fs::path folder = work / "walk";
    fs::create_directories(folder);
    {
        std::ofstream(folder / "scene.txt", std::ios::binary)
            << "int stage;\nvoid main()\n{\n    stage = CreateStage();\n    Color(stage, 0x304060);\n"
               "    CreateCamera(stage, 10, 10, 300, 200);\n    while (1) {\n        Render();\n    }\n}\n";
        std::ofstream(folder / "loop.txt", std::ios::binary)
            << "int n;\nvoid main()\n{\n    while (1) {\n        n = n + 1;\n    }\n}\n";
    }
    const fs::path zerva = fs::path(ZERVA_BINARY_DIR) / "bin" / "zerva";
    const std::string script =
        "cd \"$DIR\"\n"
        "\"$ZERVA\" \"$DIR/scene.txt\" >zerva.log 2>&1 &\n"
        "pid=$!\n"
        "for i in $(seq 100); do\n"
        "  xdotool search --name ' - wendle$' >/dev/null 2>&1 && break\n"
        "  sleep 0.1\n"
        "done\n"
        "sleep 2\n"
        "main=$(xdotool search --name ' - wendle$' | head -1)\n"
        // Without a window manager the focus comes back by hand after a dialog.
        "focus() { xdotool windowfocus --sync \"$main\"; sleep 0.3; }\n"
        "keys() { focus; xdotool key \"$@\"; sleep 0.6; }\n"
        "run() { keys alt+f; xdotool key f; sleep 1.5; }\n"
        "xprop -id \"$main\" _NET_WM_ICON | head -c 60 > icon.txt\n"
        "import -window root 1-started.png\n"
        "keys alt+e; xdotool key Return; sleep 0.5\n"
        "xdotool key ctrl+Home; xdotool type '@'; sleep 0.3\n"
        "run; import -window root 2-error.png\n"
        "keys ctrl+n; sleep 0.5; import -window root 3-save-prompt.png\n"
        "xdotool key Tab space; sleep 0.5\n"
        "keys ctrl+o; sleep 1; import -window root 4-open-dialog.png\n"
        "xdotool type \"$DIR/loop.txt\"; xdotool key Return; sleep 1\n"
        "run; import -window root 5-loop-running.png\n"
        "keys Escape; sleep 0.5; import -window root 6-stopped.png\n"
        "run; import -window root 7-loop-again.png\n"
        "keys ctrl+Pause; sleep 0.5; import -window root 8-stopped-by-break.png\n"
        "keys alt+f; xdotool key x\n"
        "status=timeout\n"
        "for i in $(seq 100); do\n"
        "  if ! kill -0 $pid 2>/dev/null; then wait $pid; status=$?; break; fi\n"
        "  sleep 0.1\n"
        "done\n"
        "[ \"$status\" = timeout ] && kill -9 $pid\n"
        "echo \"$status\" > status.txt\n";
    const std::string command =
        LeakSuppressions() + "ZERVA=" + Quote(zerva.string()) + " DIR=" + Quote(folder.string()) +
        " xvfb-run -a -s '-screen 0 1024x768x24' sh -c " + Quote(script) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto text = [&folder](const char* name) {
        std::ifstream in(folder / name);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all;
    };
    EXPECT_EQ(text("status.txt"), "0\n") << "quit from the menu ends with status 0";
    const fs::path kept = fs::path(ZERVA_BINARY_DIR) / "host_e2e_walk";
    fs::remove_all(kept);
    fs::create_directories(kept);
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".png") fs::copy_file(entry.path(), kept / entry.path().filename());
    // The recent files went to the private settings folder.
    EXPECT_NE(Settings().find((folder / "loop.txt").string()), std::string::npos) << Settings();
    EXPECT_NE(text("icon.txt").find("CARDINAL"), std::string::npos) << "_NET_WM_ICON: " << text("icon.txt");

    struct Shot {
        const char* file;
        bool editor;  // the editor's white page covers the view
        bool errorMark;
    };
    const Shot shots[] = {
        {"1-started.png", false, false},      {"2-error.png", true, true},
        {"5-loop-running.png", false, false}, {"6-stopped.png", true, false},
        {"7-loop-again.png", false, false},   {"8-stopped-by-break.png", true, false},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.file);
        const QImage image(QString::fromStdString((folder / shot.file).string()));
        ASSERT_FALSE(image.isNull());
        int white = 0, marked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                if (c == qRgb(0xFF, 0xFF, 0xFF)) ++white;
                if (c == qRgb(0xFF, 0xD8, 0xD8)) ++marked;
            }
        }
        if (shot.editor) {
            EXPECT_GT(white, 150000);
        } else {
            EXPECT_LT(white, 20000);
        }
        if (shot.errorMark) {
            EXPECT_GT(marked, 1000);
        }
    }
}

// The rows (y) of a screenshot where a colour fills at least `minimum`
// pixels, and how many pixels of it there are.
struct ColourRows {
    int first = -1, last = -1;
    int pixels = 0;
};
ColourRows FindColour(const QImage& image, QRgb colour, int minimum = 100) {
    ColourRows rows;
    for (int y = 0; y < image.height(); ++y) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour) ++n;
        rows.pixels += n;
        if (n >= minimum) {
            if (rows.first < 0) rows.first = y;
            rows.last = y;
        }
    }
    return rows;
}

// A programmer's walk with the keys: a live error while typing, the find
// bar, go to line and F9, a debugging run after a run had ended (paused,
// lines typed while paused, a step, continue to the end), a run-time fault
// that brings up the editor at once, and a recent file that is gone. No
// joystick box comes up. The screenshots are copied to the build folder
// (host_e2e_programmer/).
TEST_F(EndToEnd, AProgrammersWalkThroughTheEditorAndTheDebugger) {
    const fs::path folder = work / "programmer";
    fs::create_directories(folder);
    {
        std::ofstream(folder / "debug.txt", std::ios::binary)
            << "int stage;\nint frames;\nvoid note(int k)\n{\n    frames = frames + k;\n}\nvoid main()\n{\n"
               "    int i;\n    stage = CreateStage();\n    Color(stage, 0x304060);\n"
               "    CreateCamera(stage, 10, 10, 300, 200);\n    for (i = 0; i < 3; i++) {\n"
               "        note(i);\n        Render();\n    }\n}\n";
        std::ofstream(folder / "fault.txt", std::ios::binary)
            << "void f(int k)\n{\n    f(k + 1);\n}\nvoid main()\n{\n    f(0);\n}\n";
        std::ofstream(folder / "gone.txt", std::ios::binary) << "void main()\n{\n}\n";
    }
    const fs::path zerva = fs::path(ZERVA_BINARY_DIR) / "bin" / "zerva";
    const std::string script =
        "cd \"$DIR\"\n"
        "\"$ZERVA\" \"$DIR/debug.txt\" >zerva.log 2>&1 &\n"
        "pid=$!\n"
        "for i in $(seq 100); do\n"
        "  main=$(xdotool search --name ' - wendle$' 2>/dev/null | head -1)\n"
        "  [ -n \"$main\" ] && break\n"
        "  sleep 0.1\n"
        "done\n"
        "sleep 2\n"
        "xdotool search --name '^Joystick Emulation$' > joystick.txt 2>/dev/null\n"
        "focus() { xdotool windowfocus --sync \"$main\"; sleep 0.3; }\n"
        "keys() { focus; xdotool key \"$@\"; sleep 0.6; }\n"
        // The program ran to its end; edit it.
        "keys alt+e; xdotool key Return; sleep 0.5\n"
        "xdotool key ctrl+Home; xdotool type '@'; sleep 1.5\n"
        "import -window root 1-live-error.png\n"
        "xdotool key ctrl+z; sleep 0.3\n"
        "keys ctrl+f; xdotool type 'note(i)'; xdotool key Return; sleep 0.5\n"
        "import -window root 2-find-bar.png\n"
        "xdotool key Escape; sleep 0.3\n"
        "keys ctrl+g; sleep 0.8; xdotool key ctrl+a; xdotool type 14; xdotool key Return; sleep 0.5\n"
        "keys F9\n"
        "keys F5; sleep 1.5\n"
        "import -window root 3-paused.png\n"
        // Two lines typed at the top while paused, then a step.
        "keys ctrl+Home Return Return\n"
        "keys F10; sleep 1\n"
        "import -window root 4-stepped.png\n"
        // The new lines go again; the breakpoint off, and on to the end.
        "keys ctrl+z ctrl+z\n"
        "keys ctrl+g; sleep 0.8; xdotool key ctrl+a; xdotool type 14; xdotool key Return; sleep 0.5\n"
        "keys F9; keys F8; sleep 2\n"
        "import -window root 5-ended.png\n"
        "keys ctrl+s\n"
        // A file that will be gone, then the faulting one.
        "keys ctrl+o; sleep 1; xdotool type \"$DIR/gone.txt\"; xdotool key Return; sleep 1\n"
        "keys ctrl+o; sleep 1; xdotool type \"$DIR/fault.txt\"; xdotool key Return; sleep 1\n"
        "keys ctrl+F5; sleep 2\n"
        "import -window root 6-fault.png\n"
        "rm -f \"$DIR/gone.txt\"\n"
        "keys alt+f; xdotool key 2; sleep 1\n"
        "import -window root 7-gone.png\n"
        "xdotool key Return; sleep 0.5\n"
        "keys alt+f; xdotool key x\n"
        "status=timeout\n"
        "for i in $(seq 100); do\n"
        "  if ! kill -0 $pid 2>/dev/null; then wait $pid; status=$?; break; fi\n"
        "  sleep 0.1\n"
        "done\n"
        "[ \"$status\" = timeout ] && kill -9 $pid\n"
        "echo \"$status\" > status.txt\n";
    const std::string command =
        LeakSuppressions() + "ZERVA=" + Quote(zerva.string()) + " DIR=" + Quote(folder.string()) +
        " xvfb-run -a -s '-screen 0 1280x800x24' sh -c " + Quote(script) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const fs::path kept = fs::path(ZERVA_BINARY_DIR) / "host_e2e_programmer";
    fs::remove_all(kept);
    fs::create_directories(kept);
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".png" || entry.path().extension() == ".log")
            fs::copy_file(entry.path(), kept / entry.path().filename());
    auto text = [&folder](const char* name) {
        std::ifstream in(folder / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(text("status.txt"), "0\n") << "quit from the menu ends with status 0";
    EXPECT_EQ(text("joystick.txt"), "") << "no joystick box";
    auto shot = [&folder](const char* name) {
        return QImage(QString::fromStdString((folder / name).string()));
    };

    const QRgb errorLine = qRgb(0xFF, 0xD8, 0xD8), pausedLine = qRgb(0xFF, 0xF0, 0x90),
               endNote = qRgb(0xFF, 0xF4, 0xC0), squiggle = qRgb(0xD0, 0x00, 0x00);
    {
        SCOPED_TRACE("live error");
        const QImage image = shot("1-live-error.png");
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(FindColour(image, squiggle, 0).pixels, 3) << "the error's mark under the text";
        EXPECT_EQ(FindColour(image, errorLine).pixels, 0) << "no Run: no error line";
    }
    QImage paused = shot("3-paused.png"), stepped = shot("4-stepped.png");
    ASSERT_FALSE(paused.isNull());
    ASSERT_FALSE(stepped.isNull());
    const ColourRows at14 = FindColour(paused, pausedLine), at17 = FindColour(stepped, pausedLine);
    ASSERT_GE(at14.first, 0) << "the paused line is marked";
    ASSERT_GE(at17.first, 0) << "the stepped line is marked";
    const int lineHeight = at14.last - at14.first + 1;
    // Line 14 at the pause; the step to the program's line 15 marks it
    // where it stands after the two new lines: line 17.
    EXPECT_NEAR(at17.first - at14.first, 3 * lineHeight, 3) << at14.first << " " << at17.first;
    {
        SCOPED_TRACE("ended");
        const QImage image = shot("5-ended.png");
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(FindColour(image, endNote, 0).pixels, 500) << "the dock says the program ended";
        EXPECT_EQ(FindColour(image, pausedLine).pixels, 0) << "no paused line after the end";
    }
    {
        SCOPED_TRACE("fault");
        const QImage image = shot("6-fault.png");
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(FindColour(image, errorLine, 0).pixels, 1000) << "the editor came up with the line marked";
    }
    EXPECT_EQ(Settings().find("gone.txt"), std::string::npos) << Settings();
    EXPECT_NE(Settings().find("fault.txt"), std::string::npos) << Settings();
}

// Termination signals: a loop that never renders still lets the first one
// close the window (status 0); a program asleep inside its slice cannot
// answer, and the second signal ends the process at once.
TEST_F(EndToEnd, TerminationSignalsEndTheProgramEvenWhileASliceRuns) {
    const fs::path folder = work;
    std::ofstream(folder / "loop.txt", std::ios::binary)
        << "int n;\nvoid main()\n{\n    while (1) {\n        n = n + 1;\n    }\n}\n";
    std::ofstream(folder / "asleep.txt", std::ios::binary) << "void main()\n{\n    Sleep(60);\n}\n";
    const fs::path zerva = fs::path(ZERVA_BINARY_DIR) / "bin" / "zerva";
    struct Case {
        const char* program;
        int signalCount;
        std::string status;  // as the shell reports it
    };
    const Case cases[] = {{"loop.txt", 1, "0"}, {"asleep.txt", 2, "143"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string script =
            "\"$ZERVA\" \"$PROGRAM\" >/dev/null 2>\"$LOG\" &\n"
            "pid=$!\n"
            "for i in $(seq 100); do\n"
            "  xdotool search --name ' - wendle$' >/dev/null 2>&1 && break\n"
            "  sleep 0.1\n"
            "done\n"
            "sleep 2\n"
            "for k in $(seq $SIGNALS); do kill -TERM $pid; sleep 1; done\n"
            "status=timeout\n"
            "for i in $(seq 50); do\n"
            "  if ! kill -0 $pid 2>/dev/null; then wait $pid; status=$?; break; fi\n"
            "  sleep 0.1\n"
            "done\n"
            "[ \"$status\" = timeout ] && kill -9 $pid\n"
            "echo \"$status\" > \"$OUT\"\n";
        const fs::path out = folder / "status.txt";
        const fs::path log = folder / "zerva.log";
        const std::string command =
            LeakSuppressions() + "ZERVA=" + Quote(zerva.string()) +
            " PROGRAM=" + Quote((folder / c.program).string()) + " SIGNALS=" + std::to_string(c.signalCount) +
            " OUT=" + Quote(out.string()) + " LOG=" + Quote(log.string()) +
            " xvfb-run -a -s '-screen 0 800x600x24' sh -c " + Quote(script) + " >/dev/null 2>&1";
        // A server that a loaded machine did not let zerva reach is no answer
        // about signals: such a start is tried again, twice at the most.
        std::string status;
        std::string text;
        for (int attempt = 0; attempt < 3; ++attempt) {
            fs::remove(out);
            ASSERT_EQ(std::system(command.c_str()), 0);
            std::ifstream in(out);
            std::getline(in, status);
            std::ifstream logIn(log);
            text.assign(std::istreambuf_iterator<char>(logIn), std::istreambuf_iterator<char>());
            if (text.find("cannot open the display") == std::string::npos) break;
        }
        EXPECT_EQ(status, c.status) << text;
    }
}

// A display named but not answering: status 2 and a message, as without a
// display, never Qt's abort.
TEST_F(EndToEnd, ADisplayThatCannotBeOpenedEndsWithStatusTwo) {
    int number = 7391;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const fs::path zerva = fs::path(ZERVA_BINARY_DIR) / "bin" / "zerva";
    const fs::path log = fs::path(ZERVA_BINARY_DIR) / "host_e2e_no_display.log";
    const std::string command =
        LeakSuppressions() + "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:" + std::to_string(number) +
        " " + Quote(zerva.string()) + " >/dev/null 2>" + Quote(log.string());
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("zerva: cannot open the display (:" + std::to_string(number) + ")"),
              std::string::npos)
        << text;
}

}  // namespace
