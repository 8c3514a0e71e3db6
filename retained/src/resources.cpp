// Image files for textures (BMP, PPM/PGM, PNG, TGA, JPEG) through stb_image.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_PNM
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_ONLY_JPEG
#define STBI_MAX_DIMENSIONS 16384
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <filesystem>
#include <system_error>

#include "internal.h"

namespace rm::detail {

namespace {

// Child side: decode and answer width, height and RGBA bytes.
std::string Decode(const std::string& path) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!data) return {};
    std::string reply;
    if (w > 0 && h > 0 && w <= 16384 && h <= 16384) {
        uint32_t size[2] = {uint32_t(w), uint32_t(h)};
        reply.append(reinterpret_cast<const char*>(size), sizeof size);
        reply.append(reinterpret_cast<const char*>(data), size_t(w) * h * 4);
    }
    stbi_image_free(data);
    return reply;
}

}  // namespace

// Image decoders have a history of faults on crafted files, so decoding runs
// in a child process like the X reader.
bool LoadImageFile(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels) {
    // Only regular files: a FIFO or a device would block or feed the decoder.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::string reply;
    if (!RunIsolated([&] { return Decode(path); }, &reply)) return false;
    if (reply.size() < 8) return false;
    uint32_t size[2];
    std::memcpy(size, reply.data(), sizeof size);
    if (size[0] == 0 || size[1] == 0 || size[0] > 16384 || size[1] > 16384) return false;
    const size_t count = size_t(size[0]) * size[1];
    if (reply.size() != 8 + count * 4) return false;
    pixels->resize(count);
    const auto* p = reinterpret_cast<const unsigned char*>(reply.data() + 8);
    for (size_t i = 0; i < count; ++i, p += 4)
        (*pixels)[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    *width = int(size[0]);
    *height = int(size[1]);
    return true;
}

}  // namespace rm::detail
