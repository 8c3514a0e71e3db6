// The real program under Xvfb: the demo draws the figure into its camera
// window, and a program with a compile error comes up in the editor. The
// screenshots stay in the build folder (host_e2e_*.png) to be looked at.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Starts zerva (with `program`, or none) on a fresh Xvfb screen, answers
// the joystick message box, waits `seconds` and takes a picture of the
// whole screen into `shot`.
bool RunAndShoot(const std::string& program, int seconds, const fs::path& shot)
{
    const fs::path zerva = fs::path(ZERVA_BINARY_DIR) / "bin" / "zerva";
    fs::remove(shot);
    std::string script =
        "if [ -n \"$PROGRAM\" ]; then \"$ZERVA\" \"$PROGRAM\" >/dev/null 2>&1 &\n"
        "else \"$ZERVA\" >/dev/null 2>&1 & fi\n"
        "pid=$!\n"
        "for i in $(seq 100); do\n"
        "  w=$(xdotool search --name '^Joystick Emulation$' 2>/dev/null | head -1)\n"
        "  [ -n \"$w\" ] && break\n"
        "  sleep 0.1\n"
        "done\n"
        "[ -n \"$w\" ] && xdotool windowfocus --sync \"$w\" key Return\n"
        "sleep $WAIT\n"
        "import -window root \"$SHOT\"\n"
        "kill $pid 2>/dev/null; wait $pid 2>/dev/null; exit 0\n";
    const std::string command = "ZERVA=" + Quote(zerva.string()) + " PROGRAM=" +
                                Quote(program) +
                                " WAIT=" + std::to_string(seconds) + " SHOT=" + Quote(shot.string()) +
                                " xvfb-run -a -s '-screen 0 1024x768x24' sh -c " + Quote(script) +
                                " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && fs::exists(shot);
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"xvfb-run", "xdotool", "import"})
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
};

TEST_F(EndToEnd, TheDemoDrawsTheFigureInItsCameraWindow)
{
    const fs::path bin = fs::path(ZERVA_BINARY_DIR) / "bin";
    if (fs::exists(bin / "autoexec.txt")) GTEST_SKIP() << "an autoexec.txt beside the program replaces the demo";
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

TEST_F(EndToEnd, ACompileErrorAtStartBringsUpTheEditor)
{
    const fs::path program = fs::path(ZERVA_BINARY_DIR) / "host_e2e_error.txt";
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

}  // namespace
