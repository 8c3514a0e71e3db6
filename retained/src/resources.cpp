// Image files for textures (BMP, PPM/PGM, PNG, TGA, JPEG). Image decoders
// have a history of faults on crafted files, so images are decoded by the
// loader process that parses X files, and cached like them.
#include "internal.h"
#include "loader.h"

namespace rm::detail {

bool LoadImageFile(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels) {
    LoadedImage image;
    if (LoadImage(path, &image) != RM_OK) return false;
    *width = image.width;
    *height = image.height;
    *pixels = std::move(image.pixels);
    return true;
}

}  // namespace rm::detail
