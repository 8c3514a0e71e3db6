#include "internal.h"
namespace rm::detail {
bool LoadImageFile(const std::string&, int*, int*, std::vector<uint32_t>*) { return false; }
}
