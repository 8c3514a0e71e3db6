// The FFmpeg half of the recordings (videos and GIFs), built as the module
// libzerva-ffmpeg.so that record/Recording.cpp loads when the first such
// recording starts: the command-line paths that record nothing, and the
// window until its first recording, never load FFmpeg's libraries (they
// are most of the program's start-up time).
//
// The encoder writes the temporary file it is given; the caller owns that
// file (OutputFile) and gives it its name once Finish succeeded.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "FfmpegModule.h"
#include "Palette.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg's own log lines; zerva says what went wrong in its own words.
void SilentLog(void*, int, const char*, va_list) {}

constexpr const char kNoFrames[] = "no frame was recorded";

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// --- Video and GIF through FFmpeg -------------------------------------------

class FfmpegRecording final : public Recording {
public:
    FfmpegRecording(RecordingKind kind, std::string target) : Recording(kind), m_target(std::move(target)) {}
    ~FfmpegRecording() override {
        Finish();
        Close();
    }

    bool Open(const RecordingSettings& settings, const std::string& temporary);
    bool Add(const KelPicture& picture, int64_t frame) override;
    bool Finish() override;

private:
    bool Fail(const std::string& what, int code) {
        if (m_error.empty()) m_error = what + ": " + AvError(code);
        return false;
    }
    // A write the muxer buffered may have failed without saying so.
    bool WriteFailed() {
        if (m_format && m_format->pb && m_format->pb->error < 0)
            return !Fail("cannot write " + m_target, m_format->pb->error);
        return false;
    }
    bool SendAndWrite(AVFrame* frame);
    // The picture at the recording's size, as BGRA bytes with their stride.
    const uint8_t* Fitted(const KelPicture& picture, int* stride);
    void Close();

    std::string m_target;  // the file the caller gives the temporary's bytes
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVStream* m_stream = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_convert = nullptr;  // BGRA -> the encoder's format (video)
    SwsContext* m_scale = nullptr;    // a picture of another size -> the recording's size
    std::vector<uint32_t> m_scaled;
    std::vector<uint32_t> m_padded;  // an odd-sized picture with its last column or row repeated
    PaletteReducer m_palette;
    int m_width = 0, m_height = 0;            // the pictures' size
    int m_codedWidth = 0, m_codedHeight = 0;  // the encoder's: even for 4:2:0 video
    int64_t m_lastFrame = -1;
    bool m_headerWritten = false;
    bool m_finished = false;
};

