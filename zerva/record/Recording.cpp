/*
 * Chooses a recording's kind from its file name, checks the settings and makes the object that
 * takes the pictures. Numbered PNGs are written here, one file per picture. Videos and GIFs go to
 * an encoder in a module loaded on first use; the FfmpegRecording here wraps that encoder and owns
 * the temporary file it writes. The loaded module and the log choice are shared by all recordings
 * of the process. Callers add pictures with rising frame numbers and then call Finish, which
 * reports whether the result is complete.
 */
#include "record/Recording.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <dlfcn.h>

#include "FfmpegModule.h"
#include "record/OutputFile.h"
#include "record/PngFile.h"

namespace {

// A numbered-PNG pattern: text with exactly one "%d", "%0Nd" or "%Nd"
// (N up to two digits) and any number of "%%". Answers the pieces.
struct FramePattern {
    // The text around the number, with each "%%" already turned into "%".
    std::string before, after;
    // The least number of characters for the number; 0 means no padding.
    int width = 0;
    bool zeros = false;
};

// "a%%b%04d.png" gives before "a%b", width 4 with zeros, and after ".png". `out` is written only
// on success, while `hasPercent` is set in either case, so that the caller can choose its message.
bool ParsePattern(const std::string& pattern, FramePattern* out, bool* hasPercent) {
    FramePattern result;
    bool found = false;
    *hasPercent = false;
    std::string* piece = &result.before;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *piece += pattern[i];
            continue;
        }
        *hasPercent = true;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            *piece += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool zeros = false;
        if (j < pattern.size() && pattern[j] == '0') {
            zeros = true;
            ++j;
        }
        int width = 0, digits = 0;
        // At most two digits are read, so "%100d" stops at its last 0, which is not a "d", and is
        // refused.
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && digits < 2) {
            width = width * 10 + (pattern[j] - '0');
            ++j;
            ++digits;
        }
        // Refuses a second number, a "%" at the end and any other conversion.
        if (found || j >= pattern.size() || pattern[j] != 'd') return false;
        found = true;
        result.width = width;
        result.zeros = zeros;
        piece = &result.after;
        // Leaves i on the "d", which the loop's ++i then passes.
        i = j;
    }
    if (!found) return false;
    *out = result;
    return true;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a plain char of a non-ASCII name may have,
    // hence the cast.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size is compared first, as the subtraction would wrap for a text shorter than the
    // ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

constexpr const char kNoFrames[] = "no frame was recorded";

// --- Numbered PNGs ----------------------------------------------------------

class PngRecording final : public Recording {
public:
    explicit PngRecording(std::string pattern)
        : Recording(RecordingKind::NumberedPngs), m_pattern(std::move(pattern)) {}
    bool Add(const KelPicture& picture, int64_t frame) override {
        if (m_finished || !m_error.empty()) return false;
        // A frame that is not newer than the last is skipped without being an error.
        if (frame <= m_lastFrame) return true;
        m_lastFrame = frame;
        // Names count the pictures written, not the frames: frames 0, 3, 3 and 7 give the numbers
        // 1, 2 and 3, without gaps.
        const std::string name = NumberedFileName(m_pattern, m_written + 1);
        std::string problem;
        if (!WritePng(name, picture, &problem)) {
            m_error = "cannot write " + name + ": " + problem;
            return false;
        }
        ++m_written;
        return true;
    }
    bool Finish() override {
        // Finishing without a picture is a failure. A second call changes nothing and answers the
        // same.
        if (!m_finished && m_error.empty() && m_written == 0) m_error = kNoFrames;
        m_finished = true;
        return m_error.empty();
    }

private:
    std::string m_pattern;
    int64_t m_lastFrame = -1;
    bool m_finished = false;
};

// --- Video and GIF: the FFmpeg module --------------------------------------

const char kFfmpegModule[] = "libzerva-ffmpeg.so";

struct FfmpegModule {
    ZervaFfmpegOpenFunction open = nullptr;
    ZervaFfmpegSetLogFunction setLog = nullptr;
};

// Tells a choice made through SetRecordingLog from the default, which Recording::Open sets when
// there was none.
bool g_logChosen = false;
// Kept here so that a module loaded later still gets the setting.
bool g_logVerbose = false;
// Null until a module with both entry points was loaded; then it points to the static in
// LoadFfmpegModule.
const FfmpegModule* g_module = nullptr;

