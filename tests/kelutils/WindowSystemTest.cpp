/*
 * Checks the window layer in its headless form, where windows, messages and pictures exist only in
 * memory. The KelWin calls go through an installed table of functions, and installing null brings
 * the headless table back. Windows form a tree, posted messages wait in a queue for each thread,
 * and composing merges the last presented pictures of a tree into one. Message boxes are tested
 * apart from this, as text on standard error or as calls to an installed handler. The table and
 * the handler are shared by the whole process, so a test that replaces one restores it before it
 * ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KelUtils.h"

namespace {

// Drains the calling thread's queue so that each test starts empty.
class HeadlessWindows : public testing::Test {
protected:
    void SetUp() override {
        // Must come before the draining, because KelWinPeek goes through whichever table is
        // installed.
        KelSetWindowSystem(nullptr);
        KelMsg msg;
        while (KelWinPeek(&msg, true)) {
        }
    }
    void TearDown() override {
        for (KelWindow* window : created) KelWinDestroy(window);
    }
    // Remembers only top-level windows, since destroying one takes its descendants along. Tests
    // that destroy windows themselves call KelWinCreate directly.
    KelWindow* Create(KelWindow* parent, int x, int y, int width, int height, bool visible = true,
                      const char* title = "w") {
        KelWindow* window = KelWinCreate(parent, title, x, y, width, height, visible);
        if (!parent) created.push_back(window);
        return window;
    }
    std::vector<KelWindow*> created;
};

bool SameRect(const KelRect& a, const KelRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(HeadlessWindows, CreateRecordsPlaceParentVisibilityAndTitle) {
    EXPECT_EQ(KelGetWindowSystem(), KelHeadlessWindowSystem());
    KelWindow* top = Create(nullptr, 10, 20, 300, 200, true, "ビュー");
    ASSERT_NE(top, nullptr);
    KelWindow* first = Create(top, 5, 6, 100, 50, false, "cam1");
    KelWindow* second = Create(top, 0, 0, 10, 10);
    KelWindow* grandchild = Create(first, 1, 1, 2, 2);

    EXPECT_EQ(KelWinParent(top), nullptr);
    EXPECT_EQ(KelWinParent(first), top);
    EXPECT_EQ(KelWinParent(grandchild), first);
    EXPECT_EQ(KelWinChildren(top), (std::vector<KelWindow*>{first, second}));
    EXPECT_TRUE(KelWinIsVisible(top));
    EXPECT_FALSE(KelWinIsVisible(first));
    // The place is relative to the parent: 5 + 100 and 6 + 50 give the far edges, and the parent's
    // own 10,20 is not added.
    EXPECT_TRUE(SameRect(KelWinRect(first), {5, 6, 105, 56}));
    EXPECT_TRUE(SameRect(KelWinClientRect(first), {0, 0, 100, 50}));
    EXPECT_EQ(KelHeadlessWindowTitle(top), "ビュー");
    KelWinSetTitle(top, "other");
    EXPECT_EQ(KelHeadlessWindowTitle(top), "other");
    EXPECT_EQ(KelWinScreenDepth(), 32);
}

TEST_F(HeadlessWindows, MoveResizeShowHide) {
    KelWindow* top = Create(nullptr, 0, 0, 64, 64);
    KelWinMove(top, -5, 7, 30, 40);
    EXPECT_TRUE(SameRect(KelWinRect(top), {-5, 7, 25, 47}));
    EXPECT_TRUE(SameRect(KelWinClientRect(top), {0, 0, 30, 40}));
    KelWinMove(top, 1, 1, -3, 0);  // a negative size is taken as empty
    EXPECT_TRUE(SameRect(KelWinClientRect(top), {0, 0, 0, 0}));
    KelWinMove(top, INT32_MAX - 5, INT32_MIN, 100, INT32_MAX);  // edges saturate
    EXPECT_TRUE(SameRect(KelWinRect(top), {INT32_MAX - 5, INT32_MIN, INT32_MAX, -1}));
    // The size follows from the clamped edges, so the requested width of 100 becomes 5. The height
    // needs no clamping, as INT32_MIN + INT32_MAX is -1.
    EXPECT_EQ(KelWinClientRect(top).Width(), 5);
    KelWinShow(top, false);
    EXPECT_FALSE(KelWinIsVisible(top));
    KelWinShow(top, true);
    EXPECT_TRUE(KelWinIsVisible(top));
}

TEST_F(HeadlessWindows, DestroyTakesDescendantsAndStaleHandlesAreIgnored) {
    KelWindow* top = KelWinCreate(nullptr, "t", 0, 0, 50, 50, true);
    KelWindow* child = KelWinCreate(top, "c", 0, 0, 10, 10, true);
    KelWindow* grandchild = KelWinCreate(child, "g", 0, 0, 5, 5, true);
    KelWindow* sibling = KelWinCreate(top, "s", 0, 0, 10, 10, true);
    // Posted before the sibling's message, so it would come out first if destroying its window did
    // not drop it.
    KelWinPost(grandchild, WM_PAINT, 0, 0);
    KelWinPost(sibling, WM_SIZE, 0, 0);

    KelWinDestroy(child);
    EXPECT_EQ(KelWinChildren(top), (std::vector<KelWindow*>{sibling}));
    // A handle may still be passed after its window is gone: queries give empty answers, posting
    // reports failure, and the remaining calls do nothing, a second destroy included.
    for (KelWindow* gone : {child, grandchild}) {
        EXPECT_FALSE(KelWinIsVisible(gone));
        EXPECT_EQ(KelWinParent(gone), nullptr);
        EXPECT_TRUE(KelWinChildren(gone).empty());
        EXPECT_TRUE(SameRect(KelWinRect(gone), {0, 0, 0, 0}));
        EXPECT_FALSE(KelWinPost(gone, WM_PAINT, 0, 0));
        const uint32_t pixel = 1;
        KelWinPresent(gone, &pixel, 1, 1);
        // The result is dereferenced without a check, so even a stale handle must yield a pointer
        // to an empty picture and not null.
        EXPECT_TRUE(KelWinLastPicture(gone)->pixels.empty());
        KelWinMove(gone, 0, 0, 1, 1);
        KelWinDestroy(gone);
    }
    // The destroyed window's queued message is dropped; the sibling's stays.
    KelMsg msg;
    ASSERT_TRUE(KelWinPeek(&msg, true));
    EXPECT_EQ(msg.window, sibling);
    EXPECT_FALSE(KelWinPeek(&msg, true));

    // A child of a stale parent becomes a top-level window.
    KelWindow* orphan = KelWinCreate(child, "o", 0, 0, 1, 1, true);
    EXPECT_EQ(KelWinParent(orphan), nullptr);
    KelWinDestroy(orphan);
    KelWinDestroy(top);
    // Destroying the parent took the remaining child with it.
    EXPECT_FALSE(KelWinIsVisible(sibling));
}

TEST_F(HeadlessWindows, QueuePostPeekAndRemoveInOrder) {
    KelWindow* window = Create(nullptr, 0, 0, 8, 8);
    // A null message pointer is allowed when the caller only asks whether something is waiting.
    EXPECT_FALSE(KelWinPeek(nullptr, false));
    EXPECT_TRUE(KelWinPost(window, WM_SIZE, 1, 2));
    // A null window is accepted here, unlike a destroyed one, and the message comes back with a
    // null window.
    EXPECT_TRUE(KelWinPost(nullptr, WM_QUIT, 3, -4));  // a thread message
    KelMsg msg{};
    ASSERT_TRUE(KelWinPeek(&msg, false));
    EXPECT_EQ(msg.message, WM_SIZE);
    ASSERT_TRUE(KelWinPeek(&msg, true));  // looking did not take it
    EXPECT_EQ(msg.window, window);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 2);
    ASSERT_TRUE(KelWinPeek(&msg, true));
    EXPECT_EQ(msg.window, nullptr);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.lParam, -4);
    EXPECT_FALSE(KelWinPeek(&msg, true));
    KelWinDispatch(&msg);  // the headless window procedure does nothing
}

TEST_F(HeadlessWindows, WaitAnswersAtOnceForAQueuedMessageAndTimesOutOtherwise) {
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    EXPECT_FALSE(KelWinWait(30));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(30));
    EXPECT_FALSE(KelWinWait(0));
    // Only the waiting thread could fill its own queue, so a negative timeout returns false at
    // once when the queue is empty.
    EXPECT_FALSE(KelWinWait(-1));  // nothing can arrive, so no endless wait

    KelWindow* window = Create(nullptr, 0, 0, 8, 8);
    KelWinPost(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(KelWinWait(-1));
    EXPECT_TRUE(KelWinWait(10000));
    // Waiting leaves the message in the queue, so it is still there to be removed.
    EXPECT_TRUE(KelWinPeek(nullptr, true));
}

TEST_F(HeadlessWindows, QueuesBelongToTheirThread) {
    KelWindow* window = Create(nullptr, 0, 0, 8, 8);
    KelWinPost(window, WM_CLOSE, 0, 0);
    // Starts as true so that the check below passes only if the thread really looked and found
    // nothing.
    bool otherSawMessage = true;
    std::thread other([&] {
        otherSawMessage = KelWinPeek(nullptr, false);
        // The message goes to the queue of the thread that posts it, not of the thread that
        // created the window, so the main thread does not see this WM_SIZE.
        KelWinPost(window, WM_SIZE, 0, 0);
    });
    other.join();
    EXPECT_FALSE(otherSawMessage);
    KelMsg msg;
    ASSERT_TRUE(KelWinPeek(&msg, true));
    EXPECT_EQ(msg.message, WM_CLOSE);
    EXPECT_FALSE(KelWinPeek(&msg, true));
}

TEST_F(HeadlessWindows, InvalidatePostsOnePaintPerWindow) {
    KelWindow* a = Create(nullptr, 0, 0, 8, 8);
    KelWindow* b = Create(nullptr, 0, 0, 8, 8);
    KelWinInvalidate(a);
    KelWinPost(a, WM_SIZE, 0, 0);
    // Adds nothing, and the waiting paint keeps its place ahead of WM_SIZE. The check is made per
    // window, so b still gets a paint of its own.
    KelWinInvalidate(a);  // one already waits
    KelWinInvalidate(b);
    KelWinInvalidate(nullptr);
    std::vector<std::pair<KelWindow*, unsigned>> got;
    KelMsg msg;
    while (KelWinPeek(&msg, true)) got.emplace_back(msg.window, msg.message);
    EXPECT_EQ(got,
              (std::vector<std::pair<KelWindow*, unsigned>>{{a, WM_PAINT}, {a, WM_SIZE}, {b, WM_PAINT}}));
    KelWinInvalidate(a);  // once taken, a new one is posted
    ASSERT_TRUE(KelWinPeek(&msg, true));
    EXPECT_EQ(msg.message, WM_PAINT);
}

std::vector<uint32_t> Solid(int width, int height, uint32_t colour) {
    return std::vector<uint32_t>(static_cast<size_t>(width) * height, colour);
}

TEST_F(HeadlessWindows, PresentKeepsACopyOfTheLastPicture) {
    KelWindow* window = Create(nullptr, 0, 0, 4, 4);
    EXPECT_TRUE(KelWinLastPicture(window)->pixels.empty());
    std::vector<uint32_t> pixels = {1, 2, 3, 4, 5, 6};
    KelWinPresent(window, pixels.data(), 3, 2);
    // Overwrites the caller's buffer, so the comparison below holds only if the pixels were copied
    // during the present.
    pixels.assign(6, 0);
    const KelPicture* picture = KelWinLastPicture(window);
    EXPECT_EQ(picture->width, 3);
    EXPECT_EQ(picture->height, 2);
    EXPECT_EQ(picture->pixels, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // Null pixels clear the stored picture, whatever size is passed with them.
    KelWinPresent(window, nullptr, 3, 2);
    EXPECT_TRUE(KelWinLastPicture(window)->pixels.empty());
    EXPECT_TRUE(KelWinLastPicture(nullptr)->pixels.empty());
}

// Opaque black, which composing leaves wherever no picture covers the window.
constexpr uint32_t kBlack = 0xFF000000u;

TEST_F(HeadlessWindows, ComposePutsVisibleChildrenOverTheirParent) {
    // A 6x4 window, red; child 1 (2x2 at 1,1) green, with a grandchild (1x1
    // at 1,0) white; child 2 (3x2 at 4,2, half outside) blue, created later
    // so it lies over child 1 where they meet; a hidden child is left out.
    KelWindow* top = Create(nullptr, 100, 100, 6, 4);
    KelWindow* one = Create(top, 1, 1, 2, 2);
    // Its place is relative to its parent, so 1,0 inside a window at 1,1 lands on column 2, row 1
    // of the result. Only one pixel of its 5x5 picture shows there.
    KelWindow* grand = Create(one, 1, 0, 1, 1);
    // Covers columns 2 to 4 of rows 2 and 3. It meets the first child at column 2, row 2, where
    // blue wins because this window was created later.
    KelWindow* two = Create(top, 2, 2, 3, 2);
    KelWindow* hidden = Create(top, 0, 0, 6, 4, false);
    const uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF;
    KelWinPresent(top, Solid(6, 4, R).data(), 6, 4);
    KelWinPresent(one, Solid(2, 2, G).data(), 2, 2);
    KelWinPresent(grand, Solid(5, 5, W).data(), 5, 5);  // larger than its window
    KelWinPresent(two, Solid(3, 2, B).data(), 3, 2);
    // This picture would turn the whole result white if the hidden window were drawn.
    KelWinPresent(hidden, Solid(6, 4, W).data(), 6, 4);

    // The result has the size of the window's client area, and the window's own place at 100,100
    // plays no part.
    const KelPicture picture = KelWinCompose(top);
    ASSERT_EQ(picture.width, 6);
    ASSERT_EQ(picture.height, 4);
    const std::vector<uint32_t> expected = {
        R, R, R, R, R, R, R, G, W, R, R, R, R, G, B, B, B, R, R, R, B, B, B, R,
    };
    EXPECT_EQ(picture.pixels, expected);

    // Without pictures, areas are black; a child's tree is cut to its own
    // window, and a hidden parent hides its children.
    KelWinPresent(top, nullptr, 0, 0);
    // Now reaches from column 4 to 6 in a window 6 wide, so only columns 4 and 5 stay blue.
    KelWinMove(two, 4, 2, 3, 2);
    // The grandchild is still marked visible itself but disappears together with its parent.
    KelWinShow(one, false);
    const KelPicture second = KelWinCompose(top);
    const std::vector<uint32_t> expectedSecond = {
        kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack,
        kBlack, kBlack, kBlack, kBlack, B,      B,      kBlack, kBlack, kBlack, kBlack, B,      B,
    };
    EXPECT_EQ(second.pixels, expectedSecond);

    // Children placed at the far ends of the coordinates draw nothing.
    KelWindow* far = Create(top, INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX);
    // Its place added to its parent's exceeds 32 bits, so a sum that wrapped could bring it back
    // into the picture.
    KelWindow* farther = Create(far, INT32_MAX, INT32_MAX, 4, 4);
    KelWindow* before = Create(top, INT32_MIN, INT32_MIN, 4, 4);
    for (KelWindow* w : {far, farther, before}) KelWinPresent(w, Solid(4, 4, W).data(), 4, 4);
    EXPECT_EQ(KelWinCompose(top).pixels, expectedSecond);

    // A smaller picture than its window leaves the rest black.
    KelWindow* lone = Create(nullptr, 0, 0, 3, 1);
    KelWinPresent(lone, Solid(1, 1, G).data(), 1, 1);
    EXPECT_EQ(KelWinCompose(lone).pixels, (std::vector<uint32_t>{G, kBlack, kBlack}));
}

// A window system of the test's own, to see that the wrappers use the
// installed table.
int moves = 0;
// Serves only as a recognisable handle. It points to no window, so it must not reach a headless
// function that would look into it.
KelWindow* fakeWindow = reinterpret_cast<KelWindow*>(0x1234);

TEST(WindowSystem, WrappersUseTheInstalledTable) {
    // Starts from a copy of the headless table, so the entries not replaced below remain usable.
    KelWindowSystem fake = *KelHeadlessWindowSystem();
    fake.create = [](KelWindow*, const char*, int, int, int, int, bool) { return fakeWindow; };
    fake.move = [](KelWindow* window, int, int, int, int) { moves += window == fakeWindow; };
    fake.screenDepth = [] { return 16; };
    // The table is used in place and not copied, as the next check shows, so it must be
    // uninstalled before this local goes out of scope.
    KelSetWindowSystem(&fake);
    EXPECT_EQ(KelGetWindowSystem(), &fake);
    EXPECT_EQ(KelWinCreate(nullptr, "x", 0, 0, 1, 1, true), fakeWindow);
    KelWinMove(fakeWindow, 0, 0, 1, 1);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(KelWinScreenDepth(), 16);
    KelSetWindowSystem(nullptr);
    EXPECT_EQ(KelGetWindowSystem(), KelHeadlessWindowSystem());
    EXPECT_EQ(KelWinScreenDepth(), 32);
}

// At namespace scope so that the handler, a lambda without captures, can reach it.
std::vector<std::pair<std::string, std::string>> boxes;

TEST(MessageBox, GoesToStandardErrorOrTheInstalledHandler) {
    testing::internal::CaptureStderr();
    KelMessageBox("Direct3D failed", "D3DRM Sample");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zerva: D3DRM Sample: Direct3D failed\n");

    KelSetMessageBoxHandler([](const char* text, const char* caption) { boxes.emplace_back(text, caption); });
    KelMessageBox("ジョイスティックがありません", "Joystick Emulation");
    // The handler builds strings from both arguments, which would be undefined for null, so nulls
    // have to arrive as empty text.
    KelMessageBox(nullptr, nullptr);
    KelSetMessageBoxHandler(nullptr);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, "ジョイスティックがありません");
    EXPECT_EQ(boxes[0].second, "Joystick Emulation");
    EXPECT_EQ(boxes[1].first, "");

    testing::internal::CaptureStderr();
    // A text already written is not written again in this process, so each check of standard error
    // needs wording that was not used before.
    KelMessageBox("back", "again");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zerva: again: back\n");
}

// A headless run meets the same box again and again (a missing joystick at
// every start, a failing light every frame): each text is written once, on
// one line.
TEST(MessageBox, StandardErrorShowsEachTextOnceOnOneLine) {
    testing::internal::CaptureStderr();
    KelMessageBox("Joystick not found.\nUse Left Button", "Joystick Emulation");
    KelMessageBox("Joystick not found.\nUse Left Button", "Joystick Emulation");
    // The caption counts as part of the box, so the same text under another caption is written
    // again. A "\r\n" becomes the same " / " as a single "\n".
    KelMessageBox("Joystick not found.\r\nUse Left Button", "Other caption");
    KelMessageBox("no caption", "");
    KelMessageBox("Joystick not found.\nUse Left Button", "Joystick Emulation");
    // A null caption equals an empty one, which makes this a repeat of the box above. Without a
    // caption its separator is left out too.
    KelMessageBox("no caption", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zerva: Joystick Emulation: Joystick not found. / Use Left Button\n"
              "zerva: Other caption: Joystick not found. / Use Left Button\n"
              "zerva: no caption\n");

    // An installed handler sees every box, repeated or not.
    static int calls = 0;
    KelSetMessageBoxHandler([](const char*, const char*) { ++calls; });
    // This box was already written to standard error, yet the handler still receives it both
    // times.
    KelMessageBox("no caption", "");
    KelMessageBox("no caption", "");
    KelSetMessageBoxHandler(nullptr);
    EXPECT_EQ(calls, 2);
}

}  // namespace
