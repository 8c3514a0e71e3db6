// kelworld-demo draws the default scenario and writes it as a PNG file: the
// picture shows the sphere and the two cubes at their places.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    void At(int x, int y, int* r, int* g, int* b) const {
        const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        *r = p[0];
        *g = p[1];
        *b = p[2];
    }
};

Image Load(const std::string& path) {
    Image image;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
    if (!data) return image;
    image.rgb.assign(data, data + static_cast<size_t>(image.width) * image.height * 3);
    stbi_image_free(data);
    return image;
}

using ColorTest = std::function<bool(int r, int g, int b)>;

// Whether a pixel within `radius` of (x, y) passes `test`.
bool Near(const Image& image, int x, int y, int radius, const ColorTest& test) {
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
            int r, g, b;
            image.At(px, py, &r, &g, &b);
            if (test(r, g, b)) return true;
        }
    }
    return false;
}

int RunDemo(const std::string& arguments) {
    const std::string command = std::string(KELWORLD_DEMO) + " " + arguments + " > /dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The picture stays in the build folder for a look.
TEST(Demo, PictureShowsTheThreeMeshes) {
    const std::filesystem::path output = std::filesystem::path(ZERVA_BINARY_DIR) / "kelworld-demo.png";
    std::filesystem::remove(output);
    ASSERT_EQ(RunDemo("--frames 1 --models " KELWORLD_TEST_DATA " " + output.string()), 0);
    const Image image = Load(output.string());
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);

    // The camera's window is at (10, 10), 220 by 180; from 25 units away with
    // the viewport's default field the scene's origin is at the window's
    // centre and 1 unit at that depth is 8.8 pixels.
    const int cx = 10 + 110, cy = 10 + 90;
    const double unit = 110.0 / 25.0 / 0.5;
    const ColorTest yellow = [](int r, int g, int b) { return r > 90 && g > 90 && b < r / 2; };
    const ColorTest green = [](int r, int g, int b) { return g > 90 && b > 60 && r < g / 2; };
    const ColorTest red = [](int r, int g, int b) { return r > 50 && r > 2 * g && r > b * 3 / 2; };
    const ColorTest black = [](int r, int g, int b) { return r + g + b < 30; };

    EXPECT_TRUE(Near(image, cx, cy, 2, yellow)) << "sphere";
    EXPECT_TRUE(Near(image, cx + static_cast<int>(7 * unit), cy, 2, green)) << "middle cube";
    EXPECT_TRUE(Near(image, cx + static_cast<int>(7 * unit), cy - static_cast<int>(3 * unit), 2, red))
        << "small cube";
    // Between them, and outside the camera's window, there is nothing.
    EXPECT_TRUE(Near(image, cx - static_cast<int>(5 * unit), cy, 0, black));
    EXPECT_TRUE(Near(image, 300, 220, 0, black));
    // The sphere (radius 1.2) is about 21 pixels across.
    EXPECT_FALSE(Near(image, cx, cy - static_cast<int>(2 * unit), 0, yellow));
    EXPECT_TRUE(Near(image, cx, cy - static_cast<int>(0.9 * unit), 0, yellow));
}

TEST(DemoArguments, BadArgumentsAreRefused) {
    EXPECT_EQ(RunDemo("--frames 0"), 2);
    EXPECT_EQ(RunDemo("--unknown"), 2);
}

}  // namespace