// The module beside the code that loads it (the program's or the window
// library's folder), in lib/zerva/ beside an installed program's bin/, or
// along the library path. It stays loaded: its recordings' code lives there.
const FfmpegModule* LoadFfmpegModule(std::string* error) {
    static FfmpegModule module;
    // Only success is remembered: after a failure the next recording tries all candidates again.
    if (g_module) return g_module;
    std::vector<std::string> candidates;
    Dl_info self{};
    // Looks up the file that holds this very function, which may be the program or a library.
    if (dladdr(reinterpret_cast<void*>(&LoadFfmpegModule), &self) && self.dli_fname) {
        const std::filesystem::path folder = std::filesystem::path(self.dli_fname).parent_path();
        if (!folder.empty()) {
            candidates.push_back((folder / kFfmpegModule).string());
            candidates.push_back((folder / ".." / "lib" / "zerva" / kFfmpegModule).string());
        }
    }
    // A name without a slash makes dlopen search the library path.
    candidates.push_back(kFfmpegModule);
    std::string reason;
    for (const std::string& candidate : candidates) {
        // RTLD_NOW makes a missing FFmpeg library or symbol fail here, where the next candidate
        // can be tried, and not in the middle of a recording.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // The first reason is kept, so a later candidate that is merely absent does not hide
            // it.
            if (const char* text = dlerror(); text && reason.empty()) reason = text;
            continue;
        }
        module.open = reinterpret_cast<ZervaFfmpegOpenFunction>(dlsym(handle, "ZervaFfmpegOpen"));
        module.setLog = reinterpret_cast<ZervaFfmpegSetLogFunction>(dlsym(handle, "ZervaFfmpegSetLog"));
        if (!module.open || !module.setLog) {
            // Replaces an earlier reason, as a file that loads but lacks the entry points says
            // more than one that does not load.
            reason = candidate + " is not zerva's FFmpeg module";
            dlclose(handle);
            continue;
        }
        module.setLog(g_logVerbose);
        g_module = &module;
        return g_module;
    }
    *error = "cannot load the video encoder (" + reason + ")";
    return nullptr;
}

// The recording the module encodes, into a temporary file that gets the
// target's name once everything was written.
class FfmpegRecording final : public Recording {
public:
    explicit FfmpegRecording(RecordingKind kind) : Recording(kind) {}
    // A recording deleted without Finish is still completed and gets its name if nothing failed.
    // After a failed Open this removes the temporary.
    ~FfmpegRecording() override { Finish(); }

    bool Open(const RecordingSettings& settings) {
        if (settings.width < 1 || settings.height < 1 || settings.width > kMaxRecordingSide ||
            settings.height > kMaxRecordingSide) {
            m_error = "a recording needs a size of 1x1 to " + std::to_string(kMaxRecordingSide) + "x" +
                      std::to_string(kMaxRecordingSide);
            return false;
        }
        // Only the temporary's path goes to the encoder, which opens the file itself. m_file keeps
        // its own descriptor to the same file, through which Commit syncs what the encoder wrote.
        if (!m_file.Open(settings.path)) {
            m_error = "cannot write " + m_file.Error();
            return false;
        }
        const FfmpegModule* module = LoadFfmpegModule(&m_error);
        if (!module) return false;
        // The encoder puts its reason into m_error when it answers null.
        m_encoder.reset(module->open(&settings, m_kind, m_file.TemporaryPath().c_str(),
                                     m_file.TargetPath().c_str(), &m_error));
        return m_encoder != nullptr;
    }
    bool Add(const KelPicture& picture, int64_t frame) override {
        // There is no encoder after a failed Open or after Finish.
        if (!m_encoder) return false;
        const bool added = m_encoder->Add(picture, frame);
        // Taken from the encoder, since a skipped frame answers true without being counted.
        m_written = m_encoder->PicturesWritten();
        if (!added && m_error.empty()) m_error = m_encoder->Error();
        return added;
    }
    bool Finish() override {
        if (m_finished) return m_error.empty();
        m_finished = true;
        // The encoder has to finish first: it still writes its last packets and closes the file
        // before Commit renames it.
        if (m_encoder && !m_encoder->Finish() && m_error.empty()) m_error = m_encoder->Error();
        // After any error the rename is left out, so a file already at the target keeps its
        // contents.
        if (m_encoder && m_error.empty() && !m_file.Commit())
            m_error = "cannot write " + m_file.TargetPath() + ": " + m_file.Error();
        // Removes the temporary after a failure; after a successful Commit there is nothing left
        // to remove.
        m_file.Discard();
        m_encoder.reset();
        return m_error.empty();
    }

private:
    OutputFile m_file;
    std::unique_ptr<Recording> m_encoder;
    bool m_finished = false;
};

}  // namespace

