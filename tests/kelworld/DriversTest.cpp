// The driver choice: which enumerated devices are recorded, which one is
// chosen, and what is published.
#include <cstring>

#include "WorldTest.h"

namespace {

// -999 stands for a key under which nothing was sent. It differs from the values the tests expect,
// including -1 for no driver.
int IntValue(const char* key) {
    _KelCBData* data = KelCBGetValue(key);
    return data ? data->value.i : -999;
}

// The number grows with each send under a key, so comparing it before and after a call tells a new
// send from a value already stored. A key without a value gives 0.
int32_t Sequence(const char* key) {
    _KelCBData* data = KelCBGetValue(key);
    return data ? data->sequence : 0;
}

struct RuleCase {
    const char* name;
    std::vector<rm::DriverDesc> devices;
    int expectedCount;
    int expectedCurrent;
    int expectedRgb;  // -1: "kelworld.rgbdriver" not sent
};

class DriverRule : public WorldTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(DriverRule, ChoosesAndPublishes) {
    const RuleCase& c = GetParam();
    InjectDrivers(c.devices);
    const int32_t rgbBefore = Sequence(kKeyRgbDriver);

    EXPECT_EQ(EnumerateDrivers(), 1);
    EXPECT_EQ(Drivers().driverCount, c.expectedCount);
    EXPECT_EQ(CurrentDriver(), c.expectedCurrent);
    EXPECT_EQ(IntValue(kKeyDriverCount), c.expectedCount);
    EXPECT_EQ(IntValue(kKeyDriverInUse), c.expectedCurrent);
    if (c.expectedRgb < 0) {
        EXPECT_EQ(Sequence(kKeyRgbDriver), rgbBefore);
    } else {
        EXPECT_GT(Sequence(kKeyRgbDriver), rgbBefore);
        EXPECT_EQ(IntValue(kKeyRgbDriver), c.expectedRgb);
    }
    EXPECT_TRUE(ShownMessages().empty());
}

const rm::DriverDesc kSoftRgb = Driver("soft rgb", false, rm::D3DCOLOR_RGB);
const rm::DriverDesc kSoftMono = Driver("soft mono", false, rm::D3DCOLOR_MONO);
const rm::DriverDesc kHard = Driver("hard", true, rm::D3DCOLOR_RGB);
const rm::DriverDesc kHardMono = Driver("hard mono", true, rm::D3DCOLOR_MONO);
const rm::DriverDesc kSoft16 = Driver("soft 16 bit", false, rm::D3DCOLOR_RGB, rm::DDBD_16);

// Hardware beats software, and within one kind mono beats RGB; among equals the first stays, as
// driver 0 does in AtMostFiveDrivers. The published RGB driver is the last software RGB one
// recorded before hardware: for soft, soft, hard, soft it is 1, since 3 comes after the hardware
// at 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverRule,
    ::testing::Values(
        RuleCase{"HardwareWinsOverSoftware", {kSoftRgb, kSoftMono, kHard}, 3, 2, 0},
        RuleCase{"MonoWinsAmongSoftware", {kSoftRgb, kSoftMono}, 2, 1, 0},
        RuleCase{"MonoWinsAmongHardware", {kHard, kHardMono}, 2, 1, -1},
        RuleCase{"NoRgbDriverAfterHardware", {kHard, kSoftRgb}, 2, 0, -1},
        RuleCase{"RgbDriverIsTheLastSoftwareRgb", {kSoftRgb, kSoftRgb, kHard, kSoftRgb}, 4, 2, 1},
        RuleCase{"DeviceWithoutScreenDepthSkipped", {kSoft16, kSoftMono}, 1, 0, -1},
        RuleCase{"AtMostFiveDrivers", {kSoftRgb, kSoftRgb, kSoftRgb, kSoftRgb, kSoftRgb, kHard}, 5, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorldTest, DriverNamesArePublishedAndCut) {
    const std::string longName(80, 'n');
    InjectDrivers(
        {Driver("first", false, rm::D3DCOLOR_RGB), Driver(longName.c_str(), true, rm::D3DCOLOR_RGB)});
    ASSERT_EQ(EnumerateDrivers(), 1);
    _KelCBData* first = KelCBGetValue("kelworld.driver.0");
    _KelCBData* second = KelCBGetValue("kelworld.driver.1");
    ASSERT_TRUE(first && second);
    EXPECT_STREQ(first->value.str, "first");
    EXPECT_EQ(std::string(second->value.str), std::string(49, 'n'));
}

TEST_F(WorldTest, SixthDeviceIsNeverRecorded) {
    // The sixth device is hardware and would win the choice if it were recorded.
    InjectDrivers(
        {kSoftRgb, kSoftRgb, kSoftRgb, kSoftRgb, kSoftRgb, Driver("sixth", true, rm::D3DCOLOR_RGB)});
    ASSERT_EQ(EnumerateDrivers(), 1);
    for (int i = 0; i < Drivers().driverCount; ++i) EXPECT_STRNE(Drivers().drivers[i].name, "sixth");
    EXPECT_EQ(DriverGuid(7), 4);  // clamped to the last driver
    EXPECT_EQ(DriverGuid(-3), 0);
}

struct RequestCase {
    const char* name;
    int request;      // sent under "kelworld.driver.request"
    char renderMode;  // sent under "kelworld.rendermode"
    int expected;
};

class DriverRequest : public WorldTest, public ::testing::WithParamInterface<RequestCase> {};

// Devices: 0 soft RGB, 1 soft mono, 2 hardware; the rule alone picks 2.
TEST_P(DriverRequest, OverridesTheChoice) {
    const RequestCase& c = GetParam();
    InjectDrivers({kSoftRgb, kSoftMono, kHard});
    KelCBSendValue(kKeyDriverRequest, c.request);
    KelCBSendValue(kKeyRenderMode, c.renderMode);
    ASSERT_EQ(EnumerateDrivers(), 1);
    EXPECT_EQ(CurrentDriver(), c.expected);
    EXPECT_EQ(IntValue(kKeyDriverInUse), c.expected);
}

// A request outside 0 to 2 is ignored and the rule's choice, 2, stays; 3 is the first such index.
// Mode R goes to the software RGB driver, 0, even against a request for 1.
INSTANTIATE_TEST_SUITE_P(Cases, DriverRequest,
                         ::testing::Values(RequestCase{"InRange", 1, 0, 1}, RequestCase{"First", 0, 0, 0},
                                           RequestCase{"EqualToCount", 3, 0, 2},
                                           RequestCase{"AboveCount", 9, 0, 2},
                                           RequestCase{"Negative", -2, 0, 2},
                                           RequestCase{"RenderModeRWinsOverRequest", 1, 'R', 0},
                                           RequestCase{"OtherRenderModeIgnored", 1, 'X', 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorldTest, RenderModeSentAsStringCountsByItsFirstCharacter) {
    // The RGB driver stands at 1 here, so the expected answer is neither the first driver nor the
    // hardware one that the rule would take.
    InjectDrivers({kSoftMono, kSoftRgb, kHard});
    KelCBSendValue(kKeyRenderMode, "RGB");
    ASSERT_EQ(EnumerateDrivers(), 1);
    EXPECT_EQ(CurrentDriver(), 1);
}

TEST_F(WorldTest, NoMatchingDeviceIsReportedAndEnumeratedAgain) {
    InjectDrivers({kSoft16});
    EXPECT_EQ(EnumerateDrivers(), 0);
    EXPECT_EQ(Drivers().driverCount, 0);
    ASSERT_EQ(ShownMessages().size(), 1u);
    EXPECT_EQ(ShownMessages()[0].text,
              "Could not find a D3D driver which is compatible with this display depth");
    EXPECT_EQ(ShownMessages()[0].caption, "Application Message");

    // The next request for the current driver enumerates (and reports) again.
    EXPECT_EQ(CurrentDriver(), -1);
    EXPECT_EQ(ShownMessages().size(), 2u);
    // With no drivers there is nothing to clamp to, so even index 0 gives -1.
    EXPECT_EQ(DriverGuid(0), -1);
}

TEST_F(WorldTest, ScreenDepthMustBeAmongTheDeviceDepths) {
    // After the name and a number come the hardware colour model and depths, then the software
    // ones. The first offer fills the software half, the second the hardware half.
    const DeviceOffer soft16{"sixteen", 0, 0, 0, rm::D3DCOLOR_RGB, rm::DDBD_16};
    const DeviceOffer hard8{"eight", 1, rm::D3DCOLOR_RGB, rm::DDBD_8, 0, 0};
    const struct {
        int depth;
        int expectedCount;
    } cases[] = {{16, 1}, {8, 1}, {32, 0}, {15, 0}, {0, 0}};
    // ChooseDrivers is called directly with a depth. Each call replaces the list, so the count
    // stays at 1 and does not add up; 16 matches the first offer and 8 the second, while 32, 15
    // and 0 match none.
    for (const auto& c : cases) {
        ChooseDrivers({soft16, hard8}, c.depth);
        EXPECT_EQ(Drivers().driverCount, c.expectedCount) << c.depth;
        EXPECT_EQ(Drivers().screenDepth, c.depth);
    }
    // The hardware description counts only when its colour model is set.
    const DeviceOffer hardwareDepthsOnly{"soft", 2, 0, rm::DDBD_16, rm::D3DCOLOR_RGB, rm::DDBD_8};
    // At 16 the hardware depths would match, but the hardware colour model is 0, so the software
    // half with 8 counts and the device is refused. At 8 it is taken as a software driver.
    ChooseDrivers({hardwareDepthsOnly}, 16);
    EXPECT_EQ(Drivers().driverCount, 0);
    ChooseDrivers({hardwareDepthsOnly}, 8);
    EXPECT_EQ(Drivers().driverCount, 1);
    EXPECT_FALSE(Drivers().chosenHardware);
}

TEST_F(WorldTest, SuccessfulEnumerationRunsOnce) {
    InjectDrivers({kSoftRgb});
    ASSERT_EQ(EnumerateDrivers(), 1);
    // An unchanged sequence number proves that the second call published nothing; it answers 1
    // from the kept result, and the hardware driver added to the list is not seen.
    const int32_t sequence = Sequence(kKeyDriverCount);
    drivers_ = {kSoftRgb, kHard};  // the injected list changes; nothing is enumerated again
    EXPECT_EQ(EnumerateDrivers(), 1);
    EXPECT_EQ(Sequence(kKeyDriverCount), sequence);
    EXPECT_EQ(Drivers().driverCount, 1);
}

}  // namespace
