// Shared set-up of the world library's tests: a clean library state, an
// injected driver list, captured message boxes and a hall on a new window.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "WorldInternal.h"

struct ShownMessage {
    std::string text;
    std::string caption;
};

inline std::vector<ShownMessage>& ShownMessages() {
    static std::vector<ShownMessage> messages;
    return messages;
}

inline void CaptureMessage(const char* text, const char* caption) {
    ShownMessages().push_back({text ? text : "", caption ? caption : ""});
}

inline rm::DriverDesc Driver(const char* name, bool hardware, unsigned colorModel,
                             unsigned depths = rm::DDBD_16 | rm::DDBD_24 | rm::DDBD_32,
                             bool creatable = true) {
    rm::DriverDesc d;
    d.name = name;
    d.hardware = hardware;
    d.colorModel = colorModel;
    d.renderDepths = depths;
    d.creatable = creatable;
    return d;
}

// Empties every queued message of the thread.
inline std::vector<KelMsg> DrainQueue() {
    std::vector<KelMsg> taken;
    KelMsg msg;
    while (KelWinPeek(&msg, true)) taken.push_back(msg);
    return taken;
}

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDriversForTesting();
        ResetCameraCounterForTesting();
        ResetRenderStateForTesting();
        ResetReleaseForTesting();
        KelSetFrameClock(nullptr);
        KelSetMessageBoxHandler(CaptureMessage);
        ShownMessages().clear();
        // Settings read by the library, back to neutral values.
        KelCBSendValue(kKeyRenderMode, static_cast<char>(0));
        KelCBSendValue(kKeyDriverRequest, -1);
        KelCBSendValue(kKeyQuality, 'G');
        InjectDrivers({Driver("software rgb", false, rm::D3DCOLOR_RGB)});
        DrainQueue();
    }

    void TearDown() override {
        rm::SetDriverListOverride(nullptr);
        KelSetMessageBoxHandler(nullptr);
        KelSetFrameClock(nullptr);
        KelCBSendValue(kKeyHall, static_cast<void*>(nullptr));
    }

    void InjectDrivers(std::vector<rm::DriverDesc> drivers) {
        drivers_ = std::move(drivers);
        rm::SetDriverListOverride(&drivers_);
        ResetDriversForTesting();
    }

    // A hall on a new top-level window, published under "hall".
    _KelHall* MakeHall() {
        _KelHall* hall = KelCreateHall(KelCreateWindow(nullptr));
        KelCBSendValue(kKeyHall, static_cast<void*>(hall));
        return hall;
    }

    std::vector<rm::DriverDesc> drivers_;
};
