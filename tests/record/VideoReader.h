// Reading a recorded file back through FFmpeg's libraries, for tests: every
// frame of its first video stream as 8-bit RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecodedFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
    uint32_t At(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

struct DecodedVideo {
    std::string error;  // empty: read to the end
    std::string codec;  // FFmpeg's short codec name: "h264", "vp9", "gif"
    std::string container;
    double framesPerSecond = 0;
    std::vector<DecodedFrame> frames;
};

DecodedVideo DecodeVideo(const std::string& path);

// A PNG read back as RGB (for numbered PNGs and --shot pictures); false
// when it cannot be read.
bool ReadPng(const std::string& path, DecodedFrame* out);

// How far two pictures of the same size are apart: the mean absolute
// difference per colour component, and the share of pixels where some
// component differs by more than `far`.
struct PictureDifference {
    double mean = 0;
    double farShare = 0;
};
PictureDifference ComparePictures(const DecodedFrame& a, const DecodedFrame& b, int far = 48);
