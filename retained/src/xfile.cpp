#include "internal.h"
namespace rm {
Result MeshBuilder::Load(const char*, const char*, unsigned) { return RMERR_NOTDONEYET; }
}
