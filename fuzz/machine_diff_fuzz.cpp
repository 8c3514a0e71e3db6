// Differential: any bytes as a code image, run by the byte interpreter and by
// the translated fast path in slices of a small instruction budget (the
// first byte chooses it, so slices end in the middle of statements). A first
// byte with its high bit set instead takes the next four bytes as the seed of
// a random program in the compiler's shapes (calls and recursion when bit 6
// is set too; vector locals, faults and frames included), so that the
// fuzzer reaches deep into translated code as well as into broken images. After
// every slice both runs must have the same slice result and the same state:
// value and tag areas, top, pc, frames and marks. Only the machine runs (no
// world, no built-in handlers); the clock stands still.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Check.h"
#include "KelUtils.h"
#include "RandomProgram.h"
#include "machine/Machine.h"
#include "machine/Testing.h"

namespace {

constexpr int kSlices = 16;
// Between slices the value and tag areas are compared where programs mostly write (its
// first cells and those around the top slot); after the last slice, whole.
constexpr int kLowCells = 4096;
constexpr int kCellsAroundTop = 256;

uint64_t StillClock() { return 1000000; }
void NoSleep(uint32_t) {}

struct State {
    int result = 0;
    bool active = false;
    bool reset = false;
    uint32_t pc = 0;
    int64_t top = 0, frameBase = 0, tagFrameBase = 0;
    int64_t callMark = -1;  // (-1: none)
    int32_t frameStart = 0, depth = 0, markCount = 0;
    uint64_t values = 0, tags = 0, frames = 0, marks = 0;  // hashes
    bool operator==(const State&) const = default;
};

// A hash of whole 64-bit words (every size here is a multiple of 4; a
// trailing half word is taken alone). Any difference in the bytes changes it
// with overwhelming likelihood.
// (Not instrumented: it reads the areas of a live context, a few hundred
// kilobytes per slice, and would otherwise dominate the run time.)
__attribute__((no_sanitize("address", "undefined"))) uint64_t Hash(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    for (; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

State Take(const MachineContext& c, int result, bool whole) {
    State s;
    s.result = result;
    s.active = ActiveContext() == &c;
    s.reset = c.valueArea == nullptr;
    if (s.reset) return s;
    s.pc = c.pc;
    s.top = c.top - c.valueArea;
    s.frameBase = c.frameBase - c.valueArea;
    s.tagFrameBase = c.tagFrameBase - c.tagArea;
    s.callMark = c.callMark != nullptr ? c.callMark - c.valueArea : -1;
    s.frameStart = c.frameStart;
    s.depth = c.depth;
    s.markCount = c.markCount;
    if (whole) {
        s.values = Hash(c.valueArea, kCellCount * sizeof(int32_t));
        s.tags = Hash(c.tagArea, kCellCount);
    } else {
        const int64_t from = std::max<int64_t>(kLowCells, s.top - kCellsAroundTop);
        const int64_t to = std::min<int64_t>(kCellCount, s.top + kCellsAroundTop);
        s.values =
            Hash(c.valueArea, kLowCells * sizeof(int32_t)) ^
            (from < to ? Hash(c.valueArea + from, static_cast<size_t>(to - from) * sizeof(int32_t)) : 0);
        s.tags = Hash(c.tagArea, kLowCells) ^
                 (from < to ? Hash(c.tagArea + from, static_cast<size_t>(to - from)) : 0);
    }
    const int depth = c.depth < 0 ? 0 : (c.depth > kMaxCallDepth ? kMaxCallDepth : c.depth);
    s.frames = Hash(c.returnStack, 5 * sizeof(uint32_t) * static_cast<size_t>(depth));
    const int marks = c.markCount < 0 ? 0 : (c.markCount > kMarkStackSize ? kMarkStackSize : c.markCount);
    s.marks = Hash(c.markStack, sizeof(int32_t) * static_cast<size_t>(marks));
    return s;
}

std::vector<State> Run(const uint8_t* code, size_t size, uint64_t budget, bool fast) {
    ResetMachineForTesting();
    SetTimeSource(StillClock);
    SetSleepFunction(NoSleep);
    SetTimeBase();
    SetFastPathEnabled(fast);
    CodeImage image;
    image.size = static_cast<uint32_t>(size);
    image.code = static_cast<uint8_t*>(KelMalloc(image.size ? image.size : 1));
    if (size) std::memcpy(image.code, code, size);
    std::vector<State> states;
    if (RunCodeImage(image) != 1) return states;
    MachineContext* context = ActiveContext();
    SetInstructionBudget(budget);
    for (int i = 0; i < kSlices && ActiveContext() != nullptr; ++i) {
        const int result = static_cast<int>(RunSlice());
        states.push_back(Take(*context, result, i == kSlices - 1 || ActiveContext() == nullptr));
    }
    return states;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 14) return 0;
    if (!InstructionBudgetAvailable()) return 0;
    const uint64_t budget = 1 + data[0] % 200;
    std::vector<uint8_t> image(data + 1, data + size);
    if ((data[0] & 0x80) != 0 && size >= 5) {
        uint32_t seed;
        std::memcpy(&seed, data + 1, 4);
        image = RandomProgram(seed, (data[0] & 0x40) != 0).Make().Bytes();
    }
    const std::vector<State> bytes = Run(image.data(), image.size(), budget, false);
    const std::vector<State> fast = Run(image.data(), image.size(), budget, true);
    FUZZ_CHECK(bytes.size() == fast.size());
    for (size_t i = 0; i < bytes.size(); ++i) FUZZ_CHECK(bytes[i] == fast[i]);
    ResetMachineForTesting();
    return 0;
}
