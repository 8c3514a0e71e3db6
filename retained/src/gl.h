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

// What the renderer uses to draw one builder on one device: for the
// benchmark's raw OpenGL baseline, which draws the same buffers with the
// same program. Uploads the builder when needed; false when it cannot.
struct DrawHandles {
    int machine = -1;
    GLuint framebuffer = 0;
    GLuint program = 0;
    GLuint vertexArray = 0;
    GLint first = 0;
    GLsizei count = 0;
    GLint uViewProj = -1, uModel = -1, uNormal = -1, uLighting = -1, uFlat = -1, uTextured = -1,
          uAmbient = -1, uLightCount = -1, uEye = -1, uLightType = -1, uLightColor = -1,
          uLightDir = -1;
};
bool GetDrawHandles(Device* device, MeshBuilder* builder, DrawHandles* out);

}  // namespace rm::detail
