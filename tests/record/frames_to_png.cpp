// Writes frames of a recorded file as PNG pictures, to look at them:
// frames_to_png FILE OUT_PREFIX [FRAME...] (all frames without a list).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VideoReader.h"
#include "record/PngFile.h"

// Returns 2 for wrong usage and 1 when decoding ended with an error, even though the frames
// decoded before the error are still written.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: frames_to_png FILE OUT_PREFIX [FRAME...]\n");
        return 2;
    }
    const DecodedVideo video = DecodeVideo(argv[1]);
    std::printf("%s %s, %zu frames, %.3f fps%s%s\n", video.container.c_str(), video.codec.c_str(),
                video.frames.size(), video.framesPerSecond, video.error.empty() ? "" : ", ",
                video.error.c_str());
    // k counts from 0, while file names and the command line count from 1: k = 0 writes
    // OUT_PREFIX1.png. Numbers past the end are skipped silently.
    auto write = [&](size_t k) {
        if (k >= video.frames.size()) return;
        const DecodedFrame& f = video.frames[k];
        KelPicture picture;
        picture.width = f.width;
        picture.height = f.height;
        for (size_t i = 0; i < f.rgb.size(); i += 3)
            picture.pixels.push_back(0xFF000000u | uint32_t(f.rgb[i]) << 16 | uint32_t(f.rgb[i + 1]) << 8 |
                                     f.rgb[i + 2]);
        const std::string name = std::string(argv[2]) + std::to_string(k + 1) + ".png";
        if (WritePng(name, picture)) std::printf("%s\n", name.c_str());
    };
    if (argc == 3)
        for (size_t k = 0; k < video.frames.size(); ++k) write(k);
    // atoi gives 0 for text that is no number. Subtracting 1 then wraps to the largest size_t,
    // which the range check in write turns away.
    for (int i = 3; i < argc; ++i) write(size_t(std::atoi(argv[i])) - 1);
    return video.error.empty() ? 0 : 1;
}
