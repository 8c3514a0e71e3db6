/*
 * Encodes a picture as an RGB PNG in memory and then writes it through OutputFile. The PNG library
 * is compiled in here as static functions and hands its output to AppendBytes. Encoding comes
 * before the file is opened, so a picture that cannot be encoded leaves the target alone.
 */
#include "record/PngFile.h"

#include <cstdint>
#include <vector>

#include "record/OutputFile.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

void AppendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    const auto* from = static_cast<const unsigned char*>(data);
    bytes->insert(bytes->end(), from, from + size);
}

}  // namespace

bool EncodePng(const KelPicture& picture, std::vector<unsigned char>* png) {
    png->clear();
    if (picture.width <= 0 || picture.height <= 0) return false;
    const size_t count = size_t(picture.width) * size_t(picture.height);
    // Surplus pixels are ignored; with too few, the loop below would read past the end.
    if (picture.pixels.size() < count) return false;
    std::vector<unsigned char> rgb(count * 3);
    // Alpha is dropped: 0xFF102030 becomes the bytes 0x10, 0x20, 0x30.
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = picture.pixels[i];
        rgb[i * 3] = (p >> 16) & 0xFF;
        rgb[i * 3 + 1] = (p >> 8) & 0xFF;
        rgb[i * 3 + 2] = p & 0xFF;
    }
    return stbi_write_png_to_func(AppendBytes, png, picture.width, picture.height, 3, rgb.data(),
                                  picture.width * 3) != 0 &&
           !png->empty();
}

// `error` may be null; otherwise it is set on success too, to an empty text.
bool WritePng(const std::string& path, const KelPicture& picture, std::string* error) {
    std::string problem;
    std::vector<unsigned char> png;
    OutputFile file;
    if (!EncodePng(picture, &png))
        problem = "an empty picture";
    else if (!file.Open(path) || !file.Write(png.data(), png.size()) || !file.Commit())
        problem = file.Error();
    if (error) *error = problem;
    return problem.empty();
}
