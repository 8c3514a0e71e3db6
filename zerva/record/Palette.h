// Reducing a picture to 256 colours for GIF frames (median cut).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PaletteReducer {
public:
    // `pixels`: width x height 0xAARRGGBB values, rows `stride` pixels apart.
    // Writes one palette index per pixel into `indices` (rows `indexStride`
    // bytes apart) and 256 opaque 0xFFRRGGBB entries into `palette`.
    void Reduce(const uint32_t* pixels, int width, int height, ptrdiff_t stride, uint8_t* indices,
                ptrdiff_t indexStride, uint32_t palette[256]);

private:
    struct Bin {
        uint32_t key;  // 5 bits each of red, green and blue
        uint32_t count;
        uint64_t red, green, blue;  // sums of the 8-bit components
    };
    std::vector<uint32_t> m_counts;
    std::vector<uint64_t> m_sums;
    std::vector<uint8_t> m_lookup;
    std::vector<Bin> m_bins;
};
