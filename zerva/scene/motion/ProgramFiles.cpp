// Files that programs name relative to the program directory.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "KelUtils.h"
#include "rm/rm.h"
#include "scene/ProgramFiles.h"
#include "scene/ObjectTable.h"

bool ReadProgramFile(const char* name, std::string* bytes, std::string* joined) {
    bytes->clear();
    if (joined) joined->clear();
    if (!name) return false;
    const char* programDirectory = KelCBGetText("path.exe");
    if (!programDirectory || !programDirectory[0]) return false;
    std::string path;
    if (!JoinFilePath(programDirectory, name, &path)) return false;
    if (joined) *joined = path;

    std::string resolved = rm::ResolvePath(path);
    if (resolved.empty()) return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(resolved, error)) return false;
    std::uintmax_t size = std::filesystem::file_size(resolved, error);
    // Figures and motions are a few kilobytes; a file beyond any of them
    // (a sparse terabyte) must not be read into memory.
    if (error || size > kMaxDataFileBytes) return false;
    std::ifstream file(resolved, std::ios::binary);
    if (!file) return false;
    bytes->resize(static_cast<size_t>(size));
    file.read(bytes->data(), static_cast<std::streamsize>(size));
    // A file that shrank while being read keeps what was read.
    bytes->resize(static_cast<size_t>(file.gcount()));
    return !file.bad();
}
