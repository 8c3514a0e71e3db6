// File names written for a case-insensitive system with "\\" separators.
#include <filesystem>
#include <strings.h>
#include <system_error>

#include "internal.h"

namespace rm {

namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Walks `relative` segment by segment under `base`, taking each segment as
// written when it exists and otherwise the first directory entry that
// matches it case-insensitively.
std::string MatchSegments(const fs::path& base, const fs::path& relative) {
    fs::path current = base;
    for (const fs::path& segment : relative) {
        std::string seg = segment.string();
        if (seg.empty() || seg == ".") continue;
        fs::path exact = current / segment;
        if (seg == ".." || Exists(exact)) {
            current = exact;
            continue;
        }
        std::error_code ec;
        fs::directory_iterator it(current.empty() ? fs::path(".") : current, ec), end;
        bool found = false;
        for (; !ec && it != end; it.increment(ec)) {
            std::string entry = it->path().filename().string();
            if (strcasecmp(entry.c_str(), seg.c_str()) == 0) {
                current = current / entry;
                found = true;
                break;
            }
        }
        if (!found) return {};
    }
    return Exists(current) ? current.string() : std::string();
}

std::string Resolve(const std::string& slashed) {
    if (slashed.empty()) return {};
    if (Exists(slashed)) return slashed;
    fs::path p(slashed);
    if (p.is_absolute()) return MatchSegments(p.root_path(), p.relative_path());
    return MatchSegments(fs::path(), p);
}

}  // namespace

std::string ResolvePath(const std::string& name) {
    std::string slashed = name;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    return Resolve(slashed);
}

std::string ResolvePath(const std::string& name, const std::vector<std::string>& searchPaths) {
    std::string found = ResolvePath(name);
    if (!found.empty()) return found;
    std::string slashed = name;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    if (slashed.empty() || fs::path(slashed).is_absolute()) return {};
    for (const std::string& dir : searchPaths) {
        std::string d = dir;
        for (char& c : d)
            if (c == '\\') c = '/';
        if (d.empty()) continue;
        if (d.back() != '/') d += '/';
        found = Resolve(d + slashed);
        if (!found.empty()) return found;
    }
    return {};
}

bool IsDriveName(const std::string& name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

std::string FindNamedFile(const std::string& name, const std::vector<std::string>& folders,
                          std::vector<std::string>* lookedIn) {
    if (lookedIn) lookedIn->clear();
    if (name.empty() || IsDriveName(name)) return {};
    if (name[0] == '/') return name.size() <= kMaxNamedFileBytes ? ResolvePath(name) : std::string();
    std::vector<std::string> tried;
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        std::string base = folder;
        for (char& c : base)
            if (c == '\\') c = '/';
        if (base.back() != '/') base += '/';
        bool seen = false;
        for (const std::string& t : tried) seen = seen || t == base;
        std::error_code ec;
        if (seen || !fs::is_directory(base, ec)) continue;
        tried.push_back(base);
        if (lookedIn) lookedIn->push_back(folder);
        if (base.size() + name.size() > kMaxNamedFileBytes) continue;
        std::string found = ResolvePath(base + name);
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace rm
