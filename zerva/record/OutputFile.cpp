/*
 * Replaces a file in one step, so that its name shows either the old contents or the complete new
 * ones. Open makes a hidden temporary in the target's folder, Write fills it, and Commit syncs it
 * and renames it over the target; Discard drops it instead. Commit does not rename while m_error
 * holds a text. The temporaries' names are also kept in a fixed table, so that a signal handler
 * can unlink them without allocating memory.
 */
#include "record/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// The temporaries in use, for RemoveOutputTemporaries in a signal handler:
// a slot's name is complete before its flag is set, and the flag is
// cleared before the name changes.
constexpr int kTemporarySlots = 8;
char g_temporaryNames[kTemporarySlots][PATH_MAX];
std::atomic<bool> g_temporaryInUse[kTemporarySlots];

// Answers -1 when the name does not fit or all slots are taken. The temporary still works then,
// but RemoveOutputTemporaries does not know it.
int TakeSlot(const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        if (g_temporaryInUse[i].load()) continue;
        std::memcpy(g_temporaryNames[i], name.c_str(), name.size() + 1);
        g_temporaryInUse[i].store(true);
        return i;
    }
    return -1;
}

void ReleaseSlot(int slot) {
    if (slot >= 0) g_temporaryInUse[slot].store(false);
}

std::string FolderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

// A symbolic link is written through: the file it names is the target.
std::string ResolvedTarget(const std::string& path) {
    // Failures come back in `error` instead of as exceptions; the path is then used as given.
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

}  // namespace

std::string ErrnoText(int error) {
    char buffer[256];
    // The GNU strerror_r answers its text (maybe not in the buffer).
    return strerror_r(error, buffer, sizeof buffer);
}

// An empty answer means that no problem was found. A file that does not exist yet is fine; any
// other stat failure is reported.
std::string OutputPathProblem(const std::string& given) {
    if (given.empty()) return "no file name";
    const std::string path = ResolvedTarget(given);
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "is a folder";
        if (!S_ISREG(info.st_mode)) return "is not a regular file (a FIFO, a device or a socket)";
    } else if (errno != ENOENT) {
        return ErrnoText(errno);
    }
    const std::string folder = FolderOf(path);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "no folder " + folder;
    // Making and renaming entries in a folder needs both the write and the search permission on
    // it.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot write in " + folder + ": " + ErrnoText(errno);
    return "";
}

bool OutputFile::Open(const std::string& path) {
    // An object that is opened again first drops its earlier temporary.
    Discard();
    m_error.clear();
    m_target = ResolvedTarget(path);
    if (const std::string problem = OutputPathProblem(m_target); !problem.empty()) {
        m_error = m_target + ": " + problem;
        return false;
    }
    const std::filesystem::path target(m_target);
    // For out/a.mp4 this is out/.a.mp4.XXXXXX.part. It lies in the target's folder because rename
    // cannot cross file systems.
    std::string pattern = FolderOf(target) + "/." + target.filename().string() + ".XXXXXX.part";
    // The X's are replaced in place, so `pattern` holds the real name afterwards; 5 is the length
    // of ".part".
    m_fd = mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (m_fd < 0) {
        m_error = "cannot make a file in " + FolderOf(target) + ": " + ErrnoText(errno);
        return false;
    }
    // New files get the usual permissions (mkstemp makes them private).
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    umask(mask);
    fchmod(m_fd, 0666 & ~mask);
    m_temporary = pattern;
    m_slot = TakeSlot(m_temporary);
    return true;
}

bool OutputFile::Write(const void* bytes, size_t size) {
    if (m_fd < 0) {
        SetError("the file is not open");
        return false;
    }
    const char* at = static_cast<const char*>(bytes);
    // One call may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t written = ::write(m_fd, at, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            SetError(ErrnoText(errno));
            return false;
        }
        at += written;
        size -= size_t(written);
    }
    return true;
}

bool OutputFile::Commit() {
    if (m_fd < 0 || !m_error.empty()) {
        Discard();
        if (m_error.empty()) m_error = "the file is not open";
        return false;
    }
    // The data is synced before the rename; otherwise a crash could leave the target's name on
    // incomplete contents.
    if (fsync(m_fd) != 0) SetError(ErrnoText(errno));
    if (close(m_fd) != 0) SetError(ErrnoText(errno));
    m_fd = -1;
    // The target may have changed since Open: never replace anything but a
    // regular file.
    struct stat info;
    if (m_error.empty() && stat(m_target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        SetError(m_target + (S_ISDIR(info.st_mode) ? " is a folder" : " is not a regular file"));
    if (m_error.empty() && std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        SetError(ErrnoText(errno));
    if (!m_error.empty()) {
        Discard();
        return false;
    }
    // The slot is given up only after the rename, so that a signal before it still removes the
    // temporary.
    ReleaseSlot(m_slot);
    m_slot = -1;
    m_temporary.clear();
    // The new name reaches the disk with its folder.
    const int folder =
        ::open(FolderOf(std::filesystem::path(m_target)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

// May be called repeatedly, since each member is reset. m_error stays, so that Commit can still
// report its failure.
void OutputFile::Discard() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    ReleaseSlot(m_slot);
    m_slot = -1;
    if (!m_temporary.empty()) unlink(m_temporary.c_str());
    m_temporary.clear();
}

void RemoveOutputTemporaries() {
    for (int i = 0; i < kTemporarySlots; ++i)
        if (g_temporaryInUse[i].load()) unlink(g_temporaryNames[i]);
}
