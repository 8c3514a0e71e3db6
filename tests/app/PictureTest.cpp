// Every example program and the demo run headless, Gouraud-shaded and with
// the devices flat ("kelworld.quality" F), and the picture of the 3D view is
// compared with its kept reference in data/pictures within a small
// tolerance. Each case runs in a process of its own (one world per process).
//
// With ZERVA_PICTURE_OUT set to a folder, the pictures are written there and
// not compared (that is how the references were made).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "app/App.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>
#pragma GCC diagnostic pop

// This binary only compares pictures. Under a fully loaded machine
// LeakSanitizer's own check at exit crashed here after the test had passed
// ("Tracer caught signal 11"); the same examples run under the leak check
// in tests/model (ContentProgramsTest), so the check is off for this one.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

struct PictureCase {
    std::string program;  // examples/<program>.txt
    bool flat;
};

std::string CaseName(const PictureCase& c) { return c.program + (c.flat ? "_flat" : ""); }

// True when the pictures agree: no channel off by more than 8 except on at
// most 0.5 % of the pixels.
::testing::AssertionResult SamePicture(const std::string& path, const std::string& reference) {
    int w = 0, h = 0, n = 0, rw = 0, rh = 0;
    unsigned char* got = stbi_load(path.c_str(), &w, &h, &n, 3);
    unsigned char* ref = stbi_load(reference.c_str(), &rw, &rh, &n, 3);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (!got || !ref) {
        result = ::testing::AssertionFailure() << "cannot read " << (got ? reference : path);
    } else if (w != rw || h != rh) {
        result = ::testing::AssertionFailure()
                 << path << " is " << w << "x" << h << ", " << reference << " " << rw << "x" << rh;
    } else {
        int off = 0, worst = 0;
        for (int i = 0; i < w * h; ++i) {
            int d = 0;
            for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(got[3 * i + k] - ref[3 * i + k]));
            worst = std::max(worst, d);
            if (d > 8) ++off;
        }
        if (off * 200 > w * h)
            result = ::testing::AssertionFailure() << off << " of " << w * h << " pixels differ from "
                                                   << reference << " (worst by " << worst << ")";
    }
    if (got) stbi_image_free(got);
    if (ref) stbi_image_free(ref);
    return result;
}

class ExamplePicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(ExamplePicture, MatchesItsReference) {
    const PictureCase& c = GetParam();
    const std::string source = ZERVA_SOURCE_DIR;
    const char* out = std::getenv("ZERVA_PICTURE_OUT");
    std::string folder = std::string(ZERVA_BINARY_DIR) + "/test-output/app-pictures";
    std::filesystem::create_directories(folder);
    const std::string shot = (out ? std::string(out) : folder) + "/" + CaseName(c) + ".png";
    std::filesystem::remove(shot);
    // The program finds its model folder beside the executable.
    KelCBSendValue(kKeyQuality, c.flat ? 'F' : 'G');
    std::string program = source + "/examples/" + c.program + ".txt";
    std::vector<std::string> args = {std::string(ZERVA_BINARY_DIR) + "/bin/zerva",
                                     "--headless",
                                     "--frames",
                                     "90",
                                     "--size",
                                     "640x480",
                                     "--shot",
                                     shot,
                                     program};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(ZervaMain(static_cast<int>(args.size()), argv.data(), nullptr), 0);
    if (out) return;
    EXPECT_TRUE(SamePicture(shot, source + "/tests/app/data/pictures/" + CaseName(c) + ".png"));
}

std::vector<PictureCase> AllCases() {
    std::vector<PictureCase> cases;
    for (const char* program :
         {"cameras", "clones", "demo", "figure", "lights", "moves", "poses", "spin", "stick"})
        for (bool flat : {false, true}) cases.push_back({program, flat});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplePicture, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                             return CaseName(info.param);
                         });

}  // namespace
