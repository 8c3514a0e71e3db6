// `zerva --pose FIGURE MOTION --shot OUT.png` as a separate process: the
// picture of a pose, and the exit status of every kind of mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliRunner.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Runs the command line program through RunCli and judges it by what it leaves behind: exit
// status, error text and the PNG on disk. One test draws the same figure at rest, in a kick and
// from the side, then loads the three files with Load() and compares sizes and pixels. The other
// goes through a table of wrong command lines. Each test writes into a folder of its own, so
// pictures from one can't satisfy the other.
const std::string kModel = std::string(ZERVA_SOURCE_DIR) + "/model/";

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// Asks for three channels whatever the file holds, so a pixel is three bytes in `rgb` and `n` goes
// unused. When the file can't be decoded `rgb` stays empty, which the size and pixel checks of the
// caller then report.
Picture Load(const std::string& path) {
    Picture p;
    int n = 0;
    unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &n, 3);
    if (data) {
        p.rgb.assign(data, data + size_t(p.width) * size_t(p.height) * 3);
        stbi_image_free(data);
    }
    return p;
}

TEST(PoseShot, DrawsTheFigureInThePose) {
    const std::string folder = TestFolder("pose-shot");
    const CliResult rest = RunCli({"--pose", kModel + "fighter.adf", "--shot", folder + "/rest.png"});
    ASSERT_EQ(rest.status, 0) << rest.err;
    const CliResult kick = RunCli({"--pose", kModel + "fighter.adf", kModel + "kick.mdf", "--size", "320x240",
                                   "--shot", folder + "/kick.png"});
    ASSERT_EQ(kick.status, 0) << kick.err;
    const CliResult turned = RunCli({"--pose", kModel + "fighter.adf", kModel + "kick.mdf", "--size",
                                     "320x240", "--turn", "90", "--shot", folder + "/side.png"});
    ASSERT_EQ(turned.status, 0) << turned.err;

    const Picture restPicture = Load(folder + "/rest.png");
    const Picture kickPicture = Load(folder + "/kick.png");
    const Picture sidePicture = Load(folder + "/side.png");
    // The first run passes no --size, so this pins the default picture size.
    EXPECT_EQ(restPicture.width, 640);
    EXPECT_EQ(restPicture.height, 480);
    ASSERT_EQ(kickPicture.width, 320);
    ASSERT_EQ(kickPicture.height, 240);
    // The loop below indexes both pictures with one offset, so their sizes must agree before it
    // starts.
    ASSERT_EQ(sidePicture.rgb.size(), kickPicture.rgb.size());
    // The figure is there (its blue shirt), and the camera walked round it.
    int blue = 0, differing = 0;
    for (size_t i = 0; i + 2 < kickPicture.rgb.size(); i += 3) {
        const unsigned char* c = &kickPicture.rgb[i];
        // Blue must be strong, red weak and blue clearly above green: (60, 90, 150) counts since
        // 150 > 90 + 40, while a grey (150, 150, 150) fails on red.
        if (c[2] > 120 && c[0] < 90 && c[2] > c[1] + 40) ++blue;
        if (sidePicture.rgb[i] != c[0] || sidePicture.rgb[i + 1] != c[1] || sidePicture.rgb[i + 2] != c[2])
            ++differing;
    }
    EXPECT_GT(blue, 500);
    EXPECT_GT(differing, 1000);
}

TEST(PoseShot, MistakesEndWithTheirStatus) {
    const std::string folder = TestFolder("pose-mistakes");
    const std::string figure = kModel + "fighter.adf";
    // Status 2 stands for a command line that is refused, 3 for a file that can't be read or
    // written. `says` is a piece of the expected message, enough to tell which mistake was
    // reported.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--pose", figure}, 2, "--shot"},
        {{"--pose", "--shot", folder + "/a.png"}, 2, "FIGURE"},
        {{"--pose", figure, kModel + "kick.mdf", kModel + "guard.mdf", "--shot", folder + "/a.png"},
         2,
         "FIGURE"},
        {{"--pose", figure, "--frames", "3", "--shot", folder + "/a.png"}, 2, "unknown option"},
        {{"--pose", figure, "--size", "10x10", "--shot", folder + "/a.png"}, 2, "--size"},
        {{"--pose", figure, "--turn", "north", "--shot", folder + "/a.png"}, 2, "--turn"},
        {{"--pose", folder + "/none.adf", "--shot", folder + "/a.png"}, 3, "cannot read"},
        {{"--pose", figure, folder + "/none.mdf", "--shot", folder + "/a.png"}, 3, "cannot read"},
        {{"--pose", figure, "--shot", folder + "/no/such/folder/a.png"}, 3, "cannot write"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        // Names the failing command line in the report, since the checks below are the same for
        // each row.
        SCOPED_TRACE(line);
        const CliResult result = RunCli(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

}  // namespace
