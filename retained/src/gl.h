// OpenGL and EGL access shared by the drivers, devices and the renderer.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <string>
#include <vector>

#include "internal.h"

namespace rm::detail {

struct GlDriver {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    bool gles = false;  // GLES 3 instead of OpenGL 3.3 core
    DriverDesc desc;
};

// The machine's drivers (enumerated once); never freed.
std::vector<GlDriver>& MachineDrivers();
// The machine driver that draws for public driver `index` (an index into the
// current list, which may be injected); -1 when none can draw.
int DrawingDriverFor(int index);
// Makes the driver's context current; false on failure.
bool MakeCurrent(int machineIndex);

}  // namespace rm::detail

namespace rm::detail {

// A builder's geometry as the renderer draws it: indexed triangles over
// compact vertices (see Geometry in render.h), in ranges of one texture and
// material, and the bounding sphere of its positions.
struct IndexedRange {
    Texture* texture;
    float emissive[3];
    float specular[4];      // rgb, power
    uint32_t first, count;  // indices
};
struct IndexedMesh {
    bool flat = false, textured = false;
    size_t stride = 0;
    std::vector<uint8_t> vertexBytes;
    std::vector<uint32_t> indices;
    std::vector<IndexedRange> ranges;
    Vector center{0, 0, 0};
    float radius = 0;
};
IndexedMesh BuildIndexedMesh(const MeshBuilder* builder, bool flat);
size_t GeometryStride(bool textured, bool flat);
// Sets the vertex attributes of the bound vertex array and array buffer.
void SetVertexLayout(bool textured, bool flat);

// What the benchmark's raw OpenGL baseline draws with: the renderer's
// program for untextured faces and framebuffer on a device (model and normal matrix rows are
// the vertex attributes 5 to 8 and 9 to 11).
struct DrawHandles {
    int machine = -1;
    GLuint framebuffer = 0;
    GLuint program = 0;
    GLint uViewProj = -1, uLighting = -1, uFlat = -1, uAmbient = -1, uLightCount = -1, uEye = -1,
          uLightType = -1, uLightColor = -1, uLightDir = -1, uEmissive = -1, uSpecular = -1;
};
bool GetDrawHandles(Device* device, DrawHandles* out);

}  // namespace rm::detail
