#include <gtest/gtest.h>

#include "KelUtils.h"

// The send counter is process-wide; this is the only test of its process.
TEST(FirstSend, SequenceNumbersStartAtOne) {
    EXPECT_EQ(KelCBGetValue("first.a"), nullptr);
    KelCBRegister("first.b", nullptr, nullptr);  // a registration is no send
    ASSERT_NE(KelCBGetValue("first.b"), nullptr);
    EXPECT_EQ(KelCBGetValue("first.b")->sequence, 0);
    EXPECT_EQ(KelCBGetValue("first.b")->type, 0);

    KelCBSendValue("first.a", 5);
    EXPECT_EQ(KelCBGetValue("first.a")->sequence, 1);
    KelCBSendValue("first.b", 2.5f);
    EXPECT_EQ(KelCBGetValue("first.b")->sequence, 2);
    KelCBSendValue("first.a", "text");
    EXPECT_EQ(KelCBGetValue("first.a")->sequence, 3);
    EXPECT_EQ(KelCBGetValue("first.b")->sequence, 2);
}
