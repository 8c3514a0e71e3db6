// The headless window system: windows are records in a table, addressed by
// handles that are never reused, so a stale handle names no window and is
// ignored instead of being followed. Each thread has its own message queue.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "KelWindow.h"

namespace {

struct HeadlessWindow {
    uintptr_t parent = 0;  // 0: top level
    std::string title;
    KelRect rect{};  // in the parent's client coordinates
    bool visible = false;
    std::vector<uintptr_t> children;  // creation order
    KelPicture picture;
};

struct WindowTable {
    std::mutex mutex;
    std::map<uintptr_t, HeadlessWindow> windows;
    uintptr_t nextHandle = 1;
};

// Never destroyed, so that windows may still be destroyed from other
// modules' clean-up at process exit.
WindowTable& Table() {
    static WindowTable* table = new WindowTable;
    return *table;
}

thread_local std::deque<KelMsg> queue;

uintptr_t IdOf(KelWindow* window) { return reinterpret_cast<uintptr_t>(window); }
KelWindow* HandleOf(uintptr_t id) { return reinterpret_cast<KelWindow*>(id); }

// The record of a live window, or null. Call with the mutex held.
HeadlessWindow* Find(KelWindow* window) {
    const auto it = Table().windows.find(IdOf(window));
    return it != Table().windows.end() ? &it->second : nullptr;
}

bool IsLive(KelWindow* window) {
    std::lock_guard lock(Table().mutex);
    return Find(window) != nullptr;
}

// The far edges saturate, so that no size makes an edge wrap around.
int FarEdge(int start, int size) {
    const int64_t edge = int64_t{start} + std::max(size, 0);
    return static_cast<int>(std::min<int64_t>(edge, INT32_MAX));
}

KelRect MakeRect(int x, int y, int width, int height) {
    return KelRect{x, y, FarEdge(x, width), FarEdge(y, height)};
}

KelWindow* Create(KelWindow* parent, const char* title, int x, int y, int width, int height, bool visible) {
    std::lock_guard lock(Table().mutex);
    HeadlessWindow* parentRecord = parent ? Find(parent) : nullptr;
    const uintptr_t id = Table().nextHandle++;
    HeadlessWindow& record = Table().windows[id];
    record.parent = parentRecord ? IdOf(parent) : 0;
    record.title = title ? title : "";
    record.rect = MakeRect(x, y, width, height);
    record.visible = visible;
    if (parentRecord) Find(parent)->children.push_back(id);
    return HandleOf(id);
}

void DestroyTree(uintptr_t id) {
    const auto it = Table().windows.find(id);
    if (it == Table().windows.end()) return;
    const std::vector<uintptr_t> children = it->second.children;
    for (uintptr_t child : children) DestroyTree(child);
    Table().windows.erase(id);
}

void Destroy(KelWindow* window) {
    {
        std::lock_guard lock(Table().mutex);
        HeadlessWindow* record = Find(window);
        if (!record) return;
        if (HeadlessWindow* parent = record->parent ? Find(HandleOf(record->parent)) : nullptr)
            std::erase(parent->children, IdOf(window));
        DestroyTree(IdOf(window));
    }
    // Messages still queued for the destroyed windows are dropped by peek.
}

void Move(KelWindow* window, int x, int y, int width, int height) {
    std::lock_guard lock(Table().mutex);
    if (HeadlessWindow* record = Find(window)) record->rect = MakeRect(x, y, width, height);
}

void Show(KelWindow* window, bool visible) {
    std::lock_guard lock(Table().mutex);
    if (HeadlessWindow* record = Find(window)) record->visible = visible;
}

bool IsVisible(KelWindow* window) {
    std::lock_guard lock(Table().mutex);
    const HeadlessWindow* record = Find(window);
    return record && record->visible;
}

KelWindow* Parent(KelWindow* window) {
    std::lock_guard lock(Table().mutex);
    const HeadlessWindow* record = Find(window);
    return record ? HandleOf(record->parent) : nullptr;
}

std::vector<KelWindow*> Children(KelWindow* window) {
    std::lock_guard lock(Table().mutex);
    std::vector<KelWindow*> result;
    if (const HeadlessWindow* record = Find(window))
        for (uintptr_t child : record->children) result.push_back(HandleOf(child));
    return result;
}

KelRect WindowRect(KelWindow* window) {
    std::lock_guard lock(Table().mutex);
    const HeadlessWindow* record = Find(window);
    return record ? record->rect : KelRect{};
}

KelRect ClientRect(KelWindow* window) {
    std::lock_guard lock(Table().mutex);
    const HeadlessWindow* record = Find(window);
    return record ? KelRect{0, 0, record->rect.Width(), record->rect.Height()} : KelRect{};
}

void SetTitle(KelWindow* window, const char* title) {
    std::lock_guard lock(Table().mutex);
    if (HeadlessWindow* record = Find(window)) record->title = title ? title : "";
}

bool Post(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam) {
    if (window && !IsLive(window)) return false;
    queue.push_back(KelMsg{window, message, wParam, lParam});
    return true;
}

void Invalidate(KelWindow* window) {
    if (!IsLive(window)) return;
    const bool queued = std::any_of(queue.begin(), queue.end(), [&](const KelMsg& msg) {
        return msg.window == window && msg.message == WM_PAINT;
    });
    if (!queued) queue.push_back(KelMsg{window, WM_PAINT, 0, 0});
}

void Present(KelWindow* window, const uint32_t* pixels, int width, int height) {
    std::lock_guard lock(Table().mutex);
    HeadlessWindow* record = Find(window);
    if (!record) return;
    KelPicture& picture = record->picture;
    if (!pixels || width <= 0 || height <= 0) {
        picture = KelPicture{};
        return;
    }
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
}

const KelPicture* LastPicture(KelWindow* window) {
    static const KelPicture* empty = new KelPicture;
    std::lock_guard lock(Table().mutex);
    const HeadlessWindow* record = Find(window);
    return record ? &record->picture : empty;
}

// Drops the queued messages of windows that were destroyed.
void DropDeadMessages() {
    std::lock_guard lock(Table().mutex);
    std::erase_if(queue, [](const KelMsg& msg) { return msg.window && !Find(msg.window); });
}

bool Peek(KelMsg* out, bool remove) {
    DropDeadMessages();
    if (queue.empty()) return false;
    if (out) *out = queue.front();
    if (remove) queue.pop_front();
    return true;
}

// Only the calling thread posts to its own queue, so while it waits nothing
// can arrive: a wait on an empty queue sleeps out its timeout, and one
// without a limit answers at once instead of hanging forever.
bool Wait(int timeoutMs) {
    DropDeadMessages();
    if (!queue.empty()) return true;
    if (timeoutMs > 0) {
        timespec delay{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000L};
        while (nanosleep(&delay, &delay) != 0) {
        }
    }
    return false;
}

void Dispatch(const KelMsg*) {}

int ScreenDepth() { return 32; }

const KelWindowSystem headless = {
    Create,   Destroy,    Move,    Show,        IsVisible, Parent, Children, WindowRect, ClientRect,
    SetTitle, Invalidate, Present, LastPicture, Post,      Peek,   Wait,     Dispatch,   ScreenDepth,
};

}  // namespace

const KelWindowSystem* KelHeadlessWindowSystem() { return &headless; }

std::string KelHeadlessWindowTitle(KelWindow* window) {
    std::lock_guard lock(Table().mutex);
    const HeadlessWindow* record = Find(window);
    return record ? record->title : std::string();
}
