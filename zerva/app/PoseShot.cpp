// `zerva --pose`: a figure drawn in a pose, headless, through the scene the
// pose editor shows (pose/Pose.h).
#include "app/PoseShot.h"

#include <cstdio>
#include <cstdlib>

#include "KelUtils.h"
#include "KelWindow.h"
#include "app/App.h"
#include "pose/Pose.h"
#include "record/PngFile.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFile = 3;

constexpr const char kUsage[] =
    "zerva --pose FIGURE.adf [MOTION.mdf] --shot OUT.png [--size WxH] [--turn DEGREES]\n"
    "                                  draw FIGURE in the pose of MOTION (else its rest pose) as\n"
    "                                  a PNG; --turn walks the camera round the figure (90: from\n"
    "                                  its right side); the view is 640x480 unless --size says\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "zerva: %s\nUsage: %s", problem.c_str(), kUsage);
    return kExitUsage;
}

bool ParseSize(const std::string& text, int* width, int* height) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    // The fourth conversion is there to fail: "640x480" fills three fields, "640x480a" fills four
    // and "640" only one, so exactly three means nothing is missing and nothing trails.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X')) return false;
    // Both limits are checked before anything is stored, so a refused size leaves the caller's
    // width and height as they were.
    if (w < 16 || h < 16 || w > 4096 || h > 4096) return false;
    *width = w;
    *height = h;
    return true;
}

bool ParseTurn(const std::string& text, float* degrees) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // An empty text leaves `end` on the terminator and would pass as 0, hence its own test. `*end`
    // refuses trailing characters, as in "90deg", and the negated range also refuses NaN, which
    // fails every comparison.
    if (text.empty() || *end || !(value >= -360.0 && value <= 360.0)) return false;
    *degrees = static_cast<float>(value);
    return true;
}

}  // namespace

const char* PoseShotUsage() { return kUsage; }

int RunPoseShot(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string shot;
    int width = 640, height = 480;
    float turn = 0.0f;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the following argument as the option's value and moves `i` past it, so the loop
        // does not look at it again. That is why "--turn -90" works although "-90" starts with a
        // dash. False when the option is the last argument.
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--pose") continue;
        if (arg == "--shot") {
            if (!value(&shot) || shot.empty()) return Usage("--shot needs a file name");
        } else if (arg == "--size") {
            if (!value(&text) || !ParseSize(text, &width, &height))
                return Usage("--size needs WIDTHxHEIGHT, each 16 to 4096");
        } else if (arg == "--turn") {
            if (!value(&text) || !ParseTurn(text, &turn))
                return Usage("--turn needs degrees from -360 to 360");
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("unknown option '" + arg + "' for --pose");
        } else {
            files.push_back(arg);
        }
    }
    // The files are told apart by their order alone: the first is the figure, the second the
    // motion.
    if (files.empty() || files.size() > 2) return Usage("--pose needs FIGURE.adf and at most one MOTION.mdf");
    if (shot.empty()) return Usage("--pose needs --shot OUT.png");

    // All arguments have been checked by now, so a usage error returns before a window exists and
    // needs no clean-up.
    KelSetWindowSystem(nullptr);
    AppPublishProgramPath();
    KelWindow* view = KelWinCreate(nullptr, "zerva", 0, 0, width, height, true);
    int status = kExitOk;
    {
        // The block ends the studio's life before AppReleaseWorld runs below; without it the
        // studio would be destroyed only at the return, after the world it drew in was released.
        PoseStudio studio;
        if (!studio.Open(view, width, height)) {
            std::fprintf(stderr, "zerva: no 3D device for the picture\n");
            status = kExitFile;
        } else if (!studio.LoadFigure(files[0])) {
            std::fprintf(stderr, "zerva: cannot read %s\n", files[0].c_str());
            status = kExitFile;
        } else {
            if (files.size() == 2) {
                std::string bytes;
                if (!ReadPoseFile(files[1], &bytes)) {
                    std::fprintf(stderr, "zerva: cannot read %s\n", files[1].c_str());
                    status = kExitFile;
                } else if (studio.figure().ApplyMdf(bytes.data(), bytes.size()) == 0) {
                    // Only a warning: the status stays kExitOk and the picture is still drawn. An
                    // unreadable motion file, in contrast, sets kExitFile and no picture is
                    // written.
                    std::fprintf(stderr, "zerva: %s: no part of %s in it\n", files[1].c_str(),
                                 files[0].c_str());
                }
            }
            if (status == kExitOk) {
                if (turn != 0.0f) studio.Orbit(turn, 0.0f);
                studio.Render();
                if (!WritePng(shot, KelWinCompose(view))) {
                    std::fprintf(stderr, "zerva: cannot write %s\n", shot.c_str());
                    status = kExitFile;
                }
            }
        }
    }
    // Reached on failure as well as success, since the errors above set `status` instead of
    // returning.
    AppReleaseWorld();
    return status;
}
