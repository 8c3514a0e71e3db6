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
