// Textures from image files: every supported format, and damaged files.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

// The reference decoder, in this process, for comparing pixels.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop
#include <stb_image_write.h>  // implemented in helpers.cpp

#include "Helpers.h"
#include "KelWindow.h"
#include "loader.h"

using namespace rmtest;
using rm::RM_OK;

TEST(Textures, EveryFormatLoadsThroughTheSearchPath) {
    std::string dir = ScratchDir("textures");
    // 3 x 2: red, green, blue / white, black, grey.
    std::vector<uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
    Ref<rm::Root> root;
    rm::Direct3DRMCreate(root.out());
    root->AddSearchPath(dir.c_str());
    for (const char* ext : {"png", "bmp", "tga", "ppm", "jpg"}) {
        std::string file = std::string("Image.") + ext;
        ASSERT_TRUE(WriteImage(dir + "/" + file, px, 3, 2)) << ext;
        Ref<rm::Texture> t;
        std::string asWritten = std::string("IMAGE.") + ext;  // other case: found anyway
        ASSERT_EQ(root->LoadTexture(asWritten.c_str(), t.out()), RM_OK) << ext;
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
        for (size_t cut = 1; cut < bytes.size(); cut += std::max<size_t>(1, bytes.size() / 6)) {
            std::string bad = dir + "/bad." + ext;
            std::string copy = bytes.substr(0, cut);
            std::ofstream(bad, std::ios::binary) << copy;
            Ref<rm::Texture> t;
            rm::Result r = root->LoadTexture(bad.c_str(), t.out());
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
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Ref<rm::Root> root;
    rm::Direct3DRMCreate(root.out());
    for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir}) {
        auto start = std::chrono::steady_clock::now();
        Ref<rm::Texture> t;
        EXPECT_EQ(root->LoadTexture(name.c_str(), t.out()), rm::RMERR_BADFILE) << name;
        EXPECT_EQ(t.get(), nullptr);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0)
            << name;
    }
}

namespace {

// Writes an image of `channels` bytes per pixel (grey, grey + alpha, RGB,
// RGBA) in the format its extension names.
bool WriteChannels(const std::string& path, const std::vector<uint8_t>& data, int w, int h, int channels) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".png") return stbi_write_png(path.c_str(), w, h, channels, data.data(), w * channels);
    if (ext == ".bmp") return stbi_write_bmp(path.c_str(), w, h, channels, data.data());
    if (ext == ".tga") return stbi_write_tga(path.c_str(), w, h, channels, data.data());
    if (ext == ".jpg") return stbi_write_jpg(path.c_str(), w, h, channels, data.data(), 90);
    return false;
}

// PPM (P6) or PGM (P5), 8 or 16 bits per sample.
void WritePnm(const std::string& path, const std::vector<uint8_t>& data, int w, int h, int channels,
              int maxValue) {
    std::ofstream out(path, std::ios::binary);
    out << (channels == 1 ? "P5" : "P6") << "\n# made by the test\n"
        << w << " " << h << "\n"
        << maxValue << "\n";
    for (uint8_t v : data) {
        if (maxValue > 255) out.put(char(v));  // high byte; the low byte varies below
        out.put(char(maxValue > 255 ? v ^ 0x5A : v));
    }
}

// What stb_image makes of the file in this process, as 0xAARRGGBB.
bool Reference(const std::string& path, int* w, int* h, std::vector<uint32_t>* pixels) {
    int channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), w, h, &channels, 4);
    if (!data) return false;
    pixels->resize(size_t(*w) * *h);
    for (size_t i = 0; i < pixels->size(); ++i) {
        const stbi_uc* p = data + 4 * i;
        (*pixels)[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    stbi_image_free(data);
    return true;
}

}  // namespace

