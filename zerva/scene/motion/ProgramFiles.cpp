// Files that programs name: the folders a name is looked for in, reading
// the file, and the word said when a load fails.
#include "scene/ProgramFiles.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <tuple>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "machine/Machine.h"
#include "rm/rm.h"

namespace {

// A key with no text gives an empty string, which FoldersFrom then drops from the search.
std::string Published(const char* key) {
    const char* text = KelCBGetText(key);
    return text ? text : "";
}

// The size check keeps the root folder: "data//" becomes "data", but "/" stays "/".
std::string WithoutSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// A program that fails on ever new names (a loop over generated names)
// stops being reported after this many, so the list stays bounded.
constexpr size_t kMaxLoadFailures = 256;

// While this is null, failures are reported without a program name or line.
ProgramLocator g_locator = nullptr;
std::vector<LoadFailure> g_failures;
// Built-in, file and reason of each failure already said, so a load failing the same way in a loop
// is reported once.
std::set<std::tuple<std::string, std::string, std::string>> g_said;

// The order is the search order: the program's folder, the naming file's folder, then the two
// published paths. Empty ones are left out, since they name no folder; duplicates stay.
std::vector<std::string> FoldersFrom(const std::string& programFolder, const char* namingFolder) {
    std::vector<std::string> folders;
    for (const std::string& folder : {programFolder, std::string(namingFolder ? namingFolder : ""),
                                      Published(kKeyPathExe), Published(kKeyPathData)}) {
        if (!folder.empty()) folders.push_back(folder);
    }
    return folders;
}

ProgramFileSearch Search(const std::vector<std::string>& folders, const char* name) {
    ProgramFileSearch search;
    if (!name) return search;
    search.driveName = rm::IsDriveName(name);
    std::vector<std::string> tried;
    search.path = rm::FindNamedFile(name, folders, &tried);
    // The folders really tried are kept for LoadFailureLine, trimmed only for display.
    for (const std::string& folder : tried) search.lookedIn.push_back(WithoutSlash(folder));
    return search;
}

}  // namespace

std::vector<std::string> ProgramFileFolders(const char* namingFolder) {
    return FoldersFrom(Published(kKeyPathProgram), namingFolder);
}

ProgramFileSearch FindProgramFile(const char* name, const char* namingFolder) {
    return Search(ProgramFileFolders(namingFolder), name);
}

// Works like FindProgramFile, but takes the first folder from the given program file instead of
// the published program path.
ProgramFileSearch FindProgramFileFor(const std::string& programFile, const char* name,
                                     const char* namingFolder) {
    std::string folder;
    if (!programFile.empty()) {
        std::error_code error;
        // Made absolute first because a bare file name has an empty parent path; this way it
        // yields the current directory. The error_code form reports failure without a filesystem
        // exception, and the folder is then left out.
        folder = std::filesystem::absolute(programFile, error).parent_path().string();
        if (error) folder.clear();
    }
    return Search(FoldersFrom(folder, namingFolder), name);
}

// A detail is joined with a colon, so TooLarge with "9 MB" gives "over a limit: 9 MB". None
// ignores the detail.
std::string LoadProblemText(LoadProblem problem, const std::string& detail) {
    const std::string more = detail.empty() ? "" : ": " + detail;
    switch (problem) {
        case LoadProblem::None: return "";
        case LoadProblem::NotFound: return "not found" + more;
        case LoadProblem::DriveName: return "not found: a drive name means nothing here" + more;
        case LoadProblem::NotRegular: return "not a regular file" + more;
        case LoadProblem::TooLarge: return "over a limit" + more;
        case LoadProblem::Unreadable: return "unreadable" + more;
        case LoadProblem::NotModel: return "not a model" + more;
        case LoadProblem::TimedOut: return "timed out" + more;
        case LoadProblem::Empty: return "empty" + more;
    }
    return "";
}

