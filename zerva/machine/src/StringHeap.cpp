// The string heap: 32-byte blocks, a usage map (0 free, 0xFF used), a search
// hint. The store starts at 4 KiB and doubles when it grows (up to the
// 64 MiB limit), so filling it costs linear time. The block store keeps one byte beyond its
// capacity that is never written, so every block's text ends in a NUL
// inside the store even when a stray handle points into the middle of a
// string.
#include <algorithm>
#include <cstring>

#include "KelUtils.h"
#include "StringHeapInternal.h"
#include "machine/Machine.h"

namespace {

constexpr uint32_t kBlockBytes = 32;

struct StringHeap {
    char* store = nullptr;     // capacity + 1 bytes
    uint8_t* usage = nullptr;  // one entry per block
    uint32_t capacity = 0;     // bytes of block store
    uint32_t hint = 0;
};

StringHeap heap;

uint32_t BlockCount() { return heap.capacity / kBlockBytes; }

uint32_t BlocksFor(size_t length) { return static_cast<uint32_t>((length + 1) / kBlockBytes + 1); }

bool Grow() {
    if (heap.capacity + kStringHeapGrowth > kStringHeapMaxBytes) return false;
    uint32_t oldBlocks = BlockCount();
    const uint64_t doubled = heap.capacity == 0 ? kStringHeapGrowth : 2ull * heap.capacity;
    heap.capacity = static_cast<uint32_t>(std::min<uint64_t>(doubled, kStringHeapMaxBytes));
    heap.store = static_cast<char*>(KelRealloc(heap.store, heap.capacity + 1));
    heap.usage = static_cast<uint8_t*>(KelRealloc(heap.usage, BlockCount()));
    std::memset(heap.usage + oldBlocks, 0, BlockCount() - oldBlocks);
    heap.store[heap.capacity] = '\0';
    return true;
}

}  // namespace

int32_t StringHeapMake(const char* text) {
    if (text == nullptr) text = "";
    size_t length = std::strlen(text);
    if (length >= kStringHeapMaxBytes) return -1;
    if (heap.capacity == 0 && !Grow()) return -1;
    uint32_t count = BlocksFor(length);
    while (static_cast<uint64_t>(count) * kBlockBytes > heap.capacity) {
        if (!Grow()) return -1;
    }
    if (heap.hint >= BlockCount()) return -1;
    uint32_t start = heap.hint;
    uint32_t position = start;
    while (position - start < count) {
        while (BlockCount() - position <= count) {
            if (!Grow()) return -1;
        }
        if (heap.usage[position] != 0) {
            start = position + 1;
            position = start;
            continue;
        }
        ++position;
    }
    std::memset(heap.usage + start, 0xFF, count);
    heap.hint = start + count;
    std::memcpy(heap.store + static_cast<size_t>(start) * kBlockBytes, text, length + 1);
    return static_cast<int32_t>(start);
}

const char* StringHeapGet(int32_t handle) {
    if (handle < 0 || static_cast<uint32_t>(handle) >= BlockCount()) return nullptr;
    return heap.store + static_cast<size_t>(handle) * kBlockBytes;
}

void StringHeapRelease(int32_t handle) {
    if (handle < 0 || static_cast<uint32_t>(handle) >= BlockCount()) return;
    if (heap.usage[handle] == 0) return;
    heap.hint = static_cast<uint32_t>(handle);
    uint32_t count = BlocksFor(std::strlen(StringHeapGet(handle)));
    uint32_t end = std::min(BlockCount(), static_cast<uint32_t>(handle) + count);
    std::memset(heap.usage + handle, 0, end - static_cast<uint32_t>(handle));
}

uint32_t StringHeapCapacity() { return heap.capacity; }

uint32_t StringHeapUsedBlocks() {
    uint32_t used = 0;
    for (uint32_t i = 0; i < BlockCount(); ++i) used += heap.usage[i] != 0;
    return used;
}

uint32_t StringHeapHint() { return heap.hint; }

bool StringHeapBlockUsed(uint32_t block) { return block < BlockCount() && heap.usage[block] != 0; }

void ResetStringHeap() {
    _KelFree(heap.store);
    _KelFree(heap.usage);
    heap = StringHeap{};
}