// Textures are decoded by the loader process; their pixels are exactly what
// stb_image makes of the file here, for the sample textures and for every
// format in every layout it is written in (odd sizes for row padding, grey,
// alpha, run-length TGA and plain). A 16-bit PNM, which stb_image widens to
// RGBA wrongly (reading past its buffer), has the high byte of every sample.
TEST(Textures, PixelsAreExactlyWhatTheDecoderMakesOfTheFile) {
    std::string dir = ScratchDir("texture-pixels");
    std::vector<std::string> files;
    std::map<std::string, std::vector<uint32_t>> wide;  // 16-bit PNM: the pixels wanted
    for (const char* sampleDir : {"model", "tests"}) {
        for (const auto& e :
             std::filesystem::recursive_directory_iterator(std::string(ZERVA_SOURCE_DIR) + "/" + sampleDir)) {
            std::string ext = e.path().extension().string();
            for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (e.is_regular_file() && (ext == ".bmp" || ext == ".ppm" || ext == ".pgm" || ext == ".png" ||
                                        ext == ".tga" || ext == ".jpg"))
                files.push_back(e.path().string());
        }
    }
    EXPECT_GE(files.size(), 3u) << "the sample textures";
    std::mt19937 random(17);
    const int w = 37, h = 23;
    for (int channels = 1; channels <= 4; ++channels) {
        std::vector<uint8_t> data(size_t(w) * h * channels);
        for (auto& v : data) v = uint8_t(random());
        for (const char* ext : {"png", "bmp", "tga", "jpg"}) {
            if (std::string(ext) == "jpg" && (channels == 2 || channels == 4)) continue;
            for (int rle = 0; rle <= (std::string(ext) == "tga" ? 1 : 0); ++rle) {
                stbi_write_tga_with_rle = rle;
                std::string path =
                    dir + "/c" + std::to_string(channels) + "r" + std::to_string(rle) + "." + ext;
                ASSERT_TRUE(WriteChannels(path, data, w, h, channels)) << path;
                files.push_back(path);
            }
        }
        if (channels == 1 || channels == 3) {
            for (int maxValue : {255, 65535}) {
                std::string path = dir + "/c" + std::to_string(channels) + "m" + std::to_string(maxValue) +
                                   (channels == 1 ? ".pgm" : ".ppm");
                WritePnm(path, data, w, h, channels, maxValue);
                files.push_back(path);
                if (maxValue > 255) {
                    auto& want = wide[path];
                    for (size_t i = 0; i < size_t(w) * h; ++i) {
                        const uint8_t* p = &data[i * channels];
                        uint8_t r = p[0], g = p[channels == 3 ? 1 : 0], b = p[channels == 3 ? 2 : 0];
                        want.push_back(0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b);
                    }
                }
            }
        }
    }
    stbi_write_tga_with_rle = 1;

    Ref<rm::Root> root;
    rm::Direct3DRMCreate(root.out());
    int decoded = 0;
    for (const std::string& file : files) {
        int rw = 0, rh = 0;
        std::vector<uint32_t> want;
        bool ok = true;
        if (wide.count(file)) {
            rw = w, rh = h, want = wide[file];
        } else {
            ok = Reference(file, &rw, &rh, &want);
        }
        Ref<rm::Texture> t;
        ASSERT_EQ(root->LoadTexture(file.c_str(), t.out()), ok ? RM_OK : rm::RMERR_BADFILE) << file;
        if (!ok) continue;
        ++decoded;
        EXPECT_EQ(t->GetWidth(), rw) << file;
        EXPECT_EQ(t->GetHeight(), rh) << file;
        EXPECT_TRUE(t->Pixels() == want) << file;
    }
    EXPECT_EQ(decoded, int(files.size()));
}

// Every load answers a texture of its own, with a reference of its own;
// the pixels are one copy in the texture store.
TEST(Textures, EveryLoadOfOneFileIsATextureOfItsOwnSharingOneImage) {
    std::string dir = ScratchDir("texture-own");
    std::vector<uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    ASSERT_TRUE(WriteImage(dir + "/four.png", px, 2, 2));
    ASSERT_TRUE(WriteImage(dir + "/same.png", px, 2, 2));  // another file, the same image
    Ref<rm::Root> root;
    rm::Direct3DRMCreate(root.out());
    Ref<rm::Texture> a, b, c, d;
    ASSERT_EQ(root->LoadTexture((dir + "/four.png").c_str(), a.out()), RM_OK);
    ASSERT_EQ(root->LoadTexture((dir + "/four.png").c_str(), b.out()), RM_OK);
    ASSERT_EQ(root->LoadTexture((dir + "/same.png").c_str(), c.out()), RM_OK);
    ASSERT_EQ(root->CreateTextureFromPixels(2, 2, px.data(), d.out()), RM_OK);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->RefCount(), 1u);
    EXPECT_EQ(b->RefCount(), 1u);
    EXPECT_EQ(a->Pixels(), px);
    for (auto* t : {b.get(), c.get(), d.get()}) EXPECT_EQ(t->Pixels().data(), a->Pixels().data());
}

// The store keeps images within its budget: past it a texture is not made
// (RMERR_BADALLOC and one notice); cached answers give way first, and an
// image freed gives its room back.
TEST(Textures, TheStoreStaysWithinItsBudget) {
    static std::vector<std::string> notices;
    notices.clear();
    KelSetNoticeHandler([](const char* text) { notices.push_back(text); });
    rm::detail::ForgetLoaderCache();
    const size_t budget = rm::TextureStoreBudget();
    const size_t base = rm::TextureStoreBytes();
    std::string dir = ScratchDir("texture-budget");
    const int side = 256;  // 256 KiB of pixels each
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(dir + "/t" + std::to_string(i) + ".png");
        ASSERT_TRUE(WriteImage(files.back(), std::vector<uint32_t>(size_t(side) * side, 0xFF000000u + i),
                               side, side));
    }
    // Room for two images beside what is there, and a little for the cache.
    rm::SetTextureStoreBudget(base + 2 * (size_t(side) * side * 4 + 1024) + 64 * 1024);
    Ref<rm::Root> root;
    rm::Direct3DRMCreate(root.out());
    Ref<rm::Texture> t0, t1, t2;
    ASSERT_EQ(root->LoadTexture(files[0].c_str(), t0.out()), RM_OK);
    ASSERT_EQ(root->LoadTexture(files[1].c_str(), t1.out()), RM_OK);
    EXPECT_EQ(root->LoadTexture(files[2].c_str(), t2.out()), rm::RMERR_BADALLOC);
    EXPECT_EQ(t2.get(), nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("t2.png"), std::string::npos) << notices[0];
    EXPECT_LE(rm::TextureStoreBytes() + rm::detail::LoaderCacheBytes(), rm::TextureStoreBudget());
    // One texture goes, and its image with it (the cache gives way): t2 fits.
    t0->Release();
    t0.p = nullptr;
    EXPECT_EQ(root->LoadTexture(files[2].c_str(), t2.out()), RM_OK);
    EXPECT_LE(rm::TextureStoreBytes() + rm::detail::LoaderCacheBytes(), rm::TextureStoreBudget());
    rm::SetTextureStoreBudget(budget);
    KelSetNoticeHandler(nullptr);
}
