/*
 * Decodes a recorded file into RGB frames with FFmpeg, loads single PNGs with stb_image and
 * measures how far two such pictures differ. DecodeVideo opens the container, picks a video stream
 * and feeds its packets to the decoder, while TakeFrames collects the frames that are ready after
 * each one. Failures come back as text in the result, beside the frames decoded before them.
 */
#include "VideoReader.h"

#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Owns every FFmpeg object of one decoding run, so each early return in DecodeVideo cleans up by
// itself. The free functions accept null, which is why a run that stopped halfway needs no special
// case.
struct Reader {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwsContext* convert = nullptr;
    ~Reader() {
        sws_freeContext(convert);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// A packet may release no frame or several, so this reads until the decoder has nothing more to
// give. Needing more input, the end of the stream and an error all end the loop alike.
void TakeFrames(Reader& r, DecodedVideo& video) {
    while (avcodec_receive_frame(r.codec, r.frame) == 0) {
        DecodedFrame out;
        out.width = r.frame->width;
        out.height = r.frame->height;
        out.rgb.resize(size_t(out.width) * out.height * 3);
        // Reuses the converter while size and format stay the same and otherwise replaces it. The
        // old pointer may be freed by the call, so the result has to be stored back.
        r.convert =
            sws_getCachedContext(r.convert, out.width, out.height, AVPixelFormat(r.frame->format), out.width,
                                 out.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* target[1] = {out.rgb.data()};
        // Rows are packed without padding, as DecodedFrame::At expects.
        const int stride[1] = {out.width * 3};
        sws_scale(r.convert, r.frame->data, r.frame->linesize, 0, out.height, target, stride);
        video.frames.push_back(std::move(out));
        av_frame_unref(r.frame);
    }
}

}  // namespace

DecodedVideo DecodeVideo(const std::string& path) {
    DecodedVideo video;
    Reader r;
    if (avformat_open_input(&r.format, path.c_str(), nullptr, nullptr) < 0) {
        video.error = "cannot open " + path;
        return video;
    }
    if (avformat_find_stream_info(r.format, nullptr) < 0) {
        video.error = "no stream information";
        return video;
    }
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(r.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) {
        video.error = "no video stream";
        return video;
    }
    video.container = r.format->iformat->name;
    video.codec = decoder->name;
    const AVRational rate = r.format->streams[stream]->avg_frame_rate;
    // An unknown rate can be given as 0/0; the rate then stays 0 and the division is skipped.
    if (rate.den) video.framesPerSecond = av_q2d(rate);
    r.codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(r.codec, r.format->streams[stream]->codecpar);
    if (avcodec_open2(r.codec, decoder, nullptr) < 0) {
        video.error = "cannot open the decoder";
        return video;
    }
    while (av_read_frame(r.format, r.packet) >= 0) {
        if (r.packet->stream_index == stream && avcodec_send_packet(r.codec, r.packet) < 0) {
            video.error = "a packet does not decode";
            av_packet_unref(r.packet);
            return video;
        }
        av_packet_unref(r.packet);
        TakeFrames(r, video);
    }
    // A null packet tells the decoder that the input has ended. Decoders may hold frames back, and
    // without this step the last ones would be missing.
    avcodec_send_packet(r.codec, nullptr);
    TakeFrames(r, video);
    return video;
}

bool ReadPng(const std::string& path, DecodedFrame* out) {
    int channels = 0;
    // The final 3 asks for RGB whatever the file holds, so an alpha channel is dropped and the
    // size of the copy below is right.
    unsigned char* data = stbi_load(path.c_str(), &out->width, &out->height, &channels, 3);
    if (!data) return false;
    out->rgb.assign(data, data + size_t(out->width) * out->height * 3);
    stbi_image_free(data);
    return true;
}

// The mean is taken over components, the share over pixels. For a single pixel off by 10, 0 and
// 60, the mean is 70 / 3 = 23.3, and the share is 1 because the worst component, 60, exceeds 48.
PictureDifference ComparePictures(const DecodedFrame& a, const DecodedFrame& b, int far) {
    PictureDifference d;
    // Pictures that can't be compared get the largest difference, so a test with an upper limit
    // fails instead of passing by accident. Refusing empty ones also keeps the divisions below
    // from dividing by zero.
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) {
        d.mean = 255;
        d.farShare = 1;
        return d;
    }
    uint64_t sum = 0, farPixels = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
        int worst = 0;
        for (size_t c = 0; c < 3; ++c) {
            const int diff = std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c]));
            sum += diff;
            worst = std::max(worst, diff);
        }
        if (worst > far) ++farPixels;
    }
    d.mean = double(sum) / double(a.rgb.size());
    d.farShare = double(farPixels) / double(a.rgb.size() / 3);
    return d;
}
