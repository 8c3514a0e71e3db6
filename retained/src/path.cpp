// File names written for a case-insensitive system with "\\" separators.
#include <strings.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "internal.h"

namespace rm {

namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The entries of folders already read, for matching names case-insensitively
// without reading the folder again: kept while the folder's modification
// time and inode stay the same, and only for folders last changed more than
// a second before they were read (a change within the file system's time
// step would not show in the time).
struct Listing {
    timespec modified{};
    ino_t inode = 0;
    std::vector<std::string> names;
};
std::mutex g_listingsMutex;
std::unordered_map<std::string, Listing> g_listings;
constexpr size_t kMaxListings = 512;

// The entry of `folder` named `segment`, else the first that matches it
// case-insensitively, in the folder's own order; empty when none does.
std::string MatchEntry(const fs::path& folder, const std::string& segment) {
    const std::string dir = folder.empty() ? std::string(".") : folder.string();
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    std::lock_guard<std::mutex> lock(g_listingsMutex);
    auto it = g_listings.find(dir);
    const bool current = it != g_listings.end() && it->second.inode == info.st_ino &&
                         it->second.modified.tv_sec == info.st_mtim.tv_sec &&
                         it->second.modified.tv_nsec == info.st_mtim.tv_nsec;
    Listing read;
    const Listing* listing = current ? &it->second : &read;
    if (!current) {
        read.modified = info.st_mtim;
        read.inode = info.st_ino;
        std::error_code ec;
        fs::directory_iterator entries(dir, ec), end;
        for (; !ec && entries != end; entries.increment(ec))
            read.names.push_back(entries->path().filename().string());
        if (it != g_listings.end()) g_listings.erase(it);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (!ec && now.tv_sec > info.st_mtim.tv_sec + 1) {
            if (g_listings.size() >= kMaxListings) g_listings.clear();
            listing = &g_listings.emplace(dir, std::move(read)).first->second;
        }
    }
    for (const std::string& name : listing->names)
        if (name == segment) return name;
    for (const std::string& name : listing->names)
        if (strcasecmp(name.c_str(), segment.c_str()) == 0) return name;
    return {};
}

// Walks `relative` segment by segment under `base`, taking each segment as
// written when it exists and otherwise the first directory entry that
// matches it case-insensitively.
std::string MatchSegments(const fs::path& base, const fs::path& relative) {
    fs::path current = base;
    for (const fs::path& segment : relative) {
        std::string seg = segment.string();
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            current = current / segment;
            continue;
        }
        const std::string entry = MatchEntry(current, seg);
        if (entry.empty()) return {};
        current = current / entry;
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
    std::string slashed = name;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    // "\\model\\cube.x" was always joined to the folder: it stays relative.
    slashed.erase(0, slashed.find_first_not_of('/'));
    if (slashed.empty()) return {};
    std::vector<std::string> tried;
    std::vector<const std::string*> given;
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        std::string base = folder;
        for (char& c : base)
            if (c == '\\') c = '/';
        if (base.back() != '/') base += '/';
        bool seen = false;
        for (const std::string& t : tried) seen = seen || t == base;
        if (seen) continue;
        tried.push_back(base);
        given.push_back(&folder);
        if (base.size() + name.size() > kMaxNamedFileBytes) continue;
        // Only the name's own segments are matched: a folder that does not
        // exist has no entries.
        std::string found = Exists(base + slashed) ? base + slashed : MatchSegments(base, slashed);
        if (!found.empty()) return found;
    }
    // Not found: the folders that exist were looked in.
    for (size_t i = 0; lookedIn && i < tried.size(); ++i) {
        std::error_code ec;
        if (fs::is_directory(tried[i], ec)) lookedIn->push_back(*given[i]);
    }
    return {};
}

}  // namespace rm
