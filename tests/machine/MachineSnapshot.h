// Everything a program can observe of a context, taken at a slice end, for
// tests that run one image two ways and compare.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "machine/Machine.h"

struct MachineSnapshot {
    SliceResult result = SliceResult::Inactive;  // the slice result that led here
    bool active = false;                         // the context is the active one
    std::vector<int32_t> values;
    std::vector<uint8_t> tags;
    uint32_t pc = 0;
    int64_t top = 0, frameBase = 0, tagFrameBase = 0;
    int64_t callMark = -1;  // (-1: none)
    int32_t frameStart = 0, depth = 0, markCount = 0;
    std::vector<uint32_t> frames;
    std::vector<int32_t> marks;

    bool operator==(const MachineSnapshot&) const = default;
};

inline MachineSnapshot TakeSnapshot(const MachineContext& c, SliceResult result = SliceResult::Inactive) {
    MachineSnapshot s;
    s.result = result;
    s.active = ActiveContext() == &c;
    if (c.valueArea == nullptr) return s;  // reset
    s.values.assign(c.valueArea, c.valueArea + kCellCount);
    s.tags.assign(c.tagArea, c.tagArea + kCellCount);
    s.pc = c.pc;
    s.top = c.top - c.valueArea;
    s.frameBase = c.frameBase - c.valueArea;
    s.tagFrameBase = c.tagFrameBase - c.tagArea;
    s.callMark = c.callMark != nullptr ? c.callMark - c.valueArea : -1;
    s.frameStart = c.frameStart;
    s.depth = c.depth;
    s.markCount = c.markCount;
    s.frames.assign(c.returnStack, c.returnStack + 5 * std::max(0, std::min(c.depth, kMaxCallDepth)));
    s.marks.assign(c.markStack, c.markStack + std::max(0, std::min(c.markCount, kMarkStackSize)));
    return s;
}
