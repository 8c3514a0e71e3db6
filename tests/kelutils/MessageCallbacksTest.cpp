/*
 * Checks the window message callbacks: registration gives each window a slot, and a dispatch calls
 * the slot's entries whose message matches. The recording callbacks append what they receive to
 * one shared list, and the tests compare the tags taken from the user data. Entries stay
 * registered after a test, so tests use window numbers of their own and the fixture clears just
 * the shared slot of the null window. One callback registers more entries while a dispatch is
 * running.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelUtils.h"

namespace {

// Stand-in window handles: distinct addresses, never dereferenced.
char windowStore[64];
// Valid for 0 to 63, the size of the store.
KelWindow* W(int i) { return reinterpret_cast<KelWindow*>(&windowStore[i]); }

// The tag tells entries apart that share a function; the rest is what the dispatch passed on.
struct Seen {
    KelWindow* window;
    unsigned message;
    uint32_t wParam;
    int32_t lParam;
    std::string tag;
};
std::vector<Seen> seen;

// The user data must be a C string, not null, because it becomes the tag.
void Recorder(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam, void* userData) {
    seen.push_back({window, message, wParam, lParam, static_cast<const char*>(userData)});
}
void OtherRecorder(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam, void* userData) {
    Recorder(window, message, wParam, lParam, userData);
    // The star marks which of the two functions was called, even when both were given the same
    // tag.
    seen.back().tag += "*";
}

std::vector<std::string> Tags() {
    std::vector<std::string> tags;
    for (const Seen& s : seen) tags.push_back(s.tag);
    return tags;
}

char tagA[] = "A", tagB[] = "B", tagC[] = "C", tagAny[] = "any";

class MessageCallbacks : public testing::Test {
protected:
    void SetUp() override { seen.clear(); }
    void TearDown() override {
        // The null window's slot is shared by every test.
        for (unsigned message : {0u, WM_KEYDOWN, WM_QUIT}) {
            // Each call takes out one entry at most, which is enough as long as a test adds each
            // pair of message and function once to the null window.
            KelMessageRemoveCallback(message, Recorder, nullptr);
            KelMessageRemoveCallback(message, OtherRecorder, nullptr);
        }
    }
};

TEST_F(MessageCallbacks, SlotsPerWindow) {
    const int first = KelMessageAddCallback(WM_PAINT, Recorder, W(1), tagA);
    ASSERT_GE(first, 0);
    // The slot depends on the window alone: another message for the same window returns the same
    // number, and a new window takes the next one.
    EXPECT_EQ(KelMessageAddCallback(WM_SIZE, Recorder, W(1), tagB), first);
    EXPECT_EQ(KelMessageAddCallback(WM_PAINT, Recorder, W(2), tagC), first + 1);
    EXPECT_EQ(KelMessageAddCallback(WM_PAINT, Recorder, W(1), tagC), first);
    // A null callback is refused before a slot is made for the window.
    EXPECT_EQ(KelMessageAddCallback(WM_PAINT, nullptr, W(3), tagA), -1);
    EXPECT_EQ(KelDispatchMessage(W(3), WM_PAINT, 0, 0), 0);  // no slot was made
}

TEST_F(MessageCallbacks, DispatchCallsMatchingEntriesInOrder) {
    KelMessageAddCallback(WM_PAINT, Recorder, W(4), tagA);
    // Message 0 matches every message. The entry keeps its place in the order, so it is called
    // between A and C.
    KelMessageAddCallback(0, OtherRecorder, W(4), tagAny);
    KelMessageAddCallback(WM_SIZE, Recorder, W(4), tagB);
    KelMessageAddCallback(WM_PAINT, Recorder, W(4), tagC);

    EXPECT_EQ(KelDispatchMessage(W(4), WM_PAINT, 7, -9), 1);
    EXPECT_EQ(Tags(), (std::vector<std::string>{"A", "any*", "C"}));
    for (const Seen& s : seen) {
        EXPECT_EQ(s.window, W(4));
        EXPECT_EQ(s.message, WM_PAINT);
        EXPECT_EQ(s.wParam, 7u);
        EXPECT_EQ(s.lParam, -9);
    }
    seen.clear();
    const KelMsg msg{W(4), WM_SIZE, 0xFFFFFFFFu, 0x7FFFFFFF};
    EXPECT_EQ(KelDispatchMessage(&msg), 1);
    // The wildcard was registered before B and so comes first here. The extreme parameters show
    // that all 32 bits pass unchanged.
    EXPECT_EQ(Tags(), (std::vector<std::string>{"any*", "B"}));
    EXPECT_EQ(seen[1].wParam, 0xFFFFFFFFu);
    EXPECT_EQ(KelDispatchMessage(W(5), WM_PAINT, 0, 0), 0);  // a window without callbacks
    EXPECT_EQ(KelDispatchMessage(nullptr), 0);
}

TEST_F(MessageCallbacks, KeyDownAndThreadMessagesGoToTheNullWindow) {
    KelMessageAddCallback(WM_KEYDOWN, Recorder, W(6), tagA);
    // Key presses are looked up under the null window, so an entry registered for the window
    // itself is never reached.
    EXPECT_EQ(KelDispatchMessage(W(6), WM_KEYDOWN, 'K', 0), 0);
    EXPECT_TRUE(seen.empty());

    KelMessageAddCallback(0, Recorder, nullptr, tagAny);
    KelMessageAddCallback(WM_QUIT, OtherRecorder, nullptr, tagB);
    EXPECT_EQ(KelDispatchMessage(W(6), WM_KEYDOWN, 'K', 3), 1);
    EXPECT_EQ(KelDispatchMessage(W(7), WM_KEYDOWN, 'L', 4), 1);
    EXPECT_EQ(KelDispatchMessage(nullptr, WM_QUIT, 0, 0), 1);
    // Both key presses reach the wildcard alone; the quit message reaches the wildcard and then
    // its own entry.
    ASSERT_EQ(Tags(), (std::vector<std::string>{"any", "any", "any", "B*"}));
    EXPECT_EQ(seen[0].window, W(6));  // the message's own window
    EXPECT_EQ(seen[1].window, W(7));
    EXPECT_EQ(seen[1].wParam, static_cast<uint32_t>('L'));
    // Other messages of a window still go to that window's own slot only.
    seen.clear();
    EXPECT_EQ(KelDispatchMessage(W(6), WM_PAINT, 0, 0), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(MessageCallbacks, RemoveDisablesTheFirstMatchingEntry) {
    KelMessageAddCallback(WM_PAINT, Recorder, W(8), tagA);
    // An entry goes only when message, function and window all match. These three calls each
    // differ in one of them, and the dispatch below still finds the entry.
    KelMessageRemoveCallback(WM_SIZE, Recorder, W(8));        // other message: kept
    KelMessageRemoveCallback(WM_PAINT, OtherRecorder, W(8));  // other callback: kept
    KelMessageRemoveCallback(WM_PAINT, Recorder, W(9));       // no such window
    EXPECT_EQ(KelDispatchMessage(W(8), WM_PAINT, 0, 0), 1);
    KelMessageRemoveCallback(WM_PAINT, Recorder, W(8));
    EXPECT_EQ(KelDispatchMessage(W(8), WM_PAINT, 0, 0), 0);

    seen.clear();
    KelMessageAddCallback(WM_PAINT, Recorder, W(10), tagA);
    KelMessageAddCallback(WM_PAINT, Recorder, W(10), tagB);
    // With two equal entries the earlier one goes, so B remains.
    KelMessageRemoveCallback(WM_PAINT, Recorder, W(10));
    EXPECT_EQ(KelDispatchMessage(W(10), WM_PAINT, 0, 0), 1);
    EXPECT_EQ(Tags(), (std::vector<std::string>{"B"}));
}

// Registers enough callbacks that both arrays grow (and may move) during the
// dispatch, and one more for the window being dispatched.
void RegistersMore(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam, void* userData) {
    Recorder(window, message, wParam, lParam, userData);
    // Disables itself first, so that a later dispatch to this window would not register everything
    // again.
    KelMessageRemoveCallback(WM_PAINT, RegistersMore, window);
    for (int i = 0; i < 120; ++i)
        KelMessageAddCallback(WM_SIZE, Recorder, reinterpret_cast<KelWindow*>(0x10000 + i * 16), tagC);
    // Added after the growth, so the entry lands in arrays that may have moved and the running
    // dispatch has to find it there.
    KelMessageAddCallback(WM_PAINT, Recorder, window, tagB);
}

TEST_F(MessageCallbacks, CallbacksAddedDuringADispatchAreCalledInIt) {
    KelMessageAddCallback(WM_PAINT, RegistersMore, W(11), tagA);
    EXPECT_EQ(KelDispatchMessage(W(11), WM_PAINT, 0, 0), 1);
    // B shows that the walk looks up the arrays again after each callback instead of holding on to
    // pointers or an end from the start.
    EXPECT_EQ(Tags(), (std::vector<std::string>{"A", "B"}));
    seen.clear();
    // The last of the 120 windows, index 119 at 0x10770, shows that the slots made during the
    // dispatch are complete and usable.
    EXPECT_EQ(KelDispatchMessage(reinterpret_cast<KelWindow*>(0x10000 + 119 * 16), WM_SIZE, 0, 0), 1);
    EXPECT_EQ(Tags(), (std::vector<std::string>{"C"}));
}

}  // namespace
