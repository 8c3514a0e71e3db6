// Recordings written by zerva_record and read back through FFmpeg's
// decoders: frame counts, sizes, rates and pictures; file names; failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VideoReader.h"
#include "record/Recording.h"

namespace {

// Starts each test with an empty folder. The checks for files that must not exist, such as
// f004.png or anything named empty*, depend on that.
std::string Folder(const std::string& name) {
    const std::string folder = std::string(ZERVA_BINARY_DIR) + "/tests/record/work/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Frame k of a small animation: a dark blue-grey background with a smooth
// ramp, and a yellow square moving to the right.
KelPicture Animation(int width, int height, int k) {
    KelPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Only red has the ramp: at width 96 it runs from 0x40 to 0x40 + 95 * 64 / 96 = 0x7F.
            // The added part stays below 64 at any width, so it can't carry into the alpha byte.
            // The slow change suits lossy encoders, and the low values keep the background far
            // from the yellow square.
            uint32_t p = 0xFF000000u | uint32_t(0x40 + x * 64 / width) << 16 | 0x40u << 8 | 0x50u;
            // The square moves 3 pixels a frame. In frame 11 it covers columns 37 to 52, still
            // inside a width of 96. Pictures of 8 rows or fewer show none of it, because it starts
            // at row 8.
            const int left = 4 + k * 3;
            if (x >= left && x < left + 16 && y >= 8 && y < 24) p = 0xFFFFE020u;
            picture.pixels[size_t(y) * width + x] = p;
        }
    }
    return picture;
}

// Drops alpha and splits each 0xAARRGGBB value into bytes in the order R, G, B. That is the layout
// DecodeVideo and ReadPng produce, so a source picture can be compared with a decoded one
// directly.
DecodedFrame AsFrame(const KelPicture& picture) {
    DecodedFrame frame;
    frame.width = picture.width;
    frame.height = picture.height;
    for (uint32_t p : picture.pixels) {
        frame.rgb.push_back(uint8_t(p >> 16));
        frame.rgb.push_back(uint8_t(p >> 8));
        frame.rgb.push_back(uint8_t(p));
    }
    return frame;
}

