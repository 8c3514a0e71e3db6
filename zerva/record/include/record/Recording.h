// Recording the pictures of a run into one file: a video (MP4 with H.264,
// WebM with VP9), an animated GIF, or numbered PNG pictures.
//
// The kind follows the file name: a name with one "%d" (with an optional
// zero-padded width, "frames/f%04d.png"; "%%" for a "%") writes one PNG per
// frame, numbered from 1; otherwise the extension chooses (".mp4", ".webm",
// ".gif", any letter case) and the name is taken as it is. Pictures are
// 0xAARRGGBB pixels (alpha ignored).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KelWindow.h"

enum class RecordingKind { Mp4, WebM, Gif, NumberedPngs };

// The kind `path` asks for; none (with `problem` saying why) for a name
// that is neither a numbered-PNG pattern nor ends in a known extension.
std::optional<RecordingKind> RecordingKindOf(const std::string& path, std::string* problem);

// The file name of picture `number` of a numbered-PNG pattern ("%%" is one
// "%"); empty when the pattern is not a valid one.
std::string NumberedFileName(const std::string& pattern, int64_t number);

// The largest recording: encoders hold a few pictures of this size.
inline constexpr int kMaxRecordingSide = 4096;
inline constexpr int kMaxFramesPerSecond = 1000;
// A GIF keeps each picture's delay in hundredths of a second.
inline constexpr int kMaxGifFramesPerSecond = 100;

// FFmpeg's own log on standard error (its level "info"), or none (the
// default).
void SetRecordingLog(bool verbose);

struct RecordingSettings {
    std::string path;
    int width = 0;   // the size of the recorded pictures; a picture of
    int height = 0;  // another size is scaled to it
    int framesPerSecond = 60;
};

class Recording {
public:
    // Starts the recording (for numbered PNGs: checks the pattern; the
    // pictures are written as they come, each whole or not at all). A video
    // or GIF is written under a temporary name beside the file and takes
    // the file's name only when Finish succeeds (see OutputFile). Null, with
    // `error` set, when the name, the size (1x1 to kMaxRecordingSide a
    // side), the rate (1 to kMaxFramesPerSecond, a GIF's to
    // kMaxGifFramesPerSecond) or the file does not do. MP4 and WebM pad an
    // odd width or height with a copy of the last column or row; MP4 has
    // its index at the start.
    static std::unique_ptr<Recording> Open(const RecordingSettings& settings, std::string* error);
    virtual ~Recording() = default;

    // Adds a picture shown at `frame` (in 1/framesPerSecond units from the
    // start; frames must increase, a picture for a frame not after the last
    // one is dropped). False once writing failed (see Error).
    virtual bool Add(const KelPicture& picture, int64_t frame) = 0;
    // Writes what is buffered and gives the file its name; the Recording
    // takes no more pictures. False when that failed or when no picture was
    // added ("no frame was recorded"): then no file is left (numbered PNGs
    // written before a failure stay). The destructor finishes a recording
    // that was not finished.
    virtual bool Finish() = 0;

    const std::string& Error() const { return m_error; }
    int64_t PicturesWritten() const { return m_written; }
    RecordingKind Kind() const { return m_kind; }

protected:
    explicit Recording(RecordingKind kind) : m_kind(kind) {}
    std::string m_error;
    int64_t m_written = 0;
    RecordingKind m_kind;
};
