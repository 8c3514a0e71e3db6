// A sequence of poses played by the machine's motion player, the program
// lines that play it, and the editor's file reading and writing.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <unistd.h>

#include "machine/Machine.h"
#include "pose/Pose.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

// SequenceFrameStamp scales frames by this, and SetClockFrame adds the result to kSequenceStart,
// so g_stamp depends on the frame number alone and not on real time.
constexpr uint64_t kTicksPerSecond = 10'000'000;  // 100 ns stamps
constexpr uint64_t kSequenceStart = 116'444'736'000'000'000ull;
constexpr long kLongestSequence = 60L * 60 * 60;  // an hour of frames
constexpr uintmax_t kMaxFileBytes = uintmax_t(64) << 20;

// The clock reading sits at file level because SequenceTime, the function given to SetTimeSource,
// takes no arguments. All SequencePlayer objects share it.
uint64_t g_stamp = kSequenceStart;
uint64_t SequenceTime() { return g_stamp; }

void SetClockFrame(long frame) { g_stamp = kSequenceStart + SequenceFrameStamp(frame); }

// A name the language takes: "pose" and the file's letters and digits.
std::string VariableFor(const std::string& file, std::set<std::string>* used) {
    // Only the stem counts, and each run of other characters starts a new capital:
    // "high-kick_2.mdf" gives "poseHighKick2".
    std::string stem = std::filesystem::path(file).stem().string();
    std::string name = "pose";
    bool upper = true;
    for (unsigned char c : stem) {
        if (std::isalnum(c)) {
            name += upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
            upper = false;
        } else {
            upper = true;
        }
    }
    // The cut comes before the numbering, so a suffix is never cut off. A second "poseKick"
    // becomes "poseKick2", the third "poseKick3".
    if (name.size() > 24) name.resize(24);
    std::string unique = name;
    for (int n = 2; used->count(unique); ++n) unique = name + std::to_string(n);
    used->insert(unique);
    return unique;
}

std::string ProgramFileName(const std::string& file, const std::string& programDirectory) {
    namespace fs = std::filesystem;
    if (programDirectory.empty()) return file;
    std::error_code error;
    // Both paths are made absolute and normalised first, because lexically_relative compares them
    // purely as text. With base /work/game, /work/poses/kick.mdf becomes "..\poses\kick.mdf".
    const fs::path absolute = fs::weakly_canonical(fs::absolute(file, error), error);
    const fs::path base = fs::weakly_canonical(fs::path(programDirectory), error);
    std::string name = absolute.lexically_relative(base).string();
    if (name.empty()) return file;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::string Seconds(float seconds) {
    char text[32];
    // Six significant digits hide the float's rounding noise, so 0.1f prints as "0.1". A whole
    // number gets ".0" to stay a floating-point literal: 2 becomes "2.0".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(seconds));
    std::string out = text;
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

}  // namespace

uint64_t SequenceFrameStamp(long frame) {
    // Multiplying before dividing keeps rounding from adding up: frame 3 gives 500000, where three
    // times a rounded 166666 would give 499998.
    return frame <= 0 ? 0 : static_cast<uint64_t>(frame) * kTicksPerSecond / kSequenceFramesPerSecond;
}

// Clear reaches through figure_, so the PoseFigure passed to Setup must outlive the player.
SequencePlayer::~SequencePlayer() { Clear(); }

void SequencePlayer::Setup(PoseFigure* figure, const std::vector<SequenceStep>& steps,
                           const std::vector<std::string>& fileBytes) {
    // Clear has to run while figure_ and motions_ still describe the previous setup.
    Clear();
    figure_ = figure;
    steps_ = steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string& bytes = i < fileBytes.size() ? fileBytes[i] : std::string();
        SceneObject* motion = ParseMotion(bytes.data(), bytes.size());
        // A file that gives no motion is stored as -1 rather than skipped, because Restart pairs
        // motions_[i] with steps_[i] by index.
        motions_.push_back(motion ? motion->handle : -1);
    }
    frame_ = -1;
    endFrame_ = -1;
}

// Rewinds to the state before the first frame: rest pose, clock at frame 0, whole queue appended
// again. The clock is set before SetTimeBase and the appends, so none of them sees a reading left
// from a later frame.
void SequencePlayer::Restart() {
    if (!figure_) return;
    StopMotion(figure_->figure());
    figure_->SyncFromFrames();
    figure_->Apply(figure_->Rest());
    SetTimeSource(SequenceTime);
    SetClockFrame(0);
    SetTimeBase();
    for (size_t i = 0; i < steps_.size(); ++i)
        AppendMotion(figure_->figure(), motions_[i], steps_[i].seconds);
    frame_ = -1;
}

