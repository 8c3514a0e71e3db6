// Files named by programs: where a name is looked for, reading the file, and
// the one-line word when a load fails.
//
// A relative name is looked for, in this order, in
//   1. the folder of the program being run ("path.program": the saved
//      document's folder in the window, FILE's folder headless; unset for an
//      unsaved document),
//   2. the folder of the file that names it (an ADF naming a part file or a
//      texture), when there is one,
//   3. the folder of the executable ("path.exe"), where the samples are,
//   4. the installed data folder ("path.data": share/zerva/ beside the
//      executable's folder).
// An absolute name ("/...") is taken as it is; a drive name ("C:\\...") is
// never found. In each folder either slash and any letter case are accepted
// (rm::ResolvePath), and ".." is allowed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rm {
class MeshBuilder;
}

constexpr std::uintmax_t kMaxDataFileBytes = std::uintmax_t(64) << 20;

// Where a name was looked for and what was found.
struct ProgramFileSearch {
    std::string path;  // the file found; empty when none
    std::vector<std::string>
        lookedIn;            // when not found: the folders looked in, in order, without a trailing "/"
    bool driveName = false;  // the name began with a drive letter ("C:")
};

// The folders a relative name is looked for in (see above); `namingFolder`
// is the folder of the file that names it, or null. Unset or empty keys are
// left out.
std::vector<std::string> ProgramFileFolders(const char* namingFolder = nullptr);

// Looks for `name` as a program names it. This is the one place the rule
// lives: LoadMesh, LoadAdf, LoadMotion, the parts and textures of figures
// and autoexec.txt all go through it; ask it "is this file found from the
// program's folder" as FindProgramFile(name).path.empty().
ProgramFileSearch FindProgramFile(const char* name, const char* namingFolder = nullptr);

// The same for a program that is not running (a check before it starts):
// `programFile` is the program's file ("" for an unsaved document) and takes
// the place of "path.program".
ProgramFileSearch FindProgramFileFor(const std::string& programFile, const char* name,
                                     const char* namingFolder = nullptr);

// Why a file a program names could not be loaded.
enum class LoadProblem {
    None,
    NotFound,
    DriveName,
    NotRegular,
    TooLarge,
    Unreadable,
    NotModel,
    TimedOut,
    Empty
};
// The reason in words: "not found", "over a limit: 64 MiB per figure file", ...
std::string LoadProblemText(LoadProblem problem, const std::string& detail = {});

// Finds `name` (as FindProgramFile) and reads it whole: false, with the
// problem, when it is missing, not a regular file, larger than
// kMaxDataFileBytes or unreadable. `search` receives where it was looked for.
bool ReadProgramFile(const char* name, std::string* bytes, ProgramFileSearch* search = nullptr,
                     LoadProblem* problem = nullptr);

// ---------------------------------------------------------------- failures

// One failed load, as the headless JSON lists it.
struct LoadFailure {
    std::string builtin;  // "LoadMesh", "LoadAdf", "LoadMotion"
    std::string program;  // the program's name, as the application gives it
    int line = 0;         // the program line of the call; 0 when unknown
    std::string file;     // the name as written
    std::vector<std::string> lookedIn;
    std::string path;    // the file that was found but failed; empty for a missing one
    std::string reason;  // "not found", "not a model", "timed out: 60 s per model file", ...
};

// How the application names the running program and the line of a code
// offset (the built-in's instruction).
using ProgramLocator = void (*)(uint32_t codeOffset, std::string* program, int* line);
void SetProgramLocator(ProgramLocator locator);

// Reports a failed load of `file` by `builtin` from the running program: once
// per built-in, file and reason until ClearLoadFailures (at most 256 of them),
// kept in the list and said as one line through KelNotice, e.g.
//   prog.txt:12: LoadMesh: "ball.x" not found (looked in /home/u/proj, /usr/share/zerva)
void ReportLoadFailure(const char* builtin, const char* file, const ProgramFileSearch& search,
                       const std::string& reason);
// The built-in a failure is reported for while it runs: LoadAdf around its
// part files and textures ("LoadMesh" when none is set).
class LoadingBuiltin {
public:
    explicit LoadingBuiltin(const char* name);
    ~LoadingBuiltin();
    LoadingBuiltin(const LoadingBuiltin&) = delete;
    LoadingBuiltin& operator=(const LoadingBuiltin&) = delete;
    static const char* Current();

private:
    const char* previous_;
};

// Loads the model file `file` (looked for as FindProgramFile says, with
// `namingFolder`) into `builder`, the textures it names looked for in the
// program's folder, the model's, the executable's and the data folder.
// A failure leaves the builder as it was and is reported.
bool LoadModelInto(rm::MeshBuilder* builder, const char* file, const char* namingFolder);

// The line ReportLoadFailure says for `failure` (without "zerva: ").
std::string LoadFailureLine(const LoadFailure& failure);
const std::vector<LoadFailure>& LoadFailures();
void ClearLoadFailures();
