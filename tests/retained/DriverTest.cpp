// Drivers: the machine's EGL devices and the injected list.
#include "Helpers.h"

using namespace rmtest;
using rm::RM_OK;

TEST(Drivers, MachineDriversDescribeThemselves) {
    std::vector<rm::DriverDesc> drivers;
    if (rm::EnumerateDrivers(&drivers) != RM_OK) GTEST_SKIP() << "no EGL device here";
    ASSERT_FALSE(drivers.empty());
    for (const auto& d : drivers) {
        EXPECT_FALSE(d.name.empty());
        EXPECT_LE(d.name.size(), 49u);
        EXPECT_TRUE(d.renderDepths & rm::DDBD_32);
        // A software driver has to report the RGB colour model; for hardware the model is left
        // open.
        if (!d.hardware) {
            EXPECT_EQ(d.colorModel, rm::D3DCOLOR_RGB);
        }
    }
}

TEST(Drivers, InjectedListReplacesTheMachine) {
    std::vector<rm::DriverDesc> fake(3);
    fake[0].name = "Fake software";
    fake[1].name = "Fake broken";
    fake[1].creatable = false;
    fake[2].name = "Fake hardware";
    fake[2].hardware = true;
    // The override holds for the whole process, not just for this test, until it is set to null.
    rm::SetDriverListOverride(&fake);
    std::vector<rm::DriverDesc> seen;
    ASSERT_EQ(rm::EnumerateDrivers(&seen), RM_OK);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].name, "Fake hardware");

    Ref<rm::Root> root;
    rm::Direct3DRMCreate(root.out());
    Ref<rm::Device> broken, outside;
    // The second argument is an index into the list. 1 is the entry marked as not creatable and 3
    // is one past the last, and both must give the same error.
    EXPECT_EQ(root->CreateDeviceFromWindow(nullptr, 1, 32, 32, broken.out()), rm::RMERR_BADDEVICE);
    EXPECT_EQ(root->CreateDeviceFromWindow(nullptr, 3, 32, 32, outside.out()), rm::RMERR_BADDEVICE);
    EXPECT_EQ(broken.get(), nullptr);

    // An empty list is not the same as no override: it stands for a machine without drivers. The
    // call must also clear seen, which still holds the three fakes.
    std::vector<rm::DriverDesc> none;
    rm::SetDriverListOverride(&none);
    EXPECT_EQ(rm::EnumerateDrivers(&seen), rm::RMERR_NOTFOUND);
    EXPECT_TRUE(seen.empty());
    // Null brings the machine's own drivers back for the tests that follow.
    rm::SetDriverListOverride(nullptr);
}

TEST(Drivers, DeviceCapsAndDepthStates) {
    Ref<rm::Root> root;
    rm::Direct3DRMCreate(root.out());
    Ref<rm::Device> device;
    if (root->CreateDeviceFromWindow(nullptr, 0, 16, 8, device.out()) != RM_OK)
        GTEST_SKIP() << "no OpenGL driver can draw here";
    EXPECT_EQ(device->GetWidth(), 16u);
    EXPECT_EQ(device->GetHeight(), 8u);
    EXPECT_EQ(device->GetQuality(), rm::D3DRMRENDER_FLAT);
    Ref<rm::Direct3DDevice2> d3d;
    ASSERT_EQ(device->GetDirect3DDevice2(d3d.out()), RM_OK);
    rm::DeviceDesc hw, sw;
    ASSERT_EQ(d3d->GetCaps(&hw, &sw), RM_OK);
    // The two sets are joined first, so the check fails if either the hardware or the software
    // side offers a W-buffer.
    EXPECT_FALSE((hw.triangleRasterCaps | sw.triangleRasterCaps) & rm::D3DPRASTERCAPS_WBUFFER);
    EXPECT_EQ(d3d->SetRenderState(rm::D3DRENDERSTATE_ZENABLE, rm::D3DZB_TRUE), RM_OK);
    EXPECT_EQ(d3d->SetRenderState(rm::D3DRENDERSTATE_ZFUNC, rm::D3DCMP_LESSEQUAL), RM_OK);
    // A bad value for a known state and an unknown state are refused with the same error.
    EXPECT_EQ(d3d->SetRenderState(rm::D3DRENDERSTATE_ZENABLE, 9), rm::RMERR_BADVALUE);
    EXPECT_EQ(d3d->SetRenderState(999, 1), rm::RMERR_BADVALUE);
    Ref<rm::WinDevice> win;
    ASSERT_EQ(device->GetWinDevice(win.out()), RM_OK);
    // The two interfaces have different types, so both are cast to their common base before
    // comparing. Equal addresses show that the window device is the same object seen another way,
    // not a second one.
    EXPECT_EQ(static_cast<rm::Object*>(win.get()), static_cast<rm::Object*>(device.get()));
    struct Size {
        int w, h;
    } bad[] = {{0, 10}, {10, 0}, {-1, 5}, {5000, 10}};
    // Each row spoils one side only, so zero, negative and oversized values are tested separately.
    for (const auto& s : bad) {
        Ref<rm::Device> d;
        EXPECT_EQ(root->CreateDeviceFromWindow(nullptr, 0, s.w, s.h, d.out()), rm::RMERR_BADVALUE);
    }
    Ref<rm::Frame> camera;
    root->CreateFrame(nullptr, camera.out());
    Ref<rm::Viewport> vp;
    // Starting at 8 with a width of 16, the viewport would end at 24, past the device's 16. The
    // next call uses a rectangle that fits, which leaves the null camera as its only error.
    EXPECT_EQ(root->CreateViewport(device, camera, 8, 0, 16, 8, vp.out()), rm::RMERR_BADVALUE);
    EXPECT_EQ(root->CreateViewport(device, nullptr, 0, 0, 16, 8, vp.out()), rm::RMERR_BADOBJECT);
}