void FfmpegRecording::Close() {
    sws_freeContext(m_convert);
    m_convert = nullptr;
    sws_freeContext(m_scale);
    m_scale = nullptr;
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    if (m_format) {
        if (m_format->pb && !(m_format->oformat->flags & AVFMT_NOFILE)) avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
}

bool FfmpegRecording::Open(const RecordingSettings& settings, const std::string& temporary) {
    const bool gif = m_kind == RecordingKind::Gif;
    m_width = m_codedWidth = settings.width;
    m_height = m_codedHeight = settings.height;
    if (!gif) {
        // 4:2:0 video needs an even size: an odd one gets its last column
        // or row once more.
        m_codedWidth += m_codedWidth & 1;
        m_codedHeight += m_codedHeight & 1;
    }
    const char* container = m_kind == RecordingKind::Mp4    ? "mp4"
                            : m_kind == RecordingKind::WebM ? "webm"
                                                            : "gif";
    int code = avformat_alloc_output_context2(&m_format, nullptr, container, temporary.c_str());
    if (code < 0 || !m_format) return Fail("cannot make the " + std::string(container) + " container", code);

    const AVCodec* encoder = m_kind == RecordingKind::Mp4    ? avcodec_find_encoder_by_name("libx264")
                             : m_kind == RecordingKind::WebM ? avcodec_find_encoder_by_name("libvpx-vp9")
                                                             : avcodec_find_encoder(AV_CODEC_ID_GIF);
    if (!encoder) {
        m_error = std::string("FFmpeg has no ") +
                  (m_kind == RecordingKind::Mp4    ? "H.264"
                   : m_kind == RecordingKind::WebM ? "VP9"
                                                   : "GIF") +
                  " encoder";
        return false;
    }
    m_codec = avcodec_alloc_context3(encoder);
    m_codec->width = m_codedWidth;
    m_codec->height = m_codedHeight;
    m_codec->time_base = AVRational{1, settings.framesPerSecond};
    m_codec->framerate = AVRational{settings.framesPerSecond, 1};
    m_codec->pix_fmt = gif ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_YUV420P;
    // One encoder thread: the same pictures give the same file on every
    // machine, and 640x480 encodes far faster than 60 frames a second.
    m_codec->thread_count = 1;
    if (!gif) m_codec->gop_size = settings.framesPerSecond * 2;
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER) m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (m_kind == RecordingKind::Mp4) {
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "crf", "18", 0);
    } else if (m_kind == RecordingKind::WebM) {
        m_codec->bit_rate = 0;
        av_dict_set(&options, "crf", "24", 0);
        av_dict_set(&options, "deadline", "realtime", 0);
        av_dict_set(&options, "cpu-used", "8", 0);
        av_dict_set(&options, "row-mt", "1", 0);
        // No look-ahead: the encoder holds no queue of whole pictures, so
        // its memory stays a few pictures' worth at any size.
        av_dict_set(&options, "lag-in-frames", "0", 0);
        av_dict_set(&options, "auto-alt-ref", "0", 0);
    }
    code = avcodec_open2(m_codec, encoder, &options);
    av_dict_free(&options);
    if (code < 0) return Fail("cannot start the encoder", code);

    m_stream = avformat_new_stream(m_format, nullptr);
    if (!m_stream) return Fail("cannot add the video stream", AVERROR(ENOMEM));
    m_stream->time_base = m_codec->time_base;
    m_stream->avg_frame_rate = m_codec->framerate;
    code = avcodec_parameters_from_context(m_stream->codecpar, m_codec);
    if (code < 0) return Fail("cannot describe the video stream", code);

    if (!(m_format->oformat->flags & AVFMT_NOFILE)) {
        code = avio_open(&m_format->pb, temporary.c_str(), AVIO_FLAG_WRITE);
        if (code < 0) return Fail("cannot write " + settings.path, code);
    }
    AVDictionary* muxerOptions = nullptr;
    // The index first, so that players can start before the whole file is there.
    if (m_kind == RecordingKind::Mp4) av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
    code = avformat_write_header(m_format, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (code < 0) return Fail("cannot write " + settings.path, code);
    m_headerWritten = true;

    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    m_frame->format = m_codec->pix_fmt;
    m_frame->width = m_codedWidth;
    m_frame->height = m_codedHeight;
    code = av_frame_get_buffer(m_frame, 0);
    if (code < 0) return Fail("cannot make a frame", code);
    if (!gif) {
        m_convert = sws_getContext(m_codedWidth, m_codedHeight, AV_PIX_FMT_BGRA, m_codedWidth, m_codedHeight,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_convert) return Fail("cannot convert pictures", AVERROR(EINVAL));
    }
    return !WriteFailed();
}

const uint8_t* FfmpegRecording::Fitted(const KelPicture& picture, int* stride) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(picture.pixels.data());
    *stride = picture.width * 4;
    // A picture of the recording's size is taken as it is; any other size
    // is scaled.
    if (picture.width != m_width || picture.height != m_height) {
        m_scale = sws_getCachedContext(m_scale, picture.width, picture.height, AV_PIX_FMT_BGRA, m_width,
                                       m_height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_scale) return nullptr;
        m_scaled.assign(size_t(m_width) * m_height, 0);
        const uint8_t* source[1] = {bytes};
        const int sourceStride[1] = {picture.width * 4};
        uint8_t* target[1] = {reinterpret_cast<uint8_t*>(m_scaled.data())};
        const int targetStride[1] = {m_width * 4};
        sws_scale(m_scale, source, sourceStride, 0, picture.height, target, targetStride);
        bytes = reinterpret_cast<const uint8_t*>(m_scaled.data());
        *stride = m_width * 4;
    }
    if (m_codedWidth == m_width && m_codedHeight == m_height) return bytes;
    m_padded.resize(size_t(m_codedWidth) * m_codedHeight);
    for (int y = 0; y < m_codedHeight; ++y) {
        const uint32_t* from =
            reinterpret_cast<const uint32_t*>(bytes + size_t(std::min(y, m_height - 1)) * *stride);
        uint32_t* to = &m_padded[size_t(y) * m_codedWidth];
        std::memcpy(to, from, size_t(m_width) * 4);
        if (m_codedWidth > m_width) to[m_width] = from[m_width - 1];
    }
    *stride = m_codedWidth * 4;
    return reinterpret_cast<const uint8_t*>(m_padded.data());
}

