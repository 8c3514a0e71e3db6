// The pose editor under Xvfb, as a user walks it: pick the fighter's body
// by clicking it in the 3D view, turn it with the Y angle field, save the
// pose as MDF, add it to the sequence, copy it as code, and run that code
// in a program headless. The test starts itself again inside xvfb-run
// (POSE_WALK_INSIDE set) so that one X server lasts the whole walk; the
// screenshots stay in the build folder (host_pose_walk/).
#include <gtest/gtest.h>

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBin = fs::path(ZERVA_BINARY_DIR) / "bin";
const fs::path kFolder = fs::path(ZERVA_BINARY_DIR) / "host_pose_walk";

bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The sanitizer build's leak check: system libraries' leaks at exit are not
// ours (as in EndToEndTest).
std::string LeakSuppressions() {
    return "LSAN_OPTIONS=suppressions=" + Quote(std::string(ZERVA_SOURCE_DIR) + "/tests/host/lsan.supp") +
           " ";
}

bool Shoot(const std::string& name) {
    return std::system(("import -window root " + Quote((kFolder / name).string())).c_str()) == 0;
}

// Waits for a window whose name matches `pattern`; its id or "".
std::string WaitForWindow(const std::string& pattern) {
    for (int i = 0; i < 100; ++i) {
        const std::string id = Output("xdotool search --name " + Quote(pattern) + " 2>/dev/null | head -1");
        if (!id.empty()) return id;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

void Keys(const std::string& arguments) {
    std::system(("xdotool " + arguments).c_str());
    std::this_thread::sleep_for(300ms);
}

TEST(PoseEditorWalk, PickTurnSaveCopyAndRunTheCode) {
    if (!std::getenv("POSE_WALK_INSIDE")) {
        for (const char* tool : {"xvfb-run", "xdotool", "import"})
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        // Once more inside an X server of its own.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string command = "POSE_WALK_INSIDE=1 XDG_CONFIG_HOME=" +
                                    Quote((fs::path(ZERVA_BINARY_DIR) / "host_pose_walk_config").string()) +
                                    " xvfb-run -a -s '-screen 0 1280x900x24' " + Quote(self) +
                                    " --gtest_filter=PoseEditorWalk.PickTurnSaveCopyAndRunTheCode";
        ASSERT_EQ(std::system(command.c_str()), 0) << "the walk failed (its output is above)";
        return;
    }

    fs::remove_all(kFolder);
    fs::create_directories(kFolder / "config");
    const fs::path mdf = kFolder / "turn.mdf";
    const std::string editor = LeakSuppressions() +
                               "XDG_CONFIG_HOME=" + Quote((kFolder / "config").string()) + " " +
                               Quote((kBin / "zerva").string()) + " --pose-editor " +
                               Quote((kBin / "model" / "fighter.adf").string()) + " >" +
                               Quote((kFolder / "editor.log").string()) + " 2>&1 & echo $!";
    const std::string pid = Output(editor);
    ASSERT_FALSE(pid.empty());
    struct Stop {
        std::string pid;
        ~Stop() { std::system(("kill " + pid + " 2>/dev/null").c_str()); }
    } stop{pid};

    const std::string window = WaitForWindow("^ﾎﾟｰｽﾞ エディタ");
    ASSERT_FALSE(window.empty()) << "no editor window";

    // The body is the biggest blue thing in the view; its sleeves are blue
    // too, on either side, so the middle of all blue lies on the body. The
    // first picture may come late (a slow build): look until it is there.
    long sumX = 0, sumY = 0, count = 0;
    for (int attempt = 0; attempt < 40 && count <= 2000; ++attempt) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(Shoot("1-start.png"));
        const QImage start(QString::fromStdString((kFolder / "1-start.png").string()));
        ASSERT_FALSE(start.isNull());
        sumX = sumY = count = 0;
        for (int y = 0; y < start.height(); ++y) {
            for (int x = 0; x < start.width(); ++x) {
                const QColor c = start.pixelColor(x, y);
                if (c.blue() > 120 && c.red() < 90 && c.blue() > c.green() + 40) {
                    sumX += x;
                    sumY += y;
                    ++count;
                }
            }
        }
    }
    ASSERT_GT(count, 2000) << "the figure is not in the view";
    const int bodyX = int(sumX / count), bodyY = int(sumY / count);
    Keys("mousemove " + std::to_string(bodyX) + " " + std::to_string(bodyY) + " click 1");

    // The Y angle field (Alt+Y), 35 degrees.
    Keys("windowfocus " + window);
    Keys("key alt+y");
    Keys("key ctrl+a");
    Keys("type 35");
    Keys("key Return");
    ASSERT_TRUE(Shoot("2-turned.png"));

    Keys("key ctrl+s");
    const std::string dialog = WaitForWindow("^MDF として保存");
    ASSERT_FALSE(dialog.empty()) << "no save dialog";
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(Shoot("3-save.png"));
    Keys("type " + Quote(mdf.string()));
    Keys("key Return");
    for (int i = 0; i < 150 && !fs::exists(mdf); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(mdf)) << "the pose was not saved";

    Keys("windowfocus " + window);
    Keys("key ctrl+t");
    Keys("key ctrl+shift+c");
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(Shoot("4-sequence.png"));

    // The saved pose: the body alone, turned 35 degrees about y.
    const std::string saved = ReadText(mdf);
    EXPECT_NE(saved.find("partsname \"body\"\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("partsname \"body."), std::string::npos) << saved;
    EXPECT_NE(saved.find("quaternion (0.953717, 0.000000, 0.300706, 0.000000)"), std::string::npos) << saved;

    // The copied code, from the clipboard the editor holds.
    int argc = 1;
    char name[] = "pose_walk";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QString code;
    for (int i = 0; i < 100 && code.isEmpty(); ++i) {
        code = QGuiApplication::clipboard()->text();
        if (code.isEmpty()) std::this_thread::sleep_for(100ms);
    }
    const std::string copied = code.toStdString();
    ASSERT_NE(copied.find("LoadMotion("), std::string::npos) << copied;
    ASSERT_NE(copied.find("AppendMotion(fighter, "), std::string::npos) << copied;

    // A program with the copied lines, and the same program without them.
    auto program = [](const std::string& lines) {
        return "int stage;\nint cam;\nint fighter;\n"
               "void main()\n{\n"
               "    stage = CreateStage();\n"
               "    fighter = LoadAdf(stage, \"model\\fighter.adf\");\n"
               "    cam = CreateCamera(stage, 10, 10, 620, 440);\n"
               "    Move(cam, vector(0, 0, -6), 0);\n" +
               lines + "    while (1) { Render(); }\n}\n";
    };
    for (const auto& [file, lines] : {std::pair<std::string, std::string>{"with.txt", copied},
                                      std::pair<std::string, std::string>{"without.txt", ""}}) {
        std::ofstream(kFolder / file, std::ios::binary) << program(lines);
        const std::string run = LeakSuppressions() + Quote((kBin / "zerva").string()) +
                                " --headless --quiet --frames 60 --shot " +
                                Quote((kFolder / (file + ".png")).string()) + " " +
                                Quote((kFolder / file).string());
        ASSERT_EQ(std::system(run.c_str()), 0) << run;
    }
    const QImage with(QString::fromStdString((kFolder / "with.txt.png").string()));
    const QImage without(QString::fromStdString((kFolder / "without.txt.png").string()));
    ASSERT_FALSE(with.isNull());
    ASSERT_EQ(with.size(), without.size());
    int differing = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) differing += with.pixel(x, y) != without.pixel(x, y);
    EXPECT_GT(differing, 500) << "the copied code did not turn the figure";
}

}  // namespace
