// Window-message callbacks: entries in one array, window slots in another,
// both grown in steps of 50. Walks go by index and re-read the arrays, which
// a callback may grow by registering more callbacks. A removed entry leaves
// its window's list and is used again by a later registration (once no
// dispatch is walking); a window without entries gives its slot up, so that
// windows made and destroyed for ever keep both arrays small.
#include "KelUtils.h"

#include <vector>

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
    int firstEntry;  // -1: the slot is free
};

MessageEntry* entries = nullptr;
int entryCount = 0;
WindowSlot* slots = nullptr;
int slotCount = 0;
std::vector<int> freeEntries;  // removed entries that may be used again
// Removed during a dispatch: disabled at once, taken out of their lists
// after it (a dispatch may stand on them).
std::vector<std::pair<KelWindow*, int>> pendingEntries;
int dispatchDepth = 0;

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
        if (slots[slot].firstEntry != -1 && slots[slot].window == window) return slot;
    return -1;
}

int NewEntry(const MessageEntry& entry) {
    if (freeEntries.empty()) return Append(entries, entryCount, entry);
    const int index = freeEntries.back();
    freeEntries.pop_back();
    entries[index] = entry;
    return index;
}

int NewSlot(const WindowSlot& slot) {
    for (int i = 0; i < slotCount; ++i) {
        if (slots[i].firstEntry == -1) {
            slots[i] = slot;
            return i;
        }
    }
    return Append(slots, slotCount, slot);
}

void Unlink(KelWindow* window, int target) {
    const int slot = FindSlot(window);
    if (slot < 0) return;
    int previous = -1;
    for (int entry = slots[slot].firstEntry; entry != -1; previous = entry, entry = entries[entry].next) {
        if (entry != target) continue;
        if (previous == -1) {
            slots[slot].firstEntry = entries[entry].next;  // -1: the slot is free again
        } else {
            entries[previous].next = entries[entry].next;
        }
        freeEntries.push_back(entry);
        return;
    }
}

// Disables the first entry of `window` matching `match` and takes it out of
// its list (after the dispatch under way, if any).
template <typename Match>
void RemoveEntry(KelWindow* window, Match match) {
    const int slot = FindSlot(window);
    if (slot < 0) return;
    for (int entry = slots[slot].firstEntry; entry != -1; entry = entries[entry].next) {
        if (!entries[entry].callback || !match(entries[entry])) continue;
        entries[entry].callback = nullptr;
        if (dispatchDepth > 0) {
            pendingEntries.emplace_back(window, entry);
        } else {
            Unlink(window, entry);
        }
        return;
    }
}

}  // namespace

int KelMessageAddCallback(unsigned message, KelMessageCallback callback, KelWindow* window, void* userData) {
    if (!callback) return -1;
    const int entry = NewEntry(MessageEntry{message, callback, userData, -1});
    const int slot = FindSlot(window);
    if (slot < 0) return NewSlot(WindowSlot{window, entry});
    int last = slots[slot].firstEntry;
    while (entries[last].next != -1) last = entries[last].next;
    entries[last].next = entry;
    return slot;
}

void KelMessageRemoveCallback(unsigned message, KelMessageCallback callback, KelWindow* window) {
    RemoveEntry(window,
                [&](const MessageEntry& e) { return e.message == message && e.callback == callback; });
}

void KelMessageRemoveCallback(unsigned message, KelMessageCallback callback, KelWindow* window,
                              void* userData) {
    RemoveEntry(window, [&](const MessageEntry& e) {
        return e.message == message && e.callback == callback && e.userData == userData;
    });
}

int32_t KelDispatchMessage(KelWindow* window, unsigned message, uint32_t wParam, int32_t lParam) {
    // Key-down messages of every window, like messages posted to the thread,
    // go to the callbacks of the null window.
    const int slot = FindSlot(message == WM_KEYDOWN ? nullptr : window);
    if (slot < 0) return 0;
    int32_t called = 0;
    ++dispatchDepth;
    for (int entry = slots[slot].firstEntry; entry != -1; entry = entries[entry].next) {
        const MessageEntry current = entries[entry];
        if ((current.message == message || current.message == 0) && current.callback) {
            current.callback(window, message, wParam, lParam, current.userData);
            called = 1;
        }
    }
    if (--dispatchDepth == 0) {
        const auto pending = std::move(pendingEntries);
        pendingEntries.clear();
        for (const auto& [where, entry] : pending) Unlink(where, entry);
    }
    return called;
}

int32_t KelDispatchMessage(const KelMsg* msg) {
    if (!msg) return 0;
    return KelDispatchMessage(msg->window, msg->message, msg->wParam, msg->lParam);
}