bool FfmpegRecording::Add(const KelPicture& picture, int64_t frame) {
    if (m_finished || !m_error.empty()) return false;
    if (frame <= m_lastFrame) return true;
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() < size_t(picture.width) * size_t(picture.height)) {
        m_error = "an empty picture";
        return false;
    }
    int code = av_frame_make_writable(m_frame);
    if (code < 0) return Fail("cannot make a frame", code);
    int stride = 0;
    const uint8_t* bytes = Fitted(picture, &stride);
    if (!bytes) return Fail("cannot scale a picture", AVERROR(EINVAL));
    if (m_kind == RecordingKind::Gif) {
        m_palette.Reduce(reinterpret_cast<const uint32_t*>(bytes), m_width, m_height, stride / 4,
                         m_frame->data[0], m_frame->linesize[0],
                         reinterpret_cast<uint32_t*>(m_frame->data[1]));
    } else {
        const uint8_t* source[1] = {bytes};
        const int sourceStride[1] = {stride};
        sws_scale(m_convert, source, sourceStride, 0, m_codedHeight, m_frame->data, m_frame->linesize);
    }
    m_frame->pts = frame;
    m_lastFrame = frame;
    if (!SendAndWrite(m_frame) || WriteFailed()) return false;
    ++m_written;
    return true;
}

bool FfmpegRecording::SendAndWrite(AVFrame* frame) {
    int code = avcodec_send_frame(m_codec, frame);
    if (code < 0) return Fail("cannot encode a picture", code);
    for (;;) {
        code = avcodec_receive_packet(m_codec, m_packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) return Fail("cannot encode a picture", code);
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        code = av_interleaved_write_frame(m_format, m_packet);
        if (code < 0) return Fail("cannot write " + m_target, code);
    }
}

bool FfmpegRecording::Finish() {
    if (m_finished) return m_error.empty();
    m_finished = true;
    if (m_headerWritten && m_error.empty() && m_written == 0) m_error = kNoFrames;
    if (m_headerWritten) {
        if (m_error.empty()) SendAndWrite(nullptr);
        // Also after a failure: the muxer frees what it holds (a GIF's last
        // picture) only there. The file is thrown away then.
        const int code = av_write_trailer(m_format);
        if (code < 0) Fail("cannot finish " + m_target, code);
        WriteFailed();
    }
    if (m_format && m_format->pb && !(m_format->oformat->flags & AVFMT_NOFILE)) {
        avio_flush(m_format->pb);
        WriteFailed();
        avio_closep(&m_format->pb);
    }
    Close();
    return m_error.empty();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void ZervaFfmpegSetLog(bool verbose) {
    if (verbose) {
        av_log_set_callback(av_log_default_callback);
        av_log_set_level(AV_LOG_INFO);
    } else {
        av_log_set_callback(SilentLog);
        av_log_set_level(AV_LOG_QUIET);
    }
}

extern "C" __attribute__((visibility("default"))) Recording* ZervaFfmpegOpen(
    const RecordingSettings* settings, RecordingKind kind, const char* temporary, const char* target,
    std::string* error) {
    auto recording = std::make_unique<FfmpegRecording>(kind, target);
    if (!recording->Open(*settings, temporary)) {
        *error = recording->Error();
        return nullptr;
    }
    return recording.release();
}
