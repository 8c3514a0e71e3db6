// Stored images as GL textures: one per image and drawing driver, uploaded
// at its first use, shared by the textures showing that image.
#include <algorithm>

#include "loader.h"
#include "render.h"

namespace rm::detail {

namespace {

struct TextureEntry {
    int machine = -1;
    GLuint id = 0;
};

struct TextureGpu {
    std::vector<TextureEntry> entries;
};

}  // namespace

GLuint TextureFor(Texture* texture, int machine) {
    const StoredImage* image = texture->Image().get();
    if (!image) return 0;
    auto* gpu = static_cast<TextureGpu*>(image->gpu);
    if (!gpu) {
        gpu = new TextureGpu();
        image->gpu = gpu;
    }
    for (auto& e : gpu->entries)
        if (e.machine == machine) return e.id;
    TextureEntry e;
    e.machine = machine;
    glGenTextures(1, &e.id);
    glBindTexture(GL_TEXTURE_2D, e.id);
    const int width = image->width, height = image->height;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Pixels are 0xAARRGGBB words: bytes B, G, R, A in memory. Swizzled
    // into RGBA (GLES has no BGRA upload) a band of rows at a time, so that
    // a large image needs no second full copy.
    constexpr int kBandRows = 256;
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * std::min(height, kBandRows) * 4);
    const auto& px = image->pixels;
    for (int row = 0; row < height; row += kBandRows) {
        const int rows = std::min(kBandRows, height - row);
        const size_t first = static_cast<size_t>(row) * width, count = static_cast<size_t>(rows) * width;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t p = px[first + i];
            rgba[4 * i + 0] = static_cast<uint8_t>(p >> 16);
            rgba[4 * i + 1] = static_cast<uint8_t>(p >> 8);
            rgba[4 * i + 2] = static_cast<uint8_t>(p);
            rgba[4 * i + 3] = static_cast<uint8_t>(p >> 24);
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    // Nearest texel, as the original devices sample by default.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gpu->entries.push_back(e);
    return e.id;
}

void ReleaseImageGpu(const StoredImage* image) {
    auto* gpu = static_cast<TextureGpu*>(image->gpu);
    if (!gpu) return;
    {
        ContextKeeper keep;
        for (auto& e : gpu->entries) {
            if (!MakeCurrent(e.machine)) continue;
            glDeleteTextures(1, &e.id);
        }
    }
    delete gpu;
    image->gpu = nullptr;
}

}  // namespace rm::detail