// Clears bytes before anything can fail, so a file that is not found leaves no old content behind.
// The bytes pointer must be valid; the other two outputs may be null.
bool ReadProgramFile(const char* name, std::string* bytes, ProgramFileSearch* searchOut,
                     LoadProblem* problemOut) {
    bytes->clear();
    ProgramFileSearch search = FindProgramFile(name);
    LoadProblem problem = LoadProblem::None;
    auto fail = [&](LoadProblem why) {
        problem = why;
        return false;
    };
    // Kept as a lambda so that each early return still reaches the lines below that hand out the
    // search and the problem.
    auto read = [&] {
        if (search.path.empty())
            return fail(search.driveName ? LoadProblem::DriveName : LoadProblem::NotFound);
        std::error_code error;
        // Tested before opening, because a directory has no bytes to read and opening a pipe could
        // block. A failed status query also ends up here as NotRegular.
        if (!std::filesystem::is_regular_file(search.path, error)) return fail(LoadProblem::NotRegular);
        std::uintmax_t size = std::filesystem::file_size(search.path, error);
        // Figures and motions are a few kilobytes; a file beyond any of them
        // (a sparse terabyte) must not be read into memory.
        if (error) return fail(LoadProblem::Unreadable);
        if (size > kMaxDataFileBytes) return fail(LoadProblem::TooLarge);
        std::ifstream file(search.path, std::ios::binary);
        if (!file) return fail(LoadProblem::Unreadable);
        bytes->resize(static_cast<size_t>(size));
        file.read(bytes->data(), static_cast<std::streamsize>(size));
        // A file that shrank while being read keeps what was read.
        bytes->resize(static_cast<size_t>(file.gcount()));
        // A read that meets the end early sets eofbit and failbit but not badbit, so a shortened
        // file still counts as success.
        return file.bad() ? fail(LoadProblem::Unreadable) : true;
    };
    const bool ok = read();
    // Moving is fine only here, after read() has finished using search.path.
    if (searchOut) *searchOut = std::move(search);
    if (problemOut) *problemOut = problem;
    return ok;
}

void SetProgramLocator(ProgramLocator locator) { g_locator = locator; }

std::string LoadFailureLine(const LoadFailure& failure) {
    // Appended piece by piece (GCC 12 warns falsely on "x" + std::string).
    std::string line;
    if (!failure.program.empty()) {
        line.append(failure.program);
        if (failure.line > 0) line.append(":").append(std::to_string(failure.line));
        line.append(": ");
    }
    line.append(failure.builtin).append(": \"").append(failure.file).append("\" ").append(failure.reason);
    // A path means the file was found but could not be used, so it is shown instead of the folders
    // searched.
    if (!failure.path.empty()) {
        line.append(" (").append(failure.path).append(")");
    } else if (!failure.lookedIn.empty()) {
        line.append(" (looked in ");
        for (size_t i = 0; i < failure.lookedIn.size(); ++i)
            line.append(i ? ", " : "").append(failure.lookedIn[i]);
        line.append(")");
    }
    return line;
}

void ReportLoadFailure(const char* builtin, const char* file, const ProgramFileSearch& search,
                       const std::string& reason) {
    LoadFailure failure;
    failure.builtin = builtin ? builtin : "";
    failure.file = file ? file : "";
    failure.reason = reason;
    // Checked before the insert, so g_said never grows past the limit; once it is full, new
    // failures are dropped silently until ClearLoadFailures.
    if (g_said.size() >= kMaxLoadFailures) return;
    if (!g_said.insert({failure.builtin, failure.file, failure.reason}).second) return;
    failure.lookedIn = search.lookedIn;
    failure.path = search.path;
    // The machine saves the pc after the built-in's opcode before calling it.
    const MachineContext* context = ActiveContext();
    // Stepping back one gives the opcode itself: with the opcode at 40 the saved pc is 41, and the
    // locator is asked about 40. The test for pc above 0 keeps the result from going negative.
    if (g_locator && context && context->pc > 0) g_locator(context->pc - 1, &failure.program, &failure.line);
    // The line must be built before the failure is moved into the list below.
    KelNotice(LoadFailureLine(failure).c_str());
    g_failures.push_back(std::move(failure));
}

namespace {
const char* g_loadingBuiltin = nullptr;
}

// Saves the name in force and replaces it; the destructor puts it back, so nested scopes work if
// they end in reverse order. Only the pointer is kept, so the name must outlive the scope.
LoadingBuiltin::LoadingBuiltin(const char* name) : previous_(g_loadingBuiltin) { g_loadingBuiltin = name; }
LoadingBuiltin::~LoadingBuiltin() { g_loadingBuiltin = previous_; }
const char* LoadingBuiltin::Current() { return g_loadingBuiltin ? g_loadingBuiltin : "LoadMesh"; }

// Refers to the live list: a later report or clear changes it and can invalidate iterators into
// it.
const std::vector<LoadFailure>& LoadFailures() { return g_failures; }

// Both go together: with g_said left filled, repeated failures would stay silent and still count
// toward the limit.
void ClearLoadFailures() {
    g_failures.clear();
    g_said.clear();
}