// Every kind: 12 frames of 96x64 read back with the right count, size,
// rate and pictures (video within a lossy encoder's tolerance).
TEST(Recording, EveryKindReadsBackFrameForFrame) {
    const std::string folder = Folder("kinds");
    struct Case {
        const char* name;
        const char* codec;
        double meanTolerance;
    } cases[] = {{"run.mp4", "h264", 3.0}, {"run.webm", "vp9", 4.0}, {"run.gif", "gif", 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        std::string error;
        std::unique_ptr<Recording> recording = Recording::Open({path, 96, 64, 30}, &error);
        ASSERT_TRUE(recording) << error;
        for (int k = 0; k < 12; ++k)
            ASSERT_TRUE(recording->Add(Animation(96, 64, k), k)) << recording->Error();
        // The file is read back only after Finish has succeeded.
        ASSERT_TRUE(recording->Finish()) << recording->Error();
        EXPECT_EQ(recording->PicturesWritten(), 12);

        const DecodedVideo video = DecodeVideo(path);
        ASSERT_EQ(video.error, "");
        EXPECT_EQ(video.codec, c.codec);
        // An ASSERT, not an EXPECT, because the loop below indexes twelve frames and must not run
        // on a shorter list.
        ASSERT_EQ(video.frames.size(), 12u);
        // GIF stores delays in hundredths of a second, and 100 / 30 is not a whole number, so 30
        // frames a second can't be held exactly and the rate is not compared.
        if (std::string(c.codec) != "gif") {
            EXPECT_NEAR(video.framesPerSecond, 30.0, 0.01);
        }
        for (int k = 0; k < 12; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(video.frames[k].width, 96);
            ASSERT_EQ(video.frames[k].height, 64);
            const PictureDifference d = ComparePictures(video.frames[k], AsFrame(Animation(96, 64, k)));
            EXPECT_LT(d.mean, c.meanTolerance);
            // 0.03 of 96 * 64 = 6144 pixels is about 184, which leaves room for blur along the
            // edges of the square.
            EXPECT_LT(d.farShare, 0.03);
            // The square is where frame k put it, not where another frame did.
            const uint32_t centre = video.frames[k].At(4 + k * 3 + 8, 16);
            // The sample point is 8 pixels inside the square both ways; for frame 11 it is (45,
            // 16). The square has red 0xFF and green 0xE0, the background at most 0x7F and 0x40,
            // so these limits tell them apart even after lossy coding.
            EXPECT_GT(centre >> 16 & 0xFF, 0xD0u) << std::hex << centre;
            EXPECT_GT(centre >> 8 & 0xFF, 0xC0u) << std::hex << centre;
        }
    }
}

TEST(Recording, NumberedPngsAreExactAndNumberedFromOne) {
    const std::string folder = Folder("pngs");
    std::string error;
    std::unique_ptr<Recording> recording = Recording::Open({folder + "/f%03d.png", 40, 30, 60}, &error);
    ASSERT_TRUE(recording) << error;
    EXPECT_EQ(recording->Kind(), RecordingKind::NumberedPngs);
    // File numbers count the pictures written, not the frames. Frames 0, 1 and 5 become f001, f002
    // and f003, and the gap between 1 and 5 adds no file.
    for (int k : {0, 1, 1, 5})
        ASSERT_TRUE(recording->Add(Animation(40, 30, k), k));  // the repeated 1 is dropped
    ASSERT_TRUE(recording->Finish());
    EXPECT_EQ(recording->PicturesWritten(), 3);
    const int shown[] = {0, 1, 5};
    for (int n = 1; n <= 3; ++n) {
        DecodedFrame frame;
        ASSERT_TRUE(ReadPng(folder + "/f00" + std::to_string(n) + ".png", &frame)) << n;
        // PNG is lossless, so the mean must be exactly 0. This checks the size too, since
        // ComparePictures reports 255 for pictures of different sizes.
        EXPECT_EQ(ComparePictures(frame, AsFrame(Animation(40, 30, shown[n - 1]))).mean, 0.0) << n;
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/f004.png"));
}

// Pictures of another size than the recording's, frames that do not
// advance, and gaps in the frame numbers.
TEST(Recording, SizesAndFrameNumbers) {
    const std::string folder = Folder("sizes");
    std::string error;
    // An odd size gets its last column and row once more in a video.
    std::unique_ptr<Recording> odd = Recording::Open({folder + "/odd.mp4", 97, 65, 60}, &error);
    ASSERT_TRUE(odd) << error;
    ASSERT_TRUE(odd->Add(Animation(97, 65, 0), 0));
    ASSERT_TRUE(odd->Add(Animation(48, 32, 1), 1));  // scaled up
    ASSERT_TRUE(odd->Add(Animation(97, 65, 2), 1));  // not after the last: dropped
    ASSERT_TRUE(odd->Add(Animation(97, 65, 3), 4));  // a gap: the picture lasts longer
    ASSERT_TRUE(odd->Finish());
    // Frames 0, 1 and 4 are kept. The second picture numbered 1 is dropped, yet Add still returns
    // true for it, so a caller can't tell a dropped picture from a written one by the result.
    EXPECT_EQ(odd->PicturesWritten(), 3);
    const DecodedVideo video = DecodeVideo(folder + "/odd.mp4");
    ASSERT_EQ(video.error, "");
    // The gap from frame 1 to frame 4 is not filled with copies: the decoder gives back three
    // frames, not five.
    ASSERT_EQ(video.frames.size(), 3u);
    for (const DecodedFrame& f : video.frames) {
        // 97x65 becomes 98x66. Video with 4:2:0 colour stores one colour sample for every two
        // columns and two rows, which calls for even sizes. The 48x32 picture must come out at
        // this size as well.
        EXPECT_EQ(f.width, 98);
        EXPECT_EQ(f.height, 66);
    }

    std::unique_ptr<Recording> gif = Recording::Open({folder + "/odd.gif", 97, 65, 60}, &error);
    ASSERT_TRUE(gif) << error;
    ASSERT_TRUE(gif->Add(Animation(97, 65, 0), 0));
    ASSERT_TRUE(gif->Finish());
    const DecodedVideo gifVideo = DecodeVideo(folder + "/odd.gif");
    ASSERT_EQ(gifVideo.frames.size(), 1u);
    EXPECT_EQ(gifVideo.frames[0].width, 97) << "a GIF keeps an odd size";

    // A recording with no pictures is no recording: no file is left, for
    // any kind.
    for (const char* name : {"empty.webm", "empty.mp4", "empty.gif", "empty%d.png"}) {
        SCOPED_TRACE(name);
        // Open can't know that no picture will follow, so it succeeds, and the failure is reported
        // by Finish.
        std::unique_ptr<Recording> empty = Recording::Open({folder + "/" + name, 32, 32, 60}, &error);
        ASSERT_TRUE(empty) << error;
        EXPECT_FALSE(empty->Finish());
        EXPECT_EQ(empty->Error(), "no frame was recorded");
    }
    // Collects both the final names and any dot file, so that a hidden leftover fails the test as
    // well.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("empty", 0) == 0 ||
            entry.path().filename().string()[0] == '.')
            left.push_back(entry.path().filename().string());
    // left[0] is read only when the check fails, because gtest evaluates the streamed message only
    // then. With an empty list it would be out of range.
    EXPECT_TRUE(left.empty()) << left[0];
}

// The ending chooses the kind, in upper or lower case. A PNG name also needs exactly one %d, with
// an optional short width: %04d passes and %123d does not. A doubled %% stands for a percent sign
// and is no number, so "f%%.png" is refused while "100%%/f%d.png" is accepted. A video name with
// %d is refused, but the lone percent in "100%/a.mp4" is allowed.
TEST(Recording, FileNamesChooseTheKind) {
    struct Case {
        const char* path;
        bool valid;
        RecordingKind kind;
    } cases[] = {
        {"out.mp4", true, RecordingKind::Mp4},
        {"OUT.MP4", true, RecordingKind::Mp4},
        {"dir/a.webm", true, RecordingKind::WebM},
        {"a.Gif", true, RecordingKind::Gif},
        {"f%04d.png", true, RecordingKind::NumberedPngs},
        {"%d.PNG", true, RecordingKind::NumberedPngs},
        {"%d", false, {}},
        {"h%d.mp4", false, {}},
        {"100%%/f%d.png", true, RecordingKind::NumberedPngs},
        {"out.avi", false, {}},
        {"out", false, {}},
        {"f%s.png", false, {}},
        {"f%d%d.png", false, {}},
        {"f%n.png", false, {}},
        {"f%.png", false, {}},
        {"f%123d.png", false, {}},
        {"100%/a.mp4", true, RecordingKind::Mp4},
        {"f%%.png", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string problem;
        const std::optional<RecordingKind> kind = RecordingKindOf(c.path, &problem);
        EXPECT_EQ(kind.has_value(), c.valid);
        // EXPECT_EQ above doesn't stop the test, so kind is checked again before it is
        // dereferenced. The {} in the invalid rows is a filler and is not compared.
        if (c.valid && kind) {
            EXPECT_EQ(*kind, c.kind);
        }
        if (!c.valid) {
            EXPECT_NE(problem, "");
        }
    }
    // The width is a minimum: 7 is padded to 0007, or with blanks when there is no leading zero,
    // while 123 under %02d keeps all its digits.
    EXPECT_EQ(NumberedFileName("f%04d.png", 7), "f0007.png");
    EXPECT_EQ(NumberedFileName("f%4d.png", 7), "f   7.png");
    EXPECT_EQ(NumberedFileName("f%d.png", 12345), "f12345.png");
    EXPECT_EQ(NumberedFileName("f%02d.png", 123), "f123.png");
    // There is no .png here: the function fills in the number without looking at the ending. An
    // empty result, as in the next line, means the pattern was refused.
    EXPECT_EQ(NumberedFileName("100%%/f%d", 3), "100%/f3");
    EXPECT_EQ(NumberedFileName("f%s.png", 3), "");
}

TEST(Recording, FailuresSayWhy) {
    const std::string folder = Folder("failures");
    struct Case {
        RecordingSettings settings;
        const char* says;
    } cases[] = {
        {{folder + "/no/such/folder/a.mp4", 64, 48, 60}, "cannot write"},
        {{folder + "/no/such/folder/f%d.png", 64, 48, 60}, "no folder"},
        {{folder + "/a.mkv", 64, 48, 60}, ".mp4"},
        {{folder + "/huge.mp4", 4097, 16, 60}, "4096x4096"},
        {{folder + "/rate.mp4", 64, 48, 0}, "frame rate"},
        {{folder + "/rate.gif", 64, 48, 101}, "1 to 100 for a GIF"},
    };
    // Only a fragment of each message is compared, so the rest of the wording can change. The size
    // and GIF rate rows sit one past their limits, 4097 against 4096 and 101 against 100.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.path);
        std::string error;
        EXPECT_FALSE(Recording::Open(c.settings, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // An empty picture is refused, and the recording takes nothing after.
    std::string error;
    std::unique_ptr<Recording> recording = Recording::Open({folder + "/b.gif", 8, 8, 60}, &error);
    ASSERT_TRUE(recording) << error;
    EXPECT_FALSE(recording->Add(KelPicture{}, 0));
    EXPECT_NE(recording->Error(), "");
    // This picture has the right size and a later frame number, so it would be accepted on its
    // own. It is refused because the failure before it sticks to the recording.
    EXPECT_FALSE(recording->Add(Animation(8, 8, 0), 1));
}

}  // namespace