// The pattern is tried before the endings, so "a%d.mp4" is refused, while "100%.mp4" holds no
// valid pattern and is a video. Only the endings ignore case.
std::optional<RecordingKind> RecordingKindOf(const std::string& path, std::string* problem) {
    FramePattern pattern;
    bool hasPercent = false;
    const std::string lower = Lower(path);
    if (ParsePattern(path, &pattern, &hasPercent)) {
        if (EndsWith(lower, ".png")) return RecordingKind::NumberedPngs;
        *problem = "numbered pictures are PNG files: a name with %d must end in .png";
        return std::nullopt;
    }
    // Any other name is taken as it is, "%" included.
    if (EndsWith(lower, ".mp4")) return RecordingKind::Mp4;
    if (EndsWith(lower, ".webm")) return RecordingKind::WebM;
    if (EndsWith(lower, ".gif")) return RecordingKind::Gif;
    *problem = hasPercent
                   ? "numbered PNGs need exactly one %d (or %04d) for the picture number, and %% for a %"
                   : "the name must end in .mp4, .webm or .gif, or hold %d for numbered PNGs";
    return std::nullopt;
}

// "f%04d.png" with 7 gives "f0007.png", and with 12345 "f12345.png": a longer number is not cut. A
// text that is no pattern gives an empty name.
std::string NumberedFileName(const std::string& text, int64_t number) {
    FramePattern pattern;
    bool hasPercent = false;
    if (!ParsePattern(text, &pattern, &hasPercent)) return {};
    std::string digits = std::to_string(number < 0 ? 0 : number);
    if (digits.size() < size_t(pattern.width))
        digits.insert(0, size_t(pattern.width) - digits.size(), pattern.zeros ? '0' : ' ');
    return pattern.before + digits + pattern.after;
}

void SetRecordingLog(bool verbose) {
    g_logChosen = true;
    g_logVerbose = verbose;
    // A module that is already loaded is told at once; otherwise LoadFfmpegModule passes the
    // choice on.
    if (g_module) g_module->setLog(verbose);
}

std::unique_ptr<Recording> Recording::Open(const RecordingSettings& settings, std::string* error) {
    std::string problem;
    const std::optional<RecordingKind> kind = RecordingKindOf(settings.path, &problem);
    if (!kind) {
        *error = problem;
        return nullptr;
    }
    const int maxRate = *kind == RecordingKind::Gif ? kMaxGifFramesPerSecond : kMaxFramesPerSecond;
    if (settings.framesPerSecond < 1 || settings.framesPerSecond > maxRate) {
        *error = "the frame rate must be 1 to " + std::to_string(maxRate) +
                 (*kind == RecordingKind::Gif ? " for a GIF (its delays are hundredths of a second)" : "");
        return nullptr;
    }
    if (!g_logChosen) SetRecordingLog(false);
    if (*kind == RecordingKind::NumberedPngs) {
        // The pictures are written as they come; their folder must be there.
        const std::filesystem::path first(NumberedFileName(settings.path, 1));
        // Taken from the first picture's name, as the folder part may hold the number or "%%"
        // itself: "out%d/x.png" needs the folder "out1".
        const std::filesystem::path folder = first.has_parent_path() ? first.parent_path() : ".";
        std::error_code failure;
        if (!std::filesystem::is_directory(folder, failure)) {
            *error = "no folder " + folder.string();
            return nullptr;
        }
        return std::make_unique<PngRecording>(settings.path);
    }
    auto recording = std::make_unique<FfmpegRecording>(*kind);
    // On failure the message is copied before `recording` goes out of scope, and its destructor
    // then drops the temporary.
    if (!recording->Open(settings)) {
        *error = recording->Error();
        return nullptr;
    }
    return recording;
}
