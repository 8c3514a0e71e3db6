// Image files for textures (BMP, PPM/PGM, PNG, TGA, JPEG). Image decoders
// have a history of faults on crafted files, so images are decoded by the
// loader process that parses X files, and cached like them.
#include "internal.h"
#include "loader.h"

namespace rm::detail {

Result LoadImageFile(const std::string& path, ImageRef* image) { return LoadImage(path, image); }

}  // namespace rm::detail
