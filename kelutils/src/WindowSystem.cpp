// The installed window system, the wrappers over it, composing pictures and
// message boxes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "KelWindow.h"

namespace {

// Null selects the headless system. Only the pointer is kept, so an installed table must outlive
// its use.
std::atomic<const KelWindowSystem*> installed{nullptr};
std::atomic<void (*)(const char*, const char*)> messageBoxHandler{nullptr};
std::atomic<void (*)(const char*)> noticeHandler{nullptr};

const KelWindowSystem& System() {
    // Pairs with the release store in KelSetWindowSystem: a thread that sees the pointer also sees
    // the table contents written before it was installed.
    const KelWindowSystem* system = installed.load(std::memory_order_acquire);
    return system ? *system : *KelHeadlessWindowSystem();
}

constexpr uint32_t kBlack = 0xFF000000u;

// Rectangles of the composition in 64 bits: window offsets add up along
// the tree and must not overflow.
struct Area {
    int64_t left, top, right, bottom;
    // Right and bottom are exclusive. Intersect of disjoint areas yields crossed edges, which
    // count as empty here.
    bool Empty() const { return left >= right || top >= bottom; }
};

// Clipping {0, 0, 320, 240} with {300, 10, 520, 190} leaves {300, 10, 320, 190}.
Area Intersect(const Area& a, const Area& b) {
    return Area{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// Draws `window`'s picture with its client origin at (x, y) of `target`,
// inside `clip`, then its visible children over it.
void DrawTree(const KelWindowSystem& system, KelWindow* window, int64_t x, int64_t y, const Area& clip,
              KelPicture& target) {
    const KelRect client = system.clientRect(window);
    const Area area =
        Intersect(clip, Area{x, y, x + std::max(client.Width(), 0), y + std::max(client.Height(), 0)});
    // Children are clipped to this area too, so an empty one ends the whole subtree.
    if (area.Empty()) return;

    const KelPicture* picture = system.lastPicture(window);
    // The pixel count is checked against the stated size because the copy below indexes by width
    // and height.
    if (picture && picture->width > 0 && picture->height > 0 &&
        picture->pixels.size() >= static_cast<size_t>(picture->width) * picture->height) {
        // A picture smaller than the client area leaves the rest as already painted; a larger one
        // is cut off.
        const Area drawn = Intersect(area, Area{x, y, x + picture->width, y + picture->height});
        for (int64_t row = drawn.top; row < drawn.bottom; ++row) {
            // Source positions count from the window's origin, target positions from the
            // composition's. With x = -5 and y = 10, target row 12 from column 0 reads picture row
            // 2 from column 5.
            const uint32_t* source =
                &picture->pixels[static_cast<size_t>((row - y) * picture->width + (drawn.left - x))];
            std::copy(source, source + (drawn.right - drawn.left),
                      &target.pixels[static_cast<size_t>(row * target.width + drawn.left)]);
        }
    }
    // Later children in the list paint over earlier ones. Skipping a hidden child skips its
    // descendants as well.
    for (KelWindow* child : system.children(window)) {
        if (!system.isVisible(child)) continue;
        const KelRect place = system.windowRect(child);
        // The child's rectangle is taken relative to this window's client origin, so offsets
        // accumulate down the tree while `area` only shrinks.
        DrawTree(system, child, x + place.left, y + place.top, area, target);
    }
}

}  // namespace

void KelSetWindowSystem(const KelWindowSystem* system) { installed.store(system, std::memory_order_release); }

// Never null: without an installed system it answers the headless one.
const KelWindowSystem* KelGetWindowSystem() { return &System(); }

// This and the wrappers below look the system up on each call, so a newly installed one serves
// from the next call on.
KelWindow* KelWinCreate(KelWindow* parent, const char* title, int x, int y, int width, int height,
                        bool visible) {
    return System().create(parent, title, x, y, width, height, visible);
}
void KelWinDestroy(KelWindow* window) { System().destroy(window); }
void KelWinMove(KelWindow* window, int x, int y, int width, int height) {
    System().move(window, x, y, width, height);
}
void KelWinShow(KelWindow* window, bool visible) { System().show(window, visible); }
bool KelWinIsVisible(KelWindow* window) { return System().isVisible(window); }
KelWindow* KelWinParent(KelWindow* window) { return System().parent(window); }
std::vector<KelWindow*> KelWinChildren(KelWindow* window) { return System().children(window); }
KelRect KelWinRect(KelWindow* window) { return System().windowRect(window); }
KelRect KelWinClientRect(KelWindow* window) { return System().clientRect(window); }
void KelWinSetTitle(KelWindow* window, const char* title) { System().setTitle(window, title); }
void KelWinInvalidate(KelWindow* window) { System().invalidate(window); }
void KelWinPresent(KelWindow* window, const uint32_t* pixels, int width, int height) {
    System().present(window, pixels, width, height);
}
const KelPicture* KelWinLastPicture(KelWindow* window) { return System().lastPicture(window); }
bool KelWinPost(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam) {
    return System().post(window, message, wParam, lParam);
}
bool KelWinPeek(KelMsg* out, bool remove) { return System().peek(out, remove); }
bool KelWinWait(int timeoutMs) { return System().wait(timeoutMs); }
void KelWinDispatch(const KelMsg* msg) { System().dispatch(msg); }
int KelWinScreenDepth() { return System().screenDepth(); }

KelPicture KelWinCompose(KelWindow* window) {
    // Fetched once and passed down, so the whole composition uses one system even if another is
    // installed meanwhile.
    const KelWindowSystem& system = System();
    const KelRect client = system.clientRect(window);
    KelPicture result;
    result.width = std::max(client.Width(), 0);
    result.height = std::max(client.Height(), 0);
    // Parts that no picture covers stay black. A client area without width or height gives an
    // empty pixel list.
    result.pixels.assign(static_cast<size_t>(result.width) * result.height, kBlack);
    // The root is drawn at (0, 0) whatever its own position, since its windowRect is not
    // consulted.
    DrawTree(system, window, 0, 0, Area{0, 0, result.width, result.height}, result);
    return result;
}

// Without a user interface a message box is one line on standard error:
// "zerva: CAPTION: TEXT", its line breaks shown as " / ". A box that recurs
// (the same caption and text) is written only the first time, so a run that
// meets the same failure every frame does not flood the terminal.
static std::string MessageBoxLine(const char* text, const char* caption) {
    // Caption "Setup" with text "a\r\nb" gives "zerva: Setup: a / b"; an empty caption is left out
    // together with its colon.
    std::string line = "zerva: ";
    if (*caption) line.append(caption).append(": ");
    for (const char* c = text; *c; ++c) {
        // Dropping the carriage return makes a CR LF pair a single separator.
        if (*c == '\r') continue;
        if (*c == '\n')
            line += " / ";
        else
            line += *c;
    }
    line += '\n';
    return line;
}

void KelMessageBox(const char* text, const char* caption) {
    text = text ? text : "";
    caption = caption ? caption : "";
    // Loaded once, so the pointer tested is the pointer called. A handler receives every box,
    // repeats included, because the check for repeats comes later.
    if (auto handler = messageBoxHandler.load()) {
        handler(text, caption);
        return;
    }
    // The set is shared by all threads and keeps each distinct line until the process ends.
    static std::mutex shownLock;
    static std::set<std::string> shown;
    const std::string line = MessageBoxLine(text, caption);
    {
        std::lock_guard<std::mutex> hold(shownLock);
        // `second` is false when the line was already in the set. Lookup and insertion are one
        // step under the lock, so two threads with the same box write it once.
        if (!shown.insert(line).second) return;
    }
    std::fputs(line.c_str(), stderr);
}

void KelSetMessageBoxHandler(void (*handler)(const char* text, const char* caption)) {
    messageBoxHandler.store(handler);
}

void KelNotice(const char* text) {
    text = text ? text : "";
    if (auto handler = noticeHandler.load()) {
        handler(text);
        return;
    }
    // Without a notice handler the text takes the message box path, where a message box handler
    // can still receive it, with an empty caption.
    KelMessageBox(text, "");
}

// Null removes the handler and brings back the fallback to KelMessageBox.
void KelSetNoticeHandler(void (*handler)(const char* text)) { noticeHandler.store(handler); }
