// Window-message callbacks: entries in one array, window slots in another,
// both grown in steps of 50. Walks go by index and re-read the arrays, which
// a callback may grow by registering more callbacks.
#include "KelUtils.h"

#include "Internal.h"

namespace {

constexpr int kGrowthStep = 50;

struct MessageEntry {
    unsigned message;             // 0: every message
    KelMessageCallback callback;  // null once removed
    void* userData;
    int next;  // -1: end of the window's list
};

struct WindowSlot {
    KelWindow* window;
    int firstEntry;
};

MessageEntry* entries = nullptr;
int entryCount = 0;
WindowSlot* slots = nullptr;
int slotCount = 0;

template <typename Item>
int Append(Item*& array, int& count, const Item& item) {
    if (count % kGrowthStep == 0) {
        const size_t capacity = static_cast<size_t>(count) + kGrowthStep;
        array = static_cast<Item*>(KelRealloc(array, kelutils::TableBytes(capacity, sizeof(Item))));
    }
    array[count] = item;
    return count++;
}

int FindSlot(KelWindow* window) {
    for (int slot = 0; slot < slotCount; ++slot)
        if (slots[slot].window == window) return slot;
    return -1;
}

}  // namespace

int KelMessageAddCallback(unsigned message, KelMessageCallback callback, KelWindow* window, void* userData) {
    if (!callback) return -1;
    const int entry = Append(entries, entryCount, MessageEntry{message, callback, userData, -1});
    const int slot = FindSlot(window);
    if (slot < 0) return Append(slots, slotCount, WindowSlot{window, entry});
    int last = slots[slot].firstEntry;
    while (entries[last].next != -1) last = entries[last].next;
    entries[last].next = entry;
    return slot;
}

void KelMessageRemoveCallback(unsigned message, KelMessageCallback callback, KelWindow* window) {
    const int slot = FindSlot(window);
    if (slot < 0) return;
    for (int entry = slots[slot].firstEntry; entry != -1; entry = entries[entry].next) {
        if (entries[entry].message == message && entries[entry].callback == callback) {
            entries[entry].callback = nullptr;
            return;
        }
    }
}

int32_t KelDispatchMessage(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam) {
    // Key-down messages of every window, like messages posted to the thread,
    // go to the callbacks of the null window.
    const int slot = FindSlot(message == WM_KEYDOWN ? nullptr : window);
    if (slot < 0) return 0;
    int32_t called = 0;
    for (int entry = slots[slot].firstEntry; entry != -1; entry = entries[entry].next) {
        const MessageEntry current = entries[entry];
        if ((current.message == message || current.message == 0) && current.callback) {
            current.callback(window, message, wParam, lParam, current.userData);
            called = 1;
        }
    }
    return called;
}

int32_t KelDispatchMessage(const KelMsg* msg) {
    if (!msg) return 0;
    return KelDispatchMessage(msg->window, msg->message, msg->wParam, msg->lParam);
}
