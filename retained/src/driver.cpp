// Drivers: the EGL devices of the machine, each with one surfaceless
// OpenGL 3.3 core context (GLES 3 where core is not available).
#include <algorithm>
#include <cstring>
#include <optional>

#include "gl.h"

namespace rm {

namespace detail {

namespace {

// Finds a name as a whole word in a space-separated extension list. A plain strstr would also
// accept a name that is the start or middle of a longer one: looking for "EGL_A" in "EGL_AB EGL_A"
// rejects the first hit, because 'B' follows it, and accepts the second.
bool HasExtension(const char* list, const char* name) {
    // An EGL query that fails returns null, which counts here as a list without extensions.
    if (!list) return false;
    size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        bool startOk = p == list || p[-1] == ' ';
        bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

// Tries desktop OpenGL 3.3 core first and GLES 3 second. The display must already be initialized.
// *gles is written just when a context is returned, and MakeCurrent later relies on it to bind the
// matching API.
EGLContext CreateContext(EGLDisplay display, bool* gles) {
    const char* ext = eglQueryString(display, EGL_EXTENSIONS);
    if (!HasExtension(ext, "EGL_KHR_surfaceless_context")) return EGL_NO_CONTEXT;
    EGLConfig config = EGL_NO_CONFIG_KHR;
    bool noConfig =
        HasExtension(ext, "EGL_KHR_no_config_context") || HasExtension(ext, "EGL_MESA_configless_context");
    // With a no-config extension the config stays EGL_NO_CONFIG_KHR and goes to eglCreateContext
    // like that. Otherwise the first matching config is taken; eglChooseConfig can succeed with
    // zero matches, hence the test of count.
    auto pickConfig = [&](EGLint renderable) {
        if (noConfig) return true;
        const EGLint attribs[] = {EGL_RENDERABLE_TYPE, renderable, EGL_NONE};
        EGLint count = 0;
        return eglChooseConfig(display, attribs, &config, 1, &count) && count > 0;
    };
    // eglCreateContext makes a context for the API bound at that moment, so the bind has to come
    // first.
    if (eglBindAPI(EGL_OPENGL_API) && pickConfig(EGL_OPENGL_BIT)) {
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                  3,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_NONE};
        EGLContext ctx = eglCreateContext(display, config, EGL_NO_CONTEXT, attribs);
        if (ctx != EGL_NO_CONTEXT) {
            *gles = false;
            return ctx;
        }
    }
    if (eglBindAPI(EGL_OPENGL_ES_API) && pickConfig(EGL_OPENGL_ES3_BIT)) {
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        EGLContext ctx = eglCreateContext(display, config, EGL_NO_CONTEXT, attribs);
        if (ctx != EGL_NO_CONTEXT) {
            *gles = true;
            return ctx;
        }
    }
    return EGL_NO_CONTEXT;
}

std::vector<GlDriver> Enumerate() {
    std::vector<GlDriver> out;
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto queryDeviceString =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!queryDevices || !queryDeviceString || !getPlatformDisplay) return out;
    EGLint count = 0;
    // The first call asks just for the number of devices, which sizes the array for the second
    // call.
    if (!queryDevices(0, nullptr, &count) || count <= 0) return out;
    std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
    if (!queryDevices(count, devices.data(), &count)) return out;
    // The second call may report fewer devices than the first, so the unfilled entries are cut off
    // before the loop.
    devices.resize(static_cast<size_t>(std::max<EGLint>(count, 0)));
    for (EGLDeviceEXT device : devices) {
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
        if (display == EGL_NO_DISPLAY) continue;
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) continue;
        GlDriver d;
        d.display = display;
        d.context = CreateContext(display, &d.gles);
        if (d.context == EGL_NO_CONTEXT) {
            // A device that drops out after eglInitialize has its display terminated, so skipped
            // devices keep nothing open.
            eglTerminate(display);
            continue;
        }
        // glGetString needs a current context, so the context is made current before the renderer
        // name is read.
        if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, d.context)) {
            eglDestroyContext(display, d.context);
            eglTerminate(display);
            continue;
        }
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        std::string name = renderer ? renderer : "OpenGL";
        if (name.size() > 49) name.resize(49);
        const char* devExt = queryDeviceString(device, EGL_EXTENSIONS);
        // The software mark is an extension of the device, not of the display, so it comes from
        // the device's own string.
        bool software = HasExtension(devExt, "EGL_MESA_device_software");
        d.desc.name = name;
        d.desc.hardware = !software;
        d.desc.colorModel = D3DCOLOR_RGB;
        d.desc.renderDepths = DDBD_16 | DDBD_24 | DDBD_32;
        d.desc.triangleRasterCaps = D3DPRASTERCAPS_ZTEST;
        d.desc.creatable = true;
        out.push_back(d);
    }
    eglMakeCurrent(EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return out;
}

// No value and an empty list differ: without a value the machine's drivers are listed, while an
// empty list makes EnumerateDrivers return RMERR_NOTFOUND.
std::optional<std::vector<DriverDesc>>& Override() {
    static std::optional<std::vector<DriverDesc>> list;
    return list;
}

}  // namespace

// The first call runs Enumerate, which changes the thread's current context, so a caller that
// needs a certain context must make it current afterwards.
std::vector<GlDriver>& MachineDrivers() {
    // Built once and kept for the process: contexts outlive every device.
    static auto* drivers = new std::vector<GlDriver>(Enumerate());
    return *drivers;
}

// Turns an index into the list EnumerateDrivers reports into an index into MachineDrivers, or -1.
// Under an override, creatable entries draw with machine driver 0: with three creatable entries
// index 2 gives 0 and index 3 gives -1.
int DrawingDriverFor(int index) {
    auto& machine = MachineDrivers();
    if (auto& list = Override()) {
        if (index < 0 || index >= static_cast<int>(list->size())) return -1;
        if (!(*list)[static_cast<size_t>(index)].creatable) return -1;
        return machine.empty() ? -1 : 0;
    }
    if (index < 0 || index >= static_cast<int>(machine.size())) return -1;
    return index;
}

bool MakeCurrent(int machineIndex) {
    auto& machine = MachineDrivers();
    if (machineIndex < 0 || machineIndex >= static_cast<int>(machine.size())) return false;
    const GlDriver& d = machine[static_cast<size_t>(machineIndex)];
    if (eglGetCurrentContext() == d.context) return true;
    // EGL tracks the current context per API, so the context's own API is bound before the switch;
    // eglGetCurrentContext then answers for that API on the next call.
    eglBindAPI(d.gles ? EGL_OPENGL_ES_API : EGL_OPENGL_API);
    return eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, d.context) == EGL_TRUE;
}

}  // namespace detail

// The output is cleared first, so on RMERR_NOTFOUND the caller holds an empty list, not old
// entries.
Result EnumerateDrivers(std::vector<DriverDesc>* drivers) {
    if (!drivers) return RMERR_BADVALUE;
    drivers->clear();
    if (auto& list = detail::Override()) {
        *drivers = *list;
    } else {
        for (const auto& d : detail::MachineDrivers()) drivers->push_back(d.desc);
    }
    return drivers->empty() ? RMERR_NOTFOUND : RM_OK;
}

// The list is copied, so the caller may free its own. Null removes the override, and driver
// indices then refer to the machine's drivers again.
void SetDriverListOverride(const std::vector<DriverDesc>* drivers) {
    if (drivers) {
        detail::Override() = *drivers;
    } else {
        detail::Override().reset();
    }
}

}  // namespace rm
