// Driver enumeration and the rule that chooses one: hardware over software,
// the mono colour model over RGB within one class, at most five drivers.
#include <cstdio>
#include <cstring>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "WorldInternal.h"
#include "rm/rm.h"

namespace {

// Keeps the list of usable display drivers and settles which one is current. EnumerateDrivers
// turns each driver found into a DeviceOffer, and ChooseDrivers keeps those that fit the screen
// depth, picks one, lets broadcast settings override the pick and publishes the result. All of it
// lives in g_drivers, which Stage.cpp also changes through Drivers() on a driver switch.
// CurrentDriver and DriverGuid enumerate on demand, so callers need no set-up call.
DriverList g_drivers = [] {
    DriverList list{};
    list.current = -1;
    return list;
}();

void Report(const char* text) { KelMessageBox(text, "Application Message"); }

// A setting read by its first character: the first byte of the value, or the
// first character of the string when a string was sent.
int IntSetting(const char* key, bool* present) {
    _KelCBData* data = KelCBGetValue(key);
    *present = data != nullptr;
    // Zero is also a valid driver number, so absence is told through present and not by the return
    // value.
    if (!data) return 0;
    int value = 0;
    std::memcpy(&value, &data->value, sizeof value);
    return value;
}

}  // namespace

// Returns 0 for a missing key as well as for an empty text; a caller that must tell them apart
// checks KelCBGetValue itself, as BuildDevice does for the quality key.
char FirstCharSetting(const char* key) {
    _KelCBData* data = KelCBGetValue(key);
    if (!data) return 0;
    if (data->type == 'C') {
        const char* text = KelCBTextOf(data);
        return text ? text[0] : 0;
    }
    char first = 0;
    std::memcpy(&first, &data->value, 1);
    return first;
}

DriverList& Drivers() { return g_drivers; }

uint32_t DepthBit(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1: return kDepth1;
        case 2: return kDepth2;
        case 4: return kDepth4;
        case 8: return kDepth8;
        case 16: return kDepth16;
        case 24: return kDepth24;
        case 32: return kDepth32;
        // An unlisted depth such as 15 gives no bit, so ChooseDrivers then matches no offer and
        // reports failure.
        default: return 0;
    }
}

int ChooseDrivers(const std::vector<DeviceOffer>& offers, int screenDepth) {
    DriverList& list = g_drivers;
    list.driverCount = 0;
    list.current = -1;
    list.screenDepth = screenDepth;
    list.chosenHardware = false;
    list.chosenMono = false;
    const uint32_t depthBit = DepthBit(screenDepth);

    for (const DeviceOffer& offer : offers) {
        const bool hardware = offer.hardwareColorModel != 0;
        const uint32_t colorModel = hardware ? offer.hardwareColorModel : offer.softwareColorModel;
        const uint32_t depths = hardware ? offer.hardwareDepths : offer.softwareDepths;
        // A skipped offer uses up no number: if offer 0 lacks the screen depth and offer 1 has it,
        // offer 1 becomes driver 0 with id 1.
        if ((depths & depthBit) == 0) continue;

        const int number = list.driverCount;
        DriverRecord& record = list.drivers[number];
        record.id = offer.id;
        std::snprintf(record.name, sizeof record.name, "%s", offer.name.c_str());
        char key[32];
        std::snprintf(key, sizeof key, "%s%d", kKeyDriverPrefix, number);
        KelCBSendValue(key, record.name);

        // With software RGB, software mono and hardware RGB offered in that order, the choice
        // moves from 0 to 1 to 2. After that only a hardware mono driver could replace it, and
        // among equals the earlier one stays.
        bool choose = false;
        if (list.current < 0) {
            choose = true;
        } else if (hardware && !list.chosenHardware) {
            choose = true;
        } else if (hardware == list.chosenHardware && colorModel == kColorMono && !list.chosenMono) {
            choose = true;
        }
        if (choose) {
            list.current = number;
            list.chosenHardware = hardware;
            list.chosenMono = (colorModel & kColorMono) != 0;
        }

        // Runs after the choice, so it records software RGB drivers only until a hardware driver
        // has been chosen; the last one recorded wins.
        if (colorModel == kColorRGB && !list.chosenHardware) {
            KelCBSendValue(kKeyRgbDriver, number);
            list.rgbDriver = number;
        }

        ++list.driverCount;
        // Offers beyond the limit are not looked at, not even hardware ones.
        if (list.driverCount >= kMaxDrivers) break;
    }

    if (FirstCharSetting(kKeyRenderMode) == 'R') {
        list.current = list.rgbDriver;
    } else {
        bool present = false;
        const int request = IntSetting(kKeyDriverRequest, &present);
        // A negative request would name no driver; it is ignored like one
        // past the end of the list.
        if (present && request >= 0 && request < list.driverCount) list.current = request;
    }

    KelCBSendValue(kKeyDriverCount, list.driverCount);
    KelCBSendValue(kKeyDriverInUse, list.current);
    // Comes after the send above, so the first choice is published before OnDriverSwitch listens
    // on that same key.
    RegisterDriverSwitch();

    if (list.driverCount == 0) {
        list.current = -1;
        Report("Could not find a D3D driver which is compatible with this display depth");
        return 0;
    }
    return 1;
}

int EnumerateDrivers() {
    // Only a filled list is kept; an empty one is enumerated, and reported, again on the next
    // call.
    if (g_drivers.driverCount > 0) return 1;
    g_drivers.driverCount = 0;
    const int screenDepth = KelWinScreenDepth();

    // An empty list is not a failure of the enumeration itself: it ends in
    // the report that no driver matches the display depth.
    std::vector<rm::DriverDesc> found;
    rm::EnumerateDrivers(&found);
    std::vector<DeviceOffer> offers;
    offers.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        const rm::DriverDesc& info = found[i];
        DeviceOffer offer{};
        offer.name = info.name;
        // The id is the position in the unfiltered enumeration, which DriverGuid later hands to
        // device creation.
        offer.id = static_cast<int>(i);
        if (info.hardware) {
            offer.hardwareColorModel = info.colorModel;
            offer.hardwareDepths = info.renderDepths;
        } else {
            offer.softwareColorModel = info.colorModel;
            offer.softwareDepths = info.renderDepths;
        }
        offers.push_back(offer);
    }
    return ChooseDrivers(offers, screenDepth);
}

int CurrentDriver() {
    if (g_drivers.driverCount == 0) EnumerateDrivers();
    return g_drivers.current;
}

// Clamps the index: with three drivers, -1 gives the first and 7 the third. The result is -1 only
// when no driver was found.
int DriverGuid(int index) {
    if (g_drivers.driverCount == 0) EnumerateDrivers();
    if (g_drivers.driverCount == 0) return -1;
    if (index < 0) index = 0;
    if (index >= g_drivers.driverCount) index = g_drivers.driverCount - 1;
    return g_drivers.drivers[index].id;
}

void ResetDriversForTesting() {
    g_drivers = DriverList{};
    g_drivers.current = -1;
}