// Motions are stepped through every frame in between, never jumped. From frame 10, asking for 13
// plays 11, 12 and 13; asking for 5 restarts and plays 0 to 5. Asking for the frame already shown
// plays nothing.
void SequencePlayer::ShowFrame(long frame) {
    if (!figure_ || motions_.empty()) return;
    frame = std::clamp(frame, 0L, kLongestSequence);
    if (frame_ < 0 || frame < frame_) Restart();
    // Repeated here because going forward skips Restart, and another time source may have been
    // installed since the last call.
    SetTimeSource(SequenceTime);
    while (frame_ < frame) {
        ++frame_;
        SetClockFrame(frame_);
        PlayMotions();
    }
}

// Finds the end by playing the sequence from the start until the figure no longer moves, then
// caches it until Clear. A sequence still moving at the limit answers kLongestSequence.
long SequencePlayer::EndFrame() {
    if (!figure_ || motions_.empty()) return 0;
    if (endFrame_ >= 0) return endFrame_;
    const long shown = frame_;
    Restart();
    long frame = 0;
    for (; frame < kLongestSequence; ++frame) {
        ShowFrame(frame);
        if (!IsMoving(figure_->figure())) break;
    }
    endFrame_ = frame;
    // The frame shown before is replayed. If none was shown, the figure stays where the measuring
    // run stopped.
    if (shown >= 0) {
        Restart();
        ShowFrame(shown);
    }
    return endFrame_;
}

// The motions and the cached end frame are kept, so ShowFrame can replay without another Setup.
// The lookup covers a figure deleted in the meantime.
void SequencePlayer::Stop() {
    if (figure_ && FindObject(figure_->figure())) {
        StopMotion(figure_->figure());
        figure_->SyncFromFrames();
    }
    frame_ = -1;
}

void SequencePlayer::Clear() {
    if (figure_ && FindObject(figure_->figure())) StopMotion(figure_->figure());
    for (int handle : motions_) {
        // The kind check leaves alone a handle that no longer names a motion.
        if (IsKind(FindObject(handle), kKindMotion)) DeleteObject(handle);
    }
    motions_.clear();
    steps_.clear();
    frame_ = -1;
    endFrame_ = -1;
}

std::string SequenceCode(const std::vector<SequenceStep>& steps, const std::string& figureVariable,
                         const std::string& programDirectory) {
    // A vector keeps the files in order of first use. Steps a, b, a give two declarations, two
    // loads and three AppendMotion lines. Files are matched by exact text, so two spellings of one
    // path get two variables.
    std::vector<std::pair<std::string, std::string>> files;  // file, variable
    std::set<std::string> used;
    for (const SequenceStep& step : steps) {
        const bool known =
            std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.first == step.file; });
        if (!known) files.emplace_back(step.file, VariableFor(step.file, &used));
    }
    auto variableOf = [&](const std::string& file) {
        for (const auto& f : files) {
            if (f.first == file) return f.second;
        }
        return std::string();
    };
    std::string out;
    for (const auto& f : files) out += "int " + f.second + ";\n";
    for (const auto& f : files)
        out += f.second + " = LoadMotion(\"" + ProgramFileName(f.first, programDirectory) + "\");\n";
    for (const SequenceStep& step : steps)
        out += "AppendMotion(" + figureVariable + ", " + variableOf(step.file) + ", " +
               Seconds(step.seconds) + ");\n";
    return out;
}

// ---------------------------------------------------------------------------

bool ReadPoseFile(const std::string& path, std::string* bytes) {
    bytes->clear();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxFileBytes) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes->resize(static_cast<size_t>(size));
    file.read(bytes->data(), static_cast<std::streamsize>(size));
    // The file may have shrunk since its size was taken, so the buffer is cut to the bytes really
    // read. Such a short read still counts as success.
    bytes->resize(static_cast<size_t>(file.gcount()));
    return !file.bad();
}

bool WritePoseFile(const std::string& path, const std::string& bytes) {
    // The temporary file lies in the target's folder so that the rename stays within one file
    // system; the process id keeps two running editors apart.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) return false;
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing brings out write errors while the old file is still untouched. The enclosing
        // block then closes the stream before the rename.
        file.flush();
        if (!file) {
            file.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
