#include "internal.h"
namespace rm {
Result Root::CreateDeviceFromWindow(KelWindow*, int, int, int, Device** d) { if (d) *d = nullptr; return RMERR_NOTDONEYET; }
Result Root::CreateViewport(Device*, Frame*, int, int, int, int, Viewport** v) { if (v) *v = nullptr; return RMERR_NOTDONEYET; }
Device::~Device() {}
Result Device::Update() { return RMERR_NOTDONEYET; }
Result Device::SetQuality(RenderQuality q) { quality_ = q; return RM_OK; }
Result Device::GetWinDevice(WinDevice** w) { if (!w) return RMERR_BADVALUE; AddRef(); *w = this; return RM_OK; }
Result Device::GetDirect3DDevice2(Direct3DDevice2** d) { if (d) *d = nullptr; return RMERR_NOTDONEYET; }
Result Device::HandlePaint() { return RMERR_NOTDONEYET; }
Direct3DDevice2::~Direct3DDevice2() {}
Result Direct3DDevice2::GetCaps(DeviceDesc*, DeviceDesc*) { return RMERR_NOTDONEYET; }
Result Direct3DDevice2::SetRenderState(unsigned, unsigned) { return RMERR_NOTDONEYET; }
Result Direct3DDevice2::GetRenderState(unsigned, unsigned*) { return RMERR_NOTDONEYET; }
Viewport::~Viewport() {}
Result Viewport::Clear(unsigned) { return RMERR_NOTDONEYET; }
Result Viewport::Render(Frame*) { return RMERR_NOTDONEYET; }
Result Viewport::ForceUpdate(int, int, int, int) { return RM_OK; }
Result Viewport::SetFront(float f) { front_ = f; return RM_OK; }
Result Viewport::SetBack(float b) { back_ = b; return RM_OK; }
Result Viewport::SetField(float f) { field_ = f; return RM_OK; }
Result Viewport::SetProjection(ProjectionType t) { projection_ = t; return RM_OK; }
Result Viewport::SetCamera(Frame*) { return RMERR_NOTDONEYET; }
Result Viewport::GetCamera(Frame** c) { if (c) *c = nullptr; return RMERR_NOTDONEYET; }
Result Viewport::GetDevice(Device** d) { if (d) *d = nullptr; return RMERR_NOTDONEYET; }
Result Viewport::Transform(Vector4D*, const Vector*) { return RMERR_NOTDONEYET; }
}
