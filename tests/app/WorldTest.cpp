// The display-driver choice and the world clean-up. Each test runs in a
// process of its own (the clean-up ends the world for the process; the
// driver test publishes driver values no world listens to).
#include <string>

#include "AppFixture.h"
#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "input/Joystick.h"
#include "machine/Machine.h"

namespace {

TEST(AppDrivers, ItemsFollowThePublishedDrivers) {
    struct Case {
        const char* name;
        int count;                       // -1: no count published
        std::vector<const char*> names;  // null: published as null
        int inUse;
        std::vector<std::string> expected;  // "index:name" with "*" when in use
    } cases[] = {
        {"two drivers, the second in use", 2, {"GL A", "GL B"}, 1, {"0:GL A", "1:GL B*"}},
        {"more than five: the first five",
         7,
         {"a", "b", "c", "d", "e", "f", "g"},
         0,
         {"0:a*", "1:b", "2:c", "3:d", "4:e"}},
        {"a driver without a name is left out", 3, {"a", nullptr, "c"}, 2, {"0:a", "2:c*"}},
        {"the count limits the names", 1, {"a", "b"}, 0, {"0:a*"}},
        {"no count: no items", -1, {"a"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.count >= 0)
            KelCBSendValue(kKeyDriverCount, c.count);
        else
            KelCBSendValue(kKeyDriverCount, "none");  // a count of the wrong type
        for (size_t k = 0; k < c.names.size(); ++k)
            KelCBSendValue((kKeyDriverPrefix + std::to_string(k)).c_str(), c.names[k]);
        KelCBSendValue(kKeyDriverInUse, c.inUse);
        std::vector<std::string> items;
        for (const AppDriverItem& item : AppDriverItems())
            items.push_back(std::to_string(item.index) + ":" + item.name + (item.inUse ? "*" : ""));
        EXPECT_EQ(items, c.expected);
    }
}

TEST(AppDrivers, ChoosingTheDriverInUsePublishesItAgain) {
    KelCBSendValue(kKeyDriverInUse, 0);
    const int32_t before = KelCBGetValue(kKeyDriverInUse)->sequence;
    AppSelectDriver(0);
    _KelCBData* after = KelCBGetValue(kKeyDriverInUse);
    EXPECT_GT(after->sequence, before);
    EXPECT_EQ(after->type, 'i');
    EXPECT_EQ(after->value.i, 0);
}

using AppRelease = AppFixture;

TEST_F(AppRelease, CleanUpReleasesTheWorldAndStopsTheProgram) {
    AppSetDocument(AppDemoProgram(), "demo");
    _KelHall* hall = AppStart(NewView());
    ASSERT_NE(hall, nullptr);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Idle());
    ASSERT_GT(hall->stageCount, 0);
    ASSERT_TRUE(JoystickOpened());

    AppReleaseWorld();
    EXPECT_EQ(ActiveContext(), nullptr);
    EXPECT_FALSE(JoystickOpened());
    EXPECT_EQ(hall->d3drm, nullptr);
    for (int i = 0; i < hall->stageCount; ++i) {
        if (hall->stages && hall->stages[i]) {
            EXPECT_EQ(hall->stages[i]->sceneFrame, nullptr);
        }
    }
    EXPECT_EQ(hall->active, 0);

    // Afterwards nothing draws, the idle step rests, and a second clean-up does nothing.
    EXPECT_EQ(KelRenderScene(), 0);
    EXPECT_FALSE(AppIdle());
    AppReleaseWorld();
}

}  // namespace
