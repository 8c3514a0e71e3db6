// Textures from image files: every supported format, and damaged files.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "helpers.h"

using namespace rmtest;
using rm::RM_OK;

// Writes small images to a scratch folder, loads them through the root's LoadTexture and checks
// the result code, size and pixels. Good files must come back with their pixels; cut files may
// load or fail; pipes, devices and folders must be refused quickly. In each of these tests a
// failed load has to leave the texture pointer null.
TEST(Textures, EveryFormatLoadsThroughTheSearchPath) {
    std::string dir = ScratchDir("textures");
    // 3 x 2: red, green, blue / white, black, grey.
    std::vector<uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                0xFFFFFFFF, 0xFF000000, 0xFF808080};
    Ref<rm::Root> root;
    rm::Direct3DRMCreate(root.out());
    root->AddSearchPath(dir.c_str());
    for (const char* ext : {"png", "bmp", "tga", "ppm", "jpg"}) {
        std::string file = std::string("Image.") + ext;
        ASSERT_TRUE(WriteImage(dir + "/" + file, px, 3, 2)) << ext;
        Ref<rm::Texture> t;
        std::string asWritten = std::string("IMAGE.") + ext;  // other case: found anyway
        ASSERT_EQ(root->LoadTexture(asWritten.c_str(), t.out()), RM_OK) << ext;
        // The size checks are fatal because the loop below indexes Pixels() by the source image's
        // six pixels.
        ASSERT_EQ(t->GetWidth(), 3);
        ASSERT_EQ(t->GetHeight(), 2);
        int tolerance = std::string(ext) == "jpg" ? 90 : 0;  // lossy, and tiny
        for (size_t i = 0; i < px.size(); ++i) {
            Rgb want = ToRgb(px[i]);
            EXPECT_TRUE(Near(t->Pixels()[i], want.r, want.g, want.b, tolerance))
                << ext << " pixel " << i << std::hex << " " << t->Pixels()[i];
        }
    }
    Ref<rm::Texture> none;
    EXPECT_EQ(root->LoadTexture("missing.png", none.out()), rm::RMERR_FILENOTFOUND);
    EXPECT_EQ(none.get(), nullptr);
}

TEST(Textures, DamagedImagesFailSafely) {
    std::string dir = ScratchDir("damaged-images");
    std::vector<uint32_t> px(16 * 16, 0xFF336699);
    Ref<rm::Root> root;
    rm::Direct3DRMCreate(root.out());
    for (const char* ext : {"png", "bmp", "tga", "jpg"}) {
        std::string good = dir + "/good." + ext;
        ASSERT_TRUE(WriteImage(good, px, 16, 16));
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Tries about six lengths per file: 600 bytes give a step of 100 and cuts at 1, 101, up to
        // 501. The minimum of 1 prevents an endless loop on a file under six bytes.
        for (size_t cut = 1; cut < bytes.size(); cut += std::max<size_t>(1, bytes.size() / 6)) {
            std::string bad = dir + "/bad." + ext;
            std::string copy = bytes.substr(0, cut);
            std::ofstream(bad, std::ios::binary) << copy;
            Ref<rm::Texture> t;
            rm::Result r = root->LoadTexture(bad.c_str(), t.out());
            // A cut file may still decode, so success is accepted, but the pixel buffer must then
            // match the reported width and height.
            if (r == RM_OK) {
                EXPECT_EQ(t->Pixels().size(), size_t(t->GetWidth()) * t->GetHeight());
            } else {
                EXPECT_EQ(t.get(), nullptr);
            }
        }
    }
}

// Only regular files are read as images: a FIFO would block the decoder
// until its time limit, a device file would feed it without end.
TEST(Textures, OnlyRegularFilesAreRead) {
    std::string dir = ScratchDir("texture-special");
    std::string fifo = dir + "/pipe.png";
    // mkfifo fails if the path already exists, so this needs a scratch folder without a pipe.png
    // from an earlier run.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Ref<rm::Root> root;
    rm::Direct3DRMCreate(root.out());
    for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir}) {
        auto start = std::chrono::steady_clock::now();
        Ref<rm::Texture> t;
        EXPECT_EQ(root->LoadTexture(name.c_str(), t.out()), rm::RMERR_BADFILE) << name;
        EXPECT_EQ(t.get(), nullptr);
        // Catches a load that gives the right error but only after waiting. The steady clock is
        // used because changes to the system time do not affect it.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0)
            << name;
    }
}
