// MDF text of a pose, mirroring by part names, and the undo history.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "pose/Pose.h"

namespace {

// Carriage returns count as blanks, so lines with CRLF endings parse cleanly. Blank text gives an
// empty string.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// "%.6f" with "-0.000000" written as "0.000000".
std::string Number(float value) {
    if (!std::isfinite(value)) value = 0.0f;
    // The longest float needs 47 characters here: sign, 39 digits, point and 6 decimals.
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
    std::string out = text;
    if (out == "-0.000000") out = "0.000000";
    return out;
}

}  // namespace

// A pose whose size differs from the part count yields the comment header alone, or an empty
// string without a comment.
std::string WriteMdf(const PoseFigure& figure, const Pose& pose, const MdfWriteOptions& options) {
    std::string out;
    if (!options.comment.empty()) {
        std::string comment = options.comment;
        for (char& c : comment) {
            // A line break would put the rest of the comment on a line without the leading #.
            if (c == '\n' || c == '\r') c = ' ';
        }
        out += "# " + comment + "\n\n";
    }
    const std::vector<PosePart>& parts = figure.parts();
    if (pose.size() != parts.size()) return out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (options.onlyDiffering && SamePartPose(pose[i], parts[i].rest)) continue;
        float q[4] = {pose[i].rotation[0], pose[i].rotation[1], pose[i].rotation[2], pose[i].rotation[3]};
        // Works on a copy, as the pose is const. A zero quaternion comes out as the identity 1, 0,
        // 0, 0.
        NormalizeQuaternion(q);
        const float* p = pose[i].position;
        out += "partsname \"" + parts[i].path + "\"\n";
        out += "position (" + Number(p[0]) + ", " + Number(p[1]) + ", " + Number(p[2]) + ")\n";
        out += "quaternion (" + Number(q[0]) + ", " + Number(q[1]) + ", " + Number(q[2]) + ", " +
               Number(q[3]) + ")\n\n";
    }
    return out;
}

// ---------------------------------------------------------------------------

MirrorMap DefaultMirrorMap() {
    return {{"larm", "rarm"},     {"lforearm", "rforearm"}, {"lhand", "rhand"},
            {"lthigh", "rthigh"}, {"lshin", "rshin"},       {"lfoot", "rfoot"}};
}

// Each pair is split at its first '='. Lines missing the sign or either name are skipped, and
// their numbers go to bad unless it is null. Numbers start at 1 and count blank and # lines too.
MirrorMap ParseMirrorMap(const std::string& text, std::vector<int>* bad) {
    MirrorMap map;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const size_t equals = trimmed.find('=');
        const std::string left =
            equals == std::string::npos ? std::string() : Trim(trimmed.substr(0, equals));
        const std::string right =
            equals == std::string::npos ? std::string() : Trim(trimmed.substr(equals + 1));
        if (left.empty() || right.empty()) {
            if (bad) bad->push_back(number);
            continue;
        }
        map.emplace_back(left, right);
    }
    return map;
}

std::string MirrorMapText(const MirrorMap& map) {
    std::string out;
    for (const auto& [left, right] : map) out += left + "=" + right + "\n";
    return out;
}

// Swaps whole segments between dots, in either direction: with the default map "body.larm.lhand"
// becomes "body.rarm.rhand", while "larm2" stays as it is. The first pair that matches wins.
std::string MirrorPath(const std::string& path, const MirrorMap& map) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t dot = path.find('.', start);
        std::string segment = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        for (const auto& [left, right] : map) {
            if (segment == left) {
                segment = right;
                // Without this break the test below would match the new name and swap it straight
                // back.
                break;
            }
            if (segment == right) {
                segment = left;
                break;
            }
        }
        out += segment;
        if (dot == std::string::npos) break;
        out += '.';
        start = dot + 1;
    }
    return out;
}

// Each part takes the reflected pose of its partner. Reading from pose and writing to out lets
// both sides of a pair swap without one overwriting the other. A pose of the wrong size is
// returned unchanged.
Pose MirrorPose(const PoseFigure& figure, const Pose& pose, const MirrorMap& map) {
    const std::vector<PosePart>& parts = figure.parts();
    if (pose.size() != parts.size()) return pose;
    Pose out(pose.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        int partner = figure.FindPart(MirrorPath(parts[i].path, map));
        // With no partner in the figure, the part reflects its own pose.
        if (partner < 0) partner = static_cast<int>(i);
        const PartPose& from = pose[size_t(partner)];
        PartPose& to = out[i];
        // The reflection x -> -x: a turn about (ax, ay, az) becomes the
        // opposite turn about the reflected axis (-ax, ay, az).
        to.position[0] = -from.position[0];
        to.position[1] = from.position[1];
        to.position[2] = from.position[2];
        // The order is w, x, y, z. Reversing the turn negates x, y and z, and reflecting the axis
        // negates x again, so only y and z change sign: (0.7071, 0, 0.7071, 0) becomes (0.7071, 0,
        // -0.7071, 0).
        to.rotation[0] = from.rotation[0];
        to.rotation[1] = from.rotation[1];
        to.rotation[2] = -from.rotation[2];
        to.rotation[3] = -from.rotation[3];
        for (float& value : to.position) {
            if (value == 0.0f) value = 0.0f;  // no -0 in files
        }
        for (float& value : to.rotation) {
            if (value == 0.0f) value = 0.0f;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------

void PoseHistory::Record(const Pose& before, const std::string& mergeKey) {
    // A merged edit drops the redo poses too, since they no longer follow from the current pose.
    redo_.clear();
    // Repeated edits under one key keep the first pose: three calls with the same key add one
    // entry, and a single Undo goes back before all three. An empty key never merges.
    if (!mergeKey.empty() && mergeKey == mergeKey_ && !undo_.empty()) return;
    undo_.push_back(before);
    mergeKey_ = mergeKey;
}

// Returns false and leaves *out alone when there is nothing to undo. current must not be the same
// object as *out, which is written before current is saved for Redo.
bool PoseHistory::Undo(const Pose& current, Pose* out) {
    if (undo_.empty()) return false;
    *out = undo_.back();
    undo_.pop_back();
    redo_.push_back(current);
    // The next Record then starts a new entry even if its key repeats.
    mergeKey_.clear();
    return true;
}

bool PoseHistory::Redo(const Pose& current, Pose* out) {
    if (redo_.empty()) return false;
    *out = redo_.back();
    redo_.pop_back();
    // Pushed directly, because Record would clear the remaining redo poses.
    undo_.push_back(current);
    mergeKey_.clear();
    return true;
}

void PoseHistory::Clear() {
    undo_.clear();
    redo_.clear();
    mergeKey_.clear();
}
