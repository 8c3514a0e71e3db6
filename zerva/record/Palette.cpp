/*
 * Counts the picture's pixels in bins of 5 bits per component, cuts the filled bins into at most
 * 256 boxes and gives each box the mean colour of its pixels. The boxes are separate ranges of
 * m_bins, so cutting one only reorders the bins inside it. m_lookup then leads from a bin to its
 * box, and a second pass over the pixels writes the indices. The member vectors are refilled by
 * each call, so no result carries over from one picture to the next.
 */
#include "Palette.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint32_t kKeys = 1u << 15;

// Drops alpha and the low three bits of each component: 0xFFFF8000 gives 31, 16 and 0, so the key
// is 31 * 1024 + 16 * 32 = 32256.
uint32_t KeyOf(uint32_t pixel) {
    return ((pixel >> 19) & 0x1F) << 10 | ((pixel >> 11) & 0x1F) << 5 | ((pixel >> 3) & 0x1F);
}
// Axis 0 is red, 1 green and 2 blue, at shifts of 10, 5 and 0.
uint32_t Component(uint32_t key, int axis) { return (key >> (10 - 5 * axis)) & 0x1F; }

struct Box {
    size_t begin, end;  // bins [begin, end)
    uint64_t weight;    // pixels
    int axis;           // the component with the widest range
    uint32_t extent;    // that range
};

}  // namespace

void PaletteReducer::Reduce(const uint32_t* pixels, int width, int height, ptrdiff_t stride, uint8_t* indices,
                            ptrdiff_t indexStride, uint32_t palette[256]) {
    m_counts.assign(kKeys, 0);
    m_sums.assign(size_t(kKeys) * 3, 0);
    m_lookup.assign(kKeys, 0);
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = pixels + y * stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = row[x], key = KeyOf(p);
            ++m_counts[key];
            // The sums take all 8 bits, so the palette's means are finer than the 5-bit keys.
            m_sums[key * 3] += (p >> 16) & 0xFF;
            m_sums[key * 3 + 1] += (p >> 8) & 0xFF;
            m_sums[key * 3 + 2] += p & 0xFF;
        }
    }
    m_bins.clear();
    for (uint32_t key = 0; key < kKeys; ++key)
        if (m_counts[key])
            m_bins.push_back({key, m_counts[key], m_sums[key * 3], m_sums[key * 3 + 1], m_sums[key * 3 + 2]});

    // Has to run again whenever a box's range changes, as the choice of the next box rests on its
    // weight and extent.
    auto measure = [this](Box& box) {
        std::array<uint32_t, 3> low{31, 31, 31}, high{0, 0, 0};
        box.weight = 0;
        for (size_t i = box.begin; i < box.end; ++i) {
            box.weight += m_bins[i].count;
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], Component(m_bins[i].key, axis));
                high[axis] = std::max(high[axis], Component(m_bins[i].key, axis));
            }
        }
        box.axis = 0;
        box.extent = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const uint32_t extent = high[axis] >= low[axis] ? high[axis] - low[axis] : 0;
            if (extent > box.extent) {
                box.extent = extent;
                box.axis = axis;
            }
        }
    };

    std::vector<Box> boxes;
    if (!m_bins.empty()) {
        boxes.push_back({0, m_bins.size(), 0, 0, 0});
        measure(boxes.back());
    }
    // Split the box with the most pixels times colour range at its weighted
    // median along its widest component, until there are 256.
    while (boxes.size() < 256) {
        size_t chosen = boxes.size();
        uint64_t best = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const uint64_t score = boxes[i].weight * boxes[i].extent;
            if (boxes[i].end - boxes[i].begin > 1 && score > best) {
                best = score;
                chosen = i;
            }
        }
        // Bins have distinct keys, so a box with two or more of them has a score above 0. When
        // none is chosen, each box holds a single bin and nothing is left to cut.
        if (chosen == boxes.size()) break;
        Box& box = boxes[chosen];
        const int axis = box.axis;
        std::sort(m_bins.begin() + box.begin, m_bins.begin() + box.end, [axis](const Bin& a, const Bin& b) {
            return Component(a.key, axis) < Component(b.key, axis);
        });
        uint64_t running = 0;
        size_t split = box.begin + 1;
        // Counts of 5, 1, 1, 1 (weight 8) split after the first bin, as 5 * 2 >= 8; 1, 1, 1, 5
        // split before the last. The loop's bound leaves the upper half at least one bin.
        for (size_t i = box.begin; i + 1 < box.end; ++i) {
            running += m_bins[i].count;
            split = i + 1;
            if (running * 2 >= box.weight) break;
        }
        Box upper{split, box.end, 0, 0, 0};
        box.end = split;
        // Measured before push_back, which may move the boxes and leave `box` dangling.
        measure(box);
        measure(upper);
        boxes.push_back(upper);
    }

    // Entries without a box stay opaque black.
    std::fill(palette, palette + 256, 0xFF000000u);
    for (size_t b = 0; b < boxes.size(); ++b) {
        uint64_t count = 0, red = 0, green = 0, blue = 0;
        for (size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
            count += m_bins[i].count;
            red += m_bins[i].red;
            green += m_bins[i].green;
            blue += m_bins[i].blue;
            m_lookup[m_bins[i].key] = uint8_t(b);
        }
        if (count == 0) continue;
        // Rounds to the nearest value: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
        auto mean = [count](uint64_t sum) { return uint32_t((sum + count / 2) / count); };
        palette[b] = 0xFF000000u | mean(red) << 16 | mean(green) << 8 | mean(blue);
    }

    for (int y = 0; y < height; ++y) {
        const uint32_t* row = pixels + y * stride;
        uint8_t* out = indices + y * indexStride;
        for (int x = 0; x < width; ++x) out[x] = m_lookup[KeyOf(row[x])];
    }
}
