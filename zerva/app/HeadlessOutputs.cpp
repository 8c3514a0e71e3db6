#include "HeadlessOutputs.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <vector>

#include "record/OutputFile.h"
#include "record/Recording.h"

namespace {

bool EndsWithPng(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
    return end == ".png";
}

// Whether two names lead to the same file: the same file on the disk when
// both exist, else the same name once links and ".." are resolved.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    std::error_code error;
    const std::filesystem::path x = std::filesystem::weakly_canonical(a, error);
    if (error) return false;
    const std::filesystem::path y = std::filesystem::weakly_canonical(b, error);
    return !error && x == y;
}

// Whether `path` is one of the files of the numbered-PNG pattern: each run
// of digits in it is tried as the picture number.
bool IsNumberedFile(const std::string& pattern, const std::string& path) {
    for (size_t i = 0; i < path.size();) {
        if (!std::isdigit(static_cast<unsigned char>(path[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))) ++end;
        if (end - i <= 12) {
            const int64_t number = std::stoll(path.substr(i, end - i));
            if (number >= 1 && SameFile(NumberedFileName(pattern, number), path)) return true;
        }
        i = end;
    }
    return false;
}

// Whether the output `output` (a pattern when `numbered`) would write `other`.
bool Writes(const std::string& output, bool numbered, const std::string& other) {
    if (other.empty()) return false;
    return numbered ? IsNumberedFile(output, other) : SameFile(output, other);
}

}  // namespace

std::string HeadlessOutputProblem(const HeadlessOutputNames& names) {
    if (!names.shot.empty()) {
        const std::string name = "--shot " + names.shot + ": ";
        if (!EndsWithPng(names.shot)) return name + "the picture is a PNG file: the name must end in .png";
        if (const std::string problem = OutputPathProblem(names.shot); !problem.empty())
            return name + problem;
        if (Writes(names.shot, false, names.program)) return name + "is the program file";
    }
    if (!names.record.empty()) {
        const std::string name = "--record " + names.record + ": ";
        std::string problem;
        const std::optional<RecordingKind> kind = RecordingKindOf(names.record, &problem);
        if (!kind) return name + problem;
        const bool numbered = *kind == RecordingKind::NumberedPngs;
        // For numbered pictures the first one stands for the folder.
        problem = OutputPathProblem(numbered ? NumberedFileName(names.record, 1) : names.record);
        if (!problem.empty()) return name + problem;
        if (Writes(names.record, numbered, names.program)) return name + "would write the program file";
        if (Writes(names.record, numbered, names.shot)) return name + "would write the --shot picture";
    }
    return "";
}
