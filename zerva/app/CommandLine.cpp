// The zerva command line: the headless runner, --check, --listing, --help
// and --version; everything else starts the desktop interface.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CheckMode.h"
#include "FileBytes.h"
#include "app/ProgramText.h"
#include "Globals.h"
#include "HeadlessOutputs.h"
#include "HeadlessStop.h"
#include "HeadlessWatch.h"
#include "app/ProgramFault.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "app/App.h"
#include "app/Headless.h"
#include "app/PoseShot.h"
#include "compiler/Compiler.h"
#include "machine/Disassemble.h"
#include "machine/Machine.h"
#include "record/OutputFile.h"
#include "record/PngFile.h"
#include "record/Recording.h"
#include "scene/ProgramFiles.h"

namespace {

constexpr const char kVersion[] = "zerva " ZERVA_VERSION;

constexpr const char kHelp[] =
    "Usage: zerva [FILE]\n"
    "       zerva --headless [--frames N] [--size WxH] [--shot FILE.png] [--globals [--format json]]\n"
    "                        [--record FILE [--fps N] [--every N]] [--timeout SECONDS]\n"
    "                        [--stall SECONDS] [--watch-at LINE [--watch-limit N]] [--quiet]\n"
    "                        [--verbose] [FILE]\n"
    "       zerva --check [--warnings=error|none] [-W no-NAME] [--format json] FILE\n"
    "       zerva --listing FILE\n"
    "       zerva --pose FIGURE.adf [MOTION.mdf] --shot OUT.png [--size WxH] [--turn DEGREES]\n"
    "       zerva --pose-editor [FIGURE.adf]\n"
    "       zerva --help | --version\n"
    "\n"
    "Without options zerva opens its window and runs FILE, or \"autoexec.txt\"\n"
    "beside the program, or the built-in demo (this needs a display).\n"
    "\n"
    "  --headless      run without a display: the program (FILE, else\n"
    "                  \"autoexec.txt\" beside the program, else the demo) runs\n"
    "                  until it has called Render N times or has ended\n"
    "  --frames N      the number of Render calls to run, 0 to 100000000\n"
    "                  (default 60; 0 runs nothing)\n"
    "  --size WxH      the size of the 3D view in pixels, each 1 to 8192\n"
    "                  (default 640x480; at most 4096x4096 with --record)\n"
    "  --shot FILE.png write the 3D view with its camera windows as a PNG\n"
    "                  picture at the end (without it no picture is written)\n"
    "  --globals       print every global variable at the end, one a line:\n"
    "                  name, type and value; a vector as three numbers, an\n"
    "                  array element by element as name[k]. A program that\n"
    "                  has ended (by Exit, or at the end of its code) shows\n"
    "                  the values it had then.\n"
    "  --format json   with --globals: print one JSON object instead, with\n"
    "                  \"globals\" (name, type and value of each; an array's\n"
    "                  value is the list of its elements), \"exitReason\"\n"
    "                  (see below), \"framesDrawn\", \"virtualTime\" (seconds)\n"
    "                  and, when an output was not written, \"error\" (why);\n"
    "                  the --watch-at text goes to standard error then\n"
    "  --record FILE   write every frame drawn (the 3D view with its camera\n"
    "                  windows, as --shot): FILE.mp4 (H.264), FILE.webm (VP9),\n"
    "                  FILE.gif, or numbered PNGs for a name with %d ending\n"
    "                  in .png (frames/f%04d.png, numbered from 1); MP4 and\n"
    "                  WebM repeat the last column or row of an odd size\n"
    "  --fps N         the frame rate of the recorded file, 1 to 1000 (a GIF:\n"
    "                  1 to 100; default 60, the virtual clock's)\n"
    "  --every N       record one frame in N (frames N, 2N, ...), 1 to\n"
    "                  100000000; with --fps 60/N the file plays at the run's\n"
    "                  speed\n"
    "  --timeout SECONDS\n"
    "                  stop the run after this much wall-clock time, above 0\n"
    "                  and at most 1000000 (default: no limit)\n"
    "  --stall SECONDS stop the run when the program has not called Render for\n"
    "                  this much wall-clock time, 0 to 1000000 (default 10;\n"
    "                  0: never)\n"
    "  --quiet         no message boxes and no progress line on standard error\n"
    "  --verbose       FFmpeg's own log lines on standard error\n"
    "  --watch-at LINE each time the statement at LINE starts (the first line\n"
    "                  at or after LINE that has one), print the call stack,\n"
    "                  innermost first, with each frame's parameters and\n"
    "                  locals, then the globals (LINE: 1 to 100000000)\n"
    "  --watch-limit N stop watching after N stops, 1 to 100000000 (default\n"
    "                  100); the program runs on\n"
    "  --check FILE    compile FILE only: print its compile error, if any, then\n"
    "                  its warnings (\"FILE:LINE:COLUMN: warning: MESSAGE [NAME]\")\n"
    "                  on standard error; silent when it compiles without one\n"
    "  --warnings=error  with --check: exit 1 when there is any warning\n"
    "  --warnings=none   with --check: no warnings\n"
    "  -W no-NAME      with --check: leave out the warning NAME\n"
    "                  (docs/errors.md lists them)\n"
    "  --format json   with --check: print the error and the warnings as one\n"
    "                  JSON list on standard output (file, line, column,\n"
    "                  severity, name, message)\n"
    "  --listing FILE  print the disassembly of FILE's code image, each\n"
    "                  statement's source line before its code\n"
    "  --pose FIGURE   draw FIGURE in the pose of MOTION as a PNG without a\n"
    "                  display (the camera frames the figure; --turn walks it\n"
    "                  round)\n"
    "  --pose-editor   open the pose editor on FIGURE (default: the sample\n"
    "                  fighter; this needs a display)\n"
    "  --help          print this text\n"
    "  --version       print the version\n"
    "\n"
    "Compile errors are printed as FILE:LINE:COLUMN: message.\n"
    "\n"
    "The clock in headless mode is virtual: it starts at 0, advances 1/60 s\n"
    "at every Render and by the requested time at every Sleep, and nothing\n"
    "waits, so runs take no longer than their computing and GetTime, Sleep\n"
    "and motions behave as at 60 frames per second. The limits --timeout and\n"
    "--stall are measured on the wall clock; when one stops the run, zerva\n"
    "says which and at which line of the program it was (builds without\n"
    "the machine's instruction budget look at them, and at signals, only at\n"
    "each Render).\n"
    "When standard error is a terminal a progress line shows the frames\n"
    "drawn. Message boxes are lines \"zerva: CAPTION: TEXT\" on standard\n"
    "error, each text once.\n"
    "\n"
    "The outputs are checked before the run: each must be a regular file or a\n"
    "new name in a writable folder, and neither may be the program file or the\n"
    "other output. Each file is written under a temporary name beside it and\n"
    "takes its name only when complete; a recording without frames writes no\n"
    "file. SIGINT, SIGTERM and SIGHUP end a headless run at the next frame\n"
    "(or slice): the recording is finished, the picture and the globals are\n"
    "written, and the exit status is 128 + the signal's number; a second\n"
    "signal ends zerva at once. With --timeout, a run that still has not\n"
    "ended 10 s after the limit (a write that blocks) ends with status 4.\n"
    "\n"
    "Exit reasons (\"exitReason\" of --format json):\n"
    "  frames         the program called Render N times\n"
    "  ended          the program returned from main or called Exit\n"
    "  fault          the program stopped on a run-time fault\n"
    "  timeout        --timeout stopped the run\n"
    "  stall          --stall stopped the run\n"
    "  signal         SIGINT, SIGTERM or SIGHUP ended the run\n"
    "  record-failed  the recording was not written (or had no frame)\n"
    "  shot-failed    the --shot picture was not written\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  the program does not compile\n"
    "  2  wrong command line (an option's value, or an output that may not\n"
    "     be written), or no display for the window\n"
    "  3  no FILE given (an empty name), FILE could not be read, or the\n"
    "     picture or recording was not written (record-failed, shot-failed)\n"
    "  4  headless: --timeout or --stall stopped the run\n"
    "  5  headless: the program stopped on a run-time fault (call overflow and\n"
    "     the like); its reason and line are printed\n"
    "  128+N  headless: signal N (SIGINT 2, SIGHUP 1, SIGTERM 15) ended the run\n";

constexpr int kExitOk = 0;
constexpr int kExitCompileError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFile = 3;
constexpr int kExitStalled = 4;
constexpr int kExitFault = 5;
constexpr int kExitSignalBase = 128;
// How long the outputs may take past --timeout before zerva gives up on them.
constexpr double kOutputGraceSeconds = 10;

constexpr uint64_t kTicksPerSecond = 10'000'000;  // 100 ns units
constexpr uint64_t kFramesPerSecond = 60;

int Usage(const std::string& problem) {
    std::fprintf(stderr, "zerva: %s\nTry 'zerva --help'.\n", problem.c_str());
    return kExitUsage;
}

// "NAME:LINE:COLUMN: message" (or "NAME: message" without a position).
void PrintCompileError(const std::string& name, const std::string& text, const char* message,
                       int64_t offset) {
    const TextLocation at = LocateOffset(text.c_str(), text.size(), offset);
    if (at.line > 0)
        std::fprintf(stderr, "%s:%d:%d: %s\n", name.c_str(), at.line, at.column, message);
    else
        std::fprintf(stderr, "%s: %s\n", name.c_str(), message);
}

// Compiles a file for --check and --listing; prints the error line when it
// does not compile.
std::optional<CompileResult> CompileFile(const std::string& path, int* status, std::string* read = nullptr) {
    std::string text;
    if (path.empty()) {
        std::fprintf(stderr, "zerva: no program file given\n");
        *status = kExitFile;
        return std::nullopt;
    }
    if (!ReadProgramText(path, &text)) {
        std::fprintf(stderr, "zerva: cannot read %s\n", path.c_str());
        *status = kExitFile;
        return std::nullopt;
    }
    CompileResult result = CompileText(text.c_str(), text.size());
    if (result.errorMessage) {
        PrintCompileError(path, text, result.errorMessage, result.errorOffset);
        FreeCodeImage(result.image);
        *status = kExitCompileError;
        return std::nullopt;
    }
    *status = kExitOk;
    if (read) *read = text;
    return result;
}

bool ParseCount(const std::string& text, long low, long high, long* out) {
    if (text.empty() || text.size() > 9) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

// A number of seconds: digits with an optional fraction, at most 10^6.
bool ParseSeconds(const std::string& text, double* out) {
    if (text.empty() || text.size() > 16) return false;
    bool digits = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    if (!digits) return false;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!(value >= 0 && value <= 1e6)) return false;
    *out = value;
    return true;
}

bool ParseSize(const std::string& text, int* width, int* height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    long w = 0, h = 0;
    if (!ParseCount(text.substr(0, x), 1, 8192, &w) || !ParseCount(text.substr(x + 1), 1, 8192, &h))
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

// --- The headless run ---------------------------------------------------------

struct VirtualClock {
    uint64_t start = 116'444'736'000'000'000ull;  // any stamp will do; only differences count
    uint64_t frames = 0;
    uint64_t slept = 0;  // 100 ns units
    uint64_t Now() const { return start + frames * kTicksPerSecond / kFramesPerSecond + slept; }
};
VirtualClock g_clock;

uint64_t VirtualTime() { return g_clock.Now(); }
void VirtualSleep(uint32_t milliseconds) { g_clock.slept += uint64_t(milliseconds) * 10'000u; }

struct HeadlessOptions {
    long frames = 60;
    int width = 640;
    int height = 480;
    std::string shot;
    bool globals = false;
    bool json = false;
    double timeout = 0;  // seconds; 0: none
    double stall = 10;   // seconds; 0: never
    bool quiet = false;
    bool verbose = false;
    std::string record;
    long fps = 60;
    bool fpsGiven = false;
    long every = 1;
    int watchLine = 0;
    long watchLimit = 100;
    std::string file;
    bool fileGiven = false;
};

constexpr const char kHeadlessOnly[] =
    "--frames, --size, --shot, --globals, --format, --record, --fps, --every, --timeout, --stall, "
    "--quiet and --verbose need --headless";

constexpr const char kCheckOnly[] = "--warnings and -W go with --check";

// The options for batch runs: limits, recording, output. Answers whether
// `arg` was one of them; `problem` says what is wrong with its value.
bool ParseBatchOption(const std::string& arg, const std::function<bool(std::string*)>& takeValue,
                      HeadlessOptions* options, std::string* problem) {
    std::string text;
    if (arg == "--quiet") {
        options->quiet = true;
    } else if (arg == "--verbose") {
        options->verbose = true;
    } else if (arg == "--timeout" || arg == "--stall") {
        double seconds = 0;
        if (!takeValue(&text) || !ParseSeconds(text, &seconds) || (arg == "--timeout" && seconds <= 0)) {
            *problem = arg == "--timeout"
                           ? "--timeout needs a number of seconds above 0 and at most 1000000, as 2.5"
                           : "--stall needs a number of seconds from 0 to 1000000, as 2.5 (0: never)";
            return false;
        }
        (arg == "--timeout" ? options->timeout : options->stall) = seconds;
    } else if (arg == "--record") {
        if (!takeValue(&text) || text.empty()) {
            *problem = "--record needs a file name";
            return false;
        }
        if (!RecordingKindOf(text, problem)) {
            *problem = "--record " + text + ": " + *problem;
            return false;
        }
        options->record = text;
    } else if (arg == "--fps") {
        if (!takeValue(&text) || !ParseCount(text, 1, 1000, &options->fps)) {
            *problem = "--fps needs a frame rate from 1 to 1000 (a GIF's: 1 to 100)";
            return false;
        }
        options->fpsGiven = true;
    } else if (arg == "--every") {
        if (!takeValue(&text) || !ParseCount(text, 1, 100'000'000, &options->every)) {
            *problem = "--every needs a number of frames from 1 to 100000000";
            return false;
        }
    } else {
        return false;
    }
    return true;
}

// The document's name in error lines.
std::string g_documentName;
bool g_compileFailed = false;

void HeadlessCompileError(void*, const char* source, int offset) {
    g_compileFailed = true;
    const std::string text = source ? source : "";
    PrintCompileError(g_documentName, text, AppCompileErrorMessage() ? AppCompileErrorMessage() : "error",
                      offset);
}

void HeadlessMessage(void*, const char* text) {
    if (text && *text) std::fprintf(stderr, "zerva: %s\n", text);
}

// What the recording options ask for that no recording can do.
std::string RecordingOptionProblem(const HeadlessOptions& options) {
    if (options.record.empty()) return "";
    if (options.width > kMaxRecordingSide || options.height > kMaxRecordingSide)
        return "--record needs a --size of at most " + std::to_string(kMaxRecordingSide) + "x" +
               std::to_string(kMaxRecordingSide);
    std::string problem;
    if (RecordingKindOf(options.record, &problem) == RecordingKind::Gif &&
        options.fps > kMaxGifFramesPerSecond)
        return "--fps for a GIF is 1 to " + std::to_string(kMaxGifFramesPerSecond) +
               " (a GIF keeps its delays in hundredths of a second)";
    return "";
}

int RunHeadless(const HeadlessOptions& options) {
    if (options.fileGiven && options.file.empty()) {
        std::fprintf(stderr, "zerva: no program file given\n");
        return kExitFile;
    }
    KelSetWindowSystem(nullptr);
    AppPublishProgramPath();

    AppHooks hooks;
    hooks.showCompileError = HeadlessCompileError;
    hooks.showMessage = HeadlessMessage;
    AppSetHooks(hooks);

    std::string programPath = options.file;
    if (!options.file.empty()) {
        std::string bytes;
        if (!ReadProgramText(options.file, &bytes)) {
            std::fprintf(stderr, "zerva: cannot read %s\n", options.file.c_str());
            return kExitFile;
        }
        AppSetDocument(bytes, options.file);
        g_documentName = options.file;
    } else {
        AppNewDocument();
        const bool demo = AppDocumentText() == AppDemoProgram();
        const std::string autoexec = demo ? std::string() : FindProgramFile("autoexec.txt").path;
        g_documentName = demo ? "(demo)" : autoexec;
        if (!demo) programPath = autoexec;
    }
    if (const std::string problem = HeadlessOutputProblem({programPath, options.shot, options.record});
        !problem.empty())
        return Usage(problem);

    SetRecordingLog(options.verbose);
    const HeadlessSignalGuard signals;
    // --timeout bounds the writing of the outputs too: a run that has not
    // ended a while after its limit (a write that blocks) ends here.
    const HeadlessDeadline deadline(
        options.timeout > 0 ? options.timeout + kOutputGraceSeconds : 0, [&options] {
            RemoveOutputTemporaries();
            const std::string message = "zerva: " + g_documentName + ": stopped: still not done " +
                                        FloatText(float(kOutputGraceSeconds)) + " s after the run took " +
                                        FloatText(float(options.timeout)) + " s (--timeout)\n";
            [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message.data(), message.size());
            std::_Exit(kExitStalled);
        });

    g_clock = VirtualClock{};
    SetTimeSource(VirtualTime);
    SetSleepFunction(VirtualSleep);
    KelSetTimeSource(VirtualTime);
    if (options.quiet) {
        KelSetMessageBoxHandler([](const char*, const char*) {});
        KelSetNoticeHandler([](const char*) {});
    }

    KelWindow* view = KelWinCreate(nullptr, "zerva", 0, 0, options.width, options.height, true);
    g_compileFailed = false;
    AppStart(view);
    if (g_compileFailed) {
        AppReleaseWorld();
        return kExitCompileError;
    }

    std::unique_ptr<Recording> recording;
    if (!options.record.empty()) {
        std::string problem;
        recording =
            Recording::Open({options.record, options.width, options.height, int(options.fps)}, &problem);
        if (!recording) {
            std::fprintf(stderr, "zerva: cannot record to %s: %s\n", options.record.c_str(), problem.c_str());
            AppReleaseWorld();
            return kExitFile;
        }
    }

    const std::vector<GlobalVariable> globals =
        options.globals ? ListGlobals(AppDocumentText().c_str(), std::strlen(AppDocumentText().c_str()))
                        : std::vector<GlobalVariable>{};
    size_t globalCells = 0;
    for (const GlobalVariable& g : globals)
        globalCells = std::max<size_t>(globalCells, g.cell + CellsOf(g.type) * std::max(1u, g.elements));
    std::vector<int32_t> snapshot(globalCells);

    MachineContext* context = ActiveContext();
    // The watch text must not mix with the JSON object on standard output.
    HeadlessWatch watch(AppDocumentText(), options.watchLine, options.watchLimit,
                        options.json ? stderr : stdout);
    std::function<void()> takeSnapshot = [&] {
        if (context && context->valueArea && globalCells > 0 && globalCells <= size_t(kCellCount))
            std::memcpy(snapshot.data(), context->valueArea, globalCells * sizeof(int32_t));
    };
    takeSnapshot();
    // A program that ends at the end of its code or by Exit gives its cells
    // back at once: keep the values it computed.
    struct Release {
        MachineContext* context;
        std::function<void()>* take;
    } release{context, &takeSnapshot};
    SetContextReleaseHook(
        [](const MachineContext& ended, void* user) {
            auto* r = static_cast<Release*>(user);
            if (&ended == r->context) (*r->take)();
        },
        &release);
    std::function<void()> afterFrame = [&] {
        ++g_clock.frames;
        takeSnapshot();
    };

    HeadlessLoopSettings loop;
    loop.frames = options.frames;
    loop.timeoutSeconds = options.timeout;
    loop.stallSeconds = options.stall;
    loop.showProgress = !options.quiet && StandardErrorIsTerminal();
    loop.view = view;
    loop.recording = recording.get();
    loop.every = options.every;
    loop.onFrame = [](void* user) { (*static_cast<std::function<void()>*>(user))(); };
    loop.user = &afterFrame;
    if (watch.line() != 0) {
        loop.runSlice = [](void* user) { return static_cast<HeadlessWatch*>(user)->RunSlice(); };
        loop.sliceUser = &watch;
    }
    const HeadlessOutcome outcome = RunHeadlessFrames(loop);
    SetContextReleaseHook(nullptr, nullptr);

    int status = kExitOk;
    if (outcome.end == HeadlessEnd::Timeout || outcome.end == HeadlessEnd::Stall) {
        const std::string message = HeadlessLimitMessage(g_documentName, outcome.pc, outcome.end,
                                                         outcome.measuredSeconds, outcome.loading);
        std::fprintf(stderr, "zerva: %s\n", message.c_str());
        status = kExitStalled;
    }
    HeadlessEnd end = outcome.end;
    if (end == HeadlessEnd::ProgramEnded && context) {
        // The machine keeps the record of a program that stopped on a fault.
        const ProgramFault fault = ClassifyProgramFault(*context);
        if (fault.fault != RunFault::None) {
            end = HeadlessEnd::Fault;
            const std::string message =
                HeadlessStopMessage(g_documentName, fault.codeOffset, RunFaultReason(fault.fault));
            std::fprintf(stderr, "zerva: %s\n", message.c_str());
            status = kExitFault;
        }
    }
    // An output that was not written outweighs how the run ended: the run
    // did not do what it was asked for.
    std::string outputError;
    if (recording) {
        if (!recording->Finish() || outcome.end == HeadlessEnd::RecordFailed) {
            outputError = "cannot record to " + options.record + ": " + recording->Error();
            std::fprintf(stderr, "zerva: %s\n", outputError.c_str());
            end = HeadlessEnd::RecordFailed;
            status = kExitFile;
        }
        recording.reset();
    }
    // A program that ended (or never rendered) still shows its scene.
    if (outcome.end != HeadlessEnd::Frames || outcome.framesDrawn == 0) KelRenderScene();

    if (!options.shot.empty()) {
        const KelPicture picture = KelWinCompose(view);
        std::string problem;
        if (!WritePng(options.shot, picture, &problem)) {
            const std::string error = "cannot write " + options.shot + ": " + problem;
            std::fprintf(stderr, "zerva: %s\n", error.c_str());
            if (outputError.empty()) {
                outputError = error;
                end = HeadlessEnd::ShotFailed;
            }
            status = kExitFile;
        }
    }
    // A signal, also one that came after the last frame, ends the run as
    // the signal's.
    const int signal = outcome.signal ? outcome.signal : HeadlessStopSignal();
    if (signal) {
        if (end != HeadlessEnd::RecordFailed && end != HeadlessEnd::ShotFailed) end = HeadlessEnd::Signal;
        if (outcome.end == HeadlessEnd::Signal)
            std::fprintf(
                stderr, "zerva: %s\n",
                HeadlessStopMessage(g_documentName, outcome.pc, std::string("SIG") + sigabbrev_np(signal))
                    .c_str());
        status = kExitSignalBase + signal;
    }
    if (options.globals) {
        // The context keeps its cells unless the program ended with Exit.
        const bool live = context && context->valueArea;
        takeSnapshot();
        const int32_t* cells = live ? context->valueArea : snapshot.data();
        const size_t cellCount = live ? size_t(kCellCount) : snapshot.size();
        const double virtualTime = double(g_clock.Now() - g_clock.start) / double(kTicksPerSecond);
        const std::string listing =
            options.json ? HeadlessResultsJson(globals, cells, cellCount, end, outcome.framesDrawn,
                                               virtualTime, outputError, LoadFailures())
                         : FormatGlobals(globals, cells, cellCount);
        std::fputs(listing.c_str(), stdout);
        std::fflush(stdout);
    }
    AppReleaseWorld();
    if (options.quiet) KelSetNoticeHandler(nullptr);
    return status;
}

// Whether the desktop interface has somewhere to show itself.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

const char* ZervaHelpText() { return kHelp; }

int ZervaMain(int argc, char** argv, AppGuiStart startGui) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    if (std::find(args.begin(), args.end(), "--pose") != args.end()) return RunPoseShot(args);

    enum class Mode { Gui, Headless, Check, Listing };
    Mode mode = Mode::Gui;
    HeadlessOptions options;
    CheckOptions check;
    std::vector<std::string> files;
    bool headlessOptionSeen = false;
    bool optionsEnd = false;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        auto takeValue = [&](std::string* out) {
            if (hasValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (arg == "--version") {
            std::printf("%s\n", kVersion);
            return kExitOk;
        }
        if (arg == "--headless" || arg == "--check" || arg == "--listing") {
            const Mode wanted = arg == "--headless" ? Mode::Headless
                                : arg == "--check"  ? Mode::Check
                                                    : Mode::Listing;
            if (mode != Mode::Gui && mode != wanted)
                return Usage("choose one of --headless, --check and --listing");
            mode = wanted;
            continue;
        }
        std::string text, problem;
        if (arg == "--frames") {
            long frames = 0;
            if (!takeValue(&text) || !ParseCount(text, 0, 100'000'000, &frames))
                return Usage("--frames needs a number of frames from 0 to 100000000");
            options.frames = frames;
        } else if (arg == "--size") {
            if (!takeValue(&text) || !ParseSize(text, &options.width, &options.height))
                return Usage("--size needs WIDTHxHEIGHT, each 1 to 8192");
        } else if (arg == "--shot") {
            if (!takeValue(&text) || text.empty()) return Usage("--shot needs a file name");
            options.shot = text;
        } else if (arg == "--globals") {
            options.globals = true;
        } else if (arg == "--watch-at" || arg == "--watch-limit") {
            long number = 0;
            if (!takeValue(&text) || !ParseCount(text, 1, 100'000'000, &number))
                return Usage(arg + " needs a number from 1 to 100000000" +
                             (arg == "--watch-at" ? " (a line)" : " (of stops)"));
            if (arg == "--watch-at")
                options.watchLine = int(number);
            else
                options.watchLimit = number;
        } else if (ParseCheckOption(arg, takeValue, &check, &problem)) {
            continue;  // --warnings, -W, --format: see the mode checks below
        } else if (!problem.empty()) {
            return Usage(problem);
        } else if (!ParseBatchOption(arg, takeValue, &options, &problem)) {
            if (!problem.empty()) return Usage(problem);
            // Anything else belongs to the desktop interface (toolkit options).
            if (mode == Mode::Gui) continue;
            return Usage("unknown option '" + args[i] + "'");
        }
        headlessOptionSeen = true;
    }

    switch (mode) {
        case Mode::Gui:
            if (headlessOptionSeen || check.formatGiven) return Usage(kHeadlessOnly);
            if (check.warningOptionGiven) return Usage(kCheckOnly);
            if (!startGui) {
                std::fprintf(stderr,
                             "zerva: this build has no desktop interface; use --headless (see --help)\n");
                return kExitUsage;
            }
            if (!HasDisplay()) {
                std::fprintf(stderr,
                             "zerva: no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM); "
                             "use --headless (see --help)\n");
                return kExitUsage;
            }
            return startGui(argc, argv);
        case Mode::Check:
        case Mode::Listing: {
            if (headlessOptionSeen || (mode == Mode::Listing && check.formatGiven))
                return Usage(kHeadlessOnly);
            if (mode == Mode::Listing && check.warningOptionGiven) return Usage(kCheckOnly);
            if (files.size() != 1)
                return Usage(std::string(mode == Mode::Check ? "--check" : "--listing") + " needs one FILE");
            if (mode == Mode::Check) return RunCheck(files[0], check);
            int status = kExitOk;
            std::string text;
            std::optional<CompileResult> result = CompileFile(files[0], &status, &text);
            if (!result) return status;
            if (mode == Mode::Listing) {
                const std::string listing = SourceListing(text, *result);
                std::fputs(listing.c_str(), stdout);
                std::fflush(stdout);
            }
            FreeCodeImage(result->image);
            return kExitOk;
        }
        case Mode::Headless: {
            if (check.warningOptionGiven) return Usage(kCheckOnly);
            options.json = check.json;
            if (files.size() > 1) return Usage("--headless runs at most one FILE");
            if (options.json && !options.globals) return Usage("--format json goes with --globals");
            if (options.record.empty() && (options.fpsGiven || options.every != 1))
                return Usage("--fps and --every go with --record");
            if (const std::string problem = RecordingOptionProblem(options); !problem.empty())
                return Usage(problem);
            if (!files.empty()) {
                options.file = files[0];
                options.fileGiven = true;
            }
            return RunHeadless(options);
        }
    }
    return kExitUsage;
}
