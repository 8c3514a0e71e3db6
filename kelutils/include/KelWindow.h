// The window-system interface of KelUtils.
//
// Windows are opaque `KelWindow*` handles owned by the installed window
// system. A headless implementation is installed by default (every test uses
// it); the Qt host installs its own table at start-up. All other modules use
// only the free functions below, never a toolkit directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KelWindow;  // opaque; stands where a window handle is used

// Message numbers keep their original values.
constexpr unsigned WM_DESTROY = 0x0002;
constexpr unsigned WM_SIZE = 0x0005;
constexpr unsigned WM_PAINT = 0x000F;
constexpr unsigned WM_CLOSE = 0x0010;
constexpr unsigned WM_QUIT = 0x0012;
constexpr unsigned WM_KEYDOWN = 0x0100;

// One queued message; `window` is null for a message posted to the thread.
struct KelMsg {
    KelWindow* window;
    unsigned message;
    uint32_t wParam;
    int32_t lParam;
};

struct KelRect {
    int left, top, right, bottom;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// A picture: 0xAARRGGBB pixels, rows from the top.
struct KelPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// The table a window system fills. Every entry must be set.
struct KelWindowSystem {
    // A window at (x, y) in its parent's client coordinates (screen for a
    // top-level window), `width` by `height` outer size. Never null.
    KelWindow* (*create)(KelWindow* parent, const char* title, int x, int y, int width, int height,
                         bool visible);
    void (*destroy)(KelWindow* window);
    void (*move)(KelWindow* window, int x, int y, int width, int height);
    void (*show)(KelWindow* window, bool visible);
    bool (*isVisible)(KelWindow* window);
    KelWindow* (*parent)(KelWindow* window);
    std::vector<KelWindow*> (*children)(KelWindow* window);  // in creation order
    KelRect (*windowRect)(KelWindow* window);                // in the parent's client coordinates
    KelRect (*clientRect)(KelWindow* window);                // always (0, 0, width, height)
    void (*setTitle)(KelWindow* window, const char* title);
    // Ask for a repaint: a WM_PAINT for the window reaches the queue.
    void (*invalidate)(KelWindow* window);
    // Show a picture in the window (what a device's Update presents).
    void (*present)(KelWindow* window, const uint32_t* pixels, int width, int height);
    // The last picture presented to the window (empty when none).
    const KelPicture* (*lastPicture)(KelWindow* window);
    // Queue a message for the calling thread; a null window posts to the thread.
    bool (*post)(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam);
    // Take (or look at) the oldest queued message; false when none waits.
    bool (*peek)(KelMsg* out, bool remove);
    // Wait until a message is queued or `timeoutMs` passed (-1: no limit).
    // Answers whether a message waits.
    bool (*wait)(int timeoutMs);
    // The window's own handling of a message (the default window procedure).
    void (*dispatch)(const KelMsg* msg);
    // Screen colour depth in bits per pixel.
    int (*screenDepth)();
};

// Installs `system` (null reinstalls the headless one). The table must
// outlive its use.
void KelSetWindowSystem(const KelWindowSystem* system);
const KelWindowSystem* KelGetWindowSystem();
// The headless window system. Its handles are never reused: a destroyed
// window's handle names no window, and every entry ignores it (queries
// answer empty values, posts to it fail, its queued messages are dropped).
// Destroying a window destroys its descendants. Only the calling thread
// posts to its queue, so a wait on an empty queue cannot be ended by a
// message: it sleeps out its timeout, and a wait without a limit answers
// false at once. Its dispatch does nothing; its screen depth is 32.
const KelWindowSystem* KelHeadlessWindowSystem();
// The title of a headless window (empty for a handle that names none).
std::string KelHeadlessWindowTitle(KelWindow* window);

// Convenience wrappers over the installed table.
KelWindow* KelWinCreate(KelWindow* parent, const char* title, int x, int y, int width, int height,
                        bool visible);
void KelWinDestroy(KelWindow* window);
void KelWinMove(KelWindow* window, int x, int y, int width, int height);
void KelWinShow(KelWindow* window, bool visible);
bool KelWinIsVisible(KelWindow* window);
KelWindow* KelWinParent(KelWindow* window);
std::vector<KelWindow*> KelWinChildren(KelWindow* window);
KelRect KelWinRect(KelWindow* window);
KelRect KelWinClientRect(KelWindow* window);
void KelWinSetTitle(KelWindow* window, const char* title);
void KelWinInvalidate(KelWindow* window);
void KelWinPresent(KelWindow* window, const uint32_t* pixels, int width, int height);
const KelPicture* KelWinLastPicture(KelWindow* window);
bool KelWinPost(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam);
bool KelWinPeek(KelMsg* out, bool remove);
bool KelWinWait(int timeoutMs);
void KelWinDispatch(const KelMsg* msg);
int KelWinScreenDepth();

// The window and its visible descendants composed into one picture of the
// window's client size: each window's last picture at its place, children
// over their parent in creation order, each cut to its window. Areas without a
// picture are opaque black (0xFF000000).
KelPicture KelWinCompose(KelWindow* window);

// Shows a message box with an OK button. By default (no user interface) it
// is the line "zerva: CAPTION: TEXT" on standard error, line breaks of the
// text shown as " / ", written once per distinct caption and text.
void KelMessageBox(const char* text, const char* caption);
// Installs the message-box handler (null restores standard error).
void KelSetMessageBoxHandler(void (*handler)(const char* text, const char* caption));

// A one-line notice that needs no answer: a load that failed, a budget that
// was reached. By default (no user interface) it is the line "zerva: TEXT"
// on standard error, written once per distinct text; the desktop
// application shows it in the message line instead of a box.
void KelNotice(const char* text);
// Installs the notice handler (null restores standard error).
void KelSetNoticeHandler(void (*handler)(const char* text));
