// The shared heap. Each block carries a header with its size so that a
// resize can zero exactly the bytes that growth adds.
#include "KelUtils.h"

#include "Internal.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The alignment makes sizeof a multiple of itself, so the bytes right after the header suit any
// ordinary type, as calloc's own address does.
struct alignas(alignof(std::max_align_t)) BlockHeader {
    size_t size;
};
constexpr size_t kHeaderSize = sizeof(BlockHeader);

BlockHeader* HeaderOf(void* block) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - kHeaderSize);
}

void* BlockOf(BlockHeader* header) { return reinterpret_cast<unsigned char*>(header) + kHeaderSize; }

}  // namespace

namespace kelutils {

void OutOfMemory(size_t bytes) {
    std::fprintf(stderr, "KelUtils: out of memory (a block of %zu bytes could not be allocated)\n", bytes);
    std::exit(EXIT_FAILURE);
}

unsigned TableBytes(size_t entries, size_t entrySize) {
    // Dividing first keeps the test itself from wrapping: with 12-byte entries, up to 357913941 of
    // them pass. `entrySize` must not be zero.
    if (entries > 0xFFFFFFFFu / entrySize) OutOfMemory(entries * entrySize);
    return static_cast<unsigned>(entries * entrySize);
}

}  // namespace kelutils

using kelutils::OutOfMemory;

void* KelMalloc(unsigned int size) {
    // The header keeps the request above zero, so a size of 0 still yields a block.
    auto* header = static_cast<BlockHeader*>(std::calloc(1, kHeaderSize + size));
    if (!header) OutOfMemory(size);
    header->size = size;
    return BlockOf(header);
}

void* KelRealloc(void* block, unsigned int size) {
    if (!block) return KelMalloc(size);
    BlockHeader* old = HeaderOf(block);
    // Read before realloc, which may release the old header.
    const size_t oldSize = old->size;
    auto* header = static_cast<BlockHeader*>(std::realloc(old, kHeaderSize + size));
    if (!header) OutOfMemory(size);
    header->size = size;
    void* result = BlockOf(header);
    // Growing from 16 to 40 bytes clears bytes 16 to 39; shrinking clears nothing.
    if (size > oldSize) std::memset(static_cast<unsigned char*>(result) + oldSize, 0, size - oldSize);
    return result;
}

void* KelReCalloc(void* block, unsigned int size) {
    void* result = KelRealloc(block, size);
    std::memset(result, 0, size);
    return result;
}

void _KelFree(void* block) {
    // The C heap knows the header's address, not the caller's.
    if (block) std::free(HeaderOf(block));
}
