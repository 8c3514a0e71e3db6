// The frame loop of `zerva --headless`: runs the started program slice by
// slice until it has drawn the frames asked for, ends, or a wall-clock
// limit stops it; records the frames it draws and shows progress. Also the
// texts the headless run prints (progress line, results as JSON).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/Machine.h"
#include "scene/ProgramFiles.h"

struct KelWindow;
class Recording;
struct GlobalVariable;

enum class HeadlessEnd {
    Frames,        // drew the frames asked for
    ProgramEnded,  // returned from main or called Exit
    Fault,         // the program stopped on a fault (set by the caller, which can tell)
    Timeout,       // --timeout: the whole run took too long
    Stall,         // --stall: too long without a Render
    RecordFailed,  // the recording could not be written (or had no frame)
    ShotFailed,    // the --shot picture could not be written
    Signal,        // SIGINT, SIGTERM or SIGHUP ended the run
};

// The name of an end in the JSON results: "frames", "ended", "timeout",
// "stall", "record-failed", "fault", "shot-failed", "signal".
const char* HeadlessEndName(HeadlessEnd end);

struct HeadlessLoopSettings {
    long frames = 60;           // Render calls to run
    double timeoutSeconds = 0;  // wall-clock limit of the whole run; 0: none
    double stallSeconds = 10;   // longest wall-clock time without a Render; 0: never
    bool showProgress = false;  // the progress line on standard error
    KelWindow* view = nullptr;  // what a recorded frame shows (with its camera windows)
    Recording* recording = nullptr;
    long every = 1;  // record one frame in `every`
    // Called after each frame drawn (before it is recorded).
    void (*onFrame)(void* user) = nullptr;
    void* user = nullptr;
    // Runs one slice in place of the machine's RunSlice (a watching
    // debugger's); answers as RunSlice does.
    SliceResult (*runSlice)(void* user) = nullptr;
    void* sliceUser = nullptr;
};

struct HeadlessOutcome {
    HeadlessEnd end = HeadlessEnd::Frames;
    long framesDrawn = 0;
    uint32_t pc = 0;  // where the program was when a limit stopped it
    int signal = 0;   // the signal that ended the run (HeadlessEnd::Signal)
    // For a limit: the wall-clock time it measured (the whole run, or the
    // time since the last Render), and the file whose load it cut short.
    double measuredSeconds = 0;
    std::string loading;
};

// Runs the active program (see HeadlessLoopSettings). Slices are bounded by
// the machine's instruction budget (when the build has it) so that the
// limits and a stop signal (HeadlessStopSignal) are looked at while a
// program computes; the budget is left unset.
// A load of an X file or image waits at most what is left of both limits
// (rm::SetLoadWaitBound): a load the limit cuts short fails, and the stop
// message names it.
HeadlessOutcome RunHeadlessFrames(const HeadlessLoopSettings& settings);

// Whether standard error is a terminal (the progress line shows only there).
bool StandardErrorIsTerminal();

// The progress line: frames drawn of the total, frames per second, elapsed
// and remaining time, e.g. "frame 120/600  48.0 fps  0:02.5 elapsed  0:10.0 left".
std::string HeadlessProgressLine(long drawn, long total, double elapsedSeconds);

// "NAME:LINE: stopped: WHAT", the line being that of the statement of the
// program last started (AppStartedProgram) holding code offset `pc`;
// without a line "NAME: stopped: WHAT".
std::string HeadlessStopMessage(const std::string& name, uint32_t pc, const std::string& what);
// The same for a limit, with the time measured (in tenths of a second,
// rounded down): "... stopped: no Render for 1 s (--stall)" or "...
// stopped: the run took 2.3 s (--timeout)", followed by " while loading
// FILE" when `loading` names the load the limit cut short.
std::string HeadlessLimitMessage(const std::string& name, uint32_t pc, HeadlessEnd end, double seconds,
                                 const std::string& loading = std::string());

// The results as one JSON object:
// {"globals":[{"name":"a","type":"int","value":3}, ...],
//  "exitReason":"frames","framesDrawn":60,"virtualTime":1}
// A vector's value is a list of three numbers, an array's a list of its
// elements; a float that is not finite is the string "nan", "inf" or "-inf".
// virtualTime is the shortest number that reads back as the same double.
// A non-empty `error` (why an output was not written) is added as "error".
// Then "loadFailures": one object per failed load, in order, e.g.
//   {"builtin":"LoadMesh","line":12,"file":"ball.x",
//    "lookedIn":["/home/u/proj","/usr/share/zerva"],"path":"","reason":"not found"}
// ("path": the file found that failed to load; "" when none was found).
std::string HeadlessResultsJson(const std::vector<GlobalVariable>& globals, const int32_t* cells,
                                size_t cellCount, HeadlessEnd end, long framesDrawn, double virtualTime,
                                const std::string& error = "",
                                const std::vector<LoadFailure>& loadFailures = {});
