#include "internal.h"
namespace rm::detail {
void ReleaseBuilderGpu(MeshBuilder*) {}
void ReleaseTextureGpu(Texture*) {}
void ReleaseDeviceGpu(Device*) {}
}
