// Devices: each draws into a framebuffer object of its size in the context
// of its driver; its picture is read back from there when asked for or
// shown.
#include "KelWindow.h"
#include "render.h"

namespace rm {

namespace detail {

// Frees the GL objects and the DeviceGpu of a device. Clearing gpu_ at the end makes a second call
// return at the null check, so it can be called on a device whose GPU side is already gone.
void ReleaseDeviceGpu(Device* device) {
    auto* gpu = static_cast<DeviceGpu*>(device->gpu_);
    if (!gpu) return;
    {
        ContextKeeper keep;
        // GL names mean something only in the context that made them, so they are deleted only
        // once this driver's context is current; the same number in another context could name a
        // different object.
        if (MakeCurrent(gpu->machine)) {
            if (gpu->fbo) glDeleteFramebuffers(1, &gpu->fbo);
            if (gpu->color) glDeleteRenderbuffers(1, &gpu->color);
            if (gpu->depth) glDeleteRenderbuffers(1, &gpu->depth);
        }
    }
    delete gpu;
    device->gpu_ = nullptr;
}

}  // namespace detail

using detail::DeviceGpu;

namespace {
long long g_devicePixels = 0;  // of the live devices (render targets)
long long g_maxDevicePixels = kMaxDevicePixels;
}  // namespace

// Checks the arguments and the pixel budget before touching GL, then builds the framebuffer and
// hands the caller a new device. On every failure past the null check *device stays null.
Result Root::CreateDeviceFromWindow(KelWindow* window, int driverIndex, int width, int height,
                                    Device** device) {
    if (!device) return RMERR_BADVALUE;
    *device = nullptr;
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return RMERR_BADVALUE;
    // The budget counts pixels, not bytes: a 640 by 480 device takes 307200 of it, and the largest
    // size allowed, 4096 by 4096, takes 16777216.
    const long long pixels = static_cast<long long>(width) * height;
    if (g_devicePixels + pixels > g_maxDevicePixels) return RMERR_BADALLOC;
    int machine = detail::DrawingDriverFor(driverIndex);
    if (machine < 0 || !detail::MakeCurrent(machine)) return RMERR_BADDEVICE;
    if (!detail::ProgramFor(machine)) return RMERR_BADDEVICE;
    auto* gpu = new DeviceGpu();
    gpu->machine = machine;
    glGenFramebuffers(1, &gpu->fbo);
    glGenRenderbuffers(1, &gpu->color);
    glGenRenderbuffers(1, &gpu->depth);
    glBindRenderbuffer(GL_RENDERBUFFER, gpu->color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, gpu->depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, gpu->fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, gpu->color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gpu->depth);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    auto* d = new Device();
    // From here the device owns gpu, so the failure path below only has to release the device; its
    // destructor passes gpu to ReleaseDeviceGpu.
    d->gpu_ = gpu;
    if (!complete) {
        d->Release();
        return RMERR_BADDEVICE;
    }
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d->window_ = window;
    d->width_ = width;
    d->height_ = height;
    // This is the index the caller asked for, not the machine chosen from it; GetCaps later looks
    // it up in the enumerated driver list.
    d->driverIndex_ = driverIndex;
    // Counted only once creation can no longer fail on the framebuffer. The destructor subtracts
    // width_ * height_, so the stored size must stay the one added here.
    g_devicePixels += pixels;
    // Only the GLES readback in SyncPicture goes through staging, at 4 bytes per pixel.
    if (detail::MachineDrivers()[static_cast<size_t>(machine)].gles)
        gpu->staging.resize(static_cast<size_t>(width) * height * 4);
    // Opaque black, matching the clear above, so picture and framebuffer agree before anything is
    // drawn.
    d->picture_.assign(static_cast<size_t>(width) * height, 0xFF000000u);
    gpu->stack.reserve(64);
    gpu->worlds.reserve(64);
    *device = d;
    return RM_OK;
}

Device::~Device() {
    g_devicePixels -= static_cast<long long>(width_) * height_;
    detail::ReleaseDeviceGpu(this);
}

long long DevicePixelsInUse() { return g_devicePixels; }
long long MaxDevicePixels() { return g_maxDevicePixels; }
// Affects later creations only; devices already alive keep their pixels even if the new limit is
// below the current use.
void SetMaxDevicePixels(long long pixels) { g_maxDevicePixels = pixels; }

namespace {

// Reads the framebuffer back only when it is marked dirty, so repeated calls without drawing cost
// nothing. If the context can't be made current, the old picture stays and dirty remains set, so
// the next call tries again.
void SyncPicture(Device* device, std::vector<uint32_t>& picture, int width, int height) {
    using namespace detail;
    auto* gpu = static_cast<DeviceGpu*>(device->gpu_);
    if (!gpu || !gpu->dirty) return;
    if (!MakeCurrent(gpu->machine)) return;
    glBindFramebuffer(GL_FRAMEBUFFER, gpu->fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (!MachineDrivers()[static_cast<size_t>(gpu->machine)].gles) {
        // 0xAARRGGBB words are B, G, R, A bytes: read them straight in.
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
    } else {
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, gpu->staging.data());
        const uint8_t* p = gpu->staging.data();
        // Packs R, G, B, A bytes into 0xAARRGGBB words with alpha forced to FF: bytes 12 34 56 78
        // (hex) become 0xFF123456.
        for (size_t i = 0; i < picture.size(); ++i, p += 4)
            picture[i] = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    gpu->dirty = false;
}

}  // namespace

const std::vector<uint32_t>& Device::Picture() {
    SyncPicture(this, picture_, width_, height_);
    return picture_;
}

Result Device::Update() {
    SyncPicture(this, picture_, width_, height_);
    // A device without a window still gets its picture refreshed; it just isn't presented.
    if (window_) KelWinPresent(window_, picture_.data(), width_, height_);
    return RM_OK;
}

Result Device::HandlePaint() { return Update(); }

Result Device::SetQuality(RenderQuality quality) {
    quality_ = quality;
    return RM_OK;
}

Result Device::GetWinDevice(WinDevice** winDevice) {
    if (!winDevice) return RMERR_BADVALUE;
    // The same object is handed out under another interface, so the caller gets a reference of its
    // own to release.
    AddRef();
    *winDevice = this;
    return RM_OK;
}

// Each call makes a new wrapper that holds a reference to this device, given back in the wrapper's
// destructor, so the device outlives its wrappers.
Result Device::GetDirect3DDevice2(Direct3DDevice2** device) {
    if (!device) return RMERR_BADVALUE;
    auto* d = new Direct3DDevice2();
    d->device_ = this;
    AddRef();
    *device = d;
    return RM_OK;
}

Direct3DDevice2::~Direct3DDevice2() {
    if (device_) device_->Release();
}

Result Direct3DDevice2::GetCaps(DeviceDesc* hardware, DeviceDesc* software) {
    std::vector<DriverDesc> drivers;
    EnumerateDrivers(&drivers);
    DriverDesc desc;
    int index = device_->driverIndex_;
    // An index outside the list leaves desc as default constructed.
    if (index >= 0 && index < static_cast<int>(drivers.size())) desc = drivers[static_cast<size_t>(index)];
    DeviceDesc filled{desc.colorModel, desc.triangleRasterCaps, desc.renderDepths};
    // The driver's caps go to just one of the two outputs, chosen by desc.hardware; the other is
    // reset to an empty description. Either pointer may be null.
    if (hardware) *hardware = desc.hardware ? filled : DeviceDesc{};
    if (software) *software = desc.hardware ? DeviceDesc{} : filled;
    return RM_OK;
}

// The states live in the device, not in the wrapper, so all wrappers of one device see the same
// values. A rejected value leaves the old one in place.
Result Direct3DDevice2::SetRenderState(unsigned state, unsigned value) {
    switch (state) {
        case D3DRENDERSTATE_ZENABLE:
            if (value > D3DZB_USEW) return RMERR_BADVALUE;
            device_->zEnable_ = value;
            return RM_OK;
        // Any nonzero value is stored as 1, so GetRenderState may return a different number from
        // the one set: 5 reads back as 1.
        case D3DRENDERSTATE_ZWRITEENABLE: device_->zWrite_ = value ? 1 : 0; return RM_OK;
        case D3DRENDERSTATE_ZFUNC:
            if (value < D3DCMP_NEVER || value > D3DCMP_ALWAYS) return RMERR_BADVALUE;
            device_->zFunc_ = value;
            return RM_OK;
        default: return RMERR_BADVALUE;
    }
}

Result Direct3DDevice2::GetRenderState(unsigned state, unsigned* value) {
    if (!value) return RMERR_BADVALUE;
    switch (state) {
        case D3DRENDERSTATE_ZENABLE: *value = device_->zEnable_; return RM_OK;
        case D3DRENDERSTATE_ZWRITEENABLE: *value = device_->zWrite_; return RM_OK;
        case D3DRENDERSTATE_ZFUNC: *value = device_->zFunc_; return RM_OK;
        default: return RMERR_BADVALUE;
    }
}

}  // namespace rm
