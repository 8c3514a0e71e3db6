// kelworld-demo: makes a default hall with the default scenario on the
// headless window system, renders a number of frames and writes the hall's
// window as a PNG file.
//
//   kelworld-demo [--frames N] [--models DIR] [OUTPUT.png]
//
// Models ("sphere.x", "cube.x") are found through the hall's search path:
// DIR (default: the program's directory), its "model" folder, then the
// "model" folder beside the program.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWorld.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace {

std::string ProgramDirectory() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    buffer[length] = 0;
    std::string exe(buffer);
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

bool WritePng(const KelPicture& picture, const char* path) {
    if (picture.width <= 0 || picture.height <= 0) return false;
    std::vector<unsigned char> rgba(static_cast<size_t>(picture.width) * picture.height * 4);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const uint32_t p = picture.pixels[i];
        rgba[i * 4 + 0] = static_cast<unsigned char>(p >> 16);
        rgba[i * 4 + 1] = static_cast<unsigned char>(p >> 8);
        rgba[i * 4 + 2] = static_cast<unsigned char>(p);
        rgba[i * 4 + 3] = 0xFF;
    }
    return stbi_write_png(path, picture.width, picture.height, 4, rgba.data(), picture.width * 4) != 0;
}

int Usage() {
    std::fprintf(stderr, "usage: kelworld-demo [--frames N] [--models DIR] [OUTPUT.png]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 30;
    std::string models = ProgramDirectory();
    const char* output = "kelworld-demo.png";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
            if (frames < 1) return Usage();
        } else if (std::strcmp(argv[i], "--models") == 0 && i + 1 < argc) {
            models = argv[++i];
        } else if (argv[i][0] == '-') {
            return Usage();
        } else {
            output = argv[i];
        }
    }

    KelCBSendValue(kKeyExePath, models.c_str());
    _KelHall* hall = KelCreateDefaultHall(nullptr, 1);
    if (!hall) return 1;
    KelCBSendValue(kKeyHall, static_cast<void*>(hall));

    _KelStage* stage = KelCreateStage(hall);
    if (!KelSetDefaultScenario(stage)) return 1;
    KelShowDefaultHall(hall);

    for (int frame = 0; frame < frames; ++frame) {
        if (!KelRenderScene()) {
            std::fprintf(stderr, "kelworld-demo: nothing was drawn\n");
            return 1;
        }
        hall->d3drm->Tick(1.0f);  // the scenario's meshes spin per tick
    }
    const KelPicture picture = KelWinCompose(hall->window);
    if (!WritePng(picture, output)) {
        std::fprintf(stderr, "kelworld-demo: cannot write %s\n", output);
        return 1;
    }
    std::printf("%s: %dx%d after %d frames\n", output, picture.width, picture.height, frames);
    KelReleaseWorld();
    return 0;
}
